// The Range header of several ranges, the requests a run of ranges is cut into, and the strict
// reading of a multipart/byteranges answer.
#include "net/ByteRanges.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Each StoredRange is a start and a length, and the header writes it as start-(start+length-1):
// {100, 50} becomes 100-149, and {5000000000, 4096} becomes 5000000000-5000004095, a first byte
// past 32 bits; only the first nCount entries are named.
TEST(ByteRangesTest, HeaderNamesEveryRangeInclusive) {
  const StoredRange ranges[] = {{0, 1}, {100, 50}, {5000000000ull, 4096}};
  EXPECT_EQ(RangeHeaderFor(ranges, 1), "Range: bytes=0-0\r\n");
  EXPECT_EQ(RangeHeaderFor(ranges, 3), "Range: bytes=0-0,100-149,5000000000-5000004095\r\n");
}

// Each request is a first index and a count, in order: 33 ranges at 32 a request give {0,32} then
// {32,1}, and no ranges give no requests at all.
TEST(ByteRangesTest, SplitsIntoRequestsInOrder) {
  struct Case {
    size_t nRanges, nPer;
    std::vector<std::pair<size_t, size_t>> want;
  } cases[] = {
      {0, 32, {}},
      {1, 32, {{0, 1}}},
      {32, 32, {{0, 32}}},
      {33, 32, {{0, 32}, {32, 1}}},
      {3, 1, {{0, 1}, {1, 1}, {2, 1}}},
  };
  for (const Case& c : cases) {
    std::vector<std::pair<size_t, size_t>> got;
    for (const RangeRequest& r : SplitRangeRequests(c.nRanges, c.nPer)) got.emplace_back(r.nFirst, r.nCount);
    EXPECT_EQ(got, c.want) << c.nRanges << " by " << c.nPer;
  }
}

// The type must be multipart/byteranges in any letter case; the boundary may be quoted or follow
// other parameters, and is refused when missing, empty, unclosed, or 71 characters long as in the
// last case.
TEST(ByteRangesTest, ReadsTheBoundaryOfByteRangesOnly) {
  struct Case {
    const char* szType;
    const char* szBoundary;  // nullptr: refused
  } cases[] = {
      {"multipart/byteranges; boundary=00000000001", "00000000001"},
      {"Multipart/ByteRanges;boundary=\"a b\"", "a b"},
      {"multipart/byteranges; charset=x; boundary=zz", "zz"},
      {"multipart/byteranges", nullptr},
      {"multipart/mixed; boundary=zz", nullptr},
      {"application/octet-stream", nullptr},
      {"multipart/byteranges; boundary=", nullptr},
      {"multipart/byteranges; boundary=\"open", nullptr},
      {"multipart/byteranges; "
       "boundary=12345678901234567890123456789012345678901234567890123456789012345678901",
       nullptr},
  };
  for (const Case& c : cases) {
    std::string strBoundary;
    bool bOk = ParseByteRangesType(c.szType, &strBoundary);
    EXPECT_EQ(bOk, c.szBoundary != nullptr) << c.szType;
    // The boundary is compared only when success was both expected and given, so a wrong outcome
    // is reported once, by the check above.
    if (bOk && c.szBoundary != nullptr) {
      EXPECT_EQ(strBoundary, c.szBoundary) << c.szType;
    }
  }
}

// A body as nginx writes it for ranges 2-4 and 10-11 of a 20-byte file holding "abcdefghijklmnopqrst".
std::string Part(const char* szRange, const char* szData) {
  return "\r\n--B\r\nContent-Type: application/octet-stream\r\nContent-Range: bytes " + std::string(szRange) +
         "/20\r\n\r\n" + szData;
}
// The last 9 characters are "\r\n--B--\r\n"; the cases below cut them off to drop the closing
// delimiter.
const std::string kGood = Part("2-4", "cde") + Part("10-11", "kl") + "\r\n--B--\r\n";

// What the reader gives for body, asked for 2-4 and 10-11; "FAIL" when it refused.
std::string ReadAll(const std::string& body, size_t nPiece) {
  CMemorySource source(body.data(), body.size());
  // The reader is given the boundary "B", the ranges wanted as start and length (2,3 and 10,2) and
  // the total 20, which each part's Content-Range must repeat.
  CMultipartRanges parts(source, "B", {{2, 3}, {10, 2}}, 20);
  std::string out;
  std::vector<char> buf(nPiece);
  for (;;) {
    // A negative count is a refusal and zero the end; a refusal after some bytes were already
    // given still makes the whole read "FAIL".
    long long got = parts.Read(buf.data(), buf.size());
    if (got < 0) return "FAIL";
    if (got == 0) return out;
    out.append(buf.data(), static_cast<size_t>(got));
  }
}

TEST(ByteRangesTest, MultipartGivesTheRangesAskedForAndNothingElse) {
  struct Case {
    const char* szWhat;
    std::string strBody;
    const char* szWant;
  } cases[] = {
      {"as nginx sends it", kGood, "cdekl"},
      {"no CR LF before the first delimiter", kGood.substr(2), "cdekl"},
      {"no CR LF after the closing delimiter", kGood.substr(0, kGood.size() - 2), "cdekl"},
      {"header names in another case",
       Part("2-4", "cde") + "\r\n--B\r\ncontent-range: bytes 10-11/20\r\n\r\nkl\r\n--B--", "cdekl"},
      {"ranges in another order", Part("10-11", "kl") + Part("2-4", "cde") + "\r\n--B--\r\n", "FAIL"},
      {"a range left out", Part("2-4", "cde") + "\r\n--B--\r\n", "FAIL"},
      {"a range more", kGood.substr(0, kGood.size() - 9) + Part("12-12", "m") + "\r\n--B--\r\n", "FAIL"},
      {"ranges merged", Part("2-11", "cdefghijkl") + "\r\n--B--\r\n", "FAIL"},
      {"another total",
       Part("2-4", "cde") + "\r\n--B\r\nContent-Range: bytes 10-11/21\r\n\r\nkl\r\n--B--\r\n", "FAIL"},
      {"no Content-Range", "\r\n--B\r\n\r\ncde" + Part("10-11", "kl") + "\r\n--B--\r\n", "FAIL"},
      {"two Content-Range",
       "\r\n--B\r\nContent-Range: bytes 2-4/20\r\nContent-Range: bytes 2-4/20\r\n\r\ncde" +
           Part("10-11", "kl") + "\r\n--B--\r\n",
       "FAIL"},
      {"another boundary",
       Part("2-4", "cde") + "\r\n--C\r\nContent-Range: bytes 10-11/20\r\n\r\nkl\r\n--B--\r\n", "FAIL"},
      {"a part longer than its range", Part("2-4", "cdef") + Part("10-11", "kl") + "\r\n--B--\r\n", "FAIL"},
      {"cut short inside a part", kGood.substr(0, kGood.find("kl") + 1), "FAIL"},
      {"no closing delimiter", kGood.substr(0, kGood.size() - 9), "FAIL"},
      {"bytes after the end", kGood + "x", "FAIL"},
      {"an empty body", "", "FAIL"},
      {"a bare LF ending a header",
       "\r\n--B\nContent-Range: bytes 2-4/20\r\n\r\ncde" + Part("10-11", "kl") + "\r\n--B--\r\n", "FAIL"},
  };
  // Each body is read in pieces of 1, 2 and 4096 bytes, so a delimiter or header split across
  // reads must give the same outcome as one read of everything.
  for (const Case& c : cases)
    for (size_t nPiece : {1, 2, 4096})
      EXPECT_EQ(ReadAll(c.strBody, nPiece), c.szWant) << c.szWhat << " by " << nPiece;
}

}  // namespace
