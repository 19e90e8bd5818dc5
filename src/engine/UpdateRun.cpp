// One complete update of the target on the worker thread: the run object, and its steps in order
// (RunSteps.h): an earlier process's unfinished switch, the file list (from the first server
// that serves it; signed, in a build with keys), the work list, the block list, every file of the
// work list into the stage, and the switch that moves the whole stage into place.
#include <cstring>
#include <string>

#include "engine/DirectoryPath.h"
#include "engine/FileList.h"
#include "engine/Globals.h"
#include "engine/RunSteps.h"
#include "engine/Stage.h"
#include "engine/UpdateRun.h"
#include "engine/Updater.h"
#include "framework/FileStamp.h"

namespace {

const char kTextInitFailed[] = "错误：无法初始化更新器";
const char kTextConnectFailed[] = "无法连接到更新伺服器。";
const char kTextListFailed[] = "无法连接服务器，请检查您的网络或致电客服！(0)";
// A build with keys found no signed publication it accepts: nothing of the update is done.
const char kTextSignedFailed[] = "无法连接服务器，请检查您的网络或致电客服！(S)";
const char kTextStarting[] = "开始获得更新信息...";
const char kTextDone[] = "完成更新。";
// The stage of the update does not fit on the disk (counted before, or the disk refused a
// write): nothing of the update is in place, and what it took of the disk is given back.
const char kTextNoRoom[] = "磁盘空间不足，请清理磁盘后重试！(D)";

// The status text of a run that got no file list.
const char* ListFailureText(ListFetch fetch) {
  switch (fetch) {
    case LIST_NO_CONNECTION:
      return kTextConnectFailed;
    case LIST_REFUSED:
      return kTextSignedFailed;
    default:
      return kTextListFailed;
  }
}

}  // namespace

void AllowConnectionsPerServer(DWORD dwConnections) {
  // WinINet's own limit per server (2 to 6 by default, by Windows version, connection type and
  // server version, and registry settings) would hold transfers back, queued behind others.
  InternetSetOptionA(nullptr, INTERNET_OPTION_MAX_CONNS_PER_SERVER, &dwConnections, sizeof dwConnections);
  InternetSetOptionA(nullptr, INTERNET_OPTION_MAX_CONNS_PER_1_0_SERVER, &dwConnections, sizeof dwConnections);
}

bool CreateDirectoryPath(const char* szPath, const mbcs::CCodePage& cp) {
  if (strlen(szPath) > kMaxDirectoryPath) return false;
  // An existing directory just fails; the walk goes on.
  for (const std::string& strDir : DirectoryPrefixes(szPath, cp)) CreateDirectoryA(strDir.c_str(), nullptr);
  return true;
}

DWORD WINAPI WorkerThreadProc(LPVOID pParam) {
  auto* pUpdater = static_cast<CUpdater*>(pParam);
  g_bUpdateOk = pUpdater->RunUpdate();
  // The handle itself stays with the updater, which waits on it when the window closes early.
  pUpdater->m_hWorkerThread.store(nullptr);
  // The total bar shows complete at the end of every update, failed or not.
  pUpdater->m_nTotalProgress.store(10000, std::memory_order_relaxed);
  InvalidateArea(g_nBarLeft, g_nTotalBarTop, g_nBarAreaWidth, g_nBarAreaHeight);
  PostMessageA(g_hMainWnd, WM_COMMAND, IDOK, 0);
  return 0;
}

CUpdateRun::CUpdateRun(CUpdater& updater, const PublicKey* pKeys, size_t nKeys)
    : m_strTarget(updater.m_strTarget), m_pKeys(pKeys), m_nKeys(nKeys), m_updater(updater) {
  m_strListPath = WorkDirectory() + "filelist.list";
}

void CUpdateRun::Report(const char* szText) const { m_updater.OnStatus(NOTIFY_MESSAGE, szText); }

bool CUpdateRun::IsStopRequested() const { return m_updater.IsStopRequested(); }

bool CUpdateRun::Download(const std::string& strUrl, const std::string& strLocal) const {
  return m_updater.Download(strUrl.c_str(), strLocal.c_str());
}

bool CUpdater::RunUpdate() {
  SetTotalProgress(0);
  CUpdateRun run(*this, m_pUpdateKeys, m_nUpdateKeys);
  // Before anything else: the installation must be one whole release before it is read.
  if (!FinishEarlierSwitch(run)) {
    Report(kTextFileFailed);
    return false;
  }
  // The target becomes a local directory and a URL component: it must stay one component.
  if (!IsValidUpdateTarget(m_strTarget)) {
    Report(kTextInitFailed);
    return false;
  }
  AllowConnectionsPerServer(static_cast<DWORD>(m_nMaxTransfers));
  m_hInternet = InternetOpenA(nullptr, INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
  if (m_hInternet == nullptr) {
    Report(kTextInitFailed);
    return false;
  }
  ListFetch fetch = FetchFileList(run);
  if (fetch != LIST_FETCHED) {
    if (fetch == LIST_NO_CONNECTION) {
      InternetCloseHandle(m_hInternet);
      m_hInternet = nullptr;
    }
    Report(ListFailureText(fetch));
    return false;
  }
  if (IsStopRequested()) return false;
  // The working directory is the installation directory. Files the state record vouches for
  // are not read; the new record holds what is found current and what gets installed.
  run.m_fileStates.Begin("", m_strTarget, CurrentFileTime());
  FileList local;
  BuildLocalList(run.m_remote, local, "", &run.m_fileStates);
  g_WorkList.clear();
  CompareFileLists(run.m_remote, local, g_WorkList);
  if (g_WorkList.empty()) {
    // The release is in place: whatever an earlier run staged or kept for it is of no more use.
    ClearStage(StageDirectory(m_strTarget), {});
    DiscardKeptCopy();
    run.m_fileStates.Save();
    Report(kTextDone);
    return true;
  }

  Report(kTextStarting);
  FetchBlockList(run);
  UseLanCache(run);
  // Nothing is put in place until the whole work list is staged; then it all goes in at once.
  StageOutcome staged = StageWorkList(run);
  EndLanCache(run);
  bool bUpdated = staged == STAGE_COMPLETE && SwitchStagedRelease(run) && !run.m_bRefused;
  if (staged == STAGE_NO_ROOM) GiveBackRoom(run);
  // What was found current and what the switch put in place is recorded, and nothing else.
  run.m_fileStates.Save();
  // A run with a failed entry must not report the target as updated.
  Report(bUpdated ? kTextDone : staged == STAGE_NO_ROOM ? kTextNoRoom : kTextFileFailed);
  // The pause that lets the user read the last text; a closed window has no reader.
  WaitForSingleObject(m_hStopEvent.Get(), 1000);
  return bUpdated;
}
