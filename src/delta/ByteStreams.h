// The byte streams the block delta reads and writes: a sequential source, a sink, and a source
// read at any offset, each over a C library file or over memory. Portable: no Windows header.
// One thread at a time per object.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

// Bytes read one after the other.
class CByteSource {
 public:
  virtual ~CByteSource() = default;
  // Reads up to len bytes into buf; returns how many (0 at the end), or -1 on a read error.
  virtual long long Read(void* buf, size_t len) = 0;
};

// Bytes written one after the other.
class CByteSink {
 public:
  virtual ~CByteSink() = default;
  // Appends len bytes; false when they could not all be written.
  virtual bool Write(const void* data, size_t len) = 0;
};

// Bytes read at any offset (an old copy of a file).
class CRandomSource {
 public:
  virtual ~CRandomSource() = default;
  // Reads exactly len bytes at offset into buf; false when they are not all there.
  virtual bool ReadAt(uint64_t offset, void* buf, size_t len) = 0;
};

// Reads from source into buf until len bytes or the end; returns how many, or -1 on a read error.
long long ReadUpTo(CByteSource& source, void* buf, size_t len);

// Reads exactly len bytes from source into buf; false at a read error or an early end.
inline bool ReadExactly(CByteSource& source, void* buf, size_t len) {
  return ReadUpTo(source, buf, len) == static_cast<long long>(len);
}

// A file opened by the caller, who keeps ownership and closes it. Read goes on from wherever the
// last call left the file, ReadAt included.
class CFileSource : public CByteSource, public CRandomSource {
 public:
  explicit CFileSource(FILE* file) : m_pFile(file) {}
  long long Read(void* buf, size_t len) override;
  bool ReadAt(uint64_t offset, void* buf, size_t len) override;

 private:
  FILE* m_pFile;
};

// A file opened by the caller, who keeps ownership and closes it (and checks fclose's result).
class CFileSink : public CByteSink {
 public:
  explicit CFileSink(FILE* file) : m_pFile(file) {}
  bool Write(const void* data, size_t len) override;

 private:
  FILE* m_pFile;
};

// Bytes in memory that outlive the source.
class CMemorySource : public CByteSource, public CRandomSource {
 public:
  CMemorySource(const void* data, size_t len) : m_pData(static_cast<const uint8_t*>(data)), m_nLen(len) {}
  long long Read(void* buf, size_t len) override;
  bool ReadAt(uint64_t offset, void* buf, size_t len) override;

 private:
  const uint8_t* m_pData;
  size_t m_nLen;
  size_t m_nPos = 0;
};

// Appends everything written to a string.
class CStringSink : public CByteSink {
 public:
  bool Write(const void* data, size_t len) override {
    m_strBytes.append(static_cast<const char*>(data), len);
    return true;
  }
  const std::string& Bytes() const { return m_strBytes; }

 private:
  std::string m_strBytes;
};
