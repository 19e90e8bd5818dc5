// The block index of one published file: how the file is cut into fixed blocks, each block's
// checksums, and where the block is stored, compressed or raw, in the block data file beside it.
// The stored blocks follow one another in block order with no gap, so any run of neighbouring
// blocks is one byte range of the data file; each is complete on its own.
// Portable: no Windows header. Reading keeps no state; safe on any thread.
//
// Index layout, every number little-endian:
//   header  "PLRNBLK\n" (8 bytes), version (u32, 1), block size (u32), file size (u64),
//           data size (u64: the data file's length), block count (u32),
//           file checksum (u32, the file list's CRC-32), file SHA-256 (32 bytes)
//   blocks  per block: stored offset (u64), stored length (u32), weak checksum (u32),
//           CRC-32 of the raw block (u32, zlib's, start 0), kind (u8: 0 raw, 1 zlib),
//           3 zero bytes, SHA-256 of the raw block (32 bytes)
//   trailer CRC-32 (zlib's, start 0) of every byte before it (u32)
// Every block holds block size bytes of the file except the last, which holds the rest.
// The weak checksum rolls; the CRC-32 confirms what it finds at the speed of a read on any
// machine (the platform's SHA-256 runs at 110 to 190 MiB/s under Wine here, and slowly on
// processors without SHA instructions); the SHA-256 proves each block before it is written.
// The index's own SHA-256, listed in a signed document, thus covers the data file too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "net/Crypto.h"

constexpr char kBlockIndexMagic[8] = {'P', 'L', 'R', 'N', 'B', 'L', 'K', '\n'};
// Raised for any change a reader of this version could misread; such a reader refuses it.
constexpr uint32_t kBlockIndexVersion = 1;
constexpr size_t kBlockIndexHeaderBytes = 72;
constexpr size_t kBlockEntryBytes = 56;
constexpr size_t kBlockIndexTrailerBytes = 4;
// Bounds a reader accepts: below the least, an index outweighs what blocks save; above the
// most, the buffers of the search and the assembly stop being small.
constexpr uint32_t kMinBlockSize = 1024;
constexpr uint32_t kMaxBlockSize = 1u << 20;
// 64 GiB at 64 KiB blocks; the index of that many (56 MiB) still fits a 32-bit updater.
constexpr uint32_t kMaxBlocks = 1u << 20;

// How a block is stored in the data file.
enum BlockKind : uint8_t {
  kBlockRaw = 0,   // the block's bytes as they are (compression did not shrink them)
  kBlockZlib = 1,  // one zlib stream (RFC 1950) that inflates to exactly the block
};

struct BlockEntry {
  uint64_t nOffset = 0;   // where the stored block starts in the data file
  uint32_t dwStored = 0;  // stored length in the data file
  uint32_t dwWeak = 0;    // WeakChecksumOf the raw block
  uint32_t dwCrc = 0;     // BlockCrcOf the raw block
  BlockKind nKind = kBlockRaw;
  Sha256Digest strong{};  // SHA-256 of the raw block
};

struct BlockIndex {
  uint32_t dwBlockSize = 0;
  uint64_t nFileSize = 0;
  uint64_t nDataSize = 0;  // length of the data file: the bytes of a whole compressed fetch
  uint32_t dwFileCrc = 0;  // the file checksum of the whole file, as the file list gives it
  Sha256Digest fileSha256{};
  std::vector<BlockEntry> blocks;

  // Raw length of block i: the block size, or what is left for the last block.
  uint32_t RawLength(size_t i) const {
    uint64_t start = static_cast<uint64_t>(i) * dwBlockSize;
    return static_cast<uint32_t>(nFileSize - start < dwBlockSize ? nFileSize - start : dwBlockSize);
  }
  // Offset of block i in the file.
  uint64_t RawOffset(size_t i) const { return static_cast<uint64_t>(i) * dwBlockSize; }
};

// The CRC-32 a block entry holds: zlib's, from 0, over len bytes at data.
uint32_t BlockCrcOf(const void* data, size_t len);

// Number of blocks of a file of nFileSize bytes cut into blocks of dwBlockSize (> 0).
constexpr uint64_t BlockCountFor(uint64_t nFileSize, uint32_t dwBlockSize) {
  return nFileSize / dwBlockSize + (nFileSize % dwBlockSize != 0 ? 1 : 0);
}

// Length of an index of nBlocks blocks.
constexpr uint64_t BlockIndexBytes(uint64_t nBlocks) {
  return kBlockIndexHeaderBytes + nBlocks * kBlockEntryBytes + kBlockIndexTrailerBytes;
}

// The longest index a file of nFileSize bytes can have: one of the smallest blocks a reader
// accepts, and of at most kMaxBlocks.
constexpr uint64_t MaxBlockIndexBytesFor(uint64_t nFileSize) {
  uint64_t nBlocks = BlockCountFor(nFileSize, kMinBlockSize);
  return BlockIndexBytes(nBlocks < 1 ? 1 : nBlocks > kMaxBlocks ? kMaxBlocks : nBlocks);
}

// Reads an index from len bytes at data into *out. False, with *out unspecified, for anything
// but a whole, undamaged index of this version: a wrong magic, version or trailer, a block size
// out of bounds, a block count that is not the file's, a stored block that does not follow the
// one before it or whose length does not fit its kind, a data size that is not their sum, bytes
// left over, numbers that overflow.
bool ParseBlockIndex(const void* data, size_t len, BlockIndex* out);

// The bytes of index, as ParseBlockIndex reads them back.
std::string FormatBlockIndex(const BlockIndex& index);
