/*
 * Implements the byte streams over a C library file and over memory, and ReadUpTo, which fills a
 * buffer from any sequential source. On a file, ReadAt seeks first, so a later Read goes on from
 * where ReadAt stopped. A memory source keeps its own read position, which its ReadAt leaves
 * untouched.
 */
#include "delta/ByteStreams.h"

#include <cstring>

namespace {

// Positions the file at a 64-bit offset: game files pass 2 GiB, and the 32-bit build's long
// does not.
bool SeekTo(FILE* f, uint64_t offset) {
  // Beyond INT64_MAX the offset would turn negative as a signed file offset, so it fails instead.
  if (offset > static_cast<uint64_t>(INT64_MAX)) return false;
#ifdef _WIN32
  return _fseeki64(f, static_cast<__int64>(offset), SEEK_SET) == 0;
#else
  return fseeko(f, static_cast<off_t>(offset), SEEK_SET) == 0;
#endif
}

}  // namespace

long long ReadUpTo(CByteSource& source, void* buf, size_t len) {
  auto* p = static_cast<uint8_t*>(buf);
  size_t total = 0;
  while (total < len) {
    long long got = source.Read(p + total, len - total);
    if (got < 0) return -1;
    // Only 0 ends the loop: a short read does not, so reads of 3 then 2 bytes fill a 5-byte
    // buffer.
    if (got == 0) break;
    total += static_cast<size_t>(got);
  }
  return static_cast<long long>(total);
}

long long CFileSource::Read(void* buf, size_t len) {
  size_t got = fread(buf, 1, len, m_pFile);
  // fread gives a short count both at the end and on an error, so a zero count is the end unless
  // the error flag is set.
  if (got == 0 && ferror(m_pFile)) return -1;
  return static_cast<long long>(got);
}

bool CFileSource::ReadAt(uint64_t offset, void* buf, size_t len) {
  return SeekTo(m_pFile, offset) && fread(buf, 1, len, m_pFile) == len;
}

bool CFileSink::Write(const void* data, size_t len) { return fwrite(data, 1, len, m_pFile) == len; }

long long CMemorySource::Read(void* buf, size_t len) {
  // Clamps to what remains, so at the end it copies nothing and returns 0.
  size_t n = len < m_nLen - m_nPos ? len : m_nLen - m_nPos;
  if (n > 0) memcpy(buf, m_pData + m_nPos, n);
  m_nPos += n;
  return static_cast<long long>(n);
}

bool CMemorySource::ReadAt(uint64_t offset, void* buf, size_t len) {
  // The two tests keep offset + len from overflowing.
  if (offset > m_nLen || len > m_nLen - offset) return false;
  if (len > 0) memcpy(buf, m_pData + offset, len);
  return true;
}
