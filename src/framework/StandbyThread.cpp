#include "framework/StandbyThread.h"

namespace {

// A thread on standby that is ending gets this long before its owner goes on without it.
constexpr DWORD kStandbyEndWaitMs = 1000;

}  // namespace

// What the owner hands to the thread on standby. The owner writes the call, then sets hGo;
// from then on the thread alone uses it, and frees it.
struct CStandbyThread::Handover {
  HANDLE hGo = nullptr;
  LPTHREAD_START_ROUTINE pfnStart = nullptr;  // null: end without work
  LPVOID pParam = nullptr;
};

CStandbyThread::~CStandbyThread() {
  if (m_hThread == nullptr) return;
  m_pHandover->pfnStart = nullptr;
  SetEvent(m_pHandover->hGo);
  WaitForSingleObject(m_hThread, kStandbyEndWaitMs);
  CloseHandle(m_hThread);
}

bool CStandbyThread::Prepare() {
  if (m_hThread != nullptr) return true;
  auto* pHandover = new Handover;
  pHandover->hGo = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  HANDLE hThread =
      pHandover->hGo != nullptr ? CreateThread(nullptr, 0, StandbyProc, pHandover, 0, nullptr) : nullptr;
  if (hThread == nullptr) {
    if (pHandover->hGo != nullptr) CloseHandle(pHandover->hGo);
    delete pHandover;
    return false;
  }
  m_pHandover = pHandover;
  m_hThread = hThread;
  return true;
}

HANDLE CStandbyThread::Run(LPTHREAD_START_ROUTINE pfnStart, LPVOID pParam) {
  if (m_hThread == nullptr) return CreateThread(nullptr, 0, pfnStart, pParam, 0, nullptr);
  m_pHandover->pfnStart = pfnStart;
  m_pHandover->pParam = pParam;
  SetEvent(m_pHandover->hGo);
  m_pHandover = nullptr;
  HANDLE hThread = m_hThread;
  m_hThread = nullptr;
  return hThread;
}

DWORD WINAPI CStandbyThread::StandbyProc(LPVOID pParam) {
  auto* pHandover = static_cast<Handover*>(pParam);
  WaitForSingleObject(pHandover->hGo, INFINITE);
  LPTHREAD_START_ROUTINE pfnStart = pHandover->pfnStart;
  LPVOID pCallParam = pHandover->pParam;
  CloseHandle(pHandover->hGo);
  delete pHandover;
  return pfnStart != nullptr ? pfnStart(pCallParam) : 0;
}
