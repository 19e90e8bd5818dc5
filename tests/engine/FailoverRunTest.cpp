// Update runs on several servers: when the chosen server cannot serve the file list, the run
// tries the others in turn and stays with the first that serves it. The second server is
// usually the nginx beside the fault server, serving the same tree without its faults.
#include <cstdlib>
#include <fstream>

#include "engine/UpdateRunFixture.h"
#include "support/Emulation.h"

namespace {

class FailoverRunTest : public UpdateRunTest {
 protected:
  void SetUp() override {
    UpdateRunTest::SetUp();
    if (IsSkipped()) return;
    ASSERT_NE(server.NginxPort(), 0) << "run through tests/support/run_with_servers.py --nginx";
  }
  void ServeSmallRelease() {
    ServeList(Line("/", "a.dat", "A"));
    ServeFile("a.dat", "A");
  }
};

// Two servers down, the third serves: each attempt says which it is, the list's own texts
// follow each, and everything comes from the third.
TEST_F(FailoverRunTest, ServersThatRefuseConnectionsArePassedOver) {
  ServeSmallRelease();
  updater->m_nPort = static_cast<uint16_t>(UnusedLoopbackPort());
  FallBackTo({UnusedLoopbackPort(), server.FaultPort()});

  EXPECT_TRUE(updater->RunUpdate());
  EXPECT_EQ(updater->Texts(), (std::vector<std::string>{kConnecting, kListStart, Fallback(2, 3), kListStart,
                                                        Fallback(3, 3), kListStart, kListDone, kStarting,
                                                        Start("a.dat"), Done("a.dat"), kDone}));
  EXPECT_EQ(server.Requests(),
            (std::vector<std::string>{Get("/kv9update/plat/filelist.list"), Get(kBlocksUrl),
                                      Get("/kv9update/plat/release/a.dat")}));
  EXPECT_EQ(WorkDir::Read("a.dat"), "A");
}

// Any failure of the list's download moves the run to the next server, which then serves
// every file: the first is never asked for one.
TEST_F(FailoverRunTest, AnyFailureOfTheListMovesTheRunToTheNextServer) {
  for (const char* fault : {"404", "500", "nolength", "short", "drop", "hang 5000", "page", "empty"}) {
    SCOPED_TRACE(fault);
    server.Reset();
    DeleteFileA("a.dat");
    ServeSmallRelease();
    server.Fault("/kv9update/plat/filelist.list", fault);
    NewUpdater();
    updater->m_dwNoDataTimeoutMs = 1000;  // "hang": a server that accepts and never answers
    FallBackTo({server.NginxPort()});

    EXPECT_TRUE(updater->RunUpdate());
    EXPECT_EQ(server.Requests().front(), Get("/kv9update/plat/filelist.list"));
    // A broken answer may be asked for once more by the download itself, never a file.
    for (const std::string& request : server.Requests())
      EXPECT_EQ(request.find("/release/"), std::string::npos) << request;
    std::vector<std::string> texts = updater->Texts();
    EXPECT_NE(std::find(texts.begin(), texts.end(), Fallback(2, 2)), texts.end());
    EXPECT_EQ(texts.back(), kDone);
    EXPECT_EQ(WorkDir::Read("a.dat"), "A");
  }
}

// A server that drips its list holds neither the list nor the failover behind it: past the
// list's deadline the next server is asked. The work list's files have no such deadline: a
// slow but steady file that takes longer still completes.
TEST_F(FailoverRunTest, DrippedListGivesWayToTheNextServerAndSlowFilesStillComplete) {
  SKIP_TIMING_WHEN_EMULATED("the list deadlines are shortened to a few seconds");
  // A comment line makes the dripped list take over an hour at one byte a second.
  ServeList(Line("/", "a.dat", "A") + "#" + std::string(4000, '-') + "\n");
  ServeFile("a.dat", "A");
  server.Fault("/kv9update/plat/filelist.list", "slow 1 1000");
  updater->m_dwListDeadlineMs = 2500;
  FallBackTo({server.NginxPort()});
  DWORD start = timeGetTime();
  EXPECT_TRUE(updater->RunUpdate());
  EXPECT_LT(timeGetTime() - start, 30000u);  // the drip alone would take 4,000 s
  std::vector<std::string> texts = updater->Texts();
  EXPECT_NE(std::find(texts.begin(), texts.end(), Fallback(2, 2)), texts.end());
  EXPECT_EQ(WorkDir::Read("a.dat"), "A");

  // One server, a list that comes at once and a file that takes about 4 s.
  server.Reset();
  const std::string slow(100000, 's');
  ServeList(Line("/", "slow.dat", slow));
  ServeFile("slow.dat", slow);
  server.Fault("/kv9update/plat/release/slow.dat", "slow 20000 800");
  NewUpdater();
  updater->m_dwListDeadlineMs = 1000;
  EXPECT_TRUE(updater->RunUpdate());
  EXPECT_EQ(WorkDir::Read("slow.dat"), slow);
}

// Once a list has come, the run stays with its server: a file failing there fails the run,
// though the next server would serve it.
TEST_F(FailoverRunTest, FileFailingOnTheServerOfTheListDoesNotMoveTheRun) {
  OneAtATime();
  ServeList(Line("/", "a.dat", "A") + Line("/", "b.dat", "B"));
  ServeFile("a.dat", "A");
  ServeFile("b.dat", "B");
  server.Fault("/kv9update/plat/release/a.dat", "404");
  FallBackTo({server.NginxPort()});

  EXPECT_FALSE(updater->RunUpdate());
  EXPECT_EQ(
      server.Requests(),
      (std::vector<std::string>{Get("/kv9update/plat/filelist.list"), Get(kBlocksUrl),
                                Get("/kv9update/plat/release/a.dat"), Get("/kv9update/plat/release/b.dat")}));
  std::vector<std::string> texts = updater->Texts();
  EXPECT_EQ(std::find(texts.begin(), texts.end(), Fallback(2, 2)), texts.end());
  EXPECT_EQ(texts.back(), kFileFailed);
  EXPECT_FALSE(WorkDir::Exists("a.dat"));
  EXPECT_FALSE(WorkDir::Exists("b.dat"));
}

// Every server fails: the run ends with the text of the last failure, as one server's would.
TEST_F(FailoverRunTest, EveryServerFailingEndsWithTheLastFailure) {
  ServeSmallRelease();
  server.Fault("/kv9update/plat/filelist.list", "404");
  updater->m_nPort = static_cast<uint16_t>(UnusedLoopbackPort());
  FallBackTo({server.FaultPort()});
  EXPECT_FALSE(updater->RunUpdate());
  EXPECT_EQ(updater->Texts(),
            (std::vector<std::string>{kConnecting, kListStart, Fallback(2, 2), kListStart, kListFailed}));
  EXPECT_EQ(server.Requests(), std::vector<std::string>{Get("/kv9update/plat/filelist.list")});
  EXPECT_EQ(updater->m_nTotalProgress.load(), 0);
  EXPECT_FALSE(WorkDir::Exists("a.dat"));

  // Last, a row without a host: no connection can even be opened for it.
  NewUpdater();
  FallBackTo({UnusedLoopbackPort(), 80});
  updater->m_listFallbackServers.back().szHost[0] = '\0';
  EXPECT_FALSE(updater->RunUpdate());
  EXPECT_EQ(updater->Texts(), (std::vector<std::string>{kConnecting, kListStart, Fallback(2, 3), kListStart,
                                                        Fallback(3, 3), kConnectFailed}));
  EXPECT_EQ(updater->m_hInternet, nullptr);
}

// The window has gone (the stop comes before the run here, so it holds whatever the timing):
// the failed attempt is the last, and no further server is tried.
TEST_F(FailoverRunTest, StopAsksNoFurtherServer) {
  ServeSmallRelease();
  FallBackTo({server.NginxPort(), server.FaultPort()});
  EXPECT_TRUE(updater->StopWorker(0));

  EXPECT_FALSE(updater->RunUpdate());
  EXPECT_EQ(updater->Texts(), (std::vector<std::string>{kConnecting, kListStart, kListFailed}));
  EXPECT_TRUE(server.Requests().empty());
  EXPECT_FALSE(WorkDir::Exists("a.dat"));
}

// The worker as the dialog starts it: the server choice lands on a server that is down (listed
// twice); the order drawn with it holds each other server of line type 1 once, and the update
// comes from the one that serves.
TEST_F(FailoverRunTest, ChosenServerDownTheWorkerUpdatesFromAnother) {
  int dead = UnusedLoopbackPort();
  std::ofstream("updatelist.ini") << "1;1;dead;127.0.0.1;" << dead << "\n2;1;again;127.0.0.1;" << dead
                                  << "\n3;2;other line;127.0.0.1;" << server.NginxPort()
                                  << "\n4;1;live;127.0.0.1;" << server.FaultPort() << "\n";
  ServeSmallRelease();
  updater->ReadUpdateList();
  ASSERT_EQ(updater->m_listServers.size(), 4u);
  // A start value of the random generator whose first draw chooses the first row.
  unsigned value = 1;
  while (srand(value), ChooseServerIndex(updater->m_listServers, 1, rand()) != 0) ++value;
  srand(value);
  window.Validate();

  ASSERT_TRUE(updater->ChooseServer(1));
  EXPECT_EQ(updater->m_nPort, dead);
  ASSERT_EQ(updater->m_listFallbackServers.size(), 1u);
  EXPECT_EQ(updater->m_listFallbackServers[0].nId, 4);
  ASSERT_TRUE(window.WaitForIdOk(20000));
  EXPECT_TRUE(g_bUpdateOk);
  EXPECT_EQ(WorkDir::Read("a.dat"), "A");
  EXPECT_EQ(updater->Texts(),
            (std::vector<std::string>{kConnecting, kListStart, Fallback(2, 2), kListStart, kListDone,
                                      kStarting, Start("a.dat"), Done("a.dat"), kDone}));
}

}  // namespace
