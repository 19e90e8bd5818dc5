// STAND-IN, to be replaced by the journaled switch (its own branch): the same interface with
// plain moves and no journal, so that the stage and its tests run meanwhile. A kill during it
// can leave a mix; nothing here is meant to last.
#include <windows.h>

#include <string>
#include <utility>
#include <vector>

#include "engine/ReleaseSwitch.h"

class CSwitchFiles {};

namespace {

// Beside the target while the switch runs; a name no list holds (":" is refused in names).
std::string AsidePath(const std::string& strTarget) { return strTarget + ".switch-old"; }

bool MoveOver(const std::string& strFrom, const std::string& strTo) {
  for (int nTry = 0;; ++nTry) {
    if (MoveFileExA(strFrom.c_str(), strTo.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
      return true;
    DWORD dwError = GetLastError();
    if ((dwError != ERROR_ACCESS_DENIED && dwError != ERROR_SHARING_VIOLATION) || nTry >= 15) return false;
    Sleep(200);
  }
}

}  // namespace

SwitchOutcome SwitchRelease(const SwitchPlan& plan, CSwitchFiles&) {
  std::vector<std::string> created;
  for (const std::string& strDir : plan.directories)
    if (CreateDirectoryA(strDir.c_str(), nullptr)) created.push_back(strDir);
  // (target had an old file, staged moved in)
  std::vector<std::pair<bool, bool>> done(plan.files.size(), {false, false});
  bool bFailed = false;
  size_t i = 0;
  for (; i < plan.files.size(); ++i) {
    const SwitchFile& file = plan.files[i];
    bool bOld = GetFileAttributesA(file.strTarget.c_str()) != INVALID_FILE_ATTRIBUTES;
    if (bOld && !MoveOver(file.strTarget, AsidePath(file.strTarget))) {
      bFailed = true;
      break;
    }
    done[i].first = bOld;
    if (!MoveOver(file.strStaged, file.strTarget)) {
      if (bOld) MoveOver(AsidePath(file.strTarget), file.strTarget);
      done[i].first = false;
      bFailed = true;
      break;
    }
    done[i].second = true;
  }
  if (bFailed) {
    for (size_t j = i; j-- > 0;) {
      const SwitchFile& file = plan.files[j];
      MoveOver(file.strTarget, file.strStaged);
      if (done[j].first) MoveOver(AsidePath(file.strTarget), file.strTarget);
    }
    for (size_t j = created.size(); j-- > 0;) RemoveDirectoryA(created[j].c_str());
    return SWITCH_PUT_BACK;
  }
  for (size_t j = 0; j < plan.files.size(); ++j)
    if (done[j].first) DeleteFileA(AsidePath(plan.files[j].strTarget).c_str());
  return SWITCH_DONE;
}

SwitchOutcome FinishPendingSwitch(CSwitchFiles&, std::vector<std::string>*) { return SWITCH_DONE; }

CSwitchFiles& SystemSwitchFiles() {
  static CSwitchFiles files;
  return files;
}
