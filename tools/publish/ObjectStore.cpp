#include "publish/ObjectStore.h"

#include <cstdio>
#include <memory>

#include "common/HostNames.h"
#include "delta/ObjectPath.h"
#include "engine/Manifest.h"
#include "publish/ObjectRetention.h"

namespace fs = std::filesystem;

namespace {

struct FileCloser {
  void operator()(FILE* f) const { fclose(f); }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

fs::path WithSuffix(const fs::path& stem, const char* suffix) {
  fs::path p = stem;
  p += suffix;
  return p;
}

bool WriteWholeFile(const fs::path& path, const std::string& bytes, std::string* error) {
  FilePtr f(OpenHostFile(path, "wb"));
  if (!f) return *error = DisplayPath(path) + ": cannot be created", false;
  if (fwrite(bytes.data(), 1, bytes.size(), f.get()) != bytes.size() || fclose(f.release()) != 0)
    return *error = DisplayPath(path) + ": cannot be written", false;
  return true;
}

// A hard link at to of the file from, or a copy where the file system has no hard links (FAT,
// exFAT, some network shares).
bool LinkOrCopy(const fs::path& from, const fs::path& to, std::string* error) {
  std::error_code ec;
  fs::create_hard_link(from, to, ec);
  if (!ec) return true;
  ec.clear();
  fs::copy_file(from, to, ec);
  if (ec)
    return *error = DisplayPath(to) + ": cannot be carried from the older publication: " + ec.message(),
           false;
  return true;
}

bool IsRegularFile(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(fs::symlink_status(p, ec));
}

uint64_t FileSize(const fs::path& p) {
  std::error_code ec;
  uintmax_t n = fs::file_size(p, ec);
  return ec ? UINT64_MAX : static_cast<uint64_t>(n);
}

// The name of p's last component when it is printable ASCII throughout, as every object's is;
// "" otherwise (a name no conversion to text should be asked of).
std::string AsciiName(const fs::path& p) {
  const fs::path component = p.filename();
  std::string name;
  for (auto c : component.native()) {
    if (c < 0x20 || c > 0x7E) return std::string();
    name.push_back(static_cast<char>(c));
  }
  return name;
}

// The objects below root whose index and data file are both there, as 64 hex digits.
std::set<std::string> ObjectsBelow(const fs::path& root) {
  std::set<std::string> found;
  std::error_code ec;
  for (fs::directory_iterator dir(root, ec), end; !ec && dir != end; dir.increment(ec)) {
    const std::string prefix = AsciiName(dir->path());
    std::error_code inner;
    if (prefix.size() != 2 || !dir->is_directory(inner)) continue;
    for (fs::directory_iterator file(dir->path(), inner); !inner && file != end; file.increment(inner)) {
      const std::string name = AsciiName(file->path());
      const std::string hex = name.substr(0, name.size() < 4 ? 0 : name.size() - 4);
      Sha256Digest digest;
      if (name != hex + kObjectIndexSuffix || !ParseHexDigest(hex, &digest) ||
          hex.compare(0, 2, prefix) != 0 || !IsRegularFile(file->path()) ||
          !IsRegularFile(WithSuffix(dir->path() / hex, kObjectDataSuffix)))
        continue;
      found.insert(hex);
    }
  }
  return found;
}

}  // namespace

CObjectStore::CObjectStore(const fs::path& staged, const fs::path& current)
    : m_staged(staged / kObjectsDirectory),
      m_current(current / kObjectsDirectory),
      m_scratch(m_staged / "~incoming.dat") {}

bool CObjectStore::Open(std::string* error) {
  std::error_code ec;
  fs::create_directories(m_staged, ec);
  if (ec) return *error = DisplayPath(m_staged) + ": cannot be created: " + ec.message(), false;
  return true;
}

fs::path CObjectStore::Stem(const fs::path& root, const std::string& strHex) {
  return root / strHex.substr(0, 2) / strHex;
}

bool CObjectStore::Carry(const std::string& strHex, std::string* error) {
  const fs::path from = Stem(m_current, strHex), to = Stem(m_staged, strHex);
  std::error_code ec;
  fs::create_directories(to.parent_path(), ec);
  if (ec) return *error = DisplayPath(to.parent_path()) + ": cannot be created: " + ec.message(), false;
  return LinkOrCopy(WithSuffix(from, kObjectIndexSuffix), WithSuffix(to, kObjectIndexSuffix), error) &&
         LinkOrCopy(WithSuffix(from, kObjectDataSuffix), WithSuffix(to, kObjectDataSuffix), error);
}

bool CObjectStore::Put(const std::string& indexBytes, const Sha256Digest& digest, uint64_t nDataSize,
                       std::string* error) {
  const std::string hex = HexText(digest.data(), digest.size());
  std::error_code ec;
  if (m_named.count(hex) != 0) {
    fs::remove(m_scratch, ec);
    return true;
  }
  // The index is compared whole (it is small); the data file by its size only: reading every
  // kept object again would cost each publication the whole release's compressed size.
  const fs::path older = Stem(m_current, hex);
  std::string olderIndex;
  if (ReadHostFile(WithSuffix(older, kObjectIndexSuffix), &olderIndex) && olderIndex == indexBytes &&
      FileSize(WithSuffix(older, kObjectDataSuffix)) == nDataSize) {
    if (!Carry(hex, error)) return false;
    fs::remove(m_scratch, ec);
    ++m_nCarried;
  } else {
    const fs::path stem = Stem(m_staged, hex);
    fs::create_directories(stem.parent_path(), ec);
    if (ec) return *error = DisplayPath(stem.parent_path()) + ": cannot be created: " + ec.message(), false;
    fs::rename(m_scratch, WithSuffix(stem, kObjectDataSuffix), ec);
    if (ec)
      return *error =
                 DisplayPath(WithSuffix(stem, kObjectDataSuffix)) + ": cannot be written: " + ec.message(),
             false;
    if (!WriteWholeFile(WithSuffix(stem, kObjectIndexSuffix), indexBytes, error)) return false;
    ++m_nWritten;
  }
  m_named.insert(hex);
  m_nBytes += indexBytes.size() + nDataSize;
  return true;
}

bool CObjectStore::KeepRetired(uint64_t nNow, uint64_t nKeepSeconds, std::string* error) {
  std::string text;
  RetiredObjects record;
  // No record, or one that does not read: every object not named now counts as leaving now, so
  // that nothing goes before its time.
  if (ReadHostFile(m_current / kRetiredRecordName, &text)) ParseRetiredRecord(text, &record);
  RetentionPlan plan = PlanRetention(m_named, ObjectsBelow(m_current), record, nNow, nKeepSeconds);
  for (const auto& object : plan.keep)
    if (!Carry(object.first, error)) return false;
  m_nRetained = plan.keep.size();
  m_nRemoved = plan.drop.size();
  return plan.keep.empty() ||
         WriteWholeFile(m_staged / kRetiredRecordName, FormatRetiredRecord(plan.keep), error);
}
