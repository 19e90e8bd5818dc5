#include <dirent.h>
#include <sys/stat.h>

#include "framework/DirectoryFiles.h"

bool ListDirectoryFiles(const char* szDir, std::vector<std::string>* pNames) {
  pNames->clear();
  DIR* pDir = opendir(szDir);
  if (pDir == nullptr) return false;
  while (const dirent* pEntry = readdir(pDir)) {
    const std::string strPath = std::string(szDir) + "/" + pEntry->d_name;
    struct stat st;
    if (stat(strPath.c_str(), &st) == 0 && S_ISREG(st.st_mode)) pNames->push_back(pEntry->d_name);
  }
  closedir(pDir);
  return true;
}
