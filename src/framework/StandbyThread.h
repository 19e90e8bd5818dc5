// A thread started before its work is known: its start-up (a millisecond or more under Wine,
// where every file's transfer has a thread of its own) runs while its owner still waits for
// the work before, and the work then begins at once. Windows only.
//
// Threads: one owner thread calls every member. The thread on standby touches nothing of its
// owner; it runs the one call it is handed, or ends when its owner goes.
#pragma once

#include <windows.h>

class CStandbyThread {
 public:
  CStandbyThread() = default;
  // Ends a thread still on standby, waiting for it at most kStandbyEndWaitMs.
  ~CStandbyThread();
  CStandbyThread(const CStandbyThread&) = delete;
  CStandbyThread& operator=(const CStandbyThread&) = delete;

  // Starts a thread on standby unless one is already; false when none could be started.
  bool Prepare();
  // Runs pfnStart(pParam) on the thread on standby, or on a new thread when there is none;
  // returns that thread's handle, which the caller owns, or null when no thread could run it.
  HANDLE Run(LPTHREAD_START_ROUTINE pfnStart, LPVOID pParam);

 private:
  struct Handover;
  static DWORD WINAPI StandbyProc(LPVOID pParam);

  Handover* m_pHandover = nullptr;  // the call of the thread on standby; the thread frees it
  HANDLE m_hThread = nullptr;       // the thread on standby
};
