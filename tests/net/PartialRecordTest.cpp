// The header values of a resumed transfer and the record kept beside a partial copy: what
// is accepted, and everything a damaged or foreign file must not pass as.
#include "net/PartialRecord.h"

#include <gtest/gtest.h>

#include <string>

#include "net/HttpFields.h"
#include "support/ScratchDir.h"

namespace {

// Each accepted value must yield its three bounds exactly. 4294967295 is the largest total that
// fits in 32 bits, so "0-9/4294967296" is refused rather than wrapped to 0.
TEST(HttpFields, ContentRangeIsAcceptedOnlyWhole) {
  struct Case {
    const char* text;
    bool ok;
    uint32_t first, last, total;
  };
  const Case cases[] = {
      {"bytes 900-999/1000", true, 900, 999, 1000},
      {"bytes 0-0/1", true, 0, 0, 1},
      {"bytes 0-4294967294/4294967295", true, 0, 4294967294u, 4294967295u},
      {"bytes 5-4/10", false, 0, 0, 0},          // first after last
      {"bytes 0-10/10", false, 0, 0, 0},         // last outside the file
      {"bytes 0-9/*", false, 0, 0, 0},           // unknown length
      {"bytes */10", false, 0, 0, 0},            // an unsatisfied range
      {"bytes 0-9/10 ", false, 0, 0, 0},         // trailing text
      {"items 0-9/10", false, 0, 0, 0},          // another unit
      {"bytes 0-9/4294967296", false, 0, 0, 0},  // over 32 bits
      {"", false, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ContentRange r;
    ASSERT_EQ(ParseContentRange(c.text, &r), c.ok);
    // Fields are checked only on acceptance, so a refused parse may leave r in any state.
    if (!c.ok) continue;
    EXPECT_EQ(r.dwFirst, c.first);
    EXPECT_EQ(r.dwLast, c.last);
    EXPECT_EQ(r.dwTotal, c.total);
  }
}

// The tag is used only when strong. Otherwise the date is used, and "" results when neither is
// usable or a value could split or overrun the header. The last two calls show that "" leaves out
// the If-Range line.
TEST(HttpFields, IfRangeTakesAStrongTagThenTheDate) {
  const std::string date = "Wed, 21 Oct 2015 07:28:00 GMT";
  EXPECT_EQ(ChooseIfRange("\"abc\"", date), "\"abc\"");
  EXPECT_EQ(ChooseIfRange("W/\"abc\"", date), date);  // a weak tag cannot guard a range
  EXPECT_EQ(ChooseIfRange("", date), date);
  EXPECT_EQ(ChooseIfRange("\"a\"\r\nX-Injected: 1", ""), "");  // never a second header line
  EXPECT_EQ(ChooseIfRange(std::string(kMaxValidator + 1, 'e'), ""), "");
  EXPECT_EQ(ChooseIfRange("", ""), "");
  EXPECT_EQ(RangeRequestHeaders(900, "\"abc\""), "Range: bytes=900-\r\nIf-Range: \"abc\"\r\n");
  EXPECT_EQ(RangeRequestHeaders(1, ""), "Range: bytes=1-\r\n");
}

// Every field is non-empty, so each key of the record is written and read back.
PartialRecord Sample() {
  PartialRecord rec;
  rec.strUrlPath = "/kv9update/plat/release/data/big.dat";
  rec.nCrc = -1303318131;
  rec.dwLength = 67108864;
  rec.strEtag = "\"4000000-1a2b3c4d\"";
  rec.strLastModified = "Wed, 21 Oct 2015 07:28:00 GMT";
  return rec;
}

void ExpectSame(const PartialRecord& a, const PartialRecord& b) {
  EXPECT_EQ(a.strUrlPath, b.strUrlPath);
  EXPECT_EQ(a.nCrc, b.nCrc);
  EXPECT_EQ(a.dwLength, b.dwLength);
  EXPECT_EQ(a.strEtag, b.strEtag);
  EXPECT_EQ(a.strLastModified, b.strLastModified);
}

// The second record covers the edges: no validators, the most negative 32-bit checksum
// (0x80000000) and the largest 32-bit length. Both records are saved to the same path, so the
// second save must replace the first.
TEST(PartialRecord, RoundTripsThroughAFile) {
  ScratchDir dir;
  PartialRecord without = Sample();
  without.strEtag.clear();
  without.strLastModified.clear();
  without.nCrc = static_cast<int32_t>(0x80000000u);
  without.dwLength = 4294967295u;
  for (const PartialRecord& rec : {Sample(), without}) {
    std::string path = dir.Prefix() + "resume.rec";
    ASSERT_TRUE(SavePartialRecord(path.c_str(), rec));
    PartialRecord back;
    ASSERT_TRUE(LoadPartialRecord(path.c_str(), &back));
    ExpectSame(back, rec);
  }
  // A missing file makes the load fail and leaves the output record as it was.
  PartialRecord untouched = Sample();
  EXPECT_FALSE(LoadPartialRecord((dir.Prefix() + "missing.rec").c_str(), &untouched));
  ExpectSame(untouched, Sample());
}

TEST(PartialRecord, RefusesWhatIsNotAWholeRecord) {
  const std::string good = FormatPartialRecord(Sample());
  // This changes only the first occurrence of from. Each from must occur in good, or
  // std::string::replace throws std::out_of_range. So "CR LF line ends" changes just the first
  // line.
  auto replaced = [&](const std::string& from, const std::string& to) {
    std::string s = good;
    s.replace(s.find(from), from.size(), to);
    return s;
  };
  // -2147483649 is one below the smallest 32-bit value, and 4294967296 is one above the largest
  // unsigned one.
  const std::pair<const char*, std::string> cases[] = {
      {"empty", ""},
      {"another first line", replaced("pellarin partial 1", "pellarin partial 2")},
      {"cut before the last line feed", good.substr(0, good.size() - 1)},
      {"no length", replaced("length 67108864\n", "")},
      {"repeated key", good + "crc 1\n"},
      {"unknown key", good + "size 5\n"},
      {"relative URL", replaced("url /", "url k")},
      {"URL too long", replaced("url /", "url /" + std::string(kMaxRecordUrl, 'u'))},
      {"length over 32 bits", replaced("67108864", "4294967296")},
      {"checksum over 32 bits", replaced("-1303318131", "-2147483649")},
      {"checksum not a number", replaced("-1303318131", "12ab")},
      {"control byte in a validator", replaced("\"4000000", "\"\t4000000")},
      {"CR LF line ends", replaced("\n", "\r\n")},
      {"empty value", replaced("\"4000000-1a2b3c4d\"", "")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    // The url field is set to a sentinel so that any partial write by a refused parse would show.
    PartialRecord rec = Sample();
    rec.strUrlPath = "untouched";
    EXPECT_FALSE(ParsePartialRecord(c.second.data(), c.second.size(), &rec));
    EXPECT_EQ(rec.strUrlPath, "untouched");
  }
}

}  // namespace
