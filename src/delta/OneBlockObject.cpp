#include "delta/OneBlockObject.h"

#include <zlib.h>

#include <vector>

#include "delta/BlockWriter.h"
#include "delta/WeakChecksum.h"
#include "net/FileChecksum.h"

namespace {

// Inflates one whole zlib stream, with nothing after it, of at most out->size() bytes into out;
// its length, or 0 when in is no such stream.
size_t InflateWhole(const uint8_t* in, size_t inLen, std::vector<uint8_t>* out) {
  z_stream stream{};
  if (inflateInit(&stream) != Z_OK) return 0;
  stream.next_in = const_cast<Bytef*>(in);
  stream.avail_in = static_cast<uInt>(inLen);
  stream.next_out = out->data();
  stream.avail_out = static_cast<uInt>(out->size());
  int result = inflate(&stream, Z_FINISH);
  size_t len = out->size() - stream.avail_out;
  inflateEnd(&stream);
  return result == Z_STREAM_END && stream.avail_in == 0 ? len : 0;
}

// The index the publisher writes for the file raw of one block, stored as nStored bytes of kind.
bool IndexOf(const uint8_t* raw, size_t len, uint32_t nStored, BlockKind kind, BlockIndex* index) {
  BlockIndex out;
  out.dwBlockSize = kBlockSize;
  out.nFileSize = len;
  out.nDataSize = nStored;
  out.dwFileCrc = Crc32Update(kCrcStart, raw, len);
  if (!Sha256Of(raw, len, &out.fileSha256)) return false;
  BlockEntry e;
  e.dwStored = nStored;
  e.dwWeak = WeakChecksumOf(raw, len);
  e.dwCrc = BlockCrcOf(raw, len);
  e.nKind = kind;
  e.strong = out.fileSha256;
  out.blocks.push_back(e);
  *index = std::move(out);
  return true;
}

// True when the index of raw, stored as nStored bytes of kind, has the SHA-256 want.
bool IsTheIndex(const uint8_t* raw, size_t len, uint32_t nStored, BlockKind kind, const Sha256Digest& want,
                BlockIndex* index) {
  Sha256Digest digest;
  if (!IndexOf(raw, len, nStored, kind, index)) return false;
  std::string bytes = FormatBlockIndex(*index);
  return Sha256Of(bytes.data(), bytes.size(), &digest) && digest == want;
}

}  // namespace

bool IsOneBlockRow(uint64_t nIndexSize, uint64_t nDataSize) {
  return nIndexSize == kOneBlockIndexBytes && nDataSize > 0 && nDataSize <= kBlockSize;
}

bool RebuildOneBlockIndex(const void* stored, size_t nStored, const Sha256Digest& indexDigest,
                          BlockIndex* index) {
  if (nStored == 0 || nStored > kBlockSize) return false;
  const auto* bytes = static_cast<const uint8_t*>(stored);
  const auto nLen = static_cast<uint32_t>(nStored);
  // A zlib block is shorter than the block it holds; the publisher stores a block raw only when
  // zlib does not shrink it. A raw block that happens to read as zlib is told apart by the digest.
  std::vector<uint8_t> raw(kBlockSize);
  size_t len = InflateWhole(bytes, nStored, &raw);
  if (len > nStored && IsTheIndex(raw.data(), len, nLen, kBlockZlib, indexDigest, index)) return true;
  return IsTheIndex(bytes, nStored, nLen, kBlockRaw, indexDigest, index);
}
