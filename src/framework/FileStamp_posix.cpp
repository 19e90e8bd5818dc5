/*
 * Fills stamps from stat, converting posix seconds and nanoseconds into Windows file time so
 * stamps mean the same on both systems; creation time stays 0 and the change time is the inode's
 * ctime. CFileStamper keeps nothing and calls GetFileStamp for each path.
 */
#include <sys/stat.h>
#include <time.h>

#include "framework/FileStamp.h"

namespace {

// Seconds from 1601-01-01 to 1970-01-01, the two systems' epochs.
constexpr uint64_t kEpochDifference = 11644473600ull;

// Example: tv_sec 0, tv_nsec 250 gives 11644473600 × 10000000 + 2 = 116444736000000002; the
// remaining 50 ns are dropped.
uint64_t ToFileTime(const struct timespec& ts) {
  return (static_cast<uint64_t>(ts.tv_sec) + kEpochDifference) * 10000000ull +
         static_cast<uint64_t>(ts.tv_nsec) / 100u;
}

}  // namespace

bool GetFileStamp(const char* szPath, FileStamp* pStamp) {
  struct stat st;
  if (stat(szPath, &st) != 0) return false;
  pStamp->nSize = static_cast<uint64_t>(st.st_size);
  pStamp->nWriteTime = ToFileTime(st.st_mtim);
  pStamp->nCreateTime = 0;
  pStamp->nChangeTime = ToFileTime(st.st_ctim);
  pStamp->nFileIndex = static_cast<uint64_t>(st.st_ino);
  pStamp->bDirectory = S_ISDIR(st.st_mode);
  return true;
}

uint64_t CurrentFileTime() {
  struct timespec ts;
  // CLOCK_REALTIME counts from the same epoch as st_mtim and st_ctim, so its value compares with
  // stamped times.
  clock_gettime(CLOCK_REALTIME, &ts);
  return ToFileTime(ts);
}

// stat is as cheap as a directory walk here: nothing to keep.
struct CFileStamper::Impl {};

CFileStamper::CFileStamper() = default;
CFileStamper::~CFileStamper() = default;

bool CFileStamper::Stamp(const char* szPath, FileStamp* pStamp) { return GetFileStamp(szPath, pStamp); }
