/*
 * Sends one HTTP/1.0 GET over its own CTcpConnection and streams the body to a sink. Request
 * connects and sends the text from HttpGetRequestText. It then receives through CPacedReceiver
 * until FindHeadEnd finds the blank line, and parses the head with ParseHttpAnswerHead. TakeAnswer
 * decides whether the status and lengths count as a success. Request then gives the sink the bytes
 * already read past the head, and receives more until the announced length is reached.
 * result.outcome is moved forward before each stage, so an early return reports the stage that
 * failed.
 */
#include "common/HttpGet.h"

#include <chrono>
#include <cstring>

#include "framework/MbcsText.h"
#include "net/HttpFields.h"
#include "common/TcpConnection.h"

namespace {

// Size of the receive buffer; a single receive never asks for more than this.
constexpr size_t kReceiveChunk = 64 * 1024;
// Longest redirect target quoted in a report.
constexpr size_t kMaxQuotedLocation = 200;

// An all-blank string gives ""; "  12 \t" gives "12".
std::string Trim(const std::string& s) {
  size_t first = s.find_first_not_of(" \t");
  if (first == std::string::npos) return std::string();
  return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

// The name must end exactly at the colon, so "Content-Length :" does not match.
bool IsHeaderName(const std::string& line, size_t colon, const char* name) {
  return colon == strlen(name) && mbcs::EqualsNoCase(line.substr(0, colon), name);
}

// The end of the head in data (the index after its blank line), and the length of the head
// without it; npos while the blank line has not come.
size_t FindHeadEnd(const std::string& data, size_t* headLength) {
  // The head ends where an LF is followed by another LF or by CR LF. For "HTTP/1.0 200
  // OK\r\n\r\nbody" the first LF is at 16 and index 18 holds '\n', so headLength is 17 and the
  // body starts at 19.
  for (size_t i = data.find('\n'); i != std::string::npos; i = data.find('\n', i + 1)) {
    size_t next = i + 1;
    if (next < data.size() && data[next] == '\r') ++next;
    if (next < data.size() && data[next] == '\n') {
      *headLength = i + 1;
      return next + 1;
    }
  }
  return std::string::npos;
}

std::string Figure(uint64_t n) { return std::to_string(static_cast<unsigned long long>(n)); }

// The receives of one request: each waits at most the no-data time-out, and never past the
// moment the bytes received so far fall below the minimum rate.
class CPacedReceiver {
 public:
  CPacedReceiver(CTcpConnection* connection, const HttpTimeouts& timeouts)
      : m_connection(connection), m_timeouts(timeouts), m_start(std::chrono::steady_clock::now()) {}

  // As CTcpConnection::Receive; a request that has become too slow fails with -1 and *error.
  long Receive(char* buffer, size_t len, std::string* error) {
    // The budget grows by a second for every nMinBytesPerSecond received: with 30000 ms and 1024
    // bytes/s, after 10240 bytes the request may have run 40000 ms in all.
    double allowedMs = m_timeouts.nNoDataMs + m_nReceived * 1000.0 / m_timeouts.nMinBytesPerSecond;
    double leftMs = allowedMs - ElapsedMs();
    if (leftMs <= 0) return *error = TooSlowText(), -1;
    // Waits the full no-data time unless less budget is left, in which case it waits just past the
    // remainder; the +1 keeps truncation from giving a wait of 0.
    int waitMs = leftMs < m_timeouts.nNoDataMs ? static_cast<int>(leftMs) + 1 : m_timeouts.nNoDataMs;
    long got = m_connection->Receive(buffer, len, waitMs, error);
    // When the wait was cut short by the rate budget and that budget is now spent, the
    // connection's time-out text is replaced so that the report names the rate.
    if (got < 0 && waitMs < m_timeouts.nNoDataMs && ElapsedMs() >= allowedMs) *error = TooSlowText();
    if (got > 0) m_nReceived += static_cast<uint64_t>(got);
    return got;
  }

 private:
  double ElapsedMs() const {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - m_start).count();
  }
  std::string TooSlowText() const {
    return "slower than " + Figure(m_timeouts.nMinBytesPerSecond) + " bytes/s";
  }

  CTcpConnection* m_connection;
  HttpTimeouts m_timeouts;
  std::chrono::steady_clock::time_point m_start;
  uint64_t m_nReceived = 0;
};

}  // namespace

std::string HttpGetRequestText(const std::string& strHost, uint16_t nPort, const std::string& strUrlPath,
                               const HttpByteRange* pRange) {
  // Port 80 is left out of Host; any other port is appended, as in "host:8080".
  std::string host = nPort == 80 ? strHost : strHost + ":" + std::to_string(nPort);
  std::string text = "GET " + strUrlPath + " HTTP/1.0\r\nHost: " + host + "\r\n";
  if (pRange != nullptr)
    text += "Range: bytes=" + Figure(pRange->nFirst) + "-" + Figure(pRange->nLast) + "\r\n";
  return text + "\r\n";
}

bool ParseHttpAnswerHead(const std::string& strHead, HttpAnswerHead* out) {
  *out = HttpAnswerHead();
  size_t pos = 0;
  bool bFirst = true;
  // Splits on LF and drops a trailing CR, so both line ends work. Header lines without a colon are
  // ignored.
  while (pos < strHead.size()) {
    size_t lf = strHead.find('\n', pos);
    size_t end = lf == std::string::npos ? strHead.size() : lf;
    std::string line = strHead.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    pos = end + 1;
    if (bFirst) {
      bFirst = false;
      // "HTTP/1.0 200 OK": the version, one blank, three digits, then a blank or the end.
      size_t blank = line.find(' ');
      // The size test guarantees that three characters follow the blank; code[3] is then the next
      // character or the NUL from c_str.
      if (line.compare(0, 5, "HTTP/") != 0 || blank == std::string::npos || line.size() < blank + 4)
        return false;
      const char* code = line.c_str() + blank + 1;
      for (int i = 0; i < 3; ++i)
        if (code[i] < '0' || code[i] > '9') return false;
      if (code[3] != '\0' && code[3] != ' ') return false;
      // "HTTP/1.1 206 Partial" gives 206.
      out->nStatus = (code[0] - '0') * 100 + (code[1] - '0') * 10 + (code[2] - '0');
      continue;
    }
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string value = Trim(line.substr(colon + 1));
    // The first Content-Length counts, as the updater's header query gives the first.
    if (IsHeaderName(line, colon, "Content-Length") && !out->bHasLength)
      out->bHasLength = ParseContentLength(value.c_str(), &out->nLength);
    else if (IsHeaderName(line, colon, "Location"))
      out->strLocation = value.substr(0, kMaxQuotedLocation);
    else if (IsHeaderName(line, colon, "Content-Range") && !out->bHasRange)
      out->bHasRange = ParseContentRange(value.c_str(), &out->range);
  }
  // An empty head never reaches a status line, so it gives false.
  return !bFirst;
}

namespace {

// The length of the body to take from an answer with head to a request for pRange (nullptr:
// the whole file); false, with result filled, for an answer that is no success.
bool TakeAnswer(const HttpAnswerHead& head, const HttpByteRange* pRange, HttpGetResult* result,
                uint32_t* pnLength) {
  // The failure outcome and text are set first, so each false return below only appends details.
  result->outcome = HTTP_GET_STATUS;
  result->strError = "HTTP " + std::to_string(head.nStatus);
  if (pRange != nullptr && head.nStatus == 200) {
    result->strError += " with the whole file: the server ignores Range";
    return false;
  }
  if (pRange != nullptr && head.nStatus == 206) {
    // For the range 0-1023 this is 1024.
    const uint32_t nWanted = pRange->nLast - pRange->nFirst + 1;
    const ContentRange& r = head.range;
    // A 206 must name exactly the range asked for, and a Content-Length, when present, must equal
    // that size.
    if (!head.bHasRange || r.dwFirst != pRange->nFirst || r.dwLast != pRange->nLast ||
        (head.bHasLength && head.nLength != nWanted)) {
      result->strError += head.bHasRange
                              ? " with bytes " + Figure(r.dwFirst) + "-" + Figure(r.dwLast) + " instead of " +
                                    Figure(pRange->nFirst) + "-" + Figure(pRange->nLast)
                              : " without a Content-Range";
      return false;
    }
    *pnLength = nWanted;
    return true;
  }
  if (head.nStatus != 200) {
    if (head.nStatus >= 300 && head.nStatus < 400)
      result->strError +=
          ", a redirect" + (head.strLocation.empty() ? "" : " to " + head.strLocation) + ", not followed";
    return false;
  }
  // Without a length the body has no end to read to, because the loop below reads exactly nLength
  // bytes and not until the connection closes.
  if (!head.bHasLength) {
    result->outcome = HTTP_GET_NO_LENGTH;
    result->strError = "HTTP 200 without a Content-Length";
    return false;
  }
  *pnLength = head.nLength;
  return true;
}

HttpGetResult Request(const std::string& strHost, uint16_t nPort, const std::string& strUrlPath,
                      const HttpByteRange* pRange, const HttpBodySink& sink, const HttpTimeouts& timeouts) {
  HttpGetResult result;
  // The comma expression sets the text and returns the default HTTP_GET_NO_CONNECTION outcome.
  if (strHost.empty()) return result.strError = "no host given", result;
  CTcpConnection connection;
  if (!connection.Connect(strHost, nPort, timeouts.nConnectMs, &result.strError)) return result;

  result.outcome = HTTP_GET_NO_ANSWER;
  std::string request = HttpGetRequestText(strHost, nPort, strUrlPath, pRange);
  if (!connection.SendAll(request.data(), request.size(), timeouts.nNoDataMs, &result.strError))
    return result;

  CPacedReceiver receiver(&connection, timeouts);
  std::string pending;
  std::string chunk(kReceiveChunk, '\0');
  size_t headLength = 0;
  size_t bodyStart = std::string::npos;
  // The size check runs before each receive, so pending can exceed kMaxAnswerHead by up to one
  // chunk before the request fails.
  while ((bodyStart = FindHeadEnd(pending, &headLength)) == std::string::npos) {
    if (pending.size() > kMaxAnswerHead) return result.strError = "an answer head of over 64 KiB", result;
    long got = receiver.Receive(&chunk[0], chunk.size(), &result.strError);
    // 0 means the peer closed the connection; a negative value already carries the receiver's
    // error text.
    if (got == 0) result.strError = "the connection closed without a whole answer";
    if (got <= 0) return result;
    pending.append(chunk.data(), static_cast<size_t>(got));
  }
  HttpAnswerHead head;
  if (!ParseHttpAnswerHead(pending.substr(0, headLength), &head))
    return result.strError = "no HTTP answer", result;
  result.nStatus = head.nStatus;
  uint32_t nLength = 0;
  if (!TakeAnswer(head, pRange, &result, &nLength)) return result;

  // The body: what came with the head, then the rest up to the announced length.
  uint64_t remaining = nLength;
  // Body bytes that arrived in the same receives as the head; any bytes past the announced length
  // are dropped.
  size_t first = pending.size() - bodyStart;
  if (first > remaining) first = static_cast<size_t>(remaining);
  // Set before the sink is called, so a refusal here or in the loop returns with HTTP_GET_REFUSED.
  result.outcome = HTTP_GET_REFUSED;
  result.strError = "the body was refused";
  if (first > 0 && !sink(pending.data() + bodyStart, first)) return result;
  result.nBytes = first;
  remaining -= first;
  while (remaining > 0) {
    // Never asks for more than remains, so nothing past the announced length is read.
    size_t want = remaining < chunk.size() ? static_cast<size_t>(remaining) : chunk.size();
    // A local error text, so strError keeps the refusal text for the sink check below.
    std::string error;
    long got = receiver.Receive(&chunk[0], want, &error);
    if (got <= 0) {
      result.outcome = HTTP_GET_BODY_FAILED;
      result.strError = (got == 0 ? std::string("the connection closed") : error) + " after " +
                        Figure(result.nBytes) + " of " + Figure(nLength) + " bytes";
      return result;
    }
    if (!sink(chunk.data(), static_cast<size_t>(got))) return result;
    result.nBytes += static_cast<uint64_t>(got);
    remaining -= static_cast<uint64_t>(got);
  }
  result.outcome = HTTP_GET_OK;
  result.strError.clear();
  return result;
}

}  // namespace

HttpGetResult HttpGet(const std::string& strHost, uint16_t nPort, const std::string& strUrlPath,
                      const HttpBodySink& sink, const HttpTimeouts& timeouts) {
  return Request(strHost, nPort, strUrlPath, nullptr, sink, timeouts);
}

HttpGetResult HttpGetRange(const std::string& strHost, uint16_t nPort, const std::string& strUrlPath,
                           const HttpByteRange& range, const HttpBodySink& sink,
                           const HttpTimeouts& timeouts) {
  return Request(strHost, nPort, strUrlPath, &range, sink, timeouts);
}
