// The block list of the run's publication: which files may be built from block data. Fetched
// beside the file list with the same deadline; in a build with keys it is used only once its
// signature and its binding to the accepted manifest pass. Without it the run fetches every
// file whole, as it always has.
#include <windows.h>

#include <string>

#include "delta/BlockListCheck.h"
#include "engine/FileList.h"
#include "engine/RunSteps.h"
#include "engine/TrustedKeys.h"
#include "engine/Updater.h"
#include "framework/FileBytes.h"

namespace {

// Beside "filelist.list", on the server and in "updatetmp\<target>\".
const char* const kBlockFiles[] = {"filelist.blocks", "filelist.blocks.sig"};

// The longest block list remote can have: one row per file row at most, naming it.
uint64_t BlockListLimit(const std::string& strTarget, const FileList& remote) {
  uint64_t nRows = 0;
  uint64_t nPathBytes = 0;
  for (const FileEntry& row : remote) {
    if (!IsFileName(row.m_strName)) continue;
    ++nRows;
    nPathBytes += row.m_strDir.size() + row.m_strName.size();
  }
  return MaxBlockListBytes(strTarget.size(), nRows, nPathBytes);
}

}  // namespace

void FetchBlockList(CUpdateRun& run) {
  run.m_bHaveBlocks = false;
  const std::string strUrlDir = run.UrlDirectory();
  const std::string strLocalDir = run.WorkDirectory();
  std::string strFiles[2];
  // The block list is a help to the transfers, not a step of the update the user follows.
  struct QuietScope {
    bool& bQuiet;
    ~QuietScope() { bQuiet = false; }
  } quiet{run.Updater().m_bQuiet = true};
  // A catch-all answer (a portal's, a misconfigured server's) can be of any size: one longer
  // than a block list of this file list is refused before its body is read. The signature is
  // of a fixed size, far below that.
  const uint64_t nLimit = BlockListLimit(run.m_strTarget, run.m_remote);
  struct LimitScope {
    DWORD& dwMax;
    ~LimitScope() { dwMax = 0; }
  } limit{run.Updater().m_dwMaxAnswerBytes = nLimit < MAXDWORD ? static_cast<DWORD>(nLimit) : MAXDWORD};
  for (size_t i = 0; i < (run.IsKeyed() ? 2u : 1u); ++i) {
    const std::string strLocal = strLocalDir + kBlockFiles[i];
    // A failed download leaves an older copy on disk: it is never read then.
    if (!run.Download(strUrlDir + kBlockFiles[i], strLocal) || !ReadFileBytes(strLocal.c_str(), &strFiles[i]))
      return;
  }
  if (!run.IsKeyed()) {
    run.m_bHaveBlocks = ParseBlockList(strFiles[0].data(), strFiles[0].size(), run.m_strTarget,
                                       &run.m_blocks) == BLOCK_LIST_OK;
    return;
  }
  CTrustedKeys trust(run.m_pKeys, run.m_nKeys);
  BlockListVerdict verdict = AcceptBlockList(strFiles[0], strFiles[1], run.m_manifest, trust, &run.m_blocks);
  if (verdict != BLOCKS_ACCEPTED)
    OutputDebugStringA((std::string("Block list refused: ") + BlockListVerdictText(verdict)).c_str());
  run.m_bHaveBlocks = verdict == BLOCKS_ACCEPTED;
}
