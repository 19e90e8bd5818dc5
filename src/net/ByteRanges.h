// Several byte ranges of one file in one HTTP request: the Range header that asks for them,
// how a run of ranges is cut into requests, and the strict reader of a multipart/byteranges
// answer that gives back the ranges' bytes one after the other. Portable: no Windows header.
// One thread at a time per reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "delta/ByteStreams.h"
#include "delta/FetchPlan.h"

// Most ranges one request asks for: their header line stays far below the 8 KiB a server
// usually allows for one (a range takes at most 42 bytes), and an answer's part headers
// (about 100 bytes a range) stay small beside blocks of kilobytes.
constexpr size_t kMaxRangesPerRequest = 32;

// The request header asking for count ranges from first, ended by CR LF:
// "Range: bytes=F-L,F-L\r\n". Every range must have a length above 0.
std::string RangeHeaderFor(const StoredRange* first, size_t count);

// One request of a fetch: ranges [nFirst, nFirst + nCount) of the plan.
struct RangeRequest {
  size_t nFirst = 0;
  size_t nCount = 0;
};

// Cuts nRanges ranges into requests of at most nPerRequest (> 0) each, in order.
std::vector<RangeRequest> SplitRangeRequests(size_t nRanges, size_t nPerRequest);

// True when the Content-Type value is multipart/byteranges with a boundary parameter (RFC
// 2046: 1 to 70 characters, quoted or not); stores the boundary in *pBoundary.
bool ParseByteRangesType(const std::string& strType, std::string* pBoundary);

// The body of a multipart/byteranges answer read as the bytes of the ranges asked for, one
// after the other: every part must carry exactly the next range asked for (Content-Range
// "bytes F-L/T" with T the file's size), in the order asked, with nothing after the closing
// delimiter but one CR LF. Anything else (another range, a range left out, a damaged
// delimiter, a body cut short) makes Read return -1, for good. Memory: one small buffer.
class CMultipartRanges : public CByteSource {
 public:
  // body: the answer's body; ranges: what was asked, in order; nTotal: the file's size.
  CMultipartRanges(CByteSource& body, std::string strBoundary, std::vector<StoredRange> ranges,
                   uint64_t nTotal);
  long long Read(void* buf, size_t len) override;

 private:
  // The next byte of the body, -1 at its end, -2 on a read error.
  int NextByte();
  // True when the next bytes are exactly str.
  bool Expect(const std::string& str);
  // Reads one header line without its CR LF; false past kMaxHeaderLine or without CR LF.
  bool ReadLine(std::string* pLine);
  // Reads the delimiter before part m_nPart (or the closing one) and the part's headers.
  bool StartNextPart();

  CByteSource& m_body;
  std::string m_strDelimiter;  // "--" and the boundary
  std::vector<StoredRange> m_ranges;
  uint64_t m_nTotal;
  size_t m_nPart = 0;     // parts begun so far
  uint64_t m_nLeft = 0;   // bytes of the current part not yet read
  bool m_bEnded = false;  // the closing delimiter and the body's end were read
  bool m_bFailed = false;
  std::vector<uint8_t> m_buffer;
  size_t m_nPos = 0;
  size_t m_nHave = 0;
};
