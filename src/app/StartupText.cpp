#include "app/StartupText.h"

#include <cstdio>

#include "framework/MbcsText.h"

ArgumentNumbers ParseArgumentNumbers(const std::string& strArgument) {
  ArgumentNumbers numbers;
  int nFirst = 0;
  int nSecond = 0;
  sscanf(strArgument.c_str(), "%d,%d", &nFirst, &nSecond);
  numbers.nFirst = nFirst;
  numbers.nSecond = nSecond;
  return numbers;
}

std::string BuildWindowTitle(const std::string& strArgument) {
  std::string strTitle = "自动更新程序";
  if (strArgument == PLATFORM_ARGUMENT) {
    strTitle += " 大厅";
    strTitle += strArgument;
    return strTitle;
  }
  char szGame[100] = {};
  snprintf(szGame, sizeof(szGame), " 游戏(%d)", static_cast<int>(ParseArgumentNumbers(strArgument).nFirst));
  return strTitle + szGame;
}

std::string InstallDirOf(const std::string& strExePath, const mbcs::CCodePage& cp) {
  size_t nPos = mbcs::FindLastChar(strExePath, '\\', cp);
  return nPos == std::string::npos ? std::string() : strExePath.substr(0, nPos + 1);
}

std::string ShadowPathOf(const std::string& strExePath) {
  if (strExePath.size() < 3) return strExePath;
  return strExePath.substr(0, strExePath.size() - 3) + "san";
}

bool IsShadowPath(const std::string& strExePath, const mbcs::CCodePage& cp) {
  size_t nPos = mbcs::FindLastChar(strExePath, '\\', cp);
  if (nPos == std::string::npos) nPos = mbcs::FindLastChar(strExePath, '/', cp);
  std::string strName = nPos == std::string::npos ? strExePath : strExePath.substr(nPos + 1);
  return mbcs::EqualsNoCase(strName, "Pellarin.san");
}

namespace {

// The argument as one parameter of a command line: unchanged when that is unambiguous,
// otherwise in double quotes, where a quote is escaped by a backslash and only backslashes
// that precede a quote (or the closing quote) are doubled.
std::string QuoteArgument(const std::string& strArgument, const mbcs::CCodePage& cp) {
  if (!strArgument.empty() && strArgument.find_first_of(" \t\n\v\"") == std::string::npos) return strArgument;
  std::string strOut = "\"";
  size_t nBackslashes = 0;
  for (size_t i = 0; i < strArgument.size(); ++i) {
    char c = strArgument[i];
    if (cp.IsLeadByte(static_cast<unsigned char>(c)) && i + 1 < strArgument.size()) {
      strOut.append(strArgument, i, 2);
      ++i;
      nBackslashes = 0;
      continue;
    }
    if (c == '\\') {
      ++nBackslashes;
    } else {
      if (c == '"') strOut.append(nBackslashes + 1, '\\');
      nBackslashes = 0;
    }
    strOut += c;
  }
  strOut.append(nBackslashes, '\\');
  return strOut + "\"";
}

}  // namespace

std::string BuildCommandLine(const std::string& strPath, const std::string& strArgument,
                             const mbcs::CCodePage& cp) {
  // A path in quotes is taken whole: Windows names hold no quote, and the parser reads the
  // program's name up to the next quote without any escapes.
  return "\"" + strPath + "\" " + QuoteArgument(strArgument, cp);
}
