// Writing the block data of a file: its blocks, compressed where that shrinks them, into the
// data file, and the index that describes them. Portable: no Windows header; one thread.
// Links pellarin_crypto (SHA-256).
#pragma once

#include <cstdint>

#include "delta/BlockIndex.h"
#include "delta/ByteStreams.h"

// The block size the publisher cuts files into: of 16 to 128 KiB, the fewest bytes travel for a
// release rewriting 3 x 256 KiB and inserting 4 KiB (0.17 % of 256 MiB, index 0.09 % of a file).
constexpr uint32_t kBlockSize = 64u << 10;

// Cuts the bytes of source into blocks of dwBlockSize (kMinBlockSize to kMaxBlockSize), appends
// each to data (zlib when that is shorter, raw otherwise) and fills *index with the whole
// description. Memory stays a few blocks whatever the size. False when reading, writing, the
// compression or the hash fails, or the file has more than kMaxBlocks blocks.
bool WriteBlockData(CByteSource& source, uint32_t dwBlockSize, CByteSink& data, BlockIndex* index);
