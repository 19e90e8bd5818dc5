// What the parts of the mirror check share: fetching a small file of a publication whole, and
// telling an unanswered request. Portable: no Windows header.
#pragma once

#include <string>

#include "engine/ManifestCheck.h"
#include "mirror/MirrorCheck.h"

// Fetches a small file of the publication (at most kMaxPublicationFile) whole into *text; *text
// is empty unless the fetch succeeded.
HttpGetResult FetchWhole(IMirrorServer& server, const std::string& strUrlPath, std::string* text);

// True when the request reached no answering server: a run of these means the server is gone.
bool IsUnanswered(const HttpGetResult& r);

// A file the server served whole, to ask a range of afterwards: a server that ignores Range
// (nginx's "max_ranges 0", a proxy that drops the header) costs updaters their block fetches
// and their resumptions, and shows only on such a request.
struct RangeProbeTarget {
  std::string strUrlPath;  // empty while there is none
  uint64_t nSize = 0;
};

// Takes strUrlPath, served whole with nSize bytes, as *target unless it holds one already or the
// file is too small to ask a part of.
void OfferRangeProbeTarget(const std::string& strUrlPath, uint64_t nSize, RangeProbeTarget* target);

// Appends part to *text, after "; " when it holds something.
void AppendDetail(std::string* text, const std::string& part);

// The check holds no key: it verifies no signature, and compares the signature's bytes with
// the reference's instead. Everything else of a keyed updater's check applies.
class CUnverifiedTrust : public IManifestTrust {
 public:
  bool Sha256(const void* data, size_t len, Sha256Digest* out) const override;
  bool Verify(const Sha256Digest&, const uint8_t*, size_t) const override { return true; }
};
