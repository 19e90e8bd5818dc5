// SHA-256 and P-256 verification of the build's platform library: libcrypto natively, bcrypt
// under Wine, with the same expectations. The signatures below were made once by each
// publisher build's signer, so each verifier here checks the other's work too.
#include "net/Crypto.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/Manifest.h"
#include "support/TestKeys.h"

namespace {

std::string Sha256Hex(const std::string& bytes) {
  Sha256Digest digest{};
  EXPECT_TRUE(Sha256Of(bytes.data(), bytes.size(), &digest));
  return HexText(digest.data(), digest.size());
}

TEST(Sha256, KnownAnswers) {
  const struct {
    std::string input;
    const char* digest;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
  };
  for (const auto& c : cases) EXPECT_EQ(Sha256Hex(c.input), c.digest) << c.input.size() << " bytes";
}

TEST(Sha256, IncrementalEqualsWholeAndFinishesOnce) {
  // A million "a" in pieces of uneven sizes, across every block boundary the pieces make.
  CSha256 hash;
  size_t fed = 0;
  const std::string a(1000, 'a');
  for (size_t piece = 1; fed < 1000000; piece = piece % 997 + 1) {
    size_t n = std::min(piece, 1000000 - fed);
    ASSERT_TRUE(hash.Update(a.data(), n));
    fed += n;
  }
  ASSERT_TRUE(hash.Update(nullptr, 0));
  Sha256Digest digest{};
  ASSERT_TRUE(hash.Finish(&digest));
  EXPECT_EQ(HexText(digest.data(), digest.size()),
            "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
  EXPECT_FALSE(hash.Finish(&digest));
  EXPECT_FALSE(hash.Update("x", 1));
}

struct VerifyCase {
  const char* what;
  const char* message;  // signed as its SHA-256
  std::string sig;      // hex
  const char* key;
  bool valid;
};

std::string Flip(std::string hex, size_t digit) {
  hex[digit] = hex[digit] == '0' ? '1' : '0';
  return hex;
}

TEST(VerifyP256Signature, AcceptsOnlyTheSignatureOfTheDigestUnderItsKey) {
  // Made by the native signer (libcrypto) and by the Windows one (bcrypt), with key A; r or s
  // with a leading zero byte are padded to 32 bytes.
  const std::string libcrypto =
      "dd58c579b3821eab845ded58d72155f0c7fc0a8708fd550e243eda276f0ac7b32fac81db8cd5a9dcc2a94ddd111452720a806a"
      "efeadb1f409c1f23cac631fc7a";
  const std::string libcryptoR0 =
      "007a53b2d97c0fbb226ebc908372b2be95d1742e0c3b2c4affaf08ed5a49f4118841c4737ce1c9d5a8c743b22c2db2f597f845"
      "d2219c5673175089ca5deabf30";
  const std::string libcryptoS0 =
      "1e99271941f22248460bb1b6bffd5c4b6bc83c449f9f58dbe8e607506fd9b378009d750146778026bcbacfc6892e8ae03dd4b9"
      "7cb7137df33b10caccff6013c3";
  const std::string bcrypt =
      "0af85f91ee63579f15678b1d6e567cb4446c25eefd1317409b1081a013bf1ecc11f0a47cbed9b1015f10e72eebf133602fe3ba"
      "b461006471edecd0238cbabd48";
  const std::string bcryptS0 =
      "cbd02c89d510fa386eb7058d0f001a3545c6ade43e41d18ee6f947de5d6012310091f954ccbe4160103700a098b0e503d05336"
      "a2fb048c35fdad743f7a97277d";
  const std::string bcryptR0 =
      "00213c4e618bc7506a53ead493d98a834dec14815376394038523ea06836916431757be50fb5a562778c5d6c33dccbcc04b2cd"
      "1efabce5e9e2b6aa8e6139133e";
  const std::string zero32(64, '0');
  // The same signature as DER, as other tools write it: SEQUENCE of two INTEGERs.
  const std::string der = "3045022100" + libcrypto.substr(0, 64) + "0220" + libcrypto.substr(64);
  // A key that is no point of the curve: key A with Y changed.
  const std::string offCurve = Flip(kTestKeyA, 127);

  const VerifyCase cases[] = {
      {"libcrypto", "vector 0", libcrypto, kTestKeyA, true},
      {"libcrypto, r with a leading zero", "vector 52", libcryptoR0, kTestKeyA, true},
      {"libcrypto, s with a leading zero", "vector 582", libcryptoS0, kTestKeyA, true},
      {"bcrypt", "vector 0", bcrypt, kTestKeyA, true},
      {"bcrypt, r with a leading zero", "vector 117", bcryptR0, kTestKeyA, true},
      {"bcrypt, s with a leading zero", "vector 66", bcryptS0, kTestKeyA, true},
      {"another message", "vector 1", libcrypto, kTestKeyA, false},
      {"flipped bit in r", "vector 0", Flip(libcrypto, 10), kTestKeyA, false},
      {"flipped bit in s", "vector 0", Flip(libcrypto, 100), kTestKeyA, false},
      {"another key", "vector 0", libcrypto, kTestKeyB, false},
      {"key off the curve", "vector 0", libcrypto, offCurve.c_str(), false},
      {"63 bytes", "vector 0", libcrypto.substr(0, 126), kTestKeyA, false},
      {"65 bytes", "vector 0", libcrypto + "00", kTestKeyA, false},
      {"r = 0", "vector 0", zero32 + libcrypto.substr(64), kTestKeyA, false},
      {"s = 0", "vector 0", libcrypto.substr(0, 64) + zero32, kTestKeyA, false},
      {"DER encoded", "vector 0", der, kTestKeyA, false},
      {"empty", "vector 0", "", kTestKeyA, false},
  };
  for (const VerifyCase& c : cases) {
    std::string message = c.message;
    Sha256Digest digest{};
    ASSERT_TRUE(Sha256Of(message.data(), message.size(), &digest));
    std::string sig = FromHex(c.sig);
    EXPECT_EQ(VerifyP256Signature(digest, reinterpret_cast<const uint8_t*>(sig.data()), sig.size(),
                                  ArrayFromHex<PublicKey>(c.key)),
              c.valid)
        << c.what;
  }
}

}  // namespace
