// The mirror check's report, for people and for monitoring, and the command line that starts
// the check, up to the point where it would connect.
#include "mirror/MirrorReport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "common/HostNames.h"
#include "publish/PublishCommand.h"
#include "support/ScratchDir.h"

namespace fs = std::filesystem;

namespace {

ServerCheck Server(int32_t id, const char* name, const char* host, int32_t port) {
  ServerCheck c;
  c.server.nId = id;
  strcpy(c.server.szName, name);
  strcpy(c.server.szHost, host);
  c.server.nPort = port;
  return c;
}

// A good server, a stale one, one that does not serve some files, one without the list and
// one that is down.
std::vector<ServerCheck> Mirrors() {
  ServerCheck good = Server(1, "main", "updates.example.net", 80);
  good.bReachable = good.bListFetched = true;
  good.list = LIST_SAME;
  good.bHasSerial = true;
  good.nSerial = 1797087850;
  good.nFiles = 1832;
  good.nBytes = 412093440;
  good.dSeconds = 41.26;

  ServerCheck stale = good;
  stale.server = Server(2, "backup", "10.0.0.5", 8080).server;
  stale.list = LIST_DIFFERS;
  stale.strListDetail =
      "filelist.list differs; filelist.manifest differs (serial 1797001000, older than 1797087850)";
  stale.nSerial = 1797001000;
  stale.nFiles = 1830;
  stale.nBytes = 411000000;
  stale.dSeconds = 39.9;

  ServerCheck holes = good;
  holes.server = Server(3, "cdn", "cdn.example.net", 80).server;
  holes.nMissing = 1;
  holes.nDiffers = 1;
  holes.problems = {{"/kv9update/plat/release/data/config.ini", FILE_MISSING, "HTTP 404"},
                    {"/kv9update/plat/release/Tarsuvio.exe", FILE_DIFFERS, "checksum 5 listed, 6 served"}};
  holes.nBytes = 400000000;
  holes.dSeconds = 40;

  ServerCheck noList = Server(4, "old", "old.example.net", 80);
  noList.bReachable = true;
  noList.strError = "filelist.list: HTTP 404";
  noList.dSeconds = 0.01;

  ServerCheck down = Server(5, "spare", "10.0.0.6", 0);
  down.strError = "connection refused";
  return {good, stale, holes, noList, down};
}

TEST(MirrorReport, Table) {
  MirrorCheckInfo info;
  info.strTarget = "plat";
  info.reference = "srv";
  EXPECT_EQ(FormatMirrorTable(Mirrors(), info),
            "pellarin-publish: the mirrors of plat, compared with the publication in srv\n"
            "server                         reachable  list         serial  files  missing  differ  failed   "
            "   bytes    time\n"
            "1 main updates.example.net:80  yes        same     1797087850   1832        0       0       0  "
            "412093440  41.3 s\n"
            "2 backup 10.0.0.5:8080         yes        differs  1797001000   1830        0       0       0  "
            "411000000  39.9 s\n"
            "3 cdn cdn.example.net:80       yes        same     1797087850   1832        1       1       0  "
            "400000000  40.0 s\n"
            "4 old old.example.net:80       yes        none              -      -        -       -       -   "
            "       0   0.0 s\n"
            "5 spare 10.0.0.6:80            no         -                 -      -        -       -       -   "
            "       0   0.0 s\n"
            "\n"
            "2 backup 10.0.0.5:8080\n"
            "    differs from the reference: filelist.list differs; filelist.manifest differs (serial "
            "1797001000, older than 1797087850)\n"
            "3 cdn cdn.example.net:80\n"
            "    /kv9update/plat/release/data/config.ini: missing: HTTP 404\n"
            "    /kv9update/plat/release/Tarsuvio.exe: differs: checksum 5 listed, 6 served\n"
            "4 old old.example.net:80\n"
            "    filelist.list: HTTP 404\n"
            "5 spare 10.0.0.6:80\n"
            "    unreachable: connection refused\n"
            "\n"
            "pellarin-publish: 5 servers: 1 good, 2 differ, 1 without the list, 1 unreachable\n");
  EXPECT_FALSE(AllServersGood(Mirrors()));
  EXPECT_TRUE(AllServersGood({Mirrors()[0]}));
  EXPECT_FALSE(AllServersGood({}));
}

TEST(MirrorReport, TableWithoutMajorityAndWithManyProblems) {
  std::vector<ServerCheck> checks = {Mirrors()[0], Mirrors()[1]};
  checks[0].list = checks[1].list = LIST_UNDECIDED;
  for (int i = 0; i < 25; ++i)
    checks[1].problems.push_back({"/f" + std::to_string(i) + ".txt", FILE_MISSING, "HTTP 404"});
  MirrorCheckInfo info;
  info.strTarget = "plat";
  info.bDecided = false;
  std::string table = FormatMirrorTable(checks, info);
  EXPECT_NE(table.find("compared with the publication most of them hold\n"), std::string::npos) << table;
  EXPECT_NE(table.find("\n1 main updates.example.net:80  yes        ?  "), std::string::npos) << table;
  // The first server has nothing to show; the second shows 20 of its files.
  EXPECT_EQ(table.find("\n1 main updates.example.net:80\n"), std::string::npos) << table;
  EXPECT_NE(table.find("    /f19.txt: missing: HTTP 404\n    and 5 more files (--json lists them all)\n"),
            std::string::npos)
      << table;
  EXPECT_NE(
      table.find(
          "pellarin-publish: 2 servers: 0 good, 2 differ\n"
          "pellarin-publish: no publication is held by more servers than any other: give --reference DIR\n"),
      std::string::npos)
      << table;
}

// A warning is shown, in the table and in JSON, but leaves the server good.
TEST(MirrorReport, WarningsShowButLeaveTheServerGood) {
  std::vector<ServerCheck> checks = {Mirrors()[0]};
  checks[0].warnings = {"filelist.list does not end with the line #end"};
  MirrorCheckInfo info;
  info.strTarget = "plat";
  std::string table = FormatMirrorTable(checks, info);
  EXPECT_NE(
      table.find("\n1 main updates.example.net:80\n    warning: filelist.list does not end with the line "
                 "#end\n\npellarin-publish: 1 server: 1 good\n"),
      std::string::npos)
      << table;
  std::string json = FormatMirrorJson(checks, info);
  EXPECT_NE(json.find("\"good\": true"), std::string::npos) << json;
  EXPECT_NE(json.find("\"warnings\": [\"filelist.list does not end with the line #end\"]"), std::string::npos)
      << json;
  EXPECT_TRUE(AllServersGood(checks));
}

TEST(MirrorReport, JsonIsUtf8AndEscaped) {
  std::vector<ServerCheck> checks = Mirrors();
  strcpy(checks[1].server.szName, "备用");  // GBK, as "updatelist.ini" holds it
  strcpy(checks[4].server.szName, "a\"b\\c\td");
  checks[2].problems.resize(1);
  MirrorCheckInfo info;
  info.strTarget = "plat";
  std::string json = FormatMirrorJson({checks[0], checks[1], checks[2], checks[4]}, info);
  EXPECT_EQ(
      json,
      u8"{\"target\": \"plat\",\n"
      u8" \"reference\": null,\n"
      u8" \"decided\": true,\n"
      u8" \"ok\": false,\n"
      u8" \"servers\": [\n"
      u8"  {\"id\": 1, \"name\": \"main\", \"host\": \"updates.example.net\", \"port\": 80, \"good\": true, "
      u8"\"reachable\": true, \"error\": \"\", \"list\": \"same\", \"list_detail\": \"\", \"serial\": "
      u8"1797087850, "
      u8"\"files\": 1832, \"missing\": 0, \"differs\": 0, \"failed\": 0, \"refused\": 0, \"not_checked\": 0, "
      u8"\"bytes\": "
      u8"412093440, "
      u8"\"seconds\": 41.260, \"notes\": [], \"warnings\": [], \"problems\": []},\n"
      u8"  {\"id\": 2, \"name\": \"备用\", \"host\": \"10.0.0.5\", \"port\": 8080, \"good\": false, "
      u8"\"reachable\": true, \"error\": \"\", \"list\": \"differs\", \"list_detail\": \"filelist.list "
      u8"differs; "
      u8"filelist.manifest differs (serial 1797001000, older than 1797087850)\", \"serial\": 1797001000, "
      u8"\"files\": 1830, \"missing\": 0, \"differs\": 0, \"failed\": 0, \"refused\": 0, \"not_checked\": 0, "
      u8"\"bytes\": "
      u8"411000000, "
      u8"\"seconds\": 39.900, \"notes\": [], \"warnings\": [], \"problems\": []},\n"
      u8"  {\"id\": 3, \"name\": \"cdn\", \"host\": \"cdn.example.net\", \"port\": 80, \"good\": false, "
      u8"\"reachable\": true, \"error\": \"\", \"list\": \"same\", \"list_detail\": \"\", \"serial\": "
      u8"1797087850, "
      u8"\"files\": 1832, \"missing\": 1, \"differs\": 1, \"failed\": 0, \"refused\": 0, \"not_checked\": 0, "
      u8"\"bytes\": "
      u8"400000000, "
      u8"\"seconds\": 40.000, \"notes\": [], \"warnings\": [], \"problems\": [{\"url\": "
      u8"\"/kv9update/plat/release/data/config.ini\", "
      u8"\"problem\": \"missing\", \"detail\": \"HTTP 404\"}]},\n"
      u8"  {\"id\": 5, \"name\": \"a\\\"b\\\\c\\u0009d\", \"host\": \"10.0.0.6\", \"port\": 80, \"good\": "
      u8"false, "
      u8"\"reachable\": false, \"error\": \"connection refused\", \"list\": \"none\", \"list_detail\": \"\", "
      u8"\"serial\": null, \"files\": 0, \"missing\": 0, \"differs\": 0, \"failed\": 0, \"refused\": 0, "
      u8"\"not_checked\": 0, "
      u8"\"bytes\": 0, \"seconds\": 0.000, \"notes\": [], \"warnings\": [], \"problems\": []}\n"
      u8" ]}\n");
}

// A server's bytes reach the JSON: whatever they are, it stays UTF-8.
TEST(MirrorReport, BytesThatAreNoGbkBecomeQuestionMarks) {
  EXPECT_EQ(GbkToUtf8("a\x81"), "a?");
  EXPECT_EQ(GbkToUtf8("\xB5\xD8\xFF!\x80\x41\x81\x7F"), u8"地?!?A?\x7F");
}

// Every way the check cannot start ends with status 2, before any connection.
TEST(MirrorCommand, RefusedBeforeChecking) {
  ScratchDir scratch;
  fs::path root(scratch.Prefix());
  fs::path ini = root / "updatelist.ini";
  fs::path otherLines = root / "lines2.ini";
  scratch.Write("updatelist.ini", "1;1;main;127.0.0.1;9\r\n");
  scratch.Write("lines2.ini", "1;2;other;127.0.0.1;9\r\n");
  struct Case {
    std::vector<fs::path> args;
    const char* err;  // a part of what stderr says
  } cases[] = {
      {{"--check-mirrors"}, "usage:"},
      {{"--check-mirrors", ini}, "usage:"},
      {{"--check-mirrors", ini, "plat", "extra"}, "usage:"},
      {{"--check-mirrors", ini, "plat", "--reference"}, "usage:"},
      {{"--check-mirrors", ini, "plat", "--json", "--json"}, "usage:"},
      {{"--check-mirrors", ini, "plat", "--quick"}, "usage:"},
      {{"--check-mirrors", ini, "../plat"}, "bad target"},
      {{"--check-mirrors", root / "missing.ini", "plat"}, "cannot be read"},
      {{"--check-mirrors", otherLines, "plat"}, "no server of line type 1"},
      {{"--check-mirrors", ini, "plat", "--reference", root}, "no publication of plat there"},
  };
  for (const Case& c : cases) {
    fs::path outLog = root / "out.txt", errLog = root / "err.txt";
    int code;
    {
      std::unique_ptr<FILE, int (*)(FILE*)> out(OpenHostFile(outLog, "wb"), fclose),
          err(OpenHostFile(errLog, "wb"), fclose);
      code = RunPublishCommand(c.args, out.get(), err.get());
    }
    std::string out, err;
    ReadHostFile(outLog, &out);
    ReadHostFile(errLog, &err);
    EXPECT_EQ(code, 2) << c.err;
    EXPECT_EQ(out, "") << c.err;
    EXPECT_NE(err.find(c.err), std::string::npos) << err;
  }
}

}  // namespace
