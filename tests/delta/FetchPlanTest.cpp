// The fetch plan: neighbouring missing blocks become one range, found blocks split them.
#include "delta/FetchPlan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DeltaFixture.h"
#include "delta/BlockSearch.h"

namespace {

TEST(FetchPlan, MergesNeighbouringMissingBlocks) {
  // Five blocks of mixed kinds and a short last one, so the stored lengths all differ.
  const std::string file = TextBytes(kTestBlock, 1) + RandomBytes(kTestBlock, 2) + TextBytes(kTestBlock, 3) +
                           RandomBytes(kTestBlock, 4) + TextBytes(200, 5);
  const BlockIndex ix = MakeBlockData(file).index;
  ASSERT_EQ(ix.blocks.size(), 5u);
  auto span = [&](size_t first, size_t last) {  // stored bytes of blocks first..last
    return StoredRange{ix.blocks[first].nOffset,
                       ix.blocks[last].nOffset + ix.blocks[last].dwStored - ix.blocks[first].nOffset};
  };
  const uint64_t F = 0, N = kBlockNotFound;  // found somewhere, not found
  struct Case {
    const char* name;
    std::vector<uint64_t> found;
    std::vector<StoredRange> ranges;
    uint64_t reused;
  };
  const Case cases[] = {
      {"all found", {F, F, F, F, F}, {}, file.size()},
      {"none found: the whole data file", {N, N, N, N, N}, {span(0, 4)}, 0},
      {"two runs", {F, N, N, F, N}, {span(1, 2), span(4, 4)}, 2 * kTestBlock},
      {"every other block", {N, F, N, F, N}, {span(0, 0), span(2, 2), span(4, 4)}, 2 * kTestBlock},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FetchPlan plan = PlanFetch(ix, c.found);
    ASSERT_EQ(plan.ranges.size(), c.ranges.size());
    uint64_t sum = 0;
    for (size_t i = 0; i < c.ranges.size(); ++i) {
      EXPECT_EQ(plan.ranges[i].nFirst, c.ranges[i].nFirst) << i;
      EXPECT_EQ(plan.ranges[i].nLength, c.ranges[i].nLength) << i;
      sum += c.ranges[i].nLength;
    }
    EXPECT_EQ(plan.nFetchBytes, sum);
    EXPECT_EQ(plan.nReusedBytes, c.reused);
  }
  FetchPlan whole = PlanWholeFetch(ix);
  ASSERT_EQ(whole.ranges.size(), 1u);
  EXPECT_EQ(whole.ranges[0].nFirst, 0u);
  EXPECT_EQ(whole.ranges[0].nLength, ix.nDataSize);
  EXPECT_LT(ix.nDataSize, ix.nFileSize);  // the text blocks shrank
}

}  // namespace
