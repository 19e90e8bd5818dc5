// The two test keys of TestKeys.h as key pairs the publisher's signer takes, for tests that
// sign publications. Needs the publisher's library (publish/KeyFile.h).
#pragma once

#include <array>
#include <cstdint>

#include "keys/KeyFile.h"
#include "support/TestKeys.h"

inline P256KeyPair TestKeyPair(const char* pub, const char* priv) {
  P256KeyPair key;
  key.publicKey = ArrayFromHex<PublicKey>(pub);
  key.d = ArrayFromHex<std::array<uint8_t, 32>>(priv);
  return key;
}

inline const P256KeyPair kKeyA = TestKeyPair(kTestKeyA, kTestPrivateA);
inline const P256KeyPair kKeyB = TestKeyPair(kTestKeyB, kTestPrivateB);
