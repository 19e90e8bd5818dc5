// What one update run knows of the installation's files from the state record: the checksums
// it may take without reading a file, and the new record it writes at its end from the files
// it found current or installed. Portable: no Windows header.
//
// Threads: Begin and Save on the update worker; FindTrusted on the worker during the scan;
// NoteCurrent and NoteInstalled on any thread, also on several transfer threads at once.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "engine/StateRecord.h"
#include "framework/FileStamp.h"

// One second in the units of file times.
constexpr uint64_t kFileTimeSecond = 10000000ull;
// A record is trusted this long after a run last read every file: damage that left a file's
// size and times alone is found within this time.
constexpr uint64_t kStateTrustLimit = 7ull * 24 * 3600 * kFileTimeSecond;
// A file written this shortly before a run began stamping files may have changed again after
// it was read without its write time showing it (FAT keeps write times in 2 s steps): such a
// file is read again by the next run.
constexpr uint64_t kRacyWindow = 3 * kFileTimeSecond;

class CFileStates {
 public:
  // Begins a run of strTarget at nNow (taken before any file is stamped) on the installation
  // at strInstallDir (its trailing separator included, "" for the current directory): takes
  // its record when it is whole, of this target and not older than the trust limit; otherwise
  // none, and every file is read.
  void Begin(const std::string& strInstallDir, const std::string& strTarget, uint64_t nNow);
  // True, with *pnCrc, when the record holds strPath with exactly this stamp, written well
  // before the record's run began; false when the file must be read.
  bool FindTrusted(const std::string& strPath, const FileStamp& stamp, int32_t* pnCrc) const;
  // The file at strPath holds bytes with checksum nCrc; stamp was taken before they were read,
  // with writers denied, and the file has one name (ReadInstalledChecksum's bStampable). A
  // directory is not recorded.
  void NoteCurrent(const std::string& strPath, const FileStamp& stamp, int32_t nCrc);
  // The file just installed at strPath holds the bytes that were verified to have nCrc. Given
  // pStamper (not owned), the file is stamped through it: the files a switch put in place at
  // once cost a walk of their directories, not an open each.
  void NoteInstalled(const std::string& strPath, int32_t nCrc, CFileStamper* pStamper = nullptr);
  // Writes what was noted as the target's record; false when it could not be written. A run
  // that trusted every file of the record and noted nothing else leaves it as it is: the
  // record would not change but for its scan time.
  bool Save();
  // True when Begin took a record.
  bool HasRecord() const { return m_bHasRecord; }

 private:
  std::string m_strInstallDir;
  StateRecord m_old;  // the record Begin took (empty when none); read only afterwards
  bool m_bHasRecord = false;
  mutable std::atomic<size_t> m_nTrusted{0};  // files FindTrusted vouched for
  std::mutex m_lock;                          // guards m_new
  StateRecord m_new;                          // what this run noted
};
