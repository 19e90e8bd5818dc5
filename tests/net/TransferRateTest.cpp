// The rate of a whole update: what it shows from the first bytes on, over its window, after
// bytes stop, and across the wrap of the millisecond clock.
#include "net/TransferRate.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct Arrival {
  uint32_t at;     // ms after the start value of the clock
  uint32_t bytes;  // received then
};

TEST(TransferRate, CountsTheBytesOfTheLastSecondsFromTheFirstByteOn) {
  struct Case {
    const char* what;
    uint32_t clockStart;
    std::vector<Arrival> arrivals;
    uint32_t lookAt;  // ms after the clock's start value
    uint32_t rate;    // bytes per second expected
  };
  const Case cases[] = {
      {"nothing yet", 1000, {}, 500, 0},
      // Right after the first chunk: over the shortest span, never zero.
      {"first chunk just in", 1000, {{0, 10240}}, 1, 10240 * 1000 / CTransferRate::kMinSpanMs},
      {"first second", 1000, {{0, 5000}, {400, 5000}, {900, 5000}}, 1000, 15000},
      // A steady 100 kB/s over ten seconds reads 100 kB/s, whatever came long before.
      {"steady", 1000,
       [] {
         std::vector<Arrival> v;
         for (uint32_t t = 0; t < 10000; t += 100) v.push_back({t, 10000});
         return v;
       }(),
       9999, 100000},
      {"stopped long ago", 1000, {{0, 50000}}, 3000 + CTransferRate::kSlotMs, 0},
      // The clock wraps between the bytes and the look.
      {"across the wrap", 0xFFFFFFFFu - 300, {{0, 6000}, {200, 6000}, {500, 6000}}, 1000, 18000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CTransferRate rate;
    uint64_t total = 0;
    for (const Arrival& a : c.arrivals) {
      rate.Add(a.bytes, c.clockStart + a.at);
      total += a.bytes;
    }
    uint32_t shown = rate.BytesPerSecond(c.clockStart + c.lookAt);
    // Slot edges may move a chunk in or out of the window by a small share.
    EXPECT_NEAR(static_cast<double>(shown), static_cast<double>(c.rate), c.rate * 0.1);
    EXPECT_EQ(rate.TotalBytes(), total);
  }
}

}  // namespace
