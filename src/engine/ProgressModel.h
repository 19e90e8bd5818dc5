// The arithmetic of the total progress bar. Portable: no Windows header.
#pragma once

#include <cstdint>

// The total progress in 1/10000 with nDone of nCount (> 0) work-list entries handled and the
// next one nFileProgress (1/10000) along. Each share is divided on its own and truncated; the
// products are formed in 64 bits, as nDone x 10000 passes 2^31 beyond 214,748 entries.
inline int32_t TotalProgress(int32_t nDone, int32_t nCount, int32_t nFileProgress) {
  return static_cast<int32_t>(static_cast<int64_t>(nDone) * 10000 / nCount + nFileProgress / nCount);
}
