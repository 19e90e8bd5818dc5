/*
 * Checks that a staged file still holds the bytes a list row names, reading the whole file in
 * megabyte chunks through one set of digests. The CRC is always checked, and the signed size and
 * SHA-256 are checked only when signed content is given.
 */
#include "engine/StagedCopy.h"

#include <cstdio>
#include <memory>

#include "framework/FileStamp.h"

namespace {

// Staged files are read in chunks of this size.
constexpr size_t kReadChunk = 1024 * 1024;

}  // namespace

bool IsStagedCopyGood(const char* szPath, int32_t nCrc, const SignedContent* pSigned) {
  FileStamp stamp;
  if (!GetFileStamp(szPath, &stamp) || stamp.bDirectory) return false;
  if (pSigned != nullptr && stamp.nSize != pSigned->nSize) return false;
  std::unique_ptr<FILE, int (*)(FILE*)> file(fopen(szPath, "rb"), fclose);
  if (!file) return false;
  CopyDigests digests;
  // The digests are reset with whether a signed digest is to be checked as well as the CRC.
  digests.Reset(pSigned != nullptr);
  std::unique_ptr<char[]> buffer(new char[kReadChunk]);
  for (;;) {
    size_t nGot = fread(buffer.get(), 1, kReadChunk, file.get());
    digests.Update(buffer.get(), nGot);
    // A short read means end of file or an error. A file whose size is an exact multiple of the
    // chunk ends with one more read of zero bytes.
    if (nGot < kReadChunk) break;
  }
  // A read error would leave the digests covering only part of the file, so the file is refused.
  if (ferror(file.get())) return false;
  return static_cast<int32_t>(digests.dwCrc) == nCrc &&
         (pSigned == nullptr || digests.MatchesSigned(*pSigned));
}
