// A thread started ahead of its work: it runs exactly the call it is handed, and one that is
// never handed a call ends with its owner.
#include "framework/StandbyThread.h"

#include <gtest/gtest.h>
#include <tlhelp32.h>

namespace {

struct Call {
  LONG nRuns = 0;
  DWORD dwThreadId = 0;
};

DWORD WINAPI Record(LPVOID pParam) {
  auto* pCall = static_cast<Call*>(pParam);
  pCall->dwThreadId = GetCurrentThreadId();
  InterlockedIncrement(&pCall->nRuns);
  return 7;
}

int ThreadsOfThisProcess() {
  HANDLE hSnap = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  THREADENTRY32 te = {};
  te.dwSize = sizeof te;
  int n = 0;
  for (BOOL b = Thread32First(hSnap, &te); b; b = Thread32Next(hSnap, &te))
    if (te.th32OwnerProcessID == GetCurrentProcessId()) ++n;
  CloseHandle(hSnap);
  return n;
}

TEST(StandbyThreadTest, RunsTheCallItIsHandedOnceOnTheThreadItReturns) {
  CStandbyThread standby;
  for (bool bPrepared : {false, true, true}) {
    SCOPED_TRACE(bPrepared ? "thread started ahead" : "no thread on standby");
    if (bPrepared) {
      ASSERT_TRUE(standby.Prepare());
    }
    Call call;
    HANDLE hThread = standby.Run(Record, &call);
    ASSERT_NE(hThread, nullptr);
    ASSERT_EQ(WaitForSingleObject(hThread, 5000), WAIT_OBJECT_0);
    DWORD dwExit = 0;
    GetExitCodeThread(hThread, &dwExit);
    EXPECT_EQ(dwExit, 7u);
    EXPECT_EQ(call.nRuns, 1);
    EXPECT_EQ(call.dwThreadId, GetThreadId(hThread));
    CloseHandle(hThread);
  }
}

TEST(StandbyThreadTest, ThreadNeverHandedACallEndsWithItsOwner) {
  const int nBefore = ThreadsOfThisProcess();
  {
    CStandbyThread standby;
    ASSERT_TRUE(standby.Prepare());
    ASSERT_TRUE(standby.Prepare());  // one thread on standby at most
    EXPECT_EQ(ThreadsOfThisProcess(), nBefore + 1);
  }
  EXPECT_EQ(ThreadsOfThisProcess(), nBefore);
}

}  // namespace
