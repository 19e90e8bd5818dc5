#include "framework/MbcsText.h"

#include <gtest/gtest.h>

namespace {

using mbcs::CCodePage;

// "\x95\x5c" is one GBK character whose trail byte is the code of "\"; in a single-byte code
// page it is two characters, the second a "\".
const std::string kTrail5C = "\x95\x5c";
const size_t npos = std::string::npos;

TEST(MbcsText, ScansFollowTheCodePage) {
  struct Case {
    std::string s;
    size_t gbk, single;  // FindLastSeparator under each code page
  };
  const Case cases[] = {
      {"a\\b/c", 3, 3},
      {"dir\\" + kTrail5C, 3, 5},
      {kTrail5C, npos, 1},
      {"", npos, npos},
      {"a\\\x95", 1, 1},  // a lead byte at the very end stands alone; it swallows nothing
      // 1252's "é" (0xE9) before a "\": a lead byte only in GBK.
      {"C:\\Tarsuvio\xe9\\Pellarin.san", 2, 12},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(mbcs::FindLastSeparator(c.s, CCodePage::Gbk()), c.gbk) << c.s;
    EXPECT_EQ(mbcs::FindLastSeparator(c.s, CCodePage::SingleByte()), c.single) << c.s;
    EXPECT_EQ(mbcs::FindLastChar(c.s, '\\', CCodePage::SingleByte()), c.s.rfind('\\')) << c.s;
  }

  for (const CCodePage* cp : {&CCodePage::Gbk(), &CCodePage::SingleByte()}) {
    EXPECT_TRUE(mbcs::ContainsChar("数据.dat", '.', *cp));
    EXPECT_FALSE(mbcs::ContainsChar("数据", '.', *cp));
  }
  EXPECT_FALSE(mbcs::ContainsChar(kTrail5C, '\\', CCodePage::Gbk()));
  EXPECT_TRUE(mbcs::ContainsChar(kTrail5C, '\\', CCodePage::SingleByte()));

  const std::string path = "a\\" + kTrail5C + "/b";
  EXPECT_EQ(mbcs::SplitAtSeparators(path, CCodePage::Gbk()), (std::vector<std::string>{"a", kTrail5C, "b"}));
  EXPECT_EQ(mbcs::SplitAtSeparators(path, CCodePage::SingleByte()),
            (std::vector<std::string>{"a", "\x95", "", "b"}));
}

TEST(MbcsText, CodePagesKnowTheirLeadBytes) {
  // Ranges as the system reports them: pairs, ended by two zeros; nothing after them counts.
  const unsigned char kShiftJisLike[] = {0x81, 0x9F, 0xE0, 0xFC, 0, 0, 0x20, 0x7F};
  const CCodePage sjis = CCodePage::FromLeadRanges(kShiftJisLike, sizeof kShiftJisLike);
  for (int c = 0; c < 256; ++c) {
    const unsigned char b = static_cast<unsigned char>(c);
    EXPECT_EQ(CCodePage::Gbk().IsLeadByte(b), c >= 0x81 && c <= 0xFE) << c;
    EXPECT_FALSE(CCodePage::SingleByte().IsLeadByte(b)) << c;
    EXPECT_EQ(sjis.IsLeadByte(b), (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC)) << c;
    // The tests run natively and under Wine with the Chinese locale: GBK either way.
    EXPECT_EQ(mbcs::SystemCodePage().IsLeadByte(b), CCodePage::Gbk().IsLeadByte(b)) << c;
  }
}

TEST(MbcsText, CaseFoldsAsciiLettersOnly) {
  EXPECT_TRUE(mbcs::EqualsNoCase("Pellarin.EXE", "pellarin.exe"));
  EXPECT_FALSE(mbcs::EqualsNoCase("a", "ab"));
  // 0xC1 and 0xE1 differ by 0x20 like a letter pair, but are not ASCII letters.
  EXPECT_FALSE(mbcs::EqualsNoCase("\xC1", "\xE1"));
  EXPECT_EQ(mbcs::LowerAscii("ABC\xC1z"), "abc\xC1z");
}

// GBK characters whose second bytes differ only as an upper and a lower case letter would: each
// pair is two names. In a single-byte code page the same bytes are a letter after another
// character, and do fold.
TEST(MbcsText, NamesFoldOnlyWholeAsciiLetters) {
  struct Pair {
    const char* a;
    const char* b;
  };
  const Pair pairs[] = {
      {"說.txt", "誇.txt"},  // D5 66 / D5 46
      {"長", "閘"},          // E9 4C / E9 6C
      {"門.dat", "閠.dat"},  // E9 54 / E9 74
  };
  for (const Pair& p : pairs) {
    EXPECT_NE(mbcs::FoldNameCase(p.a, CCodePage::Gbk()), mbcs::FoldNameCase(p.b, CCodePage::Gbk())) << p.a;
    EXPECT_EQ(mbcs::FoldNameCase(p.a, CCodePage::SingleByte()),
              mbcs::FoldNameCase(p.b, CCodePage::SingleByte()))
        << p.a;
  }
  EXPECT_EQ(mbcs::FoldNameCase("Data\\說明.TXT", CCodePage::Gbk()), "data\\說明.txt");
  // A lead byte at the end stands alone; the letter before it still folds.
  EXPECT_EQ(mbcs::FoldNameCase("A\xD5", CCodePage::Gbk()), "a\xD5");
}

}  // namespace
