// A staged file is taken by a later start only when its bytes are still what the list row names.
#include "engine/StagedCopy.h"

#include <gtest/gtest.h>

#include <string>

#include "support/ScratchDir.h"

namespace {

// The checksum is cast to the int32_t each case holds for the row's checksum.
int32_t Crc(const std::string& bytes) {
  return static_cast<int32_t>(Crc32Update(kCrcStart, bytes.data(), bytes.size()));
}

// Fills in the size and SHA-256 digest a signed row carries. If the digest cannot be computed, the
// test fails here instead of later comparing against a meaningless digest.
SignedContent Content(const std::string& bytes) {
  SignedContent c;
  c.nSize = bytes.size();
  EXPECT_TRUE(Sha256Of(bytes.data(), bytes.size(), &c.sha256));
  return c;
}

TEST(StagedCopyTest, AStagedFileIsGoodOnlyWithTheRowsChecksumSizeAndDigest) {
  ScratchDir dir;
  const std::string bytes(300000, 's');
  const std::string path = dir.Write("staged.stg", bytes);
  const std::string empty = dir.Write("empty.stg", "");
  // Each copy differs from the right content in exactly one field, so each signed case is refused
  // for one reason only.
  SignedContent right = Content(bytes), otherSize = right, otherDigest = right;
  otherSize.nSize += 1;
  otherDigest.sha256[0] ^= 1;
  // Same checksum, other bytes: only the signed digest tells them apart.
  const std::string forged = dir.Write("forged.stg", std::string(300000, 't'));
  struct Case {
    const char* what;
    std::string path;
    int32_t crc;
    const SignedContent* signed_;
    bool good;
  };
  // Two cases list a checksum of -1: the directory is expected to be refused, and only the empty
  // file is expected to pass.
  const Case cases[] = {
      {"unsigned, right", path, Crc(bytes), nullptr, true},
      {"unsigned, other checksum", path, Crc(bytes) + 1, nullptr, false},
      {"signed, right", path, Crc(bytes), &right, true},
      {"signed, other size", path, Crc(bytes), &otherSize, false},
      {"signed, other digest", path, Crc(bytes), &otherDigest, false},
      {"signed, forged checksum", forged, Crc(std::string(300000, 't')), &right, false},
      {"missing", dir.Prefix() + "missing.stg", Crc(bytes), nullptr, false},
      {"a directory", dir.MakeDir("dir.stg"), -1, nullptr, false},
      {"empty, listed -1", empty, -1, nullptr, true},
  };
  // Each failure message names its case.
  for (const Case& c : cases) EXPECT_EQ(IsStagedCopyGood(c.path.c_str(), c.crc, c.signed_), c.good) << c.what;
}

}  // namespace
