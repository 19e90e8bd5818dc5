// Who may take the kept partial copy: its record is read only under the claim, so no other
// transfer can put another file's copy in its place between the reading and the taking.
#include "net/PartialClaim.h"

#include <gtest/gtest.h>

namespace {

TEST(PartialClaimTest, TheKeptCopysRecordIsAskedOnlyUnderAFreeClaim) {
  CPartialClaim claim;
  int a = 0, b = 0, asked = 0;
  auto mine = [&] { return ++asked, true; };
  auto another = [&] { return ++asked, false; };
  ASSERT_TRUE(claim.TakeFresh(&a));
  // a writes the partial copy: b's record is not even read.
  EXPECT_FALSE(claim.TakeKeptIf(&b, mine));
  EXPECT_EQ(asked, 0);
  claim.Release(&a);
  // Another file's copy: the claim stays free.
  EXPECT_FALSE(claim.TakeKeptIf(&b, another));
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(claim.TakeFresh(&a));
  claim.Release(&a);
  // b's own copy: b holds the claim, and a cannot start a fresh one over it.
  EXPECT_TRUE(claim.TakeKeptIf(&b, mine));
  EXPECT_FALSE(claim.TakeFresh(&a));
  EXPECT_TRUE(claim.TakeKeptIf(&b, mine));
}

}  // namespace
