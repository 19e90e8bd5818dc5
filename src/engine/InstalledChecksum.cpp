#include "engine/InstalledChecksum.h"

#include <sys/stat.h>

#include <memory>

#include "framework/FileReader.h"
#include "net/FileChecksum.h"

namespace {

// Files are read in chunks of this size: constant memory whatever the file's size, small
// enough that a chunk is still in the processor's cache when the checksum reads it.
constexpr size_t kChunk = 1 << 18;

// The chunk buffer of the calling thread, kept: a fresh one per file costs the system's page
// mapping again for every small file.
char* ChunkBuffer() {
  thread_local std::unique_ptr<char[]> buffer(new char[kChunk]);
  return buffer.get();
}

// True when the file at szPath is a regular file of no bytes: its checksum needs no read.
bool IsEmptyFile(const char* szPath) {
  struct stat st;
  return stat(szPath, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0;
}

}  // namespace

InstalledChecksum ReadInstalledChecksum(const char* szPath) {
  InstalledChecksum result;
  CFileReader file;
  if (!file.Open(szPath)) {
    // Held open without sharing, say: an empty file still has an empty file's checksum.
    if (IsEmptyFile(szPath)) {
      result.bRead = true;
      result.nCrc = static_cast<int32_t>(kCrcStart);
    }
    return result;
  }
  char* buffer = ChunkBuffer();
  uint32_t crc = kCrcStart;
  for (;;) {
    long long got = file.Read(buffer, kChunk);
    if (got < 0) return result;
    if (got == 0) break;
    crc = Crc32Update(crc, buffer, static_cast<size_t>(got));
  }
  result.bRead = true;
  result.nCrc = static_cast<int32_t>(crc);
  result.bStampable = file.WritersDenied() && file.LinkCount() == 1;
  return result;
}
