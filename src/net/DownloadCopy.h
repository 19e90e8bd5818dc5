// The temporary copy a download is written to, and its move to where the verified file goes
// (the stage, or a list's place in the work directory): the one write path of the downloaded
// bytes (and of their digests), the flush to disk and the move. Windows only. Used by one
// download thread at a time.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "net/CopyDigests.h"

// A complete copy whose target is held open by another process is retried this often, this
// far apart, before the download fails (about 3 s in all).
constexpr int kInstallRetries = 15;
constexpr DWORD kInstallRetryMs = 200;

class CDownloadCopy {
 public:
  CDownloadCopy() = default;
  // Closes the copy; the file stays.
  ~CDownloadCopy() { Close(); }
  CDownloadCopy(const CDownloadCopy&) = delete;
  CDownloadCopy& operator=(const CDownloadCopy&) = delete;

  // Creates (or truncates) the copy at szPath with fresh digests (a SHA-256 among them when
  // bSha256), creating its directory (one level: "updatetmp", a directory of a stage) when it
  // is missing; false when it cannot be created.
  bool StartAfresh(const char* szPath, bool bSha256);
  // Opens the copy at szPath and keeps its first dwKeep bytes, reading them back once for the
  // digests (a SHA-256 among them when bSha256); false when the file is shorter or cannot be
  // read and written.
  bool Continue(const char* szPath, uint32_t dwKeep, bool bSha256);
  // Appends dwSize bytes and takes them into the digests; false when not all were written.
  bool Write(const void* pData, DWORD dwSize);
  // Flushes the copy to the disk and closes it; false when either failed. Once complete, a
  // copy is on the disk before it can take the target's name.
  bool Finish();
  // Moves the finished copy over szTarget on the same volume (both lie in the work directory),
  // making the target's directory (one level) when it is missing and retrying a target that
  // is held open; false when the target stays as it was (the copy stays too).
  bool InstallAs(const char* szTarget);
  // Closes the copy, if open, without deleting it. Also called from another thread after the
  // writing thread was terminated.
  void Close();
  // Closes and deletes the copy.
  void Discard();
  // Closes the copy and lets it go: the file stays, and no later call of this object touches
  // it (a new copy begins empty, without a path).
  void Release();

  uint32_t Size() const { return m_dwSize; }
  // True when the disk refused to create, write or flush the copy for want of space, since the
  // copy was last started, continued or released.
  bool IsDiskFull() const { return m_bDiskFull; }
  CopyDigests& Digests() { return m_digests; }
  const std::string& Path() const { return m_strPath; }

 private:
  HANDLE m_hFile = INVALID_HANDLE_VALUE;
  std::string m_strPath;
  uint32_t m_dwSize = 0;  // bytes the copy holds
  bool m_bDiskFull = false;
  CopyDigests m_digests;
};
