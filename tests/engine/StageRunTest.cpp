// Whole update runs and their stage: files an earlier run staged are taken again when still
// good and cleared otherwise, a file held open at the switch leaves the old release, and a disk
// without room for the stage changes nothing and gets back what the run took.
#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "engine/SpaceBudget.h"
#include "engine/Stage.h"
#include "engine/UpdateRunFixture.h"
#include "framework/DirectoryFiles.h"

namespace {

const char kNoRoom[] = "磁盘空间不足，请清理磁盘后重试！(D)";

std::string Staged(const std::string& local) { return StagedPathOf("plat", local); }

// The files of the stage, by their paths.
std::vector<std::string> StageFiles() {
  std::vector<std::string> paths, names, dirs;
  ListDirectoryFiles(StageDirectory("plat").c_str(), &names, &dirs);
  for (const std::string& d : dirs) {
    ListDirectoryFiles((StageDirectory("plat") + "\\" + d).c_str(), &names);
    for (const std::string& n : names) paths.push_back(StageDirectory("plat") + "\\" + d + "\\" + n);
  }
  return paths;
}

std::vector<std::string> ReleaseRequests(const std::vector<std::string>& requests) {
  std::vector<std::string> out;
  for (const std::string& r : requests)
    if (r.find("/release/") != std::string::npos) out.push_back(r);
  std::sort(out.begin(), out.end());
  return out;
}

class StageRunTest : public UpdateRunTest {
 protected:
  // Leaves bytes in the stage as the file local, as an earlier run would have.
  void StageAs(const std::string& local, const std::string& bytes) {
    std::string path = Staged(local);
    std::replace(path.begin(), path.end(), '\\', '/');
    dir.Write(path, bytes);
  }
  void ServeAbc() {
    ServeList(Line("/", "a.dat", "A") + Line("/", "b.dat", "B") + Line("/", "c.dat", "C"));
    ServeFile("a.dat", "A");
    ServeFile("b.dat", "B");
    ServeFile("c.dat", "C");
  }
};

// A file staged right is not fetched again; one of another release's bytes, and one the list no
// longer names, are removed, as is a kept partial copy of a file the list no longer needs.
TEST_F(StageRunTest, EarlierStageIsTakenWhereStillGoodAndClearedOtherwise) {
  ServeAbc();
  StageAs("a.dat", "A");
  StageAs("b.dat", "old B");
  StageAs("gone.dat", "G");
  dir.Write("updatetmp/resume.rec",
            "pellarin partial 1\nurl /kv9update/plat/release/gone.dat\ncrc 1\nlength 9\n");
  dir.Write("updatetmp/resume.part", "gone");
  ASSERT_TRUE(WorkDir::Exists(kResumeRecordPath));

  EXPECT_TRUE(updater->RunUpdate());
  EXPECT_EQ(
      ReleaseRequests(server.Requests()),
      (std::vector<std::string>{Get("/kv9update/plat/release/b.dat"), Get("/kv9update/plat/release/c.dat")}));
  EXPECT_EQ(WorkDir::Read("a.dat"), "A");
  EXPECT_EQ(WorkDir::Read("b.dat"), "B");
  EXPECT_EQ(WorkDir::Read("c.dat"), "C");
  EXPECT_EQ(StageFiles(), std::vector<std::string>{});
  EXPECT_FALSE(WorkDir::Exists(kResumeRecordPath));
  EXPECT_FALSE(WorkDir::Exists(kResumeCopyPath));
  EXPECT_EQ(updater->m_nFileIndex.load(), 3);

  // Nothing to do: a stage left over for the release now in place goes too.
  StageAs("a.dat", "A");
  NewUpdater();
  EXPECT_TRUE(updater->RunUpdate());
  EXPECT_EQ(StageFiles(), std::vector<std::string>{});
}

// A file of the installation held open without sharing by another program cannot be replaced:
// the switch puts back what it moved, the run fails, and the staged files wait for the next
// start, which switches them in without fetching anything again.
TEST_F(StageRunTest, FileHeldOpenAtTheSwitchLeavesTheOldReleaseAndTheStage) {
  ServeAbc();
  dir.Write("b.dat", "old B");
  HANDLE hHeld = CreateFileA("b.dat", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(hHeld, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(updater->RunUpdate());
  CloseHandle(hHeld);
  EXPECT_EQ(updater->Texts().back(), kFileFailed);
  EXPECT_FALSE(WorkDir::Exists("a.dat"));
  EXPECT_EQ(WorkDir::Read("b.dat"), "old B");
  EXPECT_FALSE(WorkDir::Exists("c.dat"));
  EXPECT_EQ(StageFiles().size(), 3u);

  server.Reset();
  ServeAbc();
  NewUpdater();
  EXPECT_TRUE(updater->RunUpdate());
  EXPECT_EQ(ReleaseRequests(server.Requests()), std::vector<std::string>{});
  EXPECT_EQ(WorkDir::Read("a.dat"), "A");
  EXPECT_EQ(WorkDir::Read("b.dat"), "B");
  EXPECT_EQ(WorkDir::Read("c.dat"), "C");
}

// A stop asked once the switch has begun waits for its end (here a target held a moment longer
// by another program), so that what starts afterwards finds one whole release.
TEST_F(StageRunTest, StopAskedDuringTheSwitchWaitsForItsEnd) {
  ServeAbc();
  dir.Write("b.dat", "old B");
  HANDLE hHeld = CreateFileA("b.dat", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(hHeld, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(updater->StartWorker("127.0.0.1", static_cast<uint16_t>(server.FaultPort())));
  // The switch lock exists exactly while the run switches.
  DWORD start = timeGetTime();
  while (!WorkDir::Exists("updatetmp\\switch.lock") && timeGetTime() - start < 20000) Sleep(5);
  ASSERT_TRUE(WorkDir::Exists("updatetmp\\switch.lock"));
  std::thread release([hHeld] {
    Sleep(500);
    CloseHandle(hHeld);
  });
  EXPECT_TRUE(updater->StopWorker(100));
  release.join();
  EXPECT_EQ(WorkDir::Read("a.dat"), "A");
  EXPECT_EQ(WorkDir::Read("b.dat"), "B");
  EXPECT_EQ(WorkDir::Read("c.dat"), "C");
}

// Room for one file of three besides what an earlier run staged: the run stops with its own
// text, nothing is in place, and the disk gets back what this run took (its staged file, its
// copies); the earlier run's staged file stays. The next start with room completes.
TEST_F(StageRunTest, NoRoomForTheStageChangesNothingAndGivesTheRoomBack) {
  OneAtATime();
  const std::string a(100000, 'a'), b(100000, 'b'), c(100000, 'c');
  auto serve = [&] {
    ServeList(Line("/", "a.dat", a) + Line("/", "b.dat", b) + Line("/", "c.dat", c));
    ServeFile("a.dat", a);
    ServeFile("b.dat", b);
    ServeFile("c.dat", c);
  };
  serve();
  StageAs("c.dat", c);
  updater->m_nMostFreeBytes = kSpaceMarginBytes + DiskBytesOf(a.size()) + kClusterBytes;

  EXPECT_FALSE(updater->RunUpdate());
  EXPECT_EQ(updater->Texts().back(), kNoRoom);
  EXPECT_EQ(
      ReleaseRequests(server.Requests()),
      (std::vector<std::string>{Get("/kv9update/plat/release/a.dat"), Get("/kv9update/plat/release/b.dat")}));
  for (const char* name : {"a.dat", "b.dat", "c.dat"}) EXPECT_FALSE(WorkDir::Exists(name)) << name;
  EXPECT_EQ(StageFiles(), std::vector<std::string>{Staged("c.dat")});
  EXPECT_FALSE(WorkDir::Exists(kDownloadTempPath));

  server.Reset();
  serve();
  NewUpdater();
  EXPECT_TRUE(updater->RunUpdate());
  EXPECT_EQ(WorkDir::Read("a.dat"), a);
  EXPECT_EQ(WorkDir::Read("b.dat"), b);
  EXPECT_EQ(WorkDir::Read("c.dat"), c);
}

}  // namespace
