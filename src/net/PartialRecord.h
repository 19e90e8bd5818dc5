// The small record kept beside the partial copy of a large download, so that a later run
// can resume it: which file it is, the checksum the list named, the length the server
// announced and the server's validators. Portable: no Windows header. Worker or download
// thread, one at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct PartialRecord {
  std::string strUrlPath;       // "/" separated object name, as requested
  int32_t nCrc = 0;             // checksum the file list named for the file
  uint32_t dwLength = 0;        // whole length the server announced
  std::string strEtag;          // ETag of that answer, "" when none came
  std::string strLastModified;  // Last-Modified of that answer, "" when none came
};

// Longest URL path a record may name (the run's own limit on URL paths).
constexpr size_t kMaxRecordUrl = 259;

// The record as text: a first line "pellarin partial 1", then "url", "crc", "length" and,
// when present, "etag" and "modified" lines of the form "key value", each ended by LF.
std::string FormatPartialRecord(const PartialRecord& rec);

// Reads a record written by FormatPartialRecord. False, with *pRec untouched, for anything
// else: another first line, a missing, repeated or unknown key, a URL path that is empty,
// not starting with "/" or over kMaxRecordUrl bytes, a number out of range, or a value with
// a control byte.
bool ParsePartialRecord(const char* data, size_t len, PartialRecord* pRec);

// Writes the record to szPath, replacing it; false when it could not be written whole.
bool SavePartialRecord(const char* szPath, const PartialRecord& rec);
// Reads the record at szPath; false when it is missing or not a record.
bool LoadPartialRecord(const char* szPath, PartialRecord* pRec);
