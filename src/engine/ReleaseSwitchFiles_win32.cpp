// The switch's file operations on Windows. Every move is a rename within a volume, written
// through: a copy across volumes (MOVEFILE_COPY_ALLOWED) would write into the target's name
// and leave it cut by an end at that moment.
#include <windows.h>

#include "engine/ReleaseSwitch.h"
#include "engine/ReleaseSwitchFiles.h"
#include "framework/FileBytes.h"
#include "framework/Handles.h"

namespace {

SwitchFileResult FromError(DWORD dwError) {
  switch (dwError) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return SWITCH_FILE_MISSING;
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS:
      return SWITCH_FILE_EXISTS;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return SWITCH_FILE_IN_USE;
    default:
      return SWITCH_FILE_FAILED;
  }
}

SwitchFileResult Result(BOOL bDone) { return bDone ? SWITCH_FILE_OK : FromError(GetLastError()); }

// What the system says of the file or directory at strPath, without access to its data and
// without keeping anyone else from it.
bool Identify(const std::string& strPath, BY_HANDLE_FILE_INFORMATION* pInfo) {
  win::UniqueFileHandle h(CreateFileA(strPath.c_str(), 0,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  return h && GetFileInformationByHandle(h.Get(), pInfo);
}

class CWindowsSwitchFiles : public CSwitchFiles {
 public:
  bool Exists(const std::string& strPath) override {
    return GetFileAttributesA(strPath.c_str()) != INVALID_FILE_ATTRIBUTES;
  }

  bool IsDirectory(const std::string& strPath) override {
    DWORD dwAttributes = GetFileAttributesA(strPath.c_str());
    return dwAttributes != INVALID_FILE_ATTRIBUTES && (dwAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  }

  bool IsSameFile(const std::string& strA, const std::string& strB) override {
    BY_HANDLE_FILE_INFORMATION a, b;
    return Identify(strA, &a) && Identify(strB, &b) && a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
           a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
  }

  bool IsOneVolume(const std::string& strDirA, const std::string& strDirB) override {
    // The handle follows junctions and symbolic links to the volume that holds the directory.
    // Two volumes with one serial number (a cloned disk) pass as one: the move then fails and
    // the switch is put back, never done by a copy.
    BY_HANDLE_FILE_INFORMATION a, b;
    return Identify(strDirA, &a) && Identify(strDirB, &b) && a.dwVolumeSerialNumber == b.dwVolumeSerialNumber;
  }

  SwitchFileResult Link(const std::string& strExisting, const std::string& strLink) override {
    // A running program's file and one another program holds without sharing it for writing
    // cannot be opened for writing; neither could they be replaced, and a link of them could
    // not be deleted again while they are so.
    {
      win::UniqueFileHandle h(CreateFileA(strExisting.c_str(), GENERIC_WRITE,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
      if (!h) {
        DWORD dwError = GetLastError();
        DWORD dwAttributes = GetFileAttributesA(strExisting.c_str());
        // A read-only file is no program's: waiting cannot help, it is renamed aside at once.
        if (dwError == ERROR_ACCESS_DENIED && dwAttributes != INVALID_FILE_ATTRIBUTES &&
            (dwAttributes & FILE_ATTRIBUTE_READONLY) != 0)
          return SWITCH_FILE_UNSUPPORTED;
        return FromError(dwError);
      }
    }
    // Not written through by itself: the write-through move that follows puts it on the disk,
    // as NTFS logs its changes in order.
    if (CreateHardLinkA(strLink.c_str(), strExisting.c_str(), nullptr)) return SWITCH_FILE_OK;
    DWORD dwError = GetLastError();
    // FAT and network shares answer that they cannot; NTFS stops at 1023 links of a file.
    if (dwError == ERROR_INVALID_FUNCTION || dwError == ERROR_NOT_SUPPORTED ||
        dwError == ERROR_TOO_MANY_LINKS)
      return SWITCH_FILE_UNSUPPORTED;
    return FromError(dwError);
  }

  SwitchFileResult Move(const std::string& strFrom, const std::string& strTo, bool bReplace) override {
    DWORD dwFlags = MOVEFILE_WRITE_THROUGH | (bReplace ? MOVEFILE_REPLACE_EXISTING : 0);
    return Result(MoveFileExA(strFrom.c_str(), strTo.c_str(), dwFlags));
  }

  SwitchFileResult Copy(const std::string& strFrom, const std::string& strTo) override {
    if (!CopyFileA(strFrom.c_str(), strTo.c_str(), TRUE)) return FromError(GetLastError());
    bool bFlushed = false;
    {
      win::UniqueFileHandle h(CreateFileA(strTo.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                          FILE_ATTRIBUTE_NORMAL, nullptr));
      bFlushed = h && FlushFileBuffers(h.Get());
    }
    if (bFlushed) return SWITCH_FILE_OK;
    DeleteFileA(strTo.c_str());
    return SWITCH_FILE_FAILED;
  }

  SwitchFileResult Remove(const std::string& strPath) override {
    if (DeleteFileA(strPath.c_str())) return SWITCH_FILE_OK;
    DWORD dwError = GetLastError();
    DWORD dwAttributes = GetFileAttributesA(strPath.c_str());
    // A read-only file was renamed aside as it stood; it is deleted all the same.
    if (dwError == ERROR_ACCESS_DENIED && dwAttributes != INVALID_FILE_ATTRIBUTES &&
        (dwAttributes & FILE_ATTRIBUTE_READONLY) != 0 &&
        SetFileAttributesA(strPath.c_str(), dwAttributes & ~FILE_ATTRIBUTE_READONLY)) {
      return Result(DeleteFileA(strPath.c_str()));
    }
    return FromError(dwError);
  }

  SwitchFileResult MakeDirectory(const std::string& strPath) override {
    return Result(CreateDirectoryA(strPath.c_str(), nullptr));
  }

  SwitchFileResult RemoveEmptyDirectory(const std::string& strPath) override {
    return Result(RemoveDirectoryA(strPath.c_str()));
  }

  bool ListDirectory(const std::string& strDir, std::vector<std::string>* pFiles,
                     std::vector<std::string>* pDirectories) override {
    pFiles->clear();
    pDirectories->clear();
    WIN32_FIND_DATAA data;
    HANDLE hFind = FindFirstFileA((strDir + "\\*").c_str(), &data);
    if (hFind == INVALID_HANDLE_VALUE) {
      DWORD dwError = GetLastError();
      return dwError == ERROR_FILE_NOT_FOUND || dwError == ERROR_PATH_NOT_FOUND;
    }
    do {
      const std::string name = data.cFileName;
      if (name == "." || name == "..") continue;
      ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? pDirectories : pFiles)->push_back(name);
    } while (FindNextFileA(hFind, &data));
    FindClose(hFind);
    return true;
  }

  SwitchFileResult ReadWhole(const std::string& strPath, size_t nMax, std::string* pBytes) override {
    pBytes->clear();
    win::UniqueFileHandle h(CreateFileA(strPath.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h) return FromError(GetLastError());
    LARGE_INTEGER size;
    if (!GetFileSizeEx(h.Get(), &size) || static_cast<unsigned long long>(size.QuadPart) > nMax)
      return SWITCH_FILE_FAILED;
    pBytes->resize(static_cast<size_t>(size.QuadPart));
    DWORD dwGot = 0;
    if (!pBytes->empty() &&
        (!ReadFile(h.Get(), &(*pBytes)[0], static_cast<DWORD>(pBytes->size()), &dwGot, nullptr) ||
         dwGot != pBytes->size())) {
      pBytes->clear();
      return SWITCH_FILE_FAILED;
    }
    return SWITCH_FILE_OK;
  }

  bool ReplaceWhole(const std::string& strPath, const std::string& strBytes) override {
    return ReplaceFileBytes(strPath.c_str(), strBytes);
  }

  void Pause(unsigned nMs) override { Sleep(nMs); }

  void Report(const std::string& strText) override { OutputDebugStringA(strText.c_str()); }
};

}  // namespace

CSwitchFiles& SystemSwitchFiles() {
  static CWindowsSwitchFiles files;
  return files;
}
