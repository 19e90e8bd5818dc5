// Whether a keyed updater may use the block data of a publication whose manifest it accepted:
// the block list must be signed by a trusted key, name the manifest's target and serial (so that
// a block list cannot be served beside another publication's manifest), and every row must name
// a file of that manifest. Portable: no Windows header. Runs on the update worker thread.
#pragma once

#include <string>

#include "delta/BlockList.h"
#include "engine/Manifest.h"
#include "engine/ManifestCheck.h"

// The result of AcceptBlockList: accepted, or the first reason found to refuse.
enum BlockListVerdict {
  BLOCKS_ACCEPTED = 0,
  BLOCKS_SIGNATURE_SIZE,  // the signature is not exactly kSignatureBytes
  BLOCKS_SIGNATURE_BAD,   // it verifies under no trusted key (or hashing failed)
  BLOCKS_MALFORMED,       // the text is not exactly the one form
  BLOCKS_OTHER_VERSION,   // a block list of another format version
  BLOCKS_OTHER_TARGET,    // it names another target than the manifest
  BLOCKS_OTHER_SERIAL,    // it names another serial than the manifest
  BLOCKS_ROW_UNKNOWN,     // a row names no file row of the manifest
};

// A short ASCII description of verdict, for diagnostics and test messages.
const char* BlockListVerdictText(BlockListVerdict verdict);

// Checks the downloaded block list and its signature against manifest, the manifest accepted
// for this run. Nothing of the text is parsed before its signature passed. On acceptance *pList
// holds the block list; otherwise it is unspecified and no block data may be used.
BlockListVerdict AcceptBlockList(const std::string& strBlocks, const std::string& strSignature,
                                 const Manifest& manifest, const IManifestTrust& trust, BlockList* pList);
