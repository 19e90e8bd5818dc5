// The system's ANSI code page, which the file system and the command line read narrow texts
// in: GBK on a Chinese system, single-byte on a Western one. Windows only.
#include <windows.h>

#include "framework/MbcsText.h"

namespace mbcs {

const CCodePage& SystemCodePage() {
  static const CCodePage s_cp = [] {
    CPINFO info = {};
    // One byte per character (1252), or UTF-8 (4), whose sequences never hold an ASCII
    // byte: both are scanned byte by byte.
    if (!GetCPInfo(CP_ACP, &info) || info.MaxCharSize != 2) return CCodePage::SingleByte();
    return CCodePage::FromLeadRanges(info.LeadByte, sizeof info.LeadByte);
  }();
  return s_cp;
}

}  // namespace mbcs
