// One TCP connection of the mirror check, every step bounded by a time-out so that a dead or
// stalling server fails a request instead of holding the check. TcpConnection_posix.cpp (BSD
// sockets) and TcpConnection_win32.cpp (Winsock) implement it. One thread per connection.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

class CTcpConnection {
 public:
  CTcpConnection() = default;
  // Closes the connection, if one was opened.
  ~CTcpConnection();
  CTcpConnection(const CTcpConnection&) = delete;
  CTcpConnection& operator=(const CTcpConnection&) = delete;

  // Resolves strHost (the system resolver's own time-outs apply) and connects to the first of
  // its addresses that accepts on nPort within nTimeoutMs each; false with *error otherwise.
  bool Connect(const std::string& strHost, uint16_t nPort, int nTimeoutMs, std::string* error);

  // Sends all len bytes, failing when none can leave for nTimeoutMs; false with *error.
  bool SendAll(const char* data, size_t len, int nTimeoutMs, std::string* error);

  // Receives up to len bytes, waiting at most nTimeoutMs for the first: the count, 0 when the
  // server closed the connection, -1 with *error (time-out, reset).
  long Receive(char* buffer, size_t len, int nTimeoutMs, std::string* error);

 private:
  // The socket: a descriptor on POSIX, a SOCKET on Windows; -1 (INVALID_SOCKET) when none.
  intptr_t m_nSocket = -1;
};

// "<what> within N s" for a time-out of nTimeoutMs: the words both implementations use.
inline std::string TimeoutText(const char* what, int nTimeoutMs) {
  char sz[32];
  snprintf(sz, sizeof sz, " within %g s", nTimeoutMs / 1000.0);
  return what + std::string(sz);
}
