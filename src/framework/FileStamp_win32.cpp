#include <windows.h>

#include <string>
#include <unordered_map>

#include "framework/FileStamp.h"
#include "framework/Handles.h"
#include "framework/MbcsText.h"

namespace {

// Bytes asked of the directory at a time: a few hundred entries.
constexpr DWORD kDirectoryChunk = 64 * 1024;

uint64_t Join(DWORD dwHigh, DWORD dwLow) { return (static_cast<uint64_t>(dwHigh) << 32) | dwLow; }
uint64_t Join(const FILETIME& ft) { return Join(ft.dwHighDateTime, ft.dwLowDateTime); }
uint64_t Join(const LARGE_INTEGER& li) { return static_cast<uint64_t>(li.QuadPart); }

// A directory's files by folded name; a name the code page cannot tell apart from another, and
// a reparse point, are left out, so they are asked for alone.
struct DirectoryStamps {
  bool bRead = false;
  std::unordered_map<std::string, FileStamp> byName;
};

// The name as the file system compares it: the listing's names are in the system's code page.
std::string FoldedName(const std::string& strName) {
  return mbcs::FoldNameCase(strName, mbcs::SystemCodePage());
}

std::string AnsiName(const WCHAR* pName, DWORD cbName) {
  int cch = static_cast<int>(cbName / sizeof(WCHAR));
  BOOL bLossy = FALSE;
  int n = WideCharToMultiByte(CP_ACP, 0, pName, cch, nullptr, 0, nullptr, &bLossy);
  if (n <= 0 || bLossy) return std::string();
  std::string s(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_ACP, 0, pName, cch, &s[0], n, nullptr, nullptr);
  return s;
}

// Reads every entry of the directory with its number and change time, as the file's own
// handle would give them; false when the directory cannot be read.
bool ReadDirectory(const std::string& strDir, DirectoryStamps* pOut) {
  win::UniqueFileHandle hDir(CreateFileA(strDir.empty() ? "." : strDir.c_str(), FILE_LIST_DIRECTORY,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!hDir) return false;
  std::unique_ptr<LONGLONG[]> buffer(new LONGLONG[kDirectoryChunk / sizeof(LONGLONG)]);
  std::unordered_map<std::string, bool> ambiguous;
  FILE_INFO_BY_HANDLE_CLASS cls = FileIdBothDirectoryRestartInfo;
  std::string strFirst;  // the first name of the first chunk
  while (GetFileInformationByHandleEx(hDir.Get(), cls, buffer.get(), kDirectoryChunk)) {
    auto* p = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(buffer.get());
    // A system that starts the listing over instead of going on (seen with 32-bit programs
    // under emulation) would hold this loop for ever: the directory counts as unreadable,
    // and each file is asked by itself.
    std::string strHead(reinterpret_cast<const char*>(p->FileName), p->FileNameLength);
    if (cls == FileIdBothDirectoryRestartInfo)
      strFirst = strHead;
    else if (strHead == strFirst)
      return false;
    cls = FileIdBothDirectoryInfo;
    for (;;) {
      std::string strName = FoldedName(AnsiName(p->FileName, p->FileNameLength));
      // A reparse point (a symbolic link) is listed with the link's own size and times, which
      // do not follow the file it leads to, nor tell when it leads elsewhere: its file is
      // asked through its own handle.
      if ((p->FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && !strName.empty()) {
        pOut->byName.erase(strName);
        ambiguous[strName] = true;
      } else if (!strName.empty() && !ambiguous.count(strName)) {
        FileStamp stamp;
        stamp.nSize = Join(p->EndOfFile);
        stamp.nWriteTime = Join(p->LastWriteTime);
        stamp.nCreateTime = Join(p->CreationTime);
        stamp.nChangeTime = Join(p->ChangeTime);
        stamp.nFileIndex = Join(p->FileId);
        stamp.bDirectory = (p->FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        if (!pOut->byName.emplace(strName, stamp).second) {
          pOut->byName.erase(strName);
          ambiguous[strName] = true;
        }
      }
      if (p->NextEntryOffset == 0) break;
      p = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(reinterpret_cast<const char*>(p) +
                                                         p->NextEntryOffset);
    }
  }
  return GetLastError() == ERROR_NO_MORE_FILES;
}

}  // namespace

bool GetFileStamp(const char* szPath, FileStamp* pStamp) {
  // Asking for attributes only conflicts with no other opener, whatever it shares; the
  // backup flag lets a directory be opened as well.
  win::UniqueFileHandle hFile(CreateFileA(szPath, FILE_READ_ATTRIBUTES,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                          OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  BY_HANDLE_FILE_INFORMATION info;
  if (hFile && GetFileInformationByHandle(hFile.Get(), &info)) {
    pStamp->nSize = Join(info.nFileSizeHigh, info.nFileSizeLow);
    pStamp->nWriteTime = Join(info.ftLastWriteTime);
    pStamp->nCreateTime = Join(info.ftCreationTime);
    pStamp->nFileIndex = Join(info.nFileIndexHigh, info.nFileIndexLow);
    pStamp->bDirectory = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    // The file's number may be reused, and its creation time carried over to a file of the
    // same name made soon after; the change time tells such a file apart.
    FILE_BASIC_INFO basic;
    pStamp->nChangeTime = GetFileInformationByHandleEx(hFile.Get(), FileBasicInfo, &basic, sizeof basic)
                              ? Join(basic.ChangeTime)
                              : 0;
    return true;
  }
  // Some file systems open nothing for attributes: their directory entry still answers,
  // without the file's number or change time, so such a stamp never equals a full one.
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExA(szPath, GetFileExInfoStandard, &data)) return false;
  pStamp->nSize = Join(data.nFileSizeHigh, data.nFileSizeLow);
  pStamp->nWriteTime = Join(data.ftLastWriteTime);
  pStamp->nCreateTime = Join(data.ftCreationTime);
  pStamp->nChangeTime = 0;
  pStamp->nFileIndex = 0;
  pStamp->bDirectory = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  return true;
}

uint64_t CurrentFileTime() {
  FILETIME ft;
  GetSystemTimeAsFileTime(&ft);
  return Join(ft);
}

// Opening every file for its number costs many times what reading its directory costs.
struct CFileStamper::Impl {
  std::unordered_map<std::string, DirectoryStamps> directories;  // by directory path as given
};

CFileStamper::CFileStamper() : m_pImpl(new Impl) {}
CFileStamper::~CFileStamper() = default;

bool CFileStamper::Stamp(const char* szPath, FileStamp* pStamp) {
  const std::string strPath(szPath);
  size_t nSep = mbcs::FindLastSeparator(strPath, mbcs::SystemCodePage());
  std::string strDir = nSep == std::string::npos ? std::string() : strPath.substr(0, nSep);
  // "C:" alone is the drive's current directory, not its root.
  if (!strDir.empty() && strDir.back() == ':') strDir += '\\';
  std::string strName = nSep == std::string::npos ? strPath : strPath.substr(nSep + 1);
  DirectoryStamps& dir = m_pImpl->directories[strDir];
  if (!dir.bRead) {
    dir.bRead = true;
    if (!ReadDirectory(strDir, &dir)) dir.byName.clear();
  }
  auto it = dir.byName.find(FoldedName(strName));
  if (it != dir.byName.end() && strName != "." && strName != "..") {
    *pStamp = it->second;
    return true;
  }
  // Not found by its name as written (another form of it, a name the directory does not
  // hold, a directory that could not be read): the file itself is asked.
  return GetFileStamp(szPath, pStamp);
}
