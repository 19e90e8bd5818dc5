// The manifest's one form, read and written, and the record of the highest accepted serial.
#include "engine/Manifest.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <thread>

#include "engine/AcceptedSerial.h"
#include "framework/FileBytes.h"
#include "support/ScratchDir.h"

namespace {

const std::string kHashA(64, 'a');
const std::string kHashB = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// A manifest of every kind of line, as the publisher writes it.
const std::string kGood =
    "pellarin-manifest 1\n"
    "target plat\n"
    "serial 1767225600\n"
    "list 42 " +
    kHashA +
    "\n"
    "dir \\:data\n"
    "file 3 " +
    kHashB +
    " data:config.ini\n"
    "file 0 " +
    kHashA + " 数据\\图片:大 图.bin\n";

bool Parses(const std::string& text, Manifest* m) { return ParseManifest(text.data(), text.size(), m); }

TEST(ParseManifest, ReadsEveryFieldAndWritesTheSameBytesBack) {
  Manifest m;
  ASSERT_TRUE(Parses(kGood, &m));
  EXPECT_EQ(m.strTarget, "plat");
  EXPECT_EQ(m.nSerial, 1767225600u);
  EXPECT_EQ(m.nListSize, 42u);
  EXPECT_EQ(HexText(m.listDigest.data(), m.listDigest.size()), kHashA);
  ASSERT_EQ(m.rows.size(), 3u);
  EXPECT_FALSE(m.rows[0].bFile);
  EXPECT_EQ(m.rows[0].strDir, "\\");
  EXPECT_EQ(m.rows[0].strName, "data");
  EXPECT_TRUE(m.rows[1].bFile);
  EXPECT_EQ(m.rows[1].nSize, 3u);
  EXPECT_EQ(HexText(m.rows[1].digest.data(), m.rows[1].digest.size()), kHashB);
  EXPECT_EQ(m.rows[2].strDir, "数据\\图片");
  EXPECT_EQ(m.rows[2].strName, "大 图.bin");  // a name may hold blanks
  EXPECT_EQ(FormatManifest(m), kGood);

  // Rows are found by the list's exact spelling of directory and name.
  EXPECT_EQ(FindManifestRow(m, "data", "config.ini"), &m.rows[1]);
  EXPECT_EQ(FindManifestRow(m, "data", "CONFIG.INI"), nullptr);
  EXPECT_EQ(FindManifestRow(m, "\\data", "config.ini"), nullptr);
  EXPECT_EQ(FindManifestRow(m, "data:config.ini", ""), nullptr);

  // The largest numbers fit; a repeated row is kept and shows as a smaller index.
  ASSERT_TRUE(Parses(
      "pellarin-manifest 1\ntarget g\nserial 18446744073709551615\nlist 0 " + kHashA + "\ndir d:x\ndir d:x\n",
      &m));
  EXPECT_EQ(m.nSerial, UINT64_MAX);
  EXPECT_EQ(m.rows.size(), 2u);
  EXPECT_EQ(m.byKey.size(), 1u);
}

TEST(ParseManifest, RefusesEveryOtherSpelling) {
  const std::string head = "pellarin-manifest 1\ntarget plat\nserial 7\nlist 42 " + kHashA + "\n";
  const struct {
    const char* what;
    std::string text;
  } cases[] = {
      {"empty", ""},
      {"other version", "pellarin-manifest 2\ntarget plat\nserial 7\nlist 42 " + kHashA + "\n"},
      {"no final LF", head.substr(0, head.size() - 1)},
      {"CR LF", "pellarin-manifest 1\r\ntarget plat\r\nserial 7\r\nlist 42 " + kHashA + "\r\n"},
      {"header lines swapped", "pellarin-manifest 1\nserial 7\ntarget plat\nlist 42 " + kHashA + "\n"},
      {"list line missing", "pellarin-manifest 1\ntarget plat\nserial 7\n"},
      {"empty target", "pellarin-manifest 1\ntarget \nserial 7\nlist 42 " + kHashA + "\n"},
      {"two blanks", "pellarin-manifest 1\ntarget plat\nserial  7\nlist 42 " + kHashA + "\n"},
      {"leading zero", "pellarin-manifest 1\ntarget plat\nserial 07\nlist 42 " + kHashA + "\n"},
      {"sign", "pellarin-manifest 1\ntarget plat\nserial +7\nlist 42 " + kHashA + "\n"},
      {"serial over 64 bits",
       "pellarin-manifest 1\ntarget plat\nserial 18446744073709551616\nlist 42 " + kHashA + "\n"},
      {"capital hex", "pellarin-manifest 1\ntarget plat\nserial 7\nlist 42 " + std::string(64, 'A') + "\n"},
      {"short digest", "pellarin-manifest 1\ntarget plat\nserial 7\nlist 42 " + kHashA.substr(1) + "\n"},
      {"trailing blank", "pellarin-manifest 1\ntarget plat\nserial 7\nlist 42 " + kHashA + " \n"},
      {"blank line", head + "\n"},
      {"comment", head + "# note\n"},
      {"tab in a name", head + "file 1 " + kHashA + " d:a\tb.txt\n"},
      {"unknown row kind", head + "link 1 " + kHashA + " d:a.txt\n"},
      {"file without digest", head + "file 1 d:a.txt\n"},
      {"path without colon", head + "file 1 " + kHashA + " a.txt\n"},
      {"empty directory", head + "file 1 " + kHashA + " :a.txt\n"},
      {"empty name", head + "dir d:\n"},
      {"colon in name", head + "file 1 " + kHashA + " d:a:b.txt\n"},
  };
  for (const auto& c : cases) {
    Manifest m;
    EXPECT_FALSE(Parses(c.text, &m)) << c.what;
  }
}

TEST(AcceptedSerial, ReadsOnlyWholeRecordsAndReplacesThem) {
  ScratchDir dir;
  std::string path = dir.Prefix() + "manifest.serial";
  EXPECT_EQ(ReadAcceptedSerial(path.c_str()), 0u);  // missing: nothing accepted yet
  const struct {
    const char* text;
    uint64_t serial;
  } cases[] = {
      {"1767225600\n", 1767225600u},
      {"17672\n", 17672u},
      {"0\n", 0u},
      {"18446744073709551615\n", UINT64_MAX},
      // Anything else reads as no record: a write cut short, meddling.
      {"1767225600", 0u},
      {"", 0u},
      {"\n", 0u},
      {"12x\n", 0u},
      {"012\n", 0u},
      {"18446744073709551616\n", 0u},
      {"5\n5\n", 0u},
      {"-5\n", 0u},
  };
  for (const auto& c : cases) {
    dir.Write("manifest.serial", c.text);
    EXPECT_EQ(ReadAcceptedSerial(path.c_str()), c.serial) << c.text;
  }
  ASSERT_TRUE(WriteAcceptedSerial(path.c_str(), 1767225601u));
  EXPECT_EQ(ReadAcceptedSerial(path.c_str()), 1767225601u);
  ASSERT_TRUE(WriteAcceptedSerial(path.c_str(), 1767225602u));  // replaces an existing record
  std::string bytes;
  ASSERT_TRUE(ReadFileBytes(path.c_str(), &bytes));
  EXPECT_EQ(bytes, "1767225602\n");
  EXPECT_FALSE(ReadFileBytes((path + ".new").c_str(), &bytes));
  EXPECT_FALSE(WriteAcceptedSerial((dir.Prefix() + "missing/manifest.serial").c_str(), 1));
  EXPECT_EQ(AcceptedSerialPath("plat"), "updatetmp/plat/manifest.serial");
}

// The record is replaced in one step: a reader (or a process ended mid-write) never finds no
// record, which would let any older publication pass once.
TEST(AcceptedSerial, ReplacementNeverLeavesAMomentWithoutARecord) {
  ScratchDir dir;
  const std::string path = dir.Prefix() + "manifest.serial";
  ASSERT_TRUE(WriteAcceptedSerial(path.c_str(), 1000));
  std::atomic<bool> writing{true};
  std::atomic<int> missing{0};
  // The reader only asks whether the record exists: a handle it held open would make the
  // replacement wait, which no reader of the real record does.
  std::thread reader([&] {
    struct stat st;
    while (writing.load()) {
      if (stat(path.c_str(), &st) != 0) ++missing;
    }
  });
  for (uint64_t serial = 1001; serial <= 1300; ++serial)
    EXPECT_TRUE(WriteAcceptedSerial(path.c_str(), serial));
  writing = false;
  reader.join();
  EXPECT_EQ(missing.load(), 0);
  EXPECT_EQ(ReadAcceptedSerial(path.c_str()), 1300u);
}

}  // namespace
