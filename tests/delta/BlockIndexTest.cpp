// The block index: what the writer stores, that it reads back whole, and that the reader
// refuses every damaged or inconsistent index rather than handing it to the search.
#include "delta/BlockIndex.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "DeltaFixture.h"
#include "net/FileChecksum.h"

namespace {

// Writes v as four little-endian bytes starting at at. The caller must keep the four bytes inside
// the string.
void Put32At(std::string* s, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) (*s)[at + i] = static_cast<char>(v >> (8 * i));
}

// Recomputes the trailer, so that a damaged field is refused for itself, not for the trailer.
void Reseal(std::string* s) {
  // The trailer is a CRC-32, seeded with 0, of every byte before it. Cases that leave no trailer
  // to rewrite ("header only", "nothing") pass reseal as false.
  size_t body = s->size() - kBlockIndexTrailerBytes;
  Put32At(s, body, Crc32Update(0, s->data(), body));
}

TEST(BlockIndex, WriterStoresEachBlockAsItShrinksAndReadsBack) {
  struct Case {
    const char* name;
    std::string bytes;
    size_t blocks;
    uint32_t lastLength;
    const char* kinds;  // per block: z compressed, r raw
  };
  // Text compresses and is stored "z"; random bytes do not and are stored "r". For "short last
  // block", kTestBlock + kTestBlock + 7 bytes give three blocks, the last of them 7 bytes long.
  const Case cases[] = {
      {"empty", "", 0, 0, ""},
      {"one short block", TextBytes(100, 1), 1, 100, "z"},
      {"exact blocks", RandomBytes(3 * kTestBlock, 2), 3, kTestBlock, "rrr"},
      {"short last block", TextBytes(kTestBlock, 3) + RandomBytes(kTestBlock + 7, 4), 3, 7, "zrr"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BlockData bd = MakeBlockData(c.bytes);
    const BlockIndex& ix = bd.index;
    ASSERT_EQ(ix.blocks.size(), c.blocks);
    EXPECT_EQ(ix.nFileSize, c.bytes.size());
    EXPECT_EQ(ix.nDataSize, bd.data.size());
    // The whole-file CRC starts from kCrcStart, while each block's CRC and the trailer start from
    // 0.
    EXPECT_EQ(ix.dwFileCrc, Crc32Update(kCrcStart, c.bytes.data(), c.bytes.size()));
    Sha256Digest whole;
    ASSERT_TRUE(Sha256Of(c.bytes.data(), c.bytes.size(), &whole));
    EXPECT_EQ(ix.fileSha256, whole);
    if (c.blocks > 0) {
      EXPECT_EQ(ix.RawLength(c.blocks - 1), c.lastLength);
    }
    for (size_t i = 0; i < ix.blocks.size(); ++i) {
      const BlockEntry& e = ix.blocks[i];
      std::string raw = c.bytes.substr(ix.RawOffset(i), ix.RawLength(i));
      EXPECT_EQ(e.nKind, c.kinds[i] == 'z' ? kBlockZlib : kBlockRaw) << i;
      // Only raw blocks are compared byte for byte with the data file; compressed blocks are
      // checked here through their digests and CRCs alone.
      if (e.nKind == kBlockRaw) {
        EXPECT_EQ(bd.data.substr(e.nOffset, e.dwStored), raw);
      }
      Sha256Digest strong;
      ASSERT_TRUE(Sha256Of(raw.data(), raw.size(), &strong));
      EXPECT_EQ(e.strong, strong);
      EXPECT_EQ(e.dwCrc, Crc32Update(0, raw.data(), raw.size()));
    }
    std::string bytes = FormatBlockIndex(ix);
    // The index is a fixed header, one fixed-size entry per block and the trailer, so its length
    // depends only on the block count.
    EXPECT_EQ(bytes.size(), kBlockIndexHeaderBytes + c.blocks * kBlockEntryBytes + kBlockIndexTrailerBytes);
    BlockIndex back;
    ASSERT_TRUE(ParseBlockIndex(bytes.data(), bytes.size(), &back));
    // Parsing and formatting again must reproduce the same bytes, so no field is lost or
    // normalized on the way through.
    EXPECT_EQ(FormatBlockIndex(back), bytes);
  }
}

TEST(BlockIndex, LayoutIsTheStoredOne) {
  // One short raw block, its fields written out by hand in the stored order.
  BlockIndex ix;
  ix.dwBlockSize = 0x10000;
  ix.nFileSize = 0x300;
  ix.nDataSize = 0x300;
  ix.dwFileCrc = 0xA1B2C3D4;
  ix.fileSha256.fill(0x11);
  BlockEntry e;
  e.dwStored = 0x300;
  e.dwWeak = 0x01020304;
  e.dwCrc = 0x05060708;
  e.strong.fill(0x22);
  ix.blocks.push_back(e);
  // The header comes to 72 bytes: magic 8, version 4, block size 4, two 8-byte sizes, count 4, CRC
  // 4 and SHA-256 32. The entry comes to 56 bytes: offset 8, stored 4, weak 4, CRC 4, kind with
  // three zero bytes 4, and SHA-256 32.
  std::string want("PLRNBLK\n", 8);
  want += std::string("\x01\0\0\0", 4) + std::string("\0\0\x01\0", 4);                  // version, block size
  want += std::string("\0\x03\0\0\0\0\0\0", 8) + std::string("\0\x03\0\0\0\0\0\0", 8);  // sizes
  // The "\x01\0\0\0" here is the block count, which sits at byte 32, the same place the "block
  // count" byte cases below overwrite.
  want += std::string("\x01\0\0\0", 4) + "\xD4\xC3\xB2\xA1" + std::string(32, '\x11');
  want += std::string(8, '\0') + std::string("\0\x03\0\0", 4) + "\x04\x03\x02\x01" + "\x08\x07\x06\x05";
  want += std::string(4, '\0') + std::string(32, '\x22');  // raw kind, zero bytes, SHA-256
  ASSERT_EQ(want.size(), kBlockIndexHeaderBytes + kBlockEntryBytes);
  uint32_t crc = Crc32Update(0, want.data(), want.size());
  for (int i = 0; i < 4; ++i) want += static_cast<char>(crc >> (8 * i));
  EXPECT_TRUE(FormatBlockIndex(ix) == want);
  BlockIndex back;
  EXPECT_TRUE(ParseBlockIndex(want.data(), want.size(), &back));
}

// A reader bounds an index by its file's size before fetching it: no index of the file, at the
// smallest block size, is longer.
TEST(BlockIndex, NoIndexIsLongerThanItsFileCanNeed) {
  // At the smallest block size, kMinBlockSize + 1 bytes need two blocks and 5 * kMinBlockSize need
  // five. Each index written must then be exactly the bound, never shorter.
  for (size_t size :
       {size_t{1}, size_t{kMinBlockSize}, size_t{kMinBlockSize} + 1, size_t{5 * kMinBlockSize}}) {
    const std::string index = FormatBlockIndex(MakeBlockData(RandomBytes(size, 3), kMinBlockSize).index);
    EXPECT_EQ(index.size(), MaxBlockIndexBytesFor(size)) << size;
  }
  // A file of 2^40 bytes is bounded by kMaxBlocks entries, not by its size.
  EXPECT_EQ(MaxBlockIndexBytesFor(uint64_t{1} << 40), BlockIndexBytes(kMaxBlocks));
}

TEST(BlockIndex, ReaderRefusesDamagedIndexes) {
  // Three blocks: compressed, raw, and a short compressed one.
  const std::string file = TextBytes(kTestBlock, 5) + RandomBytes(kTestBlock, 6) + TextBytes(500, 7);
  const BlockIndex good = MakeBlockData(file).index;
  ASSERT_EQ(good.blocks.size(), 3u);
  ASSERT_EQ(good.blocks[0].nKind, kBlockZlib);
  ASSERT_EQ(good.blocks[1].nKind, kBlockRaw);
  // entry1 is where block 1's entry starts. Offset 21 in it is a reserved byte after the kind, and
  // offset 30 lies inside its SHA-256.
  const size_t entry1 = kBlockIndexHeaderBytes + kBlockEntryBytes;

  // Faults made in the fields, then written out with a correct trailer.
  struct FieldCase {
    const char* name;
    std::function<void(BlockIndex*)> damage;
  };
  // "file size of fewer blocks" gives two blocks' worth of size against three entries. A raw block
  // must store exactly its length. A compressed one must store at least one byte and fewer than
  // its raw length.
  const FieldCase fieldCases[] = {
      {"block size below the least", [](BlockIndex* x) { x->dwBlockSize = kMinBlockSize - 1; }},
      {"block size above the most", [](BlockIndex* x) { x->dwBlockSize = kMaxBlockSize + 1; }},
      {"file size of fewer blocks", [](BlockIndex* x) { x->nFileSize = 2 * kTestBlock; }},
      {"file size of more blocks", [](BlockIndex* x) { x->nFileSize += kTestBlock; }},
      {"file size near 2^64", [](BlockIndex* x) { x->nFileSize = UINT64_MAX; }},
      {"data size not the sum", [](BlockIndex* x) { x->nDataSize += 1; }},
      {"first block not at 0", [](BlockIndex* x) { x->blocks[0].nOffset = 1; }},
      {"gap between blocks", [](BlockIndex* x) { x->blocks[1].nOffset += 1; }},
      {"blocks overlap", [](BlockIndex* x) { x->blocks[2].nOffset -= 1; }},
      {"offsets not ascending", [](BlockIndex* x) { std::swap(x->blocks[1].nOffset, x->blocks[2].nOffset); }},
      {"offset overflows", [](BlockIndex* x) { x->blocks[2].nOffset = UINT64_MAX; }},
      {"raw block shorter than the block", [](BlockIndex* x) { x->blocks[1].dwStored -= 1; }},
      {"compressed block as long as the block", [](BlockIndex* x) { x->blocks[0].dwStored = kTestBlock; }},
      {"compressed block of no bytes", [](BlockIndex* x) { x->blocks[0].dwStored = 0; }},
      {"stored length near 2^32", [](BlockIndex* x) { x->blocks[1].dwStored = UINT32_MAX; }},
      {"unknown kind", [](BlockIndex* x) { x->blocks[1].nKind = static_cast<BlockKind>(2); }},
  };
  for (const FieldCase& c : fieldCases) {
    SCOPED_TRACE(c.name);
    BlockIndex bad = good;
    c.damage(&bad);
    // FormatBlockIndex writes a correct trailer, so each refusal here comes from the field check
    // itself.
    std::string bytes = FormatBlockIndex(bad);
    BlockIndex out;
    EXPECT_FALSE(ParseBlockIndex(bytes.data(), bytes.size(), &out));
  }

  // Faults in the bytes; reseal says whether the trailer is recomputed after them.
  struct ByteCase {
    const char* name;
    std::function<void(std::string*)> damage;
    bool reseal;
  };
  // Offset 32 is the block count. "cut inside the last block" removes 16 bytes just before the
  // trailer and keeps the trailer in place.
  const ByteCase byteCases[] = {
      {"a bit flipped in a checksum", [](std::string* s) { (*s)[entry1 + 30] ^= 1; }, false},
      {"other magic", [](std::string* s) { (*s)[0] = 'Q'; }, true},
      {"next version", [](std::string* s) { Put32At(s, 8, kBlockIndexVersion + 1); }, true},
      {"block count not the file's", [](std::string* s) { Put32At(s, 32, 2); }, true},
      {"block count past the most", [](std::string* s) { Put32At(s, 32, kMaxBlocks + 1); }, true},
      {"reserved byte set", [=](std::string* s) { (*s)[entry1 + 21] = 1; }, true},
      {"cut inside the last block", [](std::string* s) { s->erase(s->size() - 20, 16); }, true},
      {"one block short",
       [](std::string* s) { s->erase(s->size() - 4 - kBlockEntryBytes, kBlockEntryBytes); }, true},
      {"bytes after the trailer", [](std::string* s) { s->append(4, '\0'); }, true},
      {"header only", [](std::string* s) { s->resize(kBlockIndexHeaderBytes); }, false},
      {"nothing", [](std::string* s) { s->clear(); }, false},
  };
  for (const ByteCase& c : byteCases) {
    SCOPED_TRACE(c.name);
    std::string bytes = FormatBlockIndex(good);
    c.damage(&bytes);
    // Without a reseal only the trailer check can refuse. With one, the structural check alone
    // must refuse.
    if (c.reseal) Reseal(&bytes);
    BlockIndex out;
    EXPECT_FALSE(ParseBlockIndex(bytes.data(), bytes.size(), &out));
  }
}

}  // namespace
