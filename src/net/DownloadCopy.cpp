#include "net/DownloadCopy.h"

#include <memory>
#include <utility>

#include "framework/MbcsText.h"

namespace {

// A resumed copy's kept bytes are read back in chunks of this size.
constexpr DWORD kReadBackChunk = 1024 * 1024;

// True for the errors of a disk (or a quota) that has no room left.
bool IsDiskFullError(DWORD dwError) {
  return dwError == ERROR_DISK_FULL || dwError == ERROR_HANDLE_DISK_FULL;
}

// Makes the directory of strPath (one level: "updatetmp", a directory of a stage); true when it
// is there now, made meanwhile by another transfer too. The directory usually exists: this is
// asked only when a file cannot be made without it.
bool MakeDirectoryOf(const std::string& strPath) {
  size_t nSep = mbcs::FindLastSeparator(strPath, mbcs::SystemCodePage());
  return nSep != std::string::npos && (CreateDirectoryA(strPath.substr(0, nSep).c_str(), nullptr) ||
                                       GetLastError() == ERROR_ALREADY_EXISTS);
}

}  // namespace

bool CDownloadCopy::StartAfresh(const char* szPath, bool bSha256) {
  Close();
  m_strPath = szPath;
  m_dwSize = 0;
  m_bDiskFull = false;
  m_digests.Reset(bSha256);
  m_hFile = CreateFileA(szPath, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (m_hFile == INVALID_HANDLE_VALUE && GetLastError() == ERROR_PATH_NOT_FOUND && MakeDirectoryOf(m_strPath))
    m_hFile = CreateFileA(szPath, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (m_hFile == INVALID_HANDLE_VALUE) m_bDiskFull = IsDiskFullError(GetLastError());
  return m_hFile != INVALID_HANDLE_VALUE;
}

bool CDownloadCopy::Continue(const char* szPath, uint32_t dwKeep, bool bSha256) {
  Close();
  m_strPath = szPath;
  m_dwSize = 0;
  m_bDiskFull = false;
  m_digests.Reset(bSha256);
  m_hFile = CreateFileA(szPath, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                        FILE_ATTRIBUTE_NORMAL, nullptr);
  if (m_hFile == INVALID_HANDLE_VALUE) return false;
  std::unique_ptr<char[]> buffer(new char[kReadBackChunk]);
  for (uint32_t dwLeft = dwKeep; dwLeft > 0;) {
    DWORD dwWant = dwLeft < kReadBackChunk ? dwLeft : kReadBackChunk;
    DWORD dwGot = 0;
    if (!ReadFile(m_hFile, buffer.get(), dwWant, &dwGot, nullptr) || dwGot != dwWant) {
      Close();
      return false;
    }
    m_digests.Update(buffer.get(), dwGot);
    dwLeft -= dwGot;
  }
  // Whatever lay beyond the kept bytes is cut off: the rest comes from the server.
  if (!SetEndOfFile(m_hFile)) {
    Close();
    return false;
  }
  m_dwSize = dwKeep;
  return true;
}

bool CDownloadCopy::Write(const void* pData, DWORD dwSize) {
  DWORD dwWritten = 0;
  if (!WriteFile(m_hFile, pData, dwSize, &dwWritten, nullptr)) {
    m_bDiskFull = IsDiskFullError(GetLastError());
    return false;
  }
  if (dwWritten != dwSize) return false;
  // Every digest of the copy is taken here, from the bytes as they went to the file.
  m_digests.Update(pData, dwSize);
  m_dwSize += dwSize;
  return true;
}

bool CDownloadCopy::Finish() {
  if (m_hFile == INVALID_HANDLE_VALUE) return false;
  // Without the flush, a power loss soon after the move can leave the new name on an empty
  // or torn file: the file system may record the rename before the data.
  bool bFlushed = FlushFileBuffers(m_hFile) != FALSE;
  // A file system that allocates late finds the disk full only when the data goes out.
  if (!bFlushed) m_bDiskFull = IsDiskFullError(GetLastError());
  bool bClosed = CloseHandle(std::exchange(m_hFile, INVALID_HANDLE_VALUE)) != FALSE;
  return bFlushed && bClosed;
}

bool CDownloadCopy::InstallAs(const char* szTarget) {
  // A target that is still held gets a short grace (a list being read by a virus scanner, a
  // staged file by another program). Only a rename within the volume: across volumes a move
  // becomes a copy into the target itself, which an end at the wrong moment leaves cut; the
  // copies and their targets all lie in the work directory.
  for (int nTry = 0;; ++nTry) {
    if (MoveFileExA(m_strPath.c_str(), szTarget, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
      return true;
    DWORD dwError = GetLastError();
    if (dwError == ERROR_PATH_NOT_FOUND && nTry == 0 && MakeDirectoryOf(szTarget)) continue;
    if ((dwError != ERROR_ACCESS_DENIED && dwError != ERROR_SHARING_VIOLATION) || nTry >= kInstallRetries)
      return false;
    Sleep(kInstallRetryMs);
  }
}

void CDownloadCopy::Close() {
  if (m_hFile != INVALID_HANDLE_VALUE) CloseHandle(std::exchange(m_hFile, INVALID_HANDLE_VALUE));
}

void CDownloadCopy::Discard() {
  Close();
  if (!m_strPath.empty()) DeleteFileA(m_strPath.c_str());
}

void CDownloadCopy::Release() {
  Close();
  m_strPath.clear();
  m_dwSize = 0;
  m_bDiskFull = false;
  m_digests = CopyDigests();
}
