// A file of one block fetched as its data file alone: the index rebuilt from the stored block
// must be the very index the publisher wrote (its SHA-256 is all the block list gives), for
// blocks stored compressed and raw, and any other data must be refused.
#include "delta/OneBlockObject.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "delta/BlockWriter.h"

namespace {

// The block data the publisher writes for bytes: the stored blocks, the index and its SHA-256.
struct Written {
  std::string data;
  std::string index;
  Sha256Digest digest{};
};

Written Write(const std::string& bytes) {
  Written w;
  CMemorySource source(bytes.data(), bytes.size());
  CStringSink data;
  BlockIndex index;
  EXPECT_TRUE(WriteBlockData(source, kBlockSize, data, &index));
  w.data = data.Bytes();
  w.index = FormatBlockIndex(index);
  EXPECT_TRUE(Sha256Of(w.index.data(), w.index.size(), &w.digest));
  return w;
}

std::string Noise(size_t n) {
  std::mt19937 rng(5);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

TEST(OneBlockObject, RebuildsThePublishersIndex) {
  const struct {
    const char* what;
    std::string bytes;
    BlockKind kind;
  } cases[] = {
      {"one byte (raw: zlib would be longer)", "x", kBlockRaw},
      {"text (zlib)", std::string(3000, 'a') + "b", kBlockZlib},
      {"noise (raw)", Noise(40000), kBlockRaw},
      {"a whole block of noise", Noise(kBlockSize), kBlockRaw},
      {"a whole block of text", std::string(kBlockSize, 't'), kBlockZlib},
  };
  for (const auto& c : cases) {
    Written w = Write(c.bytes);
    ASSERT_TRUE(IsOneBlockRow(w.index.size(), w.data.size())) << c.what;
    BlockIndex index;
    ASSERT_TRUE(RebuildOneBlockIndex(w.data.data(), w.data.size(), w.digest, &index)) << c.what;
    EXPECT_EQ(FormatBlockIndex(index), w.index) << c.what;
    ASSERT_EQ(index.blocks.size(), 1u);
    EXPECT_EQ(index.blocks[0].nKind, c.kind) << c.what;
  }
}

TEST(OneBlockObject, RefusesAnyOtherData) {
  Written text = Write(std::string(3000, 'a') + "b");
  Written noise = Write(Noise(1000));
  BlockIndex index;
  std::string changed = text.data;
  changed[changed.size() / 2] ^= 0x10;
  const struct {
    const char* what;
    std::string data;
    Sha256Digest digest;
  } cases[] = {
      {"another file's data", noise.data, text.digest},
      {"a stored byte changed", changed, text.digest},
      {"a byte after the stream", text.data + "x", text.digest},
      {"cut short", text.data.substr(0, text.data.size() - 1), text.digest},
      {"noise with a byte changed", "y" + noise.data.substr(1), noise.digest},
      {"nothing", "", noise.digest},
      {"longer than a block", Noise(kBlockSize + 1), noise.digest},
  };
  for (const auto& c : cases)
    EXPECT_FALSE(RebuildOneBlockIndex(c.data.data(), c.data.size(), c.digest, &index)) << c.what;

  // Rows of more than one block, or data no block of kBlockSize is stored in, fetch their index.
  Written two = Write(Noise(kBlockSize + 1));
  EXPECT_FALSE(IsOneBlockRow(two.index.size(), two.data.size()));
  EXPECT_FALSE(IsOneBlockRow(kOneBlockIndexBytes, kBlockSize + 1));
  EXPECT_FALSE(IsOneBlockRow(kOneBlockIndexBytes, 0));
}

}  // namespace
