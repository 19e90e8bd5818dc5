#include "net/TransferRate.h"

void CTransferRate::Add(uint32_t dwBytes, uint32_t dwNowMs) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (!m_bStarted) {
    m_bStarted = true;
    m_dwFirstMs = dwNowMs;
  }
  // Slots are counted from the first byte, so the wrap of the clock moves nothing.
  uint32_t dwSlot = (dwNowMs - m_dwFirstMs) / kSlotMs;
  uint32_t& dwBytesThere = m_dwSlotBytes[dwSlot % kSlots];
  if (m_dwSlotNumber[dwSlot % kSlots] != dwSlot) {
    m_dwSlotNumber[dwSlot % kSlots] = dwSlot;
    dwBytesThere = 0;
  }
  dwBytesThere += dwBytes;
  m_nTotal += dwBytes;
}

uint32_t CTransferRate::BytesPerSecond(uint32_t dwNowMs) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (!m_bStarted) return 0;
  uint32_t dwSince = dwNowMs - m_dwFirstMs;
  uint32_t dwSlot = dwSince / kSlotMs;
  uint64_t nBytes = 0;
  for (uint32_t i = 0; i < kSlots; ++i)
    if (dwSlot - m_dwSlotNumber[i] < kSlots) nBytes += m_dwSlotBytes[i];
  // The slots cover the current one so far and the kSlots - 1 whole ones before it; after a
  // recent start only the time since the first byte.
  uint32_t dwSpan = (kSlots - 1) * kSlotMs + dwSince % kSlotMs;
  if (dwSince < dwSpan) dwSpan = dwSince;
  if (dwSpan < kMinSpanMs) dwSpan = kMinSpanMs;
  uint64_t nRate = nBytes * 1000 / dwSpan;
  return nRate > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(nRate);
}

uint64_t CTransferRate::TotalBytes() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_nTotal;
}
