// Whole update runs against publications with block data, written by this build's publisher
// and served by nginx (which logs what it sent) or by the fault server: a changed large file
// built from the blocks its old copy holds and the ranges of its object it lacks, a new file
// fetched as its object, a small one as its data file alone, an older publication's per-path
// block data still used, and every fault of the objects ending in the file's own download.
#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "delta/BlockIndex.h"
#include "delta/BlockList.h"
#include "delta/BlockWriter.h"
#include "engine/UpdateRunFixture.h"
#include "delta/ObjectPath.h"
#include "publish/Publish.h"
#include "support/Emulation.h"
#include "support/ScratchDir.h"
#include "support/TestKeyPairs.h"

namespace {

const PublicKey kTrusted[] = {kKeyA.publicKey, kKeyB.publicKey};
const char kBigUrl[] = "/kv9update/plat/release/big.pak";
const char kSmallUrl[] = "/kv9update/plat/release/small.txt";

// Bytes that do not compress: what most of a game's archives hold.
std::string Noise(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

// Text-like bytes that compress well.
std::string Text(size_t n) {
  std::string s;
  for (int i = 0; s.size() < n; ++i) s += "line " + std::to_string(i % 977) + ": the quick brown fox\r\n";
  return s.substr(0, n);
}

// An nginx log line's parts.
struct Sent {
  std::string path;
  int status = 0;
  long bytes = 0;
  std::string range;
};

std::vector<Sent> Parse(const std::vector<std::string>& lines) {
  std::vector<Sent> out;
  for (const std::string& line : lines) {
    Sent s;
    size_t a = line.find(' '), b = line.find(' ', a + 1), c = line.find(' ', b + 1),
           d = line.find(' ', c + 1);
    s.path = line.substr(a + 1, b - a - 1);
    s.status = atoi(line.substr(b + 1, c - b - 1).c_str());
    s.bytes = atol(line.substr(c + 1, d - c - 1).c_str());
    s.range = line.substr(d + 2, line.size() - d - 3);
    out.push_back(s);
  }
  return out;
}

class BlockRunTest : public UpdateRunTest {
 protected:
  void SetUp() override {
    UpdateRunTest::SetUp();
    if (IsSkipped()) return;
    // Under qemu the i686 program dies of a segmentation fault in a transfer of blocks, when Wine
    // interrupts the thread inside a socket call to run its I/O completion there
    // (ChangedFileFetchesOnlyTheBlocksItLacks), or hangs for good in the next test. The same
    // build passes where 32-bit programs run, and so does the x86_64 build.
    SKIP_WHERE_EMULATION_FAILS(
        "Wine's signal to a transfer thread inside a socket call kills or hangs it under qemu");
    ASSERT_NE(server.NginxPort(), 0) << "run through tests/support/run_with_servers.py --nginx";
    updater->m_nPort = static_cast<uint16_t>(server.NginxPort());
  }

  // Publishes the files (relative name, bytes) into the emptied served tree, signed with key A
  // when bSigned; the logs and faults start empty.
  void Publish(const std::vector<std::pair<std::string, std::string>>& files, bool bSigned) {
    server.Reset();
    ScratchDir release;
    for (const auto& f : files) release.Write(f.first, f.second);
    PublishRequest request;
    request.releaseDir = release.Prefix();
    request.target = "plat";
    request.outDir = server.Root();
    request.signingKey = bSigned ? &kKeyA : nullptr;
    PublishSummary summary;
    std::vector<std::string> errors;
    ASSERT_TRUE(PublishRelease(request, &summary, &errors)) << (errors.empty() ? "" : errors[0]);
    ASSERT_GE(summary.nBlockFiles, 1u);
    std::string text = WorkDir::Read(server.Root() + "\\kv9update\\plat\\filelist.blocks");
    ASSERT_EQ(ParseBlockList(text.data(), text.size(), "plat", &blocks), BLOCK_LIST_OK);
  }
  // The URL path of the index (".idx") or data file (".dat") of the object of the release file
  // name, as published last.
  std::string ObjectUrl(const char* name, const char* suffix) {
    const BlockListRow* row = FindBlockListRow(blocks, "\\", name);
    EXPECT_NE(row, nullptr) << name;
    return row == nullptr ? "" : ObjectUrlPath("plat", row->indexDigest, suffix);
  }
  // Changes byte at of a served file (its last when it is shorter).
  void Damage(const std::string& urlPath, size_t at) {
    std::string path = server.Root() + urlPath;
    std::replace(path.begin(), path.end(), '/', '\\');
    std::string bytes = WorkDir::Read(path);
    ASSERT_NE(bytes, "<missing>") << path;
    bytes[std::min(at, bytes.size() - 1)] ^= 0x5A;
    server.Serve(urlPath, bytes);
  }
  // What nginx sent for path: every request, in order.
  std::vector<Sent> SentFor(const std::string& path) {
    std::vector<Sent> out;
    for (const Sent& s : Parse(server.NginxLog()))
      if (s.path == path) out.push_back(s);
    return out;
  }
  long BytesFor(const std::string& path) {
    long n = 0;
    for (const Sent& s : SentFor(path)) n += s.bytes;
    return n;
  }

  BlockList blocks;  // of the publication served
};

// The release: a 2 MiB archive; the old copy differs in three places, one a run of bytes
// inserted (shifting the rest), one deleted.
std::string NewBig() { return Noise(2 << 20, 18); }
std::string OldBig() {
  std::string old = NewBig();
  old.replace(300000, 5000, Noise(5000, 1));
  old.insert(900000, Noise(777, 2));
  old.erase(1600000, 3000);
  return old;
}

TEST_F(BlockRunTest, ChangedFileFetchesOnlyTheBlocksItLacks) {
  for (bool bSigned : {false, true}) {
    SCOPED_TRACE(bSigned ? "keyed build, signed publication" : "unsigned");
    NewUpdater();
    updater->m_nPort = static_cast<uint16_t>(server.NginxPort());
    if (bSigned) updater->TrustUpdateKeys(kTrusted, 2);
    Publish({{"big.pak", NewBig()}, {"small.txt", "small, second edition"}}, bSigned);
    dir.Write("big.pak", OldBig());
    dir.Write("small.txt", "small");
    // A partial copy of the new file kept by an earlier whole download: of no more use once
    // the file is built from its blocks.
    PartialRecord rec;
    rec.strUrlPath = kBigUrl;
    rec.nCrc = Crc(NewBig());
    rec.dwLength = static_cast<uint32_t>(NewBig().size());
    dir.Write("updatetmp/resume.rec", FormatPartialRecord(rec));
    dir.Write("updatetmp/resume.part", NewBig().substr(0, 700000));

    EXPECT_TRUE(updater->RunUpdate());
    EXPECT_TRUE(WorkDir::Read("big.pak") == NewBig());
    EXPECT_FALSE(WorkDir::Exists(kResumeRecordPath));
    EXPECT_FALSE(WorkDir::Exists(kResumeCopyPath));
    EXPECT_EQ(WorkDir::Read("small.txt"), "small, second edition");
    EXPECT_TRUE(SentFor(kBigUrl).empty()) << "the whole file was fetched";
    // A file of one block: its data file alone, whole.
    EXPECT_TRUE(SentFor(kSmallUrl).empty());
    EXPECT_TRUE(SentFor(ObjectUrl("small.txt", ".idx")).empty());
    std::vector<Sent> small = SentFor(ObjectUrl("small.txt", ".dat"));
    ASSERT_EQ(small.size(), 1u);
    EXPECT_EQ(small[0].status, 200);
    // The index once, whole; the data as ranges, several in one answer.
    std::vector<Sent> index = SentFor(ObjectUrl("big.pak", ".idx")),
                      data = SentFor(ObjectUrl("big.pak", ".dat"));
    ASSERT_EQ(index.size(), 1u);
    EXPECT_EQ(index[0].status, 200);
    ASSERT_EQ(data.size(), 1u);
    EXPECT_EQ(data[0].status, 206);
    EXPECT_EQ(std::count(data[0].range.begin(), data[0].range.end(), ','), 2) << data[0].range;
    // Three blocks of 64 KiB hold the changes, stored raw as noise does not shrink: their bytes
    // travel, and the few of the answer's headers.
    EXPECT_GT(BytesFor(ObjectUrl("big.pak", ".dat")), 3 * 65536);
    EXPECT_LT(BytesFor(ObjectUrl("big.pak", ".dat")), 3 * 65536 + 2048);
    EXPECT_FALSE(WorkDir::Exists(kDownloadTempPath));
    EXPECT_EQ(updater->Texts().back(), kDone);
  }
}

// A server that answers several ranges with the whole file (the fault server): the ranges are
// asked for one a request from then on, the whole answer left unread.
TEST_F(BlockRunTest, ServerWithoutMultipartGetsOneRangeARequest) {
  updater->m_nPort = static_cast<uint16_t>(server.FaultPort());
  Publish({{"big.pak", NewBig()}}, false);
  dir.Write("big.pak", OldBig());

  EXPECT_TRUE(updater->RunUpdate());
  EXPECT_TRUE(WorkDir::Read("big.pak") == NewBig());
  std::vector<std::string> data;
  for (const std::string& r : server.Requests())
    if (r.find(ObjectUrl("big.pak", ".dat")) != std::string::npos) data.push_back(r.substr(r.find('[')));
  const std::vector<std::string> want = {"[Range: bytes=262144-327679,851968-917503,1572864-1638399]",
                                         "[Range: bytes=262144-327679]", "[Range: bytes=851968-917503]",
                                         "[Range: bytes=1572864-1638399]"};
  EXPECT_EQ(data, want);
}

// A new file travels as its object: compressed where that shrinks it, raw where it does not
// (as many bytes as the file, but from a URL a cache can keep); a small file as its data file.
TEST_F(BlockRunTest, NewFilesTravelAsTheirObjects) {
  const std::string text = Text(1 << 20);
  Publish({{"script.txt", text}, {"big.pak", NewBig()}, {"small.txt", "a new small file"}}, false);

  EXPECT_TRUE(updater->RunUpdate());
  EXPECT_TRUE(WorkDir::Read("script.txt") == text);
  EXPECT_TRUE(WorkDir::Read("big.pak") == NewBig());
  EXPECT_EQ(WorkDir::Read("small.txt"), "a new small file");
  for (const char* name : {"script.txt", "big.pak", "small.txt"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(SentFor(std::string("/kv9update/plat/release/") + name).empty());
    std::vector<Sent> data = SentFor(ObjectUrl(name, ".dat"));
    ASSERT_EQ(data.size(), 1u);
    EXPECT_EQ(data[0].status, 200);
    EXPECT_EQ(data[0].range, "-");
  }
  EXPECT_LT(BytesFor(ObjectUrl("script.txt", ".dat")), static_cast<long>(text.size() / 10));
  EXPECT_GT(BytesFor(ObjectUrl("big.pak", ".dat")), static_cast<long>(NewBig().size()));
  EXPECT_EQ(SentFor(ObjectUrl("big.pak", ".idx")).size(), 1u);
  EXPECT_TRUE(SentFor(ObjectUrl("small.txt", ".idx")).empty());
}

// An older publication's block list (version 1) names per-path block data: still used.
TEST_F(BlockRunTest, OlderPublicationsPerPathBlockDataIsUsed) {
  Publish({{"big.pak", NewBig()}}, false);
  const std::string www = server.Root() + "\\kv9update\\plat\\";
  std::string list = WorkDir::Read(www + "filelist.blocks");
  list.replace(0, strlen("pellarin-blocks 2"), "pellarin-blocks 1");
  server.Serve("/kv9update/plat/filelist.blocks", list);
  for (const char* suffix : {".idx", ".dat"}) {
    std::string object = ObjectUrl("big.pak", suffix);
    std::replace(object.begin(), object.end(), '/', '\\');
    server.Serve(std::string("/kv9update/plat/blocks/big.pak") + suffix,
                 WorkDir::Read(server.Root() + object));
  }
  std::error_code ec;
  std::filesystem::remove_all(www + "objects", ec);
  dir.Write("big.pak", OldBig());

  EXPECT_TRUE(updater->RunUpdate());
  EXPECT_TRUE(WorkDir::Read("big.pak") == NewBig());
  EXPECT_TRUE(SentFor(kBigUrl).empty());
  std::vector<Sent> data = SentFor("/kv9update/plat/blocks/big.pak.dat");
  ASSERT_EQ(data.size(), 1u);
  EXPECT_EQ(data[0].status, 206);
}

// Whatever is wrong with a file's object, the run ends with that file's own download, once, and
// the new file in place; the old copy is never left mixed or cut, and the other file still comes
// from its object.
TEST_F(BlockRunTest, EveryFaultOfAnObjectEndsInTheWholeFile) {
  enum Spoil { NONE, NO_OBJECTS, BIG_INDEX, BIG_DATA, SMALL_DATA, SMALL_MISSING, BLOCK_LIST };
  struct Case {
    const char* what;
    bool bSigned;
    const char* fault;       // on the big file's data file, served by the fault server; nullptr: nginx
    Spoil spoil;             // what is changed or removed after publishing
    bool bBigWhole;          // big.pak comes from release/
    bool bSmallWhole;        // small.txt comes from release/
    bool bNoOldBig = false;  // no older big.pak on disk: its object is fetched whole
  } cases[] = {
      {"no objects at all (404)", false, nullptr, NO_OBJECTS, true, true},
      {"a 200 to every Range", false, "norange", NONE, true, false},
      {"a 206 of another range", false, "badrange", NONE, true, false},
      {"a data file altered", false, nullptr, BIG_DATA, true, false},
      {"a data file stored raw, fetched whole, altered", false, nullptr, BIG_DATA, true, false, true},
      {"an index damaged", false, nullptr, BIG_INDEX, true, false},
      {"a small file's data file altered", false, nullptr, SMALL_DATA, false, true},
      {"a small file's object missing", false, nullptr, SMALL_MISSING, false, true},
      {"keyed: an index altered after signing", true, nullptr, BIG_INDEX, true, false},
      {"keyed: a data file altered after signing", true, nullptr, BIG_DATA, true, false},
      {"keyed: a small file's data file altered after signing", true, nullptr, SMALL_DATA, false, true},
      {"keyed: the block list altered after signing", true, nullptr, BLOCK_LIST, true, true},
  };
  const std::string smallOld = "small", smallNew = "small, second edition";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    NewUpdater();
    OneAtATime();
    if (c.bSigned) updater->TrustUpdateKeys(kTrusted, 2);
    if (c.fault == nullptr) updater->m_nPort = static_cast<uint16_t>(server.NginxPort());
    Publish({{"big.pak", NewBig()}, {"small.txt", smallNew}}, c.bSigned);
    const std::string bigIndex = ObjectUrl("big.pak", ".idx"), bigData = ObjectUrl("big.pak", ".dat");
    const std::string smallData = ObjectUrl("small.txt", ".dat");
    // In the big data file, a byte of the first block the old copy lacks (blocks of noise are
    // stored raw); anywhere in the others.
    if (c.spoil == BIG_DATA) Damage(bigData, 4 * 65536 + 100);
    if (c.spoil == BIG_INDEX) Damage(bigIndex, 40);
    if (c.spoil == SMALL_DATA) Damage(smallData, 3);
    if (c.spoil == BLOCK_LIST) Damage("/kv9update/plat/filelist.blocks", 40);
    if (c.fault != nullptr) server.Fault(bigData, c.fault);
    std::error_code ec;
    if (c.spoil == NO_OBJECTS) std::filesystem::remove_all(server.Root() + "\\kv9update\\plat\\objects", ec);
    if (c.spoil == SMALL_MISSING) {
      std::string path = server.Root() + smallData;
      std::replace(path.begin(), path.end(), '/', '\\');
      std::filesystem::remove(path, ec);
    }
    if (c.bNoOldBig)
      std::filesystem::remove("big.pak", ec);
    else
      dir.Write("big.pak", OldBig());
    dir.Write("small.txt", smallOld);

    EXPECT_TRUE(updater->RunUpdate());
    EXPECT_TRUE(WorkDir::Read("big.pak") == NewBig());
    EXPECT_EQ(WorkDir::Read("small.txt"), smallNew);
    EXPECT_EQ(updater->Texts().back(), kDone);
    EXPECT_FALSE(WorkDir::Exists(kDownloadTempPath));
    std::vector<std::string> asked;
    if (c.fault != nullptr) {
      for (const std::string& r : server.Requests()) asked.push_back(r.substr(4, r.find(' ', 4) - 4));
    } else {
      for (const Sent& s : Parse(server.NginxLog())) asked.push_back(s.path);
    }
    EXPECT_EQ(std::count(asked.begin(), asked.end(), kBigUrl), c.bBigWhole ? 1 : 0);
    EXPECT_EQ(std::count(asked.begin(), asked.end(), kSmallUrl), c.bSmallWhole ? 1 : 0);
    EXPECT_EQ(std::count(asked.begin(), asked.end(), bigIndex), c.spoil == BLOCK_LIST ? 0 : 1);
  }
}

// A block list longer than one of this file list can be (a catch-all answer of any size) is
// not read at all, and an index row that names more than its file can need is not fetched: the
// file travels whole either way.
TEST_F(BlockRunTest, BlockListAndIndexBeyondTheirBoundsAreNotRead) {
  const char kBlocksPath[] = "updatetmp\\plat\\filelist.blocks";
  struct Case {
    const char* what;
    void (*spoil)(TestServer& server, const std::string& blocks);
    bool bListTaken;  // the block list reaches the disk
  } cases[] = {
      {"a catch-all answer as the block list",
       [](TestServer& server, const std::string& blocks) {
         server.Serve("/kv9update/plat/filelist.blocks", blocks + std::string(4 << 20, '#'));
       },
       false},
      {"an index row beyond 4 GiB in 64 KiB blocks",
       [](TestServer& server, const std::string& blocks) {
         BlockList list;
         ASSERT_EQ(ParseBlockList(blocks.data(), blocks.size(), "plat", &list), BLOCK_LIST_OK);
         list.rows[0].nIndexSize = BlockIndexBytes(BlockCountFor(uint64_t{1} << 32, kBlockSize) + 1);
         server.Serve("/kv9update/plat/filelist.blocks", FormatBlockList(list));
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    NewUpdater();
    updater->m_nPort = static_cast<uint16_t>(server.NginxPort());
    Publish({{"big.pak", NewBig()}}, false);
    c.spoil(server, WorkDir::Read(server.Root() + "\\kv9update\\plat\\filelist.blocks"));
    dir.Write("big.pak", OldBig());
    DeleteFileA(kBlocksPath);

    EXPECT_TRUE(updater->RunUpdate());
    EXPECT_TRUE(WorkDir::Read("big.pak") == NewBig());
    EXPECT_EQ(SentFor(kBigUrl).size(), 1u);
    for (const Sent& s : Parse(server.NginxLog()))
      EXPECT_EQ(s.path.find(".idx"), std::string::npos) << s.path;
    EXPECT_EQ(WorkDir::Exists(kBlocksPath), c.bListTaken);
  }
}

}  // namespace
