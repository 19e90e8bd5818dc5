/*
 * Builds a publication of a release directory at <outDir>/kv9update/<target>. Each item is copied
 * into a staging tree beside that place and gets a row in filelist.list. Files stored as blocks
 * file their objects through CObjectStore, and with a signing key the manifest rows are gathered
 * as well. Once older objects are kept or dropped, the list, the optional signed manifest and the
 * block list are written, and the staging tree replaces the publication in place in one swap.
 * Until that swap succeeds, OwnedTree guards remove the staging tree and any directories above the
 * server tree that this run created.
 */
#include "publish/Publish.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <memory>
#include <random>
#include <system_error>

#include "net/Crypto.h"
#include "net/FileChecksum.h"
#include "common/HostNames.h"
#include "common/NameRules.h"
#include "common/Progress.h"
#include "delta/BlockList.h"
#include "publish/ObjectStore.h"
#include "publish/ReleaseCopy.h"
#include "publish/ReleaseScan.h"
#include "publish/SignedManifest.h"

namespace fs = std::filesystem;

const char kFileListEnd[] = "#end\r\n";

namespace {

// A null flag means the run cannot be cancelled.
bool IsCancelled(const std::atomic<bool>* cancel) { return cancel != nullptr && cancel->load(); }

struct FileCloser {
  void operator()(FILE* f) const { fclose(f); }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

// Removes a tree this run made, unless the run kept it.
class OwnedTree {
 public:
  OwnedTree() = default;
  explicit OwnedTree(fs::path p) : m_path(std::move(p)) {}
  ~OwnedTree() {
    if (m_path.empty()) return;
    std::error_code ec;
    fs::remove_all(m_path, ec);
  }
  OwnedTree(const OwnedTree&) = delete;
  OwnedTree& operator=(const OwnedTree&) = delete;
  void Reset(fs::path p) { m_path = std::move(p); }
  void Keep() { m_path.clear(); }

 private:
  fs::path m_path;
};

std::string UniqueSuffix() {
  std::random_device rd;
  auto ticks = std::chrono::steady_clock::now().time_since_epoch().count();
  // Joins a random_device value to the low 24 bits of the clock ticks. Two runs for the same
  // target then name different staging and parked trees unless both parts coincide.
  return std::to_string(rd()) + "-" + std::to_string(static_cast<unsigned long long>(ticks) & 0xFFFFFFu);
}

// True when p is base or lies below it (both made absolute and free of links first).
bool IsWithin(const fs::path& p, const fs::path& base) {
  std::error_code ec;
  fs::path a = fs::weakly_canonical(fs::absolute(p, ec), ec);
  fs::path b = fs::weakly_canonical(fs::absolute(base, ec), ec);
  if (ec) return false;
  // When a equals base the relative path is ".", which counts as within. A path on another root
  // gives an empty result, and one outside base begins with "..". E.g. /out/kv9update against /out
  // gives "kv9update": within.
  fs::path rel = a.lexically_relative(b);
  return !rel.empty() && *rel.begin() != "..";
}

bool WriteTextFile(const fs::path& path, const std::string& text, std::string* error) {
  FilePtr f(OpenHostFile(path, "wb"));
  if (!f) return *error = DisplayPath(path) + ": cannot be created", false;
  if (fwrite(text.data(), 1, text.size(), f.get()) != text.size() || fclose(f.release()) != 0)
    return *error = DisplayPath(path) + ": cannot be written", false;
  return true;
}

// Puts the complete tree fresh in the place of finalDir, which may hold an older publication.
// On failure the older one is back in its place.
bool PutInPlace(const fs::path& fresh, const fs::path& finalDir, const fs::path& parked, std::string* error) {
  std::error_code ec;
  // There are three ways in. When nothing is at finalDir, a plain rename. Otherwise an exchange of
  // the two directories. When the exchange fails, the older tree moves to parked and the fresh one
  // moves in, and the older one is renamed back should that second step fail.
  if (!fs::exists(fs::symlink_status(finalDir, ec))) {
    fs::rename(fresh, finalDir, ec);
    if (ec) return *error = DisplayPath(finalDir) + ": cannot be put in place: " + ec.message(), false;
    return true;
  }
  if (!fs::is_directory(fs::symlink_status(finalDir, ec)))
    return *error = DisplayPath(finalDir) + ": exists and is no directory; not replaced", false;
  if (ExchangeDirectories(fresh, finalDir)) {
    fs::remove_all(fresh, ec);  // now the older tree
    return true;
  }
  fs::rename(finalDir, parked, ec);
  if (ec) return *error = DisplayPath(finalDir) + ": cannot be moved aside: " + ec.message(), false;
  fs::rename(fresh, finalDir, ec);
  if (ec) {
    *error = DisplayPath(finalDir) + ": cannot be put in place: " + ec.message();
    std::error_code back;
    fs::rename(parked, finalDir, back);
    // The error says where the older tree remains only when even the restoring rename fails.
    if (back) *error += "; the older publication is left at " + DisplayPath(parked);
    return false;
  }
  fs::remove_all(parked, ec);
  return true;
}

// The first of path and its parents that does not exist, or an empty path.
fs::path FirstMissing(const fs::path& path) {
  fs::path missing;
  std::error_code ec;
  // Walks from the absolute path towards the root, remembering the last ancestor still missing.
  // For /a/b/c where only /a exists, it returns /a/b.
  for (fs::path p = fs::absolute(path, ec); !p.empty(); p = p.parent_path()) {
    // Only what surely does not exist counts: a path that cannot be examined is left alone.
    if (fs::symlink_status(p, ec).type() != fs::file_type::not_found) break;
    missing = p;
    if (p == p.parent_path()) break;
  }
  return missing;
}

// Writes filelist.manifest and filelist.manifest.sig of the staged tree for the list text,
// with the rows gathered while copying; the serial grows past the one published in finalDir.
bool WriteSignedManifest(const PublishRequest& request, const fs::path& finalDir, const fs::path& staging,
                         const std::string& list, Manifest* manifest, std::string* error) {
  manifest->strTarget = request.target;
  // The manifest binds the list by its size and SHA-256, so it is signed only after the list text
  // is complete.
  manifest->nListSize = list.size();
  if (!Sha256Of(list.data(), list.size(), &manifest->listDigest)) return *error = "SHA-256 failed", false;
  if (!NextManifestSerial(finalDir, &manifest->nSerial, error)) return false;
  std::string text;
  Signature sig;
  if (!SignManifest(*manifest, *request.signingKey, &text, &sig, error)) return false;
  return WriteTextFile(staging / "filelist.manifest", text, error) &&
         WriteTextFile(staging / "filelist.manifest.sig", std::string(sig.begin(), sig.end()), error);
}

// Writes filelist.blocks of the staged tree, bound to the manifest's serial, and with a signing
// key its signature filelist.blocks.sig.
bool WriteBlockList(const PublishRequest& request, const fs::path& staging, BlockList* blocks,
                    uint64_t nSerial, std::string* error) {
  blocks->strTarget = request.target;
  blocks->nSerial = nSerial;
  std::string text = FormatBlockList(*blocks);
  if (!WriteTextFile(staging / "filelist.blocks", text, error)) return false;
  // Unsigned publications still get filelist.blocks, only without a signature file.
  if (request.signingKey == nullptr) return true;
  Signature sig;
  return SignText(text, *request.signingKey, &sig, error) &&
         WriteTextFile(staging / "filelist.blocks.sig", std::string(sig.begin(), sig.end()), error);
}

}  // namespace

bool ReadHostFile(const fs::path& path, std::string* text) {
  // Reads in 64 KiB chunks. It returns false when the file cannot be opened or a read fails, and
  // then *text may hold what was read so far.
  text->clear();
  FilePtr f(OpenHostFile(path, "rb"));
  if (!f) return false;
  char chunk[65536];
  size_t got;
  while ((got = fread(chunk, 1, sizeof chunk, f.get())) > 0) text->append(chunk, got);
  return !ferror(f.get());
}

std::string FileListRow(const std::string& strDir, const std::string& strName, int32_t nCrc) {
  // Directory "maps", name "a.dat" and CRC -5 give "maps:a.dat:-5\r\n"; the CRC is printed signed.
  return strDir + ":" + strName + ":" + std::to_string(nCrc) + "\r\n";
}

bool PublishRelease(const PublishRequest& request, PublishSummary* summary,
                    std::vector<std::string>* errors) {
  std::error_code ec;
  if (!fs::is_directory(request.releaseDir, ec))
    return errors->push_back(DisplayPath(request.releaseDir) + ": is no directory"), false;
  fs::path server = request.outDir / "kv9update";
  fs::path finalDir = server / request.target;
  // The first test catches the server tree inside the release. The second catches the release
  // inside the publication that the swap replaces.
  if (IsWithin(server, request.releaseDir) || IsWithin(request.releaseDir, finalDir))
    return errors->push_back(DisplayPath(request.outDir) +
                             ": the output and the release directory must not lie inside each other"),
           false;

  ReleaseScan scan;
  ScanRelease(request.releaseDir, request.target, &scan);
  // Scan warnings are handed back even when the run fails later.
  summary->warnings = scan.warnings;
  if (!scan.errors.empty()) return *errors = scan.errors, false;

  // Whatever this run creates goes again on failure: the directories above the server tree
  // that did not exist, and the staging tree.
  OwnedTree createdAbove(FirstMissing(server));
  fs::create_directories(server, ec);
  if (ec) return errors->push_back(DisplayPath(server) + ": cannot be created: " + ec.message()), false;
  std::string suffix = UniqueSuffix();
  // Staging lies in the server directory beside finalDir, so putting it in place is a rename
  // within one directory.
  fs::path staging = server / ("~publish-" + request.target + "-" + suffix);
  fs::path release = staging / "release";
  OwnedTree stagingTree;
  if (!fs::create_directory(staging, ec))
    return errors->push_back(DisplayPath(staging) + ": cannot be created: " + ec.message()), false;
  // The guard takes the staging path only after create_directory succeeded, so a failed create
  // removes nothing that was there before.
  stagingTree.Reset(staging);
  if (!fs::create_directory(release, ec))
    return errors->push_back(DisplayPath(release) + ": cannot be created: " + ec.message()), false;

  // Progress shows when it is always asked for, or when the release reaches either the file or the
  // byte threshold.
  bool enabled = request.progressAlways || scan.nFiles >= request.progressMinFiles ||
                 scan.nBytes >= request.progressMinBytes;
  ProgressMeter meter(request.progress, enabled, request.progressTerminal, scan.nFiles, scan.nBytes,
                      request.progressEveryFiles);
  std::string list;
  std::string error;
  PublishSummary done;
  Manifest manifest;
  BlockList blocks;
  CObjectStore objects(staging, finalDir);
  if (!objects.Open(&error)) return errors->push_back(error), false;
  for (const ReleaseItem& item : scan.items) {
    if (IsCancelled(request.cancel)) return errors->push_back(kInterrupted), false;
    fs::path dest = release / item.copyRelative;
    int32_t crc = 0;
    ManifestRow row;
    row.strDir = item.strDir;
    row.strName = item.strName;
    row.bFile = !item.bDirectory;
    if (item.bDirectory) {
      // create_directory makes no parents, so each directory must come in scan.items before the
      // items below it.
      if (!fs::create_directory(dest, ec))
        return errors->push_back(DisplayPath(dest) + ": cannot be created: " + ec.message()), false;
      ++done.nDirectories;
    } else {
      CopyRequest copy;
      copy.source = item.source;
      copy.dest = dest;
      copy.blockData = objects.Scratch();
      copy.bSha256 = request.signingKey != nullptr;  // unsigned publications need no SHA-256
      copy.meter = &meter;
      copy.cancel = request.cancel;
      CopiedFile copied;
      if (!CopyReleaseFile(copy, &copied, &error)) return errors->push_back(error), false;
      crc = copied.nCrc;
      row.nSize = copied.nSize;
      row.digest = copied.sha256;
      if (copied.bBlocks) {
        // Put renames or removes the scratch file this copy filled, so it must follow each copy
        // before the next one writes the scratch again.
        if (!objects.Put(copied.indexBytes, copied.indexDigest, copied.nDataSize, &error))
          return errors->push_back(error), false;
        BlockListRow b;
        b.strDir = item.strDir;
        b.strName = item.strName;
        b.nIndexSize = copied.indexBytes.size();
        b.indexDigest = copied.indexDigest;
        b.nDataSize = copied.nDataSize;
        blocks.rows.push_back(std::move(b));
      }
      meter.FileDone();
      ++done.nFiles;
      done.nBytes += copied.nSize;
    }
    // Directories get a row too, with CRC 0.
    list += FileListRow(item.strDir, item.strName, crc);
    if (request.signingKey != nullptr) manifest.rows.push_back(std::move(row));
  }
  list += kFileListEnd;
  meter.Finish();
  const uint64_t nNow = request.nNow != 0 ? request.nNow : static_cast<uint64_t>(std::time(nullptr));
  // KeepRetired runs only after the last Put, since it carries just the objects the new
  // publication does not name.
  if (!objects.KeepRetired(nNow, request.nKeepRetiredSeconds, &error)) return errors->push_back(error), false;
  if (!WriteTextFile(staging / "filelist.list", list, &error)) return errors->push_back(error), false;
  if (request.signingKey != nullptr &&
      !WriteSignedManifest(request, finalDir, staging, list, &manifest, &error))
    return errors->push_back(error), false;
  // The block list carries the manifest's serial when signed and 0 otherwise.
  if (!WriteBlockList(request, staging, &blocks, request.signingKey != nullptr ? manifest.nSerial : 0,
                      &error))
    return errors->push_back(error), false;
  done.nBlockFiles = blocks.rows.size();
  done.nBlockBytes = objects.m_nBytes;
  done.nObjectsWritten = objects.m_nWritten;
  done.nObjectsCarried = objects.m_nCarried;
  done.nObjectsRetained = objects.m_nRetained;
  done.nObjectsRemoved = objects.m_nRemoved;
  // This is the last cancellation point; after the swap the new publication stands.
  if (IsCancelled(request.cancel)) return errors->push_back(kInterrupted), false;

  fs::path parked = server / ("~publish-" + request.target + "-old-" + suffix);
  if (!PutInPlace(staging, finalDir, parked, &error)) return errors->push_back(error), false;
  // After the swap neither guard may remove anything, since finalDir now lies inside the
  // directories created above.
  stagingTree.Keep();
  createdAbove.Keep();
  done.published = finalDir;
  done.warnings = scan.warnings;
  done.nSerial = request.signingKey != nullptr ? manifest.nSerial : 0;
  *summary = done;
  return true;
}
