#include <cstring>
#include <vector>

#include "net/BcryptHandles.h"
#include "keys/Signer.h"

namespace {

// BCRYPT_ECCPRIVATE_BLOB: the header, then X, Y and the private number, 32 bytes each.
constexpr ULONG kPrivateBlobBytes = sizeof(BCRYPT_ECCKEY_BLOB) + 3 * 32;

}  // namespace

bool GenerateKeyPair(P256KeyPair* key, std::string* why) {
  win::UniqueBcryptAlgorithm hAlgorithm = win::OpenBcryptAlgorithm(BCRYPT_ECDSA_P256_ALGORITHM);
  BCRYPT_KEY_HANDLE hKey = nullptr;
  if (!hAlgorithm || !BCRYPT_SUCCESS(BCryptGenerateKeyPair(hAlgorithm.Get(), &hKey, 256, 0)))
    return *why = "bcrypt could not make a P-256 key", false;
  win::UniqueBcryptKey hOwnedKey(hKey);
  UCHAR blob[kPrivateBlobBytes];
  ULONG cbBlob = 0;
  BCRYPT_ECCKEY_BLOB header;
  bool bOk =
      BCRYPT_SUCCESS(BCryptFinalizeKeyPair(hKey, 0)) &&
      BCRYPT_SUCCESS(BCryptExportKey(hKey, nullptr, BCRYPT_ECCPRIVATE_BLOB, blob, sizeof blob, &cbBlob, 0)) &&
      cbBlob == sizeof blob;
  if (bOk) memcpy(&header, blob, sizeof header);
  if (!bOk || header.dwMagic != BCRYPT_ECDSA_PRIVATE_P256_MAGIC || header.cbKey != 32)
    return *why = "bcrypt gave a P-256 key in an unexpected form", false;
  memcpy(key->publicKey.data(), blob + sizeof header, kPublicKeyBytes);
  memcpy(key->d.data(), blob + sizeof header + kPublicKeyBytes, key->d.size());
  SecureZeroMemory(blob, sizeof blob);
  return true;
}

bool SignDigest(const P256KeyPair& key, const Sha256Digest& digest, Signature* sig, std::string* why) {
  win::UniqueBcryptAlgorithm hAlgorithm = win::OpenBcryptAlgorithm(BCRYPT_ECDSA_P256_ALGORITHM);
  if (!hAlgorithm) return *why = "bcrypt offers no ECDSA P-256", false;
  UCHAR blob[kPrivateBlobBytes];
  BCRYPT_ECCKEY_BLOB header = {BCRYPT_ECDSA_PRIVATE_P256_MAGIC, 32};
  memcpy(blob, &header, sizeof header);
  memcpy(blob + sizeof header, key.publicKey.data(), kPublicKeyBytes);
  memcpy(blob + sizeof header + kPublicKeyBytes, key.d.data(), key.d.size());
  BCRYPT_KEY_HANDLE hKey = nullptr;
  NTSTATUS status =
      BCryptImportKeyPair(hAlgorithm.Get(), nullptr, BCRYPT_ECCPRIVATE_BLOB, &hKey, blob, sizeof blob, 0);
  SecureZeroMemory(blob, sizeof blob);
  if (!BCRYPT_SUCCESS(status)) return *why = "bcrypt does not take the key", false;
  win::UniqueBcryptKey hOwnedKey(hKey);
  UCHAR digestCopy[kSha256Bytes];
  memcpy(digestCopy, digest.data(), sizeof digestCopy);
  ULONG cbSig = 0;
  // bcrypt writes r and s at their full 32 bytes each.
  if (!BCRYPT_SUCCESS(BCryptSignHash(hKey, nullptr, digestCopy, sizeof digestCopy, sig->data(),
                                     static_cast<ULONG>(sig->size()), &cbSig, 0)) ||
      cbSig != kSignatureBytes)
    return *why = "bcrypt could not sign with the key", false;
  return true;
}
