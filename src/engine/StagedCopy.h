// Whether a staged file still holds what the list row names, judged by its bytes alone, so a
// later start can take a file an earlier run staged without any record of it. Portable: no
// Windows header (the SHA-256 comes from the platform's library, as every download's).
#pragma once

#include <cstdint>

#include "net/CopyDigests.h"

// True when the file at szPath holds bytes with checksum nCrc and, given pSigned, exactly its
// size and SHA-256. A file of another size than the signed one is not read; false for a file
// that is missing or cannot be read whole.
bool IsStagedCopyGood(const char* szPath, int32_t nCrc, const SignedContent* pSigned);
