// What start-up and the hand-off derive from the argument and the program's own path.
#include <windows.h>

#include <shellapi.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/HandOff.h"
#include "app/SelfUpdateCount.h"
#include "app/StartupText.h"
#include "ui/UpdateDlg.h"

// These two are defined outside the anonymous namespace so that they have external linkage; the
// test program supplies the platform argument and a skin directory as their values.
std::string g_strArgument = "plat";
std::string g_strSkinDir = "Patch\\";

namespace {

TEST(Argument, TitleNumbersAndTarget) {
  struct Case {
    const char* szArgument;
    const char* szTitle;
    int nFirst, nSecond;
    const char* szTarget;
  };
  // "plat" must match exactly to get the platform title, and anything else is a game whose title
  // shows the first number. "70000,-2" shows that both numbers are kept in full here, unlike
  // GameUpdatedLParam below, which keeps only 16 bits of each.
  const Case kCases[] = {
      {"plat", "自动更新程序 大厅plat", 0, 0, "plat"},
      {"12,3", "自动更新程序 游戏(12)", 12, 3, "12"},
      {"abc,5", "自动更新程序 游戏(0)", 0, 0, "abc"},  // "%d" stops at once
      {"PLAT", "自动更新程序 游戏(0)", 0, 0, "PLAT"},  // the platform test is case-sensitive
      {"7", "自动更新程序 游戏(7)", 7, 0, "7"},
      {"70000,-2", "自动更新程序 游戏(70000)", 70000, -2, "70000"},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(BuildWindowTitle(c.szArgument), c.szTitle) << c.szArgument;
    ArgumentNumbers numbers = ParseArgumentNumbers(c.szArgument);
    EXPECT_EQ(numbers.nFirst, c.nFirst) << c.szArgument;
    EXPECT_EQ(numbers.nSecond, c.nSecond) << c.szArgument;
    EXPECT_EQ(UpdateTargetOf(c.szArgument), c.szTarget) << c.szArgument;
  }
  // The target is the text before the comma, so a 300-byte name comes back as its first 259 bytes,
  // and the comma and number are dropped.
  EXPECT_EQ(UpdateTargetOf(std::string(300, 'g') + ",1"), std::string(259, 'g')) << "cut to its buffer";
}

using mbcs::CCodePage;

// The same text read by a GBK system and by a single-byte (1252) one.
struct PathCase {
  const char* szPath;
  const char* szDirGbk;
  const char* szDirSingle;
  bool bShadowGbk, bShadowSingle;
};

// Each path is read twice, once as GBK and once as 1252. Under GBK a lead byte takes the next byte
// with it, even a 0x5C, so that byte does not split the path. Under 1252 every 0x5C is a
// separator.
TEST(Paths, InstallDirAndRoleFollowTheCodePage) {
  // "\x95\x5c" is one GBK character whose trail byte is the code of "\"; 0xE9 is 1252's "é"
  // and a GBK lead byte.
  const PathCase kCases[] = {
      {"C:\\Games\\Pellarin.exe", "C:\\Games\\", "C:\\Games\\", false, false},
      {"C:\\\x95\x5c\\Pellarin.san", "C:\\\x95\x5c\\", "C:\\\x95\x5c\\", true, true},
      {"C:\\a\x95\x5cPellarin.san", "C:\\", "C:\\a\x95\x5c", false, true},
      {"C:\\Tarsuvio\xe9\\Pellarin.san", "C:\\", "C:\\Tarsuvio\xe9\\", false, true},
      {"C:\\游戏\\PELLARIN.SAN", "C:\\游戏\\", "C:\\游戏\\", true, true},
      {"C:/Games/Pellarin.san", "", "", true, true},
      {"Pellarin.san", "", "", true, true},
      {"C:\\Games\\Other.san", "C:\\Games\\", "C:\\Games\\", false, false},
      {"C:\\Pellarin.san\\x.exe", "C:\\Pellarin.san\\", "C:\\Pellarin.san\\", false, false},
  };
  for (const PathCase& c : kCases) {
    EXPECT_EQ(InstallDirOf(c.szPath, CCodePage::Gbk()), c.szDirGbk) << c.szPath;
    EXPECT_EQ(InstallDirOf(c.szPath, CCodePage::SingleByte()), c.szDirSingle) << c.szPath;
    EXPECT_EQ(IsShadowPath(c.szPath, CCodePage::Gbk()), c.bShadowGbk) << c.szPath;
    EXPECT_EQ(IsShadowPath(c.szPath, CCodePage::SingleByte()), c.bShadowSingle) << c.szPath;
  }

  // The last three bytes of any path become "san" whatever the extension, so "Pellarin" becomes
  // "Pellasan"; no dot is looked for.
  EXPECT_EQ(ShadowPathOf("C:\\Games\\Pellarin.exe"), "C:\\Games\\Pellarin.san");
  EXPECT_EQ(ShadowPathOf("C:\\Games\\Pellarin.bin"), "C:\\Games\\Pellarin.san");
  EXPECT_EQ(ShadowPathOf("C:\\Games\\Pellarin"), "C:\\Games\\Pellasan") << "exactly three bytes";
}

// Splits a command line as a system of the code page does (CommandLineToArgvW on its text).
std::vector<std::string> SplitAsTheSystemDoes(const std::string& strLine, UINT nCodePage) {
  // One byte converts to at most one UTF-16 unit, so the line's length plus one always holds the
  // converted text and its terminator.
  std::wstring wide(strLine.size() + 1, L'\0');
  // With a length of -1 the returned count includes the terminator. It is 0 on failure, which
  // leaves the string empty.
  wide.resize(
      MultiByteToWideChar(nCodePage, 0, strLine.c_str(), -1, &wide[0], static_cast<int>(wide.size())));
  int nArgs = 0;
  // The first token is split by the rules for the program name, so the quoted path comes back
  // without its quotes.
  LPWSTR* argv = CommandLineToArgvW(wide.c_str(), &nArgs);
  std::vector<std::string> args;
  for (int i = 0; argv != nullptr && i < nArgs; ++i) {
    char szArg[1024] = {};
    WideCharToMultiByte(nCodePage, 0, argv[i], -1, szArg, sizeof szArg, nullptr, nullptr);
    args.push_back(szArg);
  }
  // LocalFree is the release that CommandLineToArgvW's array requires.
  LocalFree(argv);
  return args;
}

TEST(CommandLine, ThePathAndTheArgumentComeBackWhole) {
  struct Case {
    const char* szPath;
    const char* szArgument;
    bool bGbk;  // else a single-byte system (1252)
    const char* szLine;
  };
  // The path is always quoted even without blanks, while a plain argument such as "12,3" stays
  // bare. In "a\\\"b c\\", the backslash before the quote is doubled, the quote is escaped, and
  // the final backslash is doubled before the closing quote.
  const Case kCases[] = {
      {"C:\\Program Files (x86)\\Tarsuvio\\Pellarin.san", "plat", true,
       "\"C:\\Program Files (x86)\\Tarsuvio\\Pellarin.san\" plat"},
      {"C:\\Games\\Pellarin.san", "12,3", true, "\"C:\\Games\\Pellarin.san\" 12,3"},
      {"D:\\游戏 平台\\\x95\x5c\\Pellarin.san", "新游戏,7", true,
       "\"D:\\游戏 平台\\\x95\x5c\\Pellarin.san\" 新游戏,7"},
      {"C:\\Tarsuvio\xe9\\Pellarin.san", "plat", false, "\"C:\\Tarsuvio\xe9\\Pellarin.san\" plat"},
      // Arguments that need quotes: blanks, quotes, an empty one, backslashes before a quote.
      {"C:\\G\\Pellarin.san", "my game,3", true, "\"C:\\G\\Pellarin.san\" \"my game,3\""},
      {"C:\\G\\Pellarin.san", "", true, "\"C:\\G\\Pellarin.san\" \"\""},
      {"C:\\G\\Pellarin.san", "a\\\"b c\\", true, "\"C:\\G\\Pellarin.san\" \"a\\\\\\\"b c\\\\\""},
      {"C:\\G\\Pellarin.san", "a\\b,1", true, "\"C:\\G\\Pellarin.san\" a\\b,1"},
      // A final GBK character with trail byte 0x5C is no backslash to double; in 1252 it is.
      {"C:\\G\\Pellarin.san", "新 \x95\x5c", true, "\"C:\\G\\Pellarin.san\" \"新 \x95\x5c\""},
      {"C:\\G\\Pellarin.san", "e \x95\x5c", false, "\"C:\\G\\Pellarin.san\" \"e \x95\x5c\x5c\""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.szPath << " | " << c.szArgument << (c.bGbk ? " (GBK)" : " (1252)"));
    const std::string strLine =
        BuildCommandLine(c.szPath, c.szArgument, c.bGbk ? CCodePage::Gbk() : CCodePage::SingleByte());
    EXPECT_EQ(strLine, c.szLine);
    // Splitting with code page 936 for GBK or 1252 must give back exactly the path and the
    // argument. The line built must therefore also survive the system's own parsing.
    EXPECT_EQ(SplitAsTheSystemDoes(strLine, c.bGbk ? 936 : 1252),
              (std::vector<std::string>{c.szPath, c.szArgument}));
  }
}

// The first number fills the low word and the second the high word. For example, 12 and 3 give
// 0x0003000C. 70000 is 0x11170, so only 0x1170 is kept, and -2 becomes 0xFFFE.
TEST(HandOff, GameUpdatedLParamKeepsTheLow16BitsOfEachNumber) {
  EXPECT_EQ(GameUpdatedLParam(12, 3), 0x0003000C);
  EXPECT_EQ(static_cast<DWORD>(GameUpdatedLParam(70000, -2)), 0xFFFE1170u);
  EXPECT_EQ(GameUpdatedLParam(0, 0), 0);
}

TEST(HandOff, SelfUpdateRelaunchesAreBounded) {
  // The count lives in a process environment variable, so it is reset first to stop earlier tests
  // from leaking into this one.
  ResetSelfUpdateCount();
  for (int i = 0; i < MAX_SELF_UPDATE_RELAUNCHES; ++i) EXPECT_TRUE(TakeSelfUpdateRelaunch()) << i;
  EXPECT_FALSE(TakeSelfUpdateRelaunch());
  char szValue[16] = {};
  // The variable reads "3" once the limit is reached, which is the count a relaunched shadow would
  // inherit.
  GetEnvironmentVariableA(SELF_UPDATE_COUNT_VAR, szValue, sizeof(szValue));
  EXPECT_STREQ(szValue, "3") << "what a relaunched shadow inherits";
  ResetSelfUpdateCount();
  EXPECT_TRUE(TakeSelfUpdateRelaunch()) << "a launcher starts a fresh count";
  // A count that cannot be read still allows a relaunch.
  SetEnvironmentVariableA(SELF_UPDATE_COUNT_VAR, "garbage");
  EXPECT_TRUE(TakeSelfUpdateRelaunch());
  // The count is reset again so that no later test in this process inherits it.
  ResetSelfUpdateCount();
}

}  // namespace
