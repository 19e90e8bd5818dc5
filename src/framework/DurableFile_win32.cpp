/*
 * Writes and flushes szPath + ".new" through a handle closed at the end of its block, then moves
 * it over szPath with MoveFileExA, deleting the new file on any failure.
 */
#include <windows.h>

#include "framework/DurableFile.h"
#include "framework/Handles.h"

bool ReplaceFileDurably(const char* szPath, const std::string& bytes) {
  const std::string strNew = std::string(szPath) + ".new";
  bool bDone;
  {
    // Share mode 0 keeps other openers out while the file is written; CREATE_ALWAYS truncates a
    // ".new" left behind by an earlier failed attempt.
    win::UniqueFileHandle hFile(
        CreateFileA(strNew.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!hFile) return false;
    DWORD dwWritten = 0;
    bDone = WriteFile(hFile.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &dwWritten, nullptr) &&
            dwWritten == bytes.size();
    // The data must be on the disk before the new name points at it.
    bDone = bDone && FlushFileBuffers(hFile.Get());
  }
  // Runs after the block has closed the handle; MOVEFILE_WRITE_THROUGH returns only once the move
  // is on the disk.
  bDone = bDone && MoveFileExA(strNew.c_str(), szPath, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
  if (!bDone) DeleteFileA(strNew.c_str());
  return bDone;
}
