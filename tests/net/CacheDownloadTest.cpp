// Content objects through a LAN cache: what the downloader asks the cache (the server's Host, one
// range a request), what a cache that fails leaves behind, and the bounded lookup of its name.
// The fault server plays the cache and nginx the server; both serve the same tree.
#include "net/DownloadFixture.h"

#include <cstring>
#include <random>
#include <thread>

#include "delta/BlockIndex.h"
#include "delta/BlockWriter.h"
#include "net/CacheLookup.h"
#include "net/FileChecksum.h"
#include "support/Emulation.h"

namespace {

const char kHost[] = "updates.example.net:8080";

// Bytes that compress to about half and repeat nowhere.
std::string Letters(size_t n, unsigned variant) {
  std::mt19937 rng(variant);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>('a' + rng() % 16);
  return s;
}

std::string Hex(const Sha256Digest& digest) {
  static const char kDigits[] = "0123456789abcdef";
  std::string s;
  for (uint8_t b : digest) {
    s += kDigits[b >> 4];
    s += kDigits[b & 15];
  }
  return s;
}

// The block data of bytes, served as the content object its index names.
struct Objects {
  BlockIndex index;
  std::string strIndex, strData;
  BlockSource source;
};

Objects MakeObjects(const std::string& bytes) {
  Objects o;
  CMemorySource in(bytes.data(), bytes.size());
  CStringSink data;
  EXPECT_TRUE(WriteBlockData(in, kBlockSize, data, &o.index));
  o.strIndex = FormatBlockIndex(o.index);
  o.strData = data.Bytes();
  Sha256Of(o.strIndex.data(), o.strIndex.size(), &o.source.indexDigest);
  const std::string strHex = Hex(o.source.indexDigest);
  const std::string strUrl = "/kv9update/plat/objects/" + strHex.substr(0, 2) + "/" + strHex;
  o.source.strIndexUrl = strUrl + ".idx";
  o.source.strDataUrl = strUrl + ".dat";
  o.source.nIndexSize = o.strIndex.size();
  o.source.nDataSize = o.strData.size();
  o.source.bObject = true;
  return o;
}

int32_t Crc(const std::string& bytes) {
  return static_cast<int32_t>(Crc32Update(kCrcStart, bytes.data(), bytes.size()));
}

class CacheDownloadTest : public DownloadTest {
 protected:
  void SetUp() override {
    DownloadTest::SetUp();
    // Under qemu the i686 program died in AFailingCacheLeavesTheFileAsItWasAndTheServerGivesIt
    // with an unhandled exception in one of WinINet's threads while a cache's faults (time-outs,
    // bodies cut short) ended requests: Wine's system calls with a second thread fault under the
    // emulation, as in the update run's fixtures.
    SKIP_WHERE_EMULATION_FAILS("Wine's system calls in a program with a second thread fault under qemu");
    ASSERT_NE(server.NginxPort(), 0) << "run through tests/support/run_with_servers.py --nginx";
    Connect(server.NginxPort());
    ConnectCache(server.FaultPort());
    route.Use(0x7F000001, static_cast<uint16_t>(server.FaultPort()), kHost);
    d.m_pCacheRoute = &route;
    // A 1 MiB file of 16 blocks; the old copy differs in blocks 0, 2 and 3 (neighbours: one
    // range) and 9.
    fresh = Letters(1 << 20, 23);
    old = fresh;
    for (size_t block : {0, 2, 3, 9}) old.replace(block * kBlockSize + 100, 50, Letters(50, 7));
    objects = MakeObjects(fresh);
    server.Serve(objects.source.strIndexUrl, objects.strIndex);
    server.Serve(objects.source.strDataUrl, objects.strData);
  }
  void TearDown() override {
    if (d.m_hCacheConnect) InternetCloseHandle(d.m_hCacheConnect);
    d.m_hCacheConnect = nullptr;
    DownloadTest::TearDown();
  }
  void ConnectCache(int port) {
    if (d.m_hCacheConnect) InternetCloseHandle(d.m_hCacheConnect);
    d.m_hCacheConnect = InternetConnectA(d.m_hInternet, "127.0.0.1", static_cast<INTERNET_PORT>(port), "", "",
                                         INTERNET_SERVICE_HTTP, 0, 0);
  }
  ObjectFetchEnd Fetch() { return d.DownloadByBlocks("big.pak", Crc(fresh), nullptr, objects.source); }

  CCacheRoute route;
  std::string fresh, old;
  Objects objects;
};

TEST_F(CacheDownloadTest, TheCacheIsAskedOneRangeARequestWithTheServersHost) {
  // With an old copy: the blocks it lacks, one range a request; without: the whole data file.
  for (bool bOldCopy : {true, false}) {
    server.Reset();
    server.Serve(objects.source.strIndexUrl, objects.strIndex);
    server.Serve(objects.source.strDataUrl, objects.strData);
    if (bOldCopy)
      dir.Write("big.pak", old);
    else
      DeleteFileA("big.pak");
    ASSERT_EQ(Fetch(), OBJECTS_INSTALLED) << bOldCopy;
    EXPECT_TRUE(d.m_bUsedCache);
    EXPECT_TRUE(HoldsBytes("big.pak", fresh));

    const std::string strIndexLine = "GET " + objects.source.strIndexUrl + " HTTP/1.0";
    const std::string strDataLine = "GET " + objects.source.strDataUrl + " HTTP/1.0";
    std::vector<std::string> want = {strIndexLine};
    if (bOldCopy) {
      // The stored bytes of blocks first to first + count - 1, which lie one after the other.
      auto range = [&](size_t first, size_t count) {
        const BlockEntry& last = objects.index.blocks[first + count - 1];
        return " [Range: bytes=" + std::to_string(objects.index.blocks[first].nOffset) + "-" +
               std::to_string(last.nOffset + last.dwStored - 1) + "]";
      };
      want.push_back(strDataLine + range(0, 1));
      want.push_back(strDataLine + range(2, 2));
      want.push_back(strDataLine + range(9, 1));
    } else {
      want.push_back(strDataLine);
    }
    EXPECT_EQ(server.Requests(), want) << bOldCopy;
    for (const std::string& strHosts : server.Hosts())
      EXPECT_EQ(strHosts.substr(strHosts.find(' ') + 1), kHost);
    EXPECT_TRUE(server.NginxLog().empty()) << "the server was asked: " << server.NginxLog()[0];
  }
}

TEST_F(CacheDownloadTest, AFailingCacheLeavesTheFileAsItWasAndTheServerGivesIt) {
  struct Case {
    const char* szWhat;
    const char* szIndexFault;  // fault lines of the cache for the index and the data, "" for none
    const char* szDataFault;
    bool bRefused = false;  // the cache refuses connections
  } cases[] = {
      {"connection refused", "", "", true}, {"no index", "404", ""},
      {"damaged index", "corrupt", ""},     {"no data", "", "404"},
      {"a server error", "", "500"},        {"the whole file for a range", "", "norange"},
      {"another range", "", "badrange"},    {"a short body", "", "short"},
      {"a damaged block", "", "corrupt"},   {"silent past its time", "", "hang 5000"},
      {"closed mid-body", "", "cut 1000"},
  };
  for (const Case& c : cases) {
    server.Reset();
    server.Serve(objects.source.strIndexUrl, objects.strIndex);
    server.Serve(objects.source.strDataUrl, objects.strData);
    if (*c.szIndexFault) server.Fault(objects.source.strIndexUrl, c.szIndexFault);
    if (*c.szDataFault) server.Fault(objects.source.strDataUrl, c.szDataFault);
    ConnectCache(c.bRefused ? UnusedLoopbackPort() : server.FaultPort());
    route.Use(0x7F000001, static_cast<uint16_t>(server.FaultPort()), kHost);
    d.m_dwCacheNoDataTimeoutMs = 1000;
    dir.Write("big.pak", old);

    EXPECT_EQ(Fetch(), OBJECTS_SOURCE_FAULT) << c.szWhat;
    EXPECT_TRUE(d.m_bUsedCache) << c.szWhat;
    EXPECT_TRUE(HoldsBytes("big.pak", old)) << c.szWhat;
    EXPECT_TRUE(server.NginxLog().empty()) << c.szWhat;
    // What the run does then: no more of the cache, the same objects from the server.
    EXPECT_EQ(NextSourceAfter(OBJECTS_SOURCE_FAULT, d.m_bUsedCache), NEXT_OBJECTS_FROM_SERVER);
    route.Abandon();
    const size_t nCacheRequests = server.Requests().size();
    EXPECT_EQ(Fetch(), OBJECTS_INSTALLED) << c.szWhat;
    EXPECT_FALSE(d.m_bUsedCache) << c.szWhat;
    EXPECT_TRUE(HoldsBytes("big.pak", fresh)) << c.szWhat;
    EXPECT_EQ(server.Requests().size(), nCacheRequests) << c.szWhat;
    EXPECT_FALSE(server.NginxLog().empty()) << c.szWhat;
  }
}

TEST_F(CacheDownloadTest, DamagedBytesOfAnObjectCopiedAsItComesAreTheCachesFault) {
  // A new incompressible file: its data file is the file itself, copied as it arrives and checked
  // as a whole, not block by block; wrong bytes from the cache must still end the cache's use.
  std::string strNoise(300000, '\0');
  std::mt19937 rng(5);
  for (char& c : strNoise) c = static_cast<char>(rng());
  Objects noise = MakeObjects(strNoise);
  ASSERT_EQ(noise.strData.size(), strNoise.size()) << "stored raw";
  server.Serve(noise.source.strIndexUrl, noise.strIndex);
  server.Serve(noise.source.strDataUrl, noise.strData);
  server.Fault(noise.source.strDataUrl, "corrupt");
  DeleteFileA("noise.bin");
  const int32_t nCrc = static_cast<int32_t>(Crc32Update(kCrcStart, strNoise.data(), strNoise.size()));
  EXPECT_EQ(d.DownloadByBlocks("noise.bin", nCrc, nullptr, noise.source), OBJECTS_SOURCE_FAULT);
  EXPECT_TRUE(d.m_bUsedCache);
  EXPECT_FALSE(WorkDir::Exists("noise.bin"));
  route.Abandon();
  EXPECT_EQ(d.DownloadByBlocks("noise.bin", nCrc, nullptr, noise.source), OBJECTS_INSTALLED);
  EXPECT_TRUE(HoldsBytes("noise.bin", strNoise));
}

TEST_F(CacheDownloadTest, ACacheAbandonedMidFileLeavesTheRestToTheServer) {
  // Another transfer's fault ends the cache while this file's ranges are being fetched: the
  // ranges not asked for yet go to the server, and the file is built from both.
  server.Fault(objects.source.strDataUrl, "slow 8192 20");
  dir.Write("big.pak", old);
  std::thread other([&] {
    while (server.Requests().size() < 2) Sleep(5);
    route.Abandon();
  });
  ObjectFetchEnd end = Fetch();
  other.join();
  ASSERT_EQ(end, OBJECTS_INSTALLED);
  EXPECT_TRUE(HoldsBytes("big.pak", fresh));
  size_t nRangesFromServer = 0;
  for (const std::string& line : server.NginxLog())
    if (line.find("bytes=") != std::string::npos)
      nRangesFromServer += 1 + std::count(line.begin(), line.end(), ',');
  EXPECT_EQ(server.Requests().size() + nRangesFromServer, 4u) << "index and three ranges, each asked once";
  EXPECT_GE(nRangesFromServer, 1u);
}

// A resolver the test answers for: it notes the name, blocks until released, then gives
// gAnswers and notes its end in gEnded. Probes of the cache that note where they connect, and
// their end in gProbeEnded.
HANDLE gRelease = CreateEventA(nullptr, TRUE, FALSE, nullptr);
HANDLE gEnded = CreateEventA(nullptr, TRUE, FALSE, nullptr);
HANDLE gProbeEnded = CreateEventA(nullptr, TRUE, FALSE, nullptr);
std::vector<uint32_t> gAnswers;
std::string gAsked;
uint32_t gProbed = 0;
bool HeldResolver(const std::string& strName, std::vector<uint32_t>* pAddresses) {
  gAsked = strName;
  WaitForSingleObject(gRelease, INFINITE);
  *pAddresses = gAnswers;
  SetEvent(gEnded);
  return !gAnswers.empty();
}
bool InstantResolver(const std::string& strName, std::vector<uint32_t>* pAddresses) {
  gAsked = strName;
  *pAddresses = gAnswers;
  return !gAnswers.empty();
}
bool AcceptingProbe(uint32_t dwAddress, uint16_t nPort) {
  gProbed = dwAddress;
  SetEvent(gProbeEnded);
  return nPort == 80;
}
bool RefusingProbe(uint32_t dwAddress, uint16_t) {
  gProbed = dwAddress;
  SetEvent(gProbeEnded);
  return false;
}
bool SilentProbe(uint32_t dwAddress, uint16_t) {
  gProbed = dwAddress;
  WaitForSingleObject(gRelease, INFINITE);
  SetEvent(gProbeEnded);
  return true;
}

TEST(CacheLookupTest, ACacheIsOneThatIsPrivateInTimeAndTakesAConnection) {
  struct Case {
    const char* szWhat;
    std::vector<uint32_t> answers;
    ResolveFunction resolve;
    ProbeFunction probe;
    bool bCache;
  } cases[] = {
      {"a private answer", {0xC0A8010A}, HeldResolver, AcceptingProbe, true},
      {"a public answer", {0xCB007107}, HeldResolver, AcceptingProbe, false},
      {"no such name", {}, HeldResolver, AcceptingProbe, false},
      {"a private answer too late", {0xC0A8010A}, HeldResolver, AcceptingProbe, false},
      {"a cache that refuses connections", {0xC0A8010A}, InstantResolver, RefusingProbe, false},
      {"a cache that does not answer", {0xC0A8010A}, InstantResolver, SilentProbe, false},
  };
  for (const Case& c : cases) {
    gAnswers = c.answers;
    gAsked.clear();
    gProbed = 0;
    ResetEvent(gRelease);
    ResetEvent(gEnded);
    ResetEvent(gProbeEnded);
    // What ends in time is waited for however slowly this machine runs the lookup's thread;
    // what does not is not, and costs the test the bound.
    const bool bInTime = strstr(c.szWhat, "too late") == nullptr && c.probe != SilentProbe;
    CacheLookupMeans means;
    means.resolve = c.resolve;
    means.probe = c.probe;
    means.dwBoundMs = bInTime ? 60000 : 100;
    CCacheLookup lookup;
    lookup.Start("updates.example.net", means);
    if (bInTime) SetEvent(gRelease);
    uint32_t dwCache = 0;
    EXPECT_EQ(lookup.Wait(&dwCache), c.bCache) << c.szWhat;
    EXPECT_EQ(dwCache, c.bCache ? c.answers[0] : 0u) << c.szWhat;
    // An outcome after the wait changes nothing. The lookup's thread ends with the probe of a
    // private answer, with the resolver otherwise.
    SetEvent(gRelease);
    const bool bPrivate = !c.answers.empty() && c.answers[0] != 0xCB007107;
    ASSERT_EQ(WaitForSingleObject(bPrivate ? gProbeEnded : gEnded, 60000), WAIT_OBJECT_0) << c.szWhat;
    EXPECT_EQ(gAsked, "lancache.updates.example.net") << c.szWhat;
    EXPECT_EQ(lookup.Wait(&dwCache), c.bCache) << c.szWhat;
    // Only a private answer is ever connected to.
    EXPECT_EQ(gProbed, bPrivate ? c.answers[0] : 0u) << c.szWhat;
  }
}

TEST(CacheLookupTest, AResolverThatNeverAnswersHoldsNobody) {
  gAnswers = {0xC0A8010A};
  ResetEvent(gRelease);
  ResetEvent(gEnded);
  {
    CacheLookupMeans means;
    means.resolve = HeldResolver;
    means.probe = AcceptingProbe;
    means.dwBoundMs = 100;
    CCacheLookup lookup;
    lookup.Start("updates.example.net", means);
    uint32_t dwCache = 0;
    EXPECT_FALSE(lookup.Wait(&dwCache));
    // A new lookup abandons the blocked one; so does the end of the lookup object.
    lookup.Start("cdn.example.net", means);
    EXPECT_FALSE(lookup.Wait(&dwCache));
  }
  // The abandoned threads end now, touching only what they own.
  SetEvent(gRelease);
  ASSERT_EQ(WaitForSingleObject(gEnded, 60000), WAIT_OBJECT_0);
  Sleep(50);
}

TEST(CacheLookupTest, AnAddressGetsNoLookup) {
  gAsked.clear();
  for (const char* szHost : {"10.0.0.5", "::1", ""}) {
    CacheLookupMeans means;
    means.resolve = InstantResolver;
    means.probe = AcceptingProbe;
    CCacheLookup lookup;
    lookup.Start(szHost, means);
    uint32_t dwCache = 0;
    EXPECT_FALSE(lookup.Wait(&dwCache)) << szHost;
  }
  EXPECT_EQ(gAsked, "");
}

}  // namespace
