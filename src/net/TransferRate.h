// The transfer rate of a whole update: the bytes every transfer of it received over the last
// few seconds. Portable: no Windows header. Any thread adds and reads.
#pragma once

#include <cstdint>
#include <mutex>

class CTransferRate {
 public:
  // Bytes are counted in slots of this length; the rate covers the last kSlots of them, so a
  // change of pace shows within a few seconds and one slow read does not make it jump.
  static constexpr uint32_t kSlotMs = 250;
  static constexpr uint32_t kSlots = 12;
  // The rate of the first moments is taken over at least this long, so a first chunk that has
  // just arrived does not read as an absurd speed.
  static constexpr uint32_t kMinSpanMs = 500;

  // Counts dwBytes received at dwNowMs (a millisecond clock that may wrap).
  void Add(uint32_t dwBytes, uint32_t dwNowMs);
  // Bytes per second over the last kSlots slots (less at the start); 0 before any byte and
  // once no byte has come for that long.
  uint32_t BytesPerSecond(uint32_t dwNowMs) const;
  // Every byte counted since construction.
  uint64_t TotalBytes() const;

 private:
  mutable std::mutex m_mutex;
  uint32_t m_dwSlotBytes[kSlots] = {};
  uint32_t m_dwSlotNumber[kSlots] = {};  // which slot of the clock each entry holds
  bool m_bStarted = false;
  uint32_t m_dwFirstMs = 0;  // when the first byte came
  uint64_t m_nTotal = 0;
};
