// Whole update runs against publications with block data, written by this build's publisher
// and served by nginx (which logs what it sent) or by the fault server: a changed large file
// built from the blocks its old copy holds and the ranges it lacks, a new compressible file
// fetched compressed, and every fault of the block data ending in the file's own download.
#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "engine/UpdateRunFixture.h"
#include "publish/Publish.h"
#include "support/Emulation.h"
#include "support/ScratchDir.h"
#include "support/TestKeyPairs.h"

namespace {

const PublicKey kTrusted[] = {kKeyA.publicKey, kKeyB.publicKey};
const char kBigUrl[] = "/kv9update/plat/release/big.pak";
const char kIndexUrl[] = "/kv9update/plat/blocks/big.pak.idx";
const char kDataUrl[] = "/kv9update/plat/blocks/big.pak.dat";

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

    EXPECT_TRUE(updater->RunUpdate());
    EXPECT_TRUE(WorkDir::Read("big.pak") == NewBig());
    EXPECT_EQ(WorkDir::Read("small.txt"), "small, second edition");
    EXPECT_TRUE(SentFor(kBigUrl).empty()) << "the whole file was fetched";
    // The index once, whole; the data as ranges, several in one answer.
    std::vector<Sent> index = SentFor(kIndexUrl), data = SentFor(kDataUrl);
    ASSERT_EQ(index.size(), 1u);
    EXPECT_EQ(index[0].status, 200);
    ASSERT_EQ(data.size(), 1u);
    EXPECT_EQ(data[0].status, 206);
    EXPECT_EQ(std::count(data[0].range.begin(), data[0].range.end(), ','), 2) << data[0].range;
    // Three blocks of 64 KiB hold the changes, stored raw as noise does not shrink: their bytes
    // travel, and the few of the answer's headers.
    EXPECT_GT(BytesFor(kDataUrl), 3 * 65536);
    EXPECT_LT(BytesFor(kDataUrl), 3 * 65536 + 2048);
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
    if (r.find(kDataUrl) != std::string::npos) data.push_back(r.substr(r.find('[')));
  const std::vector<std::string> want = {"[Range: bytes=262144-327679,851968-917503,1572864-1638399]",
                                         "[Range: bytes=262144-327679]", "[Range: bytes=851968-917503]",
                                         "[Range: bytes=1572864-1638399]"};
  EXPECT_EQ(data, want);
}

TEST_F(BlockRunTest, NewCompressibleFileTravelsCompressed) {
  const std::string text = Text(1 << 20);
  Publish({{"script.txt", text}}, false);

  EXPECT_TRUE(updater->RunUpdate());
  EXPECT_TRUE(WorkDir::Read("script.txt") == text);
  EXPECT_TRUE(SentFor("/kv9update/plat/release/script.txt").empty());
  std::vector<Sent> data = SentFor("/kv9update/plat/blocks/script.txt.dat");
  ASSERT_EQ(data.size(), 1u);
  EXPECT_EQ(data[0].status, 200);
  EXPECT_EQ(data[0].range, "-");
  EXPECT_LT(data[0].bytes, static_cast<long>(text.size() / 10));
}

// An incompressible new file has nothing to gain from block data: the file itself travels.
TEST_F(BlockRunTest, NewIncompressibleFileTravelsAsItIs) {
  Publish({{"big.pak", NewBig()}}, false);

  EXPECT_TRUE(updater->RunUpdate());
  EXPECT_TRUE(WorkDir::Read("big.pak") == NewBig());
  EXPECT_TRUE(SentFor(kDataUrl).empty());
  ASSERT_EQ(SentFor(kBigUrl).size(), 1u);
}

// Whatever is wrong with the block data, the run ends with the file's own download, once, and
// the new file in place; the old copy is never left mixed or cut.
TEST_F(BlockRunTest, EveryFaultOfTheBlockDataEndsInTheWholeFile) {
  struct Case {
    const char* what;
    bool bSigned;
    bool bFaultServer;  // served by the fault server, with fault on the data file
    const char* fault;
    const char* damaged;  // a served file changed after publishing
    bool bIndexAsked;     // the index is asked for (the block list was accepted)
  } cases[] = {
      {"no block data (404)", false, false, nullptr, nullptr, true},
      {"a 200 to every Range", false, true, "norange", nullptr, true},
      {"a 206 of another range", false, true, "badrange", nullptr, true},
      {"a data file altered", false, false, nullptr, kDataUrl, true},
      {"an index damaged", false, false, nullptr, kIndexUrl, true},
      {"keyed: an index altered after signing", true, false, nullptr, kIndexUrl, true},
      {"keyed: a data file altered after signing", true, false, nullptr, kDataUrl, true},
      {"keyed: the block list altered after signing", true, false, nullptr, "/kv9update/plat/filelist.blocks",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    NewUpdater();
    OneAtATime();
    if (c.bSigned) updater->TrustUpdateKeys(kTrusted, 2);
    if (!c.bFaultServer) updater->m_nPort = static_cast<uint16_t>(server.NginxPort());
    Publish({{"big.pak", NewBig()}}, c.bSigned);
    // In the data file, a byte of the first block the old copy lacks (blocks of noise are
    // stored raw); anywhere in the others.
    if (c.damaged != nullptr) Damage(c.damaged, c.damaged == std::string(kDataUrl) ? 4 * 65536 + 100 : 40);
    if (c.fault != nullptr) server.Fault(kDataUrl, c.fault);
    if (std::string(c.what).find("404") != std::string::npos) {
      std::string blocks = server.Root() + "\\kv9update\\plat\\blocks";
      std::error_code ec;
      std::filesystem::remove_all(blocks, ec);
    }
    dir.Write("big.pak", OldBig());

    EXPECT_TRUE(updater->RunUpdate());
    EXPECT_TRUE(WorkDir::Read("big.pak") == NewBig());
    EXPECT_EQ(updater->Texts().back(), kDone);
    EXPECT_FALSE(WorkDir::Exists(kDownloadTempPath));
    std::vector<std::string> asked;
    if (c.bFaultServer) {
      for (const std::string& r : server.Requests()) asked.push_back(r.substr(4, r.find(' ', 4) - 4));
    } else {
      for (const Sent& s : Parse(server.NginxLog())) asked.push_back(s.path);
    }
    EXPECT_EQ(std::count(asked.begin(), asked.end(), kBigUrl), 1);
    EXPECT_EQ(std::count(asked.begin(), asked.end(), kIndexUrl), c.bIndexAsked ? 1 : 0);
  }
}

}  // namespace
