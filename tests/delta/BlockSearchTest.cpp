// The block search: known answers for the ways a file changes between releases, each block
// of the new file found in the old copy at whatever offset it moved to.
#include "delta/BlockSearch.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "DeltaFixture.h"
#include "delta/WeakChecksum.h"

namespace {

constexpr uint64_t NF = kBlockNotFound;
constexpr uint64_t B = kTestBlock;

// A whole random block named by a letter.
std::string Blk(char name) { return RandomBytes(kTestBlock, static_cast<uint32_t>(name)); }

std::vector<uint64_t> Find(const std::string& newFile, const std::string& oldCopy) {
  BlockIndex index = MakeBlockData(newFile).index;
  CMemorySource old(oldCopy.data(), oldCopy.size());
  std::vector<uint64_t> found;
  EXPECT_TRUE(FindBlocks(index, old, &found));
  return found;
}

TEST(BlockSearch, FindsEachBlockWhereverTheOldCopyHasIt) {
  const std::string A = Blk('A'), Bb = Blk('B'), C = Blk('C'), D = Blk('D'), Z = Blk('Z');
  const std::string run = RandomBytes(100, 'X');
  const std::string s = RandomBytes(300, 's');  // a short last block
  // Past the search's read chunk, so that the kept window moves across reads.
  const std::string far = RandomBytes((1 << 20) + 700, 'F');
  struct Case {
    const char* name;
    std::string newFile, oldCopy;
    std::vector<uint64_t> found;
  };
  const Case cases[] = {
      {"unchanged", A + Bb + C, A + Bb + C, {0, B, 2 * B}},
      {"one block changed", A + Z + C, A + Bb + C, {0, NF, 2 * B}},
      {"a run inserted shifts the rest",
       A + run + Bb + C + D,
       A + Bb + C + D,
       {0, NF, 2 * B - 100, 3 * B - 100, 4 * B - 100}},
      {"a run deleted shifts the rest",
       A + Bb.substr(100) + C + D,
       A + Bb + C + D,
       {0, B + 100, 2 * B + 100, 3 * B + 100}},
      {"file shrank", A + Bb, A + Bb + C, {0, B}},
      {"file grew", A + Bb + C, A + Bb, {0, B, NF}},
      {"blocks swapped", Bb + A, A + Bb, {B, 0}},
      {"blocks repeated", A + A + Bb + A, Bb + A, {B, B, 0, B}},
      {"empty old copy", A + Bb, "", {NF, NF}},
      {"short last block first in the old copy", A + Bb + s, s + A + Bb, {300, 300 + B, 0}},
      {"short last block at the end of a long copy", A + s, C + D + s, {NF, 2 * B}},
      {"short last block inside a found block", A + A + A.substr(0, 300), A, {0, 0, 0}},
      {"file and old copy shorter than a block", s, "xy" + s + "z", {2}},
      {"old copy shorter than the short block", s, s.substr(1), {NF}},
      {"blocks far into a long copy", A + Bb, far + A + run + Bb, {far.size(), far.size() + B + 100}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Find(c.newFile, c.oldCopy), c.found);
  }
}

TEST(BlockSearch, WeakChecksumAloneFindsNothing) {
  // Block 1's entry given the weak checksum of the old copy's block at 0 (and of the short last
  // block's prefix there): the CRC-32 must tell the contents apart.
  const std::string A = Blk('A'), Bb = Blk('B');
  BlockIndex index = MakeBlockData(A + Bb + Bb.substr(0, 300)).index;
  const std::string oldCopy = RandomBytes(B, 'Q') + A;
  index.blocks[1].dwWeak = WeakChecksumOf(reinterpret_cast<const uint8_t*>(oldCopy.data()), B);
  index.blocks[2].dwWeak = WeakChecksumOf(reinterpret_cast<const uint8_t*>(oldCopy.data()), 300);
  CMemorySource old(oldCopy.data(), oldCopy.size());
  std::vector<uint64_t> found;
  ASSERT_TRUE(FindBlocks(index, old, &found));
  EXPECT_EQ(found, (std::vector<uint64_t>{B, NF, NF}));
}

TEST(BlockSearch, EmptyNewFileFindsNothingAndReadsNothing) {
  BlockIndex index = MakeBlockData("").index;
  struct Unreadable : CByteSource {
    long long Read(void*, size_t) override { return -1; }
  } old;
  std::vector<uint64_t> found{1, 2};
  EXPECT_TRUE(FindBlocks(index, old, &found));
  EXPECT_TRUE(found.empty());
}

TEST(BlockSearch, ReadErrorOfTheOldCopyFails) {
  const std::string file = Blk('A') + Blk('B') + RandomBytes(10, 1);
  BlockIndex index = MakeBlockData(file).index;
  for (size_t failAfter : {size_t{0}, size_t{B / 2}, size_t{file.size()}}) {
    SCOPED_TRACE(failAfter);
    // Gives the file's bytes up to failAfter, then a read error.
    struct Failing : CByteSource {
      const std::string& bytes;
      size_t left, pos = 0;
      Failing(const std::string& b, size_t n) : bytes(b), left(n) {}
      long long Read(void* buf, size_t len) override {
        if (left == 0) return -1;
        size_t n = len < left ? len : left;
        memcpy(buf, bytes.data() + pos, n);
        pos += n;
        left -= n;
        return static_cast<long long>(n);
      }
    } old(file, failAfter);
    std::vector<uint64_t> found;
    EXPECT_FALSE(FindBlocks(index, old, &found));
  }
}

}  // namespace
