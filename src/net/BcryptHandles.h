// Owning wrappers for the handles of bcrypt: algorithm providers, hashes and keys, each
// released with its own function on every path. Windows only.
#pragma once

#include <windows.h>
#include <bcrypt.h>

#include "framework/Handles.h"

namespace win {

struct BcryptAlgorithmTraits {
  static BCRYPT_ALG_HANDLE Invalid() { return nullptr; }
  static void Close(BCRYPT_ALG_HANDLE h) { BCryptCloseAlgorithmProvider(h, 0); }
};
struct BcryptHashTraits {
  static BCRYPT_HASH_HANDLE Invalid() { return nullptr; }
  static void Close(BCRYPT_HASH_HANDLE h) { BCryptDestroyHash(h); }
};
struct BcryptKeyTraits {
  static BCRYPT_KEY_HANDLE Invalid() { return nullptr; }
  static void Close(BCRYPT_KEY_HANDLE h) { BCryptDestroyKey(h); }
};

using UniqueBcryptAlgorithm = UniqueHandle<BCRYPT_ALG_HANDLE, BcryptAlgorithmTraits>;
using UniqueBcryptHash = UniqueHandle<BCRYPT_HASH_HANDLE, BcryptHashTraits>;
using UniqueBcryptKey = UniqueHandle<BCRYPT_KEY_HANDLE, BcryptKeyTraits>;

// Opens the provider of algorithm (a BCRYPT_..._ALGORITHM name); empty on failure.
inline UniqueBcryptAlgorithm OpenBcryptAlgorithm(LPCWSTR szAlgorithm) {
  BCRYPT_ALG_HANDLE h = nullptr;
  if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&h, szAlgorithm, nullptr, 0))) return {};
  return UniqueBcryptAlgorithm(h);
}

}  // namespace win
