#include "engine/EntryPath.h"

#include <vector>

#include "framework/MbcsText.h"

namespace {

// A digit of a COM or LPT device: "1" to "9", and the superscripts the system counts as digits
// too, which a single-byte code page such as 1252 holds as 0xB9, 0xB2 and 0xB3 ("COM\xB9" is a
// device there). In a double-byte code page these bytes lead, so a name ending in one is no
// well-formed text and refused before this test.
bool IsDeviceDigit(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  return (u >= '1' && u <= '9') || u == 0xB9 || u == 0xB2 || u == 0xB3;
}

// Windows opens these as devices in any directory, with or without an extension.
bool IsDeviceName(const std::string& part) {
  // "." (0x2E) is never a trail byte of any code page, so a plain search finds the extension.
  std::string base = part.substr(0, part.find('.'));
  while (!base.empty() && base.back() == ' ') base.pop_back();
  base = mbcs::LowerAscii(base);
  if (base == "con" || base == "prn" || base == "aux" || base == "nul" || base == "conin$" ||
      base == "conout$")
    return true;
  return base.size() == 4 && (base.compare(0, 3, "com") == 0 || base.compare(0, 3, "lpt") == 0) &&
         IsDeviceDigit(base[3]);
}

// Appends the non-empty components of text to parts; false if any is unsafe.
bool CollectComponents(const std::string& text, const mbcs::CCodePage& cp, std::vector<std::string>* parts) {
  for (const std::string& part : mbcs::SplitAtSeparators(text, cp)) {
    if (part.empty()) continue;  // doubled, leading or trailing separators add nothing
    if (!IsSafePathComponent(part, cp)) return false;
    parts->push_back(part);
  }
  return true;
}

}  // namespace

bool IsSafePathComponent(const std::string& strPart, const mbcs::CCodePage& cp) {
  if (strPart.empty()) return false;
  // Windows drops trailing dots and blanks, so "..", "... " and " " all name a parent or nothing.
  bool onlyDotsAndBlanks = true;
  for (size_t i = 0; i < strPart.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(strPart[i]);
    if (cp.IsLeadByte(c)) {
      // A lead byte without a valid trail byte is no text of the code page: the system's
      // conversion of such a name is not ours to guess, and it could hide a ":" or a "."
      // from this scan.
      if (i + 1 >= strPart.size() || !cp.IsTrailByte(static_cast<unsigned char>(strPart[i + 1])))
        return false;
      onlyDotsAndBlanks = false;
      ++i;  // the trail byte, "\" included, is part of the character
      continue;
    }
    if (IsForbiddenNameChar(c)) return false;
    if (c != '.' && c != ' ') onlyDotsAndBlanks = false;
  }
  return !onlyDotsAndBlanks && !IsDeviceName(strPart);
}

bool MapEntryToLocalPath(const std::string& strDir, const std::string& strName, std::string* out,
                         const mbcs::CCodePage& cp) {
  if (strDir.empty() || strName.empty()) return false;
  std::vector<std::string> parts;
  bool isRoot = strDir == "/" || strDir == "\\";
  if (!isRoot) {
    // Two leading separators start a UNC or device path ("\\server\share", "\\?\C:\").
    if (strDir.size() >= 2 && mbcs::IsSeparator(strDir[0]) && mbcs::IsSeparator(strDir[1])) return false;
    if (!CollectComponents(strDir, cp, &parts)) return false;
  }
  size_t dirParts = parts.size();
  if (!CollectComponents(strName, cp, &parts) || parts.size() == dirParts) return false;
  std::string path;
  for (const std::string& part : parts) {
    if (!path.empty()) path += kLocalSeparator;
    path += part;
  }
  *out = path;
  return true;
}

bool IsSameWindowsName(const std::string& strPart, const char* szName) {
  // "." and " " are never trail bytes, so stripping them cannot cut a character.
  size_t end = strPart.find_last_not_of(". ");
  return end != std::string::npos && mbcs::EqualsNoCase(strPart.substr(0, end + 1), szName);
}

namespace {

// True when part may be the short 8.3 alias Windows gives "updatetmp": "UPDATE~1", or the
// hashed form "UPxxxx~1" of a crowded directory. A false match only skips a rare name.
bool MayBeWorkDirectoryAlias(const std::string& part) {
  std::string upper = mbcs::LowerAscii(part);
  size_t tilde = upper.find('~');
  return upper.size() <= 8 && upper.compare(0, 2, "up") == 0 && tilde != std::string::npos &&
         tilde + 1 < upper.size() && upper.find_first_not_of("0123456789", tilde + 1) == std::string::npos;
}

}  // namespace

bool IsInWorkDirectory(const std::string& strLocalPath, const mbcs::CCodePage& cp) {
  for (const std::string& part : mbcs::SplitAtSeparators(strLocalPath, cp)) {
    if (part.empty()) continue;
    return IsSameWindowsName(part, kWorkDirectoryName) || MayBeWorkDirectoryAlias(part);
  }
  return false;
}

bool IsNeverInstalled(const std::string& strLocalPath, const mbcs::CCodePage& cp) {
  if (IsInWorkDirectory(strLocalPath, cp)) return true;
  size_t slash = mbcs::FindLastSeparator(strLocalPath, cp);
  return IsSameWindowsName(slash == std::string::npos ? strLocalPath : strLocalPath.substr(slash + 1),
                           "winmm.dll");
}
