#include "engine/ProgressModel.h"

#include <gtest/gtest.h>

namespace {

TEST(TotalProgress, SharesAreTruncatedApartAndLargeListsDoNotOverflow) {
  struct Case {
    int32_t done, count, file, total;
  };
  const Case cases[] = {
      {1, 3, 5000, 3333 + 1666},
      {3, 4, 10000, 7500 + 2500},
      {0, 1, 10500, 10500},  // more bytes than announced
      // Past 214,748 entries done x 10000 no longer fits 32 bits.
      {214749, 300000, 0, 7158},
      {250000, 300000, 5000, 8333},
      {300000, 300000, 0, 10000},
      {2147483646, 2147483647, 10000, 9999},
  };
  for (const Case& c : cases)
    EXPECT_EQ(TotalProgress(c.done, c.count, c.file), c.total) << c.done << "/" << c.count << " + " << c.file;
}

}  // namespace
