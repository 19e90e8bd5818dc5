// A file built from its block data: the index, the blocks the file on disk already holds, the
// others' stored bytes fetched with range requests (several in one request where the server
// answers multipart/byteranges; one a request from a LAN cache), and the new file assembled in
// the transfer's copy.
#include <memory>
#include <utility>
#include <vector>

#include "delta/BlockAssembly.h"
#include "delta/BlockIndex.h"
#include "delta/BlockSearch.h"
#include "delta/BlockWriter.h"
#include "delta/FetchPlan.h"
#include "delta/OneBlockObject.h"
#include "framework/MbcsText.h"
#include "net/ByteRanges.h"
#include "net/HttpDownloader.h"
#include "net/HttpRequest.h"

namespace {

// The largest index taken without a signed size, which would bound it by the file: one for the
// largest file a copy holds (4 GiB) in the publisher's blocks (64 KiB), 3.5 MiB. Each transfer
// holds its index, so eight at once hold at most 28 MiB of index bytes in a 32-bit process (56
// MiB each before); a file published in smaller blocks travels whole.
constexpr uint64_t kMaxUnsignedIndexBytes =
    BlockIndexBytes(BlockCountFor(uint64_t{UINT32_MAX} + 1, kBlockSize));
// One read of a body asks for at most this much (the read waits until it is full).
constexpr DWORD kMaxBodyRead = 256 * 1024;

// Writes into the transfer's copy, which takes the bytes into its digests.
class CCopySink : public CByteSink {
 public:
  explicit CCopySink(CDownloadCopy& copy) : m_copy(copy) {}
  bool Write(const void* data, size_t len) override { return m_copy.Write(data, static_cast<DWORD>(len)); }

 private:
  CDownloadCopy& m_copy;
};

// Exactly nLength bytes of a body, which must end right after them.
class CExactBody : public CByteSource {
 public:
  CExactBody(CByteSource& body, uint64_t nLength) : m_body(body), m_nLeft(nLength) {}
  long long Read(void* buf, size_t len) override {
    if (m_nLeft == 0) {
      char extra;
      return m_body.Read(&extra, 1) == 0 ? 0 : -1;
    }
    long long got = m_body.Read(buf, len < m_nLeft ? len : static_cast<size_t>(m_nLeft));
    if (got <= 0) return -1;  // ended early
    m_nLeft -= static_cast<uint64_t>(got);
    return got;
  }

 private:
  CByteSource& m_body;
  uint64_t m_nLeft;
};

// How an attempt ends after its assembly ended so.
ObjectFetchEnd AssemblyEnd(AssemblyResult result) {
  switch (result) {
    case kAssembled:
      return OBJECTS_INSTALLED;
    case kOldCopyUnreadable:
    case kHashFailed:
    case kSinkFailed:
      return OBJECTS_LOCAL_FAULT;
    default:
      // Bytes that did not come, or not as asked, or not the blocks indexed. (A block of the old
      // copy that changed under the read counts here too: rare, and it only costs a retry.)
      return OBJECTS_SOURCE_FAULT;
  }
}

// Copies exactly nLength bytes of source, which must end after them, to sink.
bool CopyExactly(CByteSource& source, uint64_t nLength, CByteSink& sink) {
  std::vector<char> buffer(kMaxBodyRead);
  while (nLength > 0) {
    long long got =
        source.Read(buffer.data(), nLength < buffer.size() ? static_cast<size_t>(nLength) : buffer.size());
    if (got <= 0 || !sink.Write(buffer.data(), static_cast<size_t>(got))) return false;
    nLength -= static_cast<uint64_t>(got);
  }
  char extra;
  return source.Read(&extra, 1) == 0;
}

}  // namespace

// The body of an open request; every byte counts in the downloader's rate and, given
// bFigures, in its progress.
class CInternetBody : public CByteSource {
 public:
  CInternetBody(CHttpDownloader& dl, HINTERNET hRequest, bool bFigures)
      : m_dl(dl), m_hRequest(hRequest), m_bFigures(bFigures) {}
  long long Read(void* buf, size_t len) override {
    if (m_dl.IsCancelled()) return -1;
    DWORD dwGot = 0;
    DWORD dwWant = len < kMaxBodyRead ? static_cast<DWORD>(len) : kMaxBodyRead;
    if (!InternetReadFile(m_hRequest, buf, dwWant, &dwGot)) return -1;
    if (m_bFigures)
      m_dl.AddReceived(dwGot);
    else if (m_dl.m_pUpdateRate != nullptr)
      m_dl.m_pUpdateRate->Add(dwGot, timeGetTime());
    return dwGot;
  }

 private:
  CHttpDownloader& m_dl;
  HINTERNET m_hRequest;
  bool m_bFigures;
};

// The stored bytes of a fetch plan's ranges, one after the other, request by request.
class CRangeReader : public CByteSource {
 public:
  CRangeReader(CHttpDownloader& dl, std::string strUrlPath, const std::vector<StoredRange>& ranges,
               uint64_t nTotal)
      : m_dl(dl), m_strUrlPath(std::move(strUrlPath)), m_ranges(ranges), m_nTotal(nTotal) {}
  ~CRangeReader() override { EndRequest(); }
  CRangeReader(const CRangeReader&) = delete;
  CRangeReader& operator=(const CRangeReader&) = delete;

  long long Read(void* buf, size_t len) override {
    while (!m_bFailed) {
      if (m_pSource) {
        long long got = m_pSource->Read(buf, len);
        if (got != 0) {
          m_bFailed = got < 0;
          return got;
        }
        // Every range of the request has been read, and its body has ended.
        EndRequest();
      }
      if (m_nNext == m_ranges.size()) return 0;
      m_bFailed = !StartRequest();
    }
    return -1;
  }

 private:
  // Asks for the next ranges; false for an answer that does not give exactly them.
  bool StartRequest() {
    // A LAN cache serves one range a request (its slices are cached one by one); one abandoned
    // meanwhile leaves the rest of the ranges to the server, which has the same objects.
    const bool bToCache = m_dl.ToCache(m_strUrlPath);
    const size_t nPerRequest = bToCache ? 1 : m_nPerRequest;
    const size_t nCount = m_ranges.size() - m_nNext < nPerRequest ? m_ranges.size() - m_nNext : nPerRequest;
    const StoredRange& first = m_ranges[m_nNext];
    // The whole data file is asked for without a range: a plain answer of it.
    const bool bWhole = nCount == 1 && first.nFirst == 0 && first.nLength == m_nTotal;
    HttpAnswer answer;
    m_hRequest = m_dl.SendRecorded(m_strUrlPath, bWhole ? std::string() : RangeHeaderFor(&first, nCount),
                                   &answer, bToCache);
    if (m_hRequest == nullptr) return false;
    m_pBody = std::make_unique<CInternetBody>(m_dl, m_hRequest, true);
    std::string strBoundary;
    if (bWhole) {
      if (answer.dwStatus != 200 || !answer.bHasLength || answer.dwLength != m_nTotal) return false;
      m_pSource = std::make_unique<CExactBody>(*m_pBody, m_nTotal);
    } else if (nCount == 1) {
      const ContentRange& r = answer.range;
      if (answer.dwStatus != 206 || !answer.bHasRange || r.dwFirst != first.nFirst ||
          r.dwLast != first.nFirst + first.nLength - 1 || r.dwTotal != m_nTotal ||
          (answer.bHasLength && answer.dwLength != first.nLength))
        return false;
      m_pSource = std::make_unique<CExactBody>(*m_pBody, first.nLength);
    } else if (answer.dwStatus == 206 && ParseByteRangesType(answer.strContentType, &strBoundary)) {
      std::vector<StoredRange> asked(m_ranges.begin() + m_nNext, m_ranges.begin() + m_nNext + nCount);
      m_pSource = std::make_unique<CMultipartRanges>(*m_pBody, strBoundary, std::move(asked), m_nTotal);
    } else if (answer.dwStatus == 200) {
      // The server gives no several ranges in one answer: one range a request from here on,
      // its whole answer left unread.
      EndRequest();
      m_nPerRequest = 1;
      return StartRequest();
    } else {
      return false;
    }
    m_nNext += nCount;
    return true;
  }

  void EndRequest() {
    m_pSource.reset();
    m_pBody.reset();
    if (m_hRequest != nullptr) m_dl.CloseRecordedRequest();
    m_hRequest = nullptr;
  }

  CHttpDownloader& m_dl;
  const std::string m_strUrlPath;
  const std::vector<StoredRange>& m_ranges;
  const uint64_t m_nTotal;
  size_t m_nNext = 0;  // the first range not asked for yet
  size_t m_nPerRequest = kMaxRangesPerRequest;
  HINTERNET m_hRequest = nullptr;
  std::unique_ptr<CInternetBody> m_pBody;
  std::unique_ptr<CByteSource> m_pSource;  // the ranges' bytes of the open request
  bool m_bFailed = false;
};

HINTERNET CHttpDownloader::SendRecorded(const std::string& strUrlPath, const std::string& strHeaders,
                                        HttpAnswer* pAnswer, bool bToCache) {
  HINTERNET hRequest;
  if (bToCache) {
    m_bUsedCache = true;
    hRequest = OpenCacheRequest(m_hCacheConnect, strUrlPath, m_pCacheRoute->HostHeader(),
                                m_dwCacheNoDataTimeoutMs, m_dwCacheConnectTimeoutMs)
                   .Release();
  } else {
    hRequest = OpenGetRequest(m_hConnect, strUrlPath, m_dwNoDataTimeoutMs).Release();
  }
  if (hRequest == nullptr || !RecordRequest(hRequest)) return nullptr;
  if (SendRequestWithHeaders(hRequest, strHeaders, pAnswer)) return hRequest;
  CloseRecordedRequest();
  return nullptr;
}

ObjectFetchEnd CHttpDownloader::DownloadByBlocks(const char* szLocalPath, int32_t nExpectedCrc,
                                                 const SignedContent* pSigned, const BlockSource& source,
                                                 const char* szPlaceAt) {
  ExpectContent(nExpectedCrc, pSigned);
  Prepare(source.strDataUrl.c_str(), szLocalPath, szPlaceAt);
  m_nBlockFetchBytes = 0;
  m_bUsedCache = false;
  OnStatus(NOTIFY_FILE_START, m_strLocalPath.c_str());
  // The copy of the download before is installed, removed or kept for a later run.
  m_copy.Release();
  ObjectFetchEnd end = AssembleByBlocks(source);
  if (end == OBJECTS_INSTALLED && !InstallCopy())
    // A copy unlike the list's row: bytes served wrong where the data file was copied as it came
    // (or an index that lies about its file, where every block was proved); otherwise a copy
    // that could not be moved.
    end = m_bCrcMismatch ? OBJECTS_SOURCE_FAULT : OBJECTS_LOCAL_FAULT;
  if (m_copy.IsDiskFull()) m_bNoRoom = TRUE;
  if (end != OBJECTS_INSTALLED) {
    m_copy.Discard();
    return IsCancelled() ? OBJECTS_STOPPED : end;
  }
  OnStatus(NOTIFY_FILE_DONE, m_strLocalPath.c_str());
  return OBJECTS_INSTALLED;
}

ObjectFetchEnd CHttpDownloader::AssembleByBlocks(const BlockSource& source) {
  BlockIndex index;
  // A file of one block holds nothing an old copy could give: its data file alone, one request.
  std::string strStored;
  const bool bOneBlock = source.bObject && IsOneBlockRow(source.nIndexSize, source.nDataSize);
  if (!(bOneBlock ? FetchOneBlock(source, &strStored, &index) : FetchBlockIndex(source, &index)))
    return OBJECTS_SOURCE_FAULT;
  // The index must describe the very file the list (and the signed manifest) names; the copy
  // holds at most 4 GiB, as every download's.
  if (index.dwFileCrc != static_cast<uint32_t>(m_nExpectedCrc) || index.nDataSize != source.nDataSize ||
      index.nFileSize > UINT32_MAX || index.nDataSize > UINT32_MAX ||
      (m_bCheckSigned && (index.nFileSize != m_signed.nSize || index.fileSha256 != m_signed.sha256)))
    return OBJECTS_NOT_USED;
  std::vector<uint64_t> found(index.blocks.size(), kBlockNotFound);
  if (bOneBlock) {
    if (!MakeRoom(index.nFileSize)) {
      m_bNoRoom = TRUE;
      return OBJECTS_LOCAL_FAULT;
    }
    if (!m_copy.StartAfresh(FreshCopyPath().c_str(), m_bCheckSigned)) return OBJECTS_LOCAL_FAULT;
    CMemorySource stored(strStored.data(), strStored.size());
    CCopySink sink(m_copy);
    return AssemblyEnd(AssembleFile(index, found, nullptr, stored, sink));
  }
  win::UniqueStdioFile old(fopen(m_strLocalPath.c_str(), "rb"));
  CFileSource oldSource(old.Get());
  if (old && !FindBlocks(index, oldSource, &found)) found.assign(index.blocks.size(), kBlockNotFound);
  FetchPlan plan = PlanFetch(index, found);
  m_nBlockFetchBytes = plan.nFetchBytes;
  // Stored blocks are never longer than the blocks they hold (incompressible ones are stored
  // raw), so objects carry at most the file's own bytes, and only they can come from a cache;
  // an index that plans more is the publication's fault, and the file comes whole.
  if (plan.nFetchBytes > index.nFileSize) return OBJECTS_NOT_USED;
  // The new file is built whole in the copy, whatever part of it travels.
  if (!MakeRoom(index.nFileSize)) {
    m_bNoRoom = TRUE;
    return OBJECTS_LOCAL_FAULT;
  }
  if (!m_copy.StartAfresh(FreshCopyPath().c_str(), m_bCheckSigned)) return OBJECTS_LOCAL_FAULT;
  BeginFigures(0, static_cast<DWORD>(plan.nFetchBytes));
  CRangeReader fetched(*this, mbcs::UrlPathOf(source.strDataUrl), plan.ranges, index.nDataSize);
  CCopySink sink(m_copy);
  // Every block stored raw (no zlib block is as long as its block) and none found on disk: the
  // data file is the file itself, fetched whole, and checked as the file's own download is (its
  // checksum and, keyed, its signed size and SHA-256) rather than hashed block by block, which
  // would cost more than the transfer on a fast line.
  const bool bVerbatim = plan.nReusedBytes == 0 && index.nDataSize == index.nFileSize;
  // (A verbatim copy that fails broke off, came short or long: the bytes did not come as asked.)
  ObjectFetchEnd end =
      bVerbatim ? (CopyExactly(fetched, index.nDataSize, sink) ? OBJECTS_INSTALLED : OBJECTS_SOURCE_FAULT)
                : AssemblyEnd(AssembleFile(index, found, old ? &oldSource : nullptr, fetched, sink));
  UpdateFigures(true);
  return end;
}

bool CHttpDownloader::FetchOneBlock(const BlockSource& source, std::string* pStored, BlockIndex* pIndex) {
  m_nBlockFetchBytes = source.nDataSize;
  const std::vector<StoredRange> whole = {{0, source.nDataSize}};
  pStored->assign(static_cast<size_t>(source.nDataSize), '\0');
  BeginFigures(0, static_cast<DWORD>(source.nDataSize));
  CRangeReader fetched(*this, mbcs::UrlPathOf(source.strDataUrl), whole, source.nDataSize);
  char extra;
  bool bRead = ReadExactly(fetched, &(*pStored)[0], pStored->size()) && fetched.Read(&extra, 1) == 0;
  UpdateFigures(true);
  return bRead && RebuildOneBlockIndex(pStored->data(), pStored->size(), source.indexDigest, pIndex);
}

bool CHttpDownloader::FetchBlockIndex(const BlockSource& source, BlockIndex* pIndex) {
  // No more than the file can need: what it is then cannot be its index anyway.
  const uint64_t nMax = m_bCheckSigned ? MaxBlockIndexBytesFor(m_signed.nSize) : kMaxUnsignedIndexBytes;
  if (source.nIndexSize > nMax) return false;
  HttpAnswer answer;
  const std::string strUrlPath = mbcs::UrlPathOf(source.strIndexUrl);
  HINTERNET hRequest = SendRecorded(strUrlPath, std::string(), &answer, ToCache(strUrlPath));
  if (hRequest == nullptr) return false;
  struct RequestCloser {
    CHttpDownloader* pThis;
    ~RequestCloser() { pThis->CloseRecordedRequest(); }
  } closer{this};
  if (answer.dwStatus != 200 || !answer.bHasLength || answer.dwLength != source.nIndexSize) return false;
  std::string strIndex(static_cast<size_t>(source.nIndexSize), '\0');
  CInternetBody raw(*this, hRequest, false);
  CExactBody body(raw, source.nIndexSize);
  char extra;
  Sha256Digest digest;
  return ReadExactly(body, &strIndex[0], strIndex.size()) && body.Read(&extra, 1) == 0 &&
         Sha256Of(strIndex.data(), strIndex.size(), &digest) && digest == source.indexDigest &&
         ParseBlockIndex(strIndex.data(), strIndex.size(), pIndex);
}
