/*
 * Decides whether a downloaded publication may be installed by running its checks in order and
 * returning the first that fails. The signature over the raw manifest bytes is tested before
 * anything in them is parsed. The list's size and digest are then compared against the manifest.
 * Only once the list is known to be the signed one is it parsed and matched row by row in
 * MatchRows. ManifestVerdictText gives each verdict a fixed text.
 */
#include "engine/ManifestCheck.h"

#include <vector>

#include "engine/FileList.h"
#include "framework/MbcsText.h"

const char* ManifestVerdictText(ManifestVerdict verdict) {
  switch (verdict) {
    case MANIFEST_ACCEPTED:
      return "accepted";
    case MANIFEST_SIGNATURE_SIZE:
      return "the signature is not 64 bytes";
    case MANIFEST_SIGNATURE_BAD:
      return "the signature verifies under no trusted key";
    case MANIFEST_MALFORMED:
      return "the manifest is malformed";
    case MANIFEST_OTHER_TARGET:
      return "the manifest is for another target";
    case MANIFEST_REPLAYED:
      return "the manifest is older than one accepted before";
    case MANIFEST_LIST_DIFFERS:
      return "the file list differs from the manifest";
    case MANIFEST_ROW_MISSING:
      return "a row of the file list has no manifest row";
    case MANIFEST_ROW_REPEATED:
      return "a manifest row is given twice";
    case MANIFEST_ROW_EXTRA:
      return "a manifest row names no row of the file list";
    case MANIFEST_KIND_DIFFERS:
      return "a manifest row gives the wrong kind";
  }
  return "unknown";
}

namespace {

// Every list row has exactly one manifest row of its kind, and every manifest row a list row.
ManifestVerdict MatchRows(const Manifest& manifest, const FileList& remote) {
  // byKey holds one index per distinct key, so it is smaller than rows exactly when a key repeats;
  // three rows with two sharing a key give 2 against 3.
  if (manifest.byKey.size() != manifest.rows.size()) return MANIFEST_ROW_REPEATED;
  std::vector<bool> used(manifest.rows.size(), false);
  for (const FileEntry& entry : remote) {
    auto it = manifest.byKey.find(ManifestRowKey(entry.m_strDir, entry.m_strName));
    if (it == manifest.byKey.end()) return MANIFEST_ROW_MISSING;
    // The updater downloads a name with "." and creates any other: the row must say the same.
    if (manifest.rows[it->second].bFile != IsFileName(entry.m_strName)) return MANIFEST_KIND_DIFFERS;
    used[it->second] = true;
  }
  // A manifest row that no list row reached names nothing the list holds.
  for (bool b : used)
    if (!b) return MANIFEST_ROW_EXTRA;
  return MANIFEST_ACCEPTED;
}

}  // namespace

ManifestVerdict AcceptManifest(const std::string& strList, const std::string& strManifest,
                               const std::string& strSignature, const std::string& strTarget,
                               uint64_t nHighestSerial, const IManifestTrust& trust, Manifest* pManifest,
                               FileList* pRemote) {
  // The length is checked before any hashing, so a signature of the wrong size never reaches
  // Verify.
  if (strSignature.size() != kSignatureBytes) return MANIFEST_SIGNATURE_SIZE;
  Sha256Digest digest;
  if (!trust.Sha256(strManifest.data(), strManifest.size(), &digest) ||
      !trust.Verify(digest, reinterpret_cast<const uint8_t*>(strSignature.data()), strSignature.size()))
    return MANIFEST_SIGNATURE_BAD;

  if (!ParseManifest(strManifest.data(), strManifest.size(), pManifest)) return MANIFEST_MALFORMED;
  if (!mbcs::EqualsNoCase(pManifest->strTarget, strTarget)) return MANIFEST_OTHER_TARGET;
  // An equal serial passes, so the publication accepted before is accepted again.
  if (pManifest->nSerial < nHighestSerial) return MANIFEST_REPLAYED;

  Sha256Digest listDigest;
  // The size is compared first, so a list of the wrong length is never hashed.
  if (strList.size() != pManifest->nListSize || !trust.Sha256(strList.data(), strList.size(), &listDigest) ||
      listDigest != pManifest->listDigest)
    return MANIFEST_LIST_DIFFERS;

  // Cleared first, so that *pRemote holds nothing from before this call.
  pRemote->clear();
  ParseFileList(strList.data(), strList.size(), *pRemote);
  return MatchRows(*pManifest, *pRemote);
}
