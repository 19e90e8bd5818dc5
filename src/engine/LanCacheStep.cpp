// The run's LAN cache: the lookup of the chosen server's cache, started beside each server's
// list fetch, and, once the lists are in and the run has content objects to fetch, the cache
// its answer names put to use for them.
#include <string>

#include "engine/RunSteps.h"
#include "engine/Updater.h"
#include "net/LanCache.h"

void StartCacheLookup(CUpdateRun& run, const char* szHost, uint16_t nPort) {
  // The server that serves the list is the run's: its cache is the one looked up last.
  run.m_cacheLookup.Start(szHost, run.Updater().m_cacheMeans);
  run.m_strCacheHostHeader = LanCacheHostHeader(szHost, nPort);
}

void UseLanCache(CUpdateRun& run) {
  // Only content objects go through a cache: a run without them never waits for its name.
  if (!run.m_bHaveBlocks || run.m_blocks.nVersion != kBlockListVersion) return;
  uint32_t dwAddress = 0;
  if (!run.m_cacheLookup.Wait(&dwAddress)) return;
  const CUpdater& updater = run.Updater();
  const std::string strAddress = Ipv4Text(dwAddress);
  // A connection handle of its own: the cache is another host than the server.
  run.m_hCacheConnect.Reset(InternetConnectA(updater.m_hInternet, strAddress.c_str(),
                                             updater.m_cacheMeans.nPort, "", "", INTERNET_SERVICE_HTTP, 0,
                                             0));
  if (!run.m_hCacheConnect) return;
  run.m_cacheRoute.Use(dwAddress, updater.m_cacheMeans.nPort, run.m_strCacheHostHeader);
  OutputDebugStringA(("LAN cache at " + strAddress + " for " + run.m_strCacheHostHeader).c_str());
}

void EndLanCache(CUpdateRun& run) { run.m_hCacheConnect.Reset(); }
