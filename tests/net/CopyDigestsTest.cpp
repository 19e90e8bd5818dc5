// The digests taken of a download's copy as it is written: the signed size and SHA-256 match
// only the exact bytes, however they were cut into writes.
#include "net/CopyDigests.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

SignedContent Signed(const std::string& bytes) {
  SignedContent content;
  content.nSize = bytes.size();
  EXPECT_TRUE(Sha256Of(bytes.data(), bytes.size(), &content.sha256));
  return content;
}

TEST(CopyDigestsTest, SignedContentMatchesOnlyTheExactBytes) {
  std::string body(70000, '\0');
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 31 + i / 7);
  struct Case {
    const char* what;
    std::string written;
    bool bSha256;
    bool matches;
  };
  std::string flipped = body;
  flipped[40000] ^= 0x10;
  const Case cases[] = {
      {"the same bytes", body, true, true},
      {"one byte less", body.substr(0, body.size() - 1), true, false},
      {"one byte more", body + "x", true, false},
      {"one bit flipped", flipped, true, false},
      {"no SHA-256 kept", body, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CopyDigests digests;
    digests.Reset(c.bSha256);
    // Writes of uneven sizes, as the read loop makes them, and an empty one.
    for (size_t at = 0, n = 1; at < c.written.size(); at += n, n = n * 3 + 1)
      digests.Update(c.written.data() + at, std::min(n, c.written.size() - at));
    digests.Update(c.written.data(), 0);
    EXPECT_EQ(digests.MatchesSigned(Signed(body)), c.matches);
    EXPECT_EQ(digests.nBytes, c.written.size());
    EXPECT_EQ(digests.dwCrc, Crc32Update(kCrcStart, c.written.data(), c.written.size()));
  }
}

TEST(CopyDigestsTest, ResetStartsAfreshAndAnEmptyCopyMatchesAnEmptyFile) {
  CopyDigests digests;
  digests.Reset(true);
  digests.Update("stale", 5);
  digests.Reset(true);
  EXPECT_TRUE(digests.MatchesSigned(Signed("")));
  EXPECT_EQ(digests.dwCrc, kCrcStart);
}

}  // namespace
