#include <windows.h>

#include "framework/FileStamp.h"
#include "framework/Handles.h"

namespace {

uint64_t Join(DWORD dwHigh, DWORD dwLow) { return (static_cast<uint64_t>(dwHigh) << 32) | dwLow; }
uint64_t Join(const FILETIME& ft) { return Join(ft.dwHighDateTime, ft.dwLowDateTime); }

}  // namespace

bool GetFileStamp(const char* szPath, FileStamp* pStamp) {
  // Asking for attributes only conflicts with no other opener, whatever it shares; the
  // backup flag lets a directory be opened as well.
  win::UniqueFileHandle hFile(CreateFileA(szPath, FILE_READ_ATTRIBUTES,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                          OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  BY_HANDLE_FILE_INFORMATION info;
  if (hFile.Get() != INVALID_HANDLE_VALUE && GetFileInformationByHandle(hFile.Get(), &info)) {
    pStamp->nSize = Join(info.nFileSizeHigh, info.nFileSizeLow);
    pStamp->nWriteTime = Join(info.ftLastWriteTime);
    pStamp->nCreateTime = Join(info.ftCreationTime);
    pStamp->nFileIndex = Join(info.nFileIndexHigh, info.nFileIndexLow);
    pStamp->bDirectory = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    // The file's number may be reused, and its creation time carried over to a file of the
    // same name made soon after; the change time tells such a file apart.
    FILE_BASIC_INFO basic;
    pStamp->nChangeTime = GetFileInformationByHandleEx(hFile.Get(), FileBasicInfo, &basic, sizeof basic)
                              ? static_cast<uint64_t>(basic.ChangeTime.QuadPart)
                              : 0;
    return true;
  }
  // Some file systems open nothing for attributes: their directory entry still answers,
  // without the file's number.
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
