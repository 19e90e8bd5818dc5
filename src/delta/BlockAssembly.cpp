#include "delta/BlockAssembly.h"

#include <zlib.h>

#include "delta/BlockSearch.h"

namespace {

// A zlib inflater reused for every block of one assembly.
class CInflater {
 public:
  CInflater() { m_bReady = inflateInit(&m_stream) == Z_OK; }
  ~CInflater() {
    if (m_bReady) inflateEnd(&m_stream);
  }
  CInflater(const CInflater&) = delete;
  CInflater& operator=(const CInflater&) = delete;

  // True when in is one whole zlib stream, nothing after it, that inflates to exactly outLen
  // bytes at out.
  bool Inflate(const uint8_t* in, size_t inLen, uint8_t* out, size_t outLen) {
    if (!m_bReady || inflateReset(&m_stream) != Z_OK) return false;
    m_stream.next_in = const_cast<Bytef*>(in);
    m_stream.avail_in = static_cast<uInt>(inLen);
    m_stream.next_out = out;
    m_stream.avail_out = static_cast<uInt>(outLen);
    // Z_FINISH with room for the whole block: one call ends the stream or finds it wrong.
    return inflate(&m_stream, Z_FINISH) == Z_STREAM_END && m_stream.avail_in == 0 && m_stream.avail_out == 0;
  }

 private:
  z_stream m_stream{};
  bool m_bReady = false;
};

}  // namespace

AssemblyResult AssembleFile(const BlockIndex& index, const std::vector<uint64_t>& found, CRandomSource* old,
                            CByteSource& fetched, CByteSink& out) {
  std::vector<uint8_t> block(index.dwBlockSize);
  std::vector<uint8_t> stored(index.dwBlockSize);
  CInflater inflater;
  for (size_t i = 0; i < index.blocks.size(); ++i) {
    const BlockEntry& e = index.blocks[i];
    const uint32_t len = index.RawLength(i);
    if (found[i] != kBlockNotFound) {
      if (old == nullptr || !old->ReadAt(found[i], block.data(), len)) return kOldCopyUnreadable;
    } else if (e.nKind == kBlockRaw) {
      if (e.dwStored != len || !ReadExactly(fetched, block.data(), len)) return kFetchedShort;
    } else {
      if (e.dwStored > stored.size() || !ReadExactly(fetched, stored.data(), e.dwStored))
        return kFetchedShort;
      if (!inflater.Inflate(stored.data(), e.dwStored, block.data(), len)) return kInflateFailed;
    }
    Sha256Digest digest;
    if (!Sha256Of(block.data(), len, &digest)) return kHashFailed;
    if (digest != e.strong) return kBlockHashDiffers;
    if (!out.Write(block.data(), len)) return kSinkFailed;
  }
  uint8_t extra;
  long long more = fetched.Read(&extra, 1);
  if (more < 0) return kFetchedShort;
  return more == 0 ? kAssembled : kFetchedTooLong;
}
