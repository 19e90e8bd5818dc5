// winsock2.h must come before windows.h.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include "net/CacheLookup.h"

#include <utility>

// The last of the run and the lookup's thread to let go frees it.
struct CacheLookupState {
  LONG nShares = 2;
  HANDLE hEnded = nullptr;  // manual-reset: the lookup has its outcome
  CacheLookupMeans means;
  std::string strName;
  bool bFound = false;  // written, with dwAddress, before hEnded is set
  uint32_t dwAddress = 0;
};

namespace {

void LetGo(CacheLookupState* pState) {
  if (InterlockedDecrement(&pState->nShares) != 0) return;
  CloseHandle(pState->hEnded);
  delete pState;
}

DWORD WINAPI LookupThreadProc(LPVOID pParam) {
  auto* pState = static_cast<CacheLookupState*>(pParam);
  std::vector<uint32_t> answers;
  uint32_t dwAddress = 0;
  // A cache that does not take a connection now is of no use to this run: found out here, on a
  // thread nobody waits for, since a connection to an address where nothing answers may take
  // minutes to fail (and WinINet's own connection time-out is not honoured everywhere).
  pState->bFound = pState->means.resolve(pState->strName, &answers) && ChooseLanCache(answers, &dwAddress) &&
                   pState->means.probe(dwAddress, pState->means.nPort);
  pState->dwAddress = dwAddress;
  SetEvent(pState->hEnded);
  LetGo(pState);
  return 0;
}

// Holds a share of Windows Sockets for the life of the object.
class CSocketsShare {
 public:
  CSocketsShare() {
    WSADATA wsa;
    m_bStarted = WSAStartup(MAKEWORD(2, 2), &wsa) == 0;
  }
  ~CSocketsShare() {
    if (m_bStarted) WSACleanup();
  }
  CSocketsShare(const CSocketsShare&) = delete;
  CSocketsShare& operator=(const CSocketsShare&) = delete;
  bool Started() const { return m_bStarted; }

 private:
  bool m_bStarted = false;
};

}  // namespace

bool ResolveWithSystem(const std::string& strName, std::vector<uint32_t>* pAddresses) {
  CSocketsShare sockets;
  if (!sockets.Started()) return false;
  addrinfo hints = {};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* pFirst = nullptr;
  if (getaddrinfo(strName.c_str(), nullptr, &hints, &pFirst) != 0) return false;
  for (const addrinfo* p = pFirst; p != nullptr; p = p->ai_next)
    if (p->ai_family == AF_INET && p->ai_addrlen >= sizeof(sockaddr_in))
      pAddresses->push_back(ntohl(reinterpret_cast<const sockaddr_in*>(p->ai_addr)->sin_addr.s_addr));
  freeaddrinfo(pFirst);
  return !pAddresses->empty();
}

bool ProbeWithSystem(uint32_t dwAddress, uint16_t nPort) {
  CSocketsShare sockets;
  if (!sockets.Started()) return false;
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return false;
  sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(dwAddress);
  addr.sin_port = htons(nPort);
  bool bConnected = connect(s, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
  closesocket(s);
  return bConnected;
}

CCacheLookup::~CCacheLookup() { Abandon(); }

void CCacheLookup::Abandon() {
  if (m_pState != nullptr) LetGo(m_pState);
  m_pState = nullptr;
  m_bDecided = false;
  m_bFound = false;
}

void CCacheLookup::Start(const std::string& strHost, const CacheLookupMeans& means) {
  Abandon();
  std::string strName;
  if (!LanCacheNameFor(strHost, &strName)) return;
  auto* pState = new CacheLookupState;
  pState->hEnded = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  pState->means = means;
  pState->strName = std::move(strName);
  HANDLE hThread =
      pState->hEnded != nullptr ? CreateThread(nullptr, 0, LookupThreadProc, pState, 0, nullptr) : nullptr;
  if (hThread == nullptr) {
    if (pState->hEnded != nullptr) CloseHandle(pState->hEnded);
    delete pState;
    return;
  }
  // Nobody waits for the thread's end: it may never come.
  CloseHandle(hThread);
  m_pState = pState;
  m_dwStartMs = timeGetTime();
  m_dwBoundMs = means.dwBoundMs;
}

bool CCacheLookup::Wait(uint32_t* pdwAddress) {
  if (!m_bDecided && m_pState != nullptr) {
    DWORD dwSpent = timeGetTime() - m_dwStartMs;
    DWORD dwLeft = dwSpent < m_dwBoundMs ? m_dwBoundMs - dwSpent : 0;
    if (WaitForSingleObject(m_pState->hEnded, dwLeft) == WAIT_OBJECT_0) {
      m_bFound = m_pState->bFound;
      m_dwAddress = m_pState->dwAddress;
    }
    m_bDecided = true;
  }
  if (m_bFound) *pdwAddress = m_dwAddress;
  return m_bFound;
}
