/*
 * Parses the numbers in Content-Length and Content-Range answers, picks which validator to send as
 * If-Range, and builds the Range request lines for resuming a download; all functions are
 * stateless and share ReadNumber, which leaves the cursor unmoved on failure.
 */
#include "net/HttpFields.h"

namespace {

// Reads decimal digits at *pp into *pdwOut (at most 32 bits); false when there is none.
bool ReadNumber(const char** pp, uint32_t* pdwOut) {
  const char* p = *pp;
  if (*p < '0' || *p > '9') return false;
  uint64_t n = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    n = n * 10 + static_cast<unsigned>(*p - '0');
    // Checked after every digit, so an overlong digit run fails before the 64-bit sum can
    // overflow; "4294967296" is refused.
    if (n > 0xFFFFFFFFull) return false;
  }
  *pp = p;
  *pdwOut = static_cast<uint32_t>(n);
  return true;
}

}  // namespace

bool ParseContentLength(const char* sz, uint32_t* pdwOut) {
  uint32_t n = 0;
  if (!ReadNumber(&sz, &n) || *sz != '\0') return false;
  *pdwOut = n;
  return true;
}

bool ParseContentRange(const char* sz, ContentRange* pOut) {
  static const char kUnit[] = "bytes ";
  for (const char* u = kUnit; *u != '\0'; ++u, ++sz)
    if (*sz != *u) return false;
  ContentRange r;
  if (!ReadNumber(&sz, &r.dwFirst) || *sz++ != '-') return false;
  if (!ReadNumber(&sz, &r.dwLast) || *sz++ != '/') return false;
  if (!ReadNumber(&sz, &r.dwTotal) || *sz != '\0') return false;
  // "bytes 0-99/100" passes; "bytes 5-4/10" or "bytes 0-100/100" is refused.
  if (r.dwFirst > r.dwLast || r.dwLast >= r.dwTotal) return false;
  *pOut = r;
  return true;
}

bool IsSendableValidator(const std::string& str) {
  if (str.empty() || str.size() > kMaxValidator) return false;
  for (unsigned char c : str)
    if (c < 0x20 || c == 0x7F) return false;
  return true;
}

std::string ChooseIfRange(const std::string& strEtag, const std::string& strLastModified) {
  // A leading "W/" marks a weak tag, which is skipped.
  if (IsSendableValidator(strEtag) && strEtag.compare(0, 2, "W/") != 0) return strEtag;
  if (IsSendableValidator(strLastModified)) return strLastModified;
  return std::string();
}

std::string RangeRequestHeaders(uint32_t dwOffset, const std::string& strIfRange) {
  // An offset of 1000 gives "Range: bytes=1000-", open to the file's end.
  std::string str = "Range: bytes=" + std::to_string(dwOffset) + "-\r\n";
  if (!strIfRange.empty()) str += "If-Range: " + strIfRange + "\r\n";
  return str;
}
