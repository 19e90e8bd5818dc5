#include "engine/EntryPath.h"

#include <gtest/gtest.h>

namespace {

using mbcs::CCodePage;

std::string Local(const std::string& path) {
  std::string out;
  for (char c : path) out += c == '>' ? kLocalSeparator : c;
  return out;
}

const char kSame[] = "<as in GBK>";

struct Case {
  const char* dir;
  const char* name;
  const char* gbk;             // ">" stands for the local separator; nullptr: refused
  const char* single = kSame;  // the same under a single-byte code page such as 1252
};

TEST(EntryPath, MapsInsideAndRefusesEverythingElseUnderEitherCodePage) {
  const Case cases[] = {
      {"\\", "a.dat", "a.dat"},
      {"/", "a.dat", "a.dat"},
      {"data", "a.dat", "data>a.dat"},
      {"data\\maps", "m.map", "data>maps>m.map"},
      {"data/maps/", "m.map", "data>maps>m.map"},
      {"\\data", "a.dat", "data>a.dat"},  // leading separator: relative to the installation
      {"/data//x", "a.dat", "data>x>a.dat"},
      {"数据", "说明.txt", "数据>说明.txt"},
      {"data", "...txt", "data>...txt"},
      // 0x5C after a lead byte: part of a GBK character, a separator in 1252.
      {"\x95\x5c", "a.dat", "\x95\x5c>a.dat", "\x95>a.dat"},
      {"\x95\x5c..", "a.dat", "\x95\x5c..>a.dat", nullptr},
      {"\x95\\con", "a.dat", "\x95\\con>a.dat", nullptr},    // "con" is a device in 1252
      {"data", "a\x95|b.dat", "data>a\x95|b.dat", nullptr},  // "|" is a GBK trail byte
      {"data", "x.da\xe6", nullptr, "data>x.da\xe6"},        // no GBK text; fine in 1252
      // 1252's superscript digits make device names.
      {"data", "com\xb9.txt", nullptr},
      {"lpt\xb2", "a.dat", nullptr},
      {"data", "com\xb9\x40.txt", "data>com\xb9\x40.txt"},  // a GBK character, no digit
      // Refused:
      {"..", "a.dat", nullptr},
      {"data\\..\\..", "a.dat", nullptr},
      {"data", "..\\a.dat", nullptr},
      {"data", "..", nullptr},
      {"data\\. .", "a.dat", nullptr},
      {"data\\...", "a.dat", nullptr},
      {"\\\\server\\share", "a.dat", nullptr},
      {"//server/share", "a.dat", nullptr},
      {"\\\\?\\C:", "a.dat", nullptr},
      {"C:", "a.dat", nullptr},
      {"C:\\Windows", "a.dat", nullptr},
      {"data", "a.dat:stream", nullptr},
      {"data", "a?.dat", nullptr},
      {"data", "a\x01.dat", nullptr},
      {"data", "NUL", nullptr},
      {"data", "con.txt", nullptr},  // devices answer to any extension
      {"data", "con.d", nullptr},
      {"LPT1", "a.dat", nullptr},
      {"data", "com9.log", nullptr},
      {"data", "\xe6:x.dat", nullptr},  // no GBK text: a lead byte before ":"
      {"", "a.dat", nullptr},
      {"data", "", nullptr},
      {"\\", "\\", nullptr},
  };
  for (const Case& c : cases) {
    for (const CCodePage* cp : {&CCodePage::Gbk(), &CCodePage::SingleByte()}) {
      const bool gbk = cp == &CCodePage::Gbk();
      const char* expected = gbk || c.single == kSame ? c.gbk : c.single;
      SCOPED_TRACE(testing::Message() << c.dir << " : " << c.name << (gbk ? " (GBK)" : " (1252)"));
      std::string out = "untouched";
      bool ok = MapEntryToLocalPath(c.dir, c.name, &out, *cp);
      if (expected == nullptr) {
        EXPECT_FALSE(ok);
        EXPECT_EQ(out, "untouched");
      } else {
        EXPECT_TRUE(ok);
        EXPECT_EQ(out, Local(expected));
      }
    }
  }
}

TEST(EntryPath, DeviceNamesNeedTheWholeBaseName) {
  std::string out;
  for (const CCodePage* cp : {&CCodePage::Gbk(), &CCodePage::SingleByte()}) {
    EXPECT_TRUE(MapEntryToLocalPath("data", "console.txt", &out, *cp));
    EXPECT_TRUE(MapEntryToLocalPath("data", "com10.txt", &out, *cp));
    EXPECT_TRUE(MapEntryToLocalPath("data", "lpt.txt", &out, *cp));
    EXPECT_TRUE(MapEntryToLocalPath("data", "com0.txt", &out, *cp));
    EXPECT_FALSE(MapEntryToLocalPath("data", "Aux .txt", &out, *cp));
  }
}

// The work directory and winmm.dll as Windows finds them, whatever the list's spelling.
TEST(EntryPath, NeverInstalledHowEverSpelt) {
  struct Case {
    const char* dir;
    const char* name;
    bool never;
  };
  const Case cases[] = {
      {"updatetmp", "x.dat", true},
      {"\\updatetmp", "resume.rec", true},
      {"/updatetmp/", "download.part", true},
      {"updatetmp\\plat", "manifest.serial", true},
      {"\\", "updatetmp\\plat\\manifest.serial", true},
      {"UpdateTmp.", "x.dat", true},
      {"updatetmp. .", "x.dat", true},
      {"\\", "updatetmp", true},
      {"UPDATE~1\\plat", "manifest.serial", true},
      {"sub", "WINMM.DLL", true},
      {"\\", "sub\\winmm.dll.", true},
      {"data\\updatetmp", "x.dat", false},  // only the installation's own work directory
      {"updatetmp2", "x.dat", false},
      {"data", "updatetmp.dat", false},
      {"\\", "winmm.dll.bak", false},
      {"update~1.d", "x.dat", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.dir) + " : " + c.name);
    std::string local;
    ASSERT_TRUE(MapEntryToLocalPath(c.dir, c.name, &local, CCodePage::Gbk()));
    EXPECT_EQ(IsNeverInstalled(local, CCodePage::Gbk()), c.never);
  }
}

}  // namespace
