#include "delta/BlockWriter.h"

#include <zlib.h>

#include <memory>
#include <vector>

#include "delta/WeakChecksum.h"
#include "net/FileChecksum.h"

namespace {

// zlib's default: within a few per cent of its best on text and assets at a third of the
// time, so that publishing a large release stays near the speed of gzip -6 over the same bytes.
constexpr int kCompressionLevel = 6;

}  // namespace

bool WriteBlockData(CByteSource& source, uint32_t dwBlockSize, CByteSink& data, BlockIndex* index) {
  if (dwBlockSize < kMinBlockSize || dwBlockSize > kMaxBlockSize) return false;
  std::vector<uint8_t> raw(dwBlockSize);
  std::vector<uint8_t> packed(compressBound(dwBlockSize));
  BlockIndex out;
  out.dwBlockSize = dwBlockSize;
  uint32_t crc = kCrcStart;
  CSha256 whole;
  for (;;) {
    long long got = ReadUpTo(source, raw.data(), raw.size());
    if (got < 0) return false;
    if (got == 0) break;
    if (out.blocks.size() == kMaxBlocks) return false;
    auto len = static_cast<uint32_t>(got);
    BlockEntry e;
    e.nOffset = out.nDataSize;
    e.dwWeak = WeakChecksumOf(raw.data(), len);
    e.dwCrc = BlockCrcOf(raw.data(), len);
    if (!Sha256Of(raw.data(), len, &e.strong) || !whole.Update(raw.data(), len)) return false;
    crc = Crc32Update(crc, raw.data(), len);
    uLongf packedLen = static_cast<uLongf>(packed.size());
    if (compress2(packed.data(), &packedLen, raw.data(), len, kCompressionLevel) != Z_OK) return false;
    const uint8_t* stored = raw.data();
    e.dwStored = len;
    if (packedLen < len) {
      stored = packed.data();
      e.dwStored = static_cast<uint32_t>(packedLen);
      e.nKind = kBlockZlib;
    }
    if (!data.Write(stored, e.dwStored)) return false;
    out.nDataSize += e.dwStored;
    out.nFileSize += len;
    out.blocks.push_back(e);
    if (len < dwBlockSize) break;  // the short last block: the source has ended
  }
  if (!whole.Finish(&out.fileSha256)) return false;
  out.dwFileCrc = crc;
  *index = std::move(out);
  return true;
}
