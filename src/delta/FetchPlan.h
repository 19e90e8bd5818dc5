// What to fetch of a block data file: the stored bytes of every block the old copy lacks, with
// neighbouring blocks merged into one byte range. Portable: no Windows header; no state.
#pragma once

#include <cstdint>
#include <vector>

#include "delta/BlockIndex.h"

// Bytes [nFirst, nFirst + nLength) of the data file: one HTTP Range.
struct StoredRange {
  uint64_t nFirst = 0;
  uint64_t nLength = 0;
};

struct FetchPlan {
  std::vector<StoredRange> ranges;  // ascending; no two touch, as touching ones are merged
  uint64_t nFetchBytes = 0;         // stored bytes of all ranges: what travels
  uint64_t nReusedBytes = 0;        // raw bytes the old copy gives
};

// The ranges of the blocks whose found offset is kBlockNotFound (found as FindBlocks fills it,
// one per block), in block order: their bytes, one after the other, are what AssembleFile reads.
FetchPlan PlanFetch(const BlockIndex& index, const std::vector<uint64_t>& found);

// The plan without an old copy: the whole data file, nDataSize bytes against nFileSize raw.
FetchPlan PlanWholeFetch(const BlockIndex& index);
