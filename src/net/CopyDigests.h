// The digests of a download's copy, taken from the bytes as they are written to it (and
// from the kept bytes of a resumed copy, read back once): the file checksum always, and the
// SHA-256 when a signed manifest names the file's content. Portable: no Windows header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "net/Crypto.h"
#include "net/FileChecksum.h"

// What a signed manifest says a downloaded file must be: its exact size and SHA-256.
struct SignedContent {
  uint64_t nSize = 0;
  Sha256Digest sha256{};
};

struct CopyDigests {
  uint32_t dwCrc = kCrcStart;  // running file checksum of the bytes so far
  uint64_t nBytes = 0;         // bytes taken in so far
  // SHA-256 of the bytes so far; only for a copy checked against a signed manifest, as
  // every other download would pay for a hash nobody reads.
  std::unique_ptr<CSha256> pSha256;

  // Starts every digest afresh, with a SHA-256 when bSha256.
  void Reset(bool bSha256) {
    dwCrc = kCrcStart;
    nBytes = 0;
    pSha256.reset(bSha256 ? new CSha256 : nullptr);
  }

  // Continues every digest over len bytes at data.
  void Update(const void* data, size_t len) {
    dwCrc = Crc32Update(dwCrc, data, len);
    nBytes += len;
    if (pSha256) pSha256->Update(data, len);
  }

  // True when the bytes taken in are exactly what content names: its size, and a SHA-256
  // that was kept and computed without a failure. Ends the SHA-256: call once, at the end.
  bool MatchesSigned(const SignedContent& content) {
    Sha256Digest digest;
    return nBytes == content.nSize && pSha256 && pSha256->Finish(&digest) && digest == content.sha256;
  }
};
