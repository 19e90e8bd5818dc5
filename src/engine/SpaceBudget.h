// Room on the disk for the stage of a run: the free space of the stage's volume, measured once
// the stage is cleared of what the run will not use, and what the run's files take of it, so
// that a run that cannot fit stops before it fills the disk. Portable: no Windows header.
//
// Threads: Begin on the worker before any transfer; Take from any transfer thread.
#pragma once

#include <cstdint>
#include <mutex>

// A file takes whole clusters on the disk; 4 KiB is NTFS's cluster on every volume below 16 TiB,
// and FAT32's up to 8 GiB (larger FAT32 clusters waste more, which the margin takes).
constexpr uint64_t kClusterBytes = 4096;
// Free space the run never counts on: the lists, records, copies' file-system entries and the
// switch journal it writes beside the stage, and room for the system and the player's programs,
// which misbehave on a disk with nothing free.
constexpr uint64_t kSpaceMarginBytes = 32ull * 1024 * 1024;

// Bytes a file of nBytes takes on the disk: whole clusters.
inline uint64_t DiskBytesOf(uint64_t nBytes) {
  return (nBytes + kClusterBytes - 1) / kClusterBytes * kClusterBytes;
}

class CSpaceBudget {
 public:
  // Starts the budget with nFree bytes free on the stage's volume, none taken yet. Without a
  // Begin, every Take succeeds (the free space could not be measured).
  void Begin(uint64_t nFree);
  // Takes the room of a file of nBytes; false, with nothing taken, when it does not fit beside
  // what is taken already with the margin.
  bool Take(uint64_t nBytes);
  // True when nBytes more would fit: Take without taking.
  bool Fits(uint64_t nBytes) const;
  // The disk bytes taken so far.
  uint64_t Taken() const;

 private:
  bool FitsLocked(uint64_t nBytes) const;

  mutable std::mutex m_mutex;
  bool m_bMeasured = false;
  uint64_t m_nFree = 0;
  uint64_t m_nTaken = 0;
};
