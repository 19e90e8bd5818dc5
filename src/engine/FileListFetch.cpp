// The file list at the start of a run: fetched from the chosen server and, while that fails,
// from each of the other servers in turn. The run then stays with the server that served it,
// so the files of one run never come from two servers.
#include <string>

#include "engine/FileList.h"
#include "engine/Updater.h"

namespace {

const char kTextConnecting[] = "尝试连接到更新伺服器...";

// The status line of the attempt on another server: the attempt's number among all servers.
std::string FallbackText(size_t nAttempt, size_t nServers) {
  return "尝试连接到备用更新伺服器 (" + std::to_string(nAttempt) + "/" + std::to_string(nServers) + ")...";
}

}  // namespace

// Tries the chosen server, then m_listFallbackServers in order, until one serves the list;
// m_hConnect is then that server's connection. Otherwise the outcome of the last attempt made:
// a stop asks no further server.
ListFetch CUpdater::FetchFileList(const std::string& strListPath, Manifest* pManifest, FileList* pRemote) {
  Report(kTextConnecting);
  ListFetch fetch = FetchListFrom(m_strHost.c_str(), m_nPort, strListPath, pManifest, pRemote);
  for (size_t i = 0; fetch != LIST_FETCHED && i < m_listFallbackServers.size() && !IsStopRequested(); ++i) {
    const ServerEntry& server = m_listFallbackServers[i];
    Report(FallbackText(i + 2, m_listFallbackServers.size() + 1).c_str());
    fetch = FetchListFrom(server.szHost, ServerPort(server), strListPath, pManifest, pRemote);
  }
  return fetch;
}

// One server: connects, downloads the list into strListPath and loads it into *pRemote (in a
// build with keys, only once its signed publication is accepted, with *pManifest).
ListFetch CUpdater::FetchListFrom(const char* szHost, uint16_t nPort, const std::string& strListPath,
                                  Manifest* pManifest, FileList* pRemote) {
  // Beside the list: the answer is in by the time the transfers need it.
  StartCacheLookup(szHost, nPort);
  // The connection of a server that failed before is of no further use.
  if (m_hConnect != nullptr) InternetCloseHandle(m_hConnect);
  m_hConnect = InternetConnectA(m_hInternet, szHost, nPort, "", "", INTERNET_SERVICE_HTTP, 0, 0);
  if (m_hConnect == nullptr) return LIST_NO_CONNECTION;
  // Both usually exist from an earlier run.
  CreateDirectoryPath("updatetmp");
  CreateDirectoryPath(("updatetmp/" + m_strTarget).c_str());

  const std::string strListUrl = "/kv9update/" + m_strTarget + "/filelist.list";
  if (!Download(strListUrl.c_str(), strListPath.c_str())) return LIST_NOT_FETCHED;
  // A portal's page or an empty answer would make an empty work list look like a finished
  // update: an answer without an entry counts as no list, and the next server is asked. Lists
  // need not end with the publisher's "#end": those of older tools do not. Without keys, a
  // list cut between rows cannot be told from them; with keys, the manifest proves it whole.
  pRemote->clear();
  bool bHasEntries = LoadFileList(strListPath.c_str(), *pRemote);
  if (!bHasEntries || m_nUpdateKeys > 0) pRemote->clear();
  if (!bHasEntries) return LIST_NOT_FETCHED;
  if (m_nUpdateKeys == 0) return LIST_FETCHED;
  // Never a fallback to the unsigned list: without an accepted manifest nothing is done. An
  // older serial is refused here too, so another server can never roll the installation back.
  return AcceptSignedList(strListPath, pManifest, pRemote) ? LIST_FETCHED : LIST_REFUSED;
}
