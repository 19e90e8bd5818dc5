// SHA-256 and ECDSA P-256 verification over bcrypt, the platform's own cryptography.
#include <cstring>
#include <vector>

#include "net/BcryptHandles.h"
#include "net/Crypto.h"

// hHash is declared after object, so it is destroyed first: the state buffer outlives the hash
// handle that uses it.
struct CSha256::Impl {
  win::UniqueBcryptAlgorithm hAlgorithm;
  std::vector<UCHAR> object;  // the hash's state, owned by us as bcrypt asks
  win::UniqueBcryptHash hHash;
  bool bOk = false;
};

CSha256::CSha256() : m_pImpl(new Impl) {
  Impl& s = *m_pImpl;
  // Each early return in this constructor leaves bOk false, so Update and Finish then fail.
  s.hAlgorithm = win::OpenBcryptAlgorithm(BCRYPT_SHA256_ALGORITHM);
  if (!s.hAlgorithm) return;
  DWORD dwObject = 0;
  ULONG cbResult = 0;
  // bcrypt reports how large the hash state is, and that many bytes are handed to BCryptCreateHash
  // in object.
  if (!BCRYPT_SUCCESS(BCryptGetProperty(s.hAlgorithm.Get(), BCRYPT_OBJECT_LENGTH,
                                        reinterpret_cast<PUCHAR>(&dwObject), sizeof dwObject, &cbResult, 0)))
    return;
  s.object.resize(dwObject);
  BCRYPT_HASH_HANDLE hHash = nullptr;
  if (!BCRYPT_SUCCESS(BCryptCreateHash(s.hAlgorithm.Get(), &hHash, s.object.data(), dwObject, nullptr, 0, 0)))
    return;
  s.hHash.Reset(hHash);
  s.bOk = true;
}

CSha256::~CSha256() = default;

bool CSha256::Update(const void* data, size_t len) {
  Impl& s = *m_pImpl;
  // bcrypt takes at most 4 GiB - 1 bytes per call.
  const UCHAR* p = static_cast<const UCHAR*>(data);
  while (s.bOk && len > 0) {
    // Data is fed in 1 GiB pieces. For example, 3 GiB takes three calls and 100 bytes takes one;
    // an empty update makes no call.
    ULONG chunk = len > 0x40000000u ? 0x40000000u : static_cast<ULONG>(len);
    s.bOk = BCRYPT_SUCCESS(BCryptHashData(s.hHash.Get(), const_cast<PUCHAR>(p), chunk, 0));
    p += chunk;
    len -= chunk;
  }
  return s.bOk;
}

bool CSha256::Finish(Sha256Digest* out) {
  Impl& s = *m_pImpl;
  if (!s.bOk) return false;
  // The output size is exactly 32, the SHA-256 length that BCryptFinishHash expects.
  s.bOk = BCRYPT_SUCCESS(BCryptFinishHash(s.hHash.Get(), out->data(), static_cast<ULONG>(out->size()), 0));
  bool bFinished = s.bOk;
  s.bOk = false;  // a finished hash takes no more data
  return bFinished;
}

bool VerifyP256Signature(const Sha256Digest& digest, const uint8_t* sig, size_t len, const PublicKey& key) {
  // bcrypt ignores bytes after the 64 it needs; such a signature must not pass.
  if (sig == nullptr || len != kSignatureBytes) return false;
  win::UniqueBcryptAlgorithm hAlgorithm = win::OpenBcryptAlgorithm(BCRYPT_ECDSA_P256_ALGORITHM);
  if (!hAlgorithm) return false;
  // The blob is the BCRYPT_ECCKEY_BLOB header followed by X || Y, and cbKey is 32, the length of
  // one coordinate.
  UCHAR blob[sizeof(BCRYPT_ECCKEY_BLOB) + kPublicKeyBytes];
  BCRYPT_ECCKEY_BLOB header = {BCRYPT_ECDSA_PUBLIC_P256_MAGIC, kPublicKeyBytes / 2};
  memcpy(blob, &header, sizeof header);
  memcpy(blob + sizeof header, key.data(), key.size());
  BCRYPT_KEY_HANDLE hKey = nullptr;
  if (!BCRYPT_SUCCESS(
          BCryptImportKeyPair(hAlgorithm.Get(), nullptr, BCRYPT_ECCPUBLIC_BLOB, &hKey, blob, sizeof blob, 0)))
    return false;
  // Owns the imported key so it is released on every return below.
  win::UniqueBcryptKey hOwnedKey(hKey);
  // bcrypt takes non-const buffers, so the digest and signature are passed as local copies.
  UCHAR digestCopy[kSha256Bytes];
  UCHAR sigCopy[kSignatureBytes];
  memcpy(digestCopy, digest.data(), sizeof digestCopy);
  memcpy(sigCopy, sig, sizeof sigCopy);
  // Only status 0 counts, so an invalid signature or any error gives false.
  return BCryptVerifySignature(hKey, nullptr, digestCopy, sizeof digestCopy, sigCopy, sizeof sigCopy, 0) == 0;
}
