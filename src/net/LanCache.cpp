#include "net/LanCache.h"

namespace {

// Limits of a DNS name in its text form (RFC 1035): labels of 63 bytes, names of 253.
constexpr size_t kMaxLabel = 63;
constexpr size_t kMaxName = 253;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool IsHexDigit(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool IsNameByte(char c) {
  return IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '_';
}

// A label the system's address parser reads as a number: decimal (octal with a leading 0 is
// digits too) or "0x" and hexadecimal digits.
bool IsNumericLabel(const std::string& strLabel) {
  size_t start = 0;
  if (strLabel.size() > 2 && strLabel[0] == '0' && (strLabel[1] == 'x' || strLabel[1] == 'X')) start = 2;
  for (size_t i = start; i < strLabel.size(); ++i)
    if (start == 2 ? !IsHexDigit(strLabel[i]) : !IsDigit(strLabel[i])) return false;
  return true;
}

}  // namespace

bool LanCacheNameFor(const std::string& strHost, std::string* pName) {
  // An absolute name ("example.net.") ends in the root's empty label.
  const bool bAbsolute = !strHost.empty() && strHost.back() == '.';
  const std::string strBody = bAbsolute ? strHost.substr(0, strHost.size() - 1) : strHost;
  if (strBody.empty() || sizeof kLanCacheLabel + strBody.size() > kMaxName) return false;
  std::string strLabel;
  for (size_t i = 0; i <= strBody.size(); ++i) {
    if (i == strBody.size() || strBody[i] == '.') {
      if (strLabel.empty() || strLabel.size() > kMaxLabel) return false;
      if (i == strBody.size() && IsNumericLabel(strLabel)) return false;
      strLabel.clear();
    } else if (!IsNameByte(strBody[i])) {
      return false;
    } else {
      strLabel += strBody[i];
    }
  }
  *pName = std::string(kLanCacheLabel) + "." + strHost;
  return true;
}

bool IsPrivateCacheAddress(uint32_t dwAddress) {
  const uint32_t a = dwAddress >> 24, b = (dwAddress >> 16) & 0xFF;
  return a == 10 || a == 127 || (a == 172 && b >= 16 && b <= 31) || (a == 192 && b == 168) ||
         (a == 169 && b == 254);
}

bool ChooseLanCache(const std::vector<uint32_t>& answers, uint32_t* pAddress) {
  if (answers.empty()) return false;
  for (uint32_t dwAddress : answers)
    if (!IsPrivateCacheAddress(dwAddress)) return false;
  *pAddress = answers.front();
  return true;
}

std::string LanCacheHostHeader(const std::string& strHost, uint16_t nPort) {
  return nPort == 80 ? strHost : strHost + ":" + std::to_string(nPort);
}

std::string Ipv4Text(uint32_t dwAddress) {
  return std::to_string(dwAddress >> 24) + "." + std::to_string((dwAddress >> 16) & 0xFF) + "." +
         std::to_string((dwAddress >> 8) & 0xFF) + "." + std::to_string(dwAddress & 0xFF);
}
