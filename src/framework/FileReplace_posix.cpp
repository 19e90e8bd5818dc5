// Replacing a small record file in one step, for the host build of the core.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "framework/FileBytes.h"

bool ReplaceFileBytes(const char* szPath, const std::string& strBytes) {
  const std::string strNew = std::string(szPath) + ".new";
  int fd = open(strNew.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return false;
  bool bWritten =
      write(fd, strBytes.data(), strBytes.size()) == static_cast<ssize_t>(strBytes.size()) && fsync(fd) == 0;
  bWritten = close(fd) == 0 && bWritten;
  if (bWritten && rename(strNew.c_str(), szPath) == 0) return true;
  unlink(strNew.c_str());
  return false;
}
