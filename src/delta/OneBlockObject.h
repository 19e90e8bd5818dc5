// A file of one block (most files of a release are smaller than a block) is fetched without its
// index: its data file alone, one request, and the index is rebuilt from the stored block and
// proved by the SHA-256 the block list gives for it. So a small file costs one request, as its
// release copy would, and is checked as strictly as a large one. Portable: no Windows header; no
// state. Links pellarin_crypto (SHA-256).
#pragma once

#include <cstddef>
#include <cstdint>

#include "delta/BlockIndex.h"

// Size of the index of a file of one block.
constexpr uint64_t kOneBlockIndexBytes = kBlockIndexHeaderBytes + kBlockEntryBytes + kBlockIndexTrailerBytes;

// True when a block list row (its index's size, its data file's size) can be a file of one
// block cut at kBlockSize: its index holds one block, and its stored block is no longer than
// such a block.
bool IsOneBlockRow(uint64_t nIndexSize, uint64_t nDataSize);

// Rebuilds the index of the file whose one stored block (the whole data file) is the nStored
// bytes at stored, as the publisher writes it (blocks of kBlockSize), and returns true with it in
// *index when its SHA-256 is indexDigest; false when no reading of the block (a zlib stream, or
// the raw block) gives that index. Memory: one block.
bool RebuildOneBlockIndex(const void* stored, size_t nStored, const Sha256Digest& indexDigest,
                          BlockIndex* index);
