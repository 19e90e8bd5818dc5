// The run's LAN cache: the lookup of the chosen server's cache, started beside each server's
// list fetch, and, once the lists are in and the run has content objects to fetch, the cache
// its answer names put to use for them. Lists and "release/" files never go there
// (CCacheRoute::Takes), and a cache that fails is asked nothing more (CTransferLane::Fetch).
#include <string>

#include "engine/Updater.h"
#include "net/LanCache.h"

void CUpdater::StartCacheLookup(const char* szHost, uint16_t nPort) {
  // The server that serves the list is the run's: its cache is the one looked up last.
  m_cacheLookup.Start(szHost, m_cacheMeans);
  m_strCacheHostHeader = LanCacheHostHeader(szHost, nPort);
}

void CUpdater::UseLanCache() {
  // Only content objects go through a cache: a run without them never waits for its name.
  if (!m_bHaveBlocks || m_blocks.nVersion != kBlockListVersion) return;
  uint32_t dwAddress = 0;
  if (!m_cacheLookup.Wait(&dwAddress)) return;
  const std::string strAddress = Ipv4Text(dwAddress);
  // A connection handle of its own: the cache is another host than the server.
  m_hCacheConnect = InternetConnectA(m_hInternet, strAddress.c_str(), m_cacheMeans.nPort, "", "",
                                     INTERNET_SERVICE_HTTP, 0, 0);
  if (m_hCacheConnect == nullptr) return;
  m_cacheRoute.Use(dwAddress, m_cacheMeans.nPort, m_strCacheHostHeader);
  m_pCacheRoute = &m_cacheRoute;
  OutputDebugStringA(("LAN cache at " + strAddress + " for " + m_strCacheHostHeader).c_str());
}

void CUpdater::EndLanCache() {
  m_pCacheRoute = nullptr;
  if (m_hCacheConnect != nullptr) InternetCloseHandle(m_hCacheConnect);
  m_hCacheConnect = nullptr;
}
