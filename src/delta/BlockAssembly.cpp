/*
 * Rebuilds a file block by block from three sources and writes each block to out only after its
 * SHA-256 equals the index entry's. A block comes from the old copy at its found offset, from the
 * fetched stream as raw bytes, or from the fetched stream inflated. The fetched stream must end
 * exactly after the last block.
 */
#include "delta/BlockAssembly.h"

#include "delta/BlockInflater.h"
#include "delta/BlockSearch.h"

AssemblyResult AssembleFile(const BlockIndex& index, const std::vector<uint64_t>& found, CRandomSource* old,
                            CByteSource& fetched, CByteSink& out) {
  std::vector<uint8_t> block(index.dwBlockSize);
  std::vector<uint8_t> stored(index.dwBlockSize);
  CBlockInflater inflater;
  for (size_t i = 0; i < index.blocks.size(); ++i) {
    const BlockEntry& e = index.blocks[i];
    const uint32_t len = index.RawLength(i);
    if (found[i] != kBlockNotFound) {
      // A found block with no old copy is refused like an unreadable one, so a null old is
      // acceptable only when nothing was found.
      if (old == nullptr || !old->ReadAt(found[i], block.data(), len)) return kOldCopyUnreadable;
    } else if (e.nKind == kBlockRaw) {
      if (e.dwStored != len || !ReadExactly(fetched, block.data(), len)) return kFetchedShort;
    } else {
      // The bound keeps the read within the block-sized buffer; a valid zlib entry is always
      // shorter than its raw block.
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
  // A one-byte probe after the last block: 0 means every fetched byte was used, and a negative
  // result is a read failure.
  long long more = fetched.Read(&extra, 1);
  if (more < 0) return kFetchedShort;
  return more == 0 ? kAssembled : kFetchedTooLong;
}
