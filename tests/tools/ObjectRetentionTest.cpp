// How long objects stay once no publication names them, decided at a given second, and the
// record that remembers when each left.
#include "publish/ObjectRetention.h"

#include <gtest/gtest.h>

namespace {

const std::string kA(64, 'a'), kB(64, 'b'), kC(64, 'c'), kD(64, 'd'), kE(64, 'e');

TEST(ObjectRetention, ObjectsStayForTheirTimeAfterTheyLeft) {
  const uint64_t kNow = 1800000000, kKeep = 3 * 24 * 3600;
  // a: named now; b: leaves now (no record); c: left a moment before its time is up; d: its time
  // is up; e: recorded in the future (a clock set back since): counts from now.
  const RetiredObjects record = {
      {kA, kNow - 5}, {kC, kNow - kKeep + 1}, {kD, kNow - kKeep}, {kE, kNow + 500}};
  RetentionPlan plan = PlanRetention({kA}, {kA, kB, kC, kD, kE}, record, kNow, kKeep);
  EXPECT_EQ(plan.keep, (RetiredObjects{{kB, kNow}, {kC, kNow - kKeep + 1}, {kE, kNow}}));
  EXPECT_EQ(plan.drop, std::vector<std::string>{kD});
  // Only what is there counts: a recorded object gone from the tree is forgotten.
  plan = PlanRetention({}, {kB}, record, kNow, kKeep);
  EXPECT_EQ(plan.keep, (RetiredObjects{{kB, kNow}}));
  EXPECT_TRUE(plan.drop.empty());
}

TEST(ObjectRetention, RecordReadsBackAndRefusesEveryOtherText) {
  const RetiredObjects retired = {{kA, 1800000000}, {kB, 0}};
  const std::string text = FormatRetiredRecord(retired);
  EXPECT_EQ(text, "pellarin-retired 1\n" + kA + " 1800000000\n" + kB + " 0\n");
  RetiredObjects back;
  ASSERT_TRUE(ParseRetiredRecord(text, &back));
  EXPECT_EQ(back, retired);
  ASSERT_TRUE(ParseRetiredRecord("pellarin-retired 1\n", &back));
  EXPECT_TRUE(back.empty());
  const std::string bad[] = {"",
                             "pellarin-retired 2\n",
                             text.substr(0, text.size() - 1),
                             text + kA + " 5\n",
                             text + "xyz 5\n",
                             text + kC + " 05\n",
                             text + kC + "\n",
                             text + kC + " 5 6\n"};
  for (const std::string& t : bad) {
    EXPECT_FALSE(ParseRetiredRecord(t, &back)) << t;
    EXPECT_TRUE(back.empty()) << t;
  }
}

}  // namespace
