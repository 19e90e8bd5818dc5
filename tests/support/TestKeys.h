// Two P-256 key pairs for tests only, made once by pellarin-publish --new-key, and a helper to
// read hex text. Never trusted by any real build. The same keys as key files, for the
// end-to-end tests and the demo: support/keys/test-key-a.pem and test-key-b.pem.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>

// The public keys as pellarin-publish prints them, the private numbers in the same hex.
constexpr char kTestKeyA[] =
    "7109e4cca47267a5c66c732bc8311074b5762c88ebdbd95261a861505b6974ecaee8a39559044cfd9048e63bf0560180551b78c0"
    "e4f0b6c86f9d90c8c93cbc97";
constexpr char kTestPrivateA[] = "dbd14f289d19f651b198d947449fb8020f56bf46f85b31e0d01f3c9486045948";
constexpr char kTestKeyB[] =
    "b7569e9d31dfc16d9693e3922268c23ac5839dcd57d54fc9637b5ee3ee4c1a4dd75506d20a1d87f0c6f326ef678a38aaa4513f42"
    "6fe52c3e1562ba94608404e0";
constexpr char kTestPrivateB[] = "77b9d3610ec8e48bf43bbe165d6ad563180a1a18bbada2a88841106b95801d5b";

// The bytes of hex text (two digits each, either case); aborts on a malformed constant.
inline std::string FromHex(const std::string& hex) {
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    abort();
  };
  if (hex.size() % 2 != 0) abort();
  std::string bytes;
  for (size_t i = 0; i < hex.size(); i += 2)
    bytes += static_cast<char>(digit(hex[i]) << 4 | digit(hex[i + 1]));
  return bytes;
}

// Copies the bytes of hex into a fixed-size array type such as PublicKey or Sha256Digest.
template <typename Array>
Array ArrayFromHex(const std::string& hex) {
  std::string bytes = FromHex(hex);
  Array out{};
  if (bytes.size() != out.size()) abort();
  for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint8_t>(bytes[i]);
  return out;
}
