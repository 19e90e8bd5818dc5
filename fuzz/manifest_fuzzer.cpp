// Any byte string as a downloaded list and manifest, the two split at the first NUL byte, with
// a stand-in trust that passes every 64-byte signature and whose SHA-256 is all zeros, so that
// the fuzzer reaches the reader and every later check. A manifest that reads must write back
// to the same bytes, and an accepted one must give every list row its manifest row.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/FileList.h"
#include "engine/ManifestCheck.h"
#include "PassingTrust.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* text = reinterpret_cast<const char*>(data);
  const char* nul = static_cast<const char*>(memchr(text, '\0', size));
  std::string list = nul ? std::string(text, nul) : std::string();
  std::string manifestText = nul ? std::string(nul + 1, text + size) : std::string(text, size);

  Manifest parsed;
  if (ParseManifest(manifestText.data(), manifestText.size(), &parsed) &&
      FormatManifest(parsed) != manifestText)
    abort();

  Manifest manifest;
  FileList remote;
  ManifestVerdict v = AcceptManifest(list, manifestText, std::string(kSignatureBytes, 'x'), "plat", 5,
                                     PassingTrust(), &manifest, &remote);
  if (v == MANIFEST_ACCEPTED) {
    if (manifest.nSerial < 5 || manifest.nListSize != list.size()) abort();
    for (const FileEntry& e : remote) {
      const ManifestRow* row = FindManifestRow(manifest, e.m_strDir, e.m_strName);
      if (row == nullptr || row->bFile != IsFileName(e.m_strName)) abort();
    }
  }
  return 0;
}
