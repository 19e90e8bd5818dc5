// Making P-256 keys and signing with them through the host's library: libcrypto on POSIX
// (Signer_posix.cpp), bcrypt on Windows (Signer_win32.cpp).
#pragma once

#include <string>

#include "net/Crypto.h"
#include "keys/KeyFile.h"

// Makes a new key pair from the host's random source; false, with *why, when that failed.
bool GenerateKeyPair(P256KeyPair* key, std::string* why);

// Signs digest with key into *sig (r || s, each padded to 32 bytes); false, with *why, when
// the key is unusable.
bool SignDigest(const P256KeyPair& key, const Sha256Digest& digest, Signature* sig, std::string* why);
