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
  CBlockTable(const BlockIndex& index, size_t count) {
    for (size_t i = 0; i < count; ++i) m_byWeak.emplace_back(index.blocks[i].dwWeak, static_cast<uint32_t>(i));
    std::sort(m_byWeak.begin(), m_byWeak.end());
    unsigned bits = kMinFilterBits;
    while (bits < kMaxFilterBits && (size_t{1} << bits) < count * kFilterBitsPerBlock) ++bits;
    m_nShift = 32 - bits;
    m_filter.assign((size_t{1} << bits) / 64, 0);
    for (const auto& entry : m_byWeak) {
      uint32_t k = entry.first >> m_nShift;
      m_filter[k / 64] |= uint64_t{1} << (k % 64);
    }
  }
  bool MayHave(uint32_t weak) const {
    uint32_t k = weak >> m_nShift;
    return (m_filter[k / 64] >> (k % 64)) & 1;
  }
  // The blocks whose weak checksum is weak, as [first, last) of (weak, block) pairs.
  std::pair<const std::pair<uint32_t, uint32_t>*, const std::pair<uint32_t, uint32_t>*> With(uint32_t weak) const {
    auto first = std::lower_bound(m_byWeak.begin(), m_byWeak.end(), std::make_pair(weak, uint32_t{0}));
    auto last = first;
    while (last != m_byWeak.end() && last->first == weak) ++last;
    return {m_byWeak.data() + (first - m_byWeak.begin()), m_byWeak.data() + (last - m_byWeak.begin())};
  }

 private:
  std::vector<std::pair<uint32_t, uint32_t>> m_byWeak;
  std::vector<uint64_t> m_filter;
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
        m_found(*found) {}

  bool Run(CByteSource& old);

 private:
  // Sets the blocks of the table whose content the window at p holds; 1 when there is one,
  // 0 when none, -1 when the hash failed.
  int ConfirmFull(uint32_t weak, const uint8_t* p, uint64_t pos);
  // Sets the short last block when the window of its length at p holds it; false when the
  // hash failed.
  bool ConfirmShort(const uint8_t* p, uint64_t pos);

  const BlockIndex& m_index;
  const size_t m_nBlock;
  const size_t m_nLast;
  const size_t m_nShort;  // length of the last block
  bool m_bShortOpen;      // the last block is short and not found yet
  CBlockTable m_table;
  std::vector<uint64_t>& m_found;
};

int CSearch::ConfirmFull(uint32_t weak, const uint8_t* p, uint64_t pos) {
  auto range = m_table.With(weak);
  if (range.first == range.second) return 0;
  Sha256Digest digest;
  if (!Sha256Of(p, m_nBlock, &digest)) return -1;
  int matched = 0;
  for (auto it = range.first; it != range.second; ++it) {
    if (m_index.blocks[it->second].strong != digest) continue;
    matched = 1;
    if (m_found[it->second] == kBlockNotFound) m_found[it->second] = pos;
  }
  return matched;
}

bool CSearch::ConfirmShort(const uint8_t* p, uint64_t pos) {
  Sha256Digest digest;
  if (!Sha256Of(p, m_nShort, &digest)) return false;
  if (digest == m_index.blocks[m_nLast].strong) {
    m_found[m_nLast] = pos;
    m_bShortOpen = false;
  }
  return true;
}

bool CSearch::Run(CByteSource& old) {
  CWindowBuffer win(old, m_nBlock + 1);
  const CRollingWeak rollFull(m_nBlock), rollShort(m_nShort);
  const uint32_t shortWeak = m_index.blocks[m_nLast].dwWeak;
  uint64_t pos = 0;   // offset of the window in the old copy
  bool fresh = true;  // the checksums are to be taken afresh at pos, after a match
  uint32_t h = 0, hs = 0;
  // Every offset where a whole block fits: roll, test the filter, confirm by the hash.
  while (win.Ensure(pos, m_nBlock)) {
    const uint8_t* p = win.At(pos);
    if (fresh) {
      h = WeakChecksumOf(p, m_nBlock);
      hs = WeakChecksumOf(p, m_nShort);
      fresh = false;
    }
    // Rolling needs the byte after the window: from this offset on, it waits for more bytes.
    const uint64_t stop = win.End() - m_nBlock;
    for (;;) {
      // The short last block first: a full block found here would move the window past it.
      if (m_bShortOpen && hs == shortWeak && !ConfirmShort(p, pos)) return false;
      if (m_table.MayHave(h)) {
        int r = ConfirmFull(h, p, pos);
        if (r < 0) return false;
        if (r > 0) {
          pos += m_nBlock;
          fresh = true;
          break;
        }
      }
      if (pos >= stop) break;
      h = rollFull.Roll(h, p[0], p[m_nBlock]);
      hs = rollShort.Roll(hs, p[0], p[m_nShort]);
      ++p;
      ++pos;
    }
    if (fresh) continue;
    // Roll once more past the held bytes, or end: no offset further on holds a whole block.
    if (!win.Ensure(pos, m_nBlock + 1)) {
      ++pos;
      break;
    }
    p = win.At(pos);
    h = rollFull.Roll(h, p[0], p[m_nBlock]);
    hs = rollShort.Roll(hs, p[0], p[m_nShort]);
    ++pos;
  }
  if (win.Failed()) return false;
  // The offsets near the end where only the short last block fits (the whole copy, when it is
  // shorter than a block); the buffer holds them all.
  uint64_t end = win.End();
  if (m_bShortOpen && pos + m_nShort <= end) {
    if (!win.Ensure(pos, static_cast<size_t>(end - pos))) return false;
    const uint8_t* p = win.At(pos);
    hs = WeakChecksumOf(p, m_nShort);
    for (; m_bShortOpen; ++p, ++pos) {
      if (hs == shortWeak && !ConfirmShort(p, pos)) return false;
      if (pos + m_nShort == end) break;
      hs = rollShort.Roll(hs, p[0], p[m_nShort]);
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
