// The weak checksum is part of the stored index: taken afresh (four bytes a step) and rolled, it
// must be the sum the index format defines, for every window length and offset.
#include "delta/WeakChecksum.h"

#include <gtest/gtest.h>

#include <string>

#include "DeltaFixture.h"

namespace {

// The definition: the sum of data[i] * kWeakBase^(len-1-i), modulo 2^32.
uint32_t Defined(const uint8_t* data, size_t len) {
  uint32_t sum = 0;
  for (size_t i = 0; i < len; ++i) {
    uint32_t weight = 1;
    for (size_t k = i + 1; k < len; ++k) weight *= kWeakBase;
    sum += data[i] * weight;
  }
  return sum;
}

TEST(WeakChecksum, AfreshAndRolledAreTheDefinedSum) {
  EXPECT_EQ(WeakChecksumOf(reinterpret_cast<const uint8_t*>("abc"), 3),
            ('a' * kWeakBase + 'b') * kWeakBase + 'c');
  const std::string text = RandomBytes(400, 3);
  const auto* p = reinterpret_cast<const uint8_t*>(text.data());
  for (size_t len : {1, 3, 4, 5, 8, 131}) {
    SCOPED_TRACE(len);
    CRollingWeak roll(len);
    uint32_t h = WeakChecksumOf(p, len);
    for (size_t at = 0;; ++at) {
      ASSERT_EQ(h, Defined(p + at, len)) << at;
      ASSERT_EQ(h, WeakChecksumOf(p + at, len)) << at;
      if (at + len == text.size()) break;
      h = roll.Roll(h, p[at], p[at + len]);
    }
  }
}

}  // namespace
