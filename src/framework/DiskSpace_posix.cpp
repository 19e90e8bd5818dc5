/*
 * Free space is statvfs's blocks available to unprivileged processes times the fragment size.
 */
#include <sys/statvfs.h>

#include "framework/DiskSpace.h"

bool GetFreeDiskBytes(const char* szDir, uint64_t* pnFree) {
  struct statvfs st;
  if (statvfs(szDir, &st) != 0) return false;
  *pnFree = static_cast<uint64_t>(st.f_bavail) * st.f_frsize;
  return true;
}
