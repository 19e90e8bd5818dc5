// The file list at the start of a run: fetched from the chosen server and, while that fails,
// from each of the other servers in turn. The run then stays with the server that served it,
// so the files of one run never come from two servers.
#include <string>

#include "engine/FileList.h"
#include "engine/RunSteps.h"
#include "engine/Updater.h"

namespace {

const char kTextConnecting[] = "尝试连接到更新伺服器...";

// The status line of the attempt on another server: the attempt's number among all servers.
std::string FallbackText(size_t nAttempt, size_t nServers) {
  return "尝试连接到备用更新伺服器 (" + std::to_string(nAttempt) + "/" + std::to_string(nServers) + ")...";
}

// One server: connects, downloads the list into run.m_strListPath and loads it into
// run.m_remote (in a build with keys, only once its signed publication is accepted).
ListFetch FetchListFrom(CUpdateRun& run, const char* szHost, uint16_t nPort) {
  CUpdater& updater = run.Updater();
  // Beside the list: the answer is in by the time the transfers need it.
  StartCacheLookup(run, szHost, nPort);
  // The connection of a server that failed before is of no further use.
  if (updater.m_hConnect != nullptr) InternetCloseHandle(updater.m_hConnect);
  updater.m_hConnect =
      InternetConnectA(updater.m_hInternet, szHost, nPort, "", "", INTERNET_SERVICE_HTTP, 0, 0);
  if (updater.m_hConnect == nullptr) return LIST_NO_CONNECTION;
  // Both usually exist from an earlier run.
  CreateDirectoryPath("updatetmp");
  CreateDirectoryPath(("updatetmp/" + run.m_strTarget).c_str());

  const std::string strListUrl = run.UrlDirectory() + "filelist.list";
  if (!updater.Download(strListUrl.c_str(), run.m_strListPath.c_str())) return LIST_NOT_FETCHED;
  // A portal's page or an empty answer would make an empty work list look like a finished
  // update: an answer without an entry counts as no list, and the next server is asked. Lists
  // need not end with the publisher's "#end": those of older tools do not. Without keys, a
  // list cut between rows cannot be told from them; with keys, the manifest proves it whole.
  run.m_remote.clear();
  bool bHasEntries = LoadFileList(run.m_strListPath.c_str(), run.m_remote);
  if (!bHasEntries || run.IsKeyed()) run.m_remote.clear();
  if (!bHasEntries) return LIST_NOT_FETCHED;
  if (!run.IsKeyed()) return LIST_FETCHED;
  // Never a fallback to the unsigned list: without an accepted manifest nothing is done. An
  // older serial is refused here too, so another server can never roll the installation back.
  return AcceptSignedList(run) ? LIST_FETCHED : LIST_REFUSED;
}

}  // namespace

ListFetch FetchFileList(CUpdateRun& run) {
  const CUpdater& updater = run.Updater();
  run.Report(kTextConnecting);
  run.m_strHost = updater.m_strHost;
  run.m_nPort = updater.m_nPort;
  ListFetch fetch = FetchListFrom(run, run.m_strHost.c_str(), run.m_nPort);
  const ServerList& fallbacks = updater.m_listFallbackServers;
  for (size_t i = 0; fetch != LIST_FETCHED && i < fallbacks.size() && !run.IsStopRequested(); ++i) {
    const ServerEntry& server = fallbacks[i];
    run.Report(FallbackText(i + 2, fallbacks.size() + 1).c_str());
    run.m_strHost = server.szHost;
    run.m_nPort = ServerPort(server);
    fetch = FetchListFrom(run, run.m_strHost.c_str(), run.m_nPort);
  }
  return fetch;
}
