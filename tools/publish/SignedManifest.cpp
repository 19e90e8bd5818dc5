/*
 * Signing support for a publication: the next manifest serial, signatures over raw text or a
 * formatted manifest, and loading a signing key. Every signature is verified with the key's own
 * public half before it is returned, so a key file whose halves do not match fails here rather
 * than yielding a publication no updater accepts.
 */
#include "publish/SignedManifest.h"

#include <ctime>

#include "common/HostNames.h"
#include "keys/Signer.h"

namespace fs = std::filesystem;

namespace {

// Signs digest and checks the signature with the key's public half: a key file whose halves
// do not belong together would otherwise publish what no updater accepts.
bool SignAndCheck(const P256KeyPair& key, const Sha256Digest& digest, Signature* sig, std::string* error) {
  if (!SignDigest(key, digest, sig, error)) return false;
  if (!VerifyP256Signature(digest, sig->data(), sig->size(), key.publicKey))
    return *error = "the key's signature does not verify under its own public key: the key file is damaged",
           false;
  return true;
}

}  // namespace

bool NextManifestSerial(const fs::path& publishedDir, uint64_t* serial, std::string* error) {
  // The serial is the clock's second unless the older manifest's serial is not below it. With
  // older serial 1000 and clock 900, the result is 1001; with older 500 and clock 900, it is 900.
  uint64_t next = static_cast<uint64_t>(std::time(nullptr));
  std::string text;
  Manifest older;
  // An older tree without a readable manifest (unsigned, damaged) leaves the clock alone.
  if (ReadHostFile(publishedDir / "filelist.manifest", &text) &&
      ParseManifest(text.data(), text.size(), &older)) {
    // Checked before the + 1 below, which would otherwise wrap to 0.
    if (older.nSerial == UINT64_MAX)
      return *error = DisplayPath(publishedDir / "filelist.manifest") + ": its serial cannot grow", false;
    if (older.nSerial + 1 > next) next = older.nSerial + 1;
  }
  *serial = next;
  return true;
}

bool SignText(const std::string& text, const P256KeyPair& key, Signature* sig, std::string* error) {
  Sha256Digest digest;
  if (!Sha256Of(text.data(), text.size(), &digest)) return *error = "SHA-256 failed", false;
  return SignAndCheck(key, digest, sig, error);
}

bool SignManifest(const Manifest& manifest, const P256KeyPair& key, std::string* text, Signature* sig,
                  std::string* error) {
  *text = FormatManifest(manifest);
  // *text is exactly the bytes signed, so the caller must write it unchanged for the signature to
  // verify.
  return SignText(*text, key, sig, error);
}

bool LoadSigningKey(const fs::path& path, P256KeyPair* key, std::string* error) {
  std::string text;
  if (!ReadHostFile(path, &text)) return *error = DisplayPath(path) + ": cannot be read", false;
  std::string why;
  if (!ParseKeyFile(text, key, &why)) return *error = DisplayPath(path) + ": " + why, false;
  // The probe signature is discarded: signing a fixed digest only proves at load time that the
  // key's two halves belong together.
  Sha256Digest probe{};
  Signature sig;
  if (!SignAndCheck(*key, probe, &sig, &why)) return *error = DisplayPath(path) + ": " + why, false;
  return true;
}
