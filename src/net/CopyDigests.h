// The digests of a download's copy, taken from the bytes as they are written to it (and
// from the kept bytes of a resumed copy, read back once). Another digest of the written
// bytes belongs here, beside the checksum. Portable: no Windows header.
#pragma once

#include <cstddef>
#include <cstdint>

#include "net/FileChecksum.h"

struct CopyDigests {
  uint32_t dwCrc = kCrcStart;  // running file checksum of the bytes so far

  // Continues every digest over len bytes at data.
  void Update(const void* data, size_t len) { dwCrc = Crc32Update(dwCrc, data, len); }
};
