// One GET request on the update server's connection and what the headers of its answer say.
// Windows only (WinINet). Called on the download thread.
#pragma once

#include <windows.h>
#include <wininet.h>

#include <cstdint>
#include <string>

#include "framework/Handles.h"
#include "net/HttpFields.h"

// What the download needs to know of an answer before reading its body.
struct HttpAnswer {
  DWORD dwStatus = 0;           // status code; 0 when it could not be read
  bool bHasLength = false;      // a Content-Length that is a 32-bit number came
  uint32_t dwLength = 0;        // its value: bytes of this answer's body
  bool bHasRange = false;       // a Content-Range of the form "bytes F-L/T" came
  ContentRange range;           // its value
  std::string strEtag;          // ETag, "" when none or too long
  std::string strLastModified;  // Last-Modified, "" when none or too long
  std::string strContentType;   // Content-Type, "" when none or too long
};

// Opens a GET request for strUrlPath (sent without percent-encoding) with the version
// "HTTP/1.0" on hConnect, asking to keep the connection for the next request and giving up a
// receive that brings no byte for dwNoDataTimeoutMs; an empty handle when it cannot be opened.
win::UniqueInternet OpenGetRequest(HINTERNET hConnect, const std::string& strUrlPath,
                                   DWORD dwNoDataTimeoutMs);

// As OpenGetRequest, for a LAN cache on hCacheConnect: the request carries strHost as its Host
// (the server's, not the cache's address), and a connection that is not made within
// dwConnectTimeoutMs fails.
win::UniqueInternet OpenCacheRequest(HINTERNET hCacheConnect, const std::string& strUrlPath,
                                     const std::string& strHost, DWORD dwNoDataTimeoutMs,
                                     DWORD dwConnectTimeoutMs);

// Sends the request (with Range and If-Range headers for dwOffset > 0, see
// RangeRequestHeaders) and reads the headers of the answer into *pAnswer; false when no
// answer came (no connection, a closed connection, the timeout).
bool SendGetRequest(HINTERNET hRequest, uint32_t dwOffset, const std::string& strIfRange,
                    HttpAnswer* pAnswer);

// As SendGetRequest, with strHeaders (each line ended by CR LF, "" for none) as the request's
// own headers.
bool SendRequestWithHeaders(HINTERNET hRequest, const std::string& strHeaders, HttpAnswer* pAnswer);
