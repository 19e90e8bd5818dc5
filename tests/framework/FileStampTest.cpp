#include "framework/FileStamp.h"

#include <gtest/gtest.h>

#include "support/Emulation.h"
#include "support/ScratchDir.h"

namespace {

// A walk of the directories must stamp each file exactly as asking the file alone does: the
// record is written from both (installed files alone, the scan by directories).
TEST(FileStamp, WalkGivesTheFilesOwnStamp) {
  // Under qemu, Wine's system calls in an i686 program with a second thread (GoogleTest's own
  // watcher of threads is one) fault now and then, and a walk of many entries dies there. The
  // same build passes where 32-bit programs run.
  SKIP_WHERE_EMULATION_FAILS("Wine's system calls in a program with a second thread fault under qemu");
  ScratchDir dir;
  dir.Write("a.dat", "abc");
  dir.Write("data/b.dat", "");
  dir.Write("数据/说明.txt", "123456789");
  dir.MakeDir("data/maps");
  dir.Write("\x81\x41.dat", "x");
  const std::string sep(1, dir.Prefix().back());
  const struct {
    std::string path;
    bool bDirectory;
  } cases[] = {
      {"a.dat", false},
      {"data" + sep + "b.dat", false},
      {"数据" + sep + "说明.txt", false},
      {"data" + sep + "maps", true},
      {"data", true},
#ifdef _WIN32
      // Another letter case than the directory holds: the file system still finds it.
      {"DATA" + sep + "B.DAT", false},
#endif
  };
  CFileStamper stamper;
  for (const auto& c : cases) {
    const std::string full = dir.Prefix() + c.path;
    FileStamp alone, walked;
    ASSERT_TRUE(GetFileStamp(full.c_str(), &alone)) << c.path;
    ASSERT_TRUE(stamper.Stamp(full.c_str(), &walked)) << c.path;
    EXPECT_TRUE(alone == walked) << c.path;
    EXPECT_EQ(alone.bDirectory, c.bDirectory) << c.path;
  }
  FileStamp none;
  // Two characters whose second bytes are "A" and "a": another name, not another letter case.
  EXPECT_TRUE(stamper.Stamp((dir.Prefix() + "\x81\x41.dat").c_str(), &none));
  EXPECT_FALSE(stamper.Stamp((dir.Prefix() + "\x81\x61.dat").c_str(), &none));
  EXPECT_FALSE(GetFileStamp((dir.Prefix() + "none.dat").c_str(), &none));
  EXPECT_FALSE(stamper.Stamp((dir.Prefix() + "none.dat").c_str(), &none));
  EXPECT_FALSE(stamper.Stamp((dir.Prefix() + "gone" + sep + "none.dat").c_str(), &none));

  FileStamp a;
  ASSERT_TRUE(GetFileStamp((dir.Prefix() + "a.dat").c_str(), &a));
  EXPECT_EQ(a.nSize, 3u);
  EXPECT_NE(a.nWriteTime, 0u);
}

}  // namespace
