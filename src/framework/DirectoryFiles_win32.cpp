/*
 * Lists a directory through FindFirstFileA on szDir plus "\*" and FindNextFileA, sorting entries
 * by their directory attribute, and removes one with RemoveDirectoryA, which fails unless it is
 * empty.
 */
#include <windows.h>

#include "framework/DirectoryFiles.h"

bool ListDirectoryFiles(const char* szDir, std::vector<std::string>* pNames,
                        std::vector<std::string>* pDirectories) {
  pNames->clear();
  if (pDirectories != nullptr) pDirectories->clear();
  WIN32_FIND_DATAA data;
  HANDLE hFind = FindFirstFileA((std::string(szDir) + "\\*").c_str(), &data);
  if (hFind == INVALID_HANDLE_VALUE) return false;
  do {
    const std::string strName = data.cFileName;
    // Anything without the directory attribute counts as a file; "." and ".." carry that
    // attribute, so they are only filtered on the directory branch.
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
      pNames->push_back(strName);
    else if (pDirectories != nullptr && strName != "." && strName != "..")
      pDirectories->push_back(strName);
  } while (FindNextFileA(hFind, &data));
  FindClose(hFind);
  return true;
}

bool RemoveEmptyDirectory(const char* szDir) { return RemoveDirectoryA(szDir) != FALSE; }
