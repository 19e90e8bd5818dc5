// The signed manifest a publication gets when a signing key is given: its serial, its text
// and the signature of that text. Portable: no Windows header.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "engine/Manifest.h"
#include "keys/KeyFile.h"

// Sets *serial to the serial of the next publication into publishedDir
// (<out>/kv9update/<target>, which may hold an older one): one above the serial published
// there, and no less than the seconds since 1970, so that serials keep growing when an older
// tree is gone. False, with *error, when the older serial cannot grow.
bool NextManifestSerial(const std::filesystem::path& publishedDir, uint64_t* serial, std::string* error);

// Sets *sig to the signature of text's exact bytes with key; false, with *error, when signing
// failed or the signature does not verify under the key's own public key.
bool SignText(const std::string& text, const P256KeyPair& key, Signature* sig, std::string* error);

// Sets *text to the manifest's text and *sig to its signature with key; false, with *error,
// when signing failed or the signature does not verify under the key's own public key.
bool SignManifest(const Manifest& manifest, const P256KeyPair& key, std::string* text, Signature* sig,
                  std::string* error);

// Reads the key file at path into *key and checks that its private and public halves belong
// together; false, with *error naming the file, otherwise.
bool LoadSigningKey(const std::filesystem::path& path, P256KeyPair* key, std::string* error);
