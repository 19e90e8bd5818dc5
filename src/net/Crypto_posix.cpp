// SHA-256 and ECDSA P-256 verification over libcrypto, for the native publisher and tests.
#include <openssl/x509.h>

#include <memory>
#include <string>

#include "net/Crypto.h"
#include "net/LibcryptoHandles.h"

using ossl::EcdsaSigPtr;
using ossl::MdCtxPtr;
using ossl::PkeyCtxPtr;
using ossl::PkeyPtr;

namespace {

// The DER of a P-256 SubjectPublicKeyInfo up to its uncompressed point: algorithm
// id-ecPublicKey with the curve prime256v1, then the bit string holding 04 || X || Y.
const unsigned char kSpkiPrefix[] = {0x30, 0x59, 0x30, 0x13, 0x06, 0x07, 0x2a, 0x86, 0x48,
                                     0xce, 0x3d, 0x02, 0x01, 0x06, 0x08, 0x2a, 0x86, 0x48,
                                     0xce, 0x3d, 0x03, 0x01, 0x07, 0x03, 0x42, 0x00, 0x04};

// Appends the key's X || Y after the fixed prefix to form a whole SubjectPublicKeyInfo in DER.
// d2i_PUBKEY advances the pointer it is given, so it gets the local p rather than der.data(). It
// returns null when the bytes do not parse as a key, and the caller then fails.
PkeyPtr ImportPublicKey(const PublicKey& key) {
  std::string der(reinterpret_cast<const char*>(kSpkiPrefix), sizeof kSpkiPrefix);
  der.append(reinterpret_cast<const char*>(key.data()), key.size());
  const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
  return PkeyPtr(d2i_PUBKEY(nullptr, &p, static_cast<long>(der.size())));
}

}  // namespace

// bOk turns false when set-up or any step fails, and after Finish, so every later Update or Finish
// returns false.
struct CSha256::Impl {
  MdCtxPtr ctx{EVP_MD_CTX_new()};
  bool bOk = false;
};

CSha256::CSha256() : m_pImpl(new Impl) {
  // bOk is true only when the context was allocated and initialised for SHA-256.
  m_pImpl->bOk = m_pImpl->ctx && EVP_DigestInit_ex(m_pImpl->ctx.get(), EVP_sha256(), nullptr) == 1;
}

CSha256::~CSha256() = default;

bool CSha256::Update(const void* data, size_t len) {
  // A zero length makes no libcrypto call and just reports the current state.
  if (m_pImpl->bOk && len > 0) m_pImpl->bOk = EVP_DigestUpdate(m_pImpl->ctx.get(), data, len) == 1;
  return m_pImpl->bOk;
}

bool CSha256::Finish(Sha256Digest* out) {
  if (!m_pImpl->bOk) return false;
  unsigned int n = 0;
  // Success also needs exactly 32 digest bytes written.
  bool bFinished = EVP_DigestFinal_ex(m_pImpl->ctx.get(), out->data(), &n) == 1 && n == out->size();
  // Cleared whether or not the final step worked, so a second Finish returns false.
  m_pImpl->bOk = false;
  return bFinished;
}

bool VerifyP256Signature(const Sha256Digest& digest, const uint8_t* sig, size_t len, const PublicKey& key) {
  if (sig == nullptr || len != kSignatureBytes) return false;
  PkeyPtr pkey = ImportPublicKey(key);
  if (!pkey) return false;
  // libcrypto takes the signature as DER: rebuild it from the two fixed-size halves.
  EcdsaSigPtr ecdsa(ECDSA_SIG_new());
  // BN_bin2bn reads big-endian, so zero padding only shortens the number. The first 32 bytes are r
  // and the last 32 are s.
  BIGNUM* r = BN_bin2bn(sig, kSignatureBytes / 2, nullptr);
  BIGNUM* s = BN_bin2bn(sig + kSignatureBytes / 2, kSignatureBytes / 2, nullptr);
  // ECDSA_SIG_set0 takes r and s only on success, so on failure they are freed here. BN_free
  // ignores null.
  if (!ecdsa || r == nullptr || s == nullptr || ECDSA_SIG_set0(ecdsa.get(), r, s) != 1) {
    BN_free(r);
    BN_free(s);
    return false;
  }
  unsigned char* der = nullptr;
  // Given a pointer to null, i2d_ECDSA_SIG allocates the DER itself, and derOwner frees it with
  // OPENSSL_free.
  int derLen = i2d_ECDSA_SIG(ecdsa.get(), &der);
  if (derLen <= 0) return false;
  std::unique_ptr<unsigned char, void (*)(unsigned char*)> derOwner(
      der, [](unsigned char* p) { OPENSSL_free(p); });
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new(pkey.get(), nullptr));
  // Only 1 means valid. A bad signature gives 0 and an error gives a negative value, and both give
  // false.
  return ctx && EVP_PKEY_verify_init(ctx.get()) == 1 &&
         EVP_PKEY_verify(ctx.get(), der, static_cast<size_t>(derLen), digest.data(), digest.size()) == 1;
}
