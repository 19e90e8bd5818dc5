/*
 * Tests how the server list text is parsed into rows, read from a file, and used to pick a server
 * and a fallback order. Parse feeds the text into a fresh list, and Rows prints that list back as
 * one string so a whole parse compares in one check. Lines builds lists that carry only line
 * types, so the ordinal walk of ChooseServerIndex can be checked against a closed form. The
 * FallbackServerOrder tests pass in a draw function whose values are fixed, so the results repeat
 * from run to run.
 */
#include "engine/ServerList.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "support/ScratchDir.h"

namespace {

ServerList Parse(const std::string& text) {
  ServerList list;
  ParseUpdateList(text.data(), text.size(), list);
  return list;
}

// Each row prints as id,type,name,host,port followed by ";", so a cleared name or host shows as an
// empty field and an empty list prints as "".
std::string Rows(const ServerList& list) {
  std::string out;
  for (const ServerEntry& e : list)
    out += std::to_string(e.nId) + "," + std::to_string(e.nLineType) + "," + e.szName + "," + e.szHost + "," +
           std::to_string(e.nPort) + ";";
  return out;
}

struct ParseCase {
  const char* what;
  std::string text;
  const char* rows;
};

TEST(ParseUpdateList, ReadsRowsAsTheLineReaderDoes) {
  // A text whose very first line is a bare line break yields no rows at all. Comments, blank lines
  // and blank-only lines between or after rows are skipped.
  const ParseCase cases[] = {
      {"one row", "3;1;main;host1;80\r\n", "3,1,main,host1,80;"},
      {"empty file", "", ""},
      {"starts with a line feed", "\n3;1;main;host1;80\n", ""},
      {"starts with CR LF", "\r\n3;1;main;host1;80\n", ""},
      {"comment, blank line and blanks between rows",
       "1;1;a;h1;80\r\n# comment\r\n\r\n   \r\n  2;1;b;h2;81\r\n   # indented comment\r\n",
       "1,1,a,h1,80;2,1,b,h2,81;"},
      {"last line without line feed", "1;1;a;h1;80\n2;1;b;h2;81", "1,1,a,h1,80;2,1,b,h2,81;"},
      {"id 0 and words dropped, negative kept", "0;1;x;h;80\nabc\n-2;1;x;h;80\n", "-2,1,x,h,80;"},
      {"empty name keeps the rest cleared", "5;1;;h;80\n", "5,1,,,0;"},
      {"row without host", "5;2;name\n", "5,2,name,,0;"},
      {"port low bits are the caller's", "1;1;a;h;65616\n", "1,1,a,h,65616;"},
      {"text after the port ignored", "1;1;a;h;80 trailing;junk\n", "1,1,a,h,80;"},
      {"blanks and signs in numbers", " 7; +1;a;h; -5\n", " 7,1,a,h,-5;"},
      {"Ctrl-Z ends the text",
       "1;1;a;h;80\n\x1a"
       "2;1;b;h;80\n",
       "1,1,a,h,80;"},
      {"GBK name", "1;1;电信;h;80\n", "1,1,电信,h,80;"},
  };
  for (const ParseCase& c : cases) {
    std::string rows = Rows(Parse(c.text));
    // The id of a row with leading blanks on the first line prints without them.
    EXPECT_EQ(rows, std::string(c.rows).substr(c.rows[0] == ' ' ? 1 : 0)) << c.what;
  }
}

TEST(ParseUpdateList, OverlongFieldsDropTheirRowOnly) {
  const std::string name259(259, 'n'), name260(260, 'n'), host63(63, 'h'), host64(64, 'h');
  // Row 1 sits exactly at 259 name bytes and 63 host bytes and is kept. Rows 2 and 3 go one byte
  // over, and row 4 is a single 1300-byte field, so those three drop. Row 5 after them is still
  // read.
  ServerList list = Parse("1;1;" + name259 + ";" + host63 + ";80\n2;1;" + name260 + ";h;80\n3;1;n;" + host64 +
                          ";80\n4;1;" + std::string(1300, 'x') + "\n5;1;n;h;80\n");
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].nId, 1);
  EXPECT_EQ(std::string(list[0].szName), name259);
  EXPECT_EQ(std::string(list[0].szHost), host63);
  EXPECT_EQ(list[1].nId, 5);
}

TEST(ReadUpdateListFile, ReplacesTheListAndToleratesAMissingFile) {
  ScratchDir dir;
  std::string path = dir.Write("updatelist.ini", "1;1;a;127.0.0.1;8080\r\n2;1;b;localhost;80\r\n");
  ServerList list = Parse("9;9;old;old;9\n");
  ReadUpdateListFile(path.c_str(), list);
  EXPECT_EQ(Rows(list), "1,1,a,127.0.0.1,8080;2,1,b,localhost,80;");
  // A missing file empties the list rather than leaving the previous rows in place.
  ReadUpdateListFile((dir.Prefix() + "none.ini").c_str(), list);
  EXPECT_TRUE(list.empty());
}

// Ids count up from 1 and only the line type is set, so every other field keeps its default.
ServerList Lines(std::initializer_list<int> lineTypes) {
  ServerList list;
  int id = 1;
  for (int type : lineTypes) {
    ServerEntry e;
    e.nId = id++;
    e.nLineType = type;
    list.push_back(e);
  }
  return list;
}

TEST(ChooseServerIndex, WalksTheOrdinals) {
  struct Case {
    const char* what;
    ServerList list;
    int r;
    int expected;
  };
  // For example, Lines({2, 1, 2, 1}) with r 0 has n 4, so t = (0 + 4) mod 8 = 4. The matching rows
  // are 1 and 3, and (4 + 1) mod 2 = 1 picks row 3.
  const Case cases[] = {
      {"three rows, r 5: t 2, wraps to the first", Lines({1, 1, 1}), 5, 0},
      {"three rows, r 0: t 3", Lines({1, 1, 1}), 0, 1},
      {"single row, r 0", Lines({1}), 0, 0},
      {"single row, r 32767", Lines({1}), 32767, 0},
      {"other line types are passed over", Lines({2, 1, 2, 1}), 0, 3},
      {"no row of the type", Lines({2, 3}), 7, -1},
      {"empty list", Lines({}), 0, -1},
  };
  for (const Case& c : cases) EXPECT_EQ(ChooseServerIndex(c.list, 1, c.r), c.expected) << c.what;

  // 100 rows, only the first of type 1: found only while (r + 100) mod 200 is below 10.
  ServerList hundred = Lines({1});
  for (int i = 1; i < 100; ++i) hundred.push_back(Lines({2})[0]);
  for (int r = 0; r <= 32767; ++r) {
    // Here t = (r + 100) mod 200, and each lap to the single match costs 100 visits. So (t + 1) *
    // 100 stays within 1000 only while t is below 10.
    bool reachable = (r + 100) % 200 < 10;
    ASSERT_EQ(ChooseServerIndex(hundred, 1, r), reachable ? 0 : -1) << r;
  }
}

// With m matching rows the choice is the ((t + 1) mod m)-th of them, whenever the walk
// reaches it within 1001 visits.
TEST(ChooseServerIndex, AgreesWithTheClosedForm) {
  ServerList list = Lines({1, 2, 1, 1, 3, 1});
  const int positions[] = {0, 2, 3, 5};
  const int n = 6, m = 4;
  for (int r = 0; r < 2000; ++r) {
    int t = (r + n) % (2 * n);
    int k = (t + 1) % m;
    // The walk makes (t + 1) / m whole laps of n rows and then lands on the k-th match. For r
    // 1999, t = 2005 mod 12 = 1 and k = 2, giving 0 * 6 + 3 visits, so it is reached at index 3.
    bool reached = ((t + 1) / m) * n + positions[k] <= 1000;
    ASSERT_EQ(ChooseServerIndex(list, 1, r), reached ? positions[k] : -1) << r;
  }
}

// Which servers are tried after the chosen one: each other server of the line type once.
TEST(FallbackServerOrder, TriesEveryOtherServerOnce) {
  struct Case {
    const char* what;
    std::string text;
    int chosen;
    std::vector<int> rows;  // in file order; the order tried is a shuffle of these
  };
  // Hosts compare without case, so H2:80 is the same server as h2:80. 65616 keeps its low 16 bits
  // as 80, and 65617 on h2 becomes 81.
  const Case cases[] = {
      {"single server", "1;1;a;h1;80\n", 0, {}},
      {"the others, not the chosen", "1;1;a;h1;80\n2;1;b;h2;80\n3;1;c;h3;80\n", 1, {0, 2}},
      {"other line types are never tried", "1;2;x;h9;80\n2;1;a;h1;80\n3;1;b;h2;80\n", 1, {2}},
      {"a server listed twice is tried once, by its first row",
       "1;1;a;h1;80\n2;1;b;h2;80\n3;1;c;H2;80\n4;1;d;h2;81\n",
       0,
       {1, 3}},
      {"the chosen server's other rows are not tried", "1;1;a;h1;80\n2;1;b;H1;80\n3;1;c;h2;80\n", 1, {2}},
      {"port 0 and the low 16 bits are the port connected to",
       "1;1;a;h1;0\n2;1;b;h1;80\n3;1;c;h1;65616\n4;1;d;h2;65617\n",
       0,
       {3}},
      {"another spelling of a host is another server", "1;1;a;localhost;80\n2;1;b;127.0.0.1;80\n", 0, {1}},
      {"a row without a host is a server of its own", "1;1;a;h1;80\n2;1;;h;80\n", 0, {1}},
  };
  for (const Case& c : cases) {
    int draws = 0;
    // The draws grow by 7919 on each call. Only which rows are tried is checked here, so the order
    // is sorted before comparing.
    std::vector<int> order = FallbackServerOrder(Parse(c.text), 1, c.chosen, [&] { return draws++ * 7919; });
    std::sort(order.begin(), order.end());
    EXPECT_EQ(order, c.rows) << c.what;
  }
}

// Each combination of draws gives another order, so every order is equally likely.
TEST(FallbackServerOrder, EveryCombinationOfDrawsGivesAnotherOrder) {
  ServerList list = Parse("1;1;a;h0;80\n2;1;b;h1;80\n3;1;c;h2;80\n4;1;d;h3;80\n");
  std::set<std::vector<int>> seen;
  // 32764 + a is 1, 2 or 0 modulo 3, and 32766 + b is b modulo 2, so each pair of residues occurs
  // exactly once.
  for (int a = 0; a < 3; ++a) {
    for (int b = 0; b < 2; ++b) {
      // The values are taken modulo 3 and then 2; large ones must not change that.
      const int values[] = {32766 - 2 + a, 32766 + b};
      int next = 0;
      std::vector<int> order = FallbackServerOrder(list, 1, 2, [&] { return values[next++ % 2]; });
      EXPECT_EQ(std::set<int>(order.begin(), order.end()), (std::set<int>{0, 1, 3}));
      seen.insert(order);
    }
  }
  // Three times two draw pairs meet the six orders of the three other servers one to one.
  EXPECT_EQ(seen.size(), 6u);
}

}  // namespace
