// The release switch through Windows' own file operations: a file another handle holds, a
// running program, and a folder of the installation on another volume. Windows only; run
// through other_volume.py, which makes that folder.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/ReleaseSwitch.h"
#include "engine/ReleaseSwitchFiles.h"
#include "engine/SwitchFilesDouble.h"
#include "framework/Handles.h"
#include "support/Emulation.h"
#include "support/WorkDir.h"

namespace {

// Given as the first argument, the test program only waits this many milliseconds, as a
// running game would, after saying it started by creating the file named next.
const char kRunArgument[] = "--run-for-ms";

// Nothing in the work directory but the stage: no journal, no kept files.
void ExpectNoSwitchLeft() {
  EXPECT_FALSE(WorkDir::Exists(kSwitchJournalPath));
  EXPECT_FALSE(WorkDir::Exists("updatetmp\\switch.old"));
}

TEST(ReleaseSwitchWin, AFileHeldWithoutSharingLeavesTheOldRelease) {
  WorkDir dir;
  dir.Write("Pellarin.exe", "pellarin 1");
  dir.Write("data/a.pak", "a 1");
  dir.Write("updatetmp/stage/Pellarin.exe", "pellarin 2");
  dir.Write("updatetmp/stage/data/a.pak", "a 2");
  dir.Write("updatetmp/stage/data/b.pak", "b 2");
  SwitchPlan plan;
  plan.files = {{"updatetmp\\stage\\Pellarin.exe", "Pellarin.exe"},
                {"updatetmp\\stage\\data\\b.pak", "data\\b.pak"},
                {"updatetmp\\stage\\data\\a.pak", "data\\a.pak"}};
  ForwardingSwitchFiles files(SystemSwitchFiles());
  {
    win::UniqueFileHandle held(
        CreateFileA("data\\a.pak", GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(held);
    EXPECT_EQ(SwitchRelease(plan, files), SWITCH_PUT_BACK);
    EXPECT_GT(files.nPauses, 0);
    EXPECT_EQ(WorkDir::Read("Pellarin.exe"), "pellarin 1");
    EXPECT_EQ(WorkDir::Read("updatetmp\\stage\\Pellarin.exe"), "pellarin 2");
    EXPECT_FALSE(WorkDir::Exists("data\\b.pak"));
    EXPECT_EQ(WorkDir::Read("updatetmp\\stage\\data\\b.pak"), "b 2");
    ExpectNoSwitchLeft();
  }
  // Once the other program lets go, the same stage switches in whole.
  EXPECT_EQ(SwitchRelease(plan, files), SWITCH_DONE);
  EXPECT_EQ(WorkDir::Read("Pellarin.exe"), "pellarin 2");
  EXPECT_EQ(WorkDir::Read("data\\a.pak"), "a 2");
  EXPECT_EQ(WorkDir::Read("data\\b.pak"), "b 2");
  ExpectNoSwitchLeft();
}

// Windows lets a running program's file be renamed, never replaced or deleted: it is renamed
// aside, and deleted by the first start after the program ended.
TEST(ReleaseSwitchWin, ARunningProgramIsReplacedByRenamingItAside) {
  WorkDir dir;
  char self[MAX_PATH] = {};
  ASSERT_NE(GetModuleFileNameA(nullptr, self, MAX_PATH), 0u);
  ASSERT_TRUE(CopyFileA(self, "Game.exe", FALSE));
  dir.Write("updatetmp/stage/Game.exe", "game 2");
  std::string command = std::string("Game.exe ") + kRunArgument + " 60000 started";
  STARTUPINFOA si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi = {};
  ASSERT_TRUE(CreateProcessA(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
  win::UniqueKernelHandle process(pi.hProcess), thread(pi.hThread);
  for (int i = 0; i < 600 && !WorkDir::Exists("started"); ++i) Sleep(50);
  ASSERT_TRUE(WorkDir::Exists("started"));

  SwitchPlan plan;
  plan.files = {{"updatetmp\\stage\\Game.exe", "Game.exe"}};
  ForwardingSwitchFiles files(SystemSwitchFiles());
  EXPECT_EQ(SwitchRelease(plan, files), SWITCH_DONE);
  EXPECT_EQ(WorkDir::Read("Game.exe"), "game 2");

  TerminateProcess(process.Get(), 0);
  WaitForSingleObject(process.Get(), INFINITE);
  EXPECT_EQ(FinishPendingSwitch(files), SWITCH_DONE);
  EXPECT_EQ(WorkDir::Read("Game.exe"), "game 2");
  ExpectNoSwitchLeft();
}

// Writes nSize bytes of c to path.
bool WriteFilled(const char* path, size_t nSize, char c) {
  win::UniqueFileHandle h(
      CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h) return false;
  std::string chunk(1 << 20, c);
  for (size_t left = nSize; left > 0;) {
    DWORD n = static_cast<DWORD>(left < chunk.size() ? left : chunk.size()), written = 0;
    if (!WriteFile(h.Get(), chunk.data(), n, &written, nullptr) || written != n) return false;
    left -= n;
  }
  return true;
}

// The size of the file at path; -1 when there is none.
long long SizeOf(const char* path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExA(path, GetFileExInfoStandard, &data)) return -1;
  return (static_cast<long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

// A file on another volume is put in place by a move within that volume, from a copy made
// beside it first: a program reading it meanwhile finds the old file or the new one, whole,
// never one being written (as a move that copies across volumes would leave it).
TEST(ReleaseSwitchWin, ATargetOnAnotherVolumeIsReplacedWhole) {
  // Under qemu the i686 program spun for good here once (it passed in another run): a thread
  // reading the file's size while the switch copies and moves it, and Wine's system calls with a
  // second thread fault under the emulation. It runs in the x86_64 build and where 32-bit
  // programs run.
  SKIP_WHERE_EMULATION_FAILS("Wine's system calls in a program with a second thread fault under qemu");
  const char* root = getenv("PELLARIN_SWITCH_INSTALL");
  ASSERT_NE(root, nullptr) << "run through tests/engine/other_volume.py";
  char previous[MAX_PATH] = {};
  GetCurrentDirectoryA(MAX_PATH, previous);
  ASSERT_TRUE(SetCurrentDirectoryA(root));
  CreateDirectoryA("updatetmp", nullptr);
  CreateDirectoryA("updatetmp\\stage", nullptr);
  CreateDirectoryA("updatetmp\\stage\\far", nullptr);
  // The folder is another volume indeed: no file moves there by a rename.
  ASSERT_TRUE(WriteFilled("updatetmp\\probe", 1, 'p'));
  EXPECT_FALSE(MoveFileExA("updatetmp\\probe", "far\\probe", 0));
  ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SAME_DEVICE));
  DeleteFileA("updatetmp\\probe");

  const size_t nOld = 32u << 20, nNew = 48u << 20;
  ASSERT_TRUE(WriteFilled("far\\big.pak", nOld, 'o'));
  ASSERT_TRUE(WriteFilled("updatetmp\\stage\\far\\big.pak", nNew, 'n'));
  ASSERT_TRUE(WriteFilled("updatetmp\\stage\\far\\small.pak", 10, 's'));
  ASSERT_TRUE(WriteFilled("Tarsuvio.exe", 10, '1'));
  ASSERT_TRUE(WriteFilled("updatetmp\\stage\\Tarsuvio.exe", 10, '2'));
  SwitchPlan plan;
  plan.files = {{"updatetmp\\stage\\Tarsuvio.exe", "Tarsuvio.exe"},
                {"updatetmp\\stage\\far\\big.pak", "far\\big.pak"},
                {"updatetmp\\stage\\far\\small.pak", "far\\small.pak"}};

  std::atomic<bool> done{false};
  std::set<long long> sizes;
  int nPolls = 0;
  std::thread reader([&] {
    while (!done) {
      sizes.insert(SizeOf("far\\big.pak"));
      ++nPolls;
    }
  });
  ForwardingSwitchFiles files(SystemSwitchFiles());
  EXPECT_EQ(SwitchRelease(plan, files), SWITCH_DONE);
  done = true;
  reader.join();
  EXPECT_GT(nPolls, 0);
  sizes.erase(static_cast<long long>(nOld));
  sizes.erase(static_cast<long long>(nNew));
  EXPECT_TRUE(sizes.empty()) << sizes.size() << " other sizes seen (-1: missing), the least "
                             << *sizes.begin();

  EXPECT_EQ(SizeOf("far\\big.pak"), static_cast<long long>(nNew));
  std::string head(16, '\0');
  {
    win::UniqueFileHandle h(
        CreateFileA("far\\big.pak", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    DWORD got = 0;
    ASSERT_TRUE(h && ReadFile(h.Get(), &head[0], 16, &got, nullptr) && got == 16);
  }
  EXPECT_EQ(head, std::string(16, 'n'));
  EXPECT_EQ(WorkDir::Read("far\\small.pak"), "ssssssssss");
  EXPECT_EQ(WorkDir::Read("Tarsuvio.exe"), "2222222222");
  // Nothing left beside the targets, and the stage's copies are gone.
  std::vector<std::string> names, dirs;
  ASSERT_TRUE(files.ListDirectory("far", &names, &dirs));
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()),
            (std::set<std::string>{"big.pak", "small.pak"}));
  EXPECT_FALSE(WorkDir::Exists("updatetmp\\stage\\far\\big.pak"));
  ExpectNoSwitchLeft();
  SetCurrentDirectoryA(previous);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && strcmp(argv[1], kRunArgument) == 0) {
    CloseHandle(
        CreateFileA(argv[3], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    Sleep(static_cast<DWORD>(atoi(argv[2])));
    return 0;
  }
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
