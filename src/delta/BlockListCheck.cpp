/*
 * Accepts a downloaded block list in a fixed order and returns the first failure. The signature
 * length is checked first, then the signature over the SHA-256 of the raw text, then parsing
 * against the manifest's target. After that the serial must match and every row must name a file
 * row of the manifest. BlockListVerdictText turns each verdict into a fixed ASCII message.
 */
#include "delta/BlockListCheck.h"

const char* BlockListVerdictText(BlockListVerdict verdict) {
  switch (verdict) {
    case BLOCKS_ACCEPTED:
      return "accepted";
    case BLOCKS_SIGNATURE_SIZE:
      return "the block list's signature is not 64 bytes";
    case BLOCKS_SIGNATURE_BAD:
      return "the block list's signature verifies under no trusted key";
    case BLOCKS_MALFORMED:
      return "the block list is malformed";
    case BLOCKS_OTHER_VERSION:
      return "the block list is of another version";
    case BLOCKS_OTHER_TARGET:
      return "the block list is for another target";
    case BLOCKS_OTHER_SERIAL:
      return "the block list belongs to another publication";
    case BLOCKS_ROW_UNKNOWN:
      return "a block list row names no file of the manifest";
  }
  // Reached only for a value outside the listed cases.
  return "unknown";
}

BlockListVerdict AcceptBlockList(const std::string& strBlocks, const std::string& strSignature,
                                 const Manifest& manifest, const IManifestTrust& trust, BlockList* pList) {
  if (strSignature.size() != kSignatureBytes) return BLOCKS_SIGNATURE_SIZE;
  Sha256Digest digest;
  // The hash covers the text exactly as downloaded, so no byte is parsed before the signature
  // verifies. A failing hash is reported as a bad signature.
  if (!trust.Sha256(strBlocks.data(), strBlocks.size(), &digest) ||
      !trust.Verify(digest, reinterpret_cast<const uint8_t*>(strSignature.data()), strSignature.size()))
    return BLOCKS_SIGNATURE_BAD;

  switch (ParseBlockList(strBlocks.data(), strBlocks.size(), manifest.strTarget, pList)) {
    case BLOCK_LIST_OK:
      break;
    case BLOCK_LIST_OTHER_VERSION:
      return BLOCKS_OTHER_VERSION;
    case BLOCK_LIST_OTHER_TARGET:
      return BLOCKS_OTHER_TARGET;
    // BLOCK_LIST_MALFORMED, and any other value, become BLOCKS_MALFORMED.
    default:
      return BLOCKS_MALFORMED;
  }
  // A list from a different publication of the same target is refused here even though its
  // signature verified.
  if (pList->nSerial != manifest.nSerial) return BLOCKS_OTHER_SERIAL;
  for (const BlockListRow& row : pList->rows) {
    const ManifestRow* file = FindManifestRow(manifest, row.strDir, row.strName);
    // A row naming a manifest entry whose bFile is false is refused the same way as a row naming
    // nothing.
    if (file == nullptr || !file->bFile) return BLOCKS_ROW_UNKNOWN;
  }
  return BLOCKS_ACCEPTED;
}
