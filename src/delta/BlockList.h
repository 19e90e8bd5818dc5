// The block list of one publication, "filelist.blocks": which files of the file list have block
// data, and the size and SHA-256 of each file's index, so that an index (which holds the hashes
// of its stored blocks) is checked before it is read. GBK text, CR LF line ends, one form only:
//
//   pellarin-blocks 2
//   target plat
//   serial 1797087850
//   file 1912 <64 lowercase hex digits: SHA-256 of the index> 734003 data:pack.dat
//   #end
//
// "serial" is the serial of the publication's signed manifest, 0 in an unsigned publication;
// a row gives the index's size and SHA-256, the data file's size, and the list row's directory
// and name byte for byte as the file list spells them, joined by ":". Fields are separated by
// one space; numbers are decimal without sign or leading zeros.
// The version says where a row's block data lies (ObjectPath.h): in version 2 in the objects
// named by the index's SHA-256, whose bytes never change, for every file but empty ones; in
// version 1, written by earlier publishers for files of two blocks or more, at the file's
// release URL with "release/" replaced by "blocks/" and ".idx" or ".dat" appended. The rows'
// form is the same in both.
// Portable: no Windows header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "net/Crypto.h"

// The version this program writes; it reads it and version 1.
constexpr int kBlockListVersion = 2;

// One file with block data.
struct BlockListRow {
  std::string strDir;   // the list row's directory field, exactly
  std::string strName;  // the list row's name field, exactly
  uint64_t nIndexSize = 0;
  Sha256Digest indexDigest{};
  uint64_t nDataSize = 0;
};

struct BlockList {
  int nVersion = kBlockListVersion;  // 1 or 2: where the rows' block data lies
  std::string strTarget;
  uint64_t nSerial = 0;            // the signed manifest's serial; 0 when the publication is unsigned
  std::vector<BlockListRow> rows;  // in list order
  // Filled by ParseBlockList: each row's index by ManifestRowKey. FormatBlockList does not read it.
  std::unordered_map<std::string, size_t> byKey;
};

// Why ParseBlockList refused a text.
enum BlockListParse {
  BLOCK_LIST_OK = 0,
  BLOCK_LIST_MALFORMED,      // not exactly the one form, or a row given twice
  BLOCK_LIST_OTHER_VERSION,  // a block list, but of a format version this program does not read
  BLOCK_LIST_OTHER_TARGET,   // published for another target
};

// Reads the block list text for strTarget (compared ignoring the case of ASCII letters, as the
// target's directories are) into *out (replacing it). Anything but BLOCK_LIST_OK leaves *out
// unspecified.
BlockListParse ParseBlockList(const char* data, size_t len, const std::string& strTarget, BlockList* out);

// The block list's text in the one form; ParseBlockList of it gives back the same fields.
std::string FormatBlockList(const BlockList& list);

// The longest block list text of a publication whose target name has nTargetBytes bytes and
// whose file list has nFileRows file rows, their directories and names holding nPathBytes
// bytes in all: every row with numbers of the most digits they can have. A reader refuses a
// longer answer before reading it, so that an answer of any size costs no memory.
uint64_t MaxBlockListBytes(size_t nTargetBytes, uint64_t nFileRows, uint64_t nPathBytes);

// The row for the list entry (strDir, strName as the file list spells them), or nullptr.
const BlockListRow* FindBlockListRow(const BlockList& list, const std::string& strDir,
                                     const std::string& strName);
