// The release switch under Wine: 2,000 changed files, one changed file of 256 MiB, and the same
// large file in a folder on another volume, each against the plain moves of the same files
// without journal or kept files (the install of today) measured in the same run. Runs in the
// installation PELLARIN_SWITCH_INSTALL names, whose "far" folder lies on another volume
// (bench/run-switch.sh makes it), or in a scratch folder without the last case.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "../core/BenchTiming.h"
#include "engine/ReleaseSwitch.h"
#include "engine/ReleaseSwitchFiles.h"

namespace {

constexpr int kFiles = 2000;
constexpr int kFolders = 40;
constexpr size_t kSmallSize = 4096;
constexpr size_t kBigSize = 256u << 20;
constexpr int kRuns = 3;

void Fail(const std::string& what) {
  fprintf(stderr, "bench: %s\n", what.c_str());
  exit(1);
}

void WriteFilled(const std::string& path, size_t nSize, char c) {
  HANDLE h =
      CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) Fail("cannot write " + path);
  std::string chunk(nSize < (4u << 20) ? nSize : (4u << 20), c);
  for (size_t left = nSize; left > 0;) {
    DWORD n = static_cast<DWORD>(left < chunk.size() ? left : chunk.size()), written = 0;
    if (!WriteFile(h, chunk.data(), n, &written, nullptr) || written != n) Fail("cannot write " + path);
    left -= n;
  }
  CloseHandle(h);
}

// The same staged files moved over their targets one by one, as a download's copy is installed.
void PlainMoves(const SwitchPlan& plan, DWORD dwExtraFlags) {
  for (const SwitchFile& f : plan.files)
    if (!MoveFileExA(f.strStaged.c_str(), f.strTarget.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH | dwExtraFlags))
      Fail("cannot move " + f.strStaged);
}

// Best of kRuns of the switch and of the plain moves of plan, taking turns, each after stage()
// puts the staged files back.
void Compare(const char* what, const SwitchPlan& plan, void (*stage)(const SwitchPlan&), const char* baseline,
             DWORD dwExtraFlags, const char* goal) {
  double switched = 1e30, plain = 1e30;
  for (int run = 0; run < kRuns; ++run) {
    stage(plan);
    auto start = std::chrono::steady_clock::now();
    if (SwitchRelease(plan, SystemSwitchFiles()) != SWITCH_DONE) Fail(std::string("switch failed: ") + what);
    double s = Seconds(start);
    if (s < switched) switched = s;
    stage(plan);
    start = std::chrono::steady_clock::now();
    PlainMoves(plan, dwExtraFlags);
    s = Seconds(start);
    if (s < plain) plain = s;
  }
  printf("switch, %s: %.3f s%s; %s %.3f s; the switch at %.2f x\n", what, switched, goal, baseline, plain,
         switched / plain);
  fflush(stdout);
}

void StageSmall(const SwitchPlan& plan) {
  for (const SwitchFile& f : plan.files) WriteFilled(f.strStaged, kSmallSize, 'n');
}

void StageBig(const SwitchPlan& plan) {
  for (const SwitchFile& f : plan.files) WriteFilled(f.strStaged, kBigSize, 'n');
}

}  // namespace

int main() {
  const char* install = getenv("PELLARIN_SWITCH_INSTALL");
  std::string dir;
  if (install != nullptr) {
    dir = install;
  } else {
    char temp[MAX_PATH] = {};
    GetTempPathA(MAX_PATH, temp);
    dir = std::string(temp) + "pellarin-switch-bench";
    CreateDirectoryA(dir.c_str(), nullptr);
  }
  if (!SetCurrentDirectoryA(dir.c_str())) Fail("cannot enter " + dir);
  CreateDirectoryA("updatetmp", nullptr);
  CreateDirectoryA("updatetmp\\stage", nullptr);
  CreateDirectoryA("data", nullptr);
  CreateDirectoryA("updatetmp\\stage\\data", nullptr);

  SwitchPlan many;
  for (int d = 0; d < kFolders; ++d) {
    const std::string folder = "data\\d" + std::to_string(d);
    CreateDirectoryA(folder.c_str(), nullptr);
    CreateDirectoryA(("updatetmp\\stage\\" + folder).c_str(), nullptr);
  }
  for (int i = 0; i < kFiles; ++i) {
    const std::string target = "data\\d" + std::to_string(i % kFolders) + "\\f" + std::to_string(i) + ".dat";
    WriteFilled(target, kSmallSize, 'o');
    many.files.push_back({"updatetmp\\stage\\" + target, target});
  }
  Compare("2,000 changed files of 4 KiB in 40 folders", many, StageSmall, "the same moves without journal", 0,
          " (goal: under 1 s)");

  SwitchPlan big;
  WriteFilled("big.pak", kBigSize, 'o');
  big.files.push_back({"updatetmp\\stage\\big.pak", "big.pak"});
  Compare("one 256 MiB file", big, StageBig, "a plain move", 0, "");

  if (GetFileAttributesA("far") != INVALID_FILE_ATTRIBUTES) {
    SwitchPlan distant;
    CreateDirectoryA("updatetmp\\stage\\far", nullptr);
    WriteFilled("far\\big.pak", kBigSize, 'o');
    distant.files.push_back({"updatetmp\\stage\\far\\big.pak", "far\\big.pak"});
    Compare("one 256 MiB file on another volume (copied beside it first)", distant, StageBig,
            "a move that copies across volumes (MOVEFILE_COPY_ALLOWED, not whole at every instant)",
            MOVEFILE_COPY_ALLOWED, "");
    DeleteFileA("far\\big.pak");
  }
  DeleteFileA("big.pak");
  return 0;
}
