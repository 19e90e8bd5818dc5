// The block search: which blocks of a new file an old copy already holds, at any offset.
// Portable: no Windows header; one thread.
#pragma once

#include <cstdint>
#include <vector>

#include "delta/BlockIndex.h"
#include "delta/ByteStreams.h"

// The offset FindBlocks gives a block the old copy does not hold.
constexpr uint64_t kBlockNotFound = UINT64_MAX;

// Reads old once, start to end, and sets (*found)[i] to an offset of old whose bytes have block
// i's weak checksum (rolled over every offset) and CRC-32, or to kBlockNotFound. Blocks of equal
// content all get the offset. After a match the search goes on a whole block further, as data
// usually moves in runs. The SHA-256 of what is found is AssembleFile's to check. Memory: a
// block and a read buffer, whatever the size. False when reading old fails.
bool FindBlocks(const BlockIndex& index, CByteSource& old, std::vector<uint64_t>* found);
