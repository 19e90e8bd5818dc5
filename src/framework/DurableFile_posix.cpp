/*
 * Writes the bytes to a sibling ".new" file, syncs it and renames it over szPath, so the target is
 * swapped in one rename.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "framework/DurableFile.h"

bool ReplaceFileDurably(const char* szPath, const std::string& bytes) {
  const std::string strNew = std::string(szPath) + ".new";
  int fd = open(strNew.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return false;
  bool bWritten = true;
  // write may store fewer bytes than asked, so the loop resumes from done; a zero or negative
  // return ends it as a failure.
  for (size_t done = 0; bWritten && done < bytes.size();) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    bWritten = n > 0;
    if (bWritten) done += static_cast<size_t>(n);
  }
  // The data must be on the disk before the new name points at it.
  bool bFlushed = bWritten && fsync(fd) == 0;
  // close runs even after a failed write or sync, releasing the descriptor; any failure removes
  // the ".new" file and leaves szPath as it was.
  if (close(fd) != 0 || !bFlushed || rename(strNew.c_str(), szPath) != 0) {
    unlink(strNew.c_str());
    return false;
  }
  return true;
}
