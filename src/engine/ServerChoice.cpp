// Reading the server list, the random choice of a server and the start of the update worker.
// All of it runs once, on the user-interface thread, inside the dialog's initialisation.
#include <cstdlib>

#include "engine/Updater.h"

void CUpdater::ReadUpdateList() { ReadUpdateListFile("updatelist.ini", m_listServers); }

bool CUpdater::ChooseServer(int nLineType) {
  if (m_listServers.empty()) return false;
  // The random generator is initialised at start-up; rand() gives 0..32767 here.
  int nIndex = ChooseServerIndex(m_listServers, nLineType, rand() & 0x7FFF);
  if (nIndex < 0) return false;
  // A running worker reads the order: it stays as it is.
  if (!IsWorkerRunning()) {
    // Drawn here, not by the worker: the C runtime's generator is per thread, and only this
    // thread's was initialised.
    m_listFallbackServers.clear();
    for (int nFallback :
         FallbackServerOrder(m_listServers, nLineType, nIndex, [] { return rand() & 0x7FFF; }))
      m_listFallbackServers.push_back(m_listServers[static_cast<size_t>(nFallback)]);
  }
  const ServerEntry& server = m_listServers[static_cast<size_t>(nIndex)];
  return StartWorker(server.szHost, static_cast<uint16_t>(server.nPort & 0xFFFF));
}

bool CUpdater::StartWorker(const char* szHost, uint16_t nPort) {
  // One worker per process: a running one reads the server fields, which stay as they are.
  if (IsWorkerRunning()) return true;
  m_strHost = szHost;
  m_nPort = nPort;
  // Suspended until recorded, so the worker's own clearing of the field cannot come first.
  HANDLE hWorker = CreateThread(nullptr, 0, WorkerThreadProc, this, CREATE_SUSPENDED, nullptr);
  if (hWorker != nullptr) {
    m_hWorker.Reset(hWorker);
    m_hWorkerThread.store(hWorker);
    ResumeThread(hWorker);
  }
  return true;
}
