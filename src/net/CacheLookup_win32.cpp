// winsock2.h must come before windows.h.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include "net/CacheLookup.h"

#include <utility>

#include "net/LanCache.h"

// The last of the run and the lookup's thread to let go frees it.
struct CacheLookupState {
  LONG nShares = 2;
  HANDLE hAnswered = nullptr;  // manual-reset: the resolver has returned
  ResolveFunction resolve = nullptr;
  std::string strName;
  bool bResolved = false;  // written before hAnswered is set
  std::vector<uint32_t> answers;
};

namespace {

void LetGo(CacheLookupState* pState) {
  if (InterlockedDecrement(&pState->nShares) != 0) return;
  CloseHandle(pState->hAnswered);
  delete pState;
}

DWORD WINAPI LookupThreadProc(LPVOID pParam) {
  auto* pState = static_cast<CacheLookupState*>(pParam);
  pState->bResolved = pState->resolve(pState->strName, &pState->answers);
  SetEvent(pState->hAnswered);
  LetGo(pState);
  return 0;
}

}  // namespace

bool ResolveWithSystem(const std::string& strName, std::vector<uint32_t>* pAddresses) {
  // The process has started Windows Sockets already; this share keeps it for the call.
  WSADATA wsa;
  if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) return false;
  addrinfo hints = {};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* pFirst = nullptr;
  if (getaddrinfo(strName.c_str(), nullptr, &hints, &pFirst) == 0) {
    for (const addrinfo* p = pFirst; p != nullptr; p = p->ai_next)
      if (p->ai_family == AF_INET && p->ai_addrlen >= sizeof(sockaddr_in))
        pAddresses->push_back(ntohl(reinterpret_cast<const sockaddr_in*>(p->ai_addr)->sin_addr.s_addr));
    freeaddrinfo(pFirst);
  }
  WSACleanup();
  return !pAddresses->empty();
}

CCacheLookup::~CCacheLookup() { Abandon(); }

void CCacheLookup::Abandon() {
  if (m_pState != nullptr) LetGo(m_pState);
  m_pState = nullptr;
  m_bDecided = false;
  m_bFound = false;
}

void CCacheLookup::Start(const std::string& strHost, ResolveFunction resolve, uint32_t dwBoundMs) {
  Abandon();
  std::string strName;
  if (!LanCacheNameFor(strHost, &strName)) return;
  auto* pState = new CacheLookupState;
  pState->hAnswered = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  pState->resolve = resolve;
  pState->strName = std::move(strName);
  HANDLE hThread =
      pState->hAnswered != nullptr ? CreateThread(nullptr, 0, LookupThreadProc, pState, 0, nullptr) : nullptr;
  if (hThread == nullptr) {
    if (pState->hAnswered != nullptr) CloseHandle(pState->hAnswered);
    delete pState;
    return;
  }
  // Nobody waits for the thread's end: it may never come.
  CloseHandle(hThread);
  m_pState = pState;
  m_dwStartMs = timeGetTime();
  m_dwBoundMs = dwBoundMs;
}

bool CCacheLookup::Wait(uint32_t* pdwAddress) {
  if (!m_bDecided && m_pState != nullptr) {
    DWORD dwSpent = timeGetTime() - m_dwStartMs;
    DWORD dwLeft = dwSpent < m_dwBoundMs ? m_dwBoundMs - dwSpent : 0;
    if (WaitForSingleObject(m_pState->hAnswered, dwLeft) == WAIT_OBJECT_0)
      m_bFound = m_pState->bResolved && ChooseLanCache(m_pState->answers, &m_dwAddress);
    m_bDecided = true;
  }
  if (m_bFound) *pdwAddress = m_dwAddress;
  return m_bFound;
}
