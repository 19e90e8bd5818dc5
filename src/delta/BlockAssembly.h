// Building the new file from the old copy's blocks and the fetched stored blocks, each block
// checked against its SHA-256 before it is written. Portable: no Windows header; one thread.
// Links pellarin_crypto (SHA-256).
#pragma once

#include <cstdint>
#include <vector>

#include "delta/BlockIndex.h"
#include "delta/ByteStreams.h"

enum AssemblyResult {
  kAssembled,          // every block written, and the fetched bytes all used
  kOldCopyUnreadable,  // a found block could not be read from the old copy
  kFetchedShort,       // the fetched bytes ended, or failed to read, before the last block
  kFetchedTooLong,     // bytes were left over after the last block
  kInflateFailed,      // a compressed block is no zlib stream of exactly its block's length
  kBlockHashDiffers,   // a block, old or fetched, is not the block the index names
  kHashFailed,         // the platform's SHA-256 failed
  kSinkFailed,         // writing the new file failed
};

// Writes the file of index to out, block by block: a block with a found offset (as FindBlocks
// gives) read from old at that offset, any other taken from fetched, which holds the bytes of
// PlanFetch's ranges one after the other. old may be null when nothing was found. Anything but
// kAssembled leaves a part of a file in out, to be thrown away. Memory: two blocks.
AssemblyResult AssembleFile(const BlockIndex& index, const std::vector<uint64_t>& found, CRandomSource* old,
                            CByteSource& fetched, CByteSink& out);
