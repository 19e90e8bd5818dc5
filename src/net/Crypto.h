// SHA-256 and ECDSA P-256 signature checks through the platform's own library: bcrypt on
// Windows (Crypto_win32.cpp), libcrypto on the host (Crypto_posix.cpp, for the native
// publisher and tests). Portable header: the types are used by the core without linking either.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

constexpr size_t kSha256Bytes = 32;
// A signature is r || s, each a 32-byte big-endian number (a shorter one padded with zeros).
constexpr size_t kSignatureBytes = 64;
// A public key is X || Y of a P-256 point, each a 32-byte big-endian number.
constexpr size_t kPublicKeyBytes = 64;

using Sha256Digest = std::array<uint8_t, kSha256Bytes>;
using Signature = std::array<uint8_t, kSignatureBytes>;
using PublicKey = std::array<uint8_t, kPublicKeyBytes>;

// Incremental SHA-256 of the bytes given to Update. Not copyable; one thread at a time.
class CSha256 {
 public:
  CSha256();
  ~CSha256();
  CSha256(const CSha256&) = delete;
  CSha256& operator=(const CSha256&) = delete;

  // Adds len bytes; false when the platform failed, after which every call fails.
  bool Update(const void* data, size_t len);
  // Writes the digest of every byte added and ends the hash; false when any step failed or
  // Finish was called before.
  bool Finish(Sha256Digest* out);

 private:
  struct Impl;
  std::unique_ptr<Impl> m_pImpl;
};

// SHA-256 of len bytes at data; false when the platform failed.
inline bool Sha256Of(const void* data, size_t len, Sha256Digest* out) {
  CSha256 hash;
  return hash.Update(data, len) && hash.Finish(out);
}

// True when sig holds exactly kSignatureBytes and is a valid ECDSA P-256 signature of digest
// under key. Any other length, a key that is no point of the curve, r or s of 0: false.
bool VerifyP256Signature(const Sha256Digest& digest, const uint8_t* sig, size_t len, const PublicKey& key);
