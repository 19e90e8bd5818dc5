// The free space of a volume, as the system lets this process use it. Portable interface;
// DiskSpace_win32.cpp asks GetDiskFreeSpaceEx, _posix.cpp statvfs.
#pragma once

#include <cstdint>

// Stores the bytes free to this process on the volume of the directory szDir; false when the
// system cannot tell (a missing directory).
bool GetFreeDiskBytes(const char* szDir, uint64_t* pnFree);
