// The checksum of an installed file as the comparison with the file list reads it, and
// whether its stamp may stand for it in the state record. Portable: no Windows header.
#pragma once

#include <cstdint>

struct InstalledChecksum {
  // nCrc is the checksum of the file's bytes: they were read to the end, or there are none. A
  // file that cannot be opened or read has no checksum; -1 is an empty file's only.
  bool bRead = false;
  int32_t nCrc = 0;
  // A stamp taken before the read speaks for these bytes: no other process held the file open
  // for writing, and the file has one name (a write through another name need not show in
  // this name's directory entry).
  bool bStampable = false;
};

// Reads the regular file at szPath whole, denying writers where the system lets it. Any
// thread; one read buffer per thread.
InstalledChecksum ReadInstalledChecksum(const char* szPath);
