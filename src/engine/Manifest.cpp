/*
 * Reads and writes the manifest text: a header line, then "target", "serial" and "list" lines,
 * then one "file" or "dir" row per entry, with every line ended by a line feed. ParseManifest
 * pulls lines through LineReader, splits keyword lines with TakeKeyword and rows with ParseRow,
 * and fills rows in text order. byKey maps each row's key to its index there, and FindManifestRow
 * looks rows up through it. FormatManifest writes the same layout, with lowercase hex and plain
 * decimal numbers.
 */
#include "engine/Manifest.h"

#include <cstring>

const char kManifestHeader[] = "pellarin-manifest 1";

namespace {

const char kHexDigits[] = "0123456789abcdef";

// One line of the text without its LF; only bytes from 0x20 on, except DEL, belong to a line.
class LineReader {
 public:
  LineReader(const char* data, size_t len) : m_p(data), m_end(data + len) {}
  // True only once the last line feed has been consumed; a text whose last line lacks one makes
  // Next fail instead.
  bool AtEnd() const { return m_p == m_end; }
  // Takes the next line into *line; false when the text ends without LF or holds a control byte.
  bool Next(std::string* line) {
    const char* lf = static_cast<const char*>(memchr(m_p, '\n', m_end - m_p));
    if (lf == nullptr) return false;
    // The check runs before the line is taken, so a refused line leaves the reader where it was.
    for (const char* c = m_p; c < lf; ++c) {
      unsigned char b = static_cast<unsigned char>(*c);
      if (b < 0x20 || b == 0x7F) return false;
    }
    line->assign(m_p, lf);
    m_p = lf + 1;
    return true;
  }

 private:
  const char* m_p;
  const char* m_end;
};

// Takes the field up to the next single space (or the line's end when last) from *rest.
bool TakeField(std::string* rest, std::string* field, bool last) {
  // Fields are split on single spaces: a doubled space yields an empty field and false. Example:
  // "12 ab" taken as not last gives field "12" and leaves "ab".
  size_t space = rest->find(' ');
  if (last) {
    if (space != std::string::npos) return false;
    *field = *rest;
    rest->clear();
  } else {
    if (space == std::string::npos) return false;
    *field = rest->substr(0, space);
    rest->erase(0, space + 1);
  }
  return !field->empty();
}

// "<size> <digest>" followed by a space when more comes.
bool ParseSizeAndDigest(std::string* rest, uint64_t* size, Sha256Digest* digest, bool last) {
  std::string sizeText, digestText;
  return TakeField(rest, &sizeText, false) && ParseManifestNumber(sizeText, size) &&
         TakeField(rest, &digestText, last) && ParseHexDigest(digestText, digest);
}

// "dir:name", both non-empty, the name without ":" (the list's reader ends it at a colon).
bool ParseRowPath(const std::string& text, ManifestRow* row) {
  size_t colon = text.find(':');
  // Refuses ":name" and "dir:", and below, any second colon.
  if (colon == std::string::npos || colon == 0 || colon + 1 == text.size()) return false;
  if (text.find(':', colon + 1) != std::string::npos) return false;
  row->strDir = text.substr(0, colon);
  row->strName = text.substr(colon + 1);
  return true;
}

bool ParseRow(const std::string& line, ManifestRow* row) {
  if (line.compare(0, 4, "dir ") == 0) {
    row->bFile = false;
    return ParseRowPath(line.substr(4), row);
  }
  if (line.compare(0, 5, "file ") != 0) return false;
  std::string rest = line.substr(5);
  row->bFile = true;
  // The path may hold spaces: it is everything after the digest.
  return ParseSizeAndDigest(&rest, &row->nSize, &row->digest, false) && ParseRowPath(rest, row);
}

// "<word> <value>" where value is the rest of the line.
bool TakeKeyword(const std::string& line, const char* word, std::string* value) {
  size_t n = strlen(word);
  // At least one byte must follow the space, so "target " alone is refused; the value may itself
  // hold spaces.
  if (line.size() <= n + 1 || line.compare(0, n, word) != 0 || line[n] != ' ') return false;
  *value = line.substr(n + 1);
  return true;
}

}  // namespace

bool ParseManifestNumber(const std::string& text, uint64_t* out) {
  // One spelling per number: "0" passes, "007" is refused.
  if (text.empty() || (text[0] == '0' && text.size() > 1)) return false;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    uint64_t digit = static_cast<uint64_t>(c - '0');
    // Refuses overflow before it happens. Example: value 1844674407370955161 with digit 6 exceeds
    // (UINT64_MAX - 6) / 10 and is refused, while digit 5 passes and gives exactly UINT64_MAX.
    if (value > (UINT64_MAX - digit) / 10) return false;
    value = value * 10 + digit;
  }
  *out = value;
  return true;
}

std::string ManifestRowKey(const std::string& strDir, const std::string& strName) {
  std::string key = strDir;
  // Lines hold no control bytes, so a zero byte cannot occur in either field; distinct pairs give
  // distinct keys. Bytes compare exactly, with no case folding.
  key += '\0';
  key += strName;
  return key;
}

bool ParseHexDigest(const std::string& text, Sha256Digest* out) {
  // Two digits per byte, no prefix, no separators.
  if (text.size() != 2 * out->size()) return false;
  auto value = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;  // capitals too: one spelling only
  };
  for (size_t i = 0; i < out->size(); ++i) {
    int hi = value(text[2 * i]);
    int lo = value(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    (*out)[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  return true;
}

std::string HexText(const uint8_t* data, size_t len) {
  std::string hex;
  for (const uint8_t* p = data; p < data + len; ++p) {
    uint8_t b = *p;
    hex += kHexDigits[b >> 4];
    hex += kHexDigits[b & 15];
  }
  return hex;
}

bool ParseManifest(const char* data, size_t len, Manifest* out) {
  *out = Manifest();
  LineReader reader(data, len);
  std::string line, value, rest;
  if (!reader.Next(&line) || line != kManifestHeader) return false;
  if (!reader.Next(&line) || !TakeKeyword(line, "target", &out->strTarget)) return false;
  if (!reader.Next(&line) || !TakeKeyword(line, "serial", &value) ||
      !ParseManifestNumber(value, &out->nSerial))
    return false;
  if (!reader.Next(&line) || !TakeKeyword(line, "list", &rest) ||
      !ParseSizeAndDigest(&rest, &out->nListSize, &out->listDigest, true))
    return false;
  // A manifest with no rows is accepted.
  while (!reader.AtEnd()) {
    ManifestRow row;
    if (!reader.Next(&line) || !ParseRow(line, &row)) return false;
    // For a duplicate key, emplace keeps the first row's index, while the later row is still
    // appended to rows.
    out->byKey.emplace(ManifestRowKey(row.strDir, row.strName), out->rows.size());
    out->rows.push_back(std::move(row));
  }
  return true;
}

std::string FormatManifest(const Manifest& manifest) {
  std::string text = kManifestHeader;
  text += "\ntarget " + manifest.strTarget;
  text += "\nserial " + std::to_string(manifest.nSerial);
  text += "\nlist " + std::to_string(manifest.nListSize) + " " +
          HexText(manifest.listDigest.data(), kSha256Bytes) + "\n";
  for (const ManifestRow& row : manifest.rows) {
    if (row.bFile) {
      text += "file " + std::to_string(row.nSize) + " " + HexText(row.digest.data(), kSha256Bytes) + " ";
    } else {
      text += "dir ";
    }
    text += row.strDir + ":" + row.strName + "\n";
  }
  return text;
}

const ManifestRow* FindManifestRow(const Manifest& manifest, const std::string& strDir,
                                   const std::string& strName) {
  auto it = manifest.byKey.find(ManifestRowKey(strDir, strName));
  // The pointer points into manifest.rows and stays valid only while that vector is unchanged.
  return it == manifest.byKey.end() ? nullptr : &manifest.rows[it->second];
}
