// The state record of a target (updatetmp\<target>\state): for each file of the installation
// that a run found current or installed, its stamp and the checksum of its bytes, so that a
// later start takes the checksum of an unchanged file without reading it. Portable: no
// Windows header. The text form only; FileStates decides what the record may be trusted for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "framework/FileStamp.h"

struct StateEntry {
  FileStamp stamp;   // what the file system said of the file when its checksum was taken
  int32_t nCrc = 0;  // the checksum of the file's bytes
};

struct StateRecord {
  std::string strTarget;       // the update target the record belongs to
  uint64_t nScanTime = 0;      // when the run that wrote it began stamping files
  uint64_t nFullReadTime = 0;  // when a run last read every file instead of trusting a record
  // Local paths relative to the installation directory, as the run builds them; byte order.
  std::map<std::string, StateEntry> entries;
};

// Longest path a record may name: two list fields and the separator between them.
constexpr size_t kMaxStatePath = 2 * 9999 + 1;

// The record as text, LF ended lines: "pellarin-state 2", "target T", "scanned N", "fullread N",
// one "file SIZE WRITE CREATE CHANGE INDEX CRC PATH" per
// entry (CRC unsigned), and a last line
// "end COUNT CRC" whose CRC (8 hex digits) covers every byte before that line.
std::string FormatStateRecord(const StateRecord& rec);

// Reads text FormatStateRecord wrote. False, with *pRec untouched, for anything else: another
// first line, a field missing, out of order or out of range, a path that is empty, repeated,
// longer than kMaxStatePath or holding a control byte, a count or CRC that disagrees, a
// missing last line or anything after it.
bool ParseStateRecord(const char* data, size_t len, StateRecord* pRec);

// Writes the record to szPath through a flushed new file moved into place; false when it
// could not be written whole (an older record then stays as it was).
bool SaveStateRecord(const char* szPath, const StateRecord& rec);
// Reads the record at szPath; false when it is missing or not a whole record.
bool LoadStateRecord(const char* szPath, StateRecord* pRec);

// Where the record of strTarget lives, relative to the installation directory.
std::string StateRecordPath(const std::string& strTarget);
