#include "net/HttpRequest.h"

namespace {

// A header value as text into *pstr; false (and "" stored) when absent or longer than the
// buffer, which holds every value the download uses.
bool QueryText(HINTERNET hRequest, DWORD dwInfo, std::string* pstr) {
  char sz[kMaxValidator + 1] = {};
  DWORD dwSize = sizeof sz;
  DWORD dwIndex = 0;
  pstr->clear();
  if (!HttpQueryInfoA(hRequest, dwInfo, sz, &dwSize, &dwIndex)) return false;
  pstr->assign(sz, dwSize < sizeof sz ? dwSize : 0);
  return true;
}

}  // namespace

win::UniqueInternet OpenGetRequest(HINTERNET hConnect, const std::string& strUrlPath,
                                   DWORD dwNoDataTimeoutMs) {
  // The request line stays HTTP/1.0; the keep-alive flag adds "Connection: Keep-Alive", so a
  // server that allows it keeps the connection and the next file costs no new connect.
  win::UniqueInternet hRequest(
      HttpOpenRequestA(hConnect, "GET", strUrlPath.c_str(), "HTTP/1.0", nullptr, nullptr,
                       INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_KEEP_CONNECTION, 0));
  // Set on the request: the same option on the session or connection does not reach the
  // receives of a request under every WinINet.
  if (hRequest)
    InternetSetOptionA(hRequest.Get(), INTERNET_OPTION_RECEIVE_TIMEOUT, &dwNoDataTimeoutMs,
                       sizeof dwNoDataTimeoutMs);
  return hRequest;
}

win::UniqueInternet OpenCacheRequest(HINTERNET hCacheConnect, const std::string& strUrlPath,
                                     const std::string& strHost, DWORD dwNoDataTimeoutMs,
                                     DWORD dwConnectTimeoutMs) {
  win::UniqueInternet hRequest = OpenGetRequest(hCacheConnect, strUrlPath, dwNoDataTimeoutMs);
  if (!hRequest) return hRequest;
  InternetSetOptionA(hRequest.Get(), INTERNET_OPTION_CONNECT_TIMEOUT, &dwConnectTimeoutMs,
                     sizeof dwConnectTimeoutMs);
  // The request names the cache's address as its host; the cache must ask the server for the
  // server's own name, so the one Host header is replaced, not added.
  const std::string strHeader = "Host: " + strHost + "\r\n";
  if (!HttpAddRequestHeadersA(hRequest.Get(), strHeader.c_str(), static_cast<DWORD>(strHeader.size()),
                              HTTP_ADDREQ_FLAG_ADD | HTTP_ADDREQ_FLAG_REPLACE))
    hRequest.Reset();
  return hRequest;
}

bool SendGetRequest(HINTERNET hRequest, uint32_t dwOffset, const std::string& strIfRange,
                    HttpAnswer* pAnswer) {
  return SendRequestWithHeaders(
      hRequest, dwOffset > 0 ? RangeRequestHeaders(dwOffset, strIfRange) : std::string(), pAnswer);
}

bool SendRequestWithHeaders(HINTERNET hRequest, const std::string& strHeaders, HttpAnswer* pAnswer) {
  if (!HttpSendRequestA(hRequest, strHeaders.empty() ? nullptr : strHeaders.c_str(),
                        static_cast<DWORD>(strHeaders.size()), nullptr, 0))
    return false;
  *pAnswer = HttpAnswer();
  std::string str;
  uint32_t dwStatus = 0;
  if (QueryText(hRequest, HTTP_QUERY_STATUS_CODE, &str) && ParseContentLength(str.c_str(), &dwStatus))
    pAnswer->dwStatus = dwStatus;
  pAnswer->bHasLength = QueryText(hRequest, HTTP_QUERY_CONTENT_LENGTH, &str) &&
                        ParseContentLength(str.c_str(), &pAnswer->dwLength);
  pAnswer->bHasRange =
      QueryText(hRequest, HTTP_QUERY_CONTENT_RANGE, &str) && ParseContentRange(str.c_str(), &pAnswer->range);
  QueryText(hRequest, HTTP_QUERY_ETAG, &pAnswer->strEtag);
  QueryText(hRequest, HTTP_QUERY_LAST_MODIFIED, &pAnswer->strLastModified);
  QueryText(hRequest, HTTP_QUERY_CONTENT_TYPE, &pAnswer->strContentType);
  return true;
}
