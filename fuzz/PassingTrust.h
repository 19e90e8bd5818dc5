// A stand-in trust for the fuzzers of signed documents: every 64-byte signature passes and every
// SHA-256 is all zeros, so that the fuzzer reaches the reader and every check behind the signature.
#pragma once

#include "engine/ManifestCheck.h"

class PassingTrust : public IManifestTrust {
 public:
  bool Sha256(const void*, size_t, Sha256Digest* out) const override {
    out->fill(0);
    return true;
  }
  bool Verify(const Sha256Digest&, const uint8_t*, size_t len) const override {
    return len == kSignatureBytes;
  }
};
