#include "publish/ReleaseCopy.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "common/HostNames.h"
#include "delta/BlockWriter.h"
#include "net/FileChecksum.h"
#include "publish/ReleaseScan.h"

namespace fs = std::filesystem;

const char kInterrupted[] = "interrupted";

namespace {

// The read size of a copy without block data: large enough that the disk, not the calls, sets
// the pace. A copy with block data reads one block at a time.
constexpr size_t kCopyChunk = 1 << 20;

struct FileCloser {
  void operator()(FILE* f) const { fclose(f); }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

std::string LastErrorText() { return strerror(errno); }

// The release file as the block writer reads it: every byte read is also written to the copy,
// checksummed, hashed when asked for and counted, so that one read gives all.
class CCopyingSource : public CByteSource {
 public:
  CCopyingSource(const CopyRequest& request, FILE* in, FILE* out, CSha256* hash)
      : m_request(request), m_pIn(in), m_pOut(out), m_pHash(hash) {}

  long long Read(void* buf, size_t len) override {
    size_t got = fread(buf, 1, len, m_pIn);
    if (got == 0) {
      if (ferror(m_pIn)) return Fail(DisplayPath(m_request.source) + ": cannot be read");
      return 0;
    }
    m_nCrc = Crc32Update(m_nCrc, buf, got);
    if (m_pHash != nullptr && !m_pHash->Update(buf, got)) return Fail("SHA-256 failed");
    m_nSize += got;
    if (m_nSize >= kMaxReleaseFile)
      return Fail(DisplayPath(m_request.source) + ": grew to 2 GiB or more while copied");
    if (fwrite(buf, 1, got, m_pOut) != got)
      return Fail(DisplayPath(m_request.dest) + ": cannot be written: " + LastErrorText());
    if (m_request.meter != nullptr) m_request.meter->AddBytes(got);
    if (m_request.cancel != nullptr && m_request.cancel->load()) return Fail(kInterrupted);
    return static_cast<long long>(got);
  }

  uint32_t Crc() const { return m_nCrc; }
  uint64_t Size() const { return m_nSize; }
  // The first failure's message; empty when none.
  const std::string& Error() const { return m_strError; }

 private:
  long long Fail(std::string why) {
    if (m_strError.empty()) m_strError = std::move(why);
    return -1;
  }

  const CopyRequest& m_request;
  FILE* m_pIn;
  FILE* m_pOut;
  CSha256* m_pHash;
  uint32_t m_nCrc = kCrcStart;
  uint64_t m_nSize = 0;
  std::string m_strError;
};

// Copies through source, writing the stored blocks to request.blockData and keeping their index;
// an empty file keeps no block data.
bool CopyWithBlocks(const CopyRequest& request, CCopyingSource& source, CopiedFile* out, std::string* error) {
  const fs::path& dataPath = request.blockData;
  FilePtr data(OpenHostFile(dataPath, "wb"));
  if (!data) return *error = DisplayPath(dataPath) + ": cannot be created: " + LastErrorText(), false;
  CFileSink sink(data.get());
  BlockIndex index;
  if (!WriteBlockData(source, kBlockSize, sink, &index)) {
    *error = !source.Error().empty() ? source.Error()
                                     : DisplayPath(dataPath) + ": cannot be written: " + LastErrorText();
    return false;
  }
  if (fclose(data.release()) != 0)
    return *error = DisplayPath(dataPath) + ": cannot be written: " + LastErrorText(), false;
  out->sha256 = index.fileSha256;
  if (index.nFileSize == 0) {
    std::error_code ec;
    fs::remove(dataPath, ec);
    return true;
  }
  out->indexBytes = FormatBlockIndex(index);
  if (!Sha256Of(out->indexBytes.data(), out->indexBytes.size(), &out->indexDigest))
    return *error = "SHA-256 failed", false;
  out->bBlocks = true;
  out->nDataSize = index.nDataSize;
  return true;
}

// Copies through source in large reads to its end.
bool CopyPlain(CCopyingSource& source, std::string* error) {
  std::unique_ptr<unsigned char[]> buffer(new unsigned char[kCopyChunk]);
  long long got;
  while ((got = source.Read(buffer.get(), kCopyChunk)) > 0) {
  }
  if (got < 0) return *error = source.Error(), false;
  return true;
}

}  // namespace

bool CopyReleaseFile(const CopyRequest& request, CopiedFile* out, std::string* error) {
  FilePtr in(OpenHostFile(request.source, "rb"));
  if (!in) return *error = DisplayPath(request.source) + ": cannot be opened: " + LastErrorText(), false;
  FilePtr copy(OpenHostFile(request.dest, "wb"));
  if (!copy) return *error = DisplayPath(request.dest) + ": cannot be created: " + LastErrorText(), false;
  *out = CopiedFile();
  // The block writer hashes the whole file itself: no second SHA-256 of the same bytes.
  bool bBlocks = !request.blockData.empty();
  std::optional<CSha256> hash;
  if (request.bSha256 && !bBlocks) hash.emplace();
  CCopyingSource source(request, in.get(), copy.get(), hash ? &*hash : nullptr);
  if (!(bBlocks ? CopyWithBlocks(request, source, out, error) : CopyPlain(source, error))) return false;
  if (fclose(copy.release()) != 0)
    return *error = DisplayPath(request.dest) + ": cannot be written: " + LastErrorText(), false;
  if (hash && !hash->Finish(&out->sha256)) return *error = "SHA-256 failed", false;
  out->nCrc = static_cast<int32_t>(source.Crc());
  out->nSize = source.Size();
  return true;
}
