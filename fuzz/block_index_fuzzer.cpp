// Any byte string as a block index, as it comes and with its trailer made right (so that the
// fuzzer reaches the checks behind it): the parse must end, and whatever it accepts must describe
// stored blocks that lie inside the data file one after another, each no longer than its block,
// and must write back to the very same bytes.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "delta/BlockIndex.h"
#include "net/FileChecksum.h"

namespace {

void Check(const uint8_t* data, size_t size) {
  BlockIndex index;
  if (!ParseBlockIndex(data, size, &index)) return;
  uint64_t next = 0, raw = 0;
  for (size_t i = 0; i < index.blocks.size(); ++i) {
    const BlockEntry& e = index.blocks[i];
    uint32_t len = index.RawLength(i);
    if (len == 0 || len > index.dwBlockSize || e.nOffset != next || e.dwStored > len ||
        e.nOffset + e.dwStored > index.nDataSize)
      abort();
    next += e.dwStored;
    raw += len;
  }
  if (raw != index.nFileSize || next != index.nDataSize) abort();
  std::string again = FormatBlockIndex(index);
  if (again.size() != size || again.compare(0, size, reinterpret_cast<const char*>(data), size) != 0) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Check(data, size);
  if (size < kBlockIndexTrailerBytes) return 0;
  std::string sealed(reinterpret_cast<const char*>(data), size);
  uint32_t crc = Crc32Update(0, sealed.data(), size - kBlockIndexTrailerBytes);
  for (size_t i = 0; i < 4; ++i) sealed[size - 4 + i] = static_cast<char>(crc >> (8 * i));
  Check(reinterpret_cast<const uint8_t*>(sealed.data()), size);
  return 0;
}
