/*
 * Builds object names and URL paths from the hex text of an index's SHA-256.
 */
#include "delta/ObjectPath.h"

#include "engine/Manifest.h"

const char kObjectIndexSuffix[] = ".idx";
const char kObjectDataSuffix[] = ".dat";
const char kObjectsDirectory[] = "objects";

std::string ObjectName(const Sha256Digest& indexDigest) {
  std::string hex = HexText(indexDigest.data(), indexDigest.size());
  // The first two hex digits become the directory, and the full hex follows as the name.
  return hex.substr(0, 2) + "/" + hex;
}

std::string ObjectUrlPath(const std::string& strTarget, const Sha256Digest& indexDigest,
                          const char* szSuffix) {
  return "/kv9update/" + strTarget + "/" + kObjectsDirectory + "/" + ObjectName(indexDigest) + szSuffix;
}
