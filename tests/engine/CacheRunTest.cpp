// Whole update runs with a LAN cache: nginx is the server ("localhost"), the fault server plays
// the cafe's cache (found through a resolver of the test's), and both serve the same
// publication of this build's publisher. Content objects come from the cache, everything else
// from the server; a cache that fails is routed around and asked nothing more.
#include <algorithm>
#include <string>
#include <vector>

#include "delta/DeltaFixture.h"
#include "delta/ObjectPath.h"
#include "engine/UpdateRunFixture.h"
#include "net/CacheRoute.h"
#include "publish/Publish.h"
#include "support/ScratchDir.h"
#include "support/TestKeyPairs.h"

namespace {

const PublicKey kTrusted[] = {kKeyA.publicKey, kKeyB.publicKey};

// The cache's name resolves to this machine, where the fault server listens.
std::string gAskedName;
bool CacheOnLoopback(const std::string& strName, std::vector<uint32_t>* pAddresses) {
  gAskedName = strName;
  pAddresses->push_back(0x7F000001);
  return true;
}
bool NoSuchName(const std::string& strName, std::vector<uint32_t>*) {
  gAskedName = strName;
  return false;
}

// The release: a large file changed in two places, a new small file and an empty one.
std::string NewBig() { return RandomBytes(2 << 20, 18); }
std::string OldBig() {
  std::string old = NewBig();
  old.replace(300000, 5000, RandomBytes(5000, 1));
  old.replace(1500000, 700, RandomBytes(700, 2));
  return old;
}
const std::string kSmall = "a small file, stored as one block\r\n";

class CacheRunTest : public UpdateRunTest {
 protected:
  void SetUp() override {
    UpdateRunTest::SetUp();
    if (IsSkipped()) return;
    ASSERT_NE(server.NginxPort(), 0) << "run through tests/support/run_with_servers.py --nginx";
    UseCache(CacheOnLoopback, server.FaultPort());
  }
  // The server by name, its cache where resolve says, on port nCachePort.
  void UseCache(ResolveFunction resolve, int nCachePort) {
    updater->m_strHost = "localhost";
    updater->m_nPort = static_cast<uint16_t>(server.NginxPort());
    updater->m_cacheMeans.resolve = resolve;
    updater->m_cacheMeans.nPort = static_cast<uint16_t>(nCachePort);
    // However slowly this machine starts the lookup's thread, its outcome is taken.
    updater->m_cacheMeans.dwBoundMs = 60000;
  }
  // Publishes the release into the emptied served tree (signed with key A when bSigned) and
  // puts the old release in the installation.
  void PublishAndInstallOld(bool bSigned) {
    server.Reset();
    ScratchDir release;
    release.Write("big.pak", NewBig());
    release.Write("data/small.txt", kSmall);
    release.Write("empty.dat", "");
    PublishRequest request;
    request.releaseDir = release.Prefix();
    request.target = "plat";
    request.outDir = server.Root();
    request.signingKey = bSigned ? &kKeyA : nullptr;
    PublishSummary summary;
    std::vector<std::string> errors;
    ASSERT_TRUE(PublishRelease(request, &summary, &errors)) << (errors.empty() ? "" : errors[0]);
    dir.Write("big.pak", OldBig());
    DeleteFileA("data\\small.txt");
    DeleteFileA("empty.dat");
    if (bSigned) updater->TrustUpdateKeys(kTrusted, 2);
  }
  void ExpectNewRelease(const char* szWhat) {
    EXPECT_EQ(WorkDir::Read("big.pak"), NewBig()) << szWhat;
    EXPECT_EQ(WorkDir::Read("data\\small.txt"), kSmall) << szWhat;
    EXPECT_EQ(WorkDir::Read("empty.dat"), "") << szWhat;
  }
  // The URL paths nginx served, in order.
  std::vector<std::string> ServerPaths() {
    std::vector<std::string> paths;
    for (const std::string& line : server.NginxLog()) paths.push_back(line.substr(4, line.find(' ', 4) - 4));
    return paths;
  }
};

TEST_F(CacheRunTest, ObjectsComeFromTheCacheEverythingElseFromTheServer) {
  for (bool bSigned : {false, true}) {
    SCOPED_TRACE(bSigned ? "signed" : "unsigned");
    NewUpdater();
    UseCache(CacheOnLoopback, server.FaultPort());
    PublishAndInstallOld(bSigned);
    gAskedName.clear();
    ASSERT_TRUE(updater->RunUpdate());
    ExpectNewRelease("through the cache");
    EXPECT_EQ(gAskedName, "lancache.localhost");

    // The cache: objects only, one range a request, with the server's name as Host.
    const std::string strHost = "localhost:" + std::to_string(server.NginxPort());
    const std::vector<std::string> cacheLines = server.Requests();
    EXPECT_GE(cacheLines.size(), 3u) << "the large file's index and ranges, the small file's data";
    for (const std::string& line : cacheLines) {
      const std::string strPath = line.substr(4, line.find(' ', 4) - 4);
      EXPECT_TRUE(IsContentObjectPath(strPath)) << line;
      EXPECT_EQ(line.find(','), std::string::npos) << "several ranges: " << line;
      EXPECT_EQ(line.find("If-Range"), std::string::npos) << line;
    }
    for (const std::string& hosts : server.Hosts()) EXPECT_EQ(hosts.substr(hosts.find(' ') + 1), strHost);

    // The server: the lists, and the empty file, which has no object; no object at all.
    std::vector<std::string> want = {"/kv9update/plat/filelist.list"};
    if (bSigned)
      want.insert(want.end(), {"/kv9update/plat/filelist.manifest", "/kv9update/plat/filelist.manifest.sig"});
    want.push_back("/kv9update/plat/filelist.blocks");
    if (bSigned) want.push_back("/kv9update/plat/filelist.blocks.sig");
    want.push_back("/kv9update/plat/release/empty.dat");
    std::vector<std::string> got = ServerPaths();
    std::sort(want.begin(), want.end());
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, want);
  }
}

TEST_F(CacheRunTest, ACacheThatFailsIsRoutedAroundAndAskedNothingMore) {
  struct Case {
    const char* szWhat;
    const char* szFault;  // the cache's fault for every path ("*"), "" for none
    bool bRefused;        // the cache refuses connections
    size_t nAsked;        // requests the cache gets: up to the first it fails
  } cases[] = {
      {"connection refused", "", true, 0},
      {"no objects", "404", false, 1},
      // The large file's index comes whole; its first range does not.
      {"the whole file for a range", "norange", false, 2},
      {"damaged bytes", "corrupt", false, 1},
      {"a short body", "short", false, 1},
      {"silent past its time", "hang 5000", false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.szWhat);
    NewUpdater();
    UseCache(CacheOnLoopback, c.bRefused ? UnusedLoopbackPort() : server.FaultPort());
    // One transfer at a time: what the cache is asked after its fault is then exactly nothing.
    OneAtATime();
    updater->m_dwCacheNoDataTimeoutMs = 1000;
    PublishAndInstallOld(false);
    if (*c.szFault) server.Fault("*", c.szFault);
    ASSERT_TRUE(updater->RunUpdate());
    ExpectNewRelease(c.szWhat);
    EXPECT_EQ(server.Requests().size(), c.nAsked) << "the cache was asked after its fault";
    // Every object then came from the server, the release files only for the empty file.
    std::vector<std::string> paths = ServerPaths();
    EXPECT_EQ(std::count(paths.begin(), paths.end(), "/kv9update/plat/release/big.pak"), 0);
    EXPECT_EQ(std::count(paths.begin(), paths.end(), "/kv9update/plat/release/data/small.txt"), 0);
  }
}

TEST_F(CacheRunTest, NoCacheWithoutAPrivateAnswerOrForAnAddress) {
  struct Case {
    const char* szWhat;
    const char* szHost;
    ResolveFunction resolve;
  } cases[] = {
      {"no such name", "localhost", NoSuchName},
      {"a server given as an address", "127.0.0.1", CacheOnLoopback},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.szWhat);
    NewUpdater();
    UseCache(c.resolve, server.FaultPort());
    updater->m_strHost = c.szHost;
    PublishAndInstallOld(false);
    gAskedName.clear();
    ASSERT_TRUE(updater->RunUpdate());
    ExpectNewRelease(c.szWhat);
    EXPECT_TRUE(server.Requests().empty());
    if (c.resolve != NoSuchName) {
      EXPECT_EQ(gAskedName, "") << "an address was looked up";
    }
  }
}

}  // namespace
