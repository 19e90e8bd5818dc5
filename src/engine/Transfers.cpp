// The transfer lanes of the work list: several files in flight at once, each lane a download
// of its own on the run's connection; the worker hands them entries in list order and takes
// their ends, and the bars, status line and counters show the transfer that has been running
// longest, the total bar every transfer's share.
#include <string>

#include "engine/ProgressModel.h"
#include "engine/TransferLane.h"
#include "engine/Updater.h"

namespace {

// Where lane n (from 0) writes a copy that has no place of its own (the run's files are written
// in their place in the stage): the first one where a single download always did.
std::string LaneCopyPath(size_t n) {
  return n == 0 ? std::string(kDownloadTempPath) : "updatetmp\\download" + std::to_string(n + 1) + ".part";
}

}  // namespace

bool CUpdater::StartLanes(size_t nFiles, CSpaceBudget* pSpace, CCacheRoute* pCacheRoute,
                          HINTERNET hCacheConnect) {
  size_t nLanes =
      nFiles < static_cast<size_t>(m_nMaxTransfers) ? nFiles : static_cast<size_t>(m_nMaxTransfers);
  if (nLanes == 0) nLanes = 1;
  // The lists are in: the lanes' buffers take the place of the updater's own.
  ReleaseReadBuffer();
  {
    win::CriticalSectionLock lock(&m_csTransfers);
    for (size_t i = 0; i < nLanes; ++i) {
      // RequestStop cancels the lanes it finds under this lock: none may be added after it.
      if (IsStopRequested()) break;
      auto pLane = std::make_unique<CTransferLane>(this, LaneCopyPath(i), m_hLaneDone.Get());
      pLane->m_hInternet = m_hInternet;
      pLane->m_hConnect = m_hConnect;
      pLane->m_dwNoDataTimeoutMs = m_dwNoDataTimeoutMs;
      pLane->m_pUpdateRate = &m_rate;
      pLane->m_pPartialClaim = m_pPartialClaim;
      pLane->m_pSpace = pSpace;
      // Content objects go to the run's LAN cache while it is live, on its own connection.
      pLane->m_pCacheRoute = pCacheRoute;
      pLane->m_hCacheConnect = hCacheConnect;
      pLane->m_dwCacheNoDataTimeoutMs = m_dwCacheNoDataTimeoutMs;
      pLane->m_dwCacheConnectTimeoutMs = m_dwCacheConnectTimeoutMs;
      if (!pLane->StartThread()) break;
      m_lanes.push_back(std::move(pLane));
    }
    m_listRunning.clear();
  }
  // One transfer notifies as a single download always has; several are shown together, at
  // the pace of one.
  m_bDeferRepaints = m_lanes.size() > 1;
  m_dwLastFlush = timeGetTime();
  return !m_lanes.empty();
}

void CUpdater::CancelLanes() {
  win::CriticalSectionLock lock(&m_csTransfers);
  for (auto& pLane : m_lanes) pLane->CancelTransfers();
}

void CUpdater::EndLanes() {
  {
    win::CriticalSectionLock lock(&m_csTransfers);
    m_lanes.clear();
    m_listRunning.clear();
  }
  m_bDeferRepaints = false;
  FlushRepaints();
}

CTransferLane* CUpdater::WaitForRestingLane(std::vector<TransferEnd>* pEnded) {
  for (bool bWait = false;; bWait = true) {
    TakeLaneEnds(pEnded, bWait);
    for (auto& pLane : m_lanes)
      if (pLane->IsResting()) return pLane.get();
  }
}

void CUpdater::WaitForAllLanes(std::vector<TransferEnd>* pEnded) {
  for (bool bWait = false;; bWait = true) {
    TakeLaneEnds(pEnded, bWait);
    bool bAllResting = true;
    for (auto& pLane : m_lanes) bAllResting = bAllResting && pLane->IsResting();
    if (bAllResting) return;
  }
}

void CUpdater::TakeLaneEnds(std::vector<TransferEnd>* pEnded, bool bWait) {
  if (bWait) WaitForSingleObject(m_hLaneDone.Get(), kProgressStepMs);
  // A lane that waits for data shows, through this tick, what has arrived meanwhile (each at
  // most once per progress step).
  for (CTransferLane* pLane : m_listRunning) pLane->TickFigures();
  for (auto& pLane : m_lanes)
    if (pLane->HasEnded()) EndTransfer(pLane.get(), pEnded);
  if (!m_bDeferRepaints || timeGetTime() - m_dwLastFlush < kProgressStepMs) return;
  // The speed changes while anything runs, whether or not a notification came.
  if (!m_listRunning.empty()) m_nPendingAreas.fetch_or(AREA_COUNTERS);
  FlushRepaints();
}

void CUpdater::BeginTransfer(CTransferLane* pLane, TransferJob job) {
  {
    win::CriticalSectionLock lock(&m_csTransfers);
    pLane->m_nProgress = 0;
    m_listRunning.push_back(pLane);
  }
  pLane->Begin(std::move(job));
}

void CUpdater::EndTransfer(CTransferLane* pLane, std::vector<TransferEnd>* pEnded) {
  bool bInstalled = pLane->Installed();
  pEnded->push_back(TransferEnd{pLane->Job(), bInstalled, pLane->HadNoRoom()});
  bool bWasShown;
  int32_t nTotal;
  {
    win::CriticalSectionLock lock(&m_csTransfers);
    bWasShown = !m_listRunning.empty() && m_listRunning.front() == pLane;
    for (auto it = m_listRunning.begin(); it != m_listRunning.end(); ++it)
      if (*it == pLane) {
        m_listRunning.erase(it);
        break;
      }
    // A failed file is not counted.
    if (bInstalled) m_nFileIndex.fetch_add(1, std::memory_order_relaxed);
    nTotal = LaneTotalLocked();
  }
  if (bInstalled) RaiseTotalProgress(nTotal);
  if (!bInstalled) Report(kTextFileFailed);
  pLane->Rest();
  if (bWasShown) ShowLongestLane();
}

void CUpdater::CountEntry() {
  int32_t nTotal;
  {
    win::CriticalSectionLock lock(&m_csTransfers);
    m_nFileIndex.fetch_add(1, std::memory_order_relaxed);
    nTotal = LaneTotalLocked();
  }
  RaiseTotalProgress(nTotal);
}

int32_t CUpdater::LaneTotalLocked() const {
  int32_t nCount = m_nFileCount.load(std::memory_order_relaxed);
  if (nCount <= 0) return m_nTotalProgress.load(std::memory_order_relaxed);
  // Each running file adds its share up to complete; one that sends more than it announced
  // adds no more.
  int64_t nAlong = 0;
  for (const CTransferLane* pLane : m_listRunning)
    nAlong += pLane->m_nProgress < 0 ? 0 : pLane->m_nProgress > 10000 ? 10000 : pLane->m_nProgress;
  int32_t nDone = m_nFileIndex.load(std::memory_order_relaxed);
  return static_cast<int32_t>(static_cast<int64_t>(nDone) * 10000 / nCount + nAlong / nCount);
}

void CUpdater::RaiseTotalProgress(int32_t nValue) {
  int32_t nShown = m_nTotalProgress.load(std::memory_order_relaxed);
  // Only the worker and the lanes' notifications raise it; a lost race shows the higher value
  // one step later.
  while (nValue > nShown && !m_nTotalProgress.compare_exchange_weak(nShown, nValue)) {
  }
  Repaint(AREA_TOTAL_BAR);
}

void CUpdater::ShowLongestLane() {
  CTransferLane* pLane;
  int32_t nProgress;
  {
    win::CriticalSectionLock lock(&m_csTransfers);
    if (m_listRunning.empty()) return;
    pLane = m_listRunning.front();
    nProgress = pLane->m_nProgress;
  }
  // The lane's job and figures stay as they are while it runs: only the worker hands jobs.
  OnStatus(NOTIFY_FILE_START, pLane->Job().strLocal.c_str());
  m_nFileProgress.store(nProgress, std::memory_order_relaxed);
  m_dwContentLength.store(pLane->m_dwContentLength.load(std::memory_order_relaxed),
                          std::memory_order_relaxed);
  Repaint(AREA_FILE_BAR | AREA_COUNTERS);
}

void CUpdater::OnLaneProgress(CTransferLane* pLane, int nValue) {
  bool bShown;
  int32_t nTotal;
  {
    win::CriticalSectionLock lock(&m_csTransfers);
    pLane->m_nProgress = nValue;
    bShown = !m_listRunning.empty() && m_listRunning.front() == pLane;
    nTotal = LaneTotalLocked();
  }
  unsigned nAreas = AREA_COUNTERS;
  if (bShown) {
    m_nFileProgress.store(nValue, std::memory_order_relaxed);
    m_dwContentLength.store(pLane->m_dwContentLength.load(std::memory_order_relaxed),
                            std::memory_order_relaxed);
    nAreas |= AREA_FILE_BAR;
  }
  Repaint(nAreas);
  if (m_nFileCount.load(std::memory_order_relaxed) > 0) RaiseTotalProgress(nTotal);
}

void CUpdater::OnLaneStatus(CTransferLane* pLane, int nCode, const char* szText) {
  bool bShown;
  {
    win::CriticalSectionLock lock(&m_csTransfers);
    bShown = !m_listRunning.empty() && m_listRunning.front() == pLane;
  }
  if (!bShown) return;
  // A new file's size is unknown until its headers are read.
  if (nCode == NOTIFY_FILE_START) m_dwContentLength.store(0, std::memory_order_relaxed);
  OnStatus(nCode, szText);
}

void CUpdater::FlushRepaints() {
  m_dwLastFlush = timeGetTime();
  unsigned nAreas = m_nPendingAreas.exchange(0);
  if (nAreas != 0) InvalidateAreas(nAreas);
}
