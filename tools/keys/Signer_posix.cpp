#include <openssl/core_names.h>
#include <openssl/x509.h>

#include <algorithm>

#include "net/LibcryptoHandles.h"
#include "keys/Signer.h"

using ossl::BignumPtr;
using ossl::EcdsaSigPtr;
using ossl::PkeyCtxPtr;
using ossl::PkeyPtr;

bool GenerateKeyPair(P256KeyPair* key, std::string* why) {
  PkeyPtr pkey(EVP_EC_gen("P-256"));
  BIGNUM* d = nullptr;
  if (!pkey || EVP_PKEY_get_bn_param(pkey.get(), OSSL_PKEY_PARAM_PRIV_KEY, &d) != 1)
    return *why = "libcrypto could not make a P-256 key", false;
  BignumPtr dOwner(d);
  unsigned char point[1 + kPublicKeyBytes];
  size_t pointLen = 0;
  if (BN_bn2binpad(d, key->d.data(), static_cast<int>(key->d.size())) < 0 ||
      EVP_PKEY_get_octet_string_param(pkey.get(), OSSL_PKEY_PARAM_PUB_KEY, point, sizeof point, &pointLen) !=
          1 ||
      pointLen != sizeof point || point[0] != 0x04)
    return *why = "libcrypto gave a P-256 key in an unexpected form", false;
  std::copy(point + 1, point + sizeof point, key->publicKey.begin());
  return true;
}

bool SignDigest(const P256KeyPair& key, const Sha256Digest& digest, Signature* sig, std::string* why) {
  std::string der = KeyFileDer(key);
  const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
  PkeyPtr pkey(d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(der.size())));
  if (!pkey) return *why = "libcrypto does not take the key", false;
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new(pkey.get(), nullptr));
  unsigned char out[80];  // the DER of two 33-byte numbers and their headers
  size_t outLen = sizeof out;
  if (!ctx || EVP_PKEY_sign_init(ctx.get()) != 1 ||
      EVP_PKEY_sign(ctx.get(), out, &outLen, digest.data(), digest.size()) != 1)
    return *why = "libcrypto could not sign with the key", false;
  // libcrypto writes DER, where r and s drop their leading zero bytes: pad each to 32.
  const unsigned char* q = out;
  EcdsaSigPtr ecdsa(d2i_ECDSA_SIG(nullptr, &q, static_cast<long>(outLen)));
  const BIGNUM* r = nullptr;
  const BIGNUM* s = nullptr;
  if (ecdsa) ECDSA_SIG_get0(ecdsa.get(), &r, &s);
  if (r == nullptr || s == nullptr || BN_bn2binpad(r, sig->data(), kSignatureBytes / 2) < 0 ||
      BN_bn2binpad(s, sig->data() + kSignatureBytes / 2, kSignatureBytes / 2) < 0)
    return *why = "libcrypto gave a signature in an unexpected form", false;
  return true;
}
