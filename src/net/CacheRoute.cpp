/*
 * Checks that a URL path has the exact shape of a content object, records which cache a route
 * uses, and picks where a file's bytes come from after an object fetch ends.
 */
#include "net/CacheRoute.h"

#include <utility>

namespace {

bool IsLowerHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

bool HasPrefix(const std::string& str, size_t pos, const char* szPrefix) {
  return str.compare(pos, std::char_traits<char>::length(szPrefix), szPrefix) == 0;
}

}  // namespace

bool IsContentObjectPath(const std::string& strUrlPath) {
  // "/kv9update/<target>/objects/<2 hex>/<64 hex>.idx" or ".dat": the exact form the
  // publisher writes, so that no other path (a list, a release file) can pass for one.
  const char kTop[] = "/kv9update/";
  if (!HasPrefix(strUrlPath, 0, kTop)) return false;
  size_t pos = sizeof kTop - 1;
  size_t slash = strUrlPath.find('/', pos);
  // The target must be non-empty and cannot hold a slash, since the first slash after the top ends
  // it.
  if (slash == std::string::npos || slash == pos) return false;
  pos = slash + 1;
  if (!HasPrefix(strUrlPath, pos, "objects/")) return false;
  pos += 8;
  const size_t kHexName = 64;
  // After objects/ there must be exactly 71 characters: 2 hex, a slash, 64 hex and a 4-character
  // suffix.
  if (strUrlPath.size() != pos + 3 + kHexName + 4) return false;
  for (size_t i = 0; i < 2; ++i)
    if (!IsLowerHex(strUrlPath[pos + i])) return false;
  // The 64-hex name must begin with its directory's two characters, as in objects/ab/ab....
  if (strUrlPath[pos + 2] != '/' || strUrlPath.compare(pos + 3, 2, strUrlPath, pos, 2) != 0) return false;
  for (size_t i = 0; i < kHexName; ++i)
    if (!IsLowerHex(strUrlPath[pos + 3 + i])) return false;
  const std::string strSuffix = strUrlPath.substr(pos + 3 + kHexName);
  return strSuffix == ".idx" || strSuffix == ".dat";
}

void CCacheRoute::Use(uint32_t dwAddress, uint16_t nPort, std::string strHostHeader) {
  m_dwAddress = dwAddress;
  m_nPort = nPort;
  m_strHostHeader = std::move(strHostHeader);
  // The release store makes the address, port and Host written above visible to any thread whose
  // acquire load in IsLive sees true.
  m_bLive.store(true, std::memory_order_release);
}

NextSource NextSourceAfter(ObjectFetchEnd end, bool bThroughCache) {
  switch (end) {
    case OBJECTS_INSTALLED:
    case OBJECTS_STOPPED:
      return NEXT_NOTHING;
    case OBJECTS_SOURCE_FAULT:
      // The default case covers OBJECTS_NOT_USED and OBJECTS_LOCAL_FAULT, both of which go to the
      // release file whatever the source.
      return bThroughCache ? NEXT_OBJECTS_FROM_SERVER : NEXT_RELEASE_FILE;
    default:
      return NEXT_RELEASE_FILE;
  }
}
