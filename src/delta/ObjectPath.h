// Where the block data of a publication lies when its block list is of the current version: in
// objects named by the SHA-256 of their index, below the target's directory,
//
//   /kv9update/<target>/objects/<first two hex digits>/<64 hex digits>.idx   the block index
//   /kv9update/<target>/objects/<first two hex digits>/<64 hex digits>.dat   the stored blocks
//
// The index names the file's size, CRC-32 and SHA-256 and each stored block's length, kind and
// hash, so its SHA-256 names the content; a publisher never rewrites an object it has published.
// So an object URL's bytes never change: a file that did not change keeps its URL from one
// release to the next, and a cache may keep what it fetched for good. The two hex digits spread
// the objects over 256 directories. Portable: no Windows header; no state.
#pragma once

#include <string>

#include "net/Crypto.h"

// The suffixes of an object's two files.
extern const char kObjectIndexSuffix[];
extern const char kObjectDataSuffix[];

// The directory of the objects below a target's directory.
extern const char kObjectsDirectory[];

// "<first two hex digits>/<64 hex digits>": the object's place below kObjectsDirectory, without
// suffix.
std::string ObjectName(const Sha256Digest& indexDigest);

// "/kv9update/<strTarget>/objects/<ObjectName><szSuffix>": the URL path of one file of the object
// whose index has the SHA-256 indexDigest. szSuffix is kObjectIndexSuffix or kObjectDataSuffix.
std::string ObjectUrlPath(const std::string& strTarget, const Sha256Digest& indexDigest,
                          const char* szSuffix);
