// Transfers over connections that misbehave: reuse of the connection, a server that stops
// sending, a body that breaks off, and a partial copy carried over to a later run.
#include "net/DownloadFixture.h"

#include <cstdio>
#include <string>
#include <vector>

#include "net/FileChecksum.h"
#include "support/Emulation.h"

namespace {

int32_t Crc(const std::string& bytes) {
  return static_cast<int32_t>(Crc32Update(kCrcStart, bytes.data(), bytes.size()));
}

std::string Get(const std::string& path) { return "GET " + path + " HTTP/1.0"; }
std::string GetRange(const std::string& path, size_t offset) {
  return Get(path) + " [Range: bytes=" + std::to_string(offset) + "-]";
}

// The ETag fault_server.py gives a file: its length and its standard CRC-32.
std::string ServerEtag(const std::string& bytes) {
  char sz[32];
  snprintf(sz, sizeof sz, "\"%x-%08x\"", static_cast<unsigned>(bytes.size()),
           static_cast<unsigned>(Crc32Update(0, bytes.data(), bytes.size())));
  return sz;
}

TEST_F(DownloadTest, RequestsShareOneConnectionWhereTheServerKeepsIt) {
  for (bool bCloses : {false, true}) {
    SCOPED_TRACE(bCloses ? "server closes after each answer" : "server keeps the connection");
    server.Reset();
    if (bCloses) server.Fault("*", "close");
    server.Fault("/missing.dat", "404");
    std::vector<std::string> expected;
    for (int i = 0; i < 5; ++i) {
      std::string name = "/f" + std::to_string(i) + ".dat";
      std::string body = Pattern(3000 + i);
      server.Serve(name, body);
      ASSERT_TRUE(d.Download(name.c_str(), "f.dat"));
      EXPECT_TRUE(HoldsBytes("f.dat", body));
      expected.push_back(Get(name));
      if (i == 2) {
        // An error answer keeps the connection as well.
        EXPECT_FALSE(d.Download("/missing.dat", "f.dat"));
        expected.push_back(Get("/missing.dat"));
      }
    }
    EXPECT_EQ(server.Requests(), expected);
    // A connection left open by an earlier test may serve the first request.
    if (bCloses)
      EXPECT_GE(server.Connections(), 5);
    else
      EXPECT_LE(server.Connections(), 1);
  }
}

// A stall longer than the timeout: the attempt ends after the timeout, not when the server
// goes on. A stall inside the body is resumed from the bytes already in the copy.
TEST_F(DownloadTest, ServerThatStopsSendingEndsTheAttemptWithinTheTimeout) {
  const DWORD kTimeout = 1000;
  d.m_dwNoDataTimeoutMs = kTimeout;
  const std::string body = Pattern(100000);
  struct Case {
    const char* what;
    const char* fault;
    bool ok;
    std::vector<std::string> requests;
    DWORD maxMs;  // the attempts' timeouts and a margin, far below the stall of 8 s
  };
  const Case cases[] = {
      {"after the headers", "stall 0 8000", false, {Get("/f.dat"), Get("/f.dat")}, 2 * kTimeout + 2500},
      {"after part of the body",
       "stall 1000 8000",
       true,
       {Get("/f.dat"), GetRange("/f.dat", 1000)},
       kTimeout + 2500},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    server.Reset();
    server.Serve("/f.dat", body);
    server.Fault("/f.dat", c.fault);
    server.Fault("/f.dat", "novalidators");
    dir.Write("f.dat", "installed");
    DWORD start = timeGetTime();
    EXPECT_EQ(d.Download("/f.dat", "f.dat", Crc(body)), c.ok);
    DWORD elapsed = timeGetTime() - start;
    EXPECT_GE(elapsed, kTimeout - 100);
    EXPECT_LT(elapsed, c.maxMs);
    EXPECT_EQ(server.Requests(), c.requests);
    EXPECT_TRUE(HoldsBytes("f.dat", c.ok ? body : "installed"));
    EXPECT_FALSE(WorkDir::Exists(kDownloadTempPath));
  }
}

// A body that breaks off at 90 % is resumed with one range request; whatever the server
// answers to it, only the file's right bytes are installed.
TEST_F(DownloadTest, BrokenBodyIsResumedOnceFromWhereItBroke) {
  const std::string body = Pattern(1000000);
  const std::string f = "/f.dat";
  const std::string resumed = GetRange(f, 900000) + " [If-Range: " + ServerEtag(body) + "]";
  struct Case {
    const char* what;
    std::vector<const char*> faults;
    bool checked;  // the download knows the file's checksum
    std::vector<std::string> requests;
    bool ok;
  };
  const Case cases[] = {
      {"agreeing range", {"cut 900000"}, true, {Get(f), resumed}, true},
      {"list file with a validator", {"cut 900000"}, false, {Get(f), resumed}, true},
      {"server ignores Range: whole file", {"cut 900000", "norange"}, true, {Get(f), resumed}, true},
      {"range that disagrees: fetched afresh",
       {"cut 900000", "badrange"},
       true,
       {Get(f), resumed, Get(f)},
       true},
      {"no validator, checked", {"cut 900000", "novalidators"}, true, {Get(f), GetRange(f, 900000)}, true},
      {"no validator, unchecked: afresh", {"cut 900000", "novalidators"}, false, {Get(f), Get(f)}, true},
      {"breaks again",
       {"short"},
       true,
       {Get(f), GetRange(f, 500000) + " [If-Range: " + ServerEtag(body) + "]"},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    server.Reset();
    server.Serve(f, body);
    for (const char* fault : c.faults) server.Fault(f, fault);
    dir.Write("f.dat", "installed");
    d.notes.clear();
    bool ok = c.checked ? d.Download(f.c_str(), "f.dat", Crc(body)) : d.Download(f.c_str(), "f.dat");
    EXPECT_EQ(ok, c.ok);
    EXPECT_EQ(server.Requests(), c.requests);
    EXPECT_TRUE(HoldsBytes("f.dat", c.ok ? body : "installed"));
    EXPECT_EQ(d.notes.back(), c.ok ? Done("f.dat") : Progress(7500));
    EXPECT_FALSE(WorkDir::Exists(kDownloadTempPath));
  }
}

// At the pace of a real line (2.5 MB/s here) a stall shows exactly what has arrived; at
// loopback speed, where reads may wait for large blocks, the bars are still right to less
// than a pixel (1/512 of the file, 19 in 10000).
TEST_F(DownloadTest, ProgressDuringAStallShowsTheBytesReceived) {
  SKIP_TIMING_WHEN_EMULATED(
      "the progress must go out during a stall of 1.5 s, a second before the stall ends");
  struct Case {
    const char* what;
    size_t size;
    const char* slow;  // fault line for the pace, "" for full speed
    int maxBehind;     // how far the progress during the stall may be below 7500
  };
  const Case cases[] = {
      {"a real line's pace", 1000000, "slow 50000 20", 0},
      {"loopback speed", 32 * 1024 * 1024, "", 10000 / 512},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    server.Reset();
    d.notes.clear();
    d.times.clear();
    const std::string body = Pattern(c.size);
    server.Serve("/f.dat", body);
    if (*c.slow) server.Fault("/f.dat", c.slow);
    server.Fault("/f.dat", "stall " + std::to_string(c.size / 4 * 3) + " 1500");
    ASSERT_TRUE(d.Download("/f.dat", "f.dat"));
    // The last progress before the stall ended shows three quarters, and it went out while
    // the server was still silent.
    size_t after = 0;
    while (after < d.notes.size() && !(d.notes[after].code == NOTIFY_PROGRESS && d.notes[after].value > 7500))
      ++after;
    ASSERT_LT(after, d.notes.size());
    size_t during = after;
    while (during > 0 && d.notes[during - 1].code != NOTIFY_PROGRESS) --during;
    ASSERT_GT(during, 0u);
    EXPECT_LE(d.notes[during - 1].value, 7500);
    EXPECT_GE(d.notes[during - 1].value, 7500 - c.maxBehind);
    EXPECT_GE(d.times[after] - d.times[during - 1], 1000u);
    EXPECT_TRUE(HoldsBytes("f.dat", body));
  }
}

// A large file's partial copy outlives a failed run with its record, whatever the run
// downloads after it (another large file, a file the server refuses); the next run asks for
// the rest only, guarded by the validator.
TEST_F(DownloadTest, PartialCopyOfALargeFileIsResumedByALaterRun) {
  const std::string body = Pattern(2 * 1024 * 1024);
  const std::string other = std::string(1536 * 1024, 'o');
  const std::string f = "/kv9update/plat/release/big.dat";
  const std::string g = "/kv9update/plat/release/other.dat";
  server.Serve("/a.dat", "A");
  server.Serve(f, body);
  server.Serve(g, other);
  server.Fault(f, "short");
  server.Fault("/c.dat", "404");
  ASSERT_TRUE(d.Download("/a.dat", "a.dat", Crc("A")));
  EXPECT_FALSE(d.Download(f.c_str(), "big.dat", Crc(body)));
  ASSERT_TRUE(d.Download(g.c_str(), "other.dat", Crc(other)));
  EXPECT_FALSE(d.Download("/c.dat", "c.dat", Crc("C")));
  EXPECT_TRUE(HoldsBytes(kResumeCopyPath, body.substr(0, 1536 * 1024)));
  EXPECT_TRUE(WorkDir::Exists(kResumeRecordPath));
  EXPECT_FALSE(WorkDir::Exists("big.dat"));
  EXPECT_TRUE(HoldsBytes("other.dat", other));

  server.Reset();
  server.Serve(f, body);
  RecordingDownloader later;
  later.m_hConnect = d.m_hConnect;
  ASSERT_TRUE(later.Download(f.c_str(), "big.dat", Crc(body)));
  later.m_hConnect = nullptr;
  EXPECT_EQ(server.Requests(),
            std::vector<std::string>{GetRange(f, 1536 * 1024) + " [If-Range: " + ServerEtag(body) + "]"});
  EXPECT_TRUE(HoldsBytes("big.dat", body));
  EXPECT_FALSE(WorkDir::Exists(kResumeCopyPath));
  EXPECT_FALSE(WorkDir::Exists(kResumeRecordPath));
}

// A left partial copy is resumed only when its record names the same file and checksum; a
// validator that no longer matches brings the whole file.
TEST_F(DownloadTest, RecordDecidesWhetherALeftPartialCopyIsResumed) {
  const std::string body = Pattern(1536 * 1024);
  const std::string older = std::string(body.size(), 'o');
  const std::string f = "/big.dat";
  const size_t kept = 1024 * 1024;
  struct Case {
    const char* what;
    std::string recordUrl;
    int32_t recordCrc;
    std::string recordEtag;
    std::string partial;
    std::string request;
  };
  const Case cases[] = {
      {"same file", f, Crc(body), ServerEtag(body), body.substr(0, kept),
       GetRange(f, kept) + " [If-Range: " + ServerEtag(body) + "]"},
      {"file changed on the server", f, Crc(body), "\"old\"", older.substr(0, kept),
       GetRange(f, kept) + " [If-Range: \"old\"]"},
      {"list names another checksum", f, Crc(older), ServerEtag(body), older.substr(0, kept), Get(f)},
      {"another file", "/other.dat", Crc(body), ServerEtag(body), body.substr(0, kept), Get(f)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    server.Reset();
    server.Serve(f, body);
    PartialRecord rec;
    rec.strUrlPath = c.recordUrl;
    rec.nCrc = c.recordCrc;
    rec.dwLength = static_cast<uint32_t>(body.size());
    rec.strEtag = c.recordEtag;
    dir.Write("updatetmp/resume.rec", FormatPartialRecord(rec));
    dir.Write("updatetmp/resume.part", c.partial);
    ASSERT_TRUE(d.Download(f.c_str(), "big.dat", Crc(body)));
    EXPECT_EQ(server.Requests(), std::vector<std::string>{c.request});
    EXPECT_TRUE(HoldsBytes("big.dat", body));
    // Another file's copy stays for its own download; this file's is used or obsolete.
    bool bOther = c.recordUrl != f;
    EXPECT_EQ(WorkDir::Exists(kResumeCopyPath), bOther);
    EXPECT_EQ(WorkDir::Exists(kResumeRecordPath), bOther);
    DeleteFileA(kResumeCopyPath);
    DeleteFileA(kResumeRecordPath);
  }
}

// With signed content, the SHA-256 of a resumed copy covers its kept bytes (read back once),
// and a record whose length is not the signed size is not resumed.
TEST_F(DownloadTest, ResumedCopyIsJudgedByItsSignedDigestWhole) {
  const std::string body = Pattern(1536 * 1024);
  const std::string f = "/big.dat";
  const size_t kept = 1024 * 1024;
  SignedContent content;
  content.nSize = body.size();
  ASSERT_TRUE(Sha256Of(body.data(), body.size(), &content.sha256));
  struct Case {
    const char* what;
    uint32_t recordLength;
    std::string request;
  };
  const Case cases[] = {
      {"the signed size", static_cast<uint32_t>(body.size()),
       GetRange(f, kept) + " [If-Range: " + ServerEtag(body) + "]"},
      {"another size", static_cast<uint32_t>(body.size() + 1), Get(f)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    server.Reset();
    server.Serve(f, body);
    PartialRecord rec;
    rec.strUrlPath = f;
    rec.nCrc = Crc(body);
    rec.dwLength = c.recordLength;
    rec.strEtag = ServerEtag(body);
    dir.Write("updatetmp/resume.rec", FormatPartialRecord(rec));
    dir.Write("updatetmp/resume.part", body.substr(0, kept));
    ASSERT_TRUE(d.Download(f.c_str(), "big.dat", Crc(body), &content));
    EXPECT_EQ(server.Requests(), std::vector<std::string>{c.request});
    EXPECT_TRUE(HoldsBytes("big.dat", body));
    EXPECT_FALSE(WorkDir::Exists(kResumeCopyPath));
  }
}

}  // namespace
