/*
 * Hashes through Sha256Of and accepts a signature when any one of the held keys verifies it.
 */
#include "engine/TrustedKeys.h"

bool CTrustedKeys::Sha256(const void* data, size_t len, Sha256Digest* out) const {
  return Sha256Of(data, len, out);
}

bool CTrustedKeys::Verify(const Sha256Digest& digest, const uint8_t* sig, size_t len) const {
  // Keys are tried in order; the first that verifies ends the search.
  for (size_t i = 0; i < m_nKeys; ++i)
    if (VerifyP256Signature(digest, sig, len, m_pKeys[i])) return true;
  return false;
}
