// Writes what the updater downloads for one target: the server tree
// <out>/kv9update/<target>/filelist.list and <out>/kv9update/<target>/release/... made from a
// release directory, every file checksummed while it is copied; the block data of every file but
// empty ones as objects below <out>/kv9update/<target>/objects/ (ObjectStore.h), with the objects
// of the older publication it no longer names kept for their time (ObjectRetention.h), and the
// block list filelist.blocks; with a signing key also filelist.manifest and the signatures
// filelist.manifest.sig and filelist.blocks.sig. Portable: no Windows header.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "keys/KeyFile.h"
#include "publish/ObjectRetention.h"

struct PublishRequest {
  std::filesystem::path releaseDir;
  std::string target;  // ASCII; names the server directory below "kv9update"
  std::filesystem::path outDir;
  FILE* progress = nullptr;     // where progress lines go; nullptr for none
  bool progressAlways = false;  // report however small the tree (a terminal watches)
  bool progressTerminal = false;
  size_t progressMinFiles = 1000;            // a tree this large reports progress...
  uint64_t progressMinBytes = 256ull << 20;  // ...and so does one with this many bytes
  size_t progressEveryFiles = 500;
  const std::atomic<bool>* cancel = nullptr;  // when it turns true the run stops and cleans up
  const P256KeyPair* signingKey = nullptr;    // signs the publication; nullptr publishes unsigned
  uint64_t nNow = 0;  // the second of the publication (since 1970) for its objects' record; 0: the clock's
  uint64_t nKeepRetiredSeconds = kKeepRetiredSeconds;  // how long objects stay once no longer named
};

struct PublishSummary {
  size_t nFiles = 0;
  size_t nDirectories = 0;
  uint64_t nBytes = 0;
  std::filesystem::path published;    // <out>/kv9update/<target>
  std::vector<std::string> warnings;  // entries the updater will skip
  uint64_t nSerial = 0;               // the signed manifest's serial; 0 when unsigned
  size_t nBlockFiles = 0;             // files with block data
  uint64_t nBlockBytes = 0;           // the publication's objects: their indexes and stored blocks
  size_t nObjectsWritten = 0;         // objects written afresh
  size_t nObjectsCarried = 0;         // objects the older publication held already
  size_t nObjectsRetained = 0;        // objects no longer named, kept for their time
  size_t nObjectsRemoved = 0;         // objects past their time, gone with the older publication
};

// Publishes the release and returns true. The new tree is written beside the final one and
// takes its place only when complete; on failure nothing of it is left, an older publication
// of the target stays as it was, and errors holds one message per problem, naming the file.
bool PublishRelease(const PublishRequest& request, PublishSummary* summary, std::vector<std::string>* errors);

// The text of one file-list row: directory, name and signed checksum, ending in CR LF.
std::string FileListRow(const std::string& strDir, const std::string& strName, int32_t nCrc);

// The line after the last row. It is no entry: a reader that drops the last entry it reads
// drops nothing real.
extern const char kFileListEnd[];
