// What the file system tells of a file without reading it: enough to notice that its bytes may
// have changed since a checksum was taken. Portable interface; FileStamp_win32.cpp asks the
// file's handle or reads its directory, FileStamp_posix.cpp asks stat.
#pragma once

#include <cstdint>
#include <memory>

// Times are in 100 ns units since 1601-01-01 UTC, as Windows keeps them, on every system.
struct FileStamp {
  uint64_t nSize = 0;
  uint64_t nWriteTime = 0;   // last write
  uint64_t nCreateTime = 0;  // creation; 0 where the system keeps none
  // Last change of the data or of anything the system keeps of the file, its times included:
  // setting the write time back moves it. 0 when unknown.
  uint64_t nChangeTime = 0;
  uint64_t nFileIndex = 0;  // the volume's number of the file (posix: the inode); 0 when unknown
  bool bDirectory = false;
};

// True when a is b in every field.
inline bool operator==(const FileStamp& a, const FileStamp& b) {
  return a.nSize == b.nSize && a.nWriteTime == b.nWriteTime && a.nCreateTime == b.nCreateTime &&
         a.nChangeTime == b.nChangeTime && a.nFileIndex == b.nFileIndex && a.bDirectory == b.bDirectory;
}

// Stamps the file or directory at szPath into *pStamp; false when nothing there can be asked.
// Keeps no state; any thread.
bool GetFileStamp(const char* szPath, FileStamp* pStamp);

// Stamps many files of one installation, as GetFileStamp would, at the cost of a walk of the
// directories: on Windows each directory is read once, on its first file, and its files'
// stamps are kept for the life of the object (a file changed afterwards shows in the next
// walk); a reparse point, whose entry describes the link rather than its file, is stamped
// through its own handle. The listing cannot tell how many names a file has: the state record
// keeps only files that had one when they were read. One thread.
class CFileStamper {
 public:
  CFileStamper();
  ~CFileStamper();
  CFileStamper(const CFileStamper&) = delete;
  CFileStamper& operator=(const CFileStamper&) = delete;

  // As GetFileStamp, for a path whose directory part is separated by "\" or "/".
  bool Stamp(const char* szPath, FileStamp* pStamp);

 private:
  struct Impl;
  std::unique_ptr<Impl> m_pImpl;
};

// The system clock in the units of the stamps' times.
uint64_t CurrentFileTime();
