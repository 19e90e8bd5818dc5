#include "mirror/MirrorCheck.h"

#include <algorithm>
#include <chrono>
#include <memory>

#include "engine/FileList.h"
#include "engine/Manifest.h"
#include "engine/ManifestCheck.h"
#include "framework/MbcsText.h"
#include "net/Crypto.h"
#include "net/FileChecksum.h"
#include "common/HostNames.h"
#include "common/NameRules.h"
#include "mirror/BlockDataCheck.h"
#include "mirror/MirrorFetch.h"

namespace fs = std::filesystem;

namespace {

const char kList[] = "filelist.list";
const char kManifest[] = "filelist.manifest";
const char kSignature[] = "filelist.manifest.sig";
const char kBlocks[] = "filelist.blocks";
const char kBlocksSignature[] = "filelist.blocks.sig";

// Bytes a Range request of the check asks for: a part of one stored block, as an updater asks.
constexpr uint64_t kRangeProbeBytes = 1024;

// Why a server answers 400 for a GBK path it holds: it takes only UTF-8 paths.
const char kGbkPathRefused[] =
    ": the server refuses a URL path that is not UTF-8 (as lighttpd can be set to); "
    "see \"Web servers\" in the README";

bool HoldsNonAscii(const std::string& s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return true;
  return false;
}

bool SerialOf(const std::string& strManifest, uint64_t* serial) {
  Manifest manifest;
  if (!ParseManifest(strManifest.data(), strManifest.size(), &manifest)) return false;
  *serial = manifest.nSerial;
  return true;
}

std::string Number(uint64_t n) { return std::to_string(static_cast<unsigned long long>(n)); }

// Fetches the manifest and its signature of a list that was fetched, and checks the manifest
// against the list. Returns the manifest when it is consistent, to check the files by.
bool FetchManifest(IMirrorServer& server, const std::string& strBase, const std::string& strTarget,
                   ServerCheck* out, Manifest* manifest, FileList* rows) {
  Publication& pub = out->publication;
  HttpGetResult r = FetchWhole(server, strBase + kManifest, &pub.strManifest);
  out->nBytes += r.nBytes;
  // Without a manifest the publication is unsigned, which only the comparison may fault.
  if (r.outcome == HTTP_GET_STATUS && r.nStatus == 404) return false;
  if (r.outcome != HTTP_GET_OK) {
    out->notes.push_back(std::string(kManifest) + ": " + r.strError);
    return false;
  }
  pub.bSigned = true;
  out->bHasSerial = SerialOf(pub.strManifest, &out->nSerial);
  r = FetchWhole(server, strBase + kSignature, &pub.strSignature);
  out->nBytes += r.nBytes;
  if (r.outcome != HTTP_GET_OK) {
    out->notes.push_back(std::string(kSignature) + ": " + r.strError);
    return false;
  }
  pub.bHasSignature = true;
  ManifestVerdict verdict = AcceptManifest(pub.strList, pub.strManifest, pub.strSignature, strTarget, 0,
                                           CUnverifiedTrust(), manifest, rows);
  if (verdict == MANIFEST_ACCEPTED) return true;
  out->notes.push_back(std::string("updaters with a key refuse it: ") + ManifestVerdictText(verdict));
  return false;
}

// Fetches one listed file and records what differs from its list row and manifest row.
void CheckFile(IMirrorServer& server, const std::string& strTarget, const FileEntry& row,
               const ManifestRow* manifestRow, ICheckObserver* observer, ServerCheck* out,
               int* failuresInARow, RangeProbeTarget* rangeTarget) {
  std::string url = ReleaseUrlPath(strTarget, row.m_strDir, row.m_strName);
  uint32_t crc = kCrcStart;
  uint64_t size = 0;
  std::unique_ptr<CSha256> sha(manifestRow != nullptr ? new CSha256 : nullptr);
  HttpGetResult r = server.Get(url, [&](const char* data, size_t len) {
    crc = Crc32Update(crc, data, len);
    size += len;
    if (sha) sha->Update(data, len);
    if (observer != nullptr) observer->BytesReceived(len);
    return true;
  });
  out->nBytes += r.nBytes;
  *failuresInARow = IsUnanswered(r) ? *failuresInARow + 1 : 0;
  FileProblem problem;
  problem.strUrlPath = url;
  if (r.outcome == HTTP_GET_OK) {
    if (static_cast<int32_t>(crc) != row.m_nCrc)
      AppendDetail(&problem.strDetail, "checksum " + std::to_string(row.m_nCrc) + " listed, " +
                                           std::to_string(static_cast<int32_t>(crc)) + " served");
    if (manifestRow != nullptr) {
      Sha256Digest digest{};
      if (manifestRow->nSize != size)
        AppendDetail(&problem.strDetail,
                     "size " + Number(manifestRow->nSize) + " in the manifest, " + Number(size) + " served");
      if (!sha->Finish(&digest) || digest != manifestRow->digest)
        AppendDetail(&problem.strDetail, "SHA-256 differs from the manifest");
    }
    if (problem.strDetail.empty()) return OfferRangeProbeTarget(url, size, rangeTarget);
    problem.kind = FILE_DIFFERS;
    ++out->nDiffers;
  } else if (r.outcome == HTTP_GET_STATUS && r.nStatus == 404) {
    problem.kind = FILE_MISSING;
    problem.strDetail = r.strError;
    ++out->nMissing;
  } else {
    problem.kind = FILE_FAILED;
    problem.strDetail = r.strError;
    if (r.outcome == HTTP_GET_STATUS && r.nStatus == 400 && HoldsNonAscii(url))
      problem.strDetail += kGbkPathRefused;
    ++out->nFailed;
  }
  out->problems.push_back(problem);
}

// What updaters do with a list that holds entries but does not end with "#end": they take
// every entry, as lists of older tools end that way; a list cut between rows looks the same.
const char kNoListEndMark[] =
    "filelist.list does not end with the line #end: updaters take every entry it holds, but cannot "
    "tell it from a list cut short (pellarin-publish always writes #end last)";

// Asks target's server for a part of it from its middle, as the updater asks for stored blocks
// (a range that is not the whole file: a server may answer such a request with 200), and notes
// a server that does not answer with exactly that part.
void CheckRangeRequest(IMirrorServer& server, const RangeProbeTarget& target, ServerCheck* out) {
  if (target.strUrlPath.empty()) return;
  HttpByteRange range;
  range.nFirst = static_cast<uint32_t>(target.nSize / 2);
  range.nLast =
      static_cast<uint32_t>(std::min<uint64_t>(target.nSize - 1, range.nFirst + kRangeProbeBytes - 1));
  HttpGetResult r = server.GetRange(target.strUrlPath, range, [](const char*, size_t) { return true; });
  out->nBytes += r.nBytes;
  if (r.outcome == HTTP_GET_OK) return;
  out->notes.push_back(target.strUrlPath + ": a Range request for bytes " + Number(range.nFirst) + "-" +
                       Number(range.nLast) + " got " + r.strError +
                       "; updaters then fetch whole files instead of the blocks they lack, and start "
                       "a broken download over");
}

// The file rows of rows that the updater fetches, in list order; each row it refuses is added
// to out as a problem of the publication. Directories and rows it skips on purpose are left out.
std::vector<const FileEntry*> RowsToFetch(const FileList& rows, const std::string& strTarget,
                                          ServerCheck* out) {
  std::vector<const FileEntry*> fetched;
  for (const FileEntry& row : rows) {
    std::string why;
    ListRowFate fate = JudgeListRow(strTarget, row.m_strDir, row.m_strName, &why);
    if (fate == ROW_REFUSED) {
      FileProblem problem;
      problem.strUrlPath = row.m_strDir + ":" + row.m_strName;
      problem.kind = FILE_REFUSED;
      problem.strDetail = "the publication holds a row the updater refuses: " + why;
      out->problems.push_back(problem);
      ++out->nRefused;
    }
    if (fate == ROW_TAKEN && IsFileName(row.m_strName)) fetched.push_back(&row);
  }
  return fetched;
}

}  // namespace

bool CUnverifiedTrust::Sha256(const void* data, size_t len, Sha256Digest* out) const {
  return Sha256Of(data, len, out);
}

HttpGetResult FetchWhole(IMirrorServer& server, const std::string& strUrlPath, std::string* text) {
  text->clear();
  HttpGetResult r = server.Get(strUrlPath, [text](const char* data, size_t len) {
    if (text->size() + len > kMaxPublicationFile) return false;
    text->append(data, len);
    return true;
  });
  if (r.outcome == HTTP_GET_REFUSED)
    r.strError = "larger than " + std::to_string(kMaxPublicationFile >> 20) + " MiB";
  // Only a whole file is part of the publication; an error page is not.
  if (r.outcome != HTTP_GET_OK) text->clear();
  return r;
}

void OfferRangeProbeTarget(const std::string& strUrlPath, uint64_t nSize, RangeProbeTarget* target) {
  // A part of a one-byte file is the whole file; the range's figures are 32 bits.
  if (!target->strUrlPath.empty() || nSize < 2 || nSize > UINT32_MAX) return;
  target->strUrlPath = strUrlPath;
  target->nSize = nSize;
}

bool IsUnanswered(const HttpGetResult& r) {
  return r.outcome == HTTP_GET_NO_CONNECTION || r.outcome == HTTP_GET_NO_ANSWER ||
         r.outcome == HTTP_GET_BODY_FAILED;
}

void AppendDetail(std::string* text, const std::string& part) {
  if (!text->empty()) *text += "; ";
  *text += part;
}

bool SamePublication(const Publication& a, const Publication& b) {
  return a.strList == b.strList && a.bSigned == b.bSigned && a.strManifest == b.strManifest &&
         a.bHasSignature == b.bHasSignature && a.strSignature == b.strSignature &&
         a.bHasBlocks == b.bHasBlocks && a.strBlocks == b.strBlocks &&
         a.bHasBlocksSignature == b.bHasBlocksSignature && a.strBlocksSignature == b.strBlocksSignature;
}

std::string DescribeDifference(const Publication& server, const Publication& reference) {
  std::string text;
  if (server.strList != reference.strList) AppendDetail(&text, std::string(kList) + " differs");
  if (server.bSigned != reference.bSigned) {
    AppendDetail(&text, std::string(kManifest) + (server.bSigned ? " is there, unexpected" : " is missing"));
  } else if (server.strManifest != reference.strManifest) {
    // Another manifest has another signature too: the serials tell which is older.
    std::string part = std::string(kManifest) + " differs";
    uint64_t mine = 0;
    uint64_t theirs = 0;
    if (SerialOf(server.strManifest, &mine) && SerialOf(reference.strManifest, &theirs) && mine != theirs)
      part += " (serial " + Number(mine) + (mine < theirs ? ", older than " : ", newer than ") +
              Number(theirs) + ")";
    AppendDetail(&text, part);
  } else if (server.bHasSignature != reference.bHasSignature ||
             server.strSignature != reference.strSignature) {
    AppendDetail(&text, std::string(kSignature) + (server.bHasSignature ? " differs" : " is missing"));
  }
  if (server.bHasBlocks != reference.bHasBlocks) {
    AppendDetail(&text, std::string(kBlocks) + (server.bHasBlocks ? " is there, unexpected" : " is missing"));
  } else if (server.strBlocks != reference.strBlocks) {
    AppendDetail(&text, std::string(kBlocks) + " differs");
  } else if (server.bHasBlocksSignature != reference.bHasBlocksSignature ||
             server.strBlocksSignature != reference.strBlocksSignature) {
    AppendDetail(&text,
                 std::string(kBlocksSignature) + (server.bHasBlocksSignature ? " differs" : " is missing"));
  }
  return text;
}

bool ServerIsGood(const ServerCheck& check) {
  return check.bListFetched && check.list == LIST_SAME && check.notes.empty() && check.problems.empty() &&
         check.nNotChecked == 0;
}

std::string ReleaseUrlPath(const std::string& strTarget, const std::string& strDir,
                           const std::string& strName) {
  std::string url = "/kv9update/" + strTarget + "/release/";
  // A directory of "/" or "\" alone is the installation directory itself.
  url += strDir == "/" || strDir == "\\" ? strName : strDir + "/" + strName;
  return mbcs::UrlPathOf(url);
}

void CheckServer(IMirrorServer& server, const std::string& strTarget, ICheckObserver* observer,
                 ServerCheck* out) {
  auto start = std::chrono::steady_clock::now();
  ServerEntry entry = out->server;
  *out = ServerCheck();
  out->server = entry;
  std::string base = "/kv9update/" + strTarget + "/";
  HttpGetResult r = FetchWhole(server, base + kList, &out->publication.strList);
  out->nBytes += r.nBytes;
  out->bReachable = r.outcome != HTTP_GET_NO_CONNECTION && r.outcome != HTTP_GET_NO_ANSWER;
  out->bListFetched = r.outcome == HTTP_GET_OK;
  FileList listed;
  if (out->bListFetched) {
    std::string& list = out->publication.strList;
    ParseFileList(list.data(), list.size(), listed);
    // The updater passes over an answer without an entry (a portal's page, an empty answer).
    if (listed.empty()) {
      out->bListFetched = false;
      r.strError = "no list the updater takes: it holds no entry";
      list.clear();
    } else if (!EndsWithListEndMark(list.data(), list.size())) {
      out->warnings.push_back(kNoListEndMark);
    }
  }
  if (!out->bListFetched) {
    out->strError = out->bReachable ? std::string(kList) + ": " + r.strError : r.strError;
  } else {
    Manifest manifest;
    FileList rows;
    bool bManifest = FetchManifest(server, base, strTarget, out, &manifest, &rows);
    if (!bManifest) rows = listed;
    std::vector<const FileEntry*> fetched = RowsToFetch(rows, strTarget, out);
    uint64_t nBytes = bManifest ? 0 : kUnknownBytes;
    for (const FileEntry* row : fetched)
      if (bManifest) nBytes += FindManifestRow(manifest, row->m_strDir, row->m_strName)->nSize;
    out->nFiles = fetched.size();
    if (observer != nullptr) observer->ListFetched(out->nFiles, nBytes);
    int failuresInARow = 0;
    RangeProbeTarget releaseTarget;
    RangeProbeTarget dataTarget;
    for (const FileEntry* row : fetched) {
      if (failuresInARow >= kMaxFailuresInARow) {
        ++out->nNotChecked;
      } else {
        const ManifestRow* manifestRow =
            bManifest ? FindManifestRow(manifest, row->m_strDir, row->m_strName) : nullptr;
        CheckFile(server, strTarget, *row, manifestRow, observer, out, &failuresInARow, &releaseTarget);
      }
      if (observer != nullptr) observer->FileDone();
    }
    if (failuresInARow < kMaxFailuresInARow)
      CheckBlockData(server, strTarget, listed, bManifest ? &manifest : nullptr, out, &failuresInARow,
                     &dataTarget);
    // Updaters ask ranges of data files; without block data, of a release file when they resume.
    if (failuresInARow < kMaxFailuresInARow)
      CheckRangeRequest(server, dataTarget.strUrlPath.empty() ? releaseTarget : dataTarget, out);
    if (out->nNotChecked > 0)
      out->notes.push_back("it stopped answering: " + Number(out->nNotChecked) + " files were not checked");
  }
  out->dSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

bool ReadReferencePublication(const fs::path& publishedRoot, const std::string& strTarget, Publication* out,
                              std::string* error) {
  *out = Publication();
  fs::path dir = publishedRoot / "kv9update" / strTarget;
  if (!ReadHostFile(dir / kList, &out->strList))
    return *error = DisplayPath(dir / kList) + ": cannot be read: no publication of " + strTarget + " there",
           false;
  out->bSigned = ReadHostFile(dir / kManifest, &out->strManifest);
  out->bHasSignature = out->bSigned && ReadHostFile(dir / kSignature, &out->strSignature);
  if (!out->bSigned) out->strManifest.clear();
  if (!out->bHasSignature) out->strSignature.clear();
  out->bHasBlocks = ReadHostFile(dir / kBlocks, &out->strBlocks);
  out->bHasBlocksSignature =
      out->bHasBlocks && ReadHostFile(dir / kBlocksSignature, &out->strBlocksSignature);
  if (!out->bHasBlocks) out->strBlocks.clear();
  if (!out->bHasBlocksSignature) out->strBlocksSignature.clear();
  return true;
}

bool JudgePublications(std::vector<ServerCheck>* checks, const Publication* reference) {
  std::vector<ServerCheck>& all = *checks;
  const Publication* chosen = reference;
  bool bDecided = true;
  if (chosen == nullptr) {
    // The publication held by the most servers, if no other is held by as many.
    size_t best = 0;
    for (const ServerCheck& a : all) {
      if (!a.bListFetched) continue;
      size_t count = 0;
      for (const ServerCheck& b : all)
        count += b.bListFetched && SamePublication(a.publication, b.publication);
      if (count > best) {
        best = count;
        chosen = &a.publication;
        bDecided = true;
      } else if (count == best && !SamePublication(a.publication, *chosen)) {
        bDecided = false;
      }
    }
  }
  for (ServerCheck& c : all) {
    c.strListDetail.clear();
    if (!c.bListFetched) {
      c.list = LIST_NONE;
    } else if (!bDecided) {
      c.list = LIST_UNDECIDED;
    } else {
      c.strListDetail = DescribeDifference(c.publication, *chosen);
      c.list = c.strListDetail.empty() ? LIST_SAME : LIST_DIFFERS;
    }
  }
  return bDecided;
}
