// The signed description of one publication, "filelist.manifest": which target and serial it
// is, the size and SHA-256 of its file list, and for every row of that list its size and
// SHA-256 (files) or its kind (directories). Plain text in exactly one form, so that the bytes
// the publisher signs are the bytes the updater checks:
//
//   pellarin-manifest 1
//   target plat
//   serial 1767225600
//   list 123 <64 lowercase hex digits: SHA-256 of filelist.list>
//   file 3 <SHA-256 of the file> data:config.ini
//   dir \:data
//
// Lines end in LF alone; fields are separated by one space; numbers are decimal without sign
// or leading zeros; a row's last field is the list row's directory and name, byte for byte as
// the list spells them, joined by ":". Portable: no Windows header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "net/Crypto.h"

// The first line of every manifest this program reads and writes.
extern const char kManifestHeader[];

// One row of the manifest: the file or directory a list row names.
struct ManifestRow {
  std::string strDir;   // the list row's directory field, exactly
  std::string strName;  // the list row's name field, exactly
  bool bFile = true;    // false for a directory, which carries no size or digest
  uint64_t nSize = 0;
  Sha256Digest digest{};
};

struct Manifest {
  std::string strTarget;
  uint64_t nSerial = 0;  // grows with every publication of the target
  uint64_t nListSize = 0;
  Sha256Digest listDigest{};
  std::vector<ManifestRow> rows;  // in file order
  // Filled by ParseManifest: the index of the first row of each key (ManifestRowKey); smaller
  // than rows when a key repeats. FormatManifest does not read it.
  std::unordered_map<std::string, size_t> byKey;
};

// Reads the manifest text into *out (replacing it) and returns true; false when the text is
// not exactly the one form above, and then *out is unspecified.
bool ParseManifest(const char* data, size_t len, Manifest* out);

// The manifest's text in the one form; ParseManifest of it gives back the same fields.
std::string FormatManifest(const Manifest& manifest);

// The key of the row for a list entry: its directory and name bytes, joined by a byte that
// neither field holds. Letter case counts: the key names the list row, not the file on disk.
std::string ManifestRowKey(const std::string& strDir, const std::string& strName);

// The manifest row for the list entry (strDir, strName as the list spells them), or nullptr.
const ManifestRow* FindManifestRow(const Manifest& manifest, const std::string& strDir,
                                   const std::string& strName);

// Reads a number as the manifest writes it (decimal, no sign, no leading zero, at most
// 2^64 - 1) into *out; false for any other text.
bool ParseManifestNumber(const std::string& text, uint64_t* out);

// Reads a digest written by HexText (64 lowercase hex digits) into *out; false for any other text.
bool ParseHexDigest(const std::string& text, Sha256Digest* out);

// The bytes as lowercase hex digits, two for each byte, as the manifest writes a digest.
std::string HexText(const uint8_t* data, size_t len);
