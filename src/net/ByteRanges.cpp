/*
 * Builds the Range header for a run of stored ranges, cuts a run of ranges into request-sized
 * groups, takes the boundary out of a multipart/byteranges Content-Type, and reads such an answer
 * back as the bare bytes of its parts. CMultipartRanges::Read calls StartNextPart whenever the
 * current part is used up. StartNextPart reads the delimiter and part headers byte by byte through
 * NextByte and Expect, from the same buffer Read then drains. Once any step fails, m_bFailed stays
 * set and every later Read returns -1.
 */
#include "net/ByteRanges.h"

#include <cstring>
#include <utility>

#include "net/HttpFields.h"

namespace {

// Read in pieces of this size: the part headers are read byte by byte from it.
constexpr size_t kBodyBufferBytes = 16 * 1024;
// Longest part header line read; the ones a server sends are far shorter.
constexpr size_t kMaxHeaderLine = 512;
// RFC 2046 bounds a boundary to 70 characters.
constexpr size_t kMaxBoundary = 70;

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool StartsWithNoCase(const std::string& str, size_t pos, const char* szPrefix) {
  size_t n = strlen(szPrefix);
  // A pos past the end, or too few characters left, gives false without reading past the string;
  // szPrefix must be lowercase, since only str is lowered.
  if (pos > str.size() || str.size() - pos < n) return false;
  for (size_t i = 0; i < n; ++i)
    if (LowerAscii(str[pos + i]) != szPrefix[i]) return false;
  return true;
}

size_t SkipSpaces(const std::string& str, size_t pos) {
  while (pos < str.size() && (str[pos] == ' ' || str[pos] == '\t')) ++pos;
  return pos;
}

}  // namespace

std::string RangeHeaderFor(const StoredRange* first, size_t count) {
  std::string str = "Range: bytes=";
  for (size_t i = 0; i < count; ++i) {
    if (i > 0) str += ',';
    // The last byte is inclusive, nFirst + nLength - 1: nFirst 100 with nLength 50 gives 100-149.
    str += std::to_string(first[i].nFirst) + '-' + std::to_string(first[i].nFirst + first[i].nLength - 1);
  }
  return str + "\r\n";
}

std::vector<RangeRequest> SplitRangeRequests(size_t nRanges, size_t nPerRequest) {
  std::vector<RangeRequest> requests;
  for (size_t i = 0; i < nRanges; i += nPerRequest)
    requests.push_back({i, nRanges - i < nPerRequest ? nRanges - i : nPerRequest});
  return requests;
}

bool ParseByteRangesType(const std::string& strType, std::string* pBoundary) {
  size_t pos = SkipSpaces(strType, 0);
  if (!StartsWithNoCase(strType, pos, "multipart/byteranges")) return false;
  pos += strlen("multipart/byteranges");
  // Parameters: ; name=value, the one wanted being boundary.
  while (pos < strType.size()) {
    pos = SkipSpaces(strType, pos);
    if (pos >= strType.size()) break;
    if (strType[pos] != ';') return false;
    pos = SkipSpaces(strType, pos + 1);
    size_t eq = strType.find('=', pos);
    if (eq == std::string::npos) return false;
    // Only a name of exactly the eight letters of boundary counts, in any case; a name such as
    // boundaryx is skipped.
    bool bBoundary = eq - pos == strlen("boundary") && StartsWithNoCase(strType, pos, "boundary");
    std::string strValue;
    pos = eq + 1;
    // A quoted value ends at the next double quote, which is stepped over; a quote never closed
    // fails.
    if (pos < strType.size() && strType[pos] == '"') {
      size_t close = strType.find('"', pos + 1);
      if (close == std::string::npos) return false;
      strValue = strType.substr(pos + 1, close - pos - 1);
      pos = close + 1;
    } else {
      size_t end = pos;
      while (end < strType.size() && strType[end] != ';' && strType[end] != ' ' && strType[end] != '\t')
        ++end;
      strValue = strType.substr(pos, end - pos);
      pos = end;
    }
    // Other parameters are skipped, and the first boundary parameter decides: nothing after it is
    // looked at.
    if (!bBoundary) continue;
    if (strValue.empty() || strValue.size() > kMaxBoundary) return false;
    for (char c : strValue)
      if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) return false;
    *pBoundary = strValue;
    return true;
  }
  // Reached when the parameters end without a boundary.
  return false;
}

CMultipartRanges::CMultipartRanges(CByteSource& body, std::string strBoundary,
                                   std::vector<StoredRange> ranges, uint64_t nTotal)
    : m_body(body),
      m_strDelimiter("--" + std::move(strBoundary)),
      m_ranges(std::move(ranges)),
      m_nTotal(nTotal),
      m_buffer(kBodyBufferBytes) {}

int CMultipartRanges::NextByte() {
  if (m_nPos == m_nHave) {
    long long got = m_body.Read(m_buffer.data(), m_buffer.size());
    if (got < 0) return -2;
    if (got == 0) return -1;
    m_nPos = 0;
    m_nHave = static_cast<size_t>(got);
  }
  // The buffer holds uint8_t, so a byte comes back as 0 to 255 and never equals -1 or -2.
  return m_buffer[m_nPos++];
}

bool CMultipartRanges::Expect(const std::string& str) {
  for (char c : str)
    if (NextByte() != static_cast<unsigned char>(c)) return false;
  return true;
}

bool CMultipartRanges::ReadLine(std::string* pLine) {
  pLine->clear();
  for (;;) {
    int c = NextByte();
    if (c < 0) return false;
    // A CR must be followed by LF; a lone LF stays in the line.
    if (c == '\r') return NextByte() == '\n';
    // A line of exactly kMaxHeaderLine characters is accepted; one more character fails.
    if (pLine->size() == kMaxHeaderLine) return false;
    pLine->push_back(static_cast<char>(c));
  }
}

bool CMultipartRanges::StartNextPart() {
  if (m_nPart == 0) {
    // The body may begin with the CR LF that RFC 2046 counts as part of the first delimiter.
    int c = NextByte();
    if (c == '\r') {
      if (NextByte() != '\n' || !Expect(m_strDelimiter)) return false;
    } else if (c != '-' || !Expect(m_strDelimiter.substr(1))) {
      return false;
    }
  } else if (!Expect("\r\n" + m_strDelimiter)) {
    return false;
  }
  int c1 = NextByte();
  int c2 = NextByte();
  if (c1 == '-' && c2 == '-') {
    // The closing delimiter: only after every range, and then at most one CR LF.
    if (m_nPart != m_ranges.size()) return false;
    int c = NextByte();
    // After an optional CR LF, the body must end (-1); a read error (-2) or any further byte
    // fails.
    if (c == '\r' && NextByte() == '\n') c = NextByte();
    m_bEnded = c == -1;
    return m_bEnded;
  }
  // A part beyond the ranges asked for fails.
  if (c1 != '\r' || c2 != '\n' || m_nPart == m_ranges.size()) return false;
  const StoredRange& want = m_ranges[m_nPart];
  bool bHasRange = false;
  std::string strLine;
  for (;;) {
    if (!ReadLine(&strLine)) return false;
    if (strLine.empty()) break;
    if (!StartsWithNoCase(strLine, 0, "content-range:")) continue;
    ContentRange range;
    // A second Content-Range fails, since bHasRange is already true.
    if (bHasRange ||
        !ParseContentRange(strLine.c_str() + SkipSpaces(strLine, strlen("content-range:")), &range))
      return false;
    // With nFirst 100, nLength 50 and m_nTotal 1000, the header must parse as 100-149 of 1000.
    bHasRange = range.dwFirst == want.nFirst && range.dwLast == want.nFirst + want.nLength - 1 &&
                range.dwTotal == m_nTotal;
    if (!bHasRange) return false;
  }
  if (!bHasRange) return false;
  m_nLeft = want.nLength;
  ++m_nPart;
  return true;
}

long long CMultipartRanges::Read(void* buf, size_t len) {
  if (m_bFailed) return -1;
  // A loop, so that after a part is used up the next one begins at once; the closing delimiter
  // sets m_bEnded, and the next pass returns 0.
  while (m_nLeft == 0) {
    if (m_bEnded) return 0;
    if (!StartNextPart()) {
      m_bFailed = true;
      return -1;
    }
  }
  size_t want = len < m_nLeft ? len : static_cast<size_t>(m_nLeft);
  long long got;
  // Bytes NextByte already buffered must be given out first, or they would be lost. Only once the
  // buffer is drained does Read go to the body itself, asking for at most want bytes, so no byte
  // past the part is taken.
  if (m_nPos < m_nHave) {
    got = static_cast<long long>(want < m_nHave - m_nPos ? want : m_nHave - m_nPos);
    memcpy(buf, m_buffer.data() + m_nPos, static_cast<size_t>(got));
    m_nPos += static_cast<size_t>(got);
  } else {
    got = m_body.Read(buf, want);
    // The body ends inside a part: cut short.
    if (got <= 0) {
      m_bFailed = true;
      return -1;
    }
  }
  m_nLeft -= static_cast<uint64_t>(got);
  return got;
}
