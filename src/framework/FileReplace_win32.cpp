// Replacing a small record file in one step, as the installed files are replaced.
#include <windows.h>

#include "framework/FileBytes.h"
#include "framework/Handles.h"

bool ReplaceFileBytes(const char* szPath, const std::string& strBytes) {
  const std::string strNew = std::string(szPath) + ".new";
  bool bWritten = false;
  {
    win::UniqueFileHandle hFile(CreateFileA(strNew.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                            FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!hFile) return false;
    DWORD dwWritten = 0;
    // Flushed before the move: otherwise the file system may record the new name before the data.
    bWritten =
        WriteFile(hFile.Get(), strBytes.data(), static_cast<DWORD>(strBytes.size()), &dwWritten, nullptr) &&
        dwWritten == strBytes.size() && FlushFileBuffers(hFile.Get());
  }
  if (bWritten && MoveFileExA(strNew.c_str(), szPath, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return true;
  DeleteFileA(strNew.c_str());
  return false;
}
