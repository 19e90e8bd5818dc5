// The objects of the publication being staged (<staged>/objects, see src/delta/ObjectPath.h):
// each file's block data filed under its index's SHA-256, an object the publication in place
// already holds carried over from it rather than written again, and the objects that publication
// named and this one does not carried too while their time lasts (ObjectRetention.h). Carried
// objects are hard links where the file system has them, copies otherwise, so that the staged
// tree is whole on its own and takes the older one's place in one swap. Portable: no Windows
// header; one thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>

#include "net/Crypto.h"

class CObjectStore {
 public:
  // Objects go below staged/objects; those of the publication in place are looked for below
  // current/objects, which need not exist.
  CObjectStore(const std::filesystem::path& staged, const std::filesystem::path& current);

  // Creates the staged objects directory; false, with *error, when it cannot be.
  bool Open(std::string* error);
  // The file a copy writes a file's stored blocks into before Put files them.
  const std::filesystem::path& Scratch() const { return m_scratch; }
  // Files the stored blocks in Scratch() with their index (indexBytes, its SHA-256 digest) as
  // the object digest names. An object the staged publication holds already (a second file of
  // the same bytes), or that the publication in place holds with the same index and a data file
  // of nDataSize bytes, is not written again: its bytes stay the ones first published. False,
  // with *error, when writing or carrying failed.
  bool Put(const std::string& indexBytes, const Sha256Digest& digest, uint64_t nDataSize, std::string* error);
  // Carries the objects of the publication in place that the staged one does not name, as long
  // as less than nKeepSeconds have passed at second nNow since they left it, and writes the
  // record of when they left. Call once, after the last Put.
  bool KeepRetired(uint64_t nNow, uint64_t nKeepSeconds, std::string* error);

  size_t m_nWritten = 0;   // objects written by this publication
  size_t m_nCarried = 0;   // objects of this publication carried from the one in place
  uint64_t m_nBytes = 0;   // bytes of this publication's objects, indexes and data
  size_t m_nRetained = 0;  // objects it no longer names, kept for their time
  size_t m_nRemoved = 0;   // objects past their time, left behind with the older publication

 private:
  // The object's stem (no suffix) below root.
  static std::filesystem::path Stem(const std::filesystem::path& root, const std::string& strHex);
  // Carries both files of the object strHex from the publication in place.
  bool Carry(const std::string& strHex, std::string* error);

  std::filesystem::path m_staged;   // <staged tree>/objects
  std::filesystem::path m_current;  // <publication in place>/objects
  std::filesystem::path m_scratch;
  std::set<std::string> m_named;  // the objects of the staged publication, as 64 hex digits
};
