// Whether a downloaded publication may be installed: its manifest must be signed by a trusted
// key, name this target, be no older than what this installation accepted before, describe the
// downloaded file list exactly, and hold one row for every row of that list.
// Portable: no Windows header. Runs on the update worker thread.
#pragma once

#include <cstdint>
#include <string>

#include "engine/FileEntry.h"
#include "engine/Manifest.h"
#include "net/Crypto.h"

// What the check needs of the platform: hashing, and the signature test under the keys it trusts.
class IManifestTrust {
 public:
  virtual ~IManifestTrust() = default;
  // SHA-256 of len bytes at data; false when it could not be computed.
  virtual bool Sha256(const void* data, size_t len, Sha256Digest* out) const = 0;
  // True when sig (len bytes) is a valid signature of digest under one of the trusted keys.
  virtual bool Verify(const Sha256Digest& digest, const uint8_t* sig, size_t len) const = 0;
};

// The result of AcceptManifest: accepted, or the first reason found to refuse.
enum ManifestVerdict {
  MANIFEST_ACCEPTED = 0,
  MANIFEST_SIGNATURE_SIZE,  // the signature is not exactly kSignatureBytes
  MANIFEST_SIGNATURE_BAD,   // it verifies under no trusted key (or hashing failed)
  MANIFEST_MALFORMED,       // the manifest is not exactly the one form
  MANIFEST_OTHER_TARGET,    // it was published for another target
  MANIFEST_REPLAYED,        // its serial is below the highest accepted one
  MANIFEST_LIST_DIFFERS,    // the list's size or SHA-256 is not the one the manifest names
  MANIFEST_ROW_MISSING,     // a row of the list has no manifest row
  MANIFEST_ROW_REPEATED,    // a manifest row is given twice
  MANIFEST_ROW_EXTRA,       // a manifest row names no row of the list
  MANIFEST_KIND_DIFFERS,    // a manifest row says file where the list row is a directory, or back
};

// A short ASCII description of verdict, for diagnostics and test messages.
const char* ManifestVerdictText(ManifestVerdict verdict);

// Checks the three downloaded files of a publication for strTarget (compared ignoring the case
// of ASCII letters, as the target's directories are) against nHighestSerial, the highest serial
// accepted before (0 when none). Nothing of the manifest is parsed before its signature passed.
// On acceptance *pManifest holds the manifest (for FindManifestRow) and *pRemote the rows of the
// list, parsed from these same bytes; otherwise both are unspecified.
ManifestVerdict AcceptManifest(const std::string& strList, const std::string& strManifest,
                               const std::string& strSignature, const std::string& strTarget,
                               uint64_t nHighestSerial, const IManifestTrust& trust, Manifest* pManifest,
                               FileList* pRemote);
