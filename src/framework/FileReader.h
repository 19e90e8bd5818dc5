// Reading an installed file's bytes to checksum them, with what the system can tell of how far
// those bytes may be trusted later: whether another process could write to the file while it
// was read, and how many names the file has. Portable interface; FileReader_win32.cpp opens
// the file denying writers where it can, FileReader_posix.cpp uses open and fstat.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

class CFileReader {
 public:
  CFileReader();
  ~CFileReader();
  CFileReader(const CFileReader&) = delete;
  CFileReader& operator=(const CFileReader&) = delete;

  // Opens the regular file at szPath for reading; false when it cannot be opened at all (held
  // open without sharing, missing, a directory). Once per object.
  bool Open(const char* szPath);
  // Reads up to len bytes into buf; returns how many (0 at the end), or -1 on a read error.
  long long Read(void* buf, size_t len);
  // True when no other process can have written to the file while it stays open: on Windows,
  // it was opened denying writers, which a process holding it open for writing prevents. On
  // posix every write moves the times a stamp compares, so it is true there.
  bool WritersDenied() const;
  // The number of names (hard links) the open file has; 0 when the system does not say.
  uint32_t LinkCount() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> m_pImpl;
};
