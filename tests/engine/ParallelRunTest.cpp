// Whole update runs with several files in flight: how many requests the server answers at
// once (judged by its own log), directories before the files inside them, failures among many
// files, the self-update flag, the kept partial copy taken by one transfer only, the speed
// figure while bytes arrive, and WinINet's connection limits.
#include "engine/UpdateRunFixture.h"

#include <algorithm>

#include "support/Emulation.h"

namespace {

// Bytes of file i of a many-file release.
std::string Body(int i) { return "file " + std::to_string(i) + std::string(2000 + i * 37, 'b'); }

// The bytes and list lines of nFiles files, spread over a few directories.
struct Release {
  std::string list;
  std::vector<std::pair<std::string, std::string>> files;  // local path, bytes
};

Release ManyFiles(int nFiles) {
  Release r;
  for (int d = 0; d < 3; ++d) r.list += "\\:d" + std::to_string(d) + ":0\n";
  for (int i = 0; i < nFiles; ++i) {
    std::string dir = "d" + std::to_string(i % 3), name = "f" + std::to_string(i) + ".dat";
    r.list += Line(dir, name, Body(i));
    r.files.push_back({dir + "\\" + name, Body(i)});
  }
  return r;
}

class ParallelRunTest : public UpdateRunTest {
 protected:
  void SetUp() override {
    UpdateRunTest::SetUp();
    if (IsSkipped()) return;
    // Under qemu the i686 program hung for good with several transfers in flight
    // (ManyFilesOverlapUpToTheLimitInListOrder, after its first file), as the block tests do.
    SKIP_WHERE_EMULATION_FAILS("Wine's signals to transfer threads inside socket calls hang it under qemu");
  }

  void Serve(const Release& r) {
    ServeList(r.list + "#end\n");
    for (const auto& f : r.files) {
      std::string url = f.first;
      std::replace(url.begin(), url.end(), '\\', '/');
      ServeFile(url, f.second);
    }
  }
};

// Every answer comes after a delay: the files overlap in flight, up to the limit and never
// beyond it; directories listed after the files inside them are still there first; the update
// replacing the updater's own executable among many files raises the flag.
TEST_F(ParallelRunTest, ManyFilesOverlapUpToTheLimitInListOrder) {
  Release r = ManyFiles(40);
  // The deepest directory's files come first in the list, its directory rows last.
  r.list = Line("deep\\er\\est", "x.dat", "X") + Line("deep\\er\\est", "Pellarin.exe", "new program") +
           r.list + "\\:deep:0\ndeep:er:0\ndeep\\er:est:0\n";
  r.files.push_back({"deep\\er\\est\\x.dat", "X"});
  r.files.push_back({"deep\\er\\est\\Pellarin.exe", "new program"});
  Serve(r);
  server.Fault("*", "delay 50");

  EXPECT_TRUE(updater->RunUpdate());
  int most = server.MostOpenAtOnce();
  EXPECT_GT(most, 1);
  EXPECT_LE(most, kMaxTransfers);
  for (const auto& f : r.files) EXPECT_EQ(WorkDir::Read(f.first), f.second) << f.first;
  EXPECT_EQ(updater->m_nFileIndex.load(), updater->m_nFileCount.load());
  EXPECT_EQ(updater->Texts().back(), kDone);
  EXPECT_TRUE(g_bSelfUpdate);
  // Each file asked for once, beside the list and the block list; no copy of any transfer
  // left behind.
  EXPECT_EQ(server.Requests().size(), 2 + r.files.size());
  for (int n = 1; n <= kMaxTransfers; ++n) {
    std::string copy =
        n == 1 ? "updatetmp\\download.part" : "updatetmp\\download" + std::to_string(n) + ".part";
    EXPECT_FALSE(WorkDir::Exists(copy)) << copy;
  }

  // WinINet's own limits allow as many connections to the server as transfers run.
  for (DWORD option : {INTERNET_OPTION_MAX_CONNS_PER_SERVER, INTERNET_OPTION_MAX_CONNS_PER_1_0_SERVER}) {
    DWORD value = 0, size = sizeof value;
    ASSERT_TRUE(InternetQueryOptionA(nullptr, option, &value, &size)) << option;
    EXPECT_EQ(value, static_cast<DWORD>(kMaxTransfers)) << option;
  }
}

// A missing file and one that comes wrong twice, among many: every other file is installed,
// the wrong one requested exactly twice and its old content kept, the run failed and the
// total never moves back.
// Files that fail among many: nothing of the new release is put in place, the others stay
// staged, and the next run fetches only the two that failed before it switches the whole
// release in.
TEST_F(ParallelRunTest, FailedFilesAmongManyLeaveTheOldReleaseAndTheNextRunFetchesOnlyThem) {
  Release r = ManyFiles(30);
  Serve(r);
  dir.Write("d1/f7.dat", "old seven");
  server.Fault("/kv9update/plat/release/d2/f5.dat", "404");
  server.Fault("/kv9update/plat/release/d1/f7.dat", "corrupt");
  server.Fault("*", "delay 20");

  EXPECT_FALSE(updater->RunUpdate());
  for (const auto& f : r.files)
    EXPECT_EQ(WorkDir::Read(f.first), f.first == "d1\\f7.dat" ? "old seven" : "<missing>") << f.first;
  std::vector<std::string> requests = server.Requests();
  EXPECT_EQ(std::count(requests.begin(), requests.end(), Get("/kv9update/plat/release/d1/f7.dat")), 2);
  EXPECT_EQ(updater->m_nFileIndex.load(), updater->m_nFileCount.load() - 2);
  EXPECT_EQ(updater->Texts().back(), kFileFailed);
  int last = 0;
  for (const Step& s : updater->steps) {
    EXPECT_GE(s.total, last) << s.status;
    last = std::max(last, s.total);
  }

  server.Reset();
  Serve(r);
  NewUpdater();
  EXPECT_TRUE(updater->RunUpdate());
  for (const auto& f : r.files) EXPECT_EQ(WorkDir::Read(f.first), f.second) << f.first;
  requests = server.Requests();
  std::sort(requests.begin(), requests.end());
  EXPECT_EQ(requests, (std::vector<std::string>{Get(kBlocksUrl), Get("/kv9update/plat/filelist.list"),
                                                Get("/kv9update/plat/release/d1/f7.dat"),
                                                Get("/kv9update/plat/release/d2/f5.dat")}));
  EXPECT_EQ(updater->m_nFileIndex.load(), updater->m_nFileCount.load());
}

// Two large files break off in flight at once: one keeps its partial copy for the next run,
// the other's copy is removed; the next run resumes the kept one and fetches the other whole.
TEST_F(ParallelRunTest, OnlyOneBrokenLargeFileKeepsItsPartialCopy) {
  const std::string a(1200000, 'a'), b(1300000, 'b');
  auto serve = [&] {
    ServeList(Line("/", "a.dat", a) + Line("/", "b.dat", b) + "#end\n");
    ServeFile("a.dat", a);
    ServeFile("b.dat", b);
  };
  serve();
  server.Fault("/kv9update/plat/release/a.dat", "short");
  server.Fault("/kv9update/plat/release/b.dat", "short");
  server.Fault("*", "delay 100");
  EXPECT_FALSE(updater->RunUpdate());
  EXPECT_GT(server.MostOpenAtOnce(), 1);
  std::string record = WorkDir::Read("updatetmp\\resume.rec");
  bool keptA = record.find("url /kv9update/plat/release/a.dat\n") != std::string::npos;
  bool keptB = record.find("url /kv9update/plat/release/b.dat\n") != std::string::npos;
  ASSERT_NE(keptA, keptB) << record;
  std::string kept = WorkDir::Read("updatetmp\\resume.part");
  EXPECT_EQ(kept, (keptA ? a : b).substr(0, kept.size()));
  EXPECT_FALSE(WorkDir::Exists(kDownloadTempPath));
  EXPECT_FALSE(WorkDir::Exists("updatetmp\\download2.part"));

  server.Reset();
  serve();
  NewUpdater();
  EXPECT_TRUE(updater->RunUpdate());
  EXPECT_EQ(WorkDir::Read("a.dat"), a);
  EXPECT_EQ(WorkDir::Read("b.dat"), b);
  std::vector<std::string> requests = server.Requests();
  std::string keptUrl = keptA ? "/kv9update/plat/release/a.dat" : "/kv9update/plat/release/b.dat";
  const std::string resumed = Get(keptUrl) + " [Range: bytes=" + std::to_string(kept.size()) + "-]";
  EXPECT_TRUE(std::any_of(requests.begin(), requests.end(),
                          [&](const std::string& line) { return line.rfind(resumed, 0) == 0; }))
      << "no range request for the kept copy: " << ::testing::PrintToString(requests);
  EXPECT_FALSE(WorkDir::Exists("updatetmp\\resume.part"));
}

// Whenever bytes have arrived since the last look, the speed shown is not zero: many small
// files, and one large file sent slowly.
TEST_F(ParallelRunTest, SpeedIsShownWheneverBytesArrive) {
  struct Case {
    const char* what;
    bool large;
  };
  for (const Case& c : {Case{"many small files", false}, Case{"one large file", true}}) {
    SCOPED_TRACE(c.what);
    server.Reset();
    NewUpdater();
    if (c.large) {
      const std::string body(400000, 'L');
      ServeList(Line("/", "large.dat", body) + "#end\n");
      ServeFile("large.dat", body);
      server.Fault("/kv9update/plat/release/large.dat", "slow 20000 100");
    } else {
      Serve(ManyFiles(60));
      server.Fault("*", "delay 60");
    }
    ASSERT_TRUE(updater->StartWorker("127.0.0.1", static_cast<uint16_t>(server.FaultPort())));
    uint64_t seen = 0;
    int looks = 0, zeroWhileArriving = 0;
    while (updater->IsWorkerRunning()) {
      uint64_t bytes = updater->ReceivedBytes();
      DWORD speed = updater->ShownSpeed();
      if (bytes > seen) {
        ++looks;
        if (speed == 0) ++zeroWhileArriving;
      }
      seen = bytes;
      Sleep(50);
    }
    EXPECT_GT(looks, 2);
    EXPECT_EQ(zeroWhileArriving, 0);
    EXPECT_TRUE(g_bUpdateOk);
  }
}

}  // namespace
