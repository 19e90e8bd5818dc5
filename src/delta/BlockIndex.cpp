/*
 * Reads and writes the binary block index. ParseBlockIndex checks the magic, the version and the
 * trailing CRC-32 before trusting any field, then checks the bounds and the length, then requires
 * each entry to start where the previous stored block ended. It fills a local index and moves it
 * into *out only when every check passed. FormatBlockIndex writes the same layout with the
 * little-endian helpers and ends with the CRC-32 of everything before it.
 */
#include "delta/BlockIndex.h"

#include <cstring>
#include <utility>

#include "net/FileChecksum.h"

namespace {

// Little-endian: the bytes 01 02 03 04 give 0x04030201.
uint32_t Get32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

// The low word comes first, matching Put64.
uint64_t Get64(const uint8_t* p) { return Get32(p) | static_cast<uint64_t>(Get32(p + 4)) << 32; }

void Put32(std::string* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<char>(v >> (8 * i)));
}

void Put64(std::string* out, uint64_t v) {
  Put32(out, static_cast<uint32_t>(v));
  Put32(out, static_cast<uint32_t>(v >> 32));
}

// True when entry e can be block i of index: its kind known, its length fitting the kind.
bool EntryFits(const BlockIndex& index, size_t i, const BlockEntry& e) {
  uint32_t raw = index.RawLength(i);
  if (e.nKind == kBlockRaw) return e.dwStored == raw;
  // A zlib entry must be non-empty and strictly shorter than the raw block, so a 4096-byte block
  // stored in 4096 bytes must be marked raw.
  return e.nKind == kBlockZlib && e.dwStored > 0 && e.dwStored < raw;
}

}  // namespace

// The standard CRC-32, which Crc32Update gives from a start of 0.
uint32_t BlockCrcOf(const void* data, size_t len) { return Crc32Update(0, data, len); }

bool ParseBlockIndex(const void* data, size_t len, BlockIndex* out) {
  const auto* p = static_cast<const uint8_t*>(data);
  // At least 76 bytes, so the header reads and the trailer read below stay inside the buffer.
  if (len < kBlockIndexHeaderBytes + kBlockIndexTrailerBytes) return false;
  if (memcmp(p, kBlockIndexMagic, sizeof kBlockIndexMagic) != 0) return false;
  if (Get32(p + 8) != kBlockIndexVersion) return false;
  // The CRC covers every byte but the last four, so a damaged index is refused before any field is
  // used.
  if (Get32(p + len - kBlockIndexTrailerBytes) != BlockCrcOf(p, len - kBlockIndexTrailerBytes)) return false;

  BlockIndex index;
  index.dwBlockSize = Get32(p + 12);
  index.nFileSize = Get64(p + 16);
  index.nDataSize = Get64(p + 24);
  uint32_t count = Get32(p + 32);
  index.dwFileCrc = Get32(p + 36);
  memcpy(index.fileSha256.data(), p + 40, kSha256Bytes);
  if (index.dwBlockSize < kMinBlockSize || index.dwBlockSize > kMaxBlockSize) return false;
  // The count must equal the file's block count: 10000 bytes at 4096 gives 3 blocks. It is bounded
  // before the length arithmetic uses it.
  if (count > kMaxBlocks || count != BlockCountFor(index.nFileSize, index.dwBlockSize)) return false;
  // Exact length with nothing left over: 3 blocks need 72 + 168 + 4 = 244 bytes.
  if (len != kBlockIndexHeaderBytes + static_cast<size_t>(count) * kBlockEntryBytes + kBlockIndexTrailerBytes)
    return false;

  index.blocks.resize(count);
  uint64_t next = 0;  // where the next stored block must start
  const uint8_t* q = p + kBlockIndexHeaderBytes;
  for (uint32_t i = 0; i < count; ++i, q += kBlockEntryBytes) {
    BlockEntry& e = index.blocks[i];
    e.nOffset = Get64(q);
    e.dwStored = Get32(q + 8);
    e.dwWeak = Get32(q + 12);
    e.dwCrc = Get32(q + 16);
    // Only kinds 0 and 1 are accepted, with zero padding, so formatting gives back the same bytes.
    if (q[20] > kBlockZlib || q[21] != 0 || q[22] != 0 || q[23] != 0) return false;
    e.nKind = static_cast<BlockKind>(q[20]);
    memcpy(e.strong.data(), q + 24, kSha256Bytes);
    // Stored blocks chain with no gap: block 0 at offset 0, each later block at the previous
    // offset plus the previous stored length.
    if (e.nOffset != next || !EntryFits(index, i, e)) return false;
    next += e.dwStored;  // at most 2^20 blocks of 2^20 bytes: no overflow
  }
  // The stored lengths must add up to exactly the data file's size.
  if (next != index.nDataSize) return false;
  *out = std::move(index);
  return true;
}

std::string FormatBlockIndex(const BlockIndex& index) {
  std::string out(kBlockIndexMagic, sizeof kBlockIndexMagic);
  out.reserve(kBlockIndexHeaderBytes + index.blocks.size() * kBlockEntryBytes + kBlockIndexTrailerBytes);
  Put32(&out, kBlockIndexVersion);
  Put32(&out, index.dwBlockSize);
  Put64(&out, index.nFileSize);
  Put64(&out, index.nDataSize);
  Put32(&out, static_cast<uint32_t>(index.blocks.size()));
  Put32(&out, index.dwFileCrc);
  out.append(reinterpret_cast<const char*>(index.fileSha256.data()), kSha256Bytes);
  for (const BlockEntry& e : index.blocks) {
    Put64(&out, e.nOffset);
    Put32(&out, e.dwStored);
    Put32(&out, e.dwWeak);
    Put32(&out, e.dwCrc);
    // The kind is below 256, so the four little-endian bytes are the kind and three zeros.
    Put32(&out, e.nKind);  // the kind byte and three zero bytes
    out.append(reinterpret_cast<const char*>(e.strong.data()), kSha256Bytes);
  }
  // The trailer is written last, over every byte already in out, which is what ParseBlockIndex
  // recomputes.
  Put32(&out, BlockCrcOf(out.data(), out.size()));
  return out;
}
