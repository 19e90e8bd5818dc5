/*
 * Tests the text form of a switch journal: a phase, directory lines, and move lines that each give
 * a target, staged, kept and origin path. Every phase must survive a round trip through
 * FormatSwitchJournal and ParseSwitchJournal. The parser must refuse a journal whole, leaving the
 * caller's journal as it was, when it is damaged, wrongly sealed or malformed. It must also refuse
 * one whose paths leave the installation, misuse the work directory or break the kept and beside
 * naming. Sealed and Move build correctly sealed bodies, so each case is refused only for what its
 * lines hold.
 */
#include "engine/SwitchJournal.h"

#include <gtest/gtest.h>

#include "engine/EntryPath.h"
#include "net/FileChecksum.h"

namespace {

// A local path from "/"-separated components.
std::string L(std::string s) {
  // Every '/' becomes kLocalSeparator, so paths written with '/' match what the formatter writes.
  for (char& c : s)
    if (c == '/') c = kLocalSeparator;
  return s;
}

SwitchJournal Sample() {
  SwitchJournal j;
  j.phase = SWITCH_PHASE_BACK;
  j.directories = {L("maps"), L("maps/新")};
  // The three moves are: one with a kept path from KeptPath, one with no kept file, and one with
  // beside paths and an origin.
  j.moves = {
      {L("Pellarin.exe"), L("updatetmp/stage/Pellarin.exe"), KeptPath(0), ""},
      {L("maps/新/说明.txt"), L("updatetmp/stage/maps/新/说明.txt"), "", ""},
      // A target on another volume: copied beside it, its old file kept beside it.
      {L("big/a.pak"), BesidePath(L("big/a.pak"), true, 0), BesidePath(L("big/a.pak"), false, 2),
       L("updatetmp/stage/big/a.pak")},
  };
  return j;
}

TEST(SwitchJournal, ReadsBackWhatItWrote) {
  const SwitchJournal j = Sample();
  const std::string text = FormatSwitchJournal(j);
  SwitchJournal back;
  ASSERT_TRUE(ParseSwitchJournal(text.data(), text.size(), &back)) << text;
  EXPECT_EQ(back.phase, j.phase);
  EXPECT_EQ(back.directories, j.directories);
  ASSERT_EQ(back.moves.size(), j.moves.size());
  for (size_t i = 0; i < j.moves.size(); ++i) {
    EXPECT_EQ(back.moves[i].strTarget, j.moves[i].strTarget);
    EXPECT_EQ(back.moves[i].strStaged, j.moves[i].strStaged);
    EXPECT_EQ(back.moves[i].strKept, j.moves[i].strKept);
    EXPECT_EQ(back.moves[i].strOrigin, j.moves[i].strOrigin);
  }
  // Formatting the parsed journal must give the same bytes, not just equal fields.
  EXPECT_EQ(FormatSwitchJournal(back), text);
  // Phases other than the sample's must also survive the round trip.
  for (SwitchPhase phase : {SWITCH_PHASE_COPY, SWITCH_PHASE_FORWARD, SWITCH_PHASE_DONE}) {
    SwitchJournal other = j;
    other.phase = phase;
    const std::string t = FormatSwitchJournal(other);
    ASSERT_TRUE(ParseSwitchJournal(t.data(), t.size(), &back));
    EXPECT_EQ(back.phase, phase);
  }
}

// The lines given, sealed with the right end line: only what they hold may refuse them.
std::string Sealed(const std::string& body) {
  static const char kHex[] = "0123456789abcdef";
  size_t n = 0;
  // Counts dir and move lines, each found just after a newline. The sample's two directories and
  // three moves give 5, the count that the wrong-count case changes to 4.
  for (size_t p = 0; (p = body.find('\n', p)) != std::string::npos; ++p)
    if (body.compare(p + 1, 4, "dir ") == 0 || body.compare(p + 1, 5, "move ") == 0) ++n;
  uint32_t crc = Crc32Update(kCrcStart, body.data(), body.size());
  std::string line = "end " + std::to_string(n) + " ";
  for (int shift = 28; shift >= 0; shift -= 4) line += kHex[(crc >> shift) & 0xF];
  return body + line + "\n";
}

// Builds four tab-separated fields, each made local. A missing origin leaves a tab just before the
// LF.
std::string Move(const std::string& target, const std::string& staged, const std::string& kept,
                 const std::string& origin = "") {
  return "move " + L(target) + "\t" + L(staged) + "\t" + L(kept) + "\t" + L(origin) + "\n";
}

// A journal is acted upon only whole, of this form, and naming only what a switch names: a
// damaged one, or one written to make the updater move files where it must not, is refused
// whole and the caller's journal left alone.
TEST(SwitchJournal, RefusesAnythingButAWholeSafeJournal) {
  const std::string text = FormatSwitchJournal(Sample());
  const std::string head = "pellarin-switch 1\nphase forward\n";
  // The good journal at the end shows this kept path is accepted, so cases that vary another field
  // reuse it.
  const std::string kept = "updatetmp/switch.old/0/0";
  // Replaces only the first occurrence and does not reseal, so these cases fail on the end line's
  // CRC or count.
  auto replaced = [&](const std::string& from, const std::string& to) {
    std::string t = text;
    t.replace(t.find(from), from.size(), to);
    return t;
  };
  // The cases built with Sealed carry a correct end line, so each is refused for its form or paths
  // alone. The three-field case has one tab too few and the five-field case one too many.
  const struct {
    const char* what;
    std::string text;
  } cases[] = {
      {"empty", ""},
      {"another version", replaced("pellarin-switch 1", "pellarin-switch 2")},
      {"truncated in a move", text.substr(0, text.find("move ") + 12)},
      {"truncated before the end line", text.substr(0, text.rfind("end "))},
      {"end line without LF", text.substr(0, text.size() - 1)},
      {"something after the end", text + "dir x\n"},
      {"a damaged byte", replaced("Pellarin.exe", "Pellarin.exf")},
      {"a wrong count", replaced("end 5 ", "end 4 ")},
      {"CR LF line ends", replaced("\n", "\r\n")},
      {"an unknown phase", Sealed("pellarin-switch 1\nphase sideways\n")},
      {"an unknown line", Sealed(head + "copy a b\n")},
      {"a directory after a move", Sealed(head + Move("a.exe", "updatetmp/s/a.exe", kept) + "dir maps\n")},
      {"three fields", Sealed(head + "move a.exe\tupdatetmp/s/a.exe\t" + L(kept) + "\n")},
      {"five fields", Sealed(head + "move a.exe\tupdatetmp/s/a.exe\t" + L(kept) + "\t\t\n")},
      {"a target above the installation", Sealed(head + Move("../a.exe", "updatetmp/s/a.exe", kept))},
      {"a target on a drive", Sealed(head + "move C:\\a.exe\t" + L("updatetmp/s/a.exe\t" + kept) + "\t\n")},
      {"a target in the work directory", Sealed(head + Move("updatetmp/a.exe", "updatetmp/s/a.exe", kept))},
      {"a target by the work directory's short name",
       Sealed(head + Move("UPDATE~1/a.exe", "updatetmp/s/a.exe", kept))},
      {"a target not written as the path rule maps it",
       Sealed(head + Move("data//a.pak", "updatetmp/s/a", kept))},
      {"a device as target", Sealed(head + Move("con.txt", "updatetmp/s/a.exe", kept))},
      {"winmm.dll as target", Sealed(head + Move("winmm.dll", "updatetmp/s/winmm.dll", kept))},
      {"a staged file outside the work directory", Sealed(head + Move("a.exe", "data/a.exe", kept))},
      {"a staged file in the work directory's alias", Sealed(head + Move("a.exe", "UPDATE~1/s/a.exe", kept))},
      {"a staged file among the kept ones", Sealed(head + Move("a.exe", "updatetmp/switch.old/5", kept))},
      {"the journal as a staged file", Sealed(head + Move("a.exe", "updatetmp/SWITCH.JOURNAL", kept))},
      {"a kept file elsewhere in the installation",
       Sealed(head + Move("a.exe", "updatetmp/s/a.exe", "b.exe"))},
      {"a kept file elsewhere in the work directory",
       Sealed(head + Move("a.exe", "updatetmp/s/a.exe", "updatetmp/plat/state"))},
      {"a kept file numbered with a leading zero",
       Sealed(head + Move("a.exe", "updatetmp/s/a.exe", "updatetmp/switch.old/0/07"))},
      {"a kept file in another folder than its number's",
       Sealed(head + Move("a.exe", "updatetmp/s/a.exe", "updatetmp/switch.old/1/7"))},
      {"a kept file below its folder",
       Sealed(head + Move("a.exe", "updatetmp/s/a.exe", "updatetmp/switch.old/0/0/0"))},
      {"a kept file beside another target",
       Sealed(head + Move("a.exe", "updatetmp/s/a.exe", "b.exe.pellarin-old"))},
      {"a kept file beside, numbered 0",
       Sealed(head + Move("a.exe", "updatetmp/s/a.exe", "a.exe.pellarin-old0"))},
      {"a copy beside another target",
       Sealed(head + Move("a.exe", "b.exe.pellarin-new", "a.exe.pellarin-old", "updatetmp/s/a.exe"))},
      {"a copy beside from outside the stage",
       Sealed(head + Move("a.exe", "a.exe.pellarin-new", "a.exe.pellarin-old", "b.exe"))},
      {"a target twice",
       Sealed(head + Move("a.exe", "updatetmp/s/1", kept) + Move("a.exe", "updatetmp/s/2", ""))},
      {"a target twice in another letter case",
       Sealed(head + Move("a.exe", "updatetmp/s/1", kept) + Move("A.EXE", "updatetmp/s/2", ""))},
      {"one kept file for two targets",
       Sealed(head + Move("a.exe", "updatetmp/s/1", kept) + Move("b.exe", "updatetmp/s/2", kept))},
      {"a staged file that is another's target's copy",
       Sealed(head + Move("a.exe", "a.exe.pellarin-new", "", "updatetmp/s/1") +
              Move("a.exe.pellarin-new", "updatetmp/s/2", ""))},
      {"a directory in the work directory", Sealed(head + "dir " + L("updatetmp/x") + "\n")},
      {"a directory above the installation", Sealed(head + "dir " + L("../x") + "\n")},
  };
  // Each parse goes into a filled sample journal, which must still format to the sample's text
  // after the refusal.
  for (const auto& c : cases) {
    SwitchJournal j = Sample();
    EXPECT_FALSE(ParseSwitchJournal(c.text.data(), c.text.size(), &j)) << c.what;
    EXPECT_EQ(FormatSwitchJournal(j), text) << c.what;
  }
  // The sealing itself is sound: the same lines with safe paths are taken.
  const std::string good =
      Sealed(head + "dir maps\n" + Move("a.exe", "updatetmp/s/a.exe", kept) +
             Move("b.exe", "b.exe.pellarin-new3", "b.exe.pellarin-old", "updatetmp/s/b.exe"));
  SwitchJournal j;
  // Besides the safe move, this journal has a beside pair with a number after pellarin-new and
  // none after pellarin-old, and it is accepted. The kept name pellarin-old0 in the cases is
  // refused.
  EXPECT_TRUE(ParseSwitchJournal(good.data(), good.size(), &j)) << good;
}

// Two double-byte names whose second bytes differ only as ASCII letters would are two names,
// not one name in two letter cases.
TEST(SwitchJournal, DoubleByteNamesAreNotFoldedAsLetters) {
  // 0x66 and 0x46 are the ASCII codes of f and F. After the lead byte 0xD5 under GBK they are
  // trail bytes, so these are two different names.
  SwitchJournal j;
  j.moves = {{"\xD5\x66.txt", L("updatetmp/s/1"), "", ""}, {"\xD5\x46.txt", L("updatetmp/s/2"), "", ""}};
  EXPECT_TRUE(IsSafeSwitchJournal(j, mbcs::CCodePage::Gbk()));
  j.moves[1].strTarget = "\xD5\x66.TXT";
  // Now the targets differ only in the letter case of the ASCII extension, which is folded, so the
  // journal names one target twice.
  EXPECT_FALSE(IsSafeSwitchJournal(j, mbcs::CCodePage::Gbk()));
}

}  // namespace
