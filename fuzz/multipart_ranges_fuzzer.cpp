// Any byte string as the body of a multipart/byteranges answer to a request for two ranges, read
// in pieces of a size the input's first byte chooses: the read must end, and an accepted body
// must give exactly the bytes of the ranges asked for, never more.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "net/ByteRanges.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t piece = 1 + data[0] % 64;
  CMemorySource body(data + 1, size - 1);
  CMultipartRanges parts(body, "B", {{2, 3}, {10, 2}}, 20);
  std::vector<char> buf(piece);
  size_t total = 0;
  for (;;) {
    long long got = parts.Read(buf.data(), buf.size());
    if (got < 0) return 0;
    if (got == 0) break;
    if (static_cast<size_t>(got) > piece) abort();
    total += static_cast<size_t>(got);
    if (total > 5) abort();
  }
  if (total != 5) abort();
  return 0;
}
