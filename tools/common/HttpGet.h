// One GET request of the mirror check, sent as the updater sends it: "GET <path> HTTP/1.0"
// with the path's raw bytes and a Host header (and a Range header for a range request), on a
// connection of its own. Only status 200 with a Content-Length and that many body bytes (206
// with the range asked for) succeeds; a redirect is an answer like any
// other status and is never followed, so the check reaches no host but the one it was given.
// Portable: no Windows header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "net/HttpFields.h"

// Longest time the connection may take to open: a dead host fails, it does not hold the check.
constexpr int kConnectTimeoutMs = 10000;
// Longest wait for any byte of the answer, as the updater gives up a receive.
constexpr int kNoDataTimeoutMs = 30000;
// Slowest average rate a request may keep once its first kNoDataTimeoutMs have passed: a server
// that drips a byte now and then cannot hold the check, while any working line stays far above.
constexpr uint32_t kMinBytesPerSecond = 1024;
// Longest answer head taken; a longer one is no answer the updater would use.
constexpr size_t kMaxAnswerHead = 64 * 1024;

// The limits of one request; tests shorten them.
struct HttpTimeouts {
  int nConnectMs = kConnectTimeoutMs;
  int nNoDataMs = kNoDataTimeoutMs;  // also the time every request has before its rate counts
  uint32_t nMinBytesPerSecond = kMinBytesPerSecond;
};

enum HttpGetOutcome {
  // status 200, a Content-Length, and that many body bytes; for a range request, status 206
  // with exactly the range asked for, and its bytes
  HTTP_GET_OK,
  HTTP_GET_NO_CONNECTION,  // no connection: no host, not found, refused, timed out
  HTTP_GET_NO_ANSWER,      // connected, but no whole answer head came (closed, timed out, dripped, garbled)
  HTTP_GET_STATUS,         // an answer with another status, 3xx included (200 to a range request)
  HTTP_GET_NO_LENGTH,      // status 200 without a Content-Length of at most 32 bits
  HTTP_GET_BODY_FAILED,    // the body broke off, stalled or dripped before its announced length
  HTTP_GET_REFUSED,        // the body sink refused the body
};

struct HttpGetResult {
  HttpGetOutcome outcome = HTTP_GET_NO_CONNECTION;
  int nStatus = 0;       // the answer's status; 0 when none came
  uint64_t nBytes = 0;   // body bytes received and given to the sink
  std::string strError;  // what went wrong, in words for the report; "" on success
};

// The head of an answer as far as the check reads it.
struct HttpAnswerHead {
  int nStatus = 0;
  bool bHasLength = false;
  uint32_t nLength = 0;
  std::string strLocation;  // a redirect's target, for the report
  bool bHasRange = false;   // a Content-Range of the "bytes FIRST-LAST/TOTAL" form came
  ContentRange range;
};

// Bytes nFirst to nLast (inclusive) of a file, as a range request asks for them.
struct HttpByteRange {
  uint32_t nFirst = 0;
  uint32_t nLast = 0;
};

// Receives each piece of a body in order; returning false stops the request (HTTP_GET_REFUSED).
using HttpBodySink = std::function<bool(const char* data, size_t len)>;

// The request bytes for strUrlPath (sent as it is) to strHost on nPort: the Host header names
// the port unless it is 80; given pRange, a Range header asks for those bytes.
std::string HttpGetRequestText(const std::string& strHost, uint16_t nPort, const std::string& strUrlPath,
                               const HttpByteRange* pRange = nullptr);

// Reads an answer head (status line and header lines, CR LF or LF ended, without the blank
// line) into *out; false when the status line is no "HTTP/x.y NNN" line.
bool ParseHttpAnswerHead(const std::string& strHead, HttpAnswerHead* out);

// GETs strUrlPath from strHost on nPort and gives the body to sink. An empty host fails
// without a connection. Blocks for at most the time-outs per step, and fails once the bytes
// received fall below the minimum rate (nNoDataMs, plus a second for every nMinBytesPerSecond).
HttpGetResult HttpGet(const std::string& strHost, uint16_t nPort, const std::string& strUrlPath,
                      const HttpBodySink& sink, const HttpTimeouts& timeouts = HttpTimeouts());

// As HttpGet, asking for the bytes of range only, as the updater asks for stored blocks: only a
// 206 whose Content-Range names exactly that range succeeds, and its body goes to sink. A 200
// (a server or proxy that ignores Range) is HTTP_GET_STATUS and its body is not read.
HttpGetResult HttpGetRange(const std::string& strHost, uint16_t nPort, const std::string& strUrlPath,
                           const HttpByteRange& range, const HttpBodySink& sink,
                           const HttpTimeouts& timeouts = HttpTimeouts());
