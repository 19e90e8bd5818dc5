// winsock2.h must come before windows.h.
#include <winsock2.h>
#include <ws2tcpip.h>

#include "common/TcpConnection.h"

namespace {

// Windows Sockets stay started until the process ends.
bool StartSockets() {
  static const bool s_bStarted = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return s_bStarted;
}

// The reason of err in the words the report uses on every host.
std::string ErrorText(int err) {
  switch (err) {
    case WSAECONNREFUSED:
      return "connection refused";
    case WSAECONNRESET:
      return "connection reset";
    case WSAEHOSTUNREACH:
      return "host unreachable";
    case WSAENETUNREACH:
      return "network unreachable";
    default:
      return "Winsock error " + std::to_string(err);
  }
}

enum WaitKind { WAIT_CONNECTED, WAIT_READABLE, WAIT_WRITABLE };

// Waits until s is connected (or failed to), can be read or can be written; 1 ready, 0 time-out,
// -1 failure. Only a connect watches the exception set, where a failed connect shows: out-of-band
// data shows there too, and would make a receive's wait ready while recv has nothing to give.
int WaitFor(SOCKET s, WaitKind kind, int nTimeoutMs) {
  fd_set ready;
  fd_set failed;
  FD_ZERO(&ready);
  FD_ZERO(&failed);
  FD_SET(s, &ready);
  FD_SET(s, &failed);
  timeval tv{nTimeoutMs / 1000, (nTimeoutMs % 1000) * 1000};
  int r = select(0, kind == WAIT_READABLE ? &ready : nullptr, kind == WAIT_READABLE ? nullptr : &ready,
                 kind == WAIT_CONNECTED ? &failed : nullptr, &tv);
  return r == SOCKET_ERROR ? -1 : r;
}

// Connects the non-blocking s to addr within nTimeoutMs; 0, or the Winsock error (WSAETIMEDOUT).
int ConnectOne(SOCKET s, const addrinfo* addr, int nTimeoutMs) {
  if (connect(s, addr->ai_addr, static_cast<int>(addr->ai_addrlen)) == 0) return 0;
  if (WSAGetLastError() != WSAEWOULDBLOCK) return WSAGetLastError();
  int r = WaitFor(s, WAIT_CONNECTED, nTimeoutMs);
  if (r == 0) return WSAETIMEDOUT;
  if (r < 0) return WSAGetLastError();
  int err = 0;
  int len = sizeof err;
  if (getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len) != 0) return WSAGetLastError();
  return err;
}

}  // namespace

CTcpConnection::~CTcpConnection() {
  if (m_nSocket != -1) closesocket(static_cast<SOCKET>(m_nSocket));
}

bool CTcpConnection::Connect(const std::string& strHost, uint16_t nPort, int nTimeoutMs, std::string* error) {
  if (!StartSockets()) return *error = "Windows Sockets cannot be started", false;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* list = nullptr;
  if (getaddrinfo(strHost.c_str(), std::to_string(nPort).c_str(), &hints, &list) != 0)
    return *error = "host not found: Winsock error " + std::to_string(WSAGetLastError()), false;
  int lastError = 0;
  for (const addrinfo* a = list; a != nullptr; a = a->ai_next) {
    SOCKET s = socket(a->ai_family, a->ai_socktype, a->ai_protocol);
    if (s == INVALID_SOCKET) {
      lastError = WSAGetLastError();
      continue;
    }
    u_long nonBlocking = 1;
    lastError = ioctlsocket(s, FIONBIO, &nonBlocking) == 0 ? ConnectOne(s, a, nTimeoutMs) : WSAGetLastError();
    if (lastError == 0) {
      m_nSocket = static_cast<intptr_t>(s);
      break;
    }
    closesocket(s);
  }
  freeaddrinfo(list);
  if (m_nSocket != -1) return true;
  *error = lastError == WSAETIMEDOUT ? TimeoutText("no connection", nTimeoutMs) : ErrorText(lastError);
  return false;
}

bool CTcpConnection::SendAll(const char* data, size_t len, int nTimeoutMs, std::string* error) {
  SOCKET s = static_cast<SOCKET>(m_nSocket);
  while (len > 0) {
    int r = WaitFor(s, WAIT_WRITABLE, nTimeoutMs);
    if (r == 0) return *error = TimeoutText("request not taken", nTimeoutMs), false;
    if (r < 0) return *error = ErrorText(WSAGetLastError()), false;
    int part = len > 65536 ? 65536 : static_cast<int>(len);
    int sent = send(s, data, part, 0);
    if (sent == SOCKET_ERROR) {
      if (WSAGetLastError() == WSAEWOULDBLOCK) continue;
      return *error = ErrorText(WSAGetLastError()), false;
    }
    data += sent;
    len -= static_cast<size_t>(sent);
  }
  return true;
}

long CTcpConnection::Receive(char* buffer, size_t len, int nTimeoutMs, std::string* error) {
  SOCKET s = static_cast<SOCKET>(m_nSocket);
  int part = len > 65536 ? 65536 : static_cast<int>(len);
  for (;;) {
    int r = WaitFor(s, WAIT_READABLE, nTimeoutMs);
    if (r == 0) return *error = TimeoutText("no data", nTimeoutMs), -1;
    if (r < 0) return *error = ErrorText(WSAGetLastError()), -1;
    int got = recv(s, buffer, part, 0);
    if (got != SOCKET_ERROR) return got;
    if (WSAGetLastError() != WSAEWOULDBLOCK) return *error = ErrorText(WSAGetLastError()), -1;
  }
}
