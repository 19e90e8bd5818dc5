// One update run: what the worker learns and builds on its way (the server that serves it, the
// file list, the signed manifest, the block list, the state record, the stage and its room on
// the disk), created by CUpdater::RunUpdate and handed to each step of the run, each step a
// file of its own (RunSteps.h). The updater stays what the dialog reads: progress, status line,
// transfer lanes. Windows only.
//
// Threads: the worker creates the run and runs every step; transfer threads take room from its
// space budget (CSpaceBudget takes that from several threads at once). What a later step of the
// run needs of the network beyond the server (a cache on the player's network) belongs here too,
// beside the server.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "delta/BlockList.h"
#include "engine/FileEntry.h"
#include "engine/FileStates.h"
#include "engine/Manifest.h"
#include "engine/SpaceBudget.h"
#include "framework/Handles.h"
#include "net/CacheLookup.h"
#include "net/CacheRoute.h"
#include "net/Crypto.h"

class CUpdater;

// A file of the work list in the stage, verified: by this run's transfer, or found good there.
struct StagedFile {
  std::string strLocal;   // its place in the installation
  std::string strStaged;  // its verified copy in the stage
  int32_t nCrc = 0;       // the checksum of its bytes, as the list names it
  bool bSelf = false;     // it is the updater's own executable, Pellarin.exe
  bool bThisRun = false;  // this run's transfer staged it (an earlier run's otherwise)
};

class CUpdateRun {
 public:
  // A run of updater's target, trusting the nKeys keys at pKeys (none: the run is unsigned).
  CUpdateRun(CUpdater& updater, const PublicKey* pKeys, size_t nKeys);
  CUpdateRun(const CUpdateRun&) = delete;
  CUpdateRun& operator=(const CUpdateRun&) = delete;

  // The updater whose connection, status line and transfer lanes the run uses.
  CUpdater& Updater() const { return m_updater; }
  // Shows szText as the whole status line.
  void Report(const char* szText) const;
  // True once the player has asked the update to stop.
  bool IsStopRequested() const;
  // Downloads strUrl into strLocal on the run's connection, unchecked (a list, a signature):
  // CHttpDownloader::Download.
  bool Download(const std::string& strUrl, const std::string& strLocal) const;

  // True in a build with keys: the run installs only what an accepted manifest describes.
  bool IsKeyed() const { return m_nKeys > 0; }
  // The accepted manifest every file must match, or null in a build without keys.
  const Manifest* Signed() const { return IsKeyed() ? &m_manifest : nullptr; }
  // The target's directory on the server, "/kv9update/<target>/".
  std::string UrlDirectory() const { return "/kv9update/" + m_strTarget + "/"; }
  // The target's work directory, "updatetmp/<target>/": the lists and records of the run.
  std::string WorkDirectory() const { return "updatetmp/" + m_strTarget + "/"; }

  const std::string m_strTarget;   // the update target, one path component
  const PublicKey* const m_pKeys;  // keys trusted for signed updates (not owned)
  const size_t m_nKeys;
  // The server that served the file list: every file of the run comes from it.
  std::string m_strHost;
  uint16_t m_nPort = 0;
  std::string m_strListPath;  // where the file list is downloaded to
  FileList m_remote;          // the list's rows (keyed: those of the accepted manifest's list)
  Manifest m_manifest;        // keyed: the accepted manifest
  // The publication's block list; used only when m_bHaveBlocks.
  BlockList m_blocks;
  bool m_bHaveBlocks = false;
  // The state record of this run: begun and saved by the worker, noted with the files found
  // current and those the switch put in place.
  CFileStates m_fileStates;

  // The stage (StageWorkList.cpp): the directory of the target's staged files, the files of the
  // work list staged so far, and the listed directories the switch creates.
  std::string m_strStageDir;
  std::vector<StagedFile> m_staged;
  std::vector<std::string> m_directories;
  // Entries that the path rule or the manifest refused: the rest is still switched in, and
  // the run fails.
  bool m_bRefused = false;
  // The room of the stage on its volume, measured once the stage is cleared.
  CSpaceBudget m_space;

  // The run's LAN cache (LanCacheStep.cpp): the lookup of the run's server's cache, the Host its
  // requests carry, and, once taken, the route the transfers share and the connection to it.
  CCacheLookup m_cacheLookup;
  std::string m_strCacheHostHeader;
  CCacheRoute m_cacheRoute;
  win::UniqueInternet m_hCacheConnect;
  // The route content objects take while the cache is in use; null otherwise.
  CCacheRoute* CacheRoute() { return m_hCacheConnect ? &m_cacheRoute : nullptr; }

 private:
  CUpdater& m_updater;
};
