/*
 * One mutex guards the budget: Begin resets it, and Take checks and adds cluster-rounded bytes in
 * one locked step, so two transfers cannot both claim the last room.
 */
#include "engine/SpaceBudget.h"

void CSpaceBudget::Begin(uint64_t nFree) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_bMeasured = true;
  m_nFree = nFree;
  m_nTaken = 0;
}

bool CSpaceBudget::FitsLocked(uint64_t nBytes) const {
  if (!m_bMeasured) return true;
  // Each step is checked against what is left, so no sum can wrap.
  if (m_nFree < kSpaceMarginBytes || m_nFree - kSpaceMarginBytes < m_nTaken) return false;
  // The last test fails only when the rounding wrapped past 2^64, for an nBytes within 4095 of it.
  return DiskBytesOf(nBytes) <= m_nFree - kSpaceMarginBytes - m_nTaken && DiskBytesOf(nBytes) >= nBytes;
}

bool CSpaceBudget::Fits(uint64_t nBytes) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return FitsLocked(nBytes);
}

bool CSpaceBudget::Take(uint64_t nBytes) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (!FitsLocked(nBytes)) return false;
  m_nTaken += DiskBytesOf(nBytes);
  return true;
}

uint64_t CSpaceBudget::Taken() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_nTaken;
}
