#include "mirror/BlockDataCheck.h"

#include <algorithm>
#include <map>
#include <set>
#include <unordered_map>
#include <vector>

#include "delta/BlockIndex.h"
#include "delta/BlockInflater.h"
#include "delta/BlockListCheck.h"
#include "delta/ObjectPath.h"
#include "mirror/MirrorFetch.h"

namespace {

std::string Number(uint64_t n) { return std::to_string(static_cast<unsigned long long>(n)); }

// Takes a data file as it arrives and proves each stored block against its index entry:
// a raw block by its CRC-32, a zlib block by inflating it first, as the updater does (one
// whole stream, nothing after it, exactly the block's length). Memory: two blocks.
class CStoredBlocksCheck {
 public:
  explicit CStoredBlocksCheck(const BlockIndex& index) : m_index(index), m_raw(index.dwBlockSize) {}

  // Takes the next len bytes; false once the data is known to be wrong (then Detail says why).
  bool Take(const char* data, size_t len) {
    m_nTotal += len;
    while (len > 0) {
      if (m_nBlock == m_index.blocks.size()) return Fail("longer than its index says");
      const BlockEntry& e = m_index.blocks[m_nBlock];
      size_t take = std::min<size_t>(len, e.dwStored - m_stored.size());
      m_stored.append(data, take);
      data += take;
      len -= take;
      if (m_stored.size() == e.dwStored) {
        if (!BlockIsRight(e, m_index.RawLength(m_nBlock)))
          return Fail("block " + Number(m_nBlock) + " is not the block its index names");
        m_stored.clear();
        ++m_nBlock;
      }
    }
    return true;
  }
  // True when every block came and was right.
  bool Complete() const { return m_strDetail.empty() && m_nBlock == m_index.blocks.size(); }
  uint64_t Total() const { return m_nTotal; }
  const std::string& Detail() const { return m_strDetail; }

 private:
  bool BlockIsRight(const BlockEntry& e, uint32_t rawLen) {
    const auto* stored = reinterpret_cast<const uint8_t*>(m_stored.data());
    if (e.nKind == kBlockRaw) return BlockCrcOf(stored, rawLen) == e.dwCrc;
    return m_inflater.Inflate(stored, e.dwStored, m_raw.data(), rawLen) &&
           BlockCrcOf(m_raw.data(), rawLen) == e.dwCrc;
  }
  bool Fail(std::string why) {
    if (m_strDetail.empty()) m_strDetail = std::move(why);
    return false;
  }

  const BlockIndex& m_index;
  CBlockInflater m_inflater;
  std::vector<uint8_t> m_raw;
  std::string m_stored;
  size_t m_nBlock = 0;
  uint64_t m_nTotal = 0;
  std::string m_strDetail;
};

// Records r as a problem of url when it failed; true when it succeeded.
bool FetchSucceeded(const HttpGetResult& r, const std::string& url, ServerCheck* out, int* failuresInARow) {
  out->nBytes += r.nBytes;
  *failuresInARow = IsUnanswered(r) ? *failuresInARow + 1 : 0;
  if (r.outcome == HTTP_GET_OK || r.outcome == HTTP_GET_REFUSED) return true;
  FileProblem problem;
  problem.strUrlPath = url;
  problem.strDetail = r.strError;
  problem.kind = r.outcome == HTTP_GET_STATUS && r.nStatus == 404 ? FILE_MISSING : FILE_FAILED;
  ++(problem.kind == FILE_MISSING ? out->nMissing : out->nFailed);
  out->problems.push_back(problem);
  return false;
}

void Differs(const std::string& url, const std::string& detail, ServerCheck* out) {
  FileProblem problem;
  problem.strUrlPath = url;
  problem.kind = FILE_DIFFERS;
  problem.strDetail = detail;
  ++out->nDiffers;
  out->problems.push_back(problem);
}

// What of the index bytes differs from the block list row, the list row and the manifest row;
// "" when nothing. *index holds the parsed index when it reads.
std::string IndexDifference(const std::string& bytes, const BlockListRow& row, const FileEntry& entry,
                            const ManifestRow* manifestRow, BlockIndex* index) {
  std::string detail;
  Sha256Digest digest{};
  if (bytes.size() != row.nIndexSize)
    AppendDetail(&detail, "size " + Number(row.nIndexSize) + " in filelist.blocks, " + Number(bytes.size()) +
                              " served");
  if (!Sha256Of(bytes.data(), bytes.size(), &digest) || digest != row.indexDigest)
    AppendDetail(&detail, "SHA-256 differs from filelist.blocks");
  if (!ParseBlockIndex(bytes.data(), bytes.size(), index)) {
    AppendDetail(&detail, "no block index the updater reads");
    return detail;
  }
  if (static_cast<int32_t>(index->dwFileCrc) != entry.m_nCrc)
    AppendDetail(&detail, "names checksum " + std::to_string(static_cast<int32_t>(index->dwFileCrc)) + ", " +
                              std::to_string(entry.m_nCrc) + " listed");
  if (index->nDataSize != row.nDataSize)
    AppendDetail(&detail, "names a data file of " + Number(index->nDataSize) + " bytes, " +
                              Number(row.nDataSize) + " in filelist.blocks");
  if (manifestRow != nullptr &&
      (index->nFileSize != manifestRow->nSize || index->fileSha256 != manifestRow->digest))
    AppendDetail(&detail, "names another file than the manifest");
  return detail;
}

// The URL path of a row's index (".idx") or data file (".dat") where the block list's version
// places them: an object, or per-path block data of an older publication.
std::string RowUrlPath(const BlockList& blocks, const std::string& strTarget, const BlockListRow& row,
                       const char* suffix) {
  return blocks.nVersion == kBlockListVersion ? ObjectUrlPath(strTarget, row.indexDigest, suffix)
                                              : BlockUrlPath(strTarget, row.strDir, row.strName, suffix);
}

// The objects asked for so far: files of the same bytes share one, which is fetched once.
struct AskedObjects {
  std::set<std::string> asked;                 // index URL paths
  std::map<std::string, std::string> indexes;  // the indexes that arrived, by URL path
};

// Checks the index and the data file of one block list row.
void CheckRow(IMirrorServer& server, const std::string& strTarget, const BlockList& blocks,
              const BlockListRow& row, const FileEntry& entry, const ManifestRow* manifestRow,
              AskedObjects* objects, ServerCheck* out, int* failuresInARow, RangeProbeTarget* rangeTarget) {
  std::string url = RowUrlPath(blocks, strTarget, row, kObjectIndexSuffix);
  BlockIndex index;
  if (!objects->asked.insert(url).second) {
    // Its files were fetched for an earlier row, and their faults reported there; the index must
    // name this row's file too.
    auto it = objects->indexes.find(url);
    std::string detail =
        it == objects->indexes.end() ? "" : IndexDifference(it->second, row, entry, manifestRow, &index);
    if (!detail.empty()) Differs(url, detail, out);
    return;
  }
  std::string bytes;
  ++out->nFiles;
  if (!FetchSucceeded(FetchWhole(server, url, &bytes), url, out, failuresInARow)) return;
  objects->indexes[url] = bytes;
  std::string detail = IndexDifference(bytes, row, entry, manifestRow, &index);
  if (!detail.empty()) return Differs(url, detail, out);

  url = RowUrlPath(blocks, strTarget, row, kObjectDataSuffix);
  ++out->nFiles;
  if (*failuresInARow >= kMaxFailuresInARow) {
    ++out->nNotChecked;
    return;
  }
  CStoredBlocksCheck check(index);
  HttpGetResult r = server.Get(url, [&check](const char* data, size_t len) { return check.Take(data, len); });
  if (!FetchSucceeded(r, url, out, failuresInARow)) return;
  // A wrong block stops the fetch at once: its detail says which.
  if (!check.Detail().empty()) return Differs(url, check.Detail(), out);
  if (check.Total() != row.nDataSize || !check.Complete())
    return Differs(
        url, "size " + Number(row.nDataSize) + " in filelist.blocks, " + Number(check.Total()) + " served",
        out);
  OfferRangeProbeTarget(url, check.Total(), rangeTarget);
}

}  // namespace

std::string BlockUrlPath(const std::string& strTarget, const std::string& strDir, const std::string& strName,
                         const char* suffix) {
  std::string url = ReleaseUrlPath(strTarget, strDir, strName);
  const std::string release = "/kv9update/" + strTarget + "/release/";
  return "/kv9update/" + strTarget + "/blocks/" + url.substr(release.size()) + suffix;
}

void CheckBlockData(IMirrorServer& server, const std::string& strTarget, const FileList& listed,
                    const Manifest* manifest, ServerCheck* out, int* failuresInARow,
                    RangeProbeTarget* rangeTarget) {
  Publication& pub = out->publication;
  const std::string base = "/kv9update/" + strTarget + "/";
  HttpGetResult r = FetchWhole(server, base + "filelist.blocks", &pub.strBlocks);
  out->nBytes += r.nBytes;
  *failuresInARow = IsUnanswered(r) ? *failuresInARow + 1 : 0;
  if (r.outcome == HTTP_GET_STATUS && r.nStatus == 404) return;
  if (r.outcome != HTTP_GET_OK) return out->notes.push_back("filelist.blocks: " + r.strError);
  pub.bHasBlocks = true;
  BlockList blocks;
  BlockListParse parse = ParseBlockList(pub.strBlocks.data(), pub.strBlocks.size(), strTarget, &blocks);
  if (parse != BLOCK_LIST_OK)
    return out->notes.push_back(std::string("filelist.blocks: updaters use no block data: ") +
                                (parse == BLOCK_LIST_OTHER_VERSION  ? "another version"
                                 : parse == BLOCK_LIST_OTHER_TARGET ? "another target"
                                                                    : "malformed"));
  if (manifest != nullptr) {
    r = FetchWhole(server, base + "filelist.blocks.sig", &pub.strBlocksSignature);
    out->nBytes += r.nBytes;
    pub.bHasBlocksSignature = r.outcome == HTTP_GET_OK;
    BlockList accepted;
    BlockListVerdict v =
        AcceptBlockList(pub.strBlocks, pub.strBlocksSignature, *manifest, CUnverifiedTrust(), &accepted);
    if (!pub.bHasBlocksSignature) {
      out->notes.push_back("filelist.blocks.sig: " + r.strError + "; updaters with a key use no block data");
    } else if (v != BLOCKS_ACCEPTED) {
      out->notes.push_back(std::string("updaters with a key use no block data: ") + BlockListVerdictText(v));
    }
  }
  std::unordered_map<std::string, const FileEntry*> byKey;
  for (const FileEntry& e : listed) byKey.emplace(ManifestRowKey(e.m_strDir, e.m_strName), &e);
  AskedObjects objects;
  for (const BlockListRow& row : blocks.rows) {
    auto it = byKey.find(ManifestRowKey(row.strDir, row.strName));
    if (it == byKey.end()) {
      out->notes.push_back("filelist.blocks names " + row.strDir + ":" + row.strName +
                           ", which the list does not");
      continue;
    }
    if (*failuresInARow >= kMaxFailuresInARow) {
      out->nFiles += 2;
      out->nNotChecked += 2;
      continue;
    }
    const ManifestRow* manifestRow =
        manifest != nullptr ? FindManifestRow(*manifest, row.strDir, row.strName) : nullptr;
    CheckRow(server, strTarget, blocks, row, *it->second, manifestRow, &objects, out, failuresInARow,
             rangeTarget);
  }
}
