// The work list's entries, in list order: every listed directory created first, then each file
// handed to a free transfer lane of the updater and, once verified, put in place and noted in
// the state record.
#include <string>
#include <vector>

#include "engine/EntryPath.h"
#include "engine/FileList.h"
#include "engine/Globals.h"
#include "engine/RunSteps.h"
#include "engine/TransferLane.h"
#include "engine/Updater.h"
#include "framework/MbcsText.h"

namespace {

// Longest local path the run builds (it must fit a MAX_PATH buffer).
constexpr size_t kMaxPath = 259;

// Creates every directory of the work list, in list order, before any file is fetched: with
// several files in flight, a file listed before its directory must find it too. A directory
// that cannot be created shows later, when a file inside it fails.
void CreateListedDirectories() {
  for (const FileEntry& entry : g_WorkList) {
    std::string strLocal;
    if (entry.m_nKind != FILE_KIND_DIRECTORY ||
        !MapEntryToLocalPath(entry.m_strDir, entry.m_strName, &strLocal) || strLocal.size() > kMaxPath ||
        IsNeverInstalled(strLocal))
      continue;
    CreateDirectoryPath(strLocal.c_str());
  }
}

// Takes the ends of transfers: an installed file is noted in the state record (a self-update
// among them); any other end fails the run.
void TakeEnds(CUpdateRun& run, std::vector<TransferEnd>* pEnds, bool* pbAllInstalled) {
  for (const TransferEnd& end : *pEnds) {
    if (!end.bDone) {
      *pbAllInstalled = false;
      continue;
    }
    run.m_fileStates.NoteInstalled(end.job.strLocal, end.job.nCrc);
    if (mbcs::EqualsNoCase(g_WorkList[end.job.nEntry].m_strName, "pellarin.exe")) g_bSelfUpdate = true;
  }
  pEnds->clear();
}

}  // namespace

bool FetchWorkList(CUpdateRun& run) {
  CUpdater& updater = run.Updater();
  updater.m_nFileCount.store(static_cast<int32_t>(g_WorkList.size()), std::memory_order_relaxed);
  updater.m_nFileIndex.store(0, std::memory_order_relaxed);
  CreateListedDirectories();
  size_t nFiles = 0;
  for (const FileEntry& entry : g_WorkList) nFiles += entry.m_nKind == FILE_KIND_DIRECTORY ? 0 : 1;
  if (!updater.StartLanes(nFiles)) return false;
  bool bAllInstalled = true;
  std::vector<TransferEnd> ends;
  for (size_t i = 0; i < g_WorkList.size(); ++i) {
    const FileEntry& entry = g_WorkList[i];
    // Every entry waits for a free transfer, so that with one transfer the entries are
    // handled, counted and reported strictly one after the other.
    CTransferLane* pLane = updater.WaitForRestingLane(&ends);
    TakeEnds(run, &ends, &bAllInstalled);
    // The player has asked to stop: what is not installed yet stays as it is for the next run.
    if (run.IsStopRequested()) {
      bAllInstalled = false;
      break;
    }
    // Never installed: the run's own work directory and the multimedia library, judged on the
    // path Windows opens, so no other spelling reaches them.
    std::string strLocal;
    if (MapEntryToLocalPath(entry.m_strDir, entry.m_strName, &strLocal) && IsNeverInstalled(strLocal))
      continue;
    TransferJob job;
    EntryStep step = PrepareEntry(run, entry, &job);
    if (step == ENTRY_FAILED) {
      run.Report(kTextFileFailed);
      bAllInstalled = false;
    } else if (step == ENTRY_DIRECTORY) {
      updater.CountEntry();
    } else {
      job.nEntry = i;
      updater.BeginTransfer(pLane, std::move(job));
    }
  }
  updater.WaitForAllLanes(&ends);
  TakeEnds(run, &ends, &bAllInstalled);
  updater.EndLanes();
  return bAllInstalled;
}
