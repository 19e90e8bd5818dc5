#include "engine/Updater.h"

#include <cstring>

#include "engine/Globals.h"
#include "engine/ProgressModel.h"
#include "engine/TransferLane.h"

CUpdater theUpdater;

void InvalidateArea(int x, int y, int cx, int cy) {
  // Without a window, a null handle would ask every window of the desktop to repaint. A
  // window that is gone (closed while the worker ran) simply ignores the request.
  if (g_hMainWnd == nullptr) return;
  RECT rc = {x, y, x + cx, y + cy};
  InvalidateRect(g_hMainWnd, &rc, TRUE);
}

namespace {

// How long the destructor waits for a worker still recorded before it ends the process.
constexpr DWORD kExitWaitMs = 2000;

void FillLabelFont(LOGFONTA* lf, LONG lHeight, const char* szFace) {
  memset(lf, 0, sizeof *lf);
  lf->lfHeight = lHeight;
  lf->lfWeight = FW_NORMAL;
  lf->lfCharSet = DEFAULT_CHARSET;
  lf->lfOutPrecision = OUT_DEFAULT_PRECIS;
  lf->lfClipPrecision = CLIP_DEFAULT_PRECIS;
  lf->lfQuality = ANTIALIASED_QUALITY;
  lf->lfPitchAndFamily = DEFAULT_PITCH | FF_DONTCARE;
  strncpy(lf->lfFaceName, szFace, LF_FACESIZE - 1);
}

}  // namespace

CTextLabel::CTextLabel() : m_crColor(0), m_hFont(nullptr) { memset(&m_lf, 0, sizeof m_lf); }

CTextLabel::~CTextLabel() = default;

void CTextLabel::Draw(HDC hdc, int x, int y) {
  int nOldMode = SetBkMode(hdc, TRANSPARENT);
  COLORREF crOld = SetTextColor(hdc, m_crColor);
  HGDIOBJ hOldFont = m_hFont != nullptr ? SelectObject(hdc, m_hFont) : nullptr;
  if (!m_strText.empty()) TextOutA(hdc, x, y, m_strText.data(), static_cast<int>(m_strText.size()));
  SetBkMode(hdc, nOldMode);
  SetTextColor(hdc, crOld);
  if (hOldFont != nullptr) SelectObject(hdc, hOldFont);
}

CUpdater::CUpdater()
    : m_hStopEvent(CreateEventA(nullptr, TRUE, FALSE, nullptr)),
      m_hSwitchIdle(CreateEventA(nullptr, TRUE, TRUE, nullptr)),
      m_hLaneDone(CreateEventA(nullptr, FALSE, FALSE, nullptr)) {
  InitializeCriticalSection(&m_csStatus);
  InitializeCriticalSection(&m_csSwitch);
  InitializeCriticalSection(&m_csTransfers);
  m_pUpdateRate = &m_rate;
}

CUpdater::~CUpdater() {
  // A worker that has just posted its IDOK is ending; one that still works is told to stop
  // (WinINet may not be called from here to cut its transfer short). Killing its threads
  // instead would leave whatever they hold locked for the rest of the exit; a switch is left
  // to its journal then.
  SetEvent(m_hStopEvent.Get());
  if (m_hWorker && WaitForSingleObject(m_hWorker.Get(), kExitWaitMs) != WAIT_OBJECT_0)
    TerminateProcess(GetCurrentProcess(), 1);
  DeleteCriticalSection(&m_csStatus);
  DeleteCriticalSection(&m_csSwitch);
  DeleteCriticalSection(&m_csTransfers);
}

void CUpdater::RequestStop() {
  {
    win::CriticalSectionLock lock(&m_csSwitch);
    SetEvent(m_hStopEvent.Get());
  }
  CancelTransfers();
  // The worker adds no lane once the stop is set, so every lane it has is cancelled here.
  CancelLanes();
}

bool CUpdater::StopWorker(DWORD dwWaitMs) {
  RequestStop();
  if (!m_hWorker || WaitForSingleObject(m_hWorker.Get(), dwWaitMs) == WAIT_OBJECT_0) return true;
  // A switch that began before the stop is never cut: the installation must be whole before
  // anything starts on it. No switch begins after the stop, so one that is not running now
  // never will, and a worker still in a transfer is left to the end of the process.
  if (WaitForSingleObject(m_hSwitchIdle.Get(), 0) == WAIT_OBJECT_0) return false;
  WaitForSingleObject(m_hSwitchIdle.Get(), INFINITE);
  return WaitForSingleObject(m_hWorker.Get(), dwWaitMs) == WAIT_OBJECT_0;
}

bool CUpdater::BeginSwitch() {
  win::CriticalSectionLock lock(&m_csSwitch);
  if (IsStopRequested()) return false;
  ResetEvent(m_hSwitchIdle.Get());
  return true;
}

void CUpdater::EndSwitch() { SetEvent(m_hSwitchIdle.Get()); }

bool CUpdater::IsWorkerRunning() const {
  return m_hWorker && WaitForSingleObject(m_hWorker.Get(), 0) == WAIT_TIMEOUT;
}

bool CUpdater::IsStopRequested() const { return WaitForSingleObject(m_hStopEvent.Get(), 0) == WAIT_OBJECT_0; }

void CUpdater::OnProgress(int nCode, int nValue) {
  if (nCode != NOTIFY_PROGRESS) return;
  m_nFileProgress.store(nValue, std::memory_order_relaxed);
  int32_t nCount = m_nFileCount.load(std::memory_order_relaxed);
  if (nCount > 0) {
    int32_t nIndex = m_nFileIndex.load(std::memory_order_relaxed);
    m_nTotalProgress.store(TotalProgress(nIndex, nCount, nValue), std::memory_order_relaxed);
  }
  Repaint(AREA_FILE_BAR | AREA_COUNTERS | (nCount > 0 ? unsigned{AREA_TOTAL_BAR} : 0u));
}

void CUpdater::OnStatus(int nCode, const char* szText) {
  std::string strText;
  switch (nCode) {
    case NOTIFY_FILE_START:
      strText = std::string("下载中... (") + szText + ")";
      break;
    case NOTIFY_FILE_DONE:
      strText = std::string("完成 (") + szText + ")";
      break;
    case NOTIFY_MESSAGE:
      strText = szText;
      break;
    default:
      return;
  }
  SetStatusText(std::move(strText));
  Repaint(AREA_STATUS);
}

void CUpdater::SetTarget(const char* szTarget) {
  FillLabelFont(&m_labelMain.m_lf, -12, "宋体");
  m_labelMain.m_hFont = CreateFontIndirectA(&m_labelMain.m_lf);
  FillLabelFont(&m_labelAux.m_lf, -9, "Arial ");
  m_labelAux.m_hFont = CreateFontIndirectA(&m_labelAux.m_lf);
  m_labelMain.m_crColor = RGB(255, 255, 255);
  m_labelAux.m_crColor = RGB(255, 255, 255);
  m_strTarget = szTarget;
}

void CUpdater::TrustUpdateKeys(const PublicKey* pKeys, size_t nKeys) {
  m_pUpdateKeys = pKeys;
  m_nUpdateKeys = nKeys;
}

std::string CUpdater::GetStatusText() const {
  win::CriticalSectionLock lock(&m_csStatus);
  return m_strStatus;
}

void CUpdater::SetStatusText(std::string strText) {
  // The old text is freed after the lock is left, so the painter never waits on the heap.
  win::CriticalSectionLock lock(&m_csStatus);
  m_strStatus.swap(strText);
}

DWORD CUpdater::ShownSpeed() const { return m_rate.BytesPerSecond(timeGetTime()); }

void CUpdater::SetTotalProgress(int32_t nValue) {
  m_nTotalProgress.store(nValue, std::memory_order_relaxed);
  Repaint(AREA_TOTAL_BAR);
}

void CUpdater::Repaint(unsigned nAreas) {
  if (m_bDeferRepaints.load())
    m_nPendingAreas.fetch_or(nAreas);
  else
    InvalidateAreas(nAreas);
}

void CUpdater::InvalidateAreas(unsigned nAreas) {
  if (nAreas & AREA_FILE_BAR) InvalidateArea(g_nBarLeft, g_nFileBarTop, g_nBarAreaWidth, g_nBarAreaHeight);
  if (nAreas & AREA_TOTAL_BAR) InvalidateArea(g_nBarLeft, g_nTotalBarTop, g_nBarAreaWidth, g_nBarAreaHeight);
  if (nAreas & AREA_COUNTERS)
    InvalidateArea(g_nCountersLeft, g_nCountersTop, g_nCountersAreaWidth, g_nCountersAreaHeight);
  if (nAreas & AREA_STATUS)
    InvalidateArea(g_nStatusLeft, g_nStatusTop, g_nStatusAreaWidth, g_nStatusAreaHeight);
}
