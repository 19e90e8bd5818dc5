// A work-list entry as the transfer that fetches it: its local path and URL (both within the
// run's limits), the checksum the list names and, in a keyed run, the signed size and SHA-256,
// and its block data (content objects, or an older publication's per-path block data) when the
// block list has a row for it.
#include <string>

#include "delta/ObjectPath.h"
#include "engine/EntryPath.h"
#include "engine/RunSteps.h"
#include "engine/TransferLane.h"

namespace {

// Longest local path and URL path the run builds (they must fit a MAX_PATH buffer).
constexpr size_t kMaxPath = 259;
// ".idx" and ".dat": what a per-path block data URL adds to the file's path.
constexpr size_t kBlockFileSuffixBytes = 4;

bool IsInstallDirectory(const std::string& strDir) { return strDir == "/" || strDir == "\\"; }

}  // namespace

EntryStep PrepareEntry(const CUpdateRun& run, const FileEntry& entry, TransferJob* pJob) {
  std::string strLocal;
  if (!MapEntryToLocalPath(entry.m_strDir, entry.m_strName, &strLocal) || strLocal.size() > kMaxPath)
    return ENTRY_FAILED;
  if (entry.m_nKind == FILE_KIND_DIRECTORY) return ENTRY_DIRECTORY;
  std::string strUrl = run.UrlDirectory() + "release/";
  strUrl += IsInstallDirectory(entry.m_strDir) ? entry.m_strName : entry.m_strDir + "/" + entry.m_strName;
  if (strUrl.size() > kMaxPath) return ENTRY_FAILED;

  if (const Manifest* pSigned = run.Signed()) {
    // Acceptance matched every list row with a file row; anything else is refused here too.
    const ManifestRow* pRow = FindManifestRow(*pSigned, entry.m_strDir, entry.m_strName);
    if (pRow == nullptr || !pRow->bFile) return ENTRY_FAILED;
    pJob->bSigned = true;
    pJob->content.nSize = pRow->nSize;
    pJob->content.sha256 = pRow->digest;
  }
  const BlockListRow* pBlocks =
      run.m_bHaveBlocks ? FindBlockListRow(run.m_blocks, entry.m_strDir, entry.m_strName) : nullptr;
  if (pBlocks != nullptr && run.m_blocks.nVersion == kBlockListVersion) {
    // Objects, named by their content, are the source of every file with a row; the lane
    // (CTransferLane::Fetch) falls back to strUrl on any fault of theirs.
    pJob->bBlocks = true;
    pJob->blocks.bObject = true;
    pJob->blocks.strIndexUrl = ObjectUrlPath(run.m_strTarget, pBlocks->indexDigest, kObjectIndexSuffix);
    pJob->blocks.strDataUrl = ObjectUrlPath(run.m_strTarget, pBlocks->indexDigest, kObjectDataSuffix);
  } else if (pBlocks != nullptr) {
    // An older publication's block data lies beside the release tree, under the same path.
    std::string strBlocksUrl = run.UrlDirectory() + "blocks/" + strUrl.substr(strUrl.find("/release/") + 9);
    pJob->bBlocks = strBlocksUrl.size() + kBlockFileSuffixBytes <= kMaxPath;
    pJob->blocks.strIndexUrl = strBlocksUrl + ".idx";
    pJob->blocks.strDataUrl = strBlocksUrl + ".dat";
  }
  if (pJob->bBlocks) {
    pJob->blocks.nIndexSize = pBlocks->nIndexSize;
    pJob->blocks.indexDigest = pBlocks->indexDigest;
    pJob->blocks.nDataSize = pBlocks->nDataSize;
  }
  pJob->strUrl = std::move(strUrl);
  pJob->strLocal = std::move(strLocal);
  pJob->nCrc = entry.m_nCrc;
  return ENTRY_FILE;
}
