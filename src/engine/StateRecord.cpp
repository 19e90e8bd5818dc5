/*
 * Writes and reads the text form of a target's state record. FormatStateRecord emits the header
 * lines, one file line per entry in the map's byte order, and then an end line computed over all
 * the text before it. ParseStateRecord reads the same lines in the same order into a local record,
 * and copies that record to the caller only once every line, the count and the checksum agree.
 * Save and Load wrap these two around whole-file writes and reads.
 */
#include "engine/StateRecord.h"

#include <cstring>

#include "engine/RecordLines.h"
#include "framework/FileBytes.h"

namespace {

// Version 2: entries are only of files read with writers denied and with one name, which the
// stamps of version 1 did not promise; such a record is read again whole.
const char kFirstLine[] = "pellarin-state 2";

// Reads a decimal number without sign or leading zeros at *p, leaving *p after its digits.
bool ReadNumber(const char** p, const char* end, uint64_t* out) {
  const char* q = *p;
  uint64_t value = 0;
  for (; q < end && *q >= '0' && *q <= '9'; ++q) {
    uint64_t digit = static_cast<uint64_t>(*q - '0');
    // Rejects a digit that would make value * 10 + digit exceed UINT64_MAX. For example,
    // 18446744073709551615 parses, and any longer number fails.
    if (value > (UINT64_MAX - digit) / 10) return false;
    value = value * 10 + digit;
  }
  // Refuses an empty run of digits and leading zeros such as "07", so each number has the single
  // spelling std::to_string gives it.
  if (q == *p || (q - *p > 1 && **p == '0')) return false;
  *out = value;
  *p = q;
  return true;
}

// "key N" exactly.
bool ReadKeyNumber(const std::string& line, const char* szKey, uint64_t* out) {
  size_t n = strlen(szKey);
  // The size check refuses a bare "scanned" with nothing after it. The p == end test below refuses
  // trailing text such as "scanned 5x".
  if (line.compare(0, n, szKey) != 0 || line.size() <= n || line[n] != ' ') return false;
  const char* p = line.data() + n + 1;
  const char* end = line.data() + line.size();
  return ReadNumber(&p, end, out) && p == end;
}

bool HasControlByte(const std::string& s) {
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7F) return true;
  return false;
}

// "file SIZE WRITE CREATE CHANGE INDEX CRC PATH".
bool ReadEntry(const std::string& line, std::string* pPath, StateEntry* pEntry) {
  if (line.compare(0, 5, "file ") != 0) return false;
  const char* p = line.data() + 5;
  const char* end = line.data() + line.size();
  uint64_t fields[6];
  for (uint64_t& field : fields) {
    // Each of the six numbers must be followed by exactly one space. The path is the whole rest of
    // the line and may itself hold spaces.
    if (!ReadNumber(&p, end, &field) || p == end || *p != ' ') return false;
    ++p;
  }
  // The CRC is written unsigned, so it must fit 32 bits. The casts then give back the signed
  // value; for example, 4294967295 becomes -1.
  if (fields[5] > UINT32_MAX) return false;
  pPath->assign(p, end);
  if (pPath->empty() || pPath->size() > kMaxStatePath || HasControlByte(*pPath)) return false;
  pEntry->stamp.nSize = fields[0];
  pEntry->stamp.nWriteTime = fields[1];
  pEntry->stamp.nCreateTime = fields[2];
  pEntry->stamp.nChangeTime = fields[3];
  pEntry->stamp.nFileIndex = fields[4];
  pEntry->stamp.bDirectory = false;
  pEntry->nCrc = static_cast<int32_t>(static_cast<uint32_t>(fields[5]));
  return true;
}

}  // namespace

std::string FormatStateRecord(const StateRecord& rec) {
  std::string text = std::string(kFirstLine) + "\ntarget " + rec.strTarget + "\nscanned " +
                     std::to_string(rec.nScanTime) + "\nfullread " + std::to_string(rec.nFullReadTime) + "\n";
  for (const auto& [strPath, entry] : rec.entries) {
    const FileStamp& s = entry.stamp;
    text += "file " + std::to_string(s.nSize) + " " + std::to_string(s.nWriteTime) + " " +
            std::to_string(s.nCreateTime) + " " + std::to_string(s.nChangeTime) + " " +
            std::to_string(s.nFileIndex) + " " + std::to_string(static_cast<uint32_t>(entry.nCrc)) + " " +
            strPath + "\n";
  }
  text += RecordEndLine(rec.entries.size(), text.data(), text.size());
  return text;
}

bool ParseStateRecord(const char* data, size_t len, StateRecord* pRec) {
  CRecordLineReader reader(data, len);
  std::string line;
  StateRecord rec;
  if (!reader.Next(&line) || line != kFirstLine) return false;
  if (!reader.Next(&line) || line.compare(0, 7, "target ") != 0 || line.size() == 7 || HasControlByte(line))
    return false;
  rec.strTarget = line.substr(7);
  if (!reader.Next(&line) || !ReadKeyNumber(line, "scanned", &rec.nScanTime)) return false;
  if (!reader.Next(&line) || !ReadKeyNumber(line, "fullread", &rec.nFullReadTime)) return false;
  for (;;) {
    // The position is taken before the line is read, so the end line is checked against exactly
    // the bytes that precede it.
    const char* lineStart = reader.Position();
    if (!reader.Next(&line)) return false;
    if (line.compare(0, 4, "end ") == 0) {
      if (!reader.AtEnd()) return false;
      // Building the end line again from the entries read and the bytes before it, then comparing
      // the whole text, checks the count and the CRC together.
      if (line + "\n" != RecordEndLine(rec.entries.size(), data, lineStart - data)) return false;
      break;
    }
    std::string strPath;
    StateEntry entry;
    // emplace fails for a path already present, so a repeated path refuses the whole record.
    if (!ReadEntry(line, &strPath, &entry) || !rec.entries.emplace(std::move(strPath), entry).second)
      return false;
  }
  *pRec = std::move(rec);
  return true;
}

bool SaveStateRecord(const char* szPath, const StateRecord& rec) {
  return ReplaceFileBytes(szPath, FormatStateRecord(rec));
}

bool LoadStateRecord(const char* szPath, StateRecord* pRec) {
  std::string text;
  return ReadFileBytes(szPath, &text) && ParseStateRecord(text.data(), text.size(), pRec);
}

std::string StateRecordPath(const std::string& strTarget) { return "updatetmp/" + strTarget + "/state"; }
