#include "delta/BlockList.h"

#include <cstring>

#include "delta/BlockIndex.h"
#include "engine/Manifest.h"
#include "framework/MbcsText.h"

namespace {

// What the first line of any version starts with, the version following: a reader tells another
// version from no list.
const char kBlockListFormat[] = "pellarin-blocks ";
// The first version, of per-path block data: still read, so that this updater uses the block
// data of a server that holds an older publication.
constexpr int kPerPathVersion = 1;
const char kEndLine[] = "#end";

// The next line without its CR LF into *line; false when the text ends without CR LF or a line
// holds a control byte (a bare CR or LF included).
bool NextLine(const char** p, const char* end, std::string* line) {
  const char* lf = static_cast<const char*>(memchr(*p, '\n', end - *p));
  if (lf == nullptr || lf == *p || lf[-1] != '\r') return false;
  for (const char* c = *p; c < lf - 1; ++c) {
    unsigned char b = static_cast<unsigned char>(*c);
    if (b < 0x20 || b == 0x7F) return false;
  }
  line->assign(*p, lf - 1);
  *p = lf + 1;
  return true;
}

// "<word> <value>": *value is the rest of the line, not empty.
bool TakeKeyword(const std::string& line, const char* word, std::string* value) {
  size_t n = strlen(word);
  if (line.size() <= n + 1 || line.compare(0, n, word) != 0 || line[n] != ' ') return false;
  *value = line.substr(n + 1);
  return true;
}

// The field up to the next space from *rest, which loses it and the space; not empty.
bool TakeField(std::string* rest, std::string* field) {
  size_t space = rest->find(' ');
  if (space == std::string::npos || space == 0) return false;
  *field = rest->substr(0, space);
  rest->erase(0, space + 1);
  return true;
}

// True for a length some index of this version has: a header, whole entries within the bound
// on blocks, and a trailer. A reader can thus bound what it fetches before fetching it.
bool IsIndexSize(uint64_t n) {
  uint64_t fixed = kBlockIndexHeaderBytes + kBlockIndexTrailerBytes;
  return n >= fixed + kBlockEntryBytes && (n - fixed) % kBlockEntryBytes == 0 &&
         (n - fixed) / kBlockEntryBytes <= kMaxBlocks;
}

// "file <index size> <index SHA-256> <data size> <dir>:<name>"; the path may hold spaces.
bool ParseRow(const std::string& line, BlockListRow* row) {
  std::string rest, field;
  if (!TakeKeyword(line, "file", &rest)) return false;
  if (!TakeField(&rest, &field) || !ParseManifestNumber(field, &row->nIndexSize) ||
      !IsIndexSize(row->nIndexSize))
    return false;
  if (!TakeField(&rest, &field) || !ParseHexDigest(field, &row->indexDigest)) return false;
  if (!TakeField(&rest, &field) || !ParseManifestNumber(field, &row->nDataSize) || row->nDataSize == 0)
    return false;
  size_t colon = rest.find(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == rest.size()) return false;
  if (rest.find(':', colon + 1) != std::string::npos) return false;
  row->strDir = rest.substr(0, colon);
  row->strName = rest.substr(colon + 1);
  return true;
}

}  // namespace

BlockListParse ParseBlockList(const char* data, size_t len, const std::string& strTarget, BlockList* out) {
  *out = BlockList();
  const char* p = data;
  const char* end = data + len;
  std::string line, value;
  if (!NextLine(&p, end, &line)) return BLOCK_LIST_MALFORMED;
  if (line.compare(0, strlen(kBlockListFormat), kBlockListFormat) != 0) return BLOCK_LIST_MALFORMED;
  const std::string version = line.substr(strlen(kBlockListFormat));
  if (version == std::to_string(kBlockListVersion))
    out->nVersion = kBlockListVersion;
  else if (version == std::to_string(kPerPathVersion))
    out->nVersion = kPerPathVersion;
  else
    return BLOCK_LIST_OTHER_VERSION;
  if (!NextLine(&p, end, &line) || !TakeKeyword(line, "target", &out->strTarget) ||
      out->strTarget.find(' ') != std::string::npos)
    return BLOCK_LIST_MALFORMED;
  if (!NextLine(&p, end, &line) || !TakeKeyword(line, "serial", &value) ||
      !ParseManifestNumber(value, &out->nSerial))
    return BLOCK_LIST_MALFORMED;
  for (;;) {
    if (!NextLine(&p, end, &line)) return BLOCK_LIST_MALFORMED;
    if (line == kEndLine) break;
    BlockListRow row;
    if (!ParseRow(line, &row)) return BLOCK_LIST_MALFORMED;
    if (!out->byKey.emplace(ManifestRowKey(row.strDir, row.strName), out->rows.size()).second)
      return BLOCK_LIST_MALFORMED;
    out->rows.push_back(std::move(row));
  }
  if (p != end) return BLOCK_LIST_MALFORMED;  // nothing after the end line: a list is whole
  if (!mbcs::EqualsNoCase(out->strTarget, strTarget)) return BLOCK_LIST_OTHER_TARGET;
  return BLOCK_LIST_OK;
}

std::string FormatBlockList(const BlockList& list) {
  std::string text = kBlockListFormat + std::to_string(list.nVersion);
  text += "\r\ntarget " + list.strTarget;
  text += "\r\nserial " + std::to_string(list.nSerial) + "\r\n";
  for (const BlockListRow& row : list.rows) {
    text += "file " + std::to_string(row.nIndexSize) + " " + HexText(row.indexDigest.data(), kSha256Bytes) +
            " " + std::to_string(row.nDataSize) + " " + row.strDir + ":" + row.strName + "\r\n";
  }
  text += kEndLine;
  text += "\r\n";
  return text;
}

uint64_t MaxBlockListBytes(size_t nTargetBytes, uint64_t nFileRows, uint64_t nPathBytes) {
  // A number of 64 bits has at most 20 digits; lines end with CR LF.
  constexpr uint64_t kNumber = 20;
  constexpr uint64_t kLineEnd = 2;
  // The first line holds the format and a version of one digit.
  const uint64_t fixed = (strlen(kBlockListFormat) + 1 + kLineEnd) + (strlen("target ") + kLineEnd) +
                         (strlen("serial ") + kNumber + kLineEnd) + (strlen(kEndLine) + kLineEnd);
  // "file <index size> <SHA-256> <data size> <dir>:<name>"
  const uint64_t perRow = strlen("file ") + kNumber + 1 + 2 * kSha256Bytes + 1 + kNumber + 1 + 1 + kLineEnd;
  return fixed + nTargetBytes + nFileRows * perRow + nPathBytes;
}

const BlockListRow* FindBlockListRow(const BlockList& list, const std::string& strDir,
                                     const std::string& strName) {
  auto it = list.byKey.find(ManifestRowKey(strDir, strName));
  return it == list.byKey.end() ? nullptr : &list.rows[it->second];
}
