// The mirror check without a network: servers are in-memory trees that the test publishes as
// the publisher would, with the faults a mirror shows in practice.
#include "mirror/MirrorCheck.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "delta/BlockList.h"
#include "delta/BlockWriter.h"
#include "delta/ObjectPath.h"
#include "engine/Manifest.h"
#include "mirror/BlockDataCheck.h"
#include "net/FileChecksum.h"
#include "publish/Publish.h"

namespace {

HttpGetResult Failure(HttpGetOutcome outcome, int nStatus, const char* error) {
  HttpGetResult r;
  r.outcome = outcome;
  r.nStatus = nStatus;
  r.strError = error;
  return r;
}

// A server whose files are held in memory, by URL path. It records every request.
class FakeMirror : public IMirrorServer {
 public:
  std::map<std::string, std::string> files;
  std::map<std::string, HttpGetResult> failures;  // requests that fail, and how
  bool bDown = false;
  std::vector<std::string> requests;
  // Range requests, as "URL FIRST-LAST"; answered with exactly those bytes unless set here.
  std::vector<std::string> ranges;
  HttpGetResult rangeAnswer;
  bool bRangeFails = false;
  std::map<std::string, std::string> indexUrl, dataUrl;  // of the files with block data, by name

  HttpGetResult Get(const std::string& strUrlPath, const HttpBodySink& sink) override {
    requests.push_back(strUrlPath);
    if (bDown) return Failure(HTTP_GET_NO_CONNECTION, 0, "connection refused");
    auto failure = failures.find(strUrlPath);
    if (failure != failures.end()) return failure->second;
    auto it = files.find(strUrlPath);
    if (it == files.end()) return Failure(HTTP_GET_STATUS, 404, "HTTP 404");
    // In two pieces, as a network brings them.
    const std::string& body = it->second;
    size_t half = body.size() / 2;
    if ((half > 0 && !sink(body.data(), half)) ||
        (body.size() > half && !sink(body.data() + half, body.size() - half)))
      return Failure(HTTP_GET_REFUSED, 200, "refused");
    HttpGetResult r;
    r.outcome = HTTP_GET_OK;
    r.nStatus = 200;
    r.nBytes = body.size();
    return r;
  }

  HttpGetResult GetRange(const std::string& strUrlPath, const HttpByteRange& range,
                         const HttpBodySink& sink) override {
    ranges.push_back(strUrlPath + " " + std::to_string(range.nFirst) + "-" + std::to_string(range.nLast));
    if (bRangeFails) return rangeAnswer;
    const std::string& body = files.at(strUrlPath);
    EXPECT_LT(range.nLast, body.size());
    sink(body.data() + range.nFirst, range.nLast - range.nFirst + 1);
    HttpGetResult r;
    r.outcome = HTTP_GET_OK;
    r.nStatus = 206;
    r.nBytes = range.nLast - range.nFirst + 1;
    return r;
  }
};

const char kBase[] = "/kv9update/plat/";

struct Row {
  std::string strDir;
  std::string strName;
  const char* bytes;  // nullptr for a directory
};

const std::vector<Row> kRelease = {
    {"\\", "a.txt", "alpha"}, {"\\", "data", nullptr}, {"data", "b.txt", "beta"}, {"data", "c.txt", ""}};

int32_t Crc(const std::string& bytes) {
  return static_cast<int32_t>(Crc32Update(kCrcStart, bytes.data(), bytes.size()));
}

// Files this large get block data here: the publisher gives every file its object, but the
// check treats every row alike, and the other tests' requests stay those of the release files.
constexpr size_t kBlockDataFrom = 2 * kBlockSize;

// Serves rows on server as a publication of "plat": list, release files, block data of the
// large files (as objects, or at per-path URLs for a block list of version 1), and with a serial
// a manifest and a signature (never verified by the check).
void Publish(FakeMirror* server, const std::vector<Row>& rows, uint64_t serial = 0,
             int nBlockListVersion = kBlockListVersion) {
  std::string list;
  Manifest manifest;
  manifest.strTarget = "plat";
  manifest.nSerial = serial;
  for (const Row& row : rows) {
    list += FileListRow(row.strDir, row.strName, row.bytes ? Crc(row.bytes) : 0);
    ManifestRow m;
    m.strDir = row.strDir;
    m.strName = row.strName;
    m.bFile = row.bytes != nullptr;
    if (row.bytes != nullptr) {
      m.nSize = strlen(row.bytes);
      Sha256Of(row.bytes, m.nSize, &m.digest);
      server->files[ReleaseUrlPath("plat", row.strDir, row.strName)] = row.bytes;
    }
    manifest.rows.push_back(m);
  }
  list += kFileListEnd;
  server->files[std::string(kBase) + "filelist.list"] = list;
  // Block data for the large files, and the block list the publisher always writes.
  BlockList blocks;
  blocks.nVersion = nBlockListVersion;
  blocks.strTarget = "plat";
  blocks.nSerial = serial;
  for (const Row& row : rows) {
    if (row.bytes == nullptr || strlen(row.bytes) < kBlockDataFrom) continue;
    CMemorySource source(row.bytes, strlen(row.bytes));
    CStringSink data;
    BlockIndex index;
    WriteBlockData(source, kBlockSize, data, &index);
    BlockListRow b;
    b.strDir = row.strDir;
    b.strName = row.strName;
    std::string indexBytes = FormatBlockIndex(index);
    b.nIndexSize = indexBytes.size();
    Sha256Of(indexBytes.data(), indexBytes.size(), &b.indexDigest);
    b.nDataSize = data.Bytes().size();
    blocks.rows.push_back(b);
    const bool bObject = nBlockListVersion == kBlockListVersion;
    std::string& idx = server->indexUrl[row.strName];
    std::string& dat = server->dataUrl[row.strName];
    idx = bObject ? ObjectUrlPath("plat", b.indexDigest, ".idx")
                  : BlockUrlPath("plat", row.strDir, row.strName, ".idx");
    dat = bObject ? ObjectUrlPath("plat", b.indexDigest, ".dat")
                  : BlockUrlPath("plat", row.strDir, row.strName, ".dat");
    server->files[idx] = indexBytes;
    server->files[dat] = data.Bytes();
  }
  server->files[std::string(kBase) + "filelist.blocks"] = FormatBlockList(blocks);
  if (serial == 0) return;
  manifest.nListSize = list.size();
  Sha256Of(list.data(), list.size(), &manifest.listDigest);
  server->files[std::string(kBase) + "filelist.manifest"] = FormatManifest(manifest);
  server->files[std::string(kBase) + "filelist.manifest.sig"] = std::string(kSignatureBytes, 's');
  server->files[std::string(kBase) + "filelist.blocks.sig"] = std::string(kSignatureBytes, 'b');
}

ServerCheck Check(FakeMirror& server) {
  ServerCheck check;
  check.server.nId = 1;
  CheckServer(server, "plat", nullptr, &check);
  return check;
}

std::string Url(const char* relative) { return std::string(kBase) + relative; }

TEST(MirrorUrl, PathsAreTheUpdatersRequests) {
  struct Case {
    const char* dir;
    const char* name;
    const char* url;
  } cases[] = {
      {"\\", "a.txt", "/kv9update/plat/release/a.txt"},
      {"/", "a.txt", "/kv9update/plat/release/a.txt"},
      {"data\\maps", "town.map", "/kv9update/plat/release/data/maps/town.map"},
      // A leading separator stays, as the updater sends it.
      {"\\data", "b.txt", "/kv9update/plat/release//data/b.txt"},
      // "\x81\x5C" is one GBK character whose second byte is "\": it is not a separator.
      {"\x81\x5C\\x", "\xB5\xD8.txt", "/kv9update/plat/release/\x81\x5C/x/\xB5\xD8.txt"},
  };
  for (const Case& c : cases) EXPECT_EQ(ReleaseUrlPath("plat", c.dir, c.name), c.url) << c.url;
  EXPECT_EQ(HttpGetRequestText("mirror.example", 80, "/a b"),
            "GET /a b HTTP/1.0\r\nHost: mirror.example\r\n\r\n");
  EXPECT_EQ(HttpGetRequestText("10.0.0.5", 8080, "/x"), "GET /x HTTP/1.0\r\nHost: 10.0.0.5:8080\r\n\r\n");
  ServerEntry port;
  for (auto [given, used] : {std::pair<int32_t, uint16_t>{8080, 8080}, {65616, 80}, {0, 80}, {65536, 80}}) {
    port.nPort = given;
    EXPECT_EQ(ServerPort(port), used) << given;
  }
}

TEST(MirrorHttp, AnswerHeads) {
  struct Case {
    const char* head;
    bool ok;
    int status;
    bool hasLength;
    uint32_t length;
    const char* location;
  } cases[] = {
      {"HTTP/1.0 200 OK\r\nContent-Length: 12\r\n", true, 200, true, 12, ""},
      {"HTTP/1.1 200 OK\nServer: x\ncontent-length:\t 7 \n", true, 200, true, 7, ""},
      {"HTTP/1.0 200\r\nContent-Length: 3\r\nContent-Length: 4\r\n", true, 200, true, 3, ""},
      {"HTTP/1.0 200 OK\r\nContent-Length: 4294967296\r\n", true, 200, false, 0, ""},
      {"HTTP/1.0 200 OK\r\nContent-Length: -1\r\n", true, 200, false, 0, ""},
      {"HTTP/1.0 200 OK\r\nX-Content-Length: 5\r\n", true, 200, false, 0, ""},
      {"HTTP/1.0 302 Found\r\nLocation: http://elsewhere/x\r\n", true, 302, false, 0, "http://elsewhere/x"},
      {"HTTP/1.0 20 OK\r\n", false, 0, false, 0, ""},
      {"HTTP/1.0 2000 OK\r\n", false, 0, false, 0, ""},
      {"ICY 200 OK\r\n", false, 0, false, 0, ""},
      {"", false, 0, false, 0, ""},
  };
  for (const Case& c : cases) {
    HttpAnswerHead head;
    ASSERT_EQ(ParseHttpAnswerHead(c.head, &head), c.ok) << c.head;
    if (!c.ok) continue;
    EXPECT_EQ(head.nStatus, c.status) << c.head;
    EXPECT_EQ(head.bHasLength, c.hasLength) << c.head;
    EXPECT_EQ(head.nLength, c.length) << c.head;
    EXPECT_EQ(head.strLocation, c.location) << c.head;
  }
}

TEST(MirrorCheck, GoodServerIsAskedForEachFileOnce) {
  for (uint64_t serial : {0u, 7u}) {
    FakeMirror server;
    Publish(&server, kRelease, serial);
    ServerCheck check = Check(server);
    EXPECT_TRUE(check.bReachable && check.bListFetched);
    EXPECT_EQ(check.publication.bSigned, serial != 0);
    EXPECT_EQ(check.bHasSerial, serial != 0);
    EXPECT_EQ(check.nSerial, serial);
    EXPECT_TRUE(check.notes.empty()) << check.notes[0];
    EXPECT_TRUE(check.problems.empty());
    EXPECT_EQ(check.nFiles, 3u);  // the directory is no file
    std::vector<std::string> expected = {Url("filelist.list"), Url("filelist.manifest")};
    if (serial != 0) expected.push_back(Url("filelist.manifest.sig"));
    for (const char* f : {"release/a.txt", "release/data/b.txt", "release/data/c.txt"})
      expected.push_back(Url(f));
    expected.push_back(Url("filelist.blocks"));
    if (serial != 0) expected.push_back(Url("filelist.blocks.sig"));
    EXPECT_EQ(server.requests, expected);
    // Then one range of the first file large enough, from its middle ("alpha": bytes 2 to 4).
    EXPECT_EQ(server.ranges, std::vector<std::string>{Url("release/a.txt") + " 2-4"});
    size_t bytes = 3;
    for (const auto& [url, body] : server.files)
      if (url != Url("filelist.manifest") || serial != 0) bytes += body.size();
    EXPECT_EQ(check.nBytes, bytes);
  }
}

// One Range request per server shows whether it gives byte ranges, which updaters need for
// block data and for resuming: asked of a block data file where there is one, otherwise of a
// release file, from its middle; a server that ignores Range, or gives another range, is noted.
TEST(MirrorCheck, OneRangeRequestPerServer) {
  const std::string big(kBlockDataFrom + 100, 'b');
  const std::string dat = "the data file of big.pak";  // an object: named once it is published
  const std::string release = Url("release/a.txt");
  const HttpGetResult ignored =
      Failure(HTTP_GET_STATUS, 200, "HTTP 200 with the whole file: the server ignores Range");
  const HttpGetResult other = Failure(HTTP_GET_STATUS, 206, "HTTP 206 with bytes 0-1023 instead of 2-4");
  struct Case {
    const char* what;
    std::vector<Row> rows;
    const HttpGetResult* answer;  // nullptr: the range is given
    std::string url;              // of the one range asked for, or "" for none
    const char* note;             // a part of the one note, or nullptr for none
  };
  const Case cases[] = {
      {"ranges given", kRelease, nullptr, release, nullptr},
      {"Range ignored", kRelease, &ignored, release,
       "/kv9update/plat/release/a.txt: a Range request for bytes 2-4 got HTTP 200 with the whole file: the "
       "server ignores Range; updaters then fetch whole files instead of the blocks they lack, and start a "
       "broken download over"},
      {"another range", kRelease, &other, release, "got HTTP 206 with bytes 0-1023 instead of 2-4; updaters"},
      {"block data first", {{"\\", "a.txt", "alpha"}, {"\\", "big.pak", big.c_str()}}, nullptr, dat, nullptr},
      {"no file of two bytes", {{"\\", "a.txt", "a"}, {"\\", "e.txt", ""}}, nullptr, "", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeMirror server;
    Publish(&server, c.rows, 3);
    if (c.answer != nullptr) {
      server.bRangeFails = true;
      server.rangeAnswer = *c.answer;
    }
    std::vector<ServerCheck> all = {Check(server)};
    JudgePublications(&all, nullptr);
    const std::string url = c.url == dat ? server.dataUrl["big.pak"] : c.url;
    if (url.empty()) {
      EXPECT_TRUE(server.ranges.empty());
    } else {
      const uint64_t middle = server.files[url].size() / 2;
      const uint64_t last = std::min<uint64_t>(server.files[url].size() - 1, middle + 1023);
      EXPECT_EQ(server.ranges,
                std::vector<std::string>{url + " " + std::to_string(middle) + "-" + std::to_string(last)});
    }
    if (c.note == nullptr) {
      EXPECT_TRUE(all[0].notes.empty()) << all[0].notes[0];
      EXPECT_TRUE(ServerIsGood(all[0]));
    } else {
      ASSERT_EQ(all[0].notes.size(), 1u);
      EXPECT_NE(all[0].notes[0].find(c.note), std::string::npos) << all[0].notes[0];
      EXPECT_FALSE(ServerIsGood(all[0]));
    }
  }
}

TEST(MirrorCheck, FilesMissingDifferingOrFailing) {
  for (uint64_t serial : {0u, 9u}) {
    FakeMirror server;
    std::vector<Row> rows = kRelease;
    rows.push_back({"data", "d.txt", "delta"});
    rows.push_back({"data", "e.txt", "epsilon"});
    rows.push_back({"data", "\xB5\xD8.txt", "gbk"});
    Publish(&server, rows, serial);
    server.files.erase(Url("release/a.txt"));
    server.files[Url("release/data/b.txt")] = "BETA";
    server.failures[Url("release/data/d.txt")] = Failure(HTTP_GET_STATUS, 500, "HTTP 500");
    server.failures[Url("release/data/e.txt")] = Failure(HTTP_GET_BODY_FAILED, 200, "the connection closed");
    // A server that takes only UTF-8 paths answers 400 for a GBK one: the detail says why.
    server.failures[Url("release/data/\xB5\xD8.txt")] = Failure(HTTP_GET_STATUS, 400, "HTTP 400");
    ServerCheck check = Check(server);
    EXPECT_EQ(check.nFiles, 6u);
    EXPECT_EQ(check.nMissing, 1u);
    EXPECT_EQ(check.nDiffers, 1u);
    EXPECT_EQ(check.nFailed, 3u);
    ASSERT_EQ(check.problems.size(), 5u);
    EXPECT_EQ(check.problems[0].strUrlPath, Url("release/a.txt"));
    EXPECT_EQ(check.problems[0].kind, FILE_MISSING);
    EXPECT_EQ(check.problems[1].kind, FILE_DIFFERS);
    std::string differs =
        "checksum " + std::to_string(Crc("beta")) + " listed, " + std::to_string(Crc("BETA")) + " served";
    if (serial != 0) differs += "; SHA-256 differs from the manifest";
    EXPECT_EQ(check.problems[1].strDetail, differs);
    EXPECT_EQ(check.problems[2].strDetail, "HTTP 500");
    EXPECT_EQ(check.problems[3].kind, FILE_FAILED);
    EXPECT_EQ(check.problems[4].strDetail,
              "HTTP 400: the server refuses a URL path that is not UTF-8 (as lighttpd can be set to); see "
              "\"Web servers\" in the README");
    EXPECT_FALSE(ServerIsGood(check));
  }
}

// A keyed updater checks each file by the manifest as well: a file whose checksum matches the
// list but whose size or SHA-256 do not match the manifest is refused there.
TEST(MirrorCheck, FileThatOnlyTheManifestFaults) {
  FakeMirror server;
  Publish(&server, kRelease, 3);
  std::string manifest = server.files[Url("filelist.manifest")];
  Manifest parsed;
  ASSERT_TRUE(ParseManifest(manifest.data(), manifest.size(), &parsed));
  parsed.rows[0].nSize = 6;
  parsed.rows[0].digest[0] ^= 1;
  server.files[Url("filelist.manifest")] = FormatManifest(parsed);
  ServerCheck check = Check(server);
  ASSERT_EQ(check.problems.size(), 1u);
  EXPECT_EQ(check.problems[0].strUrlPath, Url("release/a.txt"));
  EXPECT_EQ(check.problems[0].strDetail,
            "size 6 in the manifest, 5 served; SHA-256 differs from the manifest");
}

TEST(MirrorCheck, ManifestProblemsAreNotedAndTheFilesStillChecked) {
  struct Case {
    const char* what;
    void (*spoil)(FakeMirror*);
    const char* note;
  } cases[] = {
      {"unsigned", [](FakeMirror* s) { s->files.erase(Url("filelist.manifest")); }, nullptr},
      {"manifest fails",
       [](FakeMirror* s) {
         s->failures[Url("filelist.manifest")] = Failure(HTTP_GET_STATUS, 500, "HTTP 500");
       },
       "filelist.manifest: HTTP 500"},
      {"signature missing", [](FakeMirror* s) { s->files.erase(Url("filelist.manifest.sig")); },
       "filelist.manifest.sig: HTTP 404"},
      {"list changed after signing", [](FakeMirror* s) { s->files[Url("filelist.list")] += "\r\n"; },
       "updaters with a key refuse it: the file list differs from the manifest"},
      {"signature cut", [](FakeMirror* s) { s->files[Url("filelist.manifest.sig")].resize(63); },
       "updaters with a key refuse it: the signature is not 64 bytes"},
  };
  for (const Case& c : cases) {
    FakeMirror server;
    Publish(&server, kRelease, 5);
    c.spoil(&server);
    ServerCheck check = Check(server);
    if (c.note == nullptr) {
      EXPECT_TRUE(check.notes.empty()) << c.what;
      EXPECT_FALSE(check.publication.bSigned) << c.what;
    } else {
      EXPECT_EQ(check.notes, std::vector<std::string>{c.note}) << c.what;
    }
    EXPECT_EQ(check.nFiles, 3u) << c.what;
    EXPECT_TRUE(check.problems.empty()) << c.what;
  }
}

TEST(MirrorCheck, ServerWithoutTheList) {
  struct Case {
    const char* what;
    HttpGetResult failure;
    const char* served;  // the list's text instead of a failure, where given
    bool reachable;
    const char* error;
  } cases[] = {
      {"refused", Failure(HTTP_GET_NO_CONNECTION, 0, "connection refused"), nullptr, false,
       "connection refused"},
      {"stalled", Failure(HTTP_GET_NO_ANSWER, 0, "no data within 30 s"), nullptr, false,
       "no data within 30 s"},
      {"404", Failure(HTTP_GET_STATUS, 404, "HTTP 404"), nullptr, true, "filelist.list: HTTP 404"},
      {"redirect", Failure(HTTP_GET_STATUS, 301, "HTTP 301, a redirect, not followed"), nullptr, true,
       "filelist.list: HTTP 301, a redirect, not followed"},
      {"cut", Failure(HTTP_GET_BODY_FAILED, 200, "the connection closed after 3 of 9 bytes"), nullptr, true,
       "filelist.list: the connection closed after 3 of 9 bytes"},
      // Answers the updater takes for no list, and so passes the server over.
      {"a portal's page", HttpGetResult(), "<html><body>Log in first</body></html>\r\n", true,
       "filelist.list: no list the updater takes: it holds no entry"},
      {"empty", HttpGetResult(), "", true, "filelist.list: no list the updater takes: it holds no entry"},
      {"no entry", HttpGetResult(), "#end\r\n", true,
       "filelist.list: no list the updater takes: it holds no entry"},
  };
  for (const Case& c : cases) {
    FakeMirror server;
    Publish(&server, kRelease);
    if (c.served != nullptr)
      server.files[Url("filelist.list")] = c.served;
    else
      server.failures[Url("filelist.list")] = c.failure;
    ServerCheck check = Check(server);
    EXPECT_EQ(check.bReachable, c.reachable) << c.what;
    EXPECT_FALSE(check.bListFetched) << c.what;
    EXPECT_EQ(check.strError, c.error) << c.what;
    EXPECT_EQ(server.requests.size(), 1u) << c.what;
    EXPECT_TRUE(check.publication.strList.empty()) << c.what;
    EXPECT_FALSE(ServerIsGood(check)) << c.what;
  }
}

// A list without "#end" is taken by updaters, every entry of it: the server is judged by those
// entries, and the check warns, as such a list cannot be told from one cut between rows.
TEST(MirrorCheck, ListWithoutTheEndMarkIsCheckedWithAWarning) {
  for (const char* end : {"", "END\r\n"}) {
    FakeMirror server;
    Publish(&server, kRelease);
    std::string& list = server.files[Url("filelist.list")];
    list.resize(list.size() - strlen(kFileListEnd));
    list += end;
    server.files.erase(Url("release/data/c.txt"));  // the last entry counts too
    ServerCheck check = Check(server);
    EXPECT_TRUE(check.bListFetched) << end;
    EXPECT_EQ(check.nFiles, 3u) << end;
    EXPECT_EQ(check.nMissing, 1u) << end;
    ASSERT_EQ(check.warnings.size(), 1u) << end;
    EXPECT_NE(check.warnings[0].find("does not end with the line #end"), std::string::npos);
    server.files[Url("release/data/c.txt")] = "";
    std::vector<ServerCheck> all = {Check(server)};
    JudgePublications(&all, nullptr);
    EXPECT_TRUE(ServerIsGood(all[0])) << end;  // a warning alone leaves the server good
    EXPECT_EQ(all[0].warnings.size(), 1u) << end;
  }
}

// The check judges rows as the updater does: a row it refuses fails every player, so it is a
// problem of the publication (on every server that serves it, never requested); a row it skips
// on purpose is not checked and cannot fail a server.
TEST(MirrorCheck, RowsAreJudgedAsTheUpdaterJudgesThem) {
  const std::string kLongName = std::string(250, 'n') + ".txt";
  struct Case {
    Row row;
    const char* refusal;  // the detail's end; nullptr for a row the updater skips
  } cases[] = {
      {{"data", "con.txt", "x"}, "the updater's path rule refuses it"},
      {{"..\\up", "x.txt", "x"}, "the updater's path rule refuses it"},
      {{"data\\..", "x.txt", "x"}, "the updater's path rule refuses it"},
      {{"data", kLongName.c_str(), "x"}, "its URL path is 283 bytes"},  // its local path of 259 fits
      {{"data\\maps", kLongName.c_str(), "x"}, "its path is 264 bytes in GBK"},
      {{"\\", std::string(251, 'd').c_str(), nullptr}, nullptr},  // a directory the updater can create
      {{"\\", std::string(256, 'd').c_str(), nullptr}, "its path is 256 bytes in GBK"},
      {{"\\", "WinMM.DLL", "x"}, nullptr},
      {{"updatetmp", "x.txt", "x"}, nullptr},
      {{"\\UpdateTmp.\\plat", "manifest.serial", "9"}, nullptr},
      {{"\\", "updatetmp\\download.part", "x"}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row.strDir + ":" + c.row.strName);
    FakeMirror server;
    std::vector<Row> rows = kRelease;
    rows.push_back(c.row);
    Publish(&server, rows, 4);
    // A server that serves nothing for the row: only a row the check fetches could fail.
    if (c.row.bytes != nullptr) server.files.erase(ReleaseUrlPath("plat", c.row.strDir, c.row.strName));
    ServerCheck check = Check(server);
    EXPECT_EQ(check.nFiles, 3u);
    EXPECT_EQ(check.nMissing, 0u);
    // The three list files, the three release files, and the block list and its signature.
    EXPECT_EQ(server.requests.size(), 8u);
    std::string url = ReleaseUrlPath("plat", c.row.strDir, c.row.strName);
    for (const std::string& request : server.requests) EXPECT_NE(request, url);
    if (c.refusal == nullptr) {
      EXPECT_TRUE(check.problems.empty()) << check.problems[0].strDetail;
      EXPECT_TRUE(check.notes.empty()) << check.notes[0];
      continue;
    }
    EXPECT_EQ(check.nRefused, 1u);
    ASSERT_EQ(check.problems.size(), 1u);
    EXPECT_EQ(check.problems[0].kind, FILE_REFUSED);
    EXPECT_EQ(check.problems[0].strUrlPath, c.row.strDir + ":" + c.row.strName);
    EXPECT_NE(check.problems[0].strDetail.find(
                  std::string("the publication holds a row the updater refuses: ") + c.refusal),
              std::string::npos)
        << check.problems[0].strDetail;
    EXPECT_FALSE(ServerIsGood(check));
  }
}

// Appends a byte to the last stored block of big.pak's data file (at dat), a zlib block, and
// lists the index and the data file anew, as a publisher that wrote them so would: the index
// changes, and with it the object's name.
void PadLastStoredBlock(FakeMirror* s, const std::string& idx, const std::string& dat) {
  BlockIndex index;
  ASSERT_TRUE(ParseBlockIndex(s->files[idx].data(), s->files[idx].size(), &index));
  ASSERT_EQ(index.blocks.back().nKind, kBlockZlib);
  ++index.blocks.back().dwStored;
  ++index.nDataSize;
  const std::string data = s->files[dat] + 'x';
  const std::string indexBytes = FormatBlockIndex(index);
  s->files.erase(idx);
  s->files.erase(dat);
  BlockList blocks;
  const std::string& text = s->files[Url("filelist.blocks")];
  ASSERT_EQ(ParseBlockList(text.data(), text.size(), "plat", &blocks), BLOCK_LIST_OK);
  auto it = std::find_if(blocks.rows.begin(), blocks.rows.end(),
                         [](const BlockListRow& r) { return r.strName == "big.pak"; });
  ASSERT_NE(it, blocks.rows.end());
  BlockListRow& row = *it;
  row.nIndexSize = indexBytes.size();
  Sha256Of(indexBytes.data(), indexBytes.size(), &row.indexDigest);
  ++row.nDataSize;
  s->indexUrl["big.pak"] = ObjectUrlPath("plat", row.indexDigest, kObjectIndexSuffix);
  s->dataUrl["big.pak"] = ObjectUrlPath("plat", row.indexDigest, kObjectDataSuffix);
  s->files[s->indexUrl["big.pak"]] = indexBytes;
  s->files[s->dataUrl["big.pak"]] = data;
  s->files[Url("filelist.blocks")] = FormatBlockList(blocks);
}

// Block data is checked as a keyed updater would take it: the block list beside the manifest,
// each object's index by the list's size and SHA-256, and each data file whole, block by block.
TEST(MirrorCheck, BlockDataProblems) {
  static const std::string big = [] {
    std::string text;
    while (text.size() < kBlockDataFrom + 5000) text += "line " + std::to_string(text.size()) + "\r\n";
    return text;
  }();
  enum Which { NONE, INDEX, DATA };
  struct Case {
    const char* what;
    void (*spoil)(FakeMirror*, const std::string& idx, const std::string& dat);
    const char* note;    // the one note expected, or nullptr for none
    Which which;         // the one problem's file, or NONE
    const char* detail;  // the start of its detail
  } cases[] = {
      {"as published", [](FakeMirror*, const std::string&, const std::string&) {}, nullptr, NONE, nullptr},
      {"no block list (published before block data)",
       [](FakeMirror* s, const std::string&, const std::string&) { s->files.erase(Url("filelist.blocks")); },
       nullptr, NONE, nullptr},
      {"index missing", [](FakeMirror* s, const std::string& i, const std::string&) { s->files.erase(i); },
       nullptr, INDEX, "HTTP 404"},
      {"data missing", [](FakeMirror* s, const std::string&, const std::string& d) { s->files.erase(d); },
       nullptr, DATA, "HTTP 404"},
      {"index of another file",
       [](FakeMirror* s, const std::string& i, const std::string&) {
         FakeMirror other;
         Publish(&other, {{"data", "big.pak", big.substr(1).c_str()}});
         s->files[i] = other.files[other.indexUrl["big.pak"]];
       },
       nullptr, INDEX, "SHA-256 differs from filelist.blocks; names checksum"},
      {"data cut short",
       [](FakeMirror* s, const std::string&, const std::string& d) { s->files[d].pop_back(); }, nullptr, DATA,
       "size "},
      {"data longer", [](FakeMirror* s, const std::string&, const std::string& d) { s->files[d] += "x"; },
       nullptr, DATA, "longer than its index says"},
      {"a stored byte changed",
       [](FakeMirror* s, const std::string&, const std::string& d) {
         s->files[d][s->files[d].size() - 9] ^= 1;
       },
       nullptr, DATA, "block 2 is not the block its index names"},
      // The updater refuses a stored block with bytes after its zlib stream; the data file is
      // listed anew with that byte, so only the block itself is wrong.
      {"bytes after a stored block's stream", PadLastStoredBlock, nullptr, DATA,
       "block 2 is not the block its index names"},
      {"block list signature missing",
       [](FakeMirror* s, const std::string&, const std::string&) {
         s->files.erase(Url("filelist.blocks.sig"));
       },
       "filelist.blocks.sig: HTTP 404; updaters with a key use no block data", NONE, nullptr},
      {"block list of another publication",
       [](FakeMirror* s, const std::string&, const std::string&) {
         std::string& text = s->files[Url("filelist.blocks")];
         text.replace(text.find("serial 6"), 8, "serial 5");
       },
       "updaters with a key use no block data: the block list belongs to another publication", NONE, nullptr},
      {"block list malformed",
       [](FakeMirror* s, const std::string&, const std::string&) {
         s->files[Url("filelist.blocks")] += "\r\n";
       },
       "filelist.blocks: updaters use no block data: malformed", NONE, nullptr},
  };
  for (const Case& c : cases) {
    FakeMirror server;
    std::vector<Row> rows = kRelease;
    rows.push_back({"data", "big.pak", big.c_str()});
    Publish(&server, rows, 6);
    const std::string idx = server.indexUrl["big.pak"], dat = server.dataUrl["big.pak"];
    c.spoil(&server, idx, dat);
    ServerCheck check = Check(server);
    if (c.note == nullptr) {
      EXPECT_TRUE(check.notes.empty()) << c.what << ": " << check.notes[0];
    } else {
      EXPECT_EQ(check.notes, std::vector<std::string>{c.note}) << c.what;
    }
    if (c.which == NONE) {
      EXPECT_TRUE(check.problems.empty()) << c.what << ": " << check.problems[0].strDetail;
    } else {
      ASSERT_EQ(check.problems.size(), 1u) << c.what;
      // Where the spoiled publication lists them (a changed index is another object).
      EXPECT_EQ(check.problems[0].strUrlPath,
                c.which == INDEX ? server.indexUrl["big.pak"] : server.dataUrl["big.pak"])
          << c.what;
      EXPECT_EQ(check.problems[0].kind, std::string(c.detail) == "HTTP 404" ? FILE_MISSING : FILE_DIFFERS)
          << c.what;
      EXPECT_EQ(check.problems[0].strDetail.rfind(c.detail, 0), 0u)
          << c.what << ": " << check.problems[0].strDetail;
      EXPECT_FALSE(ServerIsGood(check)) << c.what;
    }
  }
  // A data file cut short names both sizes.
  FakeMirror server;
  Publish(&server, {{"data", "big.pak", big.c_str()}}, 6);
  EXPECT_EQ(server.dataUrl["big.pak"].rfind("/kv9update/plat/objects/", 0), 0u);
  std::string& data = server.files[server.dataUrl["big.pak"]];
  const size_t size = data.size();
  data.resize(size - 100);
  ServerCheck check = Check(server);
  ASSERT_EQ(check.problems.size(), 1u);
  EXPECT_EQ(check.problems[0].strDetail, "size " + std::to_string(size) + " in filelist.blocks, " +
                                             std::to_string(size - 100) + " served");
  EXPECT_EQ(check.nFiles, 3u);  // the release file, the index and the data file
}

// Files of the same bytes share one object, fetched once; a block list of version 1 (an older
// publication) is checked at its per-path URLs.
TEST(MirrorCheck, BlockDataObjectsAndPerPath) {
  std::string big(kBlockDataFrom, 'b');
  FakeMirror shared;
  Publish(&shared, {{"\\", "a.pak", big.c_str()}, {"\\", "b.pak", big.c_str()}});
  ServerCheck check = Check(shared);
  EXPECT_TRUE(check.problems.empty());
  EXPECT_EQ(check.nFiles, 4u);  // two release files, one index, one data file
  EXPECT_EQ(std::count(shared.requests.begin(), shared.requests.end(), shared.dataUrl["a.pak"]), 1);
  // A lacking object is reported once, though two rows name it.
  shared.files.erase(shared.dataUrl["a.pak"]);
  check = Check(shared);
  ASSERT_EQ(check.problems.size(), 1u);
  EXPECT_EQ(check.nMissing, 1u);

  FakeMirror older;
  Publish(&older, {{"data", "big.pak", big.c_str()}}, 0, 1);
  EXPECT_EQ(older.dataUrl["big.pak"], Url("blocks/data/big.pak.dat"));
  older.files[older.dataUrl["big.pak"]].pop_back();
  check = Check(older);
  ASSERT_EQ(check.problems.size(), 1u);
  EXPECT_EQ(check.problems[0].strUrlPath, Url("blocks/data/big.pak.dat"));
}

// A server that goes down half-way costs a few time-outs, not one for every file left.
TEST(MirrorCheck, GivesUpAServerAfterFailuresInARow) {
  const HttpGetResult kGone = Failure(HTTP_GET_NO_CONNECTION, 0, "connection refused");
  const HttpGetResult k404 = Failure(HTTP_GET_STATUS, 404, "HTTP 404");
  struct Case {
    const char* what;
    std::vector<const HttpGetResult*> answers;  // per file; nullptr serves it
    size_t requests;                            // of files, and of the block list while it answers
    size_t notChecked;
  } cases[] = {
      {"gone after the first", {nullptr, &kGone, &kGone, &kGone, &kGone, &kGone}, 4, 2},
      {"an answer breaks the run", {&kGone, &kGone, &k404, &kGone, &kGone, nullptr}, 7, 0},
  };
  for (const Case& c : cases) {
    FakeMirror server;
    std::vector<Row> rows;
    std::vector<std::string> names;
    for (size_t i = 0; i < c.answers.size(); ++i) names.push_back("f" + std::to_string(i) + ".txt");
    for (const std::string& name : names) rows.push_back({"\\", name, "x"});
    Publish(&server, rows);
    for (size_t i = 0; i < c.answers.size(); ++i)
      if (c.answers[i] != nullptr) server.failures[Url(("release/" + names[i]).c_str())] = *c.answers[i];
    ServerCheck check = Check(server);
    EXPECT_EQ(server.requests.size(), 2 + c.requests) << c.what;
    EXPECT_EQ(check.nNotChecked, c.notChecked) << c.what;
    EXPECT_EQ(check.notes.size(), c.notChecked > 0 ? 1u : 0u) << c.what;
    EXPECT_EQ(check.nFailed + check.nMissing + check.nNotChecked + 1, c.answers.size()) << c.what;
  }
}

// Three files of a publication, told apart by letters: the list, the manifest and its signature.
Publication Pub(const char* list, const char* manifest = nullptr, const char* signature = nullptr) {
  Publication p;
  p.strList = list;
  p.bSigned = manifest != nullptr;
  p.strManifest = manifest ? manifest : "";
  p.bHasSignature = signature != nullptr;
  p.strSignature = signature ? signature : "";
  return p;
}

ServerCheck Fetched(const Publication& p) {
  ServerCheck c;
  c.bReachable = c.bListFetched = true;
  c.publication = p;
  return c;
}

ServerCheck Unreachable() { return ServerCheck(); }

TEST(MirrorJudge, AgainstReferenceOrMajority) {
  Publication a = Pub("A"), b = Pub("B"), c = Pub("C");
  struct Case {
    const char* what;
    std::vector<ServerCheck> servers;
    const Publication* reference;
    bool decided;
    std::vector<ListVerdict> verdicts;
  } cases[] = {
      {"reference", {Fetched(a), Fetched(b), Unreachable()}, &a, true, {LIST_SAME, LIST_DIFFERS, LIST_NONE}},
      {"reference nobody has", {Fetched(a), Fetched(a)}, &c, true, {LIST_DIFFERS, LIST_DIFFERS}},
      {"majority", {Fetched(b), Fetched(a), Fetched(a)}, nullptr, true, {LIST_DIFFERS, LIST_SAME, LIST_SAME}},
      {"majority of three kinds",
       {Fetched(a), Fetched(b), Fetched(b), Fetched(c)},
       nullptr,
       true,
       {LIST_DIFFERS, LIST_SAME, LIST_SAME, LIST_DIFFERS}},
      {"one left",
       {Unreachable(), Fetched(c), Unreachable()},
       nullptr,
       true,
       {LIST_NONE, LIST_SAME, LIST_NONE}},
      {"tie",
       {Fetched(a), Fetched(b), Unreachable()},
       nullptr,
       false,
       {LIST_UNDECIDED, LIST_UNDECIDED, LIST_NONE}},
      {"tie behind a lead",
       {Fetched(a), Fetched(a), Fetched(b), Fetched(b)},
       nullptr,
       false,
       {LIST_UNDECIDED, LIST_UNDECIDED, LIST_UNDECIDED, LIST_UNDECIDED}},
      {"nobody", {Unreachable(), Unreachable()}, nullptr, true, {LIST_NONE, LIST_NONE}},
  };
  for (Case& c : cases) {
    EXPECT_EQ(JudgePublications(&c.servers, c.reference), c.decided) << c.what;
    std::vector<ListVerdict> verdicts;
    for (const ServerCheck& s : c.servers) verdicts.push_back(s.list);
    EXPECT_EQ(verdicts, c.verdicts) << c.what;
  }
}

TEST(MirrorJudge, WhatDiffers) {
  Manifest older;
  older.strTarget = "plat";
  older.nSerial = 100;
  Manifest newer = older;
  newer.nSerial = 200;
  std::string olderText = FormatManifest(older), newerText = FormatManifest(newer);
  Publication reference = Pub("L", newerText.c_str(), "S");
  struct Case {
    Publication server;
    const char* difference;
  } cases[] = {
      {reference, ""},
      {Pub("L2", newerText.c_str(), "S"), "filelist.list differs"},
      {Pub("L"), "filelist.manifest is missing"},
      {Pub("L2", olderText.c_str(), "S0"),
       "filelist.list differs; filelist.manifest differs (serial 100, older than 200)"},
      {Pub("L", "garbled", "S"), "filelist.manifest differs"},
      {Pub("L", newerText.c_str(), "S2"), "filelist.manifest.sig differs"},
      {Pub("L", newerText.c_str()), "filelist.manifest.sig is missing"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DescribeDifference(c.server, reference), c.difference);
    EXPECT_EQ(SamePublication(c.server, reference), *c.difference == '\0') << c.difference;
  }
  EXPECT_EQ(DescribeDifference(reference, Pub("L")), "filelist.manifest is there, unexpected");

  // The block list and its signature belong to the publication as well.
  Publication withBlocks = reference;
  withBlocks.bHasBlocks = withBlocks.bHasBlocksSignature = true;
  withBlocks.strBlocks = "B";
  withBlocks.strBlocksSignature = "BS";
  Publication otherBlocks = withBlocks, otherSignature = withBlocks, noSignature = withBlocks;
  otherBlocks.strBlocks = "B2";
  otherSignature.strBlocksSignature = "BS2";
  noSignature.bHasBlocksSignature = false;
  noSignature.strBlocksSignature.clear();
  EXPECT_EQ(DescribeDifference(reference, withBlocks), "filelist.blocks is missing");
  EXPECT_EQ(DescribeDifference(otherBlocks, withBlocks), "filelist.blocks differs");
  EXPECT_EQ(DescribeDifference(otherSignature, withBlocks), "filelist.blocks.sig differs");
  EXPECT_EQ(DescribeDifference(noSignature, withBlocks), "filelist.blocks.sig is missing");
  EXPECT_FALSE(SamePublication(otherSignature, withBlocks));
}

}  // namespace
