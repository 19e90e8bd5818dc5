// What the file system tells of a file without reading it: enough to notice that its bytes may
// have changed since a checksum was taken. Portable interface; FileStamp_win32.cpp asks the
// file's handle, FileStamp_posix.cpp asks stat. Keeps no state; safe on any thread.
#pragma once

#include <cstdint>

// Times are in 100 ns units since 1601-01-01 UTC, as Windows keeps them, on every system.
struct FileStamp {
  uint64_t nSize = 0;
  uint64_t nWriteTime = 0;   // last write
  uint64_t nCreateTime = 0;  // creation; 0 where the system keeps none
  // Last change of the data or of anything the system keeps of the file, its times included:
  // setting the write time back moves it. 0 when unknown.
  uint64_t nChangeTime = 0;
  uint64_t nFileIndex = 0;   // the volume's number of the file (posix: the inode); 0 when unknown
  bool bDirectory = false;
};

// True when a is b in every field.
inline bool operator==(const FileStamp& a, const FileStamp& b) {
  return a.nSize == b.nSize && a.nWriteTime == b.nWriteTime && a.nCreateTime == b.nCreateTime &&
         a.nChangeTime == b.nChangeTime && a.nFileIndex == b.nFileIndex && a.bDirectory == b.bDirectory;
}

// Stamps the file or directory at szPath into *pStamp; false when nothing there can be asked.
bool GetFileStamp(const char* szPath, FileStamp* pStamp);

// The system clock in the units of the stamps' times.
uint64_t CurrentFileTime();
