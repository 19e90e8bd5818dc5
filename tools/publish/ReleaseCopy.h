// Copies one file of a release into the staged tree in one read, computing on the way what the
// publication lists of it; it also writes the file's block data (the stored blocks, and their
// index in memory) from the same read, for the publisher to file as an object. Portable: no
// Windows header.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>

#include "common/Progress.h"
#include "net/Crypto.h"

struct CopyRequest {
  std::filesystem::path source;
  std::filesystem::path dest;
  // Where the stored blocks go; empty for no block data. An empty file gets none: it has no
  // bytes to store.
  std::filesystem::path blockData;
  bool bSha256 = false;  // compute the file's SHA-256 (signed publications)
  ProgressMeter* meter = nullptr;
  const std::atomic<bool>* cancel = nullptr;
};

struct CopiedFile {
  int32_t nCrc = 0;  // the file list's checksum
  uint64_t nSize = 0;
  Sha256Digest sha256{};   // set when asked for, or when block data was written
  bool bBlocks = false;    // the stored blocks were written, and these describe them:
  std::string indexBytes;  // the block index
  Sha256Digest indexDigest{};
  uint64_t nDataSize = 0;  // the stored blocks' length
};

// The text a run stopped by its cancel flag reports.
extern const char kInterrupted[];

// Copies request.source to request.dest and returns true with *out filled; false, with *error
// naming the file (or kInterrupted), when reading, writing or hashing failed, the file reached
// kMaxReleaseFile while copied, or the run was cancelled. Memory stays a few blocks whatever
// the size. The caller removes what a failed copy left in the staged tree.
bool CopyReleaseFile(const CopyRequest& request, CopiedFile* out, std::string* error);
