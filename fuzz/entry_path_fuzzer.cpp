// Any directory and name (split at the first NUL), under GBK and under a single-byte code page
// such as 1252: an accepted entry must map to a path that the system of that code page reads
// as a plain relative path inside the installation directory, and entries of ASCII text,
// which both code pages read alike, must get the same answer from both.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "engine/EntryPath.h"
#include "framework/MbcsText.h"

namespace {

// How the system names what a component opens: trailing dots and blanks dropped.
std::string Trimmed(std::string part) {
  while (!part.empty() && (part.back() == '.' || part.back() == ' ')) part.pop_back();
  return part;
}

bool NamesADevice(const std::string& part) {
  std::string base = mbcs::LowerAscii(Trimmed(part.substr(0, part.find('.'))));
  if (base == "con" || base == "prn" || base == "aux" || base == "nul" || base == "conin$" ||
      base == "conout$")
    return true;
  unsigned char digit = base.size() == 4 ? static_cast<unsigned char>(base[3]) : 0;
  return (base.compare(0, 3, "com") == 0 || base.compare(0, 3, "lpt") == 0) &&
         ((digit >= '1' && digit <= '9') || digit == 0xB9 || digit == 0xB2 || digit == 0xB3);
}

// The path as the system of cp reads it stays below the directory it is relative to.
void CheckInside(const std::string& path, const mbcs::CCodePage& cp) {
  if (path.empty() || mbcs::IsSeparator(path[0]) || path.find(':') != std::string::npos) abort();
  for (const std::string& part : mbcs::SplitAtSeparators(path, cp)) {
    if (Trimmed(part).empty() || NamesADevice(part)) abort();
    for (size_t i = 0; i < part.size(); ++i) {
      unsigned char c = static_cast<unsigned char>(part[i]);
      if (cp.IsLeadByte(c)) {
        if (i + 1 == part.size()) abort();  // a lead byte would swallow the separator after it
        ++i;
      } else if (IsForbiddenNameChar(c)) {
        abort();
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  size_t nul = input.find('\0');
  std::string dir = input.substr(0, nul);
  std::string name = nul == std::string::npos ? std::string() : input.substr(nul + 1);

  const mbcs::CCodePage* pages[] = {&mbcs::CCodePage::Gbk(), &mbcs::CCodePage::SingleByte()};
  bool accepted[2];
  std::string paths[2];
  for (int i = 0; i < 2; ++i) {
    accepted[i] = MapEntryToLocalPath(dir, name, &paths[i], *pages[i]);
    if (accepted[i]) CheckInside(paths[i], *pages[i]);
  }
  bool ascii = true;
  for (unsigned char c : input) ascii = ascii && c < 0x80;
  if (ascii && (accepted[0] != accepted[1] || paths[0] != paths[1])) abort();
  return 0;
}
