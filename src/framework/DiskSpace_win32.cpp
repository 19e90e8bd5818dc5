#include <windows.h>

#include "framework/DiskSpace.h"

bool GetFreeDiskBytes(const char* szDir, uint64_t* pnFree) {
  // The bytes free to the caller, which quotas may make fewer than the volume's.
  ULARGE_INTEGER free;
  if (!GetDiskFreeSpaceExA(szDir, &free, nullptr, nullptr)) return false;
  *pnFree = free.QuadPart;
  return true;
}
