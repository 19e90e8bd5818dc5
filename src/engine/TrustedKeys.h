// The trust a signed update is checked against: this platform's SHA-256 and ECDSA P-256 over
// a set of public keys. Portable header; the calls go to net/Crypto.
#pragma once

#include <cstddef>

#include "engine/ManifestCheck.h"

class CTrustedKeys : public IManifestTrust {
 public:
  // Trusts the nKeys keys at pKeys, which must outlive the object (GetUpdateKeys gives the build's).
  CTrustedKeys(const PublicKey* pKeys, size_t nKeys) : m_pKeys(pKeys), m_nKeys(nKeys) {}

  bool Sha256(const void* data, size_t len, Sha256Digest* out) const override;
  // True when sig verifies under any of the keys; false when there is none.
  bool Verify(const Sha256Digest& digest, const uint8_t* sig, size_t len) const override;

 private:
  const PublicKey* m_pKeys;
  size_t m_nKeys;
};
