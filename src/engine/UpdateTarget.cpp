#include <string>

#include "engine/Updater.h"
#include "framework/MbcsText.h"

bool IsValidUpdateTarget(const std::string& strTarget) {
  // The target names a directory under "updatetmp" and a directory of the server: it must
  // stay one plain component. "." is never a trail byte, so ".." needs no character scan.
  if (strTarget.empty() || strTarget.size() >= 260) return false;
  if (strTarget.find("..") != std::string::npos) return false;
  // It is a local directory name first: read as the system reads it.
  const mbcs::CCodePage& cp = mbcs::SystemCodePage();
  return !mbcs::ContainsChar(strTarget, '\\', cp) && !mbcs::ContainsChar(strTarget, '/', cp) &&
         !mbcs::ContainsChar(strTarget, ':', cp) && strTarget.find('\0') == std::string::npos;
}
