// The release publisher, run in-process through its command line on trees made by each test.
// Host names are written as u8 literals; plain literals are GBK (the execution charset), which
// is what the file list must hold.
#include "publish/Publish.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>

#ifndef _WIN32
#include <sys/stat.h>
#else
#include <windows.h>
#endif

#include "engine/FileList.h"
#include "engine/ManifestCheck.h"
#include "engine/TrustedKeys.h"
#include "framework/FileBytes.h"
#include "net/FileChecksum.h"
#include "common/HostNames.h"
#include "common/NameRules.h"
#include "delta/BlockAssembly.h"
#include "delta/BlockListCheck.h"
#include "delta/BlockSearch.h"
#include "delta/BlockWriter.h"
#include "delta/ObjectPath.h"
#include "publish/ObjectRetention.h"
#include "publish/PublishCommand.h"
#include "support/ScratchDir.h"
#include "support/TestKeyPairs.h"
#include "support/TestKeys.h"

namespace fs = std::filesystem;

namespace {

struct Closer {
  void operator()(FILE* f) const { fclose(f); }
};

std::string ReadAll(const fs::path& p) {
  std::unique_ptr<FILE, Closer> f(OpenHostFile(p, "rb"));
  std::string text;
  if (!f) return "<missing>";
  char chunk[65536];
  size_t got;
  while ((got = fread(chunk, 1, sizeof chunk, f.get())) > 0) text.append(chunk, got);
  return text;
}

int32_t Crc(const std::string& bytes) {
  return static_cast<int32_t>(Crc32Update(kCrcStart, bytes.data(), bytes.size()));
}

// The names of what lies in dir, as GBK, sorted.
std::set<std::string> Listing(const fs::path& dir) {
  std::set<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::string gbk;
    EXPECT_TRUE(HostNameToGbk(it->path().filename(), &gbk));
    names.insert(gbk);
  }
  return names;
}

class Publish : public ::testing::Test {
 protected:
  fs::path Root() const { return fs::path(scratch_.Prefix()); }
  fs::path Release() const { return Root() / "rel"; }
  fs::path Out() const { return Root() / "out"; }
  fs::path Server() const { return Out() / "kv9update" / "plat"; }

  // Writes bytes to the release file at the u8 path (with "/"), creating its directories.
  void File(const char* u8rel, const std::string& bytes) {
    fs::path p = Release() / fs::u8path(u8rel);
    fs::create_directories(p.parent_path());
    std::unique_ptr<FILE, Closer> f(OpenHostFile(p, "wb"));
    ASSERT_TRUE(f) << u8rel;
    fwrite(bytes.data(), 1, bytes.size(), f.get());
  }
  void Dir(const char* u8rel) { fs::create_directories(Release() / fs::u8path(u8rel)); }

  struct Result {
    int code;
    std::string out;
    std::string err;
  };
  Result Run(const fs::path& target) { return RunArgs({Release(), target, Out()}); }
  Result RunArgs(const std::vector<fs::path>& args, const std::atomic<bool>* cancel = nullptr) {
    fs::path outLog = Root() / "stdout.txt", errLog = Root() / "stderr.txt";
    Result r;
    {
      std::unique_ptr<FILE, Closer> out(OpenHostFile(outLog, "wb")), err(OpenHostFile(errLog, "wb"));
      r.code = RunPublishCommand(args, out.get(), err.get(), cancel);
    }
    r.out = ReadAll(outLog);
    r.err = ReadAll(errLog);
    return r;
  }

  ScratchDir scratch_;
};

TEST_F(Publish, RoundTripKeepsEveryFileWithItsChecksum) {
  std::mt19937 random(7);
  std::string large(3 * (1 << 20) + 12345, '\0');  // spans several copy chunks
  for (char& c : large) c = static_cast<char>(random());
  File(u8"readme.txt", "");
  File(u8"说明.txt", "abc");
  File(u8"data/config.ini", "[a]\r\nb=1\r\n");
  Dir(u8"data/maps");
  File(u8"数据/图片/大.bin", large);

  Result r = Run("plat");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out.rfind("pellarin-publish: published 4 files and 4 directories (", 0), 0u) << r.out;

  // Directories before their contents, GBK byte order within a directory, CR LF, and a last
  // line that is no entry.
  const std::string expected =
      "\\:data:0\r\n"
      "\\:readme.txt:-1\r\n"
      "\\:数据:0\r\n"
      "\\:说明.txt:899311407\r\n"
      "data:config.ini:" +
      std::to_string(Crc("[a]\r\nb=1\r\n")) +
      "\r\n"
      "data:maps:0\r\n"
      "数据:图片:0\r\n"
      "数据\\图片:大.bin:" +
      std::to_string(Crc(large)) +
      "\r\n"
      "#end\r\n";
  EXPECT_EQ(ReadAll(Server() / "filelist.list"), expected);

  FileList list;
  LoadFileList((scratch_.Prefix() + "out/kv9update/plat/filelist.list").c_str(), list);
  ASSERT_EQ(list.size(), 8u);
  const std::pair<std::string, std::string> files[] = {{"readme.txt", ""},
                                                       {"说明.txt", "abc"},
                                                       {"data/config.ini", "[a]\r\nb=1\r\n"},
                                                       {"数据/图片/大.bin", large}};
  for (const auto& f : files) {
    std::string dir = f.first.find('/') == std::string::npos ? "\\" : f.first.substr(0, f.first.rfind('/'));
    std::string name = f.first.substr(f.first.rfind('/') + 1);
    for (char& c : dir) c = c == '/' ? '\\' : c;
    int found = 0;
    for (const FileEntry& e : list)
      if (e.m_strDir == dir && e.m_strName == name && e.m_nCrc == Crc(f.second)) ++found;
    EXPECT_EQ(found, 1) << f.first;
    // The copy is reached by its GBK bytes, as the updater's URL names it.
    std::string copy = scratch_.Prefix() + "out/kv9update/plat/release/" + f.first;
    EXPECT_EQ(GetFileCrc32(copy.c_str()), Crc(f.second)) << f.first;
    std::string bytes;
    ReadFileBytes(copy.c_str(), &bytes);
    EXPECT_TRUE(bytes == f.second) << f.first;
  }
  EXPECT_TRUE(fs::is_directory(Server() / "release" / "data" / "maps"));
  EXPECT_EQ(Listing(Out() / "kv9update"), std::set<std::string>{"plat"});
}

struct Refusal {
  const char* what;
  const char* u8name;  // path below the release directory; a trailing "/" makes a directory
  const char* marker;  // the part of the name every host shows in the message
  const char* reason;
  bool posixOnly;  // Windows cannot hold the name at all
};

TEST_F(Publish, RefusesNamesTheListCannotCarryAndLeavesNothing) {
  const std::string longName = "data/" + std::string(250, 'x') + ".txt";  // its URL path is too long
  const Refusal cases[] = {
      {"colon", u8"bad:name.txt", "name.txt", "separates the fields", true},
      {"file without dot", u8"LICENSE", "LICENSE", "without \".\"", false},
      {"directory with dot", u8"v1.2/", "v1.2", "directory name with \".\"", false},
      {"emoji", u8"smile😀.txt", "smile", "GBK", false},
      {"hangul", u8"data/han한.txt", "han", "GBK", false},
      {"percent", u8"100%.txt", "100", "URL", false},
      {"device name", u8"data/con.txt", "con.txt", "device", true},
      {"trailing dot", u8"tail.txt.", "tail.txt", "trailing dot", true},
      {"backslash", u8"back\\slash.txt", "slash.txt", "Windows file names cannot hold", true},
      {"case twins", u8"Twin.txt", "twin.txt", "letter case", true},
      {"too long", longName.c_str(), "xxxx", "URL path is 283 bytes", false},
  };
  for (const Refusal& c : cases) {
#ifdef _WIN32
    if (c.posixOnly) continue;
#endif
    fs::remove_all(Release());
    File(u8"ok.txt", "fine");
    File(u8"twin.txt", "one");
    std::string name = c.u8name;
    if (name.back() == '/') {
      Dir(c.u8name);
    } else {
      File(c.u8name, "x");
    }
    Result r = Run("plat");
    EXPECT_EQ(r.code, 1) << c.what;
    EXPECT_NE(r.err.find(c.marker), std::string::npos) << c.what << ": " << r.err;
    EXPECT_NE(r.err.find(c.reason), std::string::npos) << c.what << ": " << r.err;
    EXPECT_EQ(r.out, "") << c.what;
    EXPECT_FALSE(fs::exists(Out())) << c.what;
  }
}

// Their GBK second bytes differ as an upper and a lower case letter would, but these are
// different characters, which Windows and the updater hold apart.
TEST_F(Publish, GbkNamesThatOnlyLookLikeCaseTwinsArePublished) {
  File(u8"說.txt", "1");
  File(u8"誇.txt", "2");
  File(u8"長/a.txt", "3");
  File(u8"閘/a.txt", "4");
  File(u8"門.dat", "5");
  File(u8"閠.dat", "6");
  Result r = Run("plat");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  FileList list;
  LoadFileList((scratch_.Prefix() + "out/kv9update/plat/filelist.list").c_str(), list);
  std::set<std::string> rows;
  for (const FileEntry& e : list) rows.insert(e.m_strDir + ":" + e.m_strName);
  EXPECT_EQ(rows, (std::set<std::string>{"\\:說.txt", "\\:誇.txt", "\\:長", "\\:閘", "長:a.txt", "閘:a.txt",
                                         "\\:門.dat", "\\:閠.dat"}));
}

TEST_F(Publish, RefusesBadTargetsAndCommandLines) {
  File(u8"ok.txt", "fine");
  const char* targets[] = {"", "a/b", "a\\b", "a:b", "..", "x..y", ".hidden", "con", "a b", "a,1", u8"中文"};
  for (const char* t : targets) {
    Result r = Run(fs::u8path(t));
    EXPECT_EQ(r.code, 2) << t;
    EXPECT_NE(r.err.find("bad target"), std::string::npos) << t << ": " << r.err;
  }
  EXPECT_EQ(Run(std::string(235, 'a')).code, 2);  // its file list's URL path would pass 259 bytes
  EXPECT_EQ(RefuseTarget(std::string(234, 'a')), nullptr);
  EXPECT_EQ(RunArgs({Release(), "plat"}).code, 2);
  EXPECT_FALSE(fs::exists(Out()));
  // Publishing into the release itself would list the older publication in the new one.
  EXPECT_EQ(RunArgs({Release(), "plat", Release() / "www"}).code, 1);
  EXPECT_FALSE(fs::exists(Release() / "www"));
}

TEST_F(Publish, RepublishingReplacesTheOlderTreeOnlyWhenComplete) {
  File(u8"a.txt", "one");
  File(u8"data/old.txt", "old");
  ASSERT_EQ(Run("plat").code, 0);
  const std::string first = ReadAll(Server() / "filelist.list");

  // A refused name leaves the older publication as it was.
  File(u8"data/NOEXT", "x");
  EXPECT_EQ(Run("plat").code, 1);
  EXPECT_EQ(ReadAll(Server() / "filelist.list"), first);
  EXPECT_EQ(ReadAll(Server() / "release" / "a.txt"), "one");

  fs::remove(Release() / "data" / "NOEXT");
  fs::remove(Release() / "data" / "old.txt");
  File(u8"a.txt", "two");
  ASSERT_EQ(Run("plat").code, 0);
  EXPECT_EQ(ReadAll(Server() / "filelist.list"),
            "\\:a.txt:" + std::to_string(Crc("two")) + "\r\n\\:data:0\r\n#end\r\n");
  EXPECT_EQ(ReadAll(Server() / "release" / "a.txt"), "two");
  EXPECT_FALSE(fs::exists(Server() / "release" / "data" / "old.txt"));
  EXPECT_EQ(Listing(Out() / "kv9update"), std::set<std::string>{"plat"});

  // An interrupted run removes what it staged and keeps the older tree too.
  File(u8"a.txt", "three");
  std::atomic<bool> cancel{true};
  EXPECT_EQ(RunArgs({Release(), "plat", Out()}, &cancel).code, 1);
  EXPECT_EQ(ReadAll(Server() / "release" / "a.txt"), "two");
  EXPECT_EQ(Listing(Out() / "kv9update"), std::set<std::string>{"plat"});

  // A failure after everything was copied removes the staged tree: here the target's place
  // holds a file.
  fs::remove_all(Server());
  File(u8"../out/kv9update/plat", "not a directory");
  Result r = Run("plat");
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("no directory"), std::string::npos) << r.err;
  EXPECT_EQ(Listing(Out() / "kv9update"), std::set<std::string>{"plat"});
  EXPECT_EQ(ReadAll(Server()), "not a directory");
}

TEST_F(Publish, ReportsProgressOnlyForLargeTreesAndWarnsOfSkippedEntries) {
  for (const char* name : {u8"1.txt", u8"2.txt", u8"3.txt", u8"4.txt", u8"5.txt"}) File(name, name);
  fs::path log = Root() / "progress.txt";
  for (size_t minFiles : {6, 5}) {
    PublishRequest request;
    request.releaseDir = Release();
    request.target = "plat";
    request.outDir = Out();
    request.progressMinFiles = minFiles;
    request.progressEveryFiles = 2;
    PublishSummary summary;
    std::vector<std::string> errors;
    {
      std::unique_ptr<FILE, Closer> f(OpenHostFile(log, "wb"));
      request.progress = f.get();
      ASSERT_TRUE(PublishRelease(request, &summary, &errors));
    }
    std::string text = ReadAll(log);
    if (minFiles == 6) {
      EXPECT_EQ(text, "");
    } else {
      EXPECT_NE(text.find("2/5 files"), std::string::npos) << text;
      EXPECT_NE(text.find("4/5 files"), std::string::npos) << text;
      EXPECT_NE(text.find("5/5 files"), std::string::npos) << text;
    }
  }

  File(u8"game/winmm.dll", "x");
  Result r = Run("plat");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find("winmm.dll: the updater never downloads"), std::string::npos) << r.err;

  // The updater's work directory, in any spelling Windows takes for it, fails the publication:
  // older updaters would install a copied client's records over the players' own.
  for (const char* dir : {u8"updatetmp", u8"UpdateTmp", u8"UPDATE~1"}) {
    SCOPED_TRACE(dir);
    File((std::string(dir) + "/plat/manifest.serial").c_str(), "1001\n");
    Result refused = Run("plat");
    EXPECT_EQ(refused.code, 1);
    EXPECT_NE(refused.err.find("work directory \"updatetmp\""), std::string::npos) << refused.err;
    fs::remove_all(Release() / fs::u8path(dir));
  }
}

// Whether others than the file's owner are kept out: mode 0600 on POSIX; on Windows no entry of
// its access list lets everyone, users or authenticated users in.
bool OwnerOnly(const fs::path& p) {
#ifndef _WIN32
  struct stat st;
  return stat(p.c_str(), &st) == 0 && (st.st_mode & 0777) == 0600;
#else
  DWORD cb = 0;
  GetFileSecurityW(p.c_str(), DACL_SECURITY_INFORMATION, nullptr, 0, &cb);
  std::vector<BYTE> sd(cb);
  BOOL present = FALSE, defaulted = FALSE;
  PACL acl = nullptr;
  if (cb == 0 || !GetFileSecurityW(p.c_str(), DACL_SECURITY_INFORMATION, sd.data(), cb, &cb) ||
      !GetSecurityDescriptorDacl(sd.data(), &present, &acl, &defaulted) || !present || acl == nullptr)
    return false;
  for (WELL_KNOWN_SID_TYPE others : {WinWorldSid, WinBuiltinUsersSid, WinAuthenticatedUserSid}) {
    BYTE sid[SECURITY_MAX_SID_SIZE];
    DWORD cbSid = sizeof sid;
    if (!CreateWellKnownSid(others, nullptr, sid, &cbSid)) return false;
    for (DWORD i = 0; i < acl->AceCount; ++i) {
      ACCESS_ALLOWED_ACE* ace = nullptr;
      if (!GetAce(acl, i, reinterpret_cast<void**>(&ace))) return false;
      if (ace->Header.AceType == ACCESS_ALLOWED_ACE_TYPE && EqualSid(&ace->SidStart, sid)) return false;
    }
  }
  return true;
#endif
}

// The three files a keyed updater downloads, checked as it checks them.
ManifestVerdict Check(const fs::path& server, const std::string& publicKey, uint64_t highest, Manifest* m) {
  PublicKey key{};
  std::string bytes = FromHex(publicKey);
  std::copy(bytes.begin(), bytes.end(), key.begin());
  FileList remote;
  return AcceptManifest(ReadAll(server / "filelist.list"), ReadAll(server / "filelist.manifest"),
                        ReadAll(server / "filelist.manifest.sig"), "plat", highest, CTrustedKeys(&key, 1), m,
                        &remote);
}

TEST_F(Publish, SignsWithANewKeyWhatAKeyedUpdaterAccepts) {
  File(u8"readme.txt", "");
  File(u8"数据/说明.txt", "abc");
  ASSERT_EQ(Run("plat").code, 0);
  const std::string unsignedList = ReadAll(Server() / "filelist.list");
  EXPECT_EQ(Listing(Server()),
            (std::set<std::string>{"filelist.blocks", "filelist.list", "objects", "release"}));

  fs::path key = Root() / "signing.pem";
  Result made = RunArgs({"--new-key", key});
  ASSERT_EQ(made.code, 0) << made.err;
  ASSERT_EQ(made.out.size(), 129u) << made.out;  // 128 hex digits and a line end
  const std::string publicKey = made.out.substr(0, 128);
  EXPECT_TRUE(OwnerOnly(key));
  const std::string keyText = ReadAll(key);
  // An existing key is never replaced.
  EXPECT_EQ(RunArgs({"--new-key", key}).code, 1);
  EXPECT_EQ(ReadAll(key), keyText);
  EXPECT_EQ(RunArgs({"--public-key", key}).out, made.out);

  Result r = RunArgs({"--sign-key", key, Release(), "plat", Out()});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find(", signed with serial "), std::string::npos) << r.out;
  // The list stays byte for byte what older updaters read.
  EXPECT_EQ(ReadAll(Server() / "filelist.list"), unsignedList);
  EXPECT_EQ(Listing(Server()),
            (std::set<std::string>{"filelist.blocks", "filelist.blocks.sig", "filelist.list",
                                   "filelist.manifest", "filelist.manifest.sig", "objects", "release"}));
  Manifest first;
  ASSERT_EQ(Check(Server(), publicKey, 0, &first), MANIFEST_ACCEPTED);
  EXPECT_GE(first.nSerial, 1767225600u);  // seconds since 1970 at the least
  const ManifestRow* row = FindManifestRow(first, "数据", "说明.txt");
  ASSERT_NE(row, nullptr);
  Sha256Digest abc{};
  ASSERT_TRUE(Sha256Of("abc", 3, &abc));
  EXPECT_EQ(row->nSize, 3u);
  EXPECT_EQ(row->digest, abc);
  const std::string firstManifest = ReadAll(Server() / "filelist.manifest");
  const std::string firstSig = ReadAll(Server() / "filelist.manifest.sig");

  // Republished at once, the serial still grows; the older publication is then a replay.
  r = RunArgs({Release(), "plat", Out(), "--sign-key", key});
  ASSERT_EQ(r.code, 0) << r.err;
  Manifest second;
  ASSERT_EQ(Check(Server(), publicKey, first.nSerial, &second), MANIFEST_ACCEPTED);
  EXPECT_GT(second.nSerial, first.nSerial);
  FileList remote;
  const PublicKey trusted = ArrayFromHex<PublicKey>(publicKey);
  EXPECT_EQ(AcceptManifest(unsignedList, firstManifest, firstSig, "plat", second.nSerial,
                           CTrustedKeys(&trusted, 1), &first, &remote),
            MANIFEST_REPLAYED);

  // Published unsigned again, the tree holds no manifest a keyed updater could take.
  ASSERT_EQ(Run("plat").code, 0);
  EXPECT_EQ(Listing(Server()),
            (std::set<std::string>{"filelist.blocks", "filelist.list", "objects", "release"}));
}

// The file a block index and its stored blocks build without an old copy, or "<...>" naming
// what failed.
std::string Rebuild(const std::string& indexBytes, const std::string& data) {
  BlockIndex index;
  if (!ParseBlockIndex(indexBytes.data(), indexBytes.size(), &index)) return "<index>";
  std::vector<uint64_t> found(index.blocks.size(), kBlockNotFound);
  CMemorySource fetched(data.data(), data.size());
  CStringSink out;
  if (AssembleFile(index, found, nullptr, fetched, out) != kAssembled) return "<assembly>";
  return out.Bytes();
}

// The stem (no suffix) of the object named by digest in the publication below server.
fs::path ObjectStem(const fs::path& server, const Sha256Digest& digest) {
  return server / kObjectsDirectory / fs::u8path(ObjectName(digest));
}

TEST_F(Publish, WritesEveryFileAsAnObjectUnderASignedBlockList) {
  std::mt19937 random(11);
  std::string noise(2 * kBlockSize + 70000, '\0');
  for (char& c : noise) c = static_cast<char>(random());
  std::string text;
  while (text.size() < 3 * kBlockSize + 5)
    text += "[section]\r\nkey=value " + std::to_string(text.size()) + "\r\n";
  const std::string small = "a small file, one block";
  File(u8"empty.txt", "");  // no bytes, no object
  File(u8"small.txt", small);
  File(u8"数据/same.txt", small);   // the same bytes: one object for both
  File(u8"数据/图 片.bin", noise);  // GBK bytes and a space in the list row and in the path
  File(u8"数据/script.lua", text);
  // A name as long as the updater's release URL takes: objects' URLs do not grow with it.
  const std::string longName = std::string(230, 'n') + ".pak";
  File(longName.c_str(), small + "!");
  fs::path key = Root() / "signing.pem";
  File("../signing.pem", FormatKeyFile(kKeyA));

  Result r = RunArgs({"--sign-key", key, Release(), "plat", Out()});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("; block data for 5 files ("), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(" bytes in 4 objects: 4 written, 0 kept)\n"), std::string::npos) << r.out;
  const PublicKey trusted[] = {kKeyA.publicKey};
  Manifest manifest;
  ASSERT_EQ(Check(Server(), kTestKeyA, 0, &manifest), MANIFEST_ACCEPTED);
  BlockList blocks;
  BlockListVerdict v =
      AcceptBlockList(ReadAll(Server() / "filelist.blocks"), ReadAll(Server() / "filelist.blocks.sig"),
                      manifest, CTrustedKeys(trusted, 1), &blocks);
  ASSERT_EQ(v, BLOCKS_ACCEPTED) << BlockListVerdictText(v);
  EXPECT_EQ(blocks.nVersion, kBlockListVersion);
  EXPECT_EQ(blocks.nSerial, manifest.nSerial);
  EXPECT_FALSE(fs::exists(Server() / "blocks"));

  const struct {
    const char* dir;
    const char* name;
    const std::string& bytes;
  } withObjects[] = {
      {"\\", "small.txt", small},
      {"数据", "same.txt", small},
      {"数据", "图 片.bin", noise},
      {"数据", "script.lua", text},
  };
  ASSERT_EQ(blocks.rows.size(), 5u);
  EXPECT_EQ(FindBlockListRow(blocks, "\\", "empty.txt"), nullptr);
  ASSERT_NE(FindBlockListRow(blocks, "\\", longName), nullptr);
  for (const auto& f : withObjects) {
    const BlockListRow* row = FindBlockListRow(blocks, f.dir, f.name);
    ASSERT_NE(row, nullptr) << f.name;
    const std::string stem = ObjectStem(Server(), row->indexDigest).string();
    std::string indexBytes = ReadAll(stem + ".idx"), data = ReadAll(stem + ".dat");
    Sha256Digest digest{};
    ASSERT_TRUE(Sha256Of(indexBytes.data(), indexBytes.size(), &digest));
    EXPECT_EQ(row->nIndexSize, indexBytes.size()) << f.name;
    EXPECT_EQ(row->indexDigest, digest) << f.name;
    EXPECT_EQ(row->nDataSize, data.size()) << f.name;
    BlockIndex index;
    ASSERT_TRUE(ParseBlockIndex(indexBytes.data(), indexBytes.size(), &index)) << f.name;
    EXPECT_EQ(static_cast<int32_t>(index.dwFileCrc), Crc(f.bytes)) << f.name;
    EXPECT_EQ(index.fileSha256, FindManifestRow(manifest, f.dir, f.name)->digest) << f.name;
    EXPECT_TRUE(Rebuild(indexBytes, data) == f.bytes) << f.name;
  }
  EXPECT_EQ(FindBlockListRow(blocks, "数据", "same.txt")->indexDigest,
            FindBlockListRow(blocks, "\\", "small.txt")->indexDigest);
  // Compressible blocks shrink; random ones are stored raw, not larger.
  EXPECT_LT(FindBlockListRow(blocks, "数据", "script.lua")->nDataSize * 4, text.size());
  EXPECT_EQ(FindBlockListRow(blocks, "数据", "图 片.bin")->nDataSize, noise.size());
  // The objects and nothing else: no scratch file left, no record while nothing has left.
  size_t files = 0;
  for (const auto& e : fs::recursive_directory_iterator(Server() / kObjectsDirectory))
    files += e.is_regular_file();
  EXPECT_EQ(files, 8u);

  // Unsigned, the block list carries serial 0 and no signature.
  ASSERT_EQ(Run("plat").code, 0);
  EXPECT_FALSE(fs::exists(Server() / "filelist.blocks.sig"));
  const std::string unsignedText = ReadAll(Server() / "filelist.blocks");
  ASSERT_EQ(ParseBlockList(unsignedText.data(), unsignedText.size(), "plat", &blocks), BLOCK_LIST_OK);
  EXPECT_EQ(blocks.nSerial, 0u);
  EXPECT_EQ(blocks.rows.size(), 5u);
}

// Across publications: an unchanged file keeps its object (same URL, same bytes, not written
// again), a changed one gets a new object, and the objects no publication names any more stay
// for their time after they left, then go.
TEST_F(Publish, KeepsObjectsAcrossPublicationsAndRetiresThemInTime) {
  const uint64_t kStart = 1800000000, kKeep = 1000;
  std::string text;
  while (text.size() < 2 * kBlockSize + 5) text += "line " + std::to_string(text.size()) + "\r\n";
  // Publishes the release at second now; gives the summary line's counts and the rows by name.
  auto publishAt = [&](uint64_t now, PublishSummary* summary) {
    PublishRequest request;
    request.releaseDir = Release();
    request.target = "plat";
    request.outDir = Out();
    request.nNow = now;
    request.nKeepRetiredSeconds = kKeep;
    std::vector<std::string> errors;
    EXPECT_TRUE(PublishRelease(request, summary, &errors)) << (errors.empty() ? "" : errors[0]);
    BlockList blocks;
    std::string list = ReadAll(Server() / "filelist.blocks");
    EXPECT_EQ(ParseBlockList(list.data(), list.size(), "plat", &blocks), BLOCK_LIST_OK);
    std::map<std::string, Sha256Digest> rows;
    for (const BlockListRow& row : blocks.rows) rows[row.strName] = row.indexDigest;
    return rows;
  };
  auto exists = [&](const Sha256Digest& d) {
    return fs::exists(ObjectStem(Server(), d).string() + ".idx") &&
           fs::exists(ObjectStem(Server(), d).string() + ".dat");
  };
  auto record = [&] {
    RetiredObjects retired;
    std::string text = ReadAll(Server() / kObjectsDirectory / kRetiredRecordName);
    if (text != "<missing>") {
      EXPECT_TRUE(ParseRetiredRecord(text, &retired)) << text;
    }
    return retired;
  };
  auto hex = [](const Sha256Digest& d) { return HexText(d.data(), d.size()); };

  File(u8"pack.dat", text);
  File(u8"b.txt", "first");
  PublishSummary summary;
  auto first = publishAt(kStart, &summary);
  EXPECT_EQ(summary.nObjectsWritten, 2u);
  // Stand for a zlib that compresses otherwise next time: the object published first must stay
  // as it is, whatever this run's compression gives.
  const std::string packData = ObjectStem(Server(), first["pack.dat"]).string() + ".dat";
  std::string published = ReadAll(packData);
  published[3] ^= 0x01;
  {
    std::unique_ptr<FILE, Closer> f(OpenHostFile(packData, "wb"));
    ASSERT_TRUE(f && fwrite(published.data(), 1, published.size(), f.get()) == published.size());
  }

  // What is no whole object is not carried: a stray file, an index without its data file.
  const std::string halfHex(64, 'a');
  const fs::path stray = Server() / kObjectsDirectory / "zz" / "notes.txt";
  const fs::path half = Server() / kObjectsDirectory / "aa" / (halfHex + ".idx");
  for (const fs::path* p : {&stray, &half}) {
    fs::create_directories(p->parent_path());
    std::unique_ptr<FILE, Closer> f(OpenHostFile(*p, "wb"));
  }

  File(u8"b.txt", "second");
  auto second = publishAt(kStart + 100, &summary);
  EXPECT_FALSE(fs::exists(stray));
  EXPECT_FALSE(fs::exists(half));
  EXPECT_EQ(second["pack.dat"], first["pack.dat"]);
  EXPECT_EQ(ReadAll(packData), published);
  EXPECT_NE(second["b.txt"], first["b.txt"]);
  EXPECT_EQ(summary.nObjectsWritten, 1u);
  EXPECT_EQ(summary.nObjectsCarried, 1u);
  EXPECT_EQ(summary.nObjectsRetained, 1u);
  EXPECT_TRUE(exists(first["b.txt"]));
  EXPECT_EQ(record(), (RetiredObjects{{hex(first["b.txt"]), kStart + 100}}));

  // Just before the first b.txt's time is up it stays; the second leaves now.
  File(u8"b.txt", "third");
  auto third = publishAt(kStart + 100 + kKeep - 1, &summary);
  EXPECT_TRUE(exists(first["b.txt"]) && exists(second["b.txt"]) && exists(third["b.txt"]));
  EXPECT_EQ(record(), (RetiredObjects{{hex(first["b.txt"]), kStart + 100},
                                      {hex(second["b.txt"]), kStart + 100 + kKeep - 1}}));
  EXPECT_EQ(summary.nObjectsRemoved, 0u);

  // Its time up, it goes; a file back to its second content takes its object back from the record.
  File(u8"b.txt", "second");
  auto fourth = publishAt(kStart + 100 + kKeep, &summary);
  EXPECT_EQ(fourth["b.txt"], second["b.txt"]);
  EXPECT_FALSE(exists(first["b.txt"]));
  EXPECT_TRUE(exists(second["b.txt"]) && exists(third["b.txt"]));
  EXPECT_EQ(record(), (RetiredObjects{{hex(third["b.txt"]), kStart + 100 + kKeep}}));
  EXPECT_EQ(summary.nObjectsRemoved, 1u);
  EXPECT_EQ(summary.nObjectsCarried, 2u);
  EXPECT_FALSE(fs::exists(ObjectStem(Server(), first["b.txt"]).parent_path() / "~incoming.dat"));
}

TEST_F(Publish, RefusesUnusableKeysBeforeWritingAnything) {
  File(u8"a.txt", "one");
  fs::path key = Root() / "k.pem";
  P256KeyPair mixed;  // private half of key A, public half of key B
  mixed.d = ArrayFromHex<std::array<uint8_t, 32>>(kTestPrivateA);
  mixed.publicKey = ArrayFromHex<PublicKey>(kTestKeyB);
  const struct {
    const char* what;
    std::string text;  // empty: no key file at all
    const char* reason;
  } cases[] = {
      {"missing", "", "cannot be read"},
      {"not a key", "hello\n", "no \"-----BEGIN PRIVATE KEY-----\" block"},
      {"halves of two keys", FormatKeyFile(mixed), "damaged"},
  };
  for (const auto& c : cases) {
    fs::remove(key);
    if (!c.text.empty()) File("../k.pem", c.text);
    Result r = RunArgs({"--sign-key", key, Release(), "plat", Out()});
    EXPECT_EQ(r.code, 1) << c.what;
    EXPECT_NE(r.err.find(c.reason), std::string::npos) << c.what << ": " << r.err;
    EXPECT_FALSE(fs::exists(Out())) << c.what;
    EXPECT_EQ(RunArgs({"--public-key", key}).code, 1) << c.what;
  }
  EXPECT_EQ(RunArgs({"--sign-key", Release(), "plat", Out()}).code, 2);
  EXPECT_EQ(RunArgs({"--sign-key", key, "--sign-key", key, Release(), "plat", Out()}).code, 2);
  EXPECT_EQ(RunArgs({Release(), "plat", Out(), "--sign-key"}).code, 2);
  EXPECT_EQ(RunArgs({"--new-key"}).code, 2);
  EXPECT_EQ(RunArgs({"--new-key", Root() / "no-such-dir" / "k.pem"}).code, 1);
  EXPECT_FALSE(fs::exists(Out()));
}

}  // namespace
