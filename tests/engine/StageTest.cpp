// The stage's portable parts: where a file is staged, clearing what the work list no longer
// names, which directories the switch creates and which files would have none, and the room
// the stage may take on its volume.
#include "engine/Stage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "engine/SpaceBudget.h"
#include "engine/StagePlan.h"
#include "framework/DirectoryFiles.h"
#include "support/ScratchDir.h"

namespace {

TEST(StagedPathTest, OneFileMeetsOneStagedNameHowEverItIsSpelt) {
  const std::string a = StagedPathOf("plat", "data\\Maps\\Town.MAP", mbcs::CCodePage::Gbk());
  const std::string stage = std::string("updatetmp") + kLocalSeparator + "plat" + kLocalSeparator + "stage";
  EXPECT_EQ(StageDirectory("plat"), stage);
  // stage\<two hex digits>\<16 hex digits, the first two those of the directory>.stg
  EXPECT_EQ(a.substr(0, stage.size() + 1), stage + kLocalSeparator);
  EXPECT_EQ(a.size(), stage.size() + 1 + 2 + 1 + 16 + 4);
  EXPECT_EQ(a[stage.size() + 3], kLocalSeparator);
  EXPECT_EQ(a.substr(stage.size() + 1, 2), a.substr(stage.size() + 4, 2));
  EXPECT_EQ(StagedDirectoryOf(a), a.substr(0, stage.size() + 3));
  EXPECT_EQ(a.substr(a.size() - 4), ".stg");
  struct Case {
    const char* other;
    bool same;
  };
  // GBK pairs whose trail bytes are the same letter in two cases (說 D5 66, 誇 D5 46; 長 E9 4C,
  // 閘 E9 6C) are different characters: only single-byte letters fold.
  const Case cases[] = {{"DATA\\maps\\town.map", true},
                        {"data/maps/town.map", true},
                        {"data\\maps\\town.mab", false},
                        {"data\\maps\\town.map\\x", false},
                        {"data\\maps", false}};
  for (const Case& c : cases)
    EXPECT_EQ(StagedPathOf("plat", c.other, mbcs::CCodePage::Gbk()) == a, c.same) << c.other;
  EXPECT_NE(StagedPathOf("plat", "\xD5\x66.dat", mbcs::CCodePage::Gbk()),
            StagedPathOf("plat", "\xD5\x46.dat", mbcs::CCodePage::Gbk()));
  EXPECT_NE(StagedPathOf("plat", "\xE9\x4C.dat", mbcs::CCodePage::Gbk()),
            StagedPathOf("plat", "\xE9\x6C.dat", mbcs::CCodePage::Gbk()));
  // On a single-byte system the same bytes are two letters, which fold.
  EXPECT_EQ(StagedPathOf("plat", "\xD5\x66.dat", mbcs::CCodePage::SingleByte()),
            StagedPathOf("plat", "\xD5\x46.dat", mbcs::CCodePage::SingleByte()));
  // A path of any length gives a name of the same length, in the target's own stage.
  EXPECT_EQ(StagedPathOf("plat", std::string(259, 'x')).size(), a.size());
  EXPECT_NE(StagedPathOf("game", "a.dat"), StagedPathOf("plat", "a.dat"));
}

TEST(ClearStageTest, RemovesEveryFileTheWorkListDoesNotName) {
  ScratchDir dir;
  const std::string stage = dir.MakeDir("stage");
  const std::string keep = dir.Write("stage/00/0000000000000001.stg", "kept");
  dir.Write("stage/00/0000000000000002.stg", "old release");
  dir.Write("stage/ab/ab00000000000003.stg", "old release");
  dir.Write("stage/stray.tmp", "stray");
  std::set<std::string> kept;
  const std::string missing = stage + kLocalSeparator + "cd" + kLocalSeparator + "cd00000000000004.stg";
  EXPECT_EQ(ClearStage(stage, {keep, missing}, &kept), 3u);
  EXPECT_EQ(kept, std::set<std::string>{keep});
  // A directory that keeps nothing goes.
  std::vector<std::string> files, dirs;
  ASSERT_TRUE(ListDirectoryFiles(stage.c_str(), &files, &dirs));
  EXPECT_EQ(files, std::vector<std::string>{});
  EXPECT_EQ(dirs, (std::vector<std::string>{"00"}));
  EXPECT_EQ(ClearStage(stage, {}), 1u);
  ASSERT_TRUE(ListDirectoryFiles(stage.c_str(), &files, &dirs));
  EXPECT_EQ(dirs, std::vector<std::string>{});
  EXPECT_EQ(ClearStage(dir.Prefix() + "missing", {}), 0u);
}

TEST(StagePlanTest, MissingListedDirectoriesAreCreatedOnceEachAfterItsParents) {
  const std::set<std::string> onDisk = {"data", "DATA\\old"};
  auto exists = [&](const std::string& p) { return onDisk.count(p) != 0; };
  const std::vector<std::string> listed = {"data\\maps\\x", "data\\Maps", "new", "data\\old",
                                           "long\\" + std::string(251, 'd')};
  EXPECT_EQ(DirectoriesToCreate(listed, exists, mbcs::CCodePage::Gbk()),
            (std::vector<std::string>{"data\\maps", "data\\maps\\x", "new", "data\\old"}));
  // "淺" ends in the byte of "\": one directory, not two.
  EXPECT_EQ(DirectoriesToCreate({"\x9C\x5C\\sub"}, exists, mbcs::CCodePage::Gbk()),
            (std::vector<std::string>{"\x9C\x5C", "\x9C\x5C\\sub"}));

  const std::vector<std::string> created = {"data\\maps"};
  struct Case {
    const char* file;
    bool has;
  };
  const Case cases[] = {{"a.dat", true},
                        {"data\\a.dat", true},
                        {"DATA\\MAPS\\t.map", true},
                        {"data\\maps\\x\\t", false},
                        {"other\\a.dat", false},
                        {"\x9C\x5C.dat", true}};
  for (const Case& c : cases)
    EXPECT_EQ(WillHaveDirectory(c.file, created, exists, mbcs::CCodePage::Gbk()), c.has) << c.file;
}

TEST(SpaceBudgetTest, FilesTakeWholeClustersAndTheMarginIsNeverTaken) {
  const uint64_t kMiB = 1024 * 1024;
  CSpaceBudget budget;
  // Not measured: nothing is refused.
  EXPECT_TRUE(budget.Take(UINT64_MAX));
  budget.Begin(kSpaceMarginBytes + 10 * kClusterBytes);
  EXPECT_EQ(budget.Taken(), 0u);
  EXPECT_TRUE(budget.Take(1));                      // one cluster
  EXPECT_TRUE(budget.Take(kClusterBytes * 3 + 1));  // four
  EXPECT_EQ(budget.Taken(), 5 * kClusterBytes);
  EXPECT_FALSE(budget.Fits(5 * kClusterBytes + 1));
  EXPECT_FALSE(budget.Take(5 * kClusterBytes + 1));
  EXPECT_EQ(budget.Taken(), 5 * kClusterBytes);
  EXPECT_TRUE(budget.Take(5 * kClusterBytes));
  EXPECT_FALSE(budget.Take(1));
  EXPECT_TRUE(budget.Take(0));

  struct Case {
    uint64_t free, file;
    bool fits;
  };
  const Case cases[] = {{0, 0, false},  // the margin is short even for nothing
                        {kSpaceMarginBytes - 1, 0, false},
                        {kSpaceMarginBytes, 0, true},
                        {kSpaceMarginBytes + kMiB, kMiB, true},
                        {kSpaceMarginBytes + kMiB, kMiB + 1, false},
                        {UINT64_MAX, UINT64_MAX, false},  // no sum may wrap
                        {UINT64_MAX, UINT64_MAX - kSpaceMarginBytes - kClusterBytes, true}};
  for (const Case& c : cases) {
    CSpaceBudget b;
    b.Begin(c.free);
    EXPECT_EQ(b.Take(c.file), c.fits) << c.free << " free, " << c.file;
  }
}

}  // namespace
