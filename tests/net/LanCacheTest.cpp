// Which server names get a LAN cache and by which name it is found, which answers make an
// address the cache, what goes through it, and where a file's bytes come from after it failed.
#include "net/LanCache.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/CacheRoute.h"

namespace {

TEST(LanCacheTest, OnlyHostNamesGetACacheName) {
  const std::string k63(63, 'a');
  // With "lancache." before it, a name of 244 bytes is 253, the most a name may be.
  const std::string k245 = k63 + "." + k63 + "." + k63 + "." + std::string(245 - 3 * 64, 'b');
  struct Case {
    std::string strHost;
    bool bCache;  // the name is "lancache." and the host, as written
  } cases[] = {
      {"updates.example.net", true},
      {"Updates.Example.NET", true},
      {"updates.example.net.", true},  // absolute, and stays so
      {"localhost", true},
      {"cdn-2_a.example.net", true},
      {"1up.example.net", true},  // digits may lead a label, and fill any but the last
      {"example.0xgame", true},   // not a hexadecimal number
      {k63 + ".net", true},
      {k245.substr(1), true},
      {k245.substr(1) + ".", true},
      {k245, false},           // too long once the label is added
      {k63 + "a.net", false},  // a label of 64 bytes
      // Addresses, in the forms the system's parser reads as one.
      {"10.0.0.5", false},
      {"127.1", false},
      {"2130706433", false},
      {"0x7f000001", false},
      {"0x7f.0.0.1", false},
      {"192.168.1.010", false},
      {"10.0.0.5.", false},
      {"::1", false},
      {"[::1]", false},
      {"fe80::1%eth0", false},
      // Not names a resolver is asked for.
      {"", false},
      {".", false},
      {"a..b", false},
      {".example.net", false},
      {"updates.example.net..", false},
      {"updates example.net", false},
      {"updates.example.net:80", false},
      {"\xb8\xfc\xd0\xc2.example.net", false},  // GBK text
  };
  for (const Case& c : cases) {
    std::string strName = "unchanged";
    EXPECT_EQ(LanCacheNameFor(c.strHost, &strName), c.bCache) << c.strHost;
    EXPECT_EQ(strName, c.bCache ? "lancache." + c.strHost : "unchanged") << c.strHost;
  }
  std::string strLongest;
  ASSERT_TRUE(LanCacheNameFor(k245.substr(1), &strLongest));
  EXPECT_EQ(strLongest.size(), 253u);
}

uint32_t Ip(int a, int b, int c, int d) {
  return static_cast<uint32_t>(a) << 24 | static_cast<uint32_t>(b) << 16 | static_cast<uint32_t>(c) << 8 |
         static_cast<uint32_t>(d);
}

TEST(LanCacheTest, PrivateRangesAreTheLansOwn) {
  struct Case {
    uint32_t dwAddress;
    bool bPrivate;
  } cases[] = {
      {Ip(10, 0, 0, 0), true},         {Ip(10, 255, 255, 255), true},   {Ip(9, 255, 255, 255), false},
      {Ip(11, 0, 0, 0), false},        {Ip(172, 16, 0, 0), true},       {Ip(172, 31, 255, 255), true},
      {Ip(172, 15, 255, 255), false},  {Ip(172, 32, 0, 0), false},      {Ip(192, 168, 0, 1), true},
      {Ip(192, 167, 255, 255), false}, {Ip(192, 169, 0, 0), false},     {Ip(169, 254, 1, 1), true},
      {Ip(169, 253, 1, 1), false},     {Ip(169, 255, 1, 1), false},     {Ip(127, 0, 0, 1), true},
      {Ip(127, 23, 0, 2), true},       {Ip(128, 0, 0, 1), false},       {Ip(0, 0, 0, 0), false},
      {Ip(100, 64, 0, 1), false},  // carrier-grade NAT: the carrier's, not the cafe's
      {Ip(8, 8, 8, 8), false},         {Ip(255, 255, 255, 255), false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(IsPrivateCacheAddress(c.dwAddress), c.bPrivate) << Ipv4Text(c.dwAddress);
}

TEST(LanCacheTest, AnAnswerNamesACacheOnlyWhenWhollyPrivate) {
  struct Case {
    const char* szWhat;
    std::vector<uint32_t> answers;
    bool bCache;
    uint32_t dwCache;
  } cases[] = {
      {"no such name", {}, false, 0},
      {"one private address", {Ip(192, 168, 1, 10)}, true, Ip(192, 168, 1, 10)},
      {"several private: the first", {Ip(10, 1, 1, 1), Ip(10, 1, 1, 2)}, true, Ip(10, 1, 1, 1)},
      {"a public answer", {Ip(203, 0, 113, 7)}, false, 0},
      {"private and public", {Ip(10, 1, 1, 1), Ip(203, 0, 113, 7)}, false, 0},
      {"public first", {Ip(203, 0, 113, 7), Ip(10, 1, 1, 1)}, false, 0},
  };
  for (const Case& c : cases) {
    uint32_t dwCache = 0;
    EXPECT_EQ(ChooseLanCache(c.answers, &dwCache), c.bCache) << c.szWhat;
    EXPECT_EQ(dwCache, c.dwCache) << c.szWhat;
  }
}

TEST(LanCacheTest, HostHeaderIsTheServersOwn) {
  EXPECT_EQ(LanCacheHostHeader("updates.example.net", 80), "updates.example.net");
  EXPECT_EQ(LanCacheHostHeader("updates.example.net", 8080), "updates.example.net:8080");
  EXPECT_EQ(LanCacheHostHeader("updates.example.net.", 81), "updates.example.net.:81");
  EXPECT_EQ(Ipv4Text(Ip(192, 168, 1, 10)), "192.168.1.10");
}

TEST(CacheRouteTest, OnlyContentObjectsGoThroughTheCache) {
  const std::string kHex(64, 'a');
  const std::string kObject = "/kv9update/plat/objects/ab/ab" + kHex.substr(2);
  struct Case {
    std::string strPath;
    bool bObject;
  } cases[] = {
      {kObject + ".idx", true},
      {kObject + ".dat", true},
      {"/kv9update/game-1.x/objects/00/00" + std::string(62, '9') + ".dat", true},
      {"/kv9update/plat/filelist.list", false},
      {"/kv9update/plat/filelist.manifest", false},
      {"/kv9update/plat/filelist.manifest.sig", false},
      {"/kv9update/plat/filelist.blocks", false},
      {"/kv9update/plat/filelist.blocks.sig", false},
      {"/kv9update/plat/release/data/pack.dat", false},
      {"/kv9update/plat/release/objects/ab/ab" + kHex.substr(2) + ".dat", false},  // a release file
      {"/kv9update/plat/blocks/data/pack.dat.dat", false},  // per-path block data changes in place
      {"/kv9update/plat/objects/ac/ab" + kHex.substr(2) + ".dat", false},  // folder of another name
      {"/kv9update/plat/objects/AB/AB" + std::string(62, 'A') + ".dat", false},
      {kObject + ".txt", false},
      {kObject + "0.dat", false},
      {"/kv9update/plat/objects/ab/ab" + kHex.substr(3) + ".dat", false},
      {"/kv9update//objects/ab/ab" + kHex.substr(2) + ".dat", false},
      {"/kv9update/objects/ab/ab" + kHex.substr(2) + ".dat", false},
      {"/kv9update/plat/x/objects/ab/ab" + kHex.substr(2) + ".dat", false},
      {"kv9update/plat/objects/ab/ab" + kHex.substr(2) + ".dat", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsContentObjectPath(c.strPath), c.bObject) << c.strPath;

  CCacheRoute route;
  EXPECT_FALSE(route.Takes(kObject + ".dat")) << "no cache in use";
  route.Use(Ip(127, 0, 0, 2), 80, "updates.example.net");
  EXPECT_TRUE(route.Takes(kObject + ".dat"));
  EXPECT_FALSE(route.Takes("/kv9update/plat/filelist.list"));
  EXPECT_TRUE(route.Abandon()) << "the first fault ends the cache's use";
  EXPECT_FALSE(route.Abandon()) << "and only the first";
  EXPECT_FALSE(route.Takes(kObject + ".dat"));
}

TEST(CacheRouteTest, AFaultOfTheCacheSendsTheObjectsToTheServer) {
  struct Case {
    ObjectFetchEnd end;
    bool bThroughCache;
    NextSource next;
  } cases[] = {
      {OBJECTS_INSTALLED, true, NEXT_NOTHING},
      {OBJECTS_INSTALLED, false, NEXT_NOTHING},
      {OBJECTS_STOPPED, true, NEXT_NOTHING},
      {OBJECTS_SOURCE_FAULT, true, NEXT_OBJECTS_FROM_SERVER},
      {OBJECTS_SOURCE_FAULT, false, NEXT_RELEASE_FILE},  // the server's own objects are bad
      {OBJECTS_NOT_USED, true, NEXT_RELEASE_FILE},
      {OBJECTS_NOT_USED, false, NEXT_RELEASE_FILE},
      {OBJECTS_LOCAL_FAULT, true, NEXT_RELEASE_FILE},  // not the cache's doing
      {OBJECTS_LOCAL_FAULT, false, NEXT_RELEASE_FILE},
  };
  for (const Case& c : cases)
    EXPECT_EQ(NextSourceAfter(c.end, c.bThroughCache), c.next) << c.end << " " << c.bThroughCache;
}

}  // namespace
