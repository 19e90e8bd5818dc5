#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/TcpConnection.h"

namespace {

// The reason of err in the words the report uses on every host.
std::string ErrorText(int err) {
  switch (err) {
    case ECONNREFUSED:
      return "connection refused";
    case ECONNRESET:
      return "connection reset";
    case EHOSTUNREACH:
      return "host unreachable";
    case ENETUNREACH:
      return "network unreachable";
    default:
      return strerror(err);
  }
}

// Waits until fd is ready for events; 1 ready, 0 time-out, -1 failure (errno set).
int WaitFor(int fd, short events, int nTimeoutMs) {
  pollfd p{fd, events, 0};
  int r;
  do r = poll(&p, 1, nTimeoutMs);
  while (r < 0 && errno == EINTR);
  return r;
}

// Connects the non-blocking fd to addr within nTimeoutMs; 0, or the error number (ETIMEDOUT).
int ConnectOne(int fd, const addrinfo* addr, int nTimeoutMs) {
  if (connect(fd, addr->ai_addr, addr->ai_addrlen) == 0) return 0;
  if (errno != EINPROGRESS) return errno;
  int r = WaitFor(fd, POLLOUT, nTimeoutMs);
  if (r == 0) return ETIMEDOUT;
  if (r < 0) return errno;
  int err = 0;
  socklen_t len = sizeof err;
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return errno;
  return err;
}

}  // namespace

CTcpConnection::~CTcpConnection() {
  if (m_nSocket >= 0) close(static_cast<int>(m_nSocket));
}

bool CTcpConnection::Connect(const std::string& strHost, uint16_t nPort, int nTimeoutMs, std::string* error) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* list = nullptr;
  int gai = getaddrinfo(strHost.c_str(), std::to_string(nPort).c_str(), &hints, &list);
  if (gai != 0) return *error = std::string("host not found: ") + gai_strerror(gai), false;
  int lastError = 0;
  for (const addrinfo* a = list; a != nullptr; a = a->ai_next) {
    int fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
    if (fd < 0) {
      lastError = errno;
      continue;
    }
    lastError = ConnectOne(fd, a, nTimeoutMs);
    if (lastError == 0) {
      m_nSocket = fd;
      break;
    }
    close(fd);
  }
  freeaddrinfo(list);
  if (m_nSocket >= 0) return true;
  *error = lastError == ETIMEDOUT ? TimeoutText("no connection", nTimeoutMs) : ErrorText(lastError);
  return false;
}

bool CTcpConnection::SendAll(const char* data, size_t len, int nTimeoutMs, std::string* error) {
  int fd = static_cast<int>(m_nSocket);
  while (len > 0) {
    int r = WaitFor(fd, POLLOUT, nTimeoutMs);
    if (r == 0) return *error = TimeoutText("request not taken", nTimeoutMs), false;
    if (r < 0) return *error = ErrorText(errno), false;
    // MSG_NOSIGNAL: a server that closed early must fail this request, not end the process.
    ssize_t sent = send(fd, data, len, MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
      return *error = ErrorText(errno), false;
    }
    data += sent;
    len -= static_cast<size_t>(sent);
  }
  return true;
}

long CTcpConnection::Receive(char* buffer, size_t len, int nTimeoutMs, std::string* error) {
  int fd = static_cast<int>(m_nSocket);
  for (;;) {
    int r = WaitFor(fd, POLLIN, nTimeoutMs);
    if (r == 0) return *error = TimeoutText("no data", nTimeoutMs), -1;
    if (r < 0) return *error = ErrorText(errno), -1;
    ssize_t got = recv(fd, buffer, len, 0);
    if (got >= 0) return static_cast<long>(got);
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return *error = ErrorText(errno), -1;
  }
}
