/*
 * Walks the blocks in order, counting found blocks as reused raw bytes and turning missing ones
 * into byte ranges of the data file. With nothing found, the walk gives the whole fetch.
 */
#include "delta/FetchPlan.h"

#include "delta/BlockSearch.h"

FetchPlan PlanFetch(const BlockIndex& index, const std::vector<uint64_t>& found) {
  FetchPlan plan;
  for (size_t i = 0; i < index.blocks.size(); ++i) {
    if (found[i] != kBlockNotFound) {
      plan.nReusedBytes += index.RawLength(i);
      continue;
    }
    const BlockEntry& e = index.blocks[i];
    plan.nFetchBytes += e.dwStored;
    // Stored blocks lie back to back, so a missing block that starts where the last range ends
    // widens that range: missing blocks 2 and 3 give one range.
    if (!plan.ranges.empty() && plan.ranges.back().nFirst + plan.ranges.back().nLength == e.nOffset)
      plan.ranges.back().nLength += e.dwStored;
    else
      plan.ranges.push_back({e.nOffset, e.dwStored});
  }
  return plan;
}

FetchPlan PlanWholeFetch(const BlockIndex& index) {
  return PlanFetch(index, std::vector<uint64_t>(index.blocks.size(), kBlockNotFound));
}
