// Any byte string as a block list (of either version read) and, with a stand-in trust that passes
// every 64-byte signature, as a signed one beside a fixed manifest: the parse must end, a list
// that reads must write back to the same bytes, and an accepted one must hold only rows that name
// files of the manifest.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "delta/BlockListCheck.h"
#include "PassingTrust.h"

namespace {

Manifest FixedManifest() {
  const char text[] =
      "pellarin-manifest 1\ntarget plat\nserial 7\nlist 1 "
      "0000000000000000000000000000000000000000000000000000000000000000\n"
      "file 300000 0000000000000000000000000000000000000000000000000000000000000000 \\:a.dat\ndir \\:data\n";
  Manifest m;
  if (!ParseManifest(text, sizeof text - 1, &m)) abort();
  return m;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const Manifest manifest = FixedManifest();
  const char* text = reinterpret_cast<const char*>(data);
  BlockList list;
  if (ParseBlockList(text, size, "plat", &list) == BLOCK_LIST_OK &&
      FormatBlockList(list) != std::string(text, size))
    abort();
  BlockList accepted;
  if (AcceptBlockList(std::string(text, size), std::string(kSignatureBytes, 'x'), manifest, PassingTrust(),
                      &accepted) == BLOCKS_ACCEPTED) {
    if (accepted.nSerial != manifest.nSerial) abort();
    for (const BlockListRow& row : accepted.rows) {
      const ManifestRow* file = FindManifestRow(manifest, row.strDir, row.strName);
      if (file == nullptr || !file->bFile) abort();
    }
  }
  return 0;
}
