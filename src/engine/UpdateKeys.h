// The public keys this build trusts for signed updates, fixed when the build is configured
// (PELLARIN_UPDATE_KEY_1 and PELLARIN_UPDATE_KEY_2). Portable: no Windows header.
#pragma once

#include <cstddef>

#include "net/Crypto.h"

// Points *ppKeys at the build's keys and returns how many there are: 0 when the build signs
// nothing (updates run unsigned, as before), else 1 or 2.
size_t GetUpdateKeys(const PublicKey** ppKeys);
