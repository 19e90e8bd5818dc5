#include "engine/DirectoryPath.h"

std::vector<std::string> DirectoryPrefixes(const std::string& strPath, const mbcs::CCodePage& cp) {
  std::vector<std::string> prefixes;
  std::string strCopy;
  strCopy.reserve(strPath.size());
  for (size_t i = 0; i < strPath.size(); ++i) {
    char c = strPath[i];
    if (cp.IsLeadByte(static_cast<unsigned char>(c)) && i + 1 < strPath.size()) {
      // A trail byte may have the code of "\": it is part of the character, not a separator.
      strCopy += c;
      strCopy += strPath[++i];
    } else if (mbcs::IsSeparator(c)) {
      if (!strCopy.empty()) prefixes.push_back(strCopy);
      strCopy += '\\';
    } else {
      strCopy += c;
    }
  }
  if (!strCopy.empty()) prefixes.push_back(strCopy);
  return prefixes;
}
