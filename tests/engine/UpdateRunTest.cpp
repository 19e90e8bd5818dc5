// Whole update runs against the loopback fault server: request lines, status texts, work
// order, skip rules, directories, progress arithmetic, the flags, the path and target rules,
// checksum retries, and the worker's end as the dialog sees it.
#include "engine/UpdateRunFixture.h"

#include "engine/Stage.h"
#include "engine/StateRecord.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>

namespace {

TEST_F(UpdateRunTest, InstallsTheWorkListInOrderAndSkipsWhatIsNeverInstalled) {
  OneAtATime();
  dir.Write("c.dat", "changed on disk");
  dir.Write("same.dat", "same");
  dir.Write("tools/keep.txt", "");
  ServeList(Line("/", "a.dat", "A") + Line("data", "maps", "") + Line("data", "b.dat", "BB") +
            Line("UpdateTmp", "x.dat", "X") + Line("sub", "WINMM.DLL", "W") +
            Line("tools", "Pellarin.EXE", "P") + Line("\\", "c.dat", "C") + Line("/", "same.dat", "same"));
  ServeFile("a.dat", "A");
  ServeFile("data/b.dat", "BB");
  ServeFile("tools/Pellarin.EXE", "P");
  ServeFile("c.dat", "C");

  DWORD start = timeGetTime();
  EXPECT_TRUE(updater->RunUpdate());
  // The pause that lets the user read the final text (a lower bound only).
  EXPECT_GE(timeGetTime() - start, 1000u);

  // Changed files first, then missing entries, each in list order.
  EXPECT_EQ(server.Requests(),
            (std::vector<std::string>{
                Get("/kv9update/plat/filelist.list"), Get(kBlocksUrl), Get("/kv9update/plat/release/c.dat"),
                Get("/kv9update/plat/release/a.dat"), Get("/kv9update/plat/release/data/b.dat"),
                Get("/kv9update/plat/release/tools/Pellarin.EXE")}));
  // 7 entries in the work list; 5 counted (the skipped two are not).
  const int n = 10000 / 7;
  EXPECT_EQ(updater->steps, (std::vector<Step>{{kConnecting, 0},
                                               {kListStart, 0},
                                               {kListDone, 0},
                                               {kStarting, 0},
                                               {Start("c.dat"), 0},
                                               {Done("c.dat"), n},
                                               {Start("a.dat"), 1 * 10000 / 7},
                                               {Done("a.dat"), 1 * 10000 / 7 + n},
                                               {Start("data\\b.dat"), 3 * 10000 / 7},
                                               {Done("data\\b.dat"), 3 * 10000 / 7 + n},
                                               {Start("tools\\Pellarin.EXE"), 4 * 10000 / 7},
                                               {Done("tools\\Pellarin.EXE"), 4 * 10000 / 7 + n},
                                               {kDone, 5 * 10000 / 7}}));
  EXPECT_EQ(updater->m_nFileCount.load(), 7);
  EXPECT_EQ(updater->m_nFileIndex.load(), 5);
  EXPECT_EQ(WorkDir::Read("a.dat"), "A");
  EXPECT_EQ(WorkDir::Read("c.dat"), "C");
  EXPECT_EQ(WorkDir::Read("data\\b.dat"), "BB");
  EXPECT_EQ(WorkDir::Read("tools\\Pellarin.EXE"), "P");
  EXPECT_TRUE(WorkDir::IsDirectory("data\\maps"));
  EXPECT_FALSE(WorkDir::Exists("UpdateTmp\\x.dat"));
  EXPECT_FALSE(WorkDir::Exists("sub"));
  EXPECT_EQ(WorkDir::Read("updatetmp\\plat\\filelist.list").substr(0, 6), "/:a.da");
  EXPECT_FALSE(WorkDir::Exists(kDownloadTempPath));
  EXPECT_TRUE(g_bSelfUpdate);
  EXPECT_EQ(window.TakeCommands(), 0);  // only the worker's end posts IDOK
}

TEST_F(UpdateRunTest, FailedFileIsNotCountedAndTheRunDoesNotEndAsSuccess) {
  OneAtATime();
  ServeList(Line("/", "a.dat", "A") + Line("/", "b.dat", "B") + Line("/", "c.dat", "C"));
  ServeFile("a.dat", "A");
  ServeFile("b.dat", "B");
  ServeFile("c.dat", "C");
  server.Fault("/kv9update/plat/release/b.dat", "404");

  EXPECT_FALSE(updater->RunUpdate());
  EXPECT_EQ(updater->steps, (std::vector<Step>{{kConnecting, 0},
                                               {kListStart, 0},
                                               {kListDone, 0},
                                               {kStarting, 0},
                                               {Start("a.dat"), 0},
                                               {Done("a.dat"), 3333},
                                               {Start("b.dat"), 3333},
                                               {kFileFailed, 3333},
                                               {Start("c.dat"), 3333},
                                               {Done("c.dat"), 3333 + 3333},
                                               {kFileFailed, 6666}}));
  EXPECT_EQ(updater->m_nFileIndex.load(), 2);
  // Nothing of a release with a failed file is put in place; what was fetched stays staged.
  EXPECT_FALSE(WorkDir::Exists("b.dat"));
  EXPECT_FALSE(WorkDir::Exists("c.dat"));
  EXPECT_EQ(WorkDir::Read(StagedPathOf("plat", "c.dat")), "C");
}

// A copy with the wrong checksum is fetched exactly once more and installed only when right.
TEST_F(UpdateRunTest, ChecksumIsTestedOnTheCopyBeforeItIsInstalled) {
  struct Case {
    const char* fault;
    const char* installed;  // before the run, nullptr for none
    bool ok;
  };
  const Case cases[] = {
      {"corrupt", "old", false},
      {"corrupt", nullptr, false},
      {"corrupt-once", "old", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.fault) + (c.installed ? " over a file" : " on nothing"));
    server.Reset();
    DeleteFileA("Pellarin.exe");
    if (c.installed) dir.Write("Pellarin.exe", c.installed);
    ServeList(Line("/", "Pellarin.exe", "new program"));
    ServeFile("Pellarin.exe", "new program");
    server.Fault("/kv9update/plat/release/Pellarin.exe", c.fault);
    g_bSelfUpdate = false;
    NewUpdater();

    EXPECT_EQ(updater->RunUpdate(), c.ok);
    std::vector<std::string> requests = server.Requests();
    EXPECT_EQ(requests, (std::vector<std::string>{Get("/kv9update/plat/filelist.list"), Get(kBlocksUrl),
                                                  Get("/kv9update/plat/release/Pellarin.exe"),
                                                  Get("/kv9update/plat/release/Pellarin.exe")}));
    EXPECT_EQ(WorkDir::Read("Pellarin.exe"), c.ok ? "new program" : c.installed ? c.installed : "<missing>");
    EXPECT_EQ(updater->Texts().back(), c.ok ? kDone : kFileFailed);
    EXPECT_EQ(g_bSelfUpdate.load(), c.ok);
  }
}

// A body that broke off is resumed; when the joined copy then fails its checksum, it is
// discarded and the file is fetched once more from the start.
TEST_F(UpdateRunTest, ResumedCopyWithTheWrongChecksumIsFetchedAgainWhole) {
  const std::string body(200000, 'r');
  const std::string url = "/kv9update/plat/release/r.dat";
  ServeList(Line("/", "r.dat", body));
  ServeFile("r.dat", body);
  server.Fault(url, "cut 180000");
  server.Fault(url, "corrupt-once");
  server.Fault(url, "novalidators");
  EXPECT_TRUE(updater->RunUpdate());
  EXPECT_EQ(server.Requests(),
            (std::vector<std::string>{Get("/kv9update/plat/filelist.list"), Get(kBlocksUrl), Get(url),
                                      Get(url) + " [Range: bytes=180000-]", Get(url)}));
  EXPECT_EQ(WorkDir::Read("r.dat"), body);
  EXPECT_EQ(updater->Texts().back(), kDone);
  EXPECT_FALSE(WorkDir::Exists(kDownloadTempPath));
}

// A large file kept partly by an earlier run is resumed, whatever becomes of the large files
// before it in this run: one that completes, or one that is always bad on the server (the
// resumed file then waits in the stage, its kept copy gone).
TEST_F(UpdateRunTest, KeptPartialCopySurvivesOtherLargeDownloads) {
  const std::string first(1200000, 'a'), kept(1300000, 'k');
  const size_t nKept = 700000;
  for (const char* fault : {"", "corrupt"}) {
    SCOPED_TRACE(*fault ? fault : "completes");
    server.Reset();
    DeleteFileA("first.dat");
    DeleteFileA("kept.dat");
    PartialRecord rec;
    rec.strUrlPath = "/kv9update/plat/release/kept.dat";
    rec.nCrc = Crc(kept);
    rec.dwLength = static_cast<uint32_t>(kept.size());
    dir.Write("updatetmp/resume.rec", FormatPartialRecord(rec));
    dir.Write("updatetmp/resume.part", kept.substr(0, nKept));
    ServeList(Line("/", "first.dat", first) + Line("/", "kept.dat", kept));
    ServeFile("first.dat", first);
    ServeFile("kept.dat", kept);
    if (*fault) server.Fault("/kv9update/plat/release/first.dat", fault);
    NewUpdater();

    EXPECT_EQ(updater->RunUpdate(), !*fault);
    std::vector<std::string> requests = server.Requests();
    // Both files are in flight at once: the kept one is asked for its rest, whatever the order.
    EXPECT_NE(std::find(requests.begin(), requests.end(),
                        Get("/kv9update/plat/release/kept.dat") + " [Range: bytes=700000-]"),
              requests.end());
    EXPECT_EQ(WorkDir::Read(*fault ? StagedPathOf("plat", "kept.dat") : "kept.dat"), kept);
    EXPECT_FALSE(WorkDir::Exists(kResumeRecordPath));
  }
}

// A portal's page or an empty answer is no list either: nothing is done, and the run must not
// end as a successful update.
TEST_F(UpdateRunTest, UnavailableFileListEndsTheRunAtOnce) {
  struct Case {
    const char* what;
    const char* fault;  // on the file list; nullptr with a server that is down
    bool bAnswered;     // the list's download itself completed
  };
  const Case cases[] = {{"server down", nullptr, false},
                        {"404", "404", false},
                        {"no length", "nolength", false},
                        {"portal page", "page", true},
                        {"empty answer", "empty", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    server.Reset();
    ServeList(Line("/", "a.dat", "A"));
    ServeFile("a.dat", "A");
    updater->steps.clear();
    if (c.fault) server.Fault("/kv9update/plat/filelist.list", c.fault);
    if (!c.fault) updater->m_nPort = static_cast<uint16_t>(UnusedLoopbackPort());
    EXPECT_FALSE(updater->RunUpdate());
    std::vector<std::string> texts = {kConnecting, kListStart, kListDone, kListFailed};
    if (!c.bAnswered) texts.erase(texts.begin() + 2);
    EXPECT_EQ(updater->Texts(), texts);
    EXPECT_EQ(updater->m_nTotalProgress.load(), 0);
    EXPECT_FALSE(WorkDir::Exists("a.dat"));
    updater->m_nPort = static_cast<uint16_t>(server.FaultPort());
  }
}

// Lists written by other tools end with their last entry, or with a line of their own, not
// with "#end": every entry is installed, the last one too, and the run succeeds.
TEST_F(UpdateRunTest, ListsOfTheOlderFormAreTakenWhole) {
  const std::string rows = Line("/", "a.dat", "A") + "/:data:0\r\n" + Line("data", "b.dat", "B");
  const std::string last = "data:c.dat:" + std::to_string(Crc("C"));
  const struct {
    const char* what;
    std::string list;
  } cases[] = {
      {"last entry with its line end", rows + last + "\r\n"},
      {"last entry without a line end", rows + last},
      {"another last line", rows + last + "\r\nEND\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const char* name : {"a.dat", "data\\b.dat", "data\\c.dat"}) DeleteFileA(name);
    server.Reset();
    server.Serve("/kv9update/plat/filelist.list", c.list);
    ServeFile("a.dat", "A");
    ServeFile("data/b.dat", "B");
    ServeFile("data/c.dat", "C");
    updater->steps.clear();
    EXPECT_TRUE(updater->RunUpdate());
    EXPECT_EQ(WorkDir::Read("a.dat"), "A");
    EXPECT_EQ(WorkDir::Read("data\\b.dat"), "B");
    EXPECT_EQ(WorkDir::Read("data\\c.dat"), "C");
    EXPECT_EQ(updater->Texts().back(), kDone);
  }
}

TEST_F(UpdateRunTest, NothingToDoEndsWithTheListTextsAndDone) {
  dir.Write("same.dat", "same");
  ServeList(Line("/", "same.dat", "same"));
  EXPECT_TRUE(updater->RunUpdate());
  EXPECT_EQ(updater->Texts(), (std::vector<std::string>{kConnecting, kListStart, kListDone, kDone}));
  EXPECT_EQ(updater->m_nFileCount.load(), 0);
}

// Entries the path rule refuses are never requested nor created, and fail the run.
TEST_F(UpdateRunTest, RefusedEntriesFailWithoutTouchingAnything) {
  ServeList("..:evil.dat:1\n" + std::string("data\\..\\..:evil2.dat:1\n") + "/:" + std::string(300, 'x') +
            ".dat:1\n" + Line("/", "ok.dat", "ok"));
  ServeFile("ok.dat", "ok");
  EXPECT_FALSE(updater->RunUpdate());
  EXPECT_EQ(server.Requests(),
            (std::vector<std::string>{Get("/kv9update/plat/filelist.list"), Get(kBlocksUrl),
                                      Get("/kv9update/plat/release/ok.dat")}));
  EXPECT_EQ(WorkDir::Read("ok.dat"), "ok");
  EXPECT_FALSE(WorkDir::Exists("..\\evil.dat"));
  EXPECT_FALSE(WorkDir::Exists("..\\..\\evil2.dat"));
  EXPECT_EQ(updater->Texts().back(), kFileFailed);
  EXPECT_EQ(updater->m_nFileIndex.load(), 1);
}

TEST_F(UpdateRunTest, TargetThatCannotBeOnePathComponentIsRefused) {
  for (const std::string& target :
       {std::string("../plat"), std::string("a\\b"), std::string("a/b"), std::string("c:"), std::string(".."),
        std::string(""), std::string(260, 'p')}) {
    SCOPED_TRACE(target);
    updater->steps.clear();
    updater->SetTarget(target.c_str());
    EXPECT_FALSE(updater->RunUpdate());
    EXPECT_EQ(updater->Texts(), std::vector<std::string>{kInitFailed});
  }
  EXPECT_TRUE(server.Requests().empty());
  EXPECT_FALSE(WorkDir::Exists("updatetmp"));
  // A double-byte character whose second byte has the code of "\" is one character.
  EXPECT_TRUE(IsValidUpdateTarget("淺"));
  EXPECT_TRUE(IsValidUpdateTarget(std::string(259, 'p')));
}

TEST_F(UpdateRunTest, LeftoverTemporaryCopyIsNeitherInstalledNorKept) {
  dir.Write("updatetmp/download.part", "from a stopped run");
  ServeList(Line("updatetmp", "download.part", "from a stopped run") + Line("/", "a.dat", "A"));
  ServeFile("a.dat", "A");
  EXPECT_TRUE(updater->RunUpdate());
  EXPECT_EQ(server.Requests(),
            (std::vector<std::string>{Get("/kv9update/plat/filelist.list"), Get(kBlocksUrl),
                                      Get("/kv9update/plat/release/a.dat")}));
  EXPECT_EQ(WorkDir::Read("a.dat"), "A");
  EXPECT_FALSE(WorkDir::Exists(kDownloadTempPath));
}

// A release copied from an installed client carries its work files under many spellings: none
// is requested or installed, so neither the serial record nor a partial copy is ever replaced.
TEST_F(UpdateRunTest, WorkFilesAreNeverInstalledHowEverTheListSpellsThem) {
  dir.Write("updatetmp/plat/manifest.serial", "1001\n");
  dir.Write("updatetmp/resume.rec", "record");
  const std::string rows[][2] = {{"\\updatetmp", "resume.rec"},
                                 {"/updatetmp/", "download.part"},
                                 {"updatetmp\\plat", "manifest.serial"},
                                 {"\\", "updatetmp\\plat\\manifest.serial"},
                                 {"updatetmp.", "x.dat"},
                                 {"UPDATE~1\\plat", "manifest.serial"}};
  std::string list;
  for (const auto& row : rows) list += Line(row[0], row[1], "old release");
  ServeList(list + Line("/", "a.dat", "A"));
  ServeFile("a.dat", "A");
  EXPECT_TRUE(updater->RunUpdate());
  EXPECT_EQ(server.Requests(),
            (std::vector<std::string>{Get("/kv9update/plat/filelist.list"), Get(kBlocksUrl),
                                      Get("/kv9update/plat/release/a.dat")}));
  EXPECT_EQ(WorkDir::Read("updatetmp\\plat\\manifest.serial"), "1001\n");
  EXPECT_EQ(WorkDir::Read("updatetmp\\resume.rec"), "record");
  EXPECT_FALSE(WorkDir::Exists("updatetmp\\x.dat"));
  EXPECT_EQ(WorkDir::Read("a.dat"), "A");
}

TEST(CreateDirectoryPathTest, CreatesEveryLevelAndKeepsDoubleByteCharactersWhole) {
  WorkDir dir;
  EXPECT_TRUE(CreateDirectoryPath("data/maps\\x"));
  EXPECT_TRUE(WorkDir::IsDirectory("data"));
  EXPECT_TRUE(WorkDir::IsDirectory("data\\maps"));
  EXPECT_TRUE(WorkDir::IsDirectory("data\\maps\\x"));

  // "淺" ends in the byte of "\": no directory named by its first byte alone.
  EXPECT_TRUE(CreateDirectoryPath("淺/sub"));
  EXPECT_TRUE(WorkDir::IsDirectory("淺\\sub"));
  EXPECT_FALSE(WorkDir::Exists("\x9C"));

  EXPECT_TRUE(CreateDirectoryPath(("/" + std::string(254, 'd')).c_str()));
  std::string tooLong = "long/" + std::string(251, 'd');
  ASSERT_EQ(tooLong.size(), 256u);
  EXPECT_FALSE(CreateDirectoryPath(tooLong.c_str()));
  EXPECT_FALSE(WorkDir::Exists("long"));
}

// The worker as the dialog sees it: started by the server choice, ending with IDOK.
TEST_F(UpdateRunTest, ChosenServerRunsTheUpdateAndTheWorkerPostsIdOk) {
  int unused1 = UnusedLoopbackPort(), unused2 = UnusedLoopbackPort();
  std::ofstream("updatelist.ini") << "1;1;one;127.0.0.1;" << unused1 << "\n2;1;two;127.0.0.1;"
                                  << server.FaultPort() << "\n3;2;other;127.0.0.1;" << unused2
                                  << "\n4;1;four;127.0.0.1;" << unused2 << "\n";
  ServeList(Line("/", "a.dat", "A"));
  ServeFile("a.dat", "A");
  updater->ReadUpdateList();
  ASSERT_EQ(updater->m_listServers.size(), 4u);
  // A start value of the random generator whose first draw chooses the fault server.
  unsigned value = 1;
  for (;; ++value) {
    srand(value);
    if (ChooseServerIndex(updater->m_listServers, 1, rand()) == 1) break;
  }
  srand(value);
  window.Validate();
  ASSERT_TRUE(updater->ChooseServer(1));
  EXPECT_EQ(updater->m_nPort, server.FaultPort());
  ASSERT_TRUE(window.WaitForIdOk(20000));
  EXPECT_TRUE(g_bUpdateOk);
  EXPECT_EQ(updater->m_nTotalProgress.load(), 10000);
  EXPECT_EQ(updater->m_hWorkerThread.load(), nullptr);
  EXPECT_EQ(WorkDir::Read("a.dat"), "A");
  EXPECT_EQ(updater->Texts().back(), kDone);
}

TEST_F(UpdateRunTest, FailedUpdateStillEndsWithFullTotalAndIdOk) {
  updater->m_nTotalProgress = 10000;
  window.Validate();
  ASSERT_TRUE(updater->StartWorker("127.0.0.1", static_cast<uint16_t>(UnusedLoopbackPort())));
  ASSERT_TRUE(window.WaitForIdOk(20000));
  EXPECT_FALSE(g_bUpdateOk);
  EXPECT_EQ(updater->m_nTotalProgress.load(), 10000);
  EXPECT_EQ(updater->Texts().back(), kListFailed);
  // The bar areas and the status line were asked to repaint.
  RECT box;
  EXPECT_NE(GetUpdateRect(window.Handle(), &box, FALSE), FALSE);
}

TEST_F(UpdateRunTest, NoServerChosenStartsNothing) {
  updater->ReadUpdateList();  // no updatelist.ini
  EXPECT_FALSE(updater->ChooseServer(1));
  std::ofstream("updatelist.ini") << "1;2;other;127.0.0.1;80\n";
  updater->ReadUpdateList();
  EXPECT_FALSE(updater->ChooseServer(1));
  EXPECT_EQ(updater->m_hWorkerThread.load(), nullptr);
  EXPECT_FALSE(window.WaitForIdOk(300));
  EXPECT_EQ(updater->m_nTotalProgress.load(), 10000);
}

// The window closed while a file was arriving: the worker stops after the transfer's current
// read, long before the file could be complete, leaves the installed file as it was, takes no
// further entry and leaves no copy behind; the next run installs everything. (Closing the
// request does not end a read that waits for data under Wine, so a stalled transfer is left to
// start-up's bounded wait and the end of the process, tested end to end.)
TEST_F(UpdateRunTest, StopWorkerEndsARunningTransferAndTheRestWaitsForTheNextRun) {
  OneAtATime();
  const std::string body(1000000, 'n');
  auto serve = [&] {
    ServeList(Line("/", "big.dat", body) + Line("/", "next.dat", "N") + Line("/", "same.dat", "S"));
    ServeFile("big.dat", body);
    ServeFile("next.dat", "N");
  };
  dir.Write("big.dat", "old");
  dir.Write("same.dat", "S");
  serve();
  // Five seconds in all; each read (64 kB at first) completes in a third of a second.
  server.Fault("/kv9update/plat/release/big.dat", "slow 20000 100");
  g_bUpdateOk = true;
  ASSERT_TRUE(updater->StartWorker("127.0.0.1", static_cast<uint16_t>(server.FaultPort())));
  DWORD start = timeGetTime();
  while (updater->GetStatusText() != Start("big.dat") && timeGetTime() - start < 10000) Sleep(20);
  ASSERT_EQ(updater->GetStatusText(), Start("big.dat"));
  Sleep(300);

  EXPECT_TRUE(updater->StopWorker(3000));
  EXPECT_FALSE(updater->IsWorkerRunning());
  EXPECT_EQ(updater->m_hWorkerThread.load(), nullptr);
  EXPECT_FALSE(g_bUpdateOk);
  EXPECT_EQ(WorkDir::Read("big.dat"), "old");
  EXPECT_FALSE(WorkDir::Exists("next.dat"));
  EXPECT_FALSE(WorkDir::Exists(kDownloadTempPath));
  EXPECT_EQ(server.Requests(),
            (std::vector<std::string>{Get("/kv9update/plat/filelist.list"), Get(kBlocksUrl),
                                      Get("/kv9update/plat/release/big.dat")}));
  // The stopped run recorded the file it found current, and never the one it was fetching.
  StateRecord rec;
  ASSERT_TRUE(LoadStateRecord(StateRecordPath("plat").c_str(), &rec));
  EXPECT_EQ(rec.entries.count("same.dat"), 1u);
  EXPECT_EQ(rec.entries.count("big.dat"), 0u);

  server.Reset();
  serve();
  NewUpdater();
  EXPECT_TRUE(updater->RunUpdate());
  EXPECT_EQ(WorkDir::Read("big.dat"), body);
  EXPECT_EQ(WorkDir::Read("next.dat"), "N");
  EXPECT_FALSE(WorkDir::Exists(kDownloadTempPath));
  // What was installed is recorded with the checksum of the bytes that were verified.
  ASSERT_TRUE(LoadStateRecord(StateRecordPath("plat").c_str(), &rec));
  ASSERT_EQ(rec.entries.count("big.dat"), 1u);
  EXPECT_EQ(rec.entries["big.dat"].nCrc, Crc(body));
  EXPECT_EQ(rec.entries["big.dat"].stamp.nSize, body.size());
}

}  // namespace
