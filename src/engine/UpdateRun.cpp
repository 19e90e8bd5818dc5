// One complete update of the target on the worker thread: the file list (from the first server
// that serves it, FileListFetch.cpp; signed, in a build with keys), the work list, and every
// entry created or downloaded into its place.
#include <cstring>
#include <string>

#include "delta/ObjectPath.h"
#include "engine/DirectoryPath.h"
#include "engine/EntryPath.h"
#include "engine/FileList.h"
#include "engine/Globals.h"
#include "engine/ProgressModel.h"
#include "engine/TransferLane.h"
#include "engine/Updater.h"
#include "framework/FileStamp.h"
#include "framework/MbcsText.h"

namespace {

// Longest local path and URL path the run builds (they must fit a MAX_PATH buffer).
constexpr size_t kMaxPath = 259;
// Longest directory path CreateDirectoryPath creates.
constexpr size_t kMaxDirectoryPath = 255;
// ".idx" and ".dat": what a per-path block data URL adds to the file's path.
constexpr size_t kBlockFileSuffixBytes = 4;

const char kTextInitFailed[] = "错误：无法初始化更新器";
const char kTextConnectFailed[] = "无法连接到更新伺服器。";
const char kTextListFailed[] = "无法连接服务器，请检查您的网络或致电客服！(0)";
// A build with keys found no signed publication it accepts: nothing of the update is done.
const char kTextSignedFailed[] = "无法连接服务器，请检查您的网络或致电客服！(S)";
const char kTextStarting[] = "开始获得更新信息...";
const char kTextDone[] = "完成更新。";

bool IsInstallDirectory(const std::string& strDir) { return strDir == "/" || strDir == "\\"; }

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

bool CUpdater::RunUpdate() {
  SetTotalProgress(0);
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
  const std::string strListPath = "updatetmp/" + m_strTarget + "/filelist.list";
  FileList remote;
  FileList local;
  Manifest manifest;
  ListFetch fetch = FetchFileList(strListPath, &manifest, &remote);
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
  m_fileStates.Begin("", m_strTarget, CurrentFileTime());
  BuildLocalList(remote, local, "", &m_fileStates);
  g_WorkList.clear();
  CompareFileLists(remote, local, g_WorkList);
  if (g_WorkList.empty()) {
    m_fileStates.Save();
    Report(kTextDone);
    return true;
  }

  Report(kTextStarting);
  FetchBlockList(m_nUpdateKeys > 0 ? &manifest : nullptr, remote);
  UseLanCache();
  bool bAllInstalled = RunWorkList(m_nUpdateKeys > 0 ? &manifest : nullptr);
  EndLanCache();
  // Also after a stop: what was installed so far is recorded, and nothing else.
  m_fileStates.Save();
  // A run with a failed entry must not report the target as updated.
  Report(bAllInstalled ? kTextDone : kTextFileFailed);
  // The pause that lets the user read the last text; a closed window has no reader.
  WaitForSingleObject(m_hStopEvent.Get(), 1000);
  return bAllInstalled;
}

bool CUpdater::RunWorkList(const Manifest* pSigned) {
  m_nFileCount.store(static_cast<int32_t>(g_WorkList.size()), std::memory_order_relaxed);
  m_nFileIndex.store(0, std::memory_order_relaxed);
  CreateListedDirectories();
  size_t nFiles = 0;
  for (const FileEntry& entry : g_WorkList) nFiles += entry.m_nKind == FILE_KIND_DIRECTORY ? 0 : 1;
  // The lists are in: the lanes' buffers take the place of the updater's own.
  ReleaseReadBuffer();
  if (!StartLanes(nFiles)) return false;
  bool bAllInstalled = true;
  for (size_t i = 0; i < g_WorkList.size(); ++i) {
    const FileEntry& entry = g_WorkList[i];
    // Every entry waits for a free transfer, so that with one transfer the entries are
    // handled, counted and reported strictly one after the other.
    CTransferLane* pLane = WaitForRestingLane(&bAllInstalled);
    // The window has gone: what is not installed yet stays as it is for the next run.
    if (IsStopRequested()) {
      bAllInstalled = false;
      break;
    }
    // Never installed: the run's own work directory and the multimedia library, judged on the
    // path Windows opens, so no other spelling reaches them.
    std::string strLocal;
    if (MapEntryToLocalPath(entry.m_strDir, entry.m_strName, &strLocal) && IsNeverInstalled(strLocal))
      continue;
    TransferJob job;
    EntryStep step = PrepareEntry(entry, pSigned, &job);
    if (step == ENTRY_FAILED) {
      Report(kTextFileFailed);
      bAllInstalled = false;
    } else if (step == ENTRY_DIRECTORY) {
      CountEntry();
    } else {
      job.nEntry = i;
      BeginTransfer(pLane, std::move(job));
    }
  }
  WaitForAllLanes(&bAllInstalled);
  EndLanes();
  return bAllInstalled;
}

// Creates every directory of the work list, in list order, before any file is fetched: with
// several files in flight, a file listed before its directory must find it too. A directory
// that cannot be created shows later, when a file inside it fails.
void CUpdater::CreateListedDirectories() {
  for (const FileEntry& entry : g_WorkList) {
    std::string strLocal;
    if (entry.m_nKind != FILE_KIND_DIRECTORY ||
        !MapEntryToLocalPath(entry.m_strDir, entry.m_strName, &strLocal) || strLocal.size() > kMaxPath ||
        IsNeverInstalled(strLocal))
      continue;
    CreateDirectoryPath(strLocal.c_str());
  }
}

// What to do for one work-list entry: a directory (created already) is counted; a file
// becomes *pJob (only as pSigned describes it, when given); ENTRY_FAILED for an entry that
// cannot be installed.
CUpdater::EntryStep CUpdater::PrepareEntry(const FileEntry& entry, const Manifest* pSigned,
                                           TransferJob* pJob) {
  std::string strLocal;
  if (!MapEntryToLocalPath(entry.m_strDir, entry.m_strName, &strLocal) || strLocal.size() > kMaxPath)
    return ENTRY_FAILED;
  if (entry.m_nKind == FILE_KIND_DIRECTORY) return ENTRY_DIRECTORY;
  std::string strUrl = "/kv9update/" + m_strTarget + "/release/";
  strUrl += IsInstallDirectory(entry.m_strDir) ? entry.m_strName : entry.m_strDir + "/" + entry.m_strName;
  if (strUrl.size() > kMaxPath) return ENTRY_FAILED;

  if (pSigned != nullptr) {
    // Acceptance matched every list row with a file row; anything else is refused here too.
    const ManifestRow* pRow = FindManifestRow(*pSigned, entry.m_strDir, entry.m_strName);
    if (pRow == nullptr || !pRow->bFile) return ENTRY_FAILED;
    pJob->bSigned = true;
    pJob->content.nSize = pRow->nSize;
    pJob->content.sha256 = pRow->digest;
  }
  const BlockListRow* pBlocks =
      m_bHaveBlocks ? FindBlockListRow(m_blocks, entry.m_strDir, entry.m_strName) : nullptr;
  if (pBlocks != nullptr && m_blocks.nVersion == kBlockListVersion) {
    // Objects, named by their content, are the source of every file with a row; the lane
    // (CTransferLane::Fetch) falls back to strUrl on any fault of theirs.
    pJob->bBlocks = true;
    pJob->blocks.bObject = true;
    pJob->blocks.strIndexUrl = ObjectUrlPath(m_strTarget, pBlocks->indexDigest, kObjectIndexSuffix);
    pJob->blocks.strDataUrl = ObjectUrlPath(m_strTarget, pBlocks->indexDigest, kObjectDataSuffix);
  } else if (pBlocks != nullptr) {
    // An older publication's block data lies beside the release tree, under the same path.
    std::string strBlocksUrl =
        "/kv9update/" + m_strTarget + "/blocks/" + strUrl.substr(strUrl.find("/release/") + 9);
    pJob->bBlocks = strBlocksUrl.size() + kBlockFileSuffixBytes <= kMaxPath;
    pJob->blocks.strIndexUrl = strBlocksUrl + ".idx";
    pJob->blocks.strDataUrl = strBlocksUrl + ".dat";
  }
  if (pJob->bBlocks) {
    pJob->blocks.nIndexSize = pBlocks->nIndexSize;
    pJob->blocks.indexDigest = pBlocks->indexDigest;
    pJob->blocks.nDataSize = pBlocks->nDataSize;
  }
  pJob->strUrl = std::move(strUrl);
  pJob->strLocal = std::move(strLocal);
  pJob->nCrc = entry.m_nCrc;
  return ENTRY_FILE;
}

// A file of the work list has been installed (job's copy checked and moved into place).
// Worker thread, one entry at a time.
void CUpdater::FinishEntry(const FileEntry& entry, const TransferJob& job) {
  m_fileStates.NoteInstalled(job.strLocal, entry.m_nCrc);
  if (mbcs::EqualsNoCase(entry.m_strName, "pellarin.exe")) g_bSelfUpdate = true;
}
