#include "engine/TransferLane.h"

#include <utility>

#include "engine/SpaceBudget.h"
#include "engine/Updater.h"
#include "framework/MbcsText.h"

CTransferLane::CTransferLane(CUpdater* pOwner, std::string strCopyPath, HANDLE hDone)
    : m_pOwner(pOwner), m_hDone(hDone), m_hWork(CreateEventA(nullptr, FALSE, FALSE, nullptr)) {
  m_strCopyPath = std::move(strCopyPath);
}

CTransferLane::~CTransferLane() {
  if (!m_hThread) return;
  m_bQuit = true;
  SetEvent(m_hWork.Get());
  WaitForSingleObject(m_hThread.Get(), INFINITE);
}

bool CTransferLane::StartThread() {
  if (!m_hWork) return false;
  m_hThread.Reset(CreateThread(nullptr, 0, LaneThreadProc, this, 0, nullptr));
  return static_cast<bool>(m_hThread);
}

void CTransferLane::Begin(TransferJob job) {
  m_job = std::move(job);
  m_bInstalled = false;
  m_bRoomTaken = m_job.bRoomTaken;
  m_nState.store(LANE_BUSY);
  SetEvent(m_hWork.Get());
}

DWORD WINAPI CTransferLane::LaneThreadProc(LPVOID pParam) {
  auto* pThis = static_cast<CTransferLane*>(pParam);
  for (;;) {
    WaitForSingleObject(pThis->m_hWork.Get(), INFINITE);
    if (pThis->m_bQuit) return 0;
    pThis->m_bInstalled = pThis->Fetch();
    // The result is written before the state that lets the worker read it.
    pThis->m_nState.store(LANE_ENDED);
    SetEvent(pThis->m_hDone);
  }
}

bool CTransferLane::Fetch() {
  const SignedContent* pContent = m_job.bSigned ? &m_job.content : nullptr;
  const char* szLocal = m_job.strLocal.c_str();
  const char* szStaged = m_job.strStaged.c_str();
  // The lane's own thread transfers; the worker ticks its figures meanwhile. Whatever goes
  // wrong with the block data, the file itself is fetched, unless the disk has no room for it.
  NextSource next = NEXT_RELEASE_FILE;
  bool bStaged = false;
  if (m_job.bBlocks) {
    ObjectFetchEnd end = DownloadByBlocks(szLocal, m_job.nCrc, pContent, m_job.blocks, szStaged);
    next = NextSourceAfter(end, m_bUsedCache);
    if (next == NEXT_OBJECTS_FROM_SERVER) {
      // The cache failed this file: the run asks it nothing more, and the same objects come
      // from the server itself.
      if (m_pCacheRoute->Abandon()) OutputDebugStringA("LAN cache failed: the run fetches from the server");
      end = DownloadByBlocks(szLocal, m_job.nCrc, pContent, m_job.blocks, szStaged);
      next = NextSourceAfter(end, false);
    }
    bStaged = end == OBJECTS_INSTALLED;
  }
  if (next == NEXT_RELEASE_FILE && !m_bNoRoom) {
    bStaged = DownloadOnThisThread(m_job.strUrl.c_str(), szLocal, m_job.nCrc, pContent, szStaged);
    // A copy with the wrong checksum (or signed size or digest) is fetched once more, and
    // tested again.
    if (!bStaged && m_bCrcMismatch)
      bStaged = DownloadOnThisThread(m_job.strUrl.c_str(), szLocal, m_job.nCrc, pContent, szStaged);
  }
  // A partial copy kept for this file by an earlier run is of no more use, however the file
  // came (its own download took it over already).
  if (bStaged) DiscardKeptCopyOf(mbcs::UrlPathOf(m_job.strUrl));
  return bStaged;
}

bool CTransferLane::MakeRoom(uint64_t nBytes) {
  if (m_bRoomTaken || m_pSpace == nullptr) return true;
  m_bRoomTaken = m_pSpace->Take(nBytes);
  return m_bRoomTaken;
}

void CTransferLane::OnProgress(int nCode, int nValue) {
  if (nCode == NOTIFY_PROGRESS) m_pOwner->OnLaneProgress(this, nValue);
}

void CTransferLane::OnStatus(int nCode, const char* szText) { m_pOwner->OnLaneStatus(this, nCode, szText); }
