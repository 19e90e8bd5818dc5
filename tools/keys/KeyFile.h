// The signing key file of pellarin-publish and the printed form of its public key. The file
// is PEM text of a P-256 private key in the PKCS#8 layout that `pellarin-publish --new-key` and
// `openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256` write: always the same
// 138 bytes, holding the private number and the public point. Portable: no Windows header.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "net/Crypto.h"

struct P256KeyPair {
  std::array<uint8_t, 32> d{};  // the private number, big-endian
  PublicKey publicKey{};        // X || Y
};

// The key file's text for key.
std::string FormatKeyFile(const P256KeyPair& key);

// Reads a key file's text into *key; false, with *why, for anything but the layout above.
bool ParseKeyFile(const std::string& text, P256KeyPair* key, std::string* why);

// The DER bytes of the key, as the file holds them inside its armour.
std::string KeyFileDer(const P256KeyPair& key);

// The public key as pellarin-publish prints it and the build option takes it: 128 lowercase
// hex digits of X || Y.
std::string PublicKeyText(const PublicKey& key);
