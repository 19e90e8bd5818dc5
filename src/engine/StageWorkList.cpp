// The work list into the stage: each file verified into its place in the stage (fetched on the
// updater's transfer lanes, or found good there from an earlier run), nothing in the
// installation touched; the switch step then moves them all in at once. And the room on the
// disk the stage needs: counted before fetching where sizes are known, as they become known
// otherwise, and given back when it runs out.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine/EntryPath.h"
#include "engine/FileList.h"
#include "engine/RunSteps.h"
#include "engine/Stage.h"
#include "engine/StagePlan.h"
#include "engine/StagedCopy.h"
#include "engine/TransferLane.h"
#include "engine/Updater.h"
#include "framework/DiskSpace.h"
#include "framework/MbcsText.h"

namespace {

// What the stage step does with one entry of the work list.
enum ItemKind {
  ITEM_SKIPPED,    // never installed (the work directory, winmm.dll), or another row of its file
  ITEM_REFUSED,    // the path rule or the manifest refuses it, or it would have no directory
  ITEM_DIRECTORY,  // created by the switch
  ITEM_STAGED,     // found good in the stage
  ITEM_FETCH,      // fetched into the stage
};

struct StageItem {
  ItemKind kind = ITEM_SKIPPED;
  TransferJob job;  // ITEM_STAGED and ITEM_FETCH
};

bool IsDirectoryOnDisk(const std::string& strPath) {
  DWORD dwAttributes = GetFileAttributesA(strPath.c_str());
  return dwAttributes != INVALID_FILE_ATTRIBUTES && (dwAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// One item per entry of g_WorkList, each file with its place in the stage; the listed
// directories the switch must create go to run.m_directories.
std::vector<StageItem> PlanItems(CUpdateRun& run) {
  std::vector<StageItem> items(g_WorkList.size());
  std::vector<std::string> listed;
  // The item that has each staged path, and the path as Windows compares it: two rows of one
  // file keep the later one (as installing both in turn did); two files whose staged names
  // meet by chance refuse the later one rather than stage one over the other.
  std::map<std::string, std::pair<size_t, std::string>> byStaged;
  for (size_t i = 0; i < g_WorkList.size(); ++i) {
    const FileEntry& entry = g_WorkList[i];
    StageItem& item = items[i];
    // Never installed: the run's own work directory and the multimedia library, judged on the
    // path Windows opens, so no other spelling reaches them.
    std::string strLocal;
    if (MapEntryToLocalPath(entry.m_strDir, entry.m_strName, &strLocal) && IsNeverInstalled(strLocal))
      continue;
    EntryStep step = PrepareEntry(run, entry, &item.job);
    if (step == ENTRY_FAILED) {
      item.kind = ITEM_REFUSED;
    } else if (step == ENTRY_DIRECTORY) {
      item.kind = ITEM_DIRECTORY;
      listed.push_back(strLocal);
    } else {
      item.kind = ITEM_FETCH;
      item.job.nEntry = i;
      item.job.strStaged = StagedPathOf(run.m_strTarget, item.job.strLocal);
      const std::string strFolded = FoldedLocalPath(item.job.strLocal, mbcs::SystemCodePage());
      auto found = byStaged.find(item.job.strStaged);
      if (found == byStaged.end()) {
        byStaged[item.job.strStaged] = {i, strFolded};
      } else if (found->second.second == strFolded) {
        items[found->second.first].kind = ITEM_SKIPPED;
        found->second.first = i;
      } else {
        item.kind = ITEM_REFUSED;
      }
    }
  }
  run.m_directories = DirectoriesToCreate(listed, IsDirectoryOnDisk);
  // A file in a directory that is neither on disk nor listed could not be moved in: it fails
  // alone, as it always has, and the rest is switched in.
  for (StageItem& item : items)
    if (item.kind == ITEM_FETCH &&
        !WillHaveDirectory(item.job.strLocal, run.m_directories, IsDirectoryOnDisk))
      item.kind = ITEM_REFUSED;
  return items;
}

// Clears the stage of every file no item needs and takes the files an earlier run staged that
// still hold their row's bytes; removes a kept partial copy whose file is not fetched.
void TakeEarlierStage(CUpdateRun& run, std::vector<StageItem>* pItems) {
  // The stage's own directories are made by the transfers, as they need them.
  CreateDirectoryPath(run.m_strStageDir.c_str());
  std::set<std::string> keep;
  for (const StageItem& item : *pItems)
    if (item.kind == ITEM_FETCH) keep.insert(item.job.strStaged);
  std::set<std::string> present;
  ClearStage(run.m_strStageDir, keep, &present);
  std::set<std::string> fetched;
  for (StageItem& item : *pItems) {
    if (item.kind != ITEM_FETCH) continue;
    const char* szStaged = item.job.strStaged.c_str();
    if (present.count(item.job.strStaged) != 0 &&
        IsStagedCopyGood(szStaged, item.job.nCrc, item.job.bSigned ? &item.job.content : nullptr)) {
      item.kind = ITEM_STAGED;
      continue;
    }
    // A copy of another release's bytes goes at once: its room is the new copy's.
    if (present.count(item.job.strStaged) != 0) remove(szStaged);
    fetched.insert(mbcs::UrlPathOf(item.job.strUrl));
  }
  std::string strKeptUrl;
  uint64_t nKeptBytes = 0;
  if (FindKeptCopy(&strKeptUrl, &nKeptBytes) && fetched.count(strKeptUrl) == 0) DiscardKeptCopy();
}

// Measures the room of the stage's volume; in a keyed run, where every size is known, takes
// the room of every file to fetch at once. False when they do not fit.
bool TakeRoom(CUpdateRun& run, std::vector<StageItem>* pItems) {
  uint64_t nFree = 0;
  if (!GetFreeDiskBytes(run.m_strStageDir.c_str(), &nFree)) return true;
  run.m_space.Begin(std::min(nFree, run.Updater().m_nMostFreeBytes));
  if (!run.IsKeyed()) return true;
  std::string strKeptUrl;
  uint64_t nKeptBytes = 0;
  if (!FindKeptCopy(&strKeptUrl, &nKeptBytes)) strKeptUrl.clear();
  uint64_t nNeeded = 0;
  for (const StageItem& item : *pItems) {
    if (item.kind != ITEM_FETCH) continue;
    uint64_t nSize = item.job.content.nSize;
    // The kept part of a file's partial copy is on the disk already.
    if (mbcs::UrlPathOf(item.job.strUrl) == strKeptUrl && nKeptBytes < nSize) nSize -= nKeptBytes;
    nNeeded += DiskBytesOf(nSize);
  }
  if (!run.m_space.Take(nNeeded)) return false;
  for (StageItem& item : *pItems) item.job.bRoomTaken = true;
  return true;
}

void NoteStaged(CUpdateRun& run, const TransferJob& job, bool bThisRun) {
  StagedFile file;
  file.strLocal = job.strLocal;
  file.strStaged = job.strStaged;
  file.nCrc = job.nCrc;
  file.bSelf = mbcs::EqualsNoCase(g_WorkList[job.nEntry].m_strName, "pellarin.exe");
  file.bThisRun = bThisRun;
  run.m_staged.push_back(std::move(file));
}

// Takes the ends of transfers: a staged file joins the run's stage; any other end fails the
// stage, and one without room ends it.
void TakeEnds(CUpdateRun& run, std::vector<TransferEnd>* pEnds, StageOutcome* pOutcome) {
  for (const TransferEnd& end : *pEnds) {
    if (end.bDone)
      NoteStaged(run, end.job, true);
    else if (end.bNoRoom)
      *pOutcome = STAGE_NO_ROOM;
    else if (*pOutcome == STAGE_COMPLETE)
      *pOutcome = STAGE_FAILED;
  }
  pEnds->clear();
}

}  // namespace

StageOutcome StageWorkList(CUpdateRun& run) {
  CUpdater& updater = run.Updater();
  updater.m_nFileCount.store(static_cast<int32_t>(g_WorkList.size()), std::memory_order_relaxed);
  updater.m_nFileIndex.store(0, std::memory_order_relaxed);
  run.m_strStageDir = StageDirectory(run.m_strTarget);
  std::vector<StageItem> items = PlanItems(run);
  TakeEarlierStage(run, &items);
  if (!TakeRoom(run, &items)) return STAGE_NO_ROOM;

  size_t nFetch = 0;
  for (const StageItem& item : items) nFetch += item.kind == ITEM_FETCH ? 1 : 0;
  if (nFetch > 0 && !updater.StartLanes(nFetch, &run.m_space, run.CacheRoute(), run.m_hCacheConnect.Get()))
    return STAGE_FAILED;
  StageOutcome outcome = STAGE_COMPLETE;
  std::vector<TransferEnd> ends;
  for (StageItem& item : items) {
    // Every entry waits for a free transfer, so that with one transfer the entries are
    // handled, counted and reported strictly one after the other.
    CTransferLane* pLane = nFetch > 0 ? updater.WaitForRestingLane(&ends) : nullptr;
    TakeEnds(run, &ends, &outcome);
    // The player has asked to stop: what is staged stays for the next run.
    if (run.IsStopRequested()) {
      outcome = STAGE_STOPPED;
      break;
    }
    // A disk without room ends the transfers in flight too: nothing more fits.
    if (outcome == STAGE_NO_ROOM) {
      updater.CancelLanes();
      break;
    }
    switch (item.kind) {
      case ITEM_SKIPPED:
        break;
      case ITEM_REFUSED:
        run.Report(kTextFileFailed);
        run.m_bRefused = true;
        break;
      case ITEM_DIRECTORY:
        updater.CountEntry();
        break;
      case ITEM_STAGED:
        NoteStaged(run, item.job, false);
        updater.CountEntry();
        break;
      case ITEM_FETCH:
        updater.BeginTransfer(pLane, std::move(item.job));
        break;
    }
  }
  if (nFetch > 0) {
    updater.WaitForAllLanes(&ends);
    TakeEnds(run, &ends, &outcome);
    updater.EndLanes();
  }
  if (outcome == STAGE_COMPLETE && run.IsStopRequested()) outcome = STAGE_STOPPED;
  return outcome;
}

void GiveBackRoom(CUpdateRun& run) {
  for (const StagedFile& file : run.m_staged)
    if (file.bThisRun) DeleteFileA(file.strStaged.c_str());
  run.m_staged.clear();
  // No transfer runs any more: a partial copy this run kept or grew goes too.
  DiscardKeptCopy();
}
