#include "engine/Stage.h"

#include <cstdint>
#include <cstdio>
#include <vector>

#include "framework/DirectoryFiles.h"

namespace {

// 64-bit FNV-1a: spread well enough that the paths of one list do not meet by chance (and a
// run refuses the second of two that do, see the stage step), and the same on every system.
uint64_t HashOf(const std::string& s) {
  uint64_t h = 14695981039346656037ull;
  for (unsigned char c : s) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

}  // namespace

std::string StageDirectory(const std::string& strTarget) {
  return std::string(kWorkDirectoryName) + kLocalSeparator + strTarget + kLocalSeparator + "stage";
}

std::string FoldedLocalPath(const std::string& strLocalPath, const mbcs::CCodePage& cp) {
  std::string folded = mbcs::FoldNameCase(strLocalPath, cp);
  // "/" (0x2F) is never the second byte of a character.
  for (char& c : folded)
    if (c == '/') c = '\\';
  return folded;
}

std::string StagedPathOf(const std::string& strTarget, const std::string& strLocalPath,
                         const mbcs::CCodePage& cp) {
  char szName[24];
  snprintf(szName, sizeof szName, "%016llx.stg",
           static_cast<unsigned long long>(HashOf(FoldedLocalPath(strLocalPath, cp))));
  return StageDirectory(strTarget) + kLocalSeparator + std::string(szName, 2) + kLocalSeparator + szName;
}

std::string StagedDirectoryOf(const std::string& strStagedPath) {
  return strStagedPath.substr(0, strStagedPath.rfind(kLocalSeparator));
}

size_t ClearStage(const std::string& strStageDir, const std::set<std::string>& keep,
                  std::set<std::string>* pKept) {
  if (pKept != nullptr) pKept->clear();
  std::vector<std::string> files, directories;
  if (!ListDirectoryFiles(strStageDir.c_str(), &files, &directories)) return 0;
  size_t nRemoved = 0;
  auto take = [&](const std::string& strPath) {
    if (keep.count(strPath) != 0) {
      if (pKept != nullptr) pKept->insert(strPath);
    } else if (remove(strPath.c_str()) == 0) {
      ++nRemoved;
    }
  };
  for (const std::string& strName : files) take(strStageDir + kLocalSeparator + strName);
  // A directory left empty goes too: a stage of the next release makes what it needs, and a
  // start with nothing to do then finds the stage empty at once.
  for (const std::string& strDirName : directories) {
    const std::string strDir = strStageDir + kLocalSeparator + strDirName;
    if (!ListDirectoryFiles(strDir.c_str(), &files)) continue;
    bool bKeeps = false;
    for (const std::string& strName : files) {
      bKeeps = bKeeps || keep.count(strDir + kLocalSeparator + strName) != 0;
      take(strDir + kLocalSeparator + strName);
    }
    if (!bKeeps) RemoveEmptyDirectory(strDir.c_str());
  }
  return nRemoved;
}
