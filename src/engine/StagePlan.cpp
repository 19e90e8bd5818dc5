/*
 * Works out which directory levels a switch must create, and whether each file's parent will
 * exist. Both functions compare paths after FoldedLocalPath, so spellings that differ only in
 * ASCII case or slash direction count as one directory.
 */
#include "engine/StagePlan.h"

#include <set>

#include "engine/DirectoryPath.h"
#include "engine/Stage.h"

std::vector<std::string> DirectoriesToCreate(const std::vector<std::string>& listed,
                                             const DirectoryExists& exists, const mbcs::CCodePage& cp) {
  std::vector<std::string> created;
  std::set<std::string> seen;
  for (const std::string& strListed : listed) {
    if (strListed.size() > kMaxDirectoryPath) continue;
    for (const std::string& strDir : DirectoryPrefixes(strListed, cp)) {
      // Once folded, "Data/A" and "data\a" meet here, so exists is asked once per level and no
      // level is added twice.
      if (!seen.insert(FoldedLocalPath(strDir, cp)).second) continue;
      if (!exists(strDir)) created.push_back(strDir);
    }
  }
  return created;
}

bool WillHaveDirectory(const std::string& strLocal, const std::vector<std::string>& created,
                       const DirectoryExists& exists, const mbcs::CCodePage& cp) {
  size_t nSeparator = mbcs::FindLastSeparator(strLocal, cp);
  // With no separator, the file sits in the installation directory itself.
  if (nSeparator == std::string::npos) return true;
  const std::string strDir = strLocal.substr(0, nSeparator);
  const std::string strFolded = FoldedLocalPath(strDir, cp);
  for (const std::string& strCreated : created)
    if (FoldedLocalPath(strCreated, cp) == strFolded) return true;
  return exists(strDir);
}
