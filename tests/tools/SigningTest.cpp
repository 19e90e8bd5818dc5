// The publisher's key file and signer: the same key file text as OpenSSL writes, refusals of
// other keys, and signatures whose r or s starts with a zero byte.
#include <gtest/gtest.h>

#include "keys/KeyFile.h"
#include "keys/Signer.h"
#include "support/TestKeys.h"

namespace {

// Test key A as `openssl pkey` writes it.
const char kOpensslKeyA[] =
    "-----BEGIN PRIVATE KEY-----\n"
    "MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQg29FPKJ0Z9lGxmNlH\n"
    "RJ+4Ag9Wv0b4WzHg0B88lIYEWUihRANCAARxCeTMpHJnpcZscyvIMRB0tXYsiOvb\n"
    "2VJhqGFQW2l07K7oo5VZBEz9kEjmO/BWAYBVG3jA5PC2yG+dkMjJPLyX\n"
    "-----END PRIVATE KEY-----\n";

// A P-384 key, as `openssl genpkey` writes one.
const char kOpensslP384[] =
    "-----BEGIN PRIVATE KEY-----\n"
    "MIG2AgEAMBAGByqGSM49AgEGBSuBBAAiBIGeMIGbAgEBBDAsJNtHUv0v9ipNe2tL\n"
    "JOfiiaBbuHepWXwgJevbQ/GspBsSg2/JrLZjYO6SYQTBUImhZANiAASzdxN3bywO\n"
    "D/zo+Fl2k5wD+4y5yPdv9hOQi/ZokM1cqgWDbbHjF/bDYll4Jm4tek83Tops0+uA\n"
    "Afao43sh6/grUkq9w0qaPh5rUCW6idEQU2ZEOMW8gkYZjFwJ0Hk/WGs=\n"
    "-----END PRIVATE KEY-----\n";

TEST(KeyFile, WritesAndReadsTheLayoutOpensslUses) {
  P256KeyPair a;
  a.d = ArrayFromHex<std::array<uint8_t, 32>>(kTestPrivateA);
  a.publicKey = ArrayFromHex<PublicKey>(kTestKeyA);
  EXPECT_EQ(FormatKeyFile(a), kOpensslKeyA);
  EXPECT_EQ(PublicKeyText(a.publicKey), kTestKeyA);

  P256KeyPair read;
  std::string why;
  std::string crlf;  // as a Windows editor may save it
  for (const char* c = kOpensslKeyA; *c != '\0'; ++c) crlf += *c == '\n' ? "\r\n" : std::string(1, *c);
  for (const std::string& text : {std::string(kOpensslKeyA), crlf, "a note\n" + std::string(kOpensslKeyA)}) {
    ASSERT_TRUE(ParseKeyFile(text, &read, &why)) << why;
    EXPECT_EQ(read.d, a.d);
    EXPECT_EQ(read.publicKey, a.publicKey);
  }

  std::string damaged = kOpensslKeyA;
  damaged[40] = '*';
  std::string sec1 = kOpensslKeyA;
  sec1.replace(sec1.find("PRIVATE"), 7, "EC PRIVATE");
  const struct {
    const char* what;
    std::string text;
    const char* reason;
  } refused[] = {
      {"P-384", kOpensslP384, "not a P-256"},
      {"damaged base64", damaged, "damaged"},
      {"cut short", std::string(kOpensslKeyA).substr(0, 93) + "-----END PRIVATE KEY-----\n", "not a P-256"},
      {"other armour", sec1, "no \"-----BEGIN PRIVATE KEY-----\" block"},
      {"empty", "", "no \""},
  };
  for (const auto& c : refused) {
    why.clear();
    EXPECT_FALSE(ParseKeyFile(c.text, &read, &why)) << c.what;
    EXPECT_NE(why.find(c.reason), std::string::npos) << c.what << ": " << why;
  }
}

TEST(SignDigest, PadsRAndSToThirtyTwoBytes) {
  // About one signature in 256 has r, and one in 256 s, below 2^248: sign until both showed.
  P256KeyPair key;
  std::string why;
  ASSERT_TRUE(GenerateKeyPair(&key, &why)) << why;
  bool bShortR = false, bShortS = false;
  for (uint32_t i = 0; i < 20000 && !(bShortR && bShortS); ++i) {
    Sha256Digest digest{};
    for (size_t b = 0; b < 4; ++b) digest[b] = static_cast<uint8_t>(i >> (8 * b));
    Signature sig{};
    ASSERT_TRUE(SignDigest(key, digest, &sig, &why)) << why;
    bool r0 = sig[0] == 0, s0 = sig[32] == 0;
    if (!(r0 && !bShortR) && !(s0 && !bShortS) && i > 0) continue;
    ASSERT_TRUE(VerifyP256Signature(digest, sig.data(), sig.size(), key.publicKey)) << i;
    bShortR |= r0;
    bShortS |= s0;
  }
  EXPECT_TRUE(bShortR && bShortS);
}

}  // namespace
