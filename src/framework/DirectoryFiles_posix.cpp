/*
 * Lists a directory with opendir and readdir, sorting each entry by what stat reports for its
 * joined path, and removes a directory with rmdir, which fails unless it is empty.
 */
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include "framework/DirectoryFiles.h"

bool ListDirectoryFiles(const char* szDir, std::vector<std::string>* pNames,
                        std::vector<std::string>* pDirectories) {
  pNames->clear();
  if (pDirectories != nullptr) pDirectories->clear();
  DIR* pDir = opendir(szDir);
  if (pDir == nullptr) return false;
  while (const dirent* pEntry = readdir(pDir)) {
    const std::string strName = pEntry->d_name;
    const std::string strPath = std::string(szDir) + "/" + strName;
    struct stat st;
    // An entry that vanished after readdir, or cannot be stat'ed, is skipped without failing the
    // listing; stat follows symbolic links, so a link is sorted by its target.
    if (stat(strPath.c_str(), &st) != 0) continue;
    if (S_ISREG(st.st_mode))
      pNames->push_back(strName);
    else if (S_ISDIR(st.st_mode) && pDirectories != nullptr && strName != "." && strName != "..")
      pDirectories->push_back(strName);
  }
  closedir(pDir);
  return true;
}

bool RemoveEmptyDirectory(const char* szDir) { return rmdir(szDir) == 0; }
