#include "delta/BlockSearch.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "delta/WeakChecksum.h"

namespace {

// Bytes read from the old copy at a time: few calls and few moves of the kept window.
constexpr size_t kReadChunk = 1 << 20;
// Filter bits per block: one offset in 256 or fewer passes the filter by chance and pays a
// table look-up, the rest cost one bit test.
constexpr size_t kFilterBitsPerBlock = 256;
// The filter's bounds: small enough to stay in the cache (8 MiB at most).
constexpr unsigned kMinFilterBits = 16, kMaxFilterBits = 26;

// The old copy's bytes around the search's window, read in large chunks as the window moves.
class CWindowBuffer {
 public:
  CWindowBuffer(CByteSource& source, size_t window) : m_source(source), m_buf(window + kReadChunk) {}

  // Makes the bytes [pos, pos + len) of the old copy present (len at most the window given,
  // pos never below an earlier pos); false when the copy ends before them or a read fails.
  bool Ensure(uint64_t pos, size_t len) {
    while (pos + len > End()) {
      if (m_bEnded) return false;
      size_t keep = static_cast<size_t>(End() - pos);
      memmove(m_buf.data(), At(pos), keep);
      m_nStart = pos;
      long long got = ReadUpTo(m_source, m_buf.data() + keep, m_buf.size() - keep);
      if (got < 0) m_bFailed = true;
      if (got < static_cast<long long>(m_buf.size() - keep)) m_bEnded = true;
      m_nHeld = keep + static_cast<size_t>(got < 0 ? 0 : got);
    }
    return true;
  }
  const uint8_t* At(uint64_t pos) const { return m_buf.data() + (pos - m_nStart); }
  uint64_t End() const { return m_nStart + m_nHeld; }
  bool Failed() const { return m_bFailed; }

 private:
  CByteSource& m_source;
  std::vector<uint8_t> m_buf;
  uint64_t m_nStart = 0;  // offset in the old copy of m_buf[0]
  size_t m_nHeld = 0;
  bool m_bEnded = false, m_bFailed = false;
};

// The full-length blocks, by weak checksum, behind a bit filter on the checksum's high bits.
class CBlockTable {
 public:
  using Entry = std::pair<uint32_t, uint32_t>;  // weak checksum, block number

  CBlockTable(const BlockIndex& index, size_t count) {
    for (size_t i = 0; i < count; ++i)
      m_byWeak.emplace_back(index.blocks[i].dwWeak, static_cast<uint32_t>(i));
    std::sort(m_byWeak.begin(), m_byWeak.end());
    unsigned bits = kMinFilterBits;
    while (bits < kMaxFilterBits && (size_t{1} << bits) < count * kFilterBitsPerBlock) ++bits;
    m_nShift = 32 - bits;
    m_filter.assign((size_t{1} << bits) / 32, 0);
    for (const auto& entry : m_byWeak) {
      uint32_t k = entry.first >> m_nShift;
      m_filter[k / 32] |= 1u << (k % 32);
    }
  }
  bool MayHave(uint32_t weak) const {
    uint32_t k = weak >> m_nShift;
    return (m_filter[k / 32] >> (k % 32)) & 1;
  }
  // The blocks whose weak checksum is weak, as [first, last) of (weak, block) pairs.
  std::pair<const Entry*, const Entry*> With(uint32_t weak) const {
    auto first = std::lower_bound(m_byWeak.begin(), m_byWeak.end(), std::make_pair(weak, uint32_t{0}));
    auto last = first;
    while (last != m_byWeak.end() && last->first == weak) ++last;
    return {m_byWeak.data() + (first - m_byWeak.begin()), m_byWeak.data() + (last - m_byWeak.begin())};
  }

 private:
  std::vector<Entry> m_byWeak;
  std::vector<uint32_t> m_filter;  // 32-bit words: the 32-bit build shifts them in one step
  unsigned m_nShift = 0;
};

// One search: the index, its tables, and what was found so far.
class CSearch {
 public:
  CSearch(const BlockIndex& index, std::vector<uint64_t>* found)
      : m_index(index),
        m_nBlock(index.dwBlockSize),
        m_nLast(index.blocks.size() - 1),
        m_nShort(index.RawLength(m_nLast)),
        m_bShortOpen(m_nShort < m_nBlock),
        m_table(index, m_bShortOpen ? m_nLast : m_nLast + 1),
        m_rollFull(m_nBlock),
        m_rollShort(m_nShort),
        m_dwShortWeak(index.blocks[m_nLast].dwWeak),
        m_found(*found) {}

  bool Run(CByteSource& old);

 private:
  // Rolls the window from p towards last while no block can start at it (the filter refuses the
  // full window's checksum and, with kShort, the short window's is not the short block's);
  // returns where it stopped, with both checksums of that window.
  template <bool kShort>
  const uint8_t* Skip(const uint8_t* p, const uint8_t* last, uint32_t* h, uint32_t* hs) const {
    uint32_t full = *h, part = *hs;
    while (p < last && !m_table.MayHave(full) && !(kShort && part == m_dwShortWeak)) {
      full = m_rollFull.Roll(full, p[0], p[m_nBlock]);
      if (kShort) part = m_rollShort.Roll(part, p[0], p[m_nShort]);
      ++p;
    }
    *h = full;
    *hs = part;
    return p;
  }

  // Sets the blocks of the table whose weak checksum and CRC-32 the window at p has; true when
  // there is one.
  bool ConfirmFull(uint32_t weak, const uint8_t* p, uint64_t pos);
  // Sets the short last block when the window of its length at p has its checksums.
  void ConfirmShort(const uint8_t* p, uint64_t pos);

  const BlockIndex& m_index;
  const size_t m_nBlock;
  const size_t m_nLast;
  const size_t m_nShort;  // length of the last block
  bool m_bShortOpen;      // the last block is short and not found yet
  CBlockTable m_table;
  const CRollingWeak m_rollFull, m_rollShort;
  const uint32_t m_dwShortWeak;
  std::vector<uint64_t>& m_found;
};

bool CSearch::ConfirmFull(uint32_t weak, const uint8_t* p, uint64_t pos) {
  auto range = m_table.With(weak);
  if (range.first == range.second) return false;
  const uint32_t crc = BlockCrcOf(p, m_nBlock);
  bool matched = false;
  for (auto it = range.first; it != range.second; ++it) {
    if (m_index.blocks[it->second].dwCrc != crc) continue;
    matched = true;
    if (m_found[it->second] == kBlockNotFound) m_found[it->second] = pos;
  }
  return matched;
}

void CSearch::ConfirmShort(const uint8_t* p, uint64_t pos) {
  if (BlockCrcOf(p, m_nShort) != m_index.blocks[m_nLast].dwCrc) return;
  m_found[m_nLast] = pos;
  m_bShortOpen = false;
}

bool CSearch::Run(CByteSource& old) {
  CWindowBuffer win(old, m_nBlock + 1);
  uint64_t pos = 0;   // offset of the window in the old copy
  bool fresh = true;  // the checksums are to be taken afresh at pos, after a match
  uint32_t h = 0, hs = 0;
  // Every offset where a whole block fits: roll, test the filter, confirm by the CRC-32.
  while (win.Ensure(pos, m_nBlock)) {
    const uint8_t* const start = win.At(pos);
    if (fresh) {
      h = WeakChecksumOf(start, m_nBlock);
      if (m_bShortOpen) hs = WeakChecksumOf(start, m_nShort);
      fresh = false;
    }
    // Rolling needs the byte after the window: from here on, it waits for more bytes.
    const uint8_t* const last = win.At(win.End() - m_nBlock);
    const uint8_t* p = start;
    for (;;) {
      p = m_bShortOpen ? Skip<true>(p, last, &h, &hs) : Skip<false>(p, last, &h, &hs);
      const uint64_t at = pos + static_cast<uint64_t>(p - start);
      // The short last block first: a full block found here moves the window past it.
      if (m_bShortOpen && hs == m_dwShortWeak) ConfirmShort(p, at);
      if (m_table.MayHave(h) && ConfirmFull(h, p, at)) {
        pos = at + m_nBlock;
        fresh = true;
        break;
      }
      if (p == last) {
        pos = at;
        break;
      }
      h = m_rollFull.Roll(h, p[0], p[m_nBlock]);
      hs = m_rollShort.Roll(hs, p[0], p[m_nShort]);
      ++p;
    }
    if (fresh) continue;
    // Roll once more past the held bytes, or end: no offset further on holds a whole block.
    if (!win.Ensure(pos, m_nBlock + 1)) {
      ++pos;
      break;
    }
    const uint8_t* q = win.At(pos);
    h = m_rollFull.Roll(h, q[0], q[m_nBlock]);
    hs = m_rollShort.Roll(hs, q[0], q[m_nShort]);
    ++pos;
  }
  if (win.Failed()) return false;
  // The offsets near the end where only the short last block fits (the whole copy, when it is
  // shorter than a block); the buffer holds them all.
  uint64_t end = win.End();
  if (m_bShortOpen && pos + m_nShort <= end) {
    win.Ensure(pos, static_cast<size_t>(end - pos));  // held already
    const uint8_t* p = win.At(pos);
    hs = WeakChecksumOf(p, m_nShort);
    for (; m_bShortOpen; ++p, ++pos) {
      if (hs == m_dwShortWeak) ConfirmShort(p, pos);
      if (pos + m_nShort == end) break;
      hs = m_rollShort.Roll(hs, p[0], p[m_nShort]);
    }
  }
  return !win.Failed();
}

}  // namespace

bool FindBlocks(const BlockIndex& index, CByteSource& old, std::vector<uint64_t>* found) {
  found->assign(index.blocks.size(), kBlockNotFound);
  if (index.blocks.empty()) return true;
  return CSearch(index, found).Run(old);
}
