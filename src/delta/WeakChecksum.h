// The weak checksum of a block: a polynomial over the block's bytes, modulo 2^32, that rolls
// along a file one byte at a time. Its high bits mix every byte, so they index the search's
// filter. Portable: no Windows header; no state beyond the objects, safe on any thread.
#pragma once

#include <cstddef>
#include <cstdint>

// The polynomial's base: odd, so that multiplying by it loses no bit, with its bits spread.
constexpr uint32_t kWeakBase = 0x9E3779B1u;

// Weak checksum of len bytes at data: the sum of data[i] * kWeakBase^(len-1-i), modulo 2^32.
// Four bytes a step, so that the multiplications of a step run side by side: a whole block is
// taken afresh after every match.
inline uint32_t WeakChecksumOf(const uint8_t* data, size_t len) {
  constexpr uint32_t kBase2 = kWeakBase * kWeakBase, kBase3 = kBase2 * kWeakBase, kBase4 = kBase3 * kWeakBase;
  uint32_t h = 0;
  size_t i = 0;
  for (; i + 4 <= len; i += 4)
    h = h * kBase4 + data[i] * kBase3 + data[i + 1] * kBase2 + data[i + 2] * kWeakBase + data[i + 3];
  for (; i < len; ++i) h = h * kWeakBase + data[i];
  return h;
}

// Moves the checksum of a window of a fixed length one byte on: the byte leaving at the front
// taken out, the byte entering at the back taken in.
class CRollingWeak {
 public:
  // For windows of len bytes.
  explicit CRollingWeak(size_t len) {
    uint32_t power = 1;  // kWeakBase^len, the weight a byte has once it has left the window
    for (size_t i = 0; i < len; ++i) power *= kWeakBase;
    for (uint32_t b = 0; b < 256; ++b) m_out[b] = b * power;
  }
  // The checksum of the window one byte on.
  uint32_t Roll(uint32_t h, uint8_t leaving, uint8_t entering) const {
    return h * kWeakBase + entering - m_out[leaving];
  }

 private:
  uint32_t m_out[256];
};
