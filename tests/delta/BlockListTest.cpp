// The block list's one form: what it writes reads back, version 1 (per-path block data of older
// publications) reads too, and every other text is refused with the reason the updater acts on.
#include "delta/BlockList.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const char kDigest[] = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

// Builds a two-row list whose rows differ in every field, so a round trip that swapped or dropped
// any field would show.
BlockList Sample() {
  BlockList list;
  list.strTarget = "plat";
  list.nSerial = 1797087850;
  BlockListRow a;
  a.strDir = "\\";
  a.strName = "game pack.dat";  // a name with a space: the path is the line's rest
  // Rows that parse have index sizes of 76 plus 56 per block, with at least one block; 72 + 4 + 3
  // × 56 = 244, the number the first written row must carry.
  a.nIndexSize = 72 + 4 + 3 * 56;
  a.indexDigest.fill(0xAB);
  a.nDataSize = 150000;
  BlockListRow b;
  b.strDir = "data\\\xB5\xD8\xCD\xBC";  // GBK bytes, as the file list writes them
  b.strName = "town.map";
  b.nIndexSize = 72 + 4 + 56;
  b.indexDigest.fill(0x01);
  b.nDataSize = 1;
  list.rows = {a, b};
  return list;
}

// Wraps the given rows between a valid version-2 header (target plat, serial 7) and the CR LF end
// line, so each refused case differs from valid text only where it means to.
std::string Text(const std::string& rows,
                 const std::string& head = "pellarin-blocks 2\r\ntarget plat\r\nserial 7\r\n") {
  return head + rows + "#end\r\n";
}

TEST(BlockList, WritesOneFormThatReadsBack) {
  BlockList list = Sample();
  std::string text = FormatBlockList(list);
  // Fields are single-space separated and the digest is lowercase hex, so the 0xAB fill prints as
  // "abab…".
  EXPECT_EQ(text.rfind("pellarin-blocks 2\r\ntarget plat\r\nserial 1797087850\r\nfile 244 abab", 0), 0u)
      << text;
  // The end line closes the text; the refusal cases show that anything after it, or its absence,
  // is malformed.
  EXPECT_EQ(text.substr(text.size() - 6), "#end\r\n");
  BlockList back;
  // The target compares as its directories do: ignoring ASCII case.
  ASSERT_EQ(ParseBlockList(text.data(), text.size(), "PLAT", &back), BLOCK_LIST_OK) << text;
  EXPECT_EQ(back.nVersion, 2);
  EXPECT_EQ(back.nSerial, list.nSerial);
  ASSERT_EQ(back.rows.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(back.rows[i].strDir, list.rows[i].strDir);
    EXPECT_EQ(back.rows[i].strName, list.rows[i].strName);
    EXPECT_EQ(back.rows[i].nIndexSize, list.rows[i].nIndexSize);
    EXPECT_EQ(back.rows[i].indexDigest, list.rows[i].indexDigest);
    EXPECT_EQ(back.rows[i].nDataSize, list.rows[i].nDataSize);
  }
  // The parse keeps every byte the formatter writes, so formatting what was read gives the
  // identical text.
  EXPECT_EQ(FormatBlockList(back), text);
  EXPECT_EQ(FindBlockListRow(back, "\\", "game pack.dat"), &back.rows[0]);
  EXPECT_EQ(FindBlockListRow(back, "\\", "GAME PACK.DAT"), nullptr);  // names the list row, exactly
  // The second row's directory only begins with "data", and the lookup compares the whole
  // directory, so no row is found.
  EXPECT_EQ(FindBlockListRow(back, "data", "town.map"), nullptr);

  BlockList empty;
  empty.strTarget = "plat";
  std::string none = FormatBlockList(empty);
  // With no rows the text is the header and the end line alone; a default list's serial prints as
  // 0.
  EXPECT_EQ(none, "pellarin-blocks 2\r\ntarget plat\r\nserial 0\r\n#end\r\n");
  EXPECT_EQ(ParseBlockList(none.data(), none.size(), "plat", &back), BLOCK_LIST_OK);
  EXPECT_TRUE(back.rows.empty());

  // A list of version 1 (an older publication's) reads as such, and writes back the same.
  list.nVersion = 1;
  // Only the version number changes; the rows keep the same layout in version 1.
  text = FormatBlockList(list);
  EXPECT_EQ(text.rfind("pellarin-blocks 1\r\n", 0), 0u) << text;
  ASSERT_EQ(ParseBlockList(text.data(), text.size(), "plat", &back), BLOCK_LIST_OK) << text;
  EXPECT_EQ(back.nVersion, 1);
  EXPECT_EQ(FormatBlockList(back), text);
}

// The bound a reader puts on a block list before reading it holds the longest text of its rows:
// every number of 20 digits.
TEST(BlockList, LongestTextOfItsRowsIsTheBound) {
  BlockList list;
  list.strTarget = "plat";
  // UINT64_MAX prints as 20 digits, the longest a serial or size can take.
  list.nSerial = UINT64_MAX;
  uint64_t nPathBytes = 0;
  // The second name is multibyte, so nPathBytes counts its bytes, not its characters.
  for (const char* name : {"a.dat", "长的名字.pak"}) {
    BlockListRow row;
    row.strDir = "data\\maps";
    row.strName = name;
    row.nIndexSize = row.nDataSize = UINT64_MAX;
    nPathBytes += row.strDir.size() + row.strName.size();
    list.rows.push_back(row);
  }
  // Called with 4 (as long as "plat"), the row count and the path bytes, the bound must equal the
  // written length exactly, not merely hold it.
  EXPECT_EQ(FormatBlockList(list).size(), MaxBlockListBytes(4, 2, nPathBytes));
  list.rows.clear();
  // With no rows the bound still covers the header with a 20-digit serial.
  EXPECT_EQ(FormatBlockList(list).size(), MaxBlockListBytes(4, 0, 0));
}

TEST(BlockList, RefusesEveryOtherText) {
  // Index size 132 is 76 plus one 56-byte step, the data size is 9, the directory is "\\" and the
  // name is "a.dat".
  const std::string row = std::string("file 132 ") + kDigest + " 9 \\:a.dat\r\n";
  // Checks that the baseline row parses, so each case below is refused only for the one thing it
  // changes.
  ASSERT_EQ(
      [&] {
        BlockList l;
        std::string t = Text(row);
        return ParseBlockList(t.data(), t.size(), "plat", &l);
      }(),
      BLOCK_LIST_OK);
  struct Case {
    const char* what;
    std::string text;
    BlockListParse result;
  };
  // Only a different version number or target gets its own result; every other fault, including a
  // version or serial with a leading zero, is malformed.
  const Case cases[] = {
      {"empty", "", BLOCK_LIST_MALFORMED},
      {"a page", "<html>\r\n", BLOCK_LIST_MALFORMED},
      {"next version", Text(row, "pellarin-blocks 3\r\ntarget plat\r\nserial 7\r\n"),
       BLOCK_LIST_OTHER_VERSION},
      {"version with a leading zero", Text(row, "pellarin-blocks 02\r\ntarget plat\r\nserial 7\r\n"),
       BLOCK_LIST_OTHER_VERSION},
      {"another target", Text(row, "pellarin-blocks 2\r\ntarget game1\r\nserial 7\r\n"),
       BLOCK_LIST_OTHER_TARGET},
      {"LF alone", "pellarin-blocks 2\ntarget plat\nserial 7\n#end\n", BLOCK_LIST_MALFORMED},
      {"cut before the end line", Text(row).substr(0, Text(row).size() - 6), BLOCK_LIST_MALFORMED},
      {"end line without CR LF", Text(row).substr(0, Text(row).size() - 2), BLOCK_LIST_MALFORMED},
      {"bytes after the end", Text(row) + "\r\n", BLOCK_LIST_MALFORMED},
      {"no serial", "pellarin-blocks 2\r\ntarget plat\r\n" + row + "#end\r\n", BLOCK_LIST_MALFORMED},
      {"serial with a leading zero", Text(row, "pellarin-blocks 2\r\ntarget plat\r\nserial 07\r\n"),
       BLOCK_LIST_MALFORMED},
      {"serial past 2^64", Text(row, "pellarin-blocks 2\r\ntarget plat\r\nserial 18446744073709551616\r\n"),
       BLOCK_LIST_MALFORMED},
      {"row given twice", Text(row + row), BLOCK_LIST_MALFORMED},
      {"capital hex", Text(std::string("file 132 ") + std::string(64, 'A') + " 9 \\:a.dat\r\n"),
       BLOCK_LIST_MALFORMED},
      {"short digest", Text(std::string("file 132 ") + std::string(63, 'a') + " 9 \\:a.dat\r\n"),
       BLOCK_LIST_MALFORMED},
      {"index size no index has", Text(std::string("file 133 ") + kDigest + " 9 \\:a.dat\r\n"),
       BLOCK_LIST_MALFORMED},
      {"index of no block", Text(std::string("file 76 ") + kDigest + " 9 \\:a.dat\r\n"),
       BLOCK_LIST_MALFORMED},
      {"index above the block bound",
       Text("file " + std::to_string(76 + 56 * ((1ull << 20) + 1)) + " " + kDigest + " 9 \\:a.dat\r\n"),
       BLOCK_LIST_MALFORMED},
      {"empty data", Text(std::string("file 132 ") + kDigest + " 0 \\:a.dat\r\n"), BLOCK_LIST_MALFORMED},
      {"two spaces", Text(std::string("file 132  ") + kDigest + " 9 \\:a.dat\r\n"), BLOCK_LIST_MALFORMED},
      {"no directory", Text(std::string("file 132 ") + kDigest + " 9 :a.dat\r\n"), BLOCK_LIST_MALFORMED},
      {"no name", Text(std::string("file 132 ") + kDigest + " 9 \\:\r\n"), BLOCK_LIST_MALFORMED},
      {"a second colon", Text(std::string("file 132 ") + kDigest + " 9 \\:a:b.dat\r\n"),
       BLOCK_LIST_MALFORMED},
      {"a control byte", Text(std::string("file 132 ") + kDigest + " 9 \\:a\t.dat\r\n"),
       BLOCK_LIST_MALFORMED},
      {"a bare CR", Text(std::string("file 132 ") + kDigest + " 9 \\:a\r.dat\r\n"), BLOCK_LIST_MALFORMED},
      {"unknown row kind", Text(std::string("dir 132 ") + kDigest + " 9 \\:a.dat\r\n"), BLOCK_LIST_MALFORMED},
  };
  // Every case is parsed against "plat", and its label is printed when the result differs.
  for (const Case& c : cases) {
    BlockList l;
    EXPECT_EQ(ParseBlockList(c.text.data(), c.text.size(), "plat", &l), c.result) << c.what;
  }
}

}  // namespace
