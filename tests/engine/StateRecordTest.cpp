/*
 * Tests the text form of a state record. Formatting and parsing must give back the target, both
 * times and every path's entry, both in memory and through a saved file. The parser must refuse,
 * without touching the caller's record, any text that is truncated, damaged, of another version or
 * badly formed. Sealed appends a correct end line, so a case built with it can be refused only for
 * what its lines hold.
 */
#include "engine/StateRecord.h"

#include <gtest/gtest.h>

#include "net/FileChecksum.h"
#include "support/ScratchDir.h"

namespace {

StateRecord Sample() {
  StateRecord rec;
  rec.strTarget = "plat";
  rec.nScanTime = 133500000000000000ull;
  rec.nFullReadTime = 133400000000000000ull;
  rec.entries["a.dat"] = StateEntry{
      FileStamp{6, 133000000000000000ull, 132000000000000000ull, 133100000000000000ull, 42, false}, -1};
  // This path holds double-byte characters, a backslash and a space, and it has a real checksum,
  // unlike the first entry's -1.
  rec.entries["数据\\说明 1.txt"] = StateEntry{FileStamp{0, 1, 0, 0, 0, false}, 899311407};
  return rec;
}

TEST(StateRecord, ReadsBackWhatItWrote) {
  const StateRecord rec = Sample();
  const std::string text = FormatStateRecord(rec);
  StateRecord back;
  ASSERT_TRUE(ParseStateRecord(text.data(), text.size(), &back)) << text;
  EXPECT_EQ(back.strTarget, "plat");
  EXPECT_EQ(back.nScanTime, rec.nScanTime);
  EXPECT_EQ(back.nFullReadTime, rec.nFullReadTime);
  ASSERT_EQ(back.entries.size(), 2u);
  for (const auto& [path, entry] : rec.entries) {
    ASSERT_EQ(back.entries.count(path), 1u) << path;
    EXPECT_TRUE(back.entries[path].stamp == entry.stamp) << path;
    EXPECT_EQ(back.entries[path].nCrc, entry.nCrc) << path;
  }

  ScratchDir dir;
  const std::string path = dir.Prefix() + "state";
  ASSERT_TRUE(SaveStateRecord(path.c_str(), rec));
  StateRecord loaded;
  ASSERT_TRUE(LoadStateRecord(path.c_str(), &loaded));
  // Loading the saved file must give back the very text formatted in memory. Loading a path that
  // has no file must fail.
  EXPECT_EQ(FormatStateRecord(loaded), text);
  EXPECT_FALSE(LoadStateRecord((dir.Prefix() + "none").c_str(), &loaded));
}

// The header and entries given, sealed with the right end line: only what they hold may refuse them.
std::string Sealed(const std::string& body) {
  static const char kHex[] = "0123456789abcdef";
  size_t n = 0;
  // Entry lines are counted only where "file " follows a newline, so the body must begin with the
  // header. For example, head plus one file line gives n = 1.
  for (size_t p = body.find("\nfile "); p != std::string::npos; p = body.find("\nfile ", p + 1)) ++n;
  uint32_t crc = Crc32Update(kCrcStart, body.data(), body.size());
  std::string line = "end " + std::to_string(n) + " ";
  // Writes eight lowercase hex digits, highest nibble first: a CRC of 0x00ab12cd is written as
  // 00ab12cd.
  for (int shift = 28; shift >= 0; shift -= 4) line += kHex[(crc >> shift) & 0xF];
  return body + line + "\n";
}

// Anything but a whole record of this form is refused whole, and the caller's record is left alone.
TEST(StateRecord, RefusesAnythingButAWholeRecord) {
  const std::string text = FormatStateRecord(Sample());
  const std::string head = "pellarin-state 2\ntarget plat\nscanned 5\nfullread 4\n";
  // Only the first occurrence is replaced, so the CR LF case changes just the first line end.
  // These cases are not resealed, so their end line's CRC or count no longer fits.
  auto replaced = [&](const std::string& from, const std::string& to) {
    std::string t = text;
    t.replace(t.find(from), from.size(), to);
    return t;
  };
  // The version cases keep the formatted body after its 16-byte "pellarin-state 2" line, drop its
  // end line and reseal it. 18446744073709551616 is 2^64 and 4294967296 is 2^32.
  const struct {
    const char* what;
    std::string text;
  } cases[] = {
      {"empty", ""},
      // Version 1 recorded files whatever their links and writers: its records are read anew.
      {"the older version", Sealed("pellarin-state 1" + text.substr(16, text.rfind("end ") - 16))},
      {"a newer version", Sealed("pellarin-state 3" + text.substr(16, text.rfind("end ") - 16))},
      {"truncated in an entry", text.substr(0, text.find("file ") + 10)},
      {"truncated before the end line", text.substr(0, text.rfind("end "))},
      {"end line without LF", text.substr(0, text.size() - 1)},
      {"something after the end", text + "file 1 1 1 1 1 1 x.dat\n"},
      {"a damaged byte", replaced("a.dat", "b.dat")},
      {"a wrong count", replaced("end 2 ", "end 3 ")},
      {"CR LF line ends", replaced("\n", "\r\n")},
      {"no target", Sealed("pellarin-state 2\ntarget \nscanned 5\nfullread 4\n")},
      {"fields out of order", Sealed("pellarin-state 2\ntarget plat\nfullread 4\nscanned 5\n")},
      {"a leading zero", Sealed(head + "file 01 1 1 1 1 1 a.dat\n")},
      {"a number too large", Sealed(head + "file 18446744073709551616 1 1 1 1 1 a.dat\n")},
      {"a checksum over 32 bits", Sealed(head + "file 1 1 1 1 1 4294967296 a.dat\n")},
      {"a field missing", Sealed(head + "file 1 1 1 1 1 a.dat\n")},
      {"no path", Sealed(head + "file 1 1 1 1 1 1 \n")},
      {"a control byte in the path", Sealed(head + "file 1 1 1 1 1 1 a\r.dat\n")},
      {"a path twice", Sealed(head + "file 1 1 1 1 1 1 a.dat\nfile 2 2 2 2 2 2 a.dat\n")},
      {"a sign", Sealed(head + "file -1 1 1 1 1 1 a.dat\n")},
  };
  // Shows that a record built by Sealed is accepted: its path has a space and its checksum is
  // 4294967295, the largest 32-bit value. Without this check, every refusal below might come from
  // the seal alone.
  ASSERT_TRUE([&] {
    StateRecord rec;
    std::string good = Sealed(head + "file 1 1 1 1 1 4294967295 a b.dat\n");
    return ParseStateRecord(good.data(), good.size(), &rec) && rec.entries.count("a b.dat") == 1;
  }()) << "the sealing itself";
  // The target is set before each parse, so a refusal that had already filled in part of the
  // record would show.
  for (const auto& c : cases) {
    StateRecord rec;
    rec.strTarget = "untouched";
    EXPECT_FALSE(ParseStateRecord(c.text.data(), c.text.size(), &rec)) << c.what;
    EXPECT_EQ(rec.strTarget, "untouched") << c.what;
  }
}

}  // namespace
