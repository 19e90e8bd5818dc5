// The switch of a run: the whole stage moved in at once by the journaled switch
// (ReleaseSwitch.h), and, at the start of a run, a switch that an earlier process left
// unfinished. Both hold the installation's switch lock, so that two updaters of one
// installation (the platform's and a game's) never switch at once nor one finish the other's
// switch; and the updater's switch mark, so that a stop the player asks for waits for the
// switch's end instead of cutting it in two.
#include <windows.h>

#include <string>
#include <vector>

#include "engine/EntryPath.h"
#include "engine/Globals.h"
#include "engine/ReleaseSwitch.h"
#include "engine/RunSteps.h"
#include "engine/Stage.h"
#include "engine/Updater.h"
#include "framework/FileStamp.h"
#include "framework/Handles.h"
#include "framework/MbcsText.h"

namespace {

// Held open without sharing while a process switches, and gone with the handle: the system
// lets it go with the process, whatever ends it.
constexpr const char* kSwitchLockPath = "updatetmp\\switch.lock";
// Another updater's switch ends within a second or two; one that holds the lock this long
// hangs, and this run then switches nothing.
constexpr DWORD kSwitchLockWaitMs = 30000;
constexpr DWORD kSwitchLockPollMs = 50;

// The installation's switch lock, held from Take until the object goes.
class CSwitchLock {
 public:
  // Takes the lock, waiting for another process that holds it; false after kSwitchLockWaitMs,
  // or at once when the player asks the update to stop meanwhile. The lock file exists exactly
  // while a process holds it.
  bool Take(const CUpdateRun& run) {
    CreateDirectoryA(kWorkDirectoryName, nullptr);
    for (DWORD dwStart = GetTickCount();;) {
      m_hFile.Reset(CreateFileA(kSwitchLockPath, GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
      if (m_hFile) return true;
      if (run.IsStopRequested() || GetTickCount() - dwStart >= kSwitchLockWaitMs) return false;
      Sleep(kSwitchLockPollMs);
    }
  }

 private:
  win::UniqueFileHandle m_hFile;
};

// Marks the updater's switch for as long as it runs: a stop waits for its end.
class CSwitchMark {
 public:
  explicit CSwitchMark(CUpdater& updater) : m_updater(updater), m_bBegun(updater.BeginSwitch()) {}
  ~CSwitchMark() {
    if (m_bBegun) m_updater.EndSwitch();
  }
  CSwitchMark(const CSwitchMark&) = delete;
  CSwitchMark& operator=(const CSwitchMark&) = delete;
  // False when the player had asked to stop before the switch could begin.
  bool Begun() const { return m_bBegun; }

 private:
  CUpdater& m_updater;
  bool m_bBegun;
};

// True when the local path names the updater's own executable, in any directory (as an entry
// named so always counted).
bool IsOwnExecutable(const std::string& strLocal) {
  size_t nSeparator = mbcs::FindLastSeparator(strLocal, mbcs::SystemCodePage());
  return mbcs::EqualsNoCase(nSeparator == std::string::npos ? strLocal : strLocal.substr(nSeparator + 1),
                            "pellarin.exe");
}

}  // namespace

bool FinishEarlierSwitch(CUpdateRun& run) {
  // A first start has no work directory, and so nothing a switch could have left.
  if (GetFileAttributesA(kWorkDirectoryName) == INVALID_FILE_ATTRIBUTES) return true;
  // Marked first: while the lock is held a stop waits, and the wait for the lock ends at a stop.
  CSwitchMark mark(run.Updater());
  CSwitchLock lock;
  if (!mark.Begun() || !lock.Take(run)) return false;
  std::vector<std::string> moved;
  SwitchOutcome outcome = FinishPendingSwitch(SystemSwitchFiles(), &moved);
  if (outcome == SWITCH_PENDING) {
    OutputDebugStringA("An unfinished switch could neither be finished nor put back.");
    return false;
  }
  for (const std::string& strTarget : moved)
    if (IsOwnExecutable(strTarget)) g_bSelfUpdate = true;
  return true;
}

bool SwitchStagedRelease(CUpdateRun& run) {
  SwitchPlan plan;
  plan.directories = run.m_directories;
  for (const StagedFile& file : run.m_staged) plan.files.push_back({file.strStaged, file.strLocal});
  if (plan.files.empty() && plan.directories.empty()) return true;
  CSwitchMark mark(run.Updater());
  CSwitchLock lock;
  if (!mark.Begun() || !lock.Take(run)) return false;
  if (SwitchRelease(plan, SystemSwitchFiles()) != SWITCH_DONE) return false;
  CFileStamper stamper;
  for (const StagedFile& file : run.m_staged) {
    run.m_fileStates.NoteInstalled(file.strLocal, file.nCrc, &stamper);
    if (file.bSelf) g_bSelfUpdate = true;
  }
  run.m_staged.clear();
  // The stage's directories, empty now, go: the next start finds nothing to clear.
  ClearStage(run.m_strStageDir, {});
  return true;
}
