#include <windows.h>

#include "framework/DirectoryFiles.h"

bool ListDirectoryFiles(const char* szDir, std::vector<std::string>* pNames) {
  pNames->clear();
  WIN32_FIND_DATAA data;
  HANDLE hFind = FindFirstFileA((std::string(szDir) + "\\*").c_str(), &data);
  if (hFind == INVALID_HANDLE_VALUE) return false;
  do {
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) pNames->push_back(data.cFileName);
  } while (FindNextFileA(hFind, &data));
  FindClose(hFind);
  return true;
}
