// The mirror check of a publication's block data: the block list, and for each of its rows the
// index (size and SHA-256 as listed, readable, naming the file the list and manifest name) and
// the data file (fetched whole: its size, and every stored block inflating to the block its
// index names), as objects (src/delta/ObjectPath.h) or, for a block list of version 1, at their
// per-path URLs. An object that several rows name is fetched once. Portable: no Windows header.
#pragma once

#include <string>

#include "engine/FileEntry.h"
#include "engine/Manifest.h"
#include "mirror/MirrorCheck.h"
#include "mirror/MirrorFetch.h"

// The URL path of the per-path block data (block lists of version 1) of the list entry (strDir,
// strName) of strTarget: its release URL path with "release/" replaced by "blocks/" and suffix
// (".idx" or ".dat") appended.
std::string BlockUrlPath(const std::string& strTarget, const std::string& strDir, const std::string& strName,
                         const char* suffix);

// Fetches filelist.blocks (and with a manifest filelist.blocks.sig) of the publication whose
// list gave listed, then every index and data file it names, into out: the block list's
// problems as notes, the files' as problems of the usual kinds, each file fetched counted in
// nFiles. A server without a block list (a publication before block data) is no fault here;
// the comparison with the reference tells whether it should have one. Stops fetching, counting
// the rest as not checked, after kMaxFailuresInARow unanswered requests in a row. The first data
// file served whole and right is offered to *rangeTarget.
void CheckBlockData(IMirrorServer& server, const std::string& strTarget, const FileList& listed,
                    const Manifest* manifest, ServerCheck* out, int* failuresInARow,
                    RangeProbeTarget* rangeTarget);
