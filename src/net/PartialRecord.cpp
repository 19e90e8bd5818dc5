/*
 * Turns a resume record into line-based text and reads that text back strictly. SavePartialRecord
 * writes FormatPartialRecord's text to a file. LoadPartialRecord reads a file and passes its bytes
 * to ParsePartialRecord. Parsing fills a local record and copies it out only after every line and
 * required key passes, so a failed parse leaves the caller's record as it was.
 */
#include "net/PartialRecord.h"

#include <cstdio>
#include <cstring>

#include "framework/FileBytes.h"
#include "net/HttpFields.h"

namespace {

const char kFirstLine[] = "pellarin partial 1";

// A record is a few hundred bytes; anything far larger is not one.
constexpr size_t kMaxRecordSize = 4096;

// Tab and CR count as control bytes too, so a line ended by CRLF is rejected.
bool HasControlByte(const std::string& str) {
  for (unsigned char c : str)
    if (c < 0x20 || c == 0x7F) return true;
  return false;
}

bool ParseSigned(const std::string& str, int32_t* pnOut) {
  bool bNegative = !str.empty() && str[0] == '-';
  uint32_t dw = 0;
  if (!ParseContentLength(str.c_str() + (bNegative ? 1 : 0), &dw)) return false;
  // A minus sign allows one more unit of magnitude. For example, "-2147483648" gives dw
  // 0x80000000, and 0u - dw cast to int32_t is INT32_MIN.
  if (bNegative ? dw > 0x80000000u : dw > 0x7FFFFFFFu) return false;
  *pnOut = static_cast<int32_t>(bNegative ? 0u - dw : dw);
  return true;
}

}  // namespace

std::string FormatPartialRecord(const PartialRecord& rec) {
  std::string str = std::string(kFirstLine) + "\n";
  str += "url " + rec.strUrlPath + "\n";
  str += "crc " + std::to_string(rec.nCrc) + "\n";
  str += "length " + std::to_string(rec.dwLength) + "\n";
  if (!rec.strEtag.empty()) str += "etag " + rec.strEtag + "\n";
  if (!rec.strLastModified.empty()) str += "modified " + rec.strLastModified + "\n";
  return str;
}

bool ParsePartialRecord(const char* data, size_t len, PartialRecord* pRec) {
  if (len > kMaxRecordSize) return false;
  std::string text(data, len);
  // Text after the last LF would never reach the loop, so requiring a final LF means every line is
  // checked.
  if (text.empty() || text.back() != '\n') return false;
  PartialRecord rec;
  bool bUrl = false, bCrc = false, bLength = false, bEtag = false, bModified = false;
  size_t nStart = 0;
  for (size_t nLf; (nLf = text.find('\n', nStart)) != std::string::npos; nStart = nLf + 1) {
    std::string line = text.substr(nStart, nLf - nStart);
    if (nStart == 0) {
      if (line != kFirstLine) return false;
      continue;
    }
    // Only the first space splits the line, so a value may itself contain spaces.
    size_t nSpace = line.find(' ');
    if (nSpace == std::string::npos) return false;
    std::string key = line.substr(0, nSpace), value = line.substr(nSpace + 1);
    if (value.empty() || HasControlByte(value)) return false;
    bool* pbSeen = nullptr;
    bool bOk = false;
    if (key == "url") {
      pbSeen = &bUrl;
      bOk = value[0] == '/' && value.size() <= kMaxRecordUrl;
      rec.strUrlPath = value;
    } else if (key == "crc") {
      pbSeen = &bCrc;
      bOk = ParseSigned(value, &rec.nCrc);
    } else if (key == "length") {
      pbSeen = &bLength;
      bOk = ParseContentLength(value.c_str(), &rec.dwLength);
    } else if (key == "etag") {
      pbSeen = &bEtag;
      bOk = IsSendableValidator(value);
      rec.strEtag = value;
    } else if (key == "modified") {
      pbSeen = &bModified;
      bOk = IsSendableValidator(value);
      rec.strLastModified = value;
    }
    // pbSeen stays null for an unknown key, and a flag already set means a repeated key.
    if (pbSeen == nullptr || *pbSeen || !bOk) return false;
    *pbSeen = true;
  }
  // The etag and modified lines are optional.
  if (!bUrl || !bCrc || !bLength) return false;
  *pRec = rec;
  return true;
}

bool SavePartialRecord(const char* szPath, const PartialRecord& rec) {
  std::string text = FormatPartialRecord(rec);
  FILE* f = fopen(szPath, "wb");
  if (f == nullptr) return false;
  bool bWritten = fwrite(text.data(), 1, text.size(), f) == text.size();
  // fclose is checked too, because buffered bytes are written at close and that write can fail.
  return fclose(f) == 0 && bWritten;
}

bool LoadPartialRecord(const char* szPath, PartialRecord* pRec) {
  std::string text;
  return ReadFileBytes(szPath, &text) && ParsePartialRecord(text.data(), text.size(), pRec);
}
