// Small files for the block delta tests, made in memory: random blocks to compose files from,
// and the block data of a file.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

#include "delta/BlockIndex.h"
#include "delta/BlockWriter.h"
#include "delta/ByteStreams.h"

// The block size of the tests: the least a stored index may have, so that files stay small.
constexpr uint32_t kTestBlock = kMinBlockSize;

// n bytes that do not compress and repeat nowhere, the same for the same seed.
inline std::string RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(gen());
  return s;
}

// n bytes of words that compress well, the same for the same seed.
inline std::string TextBytes(size_t n, uint32_t seed) {
  static const char* const kWords[] = {"castle ", "river ", "sword ", "gold ", "map\r\n", "quest ", "npc=7 "};
  std::mt19937 gen(seed);
  std::string s;
  while (s.size() < n) s += kWords[gen() % 7];
  s.resize(n);
  return s;
}

// The index and the data file of bytes cut into blocks of blockSize.
struct BlockData {
  BlockIndex index;
  std::string data;
};

inline BlockData MakeBlockData(const std::string& bytes, uint32_t blockSize = kTestBlock) {
  BlockData out;
  CMemorySource source(bytes.data(), bytes.size());
  CStringSink sink;
  EXPECT_TRUE(WriteBlockData(source, blockSize, sink, &out.index));
  out.data = sink.Bytes();
  return out;
}
