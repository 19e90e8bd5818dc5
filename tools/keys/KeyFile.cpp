#include "keys/KeyFile.h"

#include <cstring>

#include "engine/Manifest.h"

namespace {

// The PKCS#8 DER of a P-256 key up to the private number: version 0, algorithm
// id-ecPublicKey with the curve prime256v1, and the octet string of the ECPrivateKey
// (version 1, then the 32-byte number).
const unsigned char kDerBeforeD[] = {0x30, 0x81, 0x87, 0x02, 0x01, 0x00, 0x30, 0x13, 0x06, 0x07, 0x2a, 0x86,
                                     0x48, 0xce, 0x3d, 0x02, 0x01, 0x06, 0x08, 0x2a, 0x86, 0x48, 0xce, 0x3d,
                                     0x03, 0x01, 0x07, 0x04, 0x6d, 0x30, 0x6b, 0x02, 0x01, 0x01, 0x04, 0x20};
// Then the public key [1]: a bit string holding the uncompressed point 04 || X || Y.
const unsigned char kDerBeforePoint[] = {0xa1, 0x44, 0x03, 0x42, 0x00, 0x04};
constexpr size_t kDerBytes = sizeof kDerBeforeD + 32 + sizeof kDerBeforePoint + kPublicKeyBytes;

const char kBegin[] = "-----BEGIN PRIVATE KEY-----";
const char kEnd[] = "-----END PRIVATE KEY-----";
const char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string Base64(const std::string& bytes) {
  std::string out;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    uint32_t v = static_cast<uint8_t>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) v |= static_cast<uint8_t>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) v |= static_cast<uint8_t>(bytes[i + 2]);
    out += kBase64[v >> 18 & 63];
    out += kBase64[v >> 12 & 63];
    out += i + 1 < bytes.size() ? kBase64[v >> 6 & 63] : '=';
    out += i + 2 < bytes.size() ? kBase64[v & 63] : '=';
  }
  return out;
}

// Decodes base64 text, skipping line breaks and blanks; false for any other byte or bad padding.
bool FromBase64(const std::string& text, std::string* bytes) {
  uint32_t v = 0;
  int bits = 0;
  size_t padding = 0;
  for (char c : text) {
    if (c == '\r' || c == '\n' || c == ' ' || c == '\t') continue;
    if (c == '=') {
      ++padding;
      continue;
    }
    const char* p = c != '\0' ? strchr(kBase64, c) : nullptr;
    if (p == nullptr || padding > 0) return false;
    v = v << 6 | static_cast<uint32_t>(p - kBase64);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      bytes->push_back(static_cast<char>(v >> bits & 0xFF));
    }
  }
  return padding <= 2 && static_cast<size_t>(bits / 2) == padding && (v & ((1u << bits) - 1)) == 0;
}

}  // namespace

std::string KeyFileDer(const P256KeyPair& key) {
  std::string der(reinterpret_cast<const char*>(kDerBeforeD), sizeof kDerBeforeD);
  der.append(reinterpret_cast<const char*>(key.d.data()), key.d.size());
  der.append(reinterpret_cast<const char*>(kDerBeforePoint), sizeof kDerBeforePoint);
  der.append(reinterpret_cast<const char*>(key.publicKey.data()), key.publicKey.size());
  return der;
}

std::string FormatKeyFile(const P256KeyPair& key) {
  std::string base64 = Base64(KeyFileDer(key));
  std::string text = std::string(kBegin) + "\n";
  for (size_t i = 0; i < base64.size(); i += 64) text += base64.substr(i, 64) + "\n";
  return text + kEnd + "\n";
}

bool ParseKeyFile(const std::string& text, P256KeyPair* key, std::string* why) {
  size_t begin = text.find(kBegin);
  size_t end = begin == std::string::npos ? begin : text.find(kEnd, begin);
  std::string der;
  if (end == std::string::npos) {
    *why = "no \"" + std::string(kBegin) + "\" block (an encrypted key or another kind of file)";
    return false;
  }
  begin += sizeof kBegin - 1;
  if (!FromBase64(text.substr(begin, end - begin), &der))
    return *why = "the key's base64 text is damaged", false;
  if (der.size() != kDerBytes || memcmp(der.data(), kDerBeforeD, sizeof kDerBeforeD) != 0 ||
      memcmp(der.data() + sizeof kDerBeforeD + 32, kDerBeforePoint, sizeof kDerBeforePoint) != 0) {
    *why =
        "not a P-256 private key with its public key in the PKCS#8 layout pellarin-publish --new-key writes";
    return false;
  }
  memcpy(key->d.data(), der.data() + sizeof kDerBeforeD, key->d.size());
  memcpy(key->publicKey.data(), der.data() + sizeof kDerBeforeD + 32 + sizeof kDerBeforePoint,
         key->publicKey.size());
  return true;
}

std::string PublicKeyText(const PublicKey& key) { return HexText(key.data(), key.size()); }
