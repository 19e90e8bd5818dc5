// The download of one file over HTTP from the connected update server, with progress and speed
// figures and status notifications. Windows only.
//
// Threads: Download runs on the update worker thread and blocks it; the transfer itself runs
// on a download thread of its own, one at a time per downloader, and sends the notifications
// (DownloadOnThisThread runs it on the caller's thread instead). While the transfer waits for
// data, the waiting thread sends a progress notification that has fallen due (TickFigures), so
// the bars show what has arrived during a stall. Several downloaders may transfer at once,
// each on its own thread. The painter reads m_dwContentLength on the user-interface thread.
#pragma once

#include <windows.h>
#include <wininet.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "framework/Handles.h"
#include "net/CacheRoute.h"
#include "net/DownloadCopy.h"
#include "net/PartialClaim.h"
#include "net/PartialRecord.h"
#include "net/TransferRate.h"

struct HttpAnswer;
struct BlockIndex;

// Where a file's block data lies on the server ("\" sent as "/"), and what the block list says
// of its index.
struct BlockSource {
  std::string strIndexUrl;
  std::string strDataUrl;
  uint64_t nIndexSize = 0;
  Sha256Digest indexDigest{};
  uint64_t nDataSize = 0;
  // An object (delta/ObjectPath.h): named by its content, its bytes never change, so a cache may
  // serve it. Otherwise per-path block data of an older publication, which changes in place.
  bool bObject = false;
};

// Notification codes of OnProgress (10) and OnStatus (11, 12, 13).
enum : int {
  NOTIFY_PROGRESS = 10,    // value: progress of the current file, 10000 = complete
  NOTIFY_FILE_START = 11,  // text: the local path, when a download begins
  NOTIFY_FILE_DONE = 12,   // text: the local path, when the file has been installed
  NOTIFY_MESSAGE = 13,     // text: a whole status line, sent by the update run
};

// Guards m_bBusy and m_hThread of the downloader; initialised by its constructor, never deleted.
extern CRITICAL_SECTION g_csDownload;

// Where a download is written before it is moved into place; under "updatetmp", whose
// entries no file list may install, and reused by every download so nothing piles up. Each
// further transfer in flight has a copy of its own beside it (see m_strCopyPath).
constexpr const char* kDownloadTempPath = "updatetmp\\download.part";

// A file of at least this size keeps its partial copy, with a record, past the end of the
// process, so that the next run resumes it instead of fetching it all again.
constexpr uint32_t kResumableSize = 1024 * 1024;
constexpr const char* kResumeCopyPath = "updatetmp\\resume.part";
constexpr const char* kResumeRecordPath = "updatetmp\\resume.rec";

// The URL path ("/" separated) of the file whose partial copy is kept, with the bytes it holds;
// false when no copy is kept (or it has no record).
bool FindKeptCopy(std::string* pUrlPath, uint64_t* pnBytes);
// Removes the kept partial copy and its record (the record first: a copy without it is never
// resumed). Only where no transfer runs, or under the run's claim (DiscardKeptCopyOf).
void DiscardKeptCopy();

// Progress notifications go out at most once per this step (plus a final one); the speed
// is measured over windows of this length.
constexpr DWORD kProgressStepMs = 200;
constexpr DWORD kSpeedWindowMs = 3000;

// A transfer that receives no byte for this long (waiting for the answer or for more of the
// body) ends as a failure: a server that stops sending never holds the update forever.
constexpr DWORD kNoDataTimeoutMs = 30000;

// The file list, the manifest and its signature are small: a download of one of them (an
// unchecked Download) that is not complete this long after it began comes from a server that
// drips, and fails like a stalled one, so the update run asks the next server. Downloads of
// the work list's files have no such deadline: a large file on a slow line must complete.
constexpr DWORD kListDeadlineMs = 60000;

// A LAN cache may be filling a 1 MiB slice from a slow line while other PCs wait on the same
// slice: a request to it may go this long without a byte (before its answer, and between two
// reads) before it fails.
constexpr DWORD kCacheNoDataTimeoutMs = 60000;
// A cache on the LAN connects within a millisecond; one that has not within this long is down,
// and the file's objects come from the server. (WinINet under Wine does not honour it: the run
// takes a cache only once it has taken a connection, CCacheLookup.)
constexpr DWORD kCacheConnectTimeoutMs = 3000;

class CHttpDownloader {
 public:
  CHttpDownloader();
  // Terminates a download thread still recorded (only at process end).
  virtual ~CHttpDownloader();
  CHttpDownloader(const CHttpDownloader&) = delete;
  CHttpDownloader& operator=(const CHttpDownloader&) = delete;

  // Progress notification (code 10); does nothing here. Called on the download thread.
  virtual void OnProgress(int nCode, int nValue);
  // Status notification (codes 11, 12, 13); does nothing here. Called on the download thread
  // (11, 12) or the worker thread (13).
  virtual void OnStatus(int nCode, const char* szText);

  // Fetches szUrlPath ("\" sent as "/") from m_hConnect into szLocalPath and returns true
  // when status 200 came with a Content-Length, exactly that many bytes arrived and the file
  // was moved into place; otherwise the local file is unchanged. A transfer that breaks off
  // is resumed once (a range request, appended only when the answer's range agrees). Blocks
  // until the transfer has ended. Worker thread only.
  bool Download(const char* szUrlPath, const char* szLocalPath);
  // As above, but the downloaded copy is installed only when its checksum is nExpectedCrc
  // and, given pSigned, when its size and SHA-256 are those pSigned names (an answer that
  // announces another size is not read); a mismatch returns false with m_bCrcMismatch set
  // and the copy discarded. A large file's partial copy survives a failure and is resumed by
  // a later call for the same file.
  bool Download(const char* szUrlPath, const char* szLocalPath, int32_t nExpectedCrc,
                const SignedContent* pSigned = nullptr);

  // As the Download above, but the transfer runs on the calling thread, which it blocks until
  // the end; for a thread that exists to transfer (starting one per file costs more than a
  // small file's transfer under some systems). Another thread calls TickFigures meanwhile.
  // Given szPlaceAt (a place in a stage, whose files are judged by their bytes), the copy is
  // written there directly and stays once verified (a failed one is removed or kept as the
  // partial copy) instead of going to szLocalPath, which still names the file in the
  // notifications.
  bool DownloadOnThisThread(const char* szUrlPath, const char* szLocalPath, int32_t nExpectedCrc,
                            const SignedContent* pSigned = nullptr, const char* szPlaceAt = nullptr);
  // Builds the file at szLocalPath anew from its block data, on the calling thread: the blocks
  // the file on disk already holds (at any offset), and the others' stored bytes fetched with
  // range requests (the whole data file when nothing is held). A file of one block is fetched
  // as its data file alone (delta/OneBlockObject.h). Requests for content objects go to the
  // run's LAN cache while it is live (m_pCacheRoute), one range a request. The copy is installed
  // as by DownloadOnThisThread: only with the checksum nExpectedCrc and, given pSigned, its size
  // and SHA-256. Anything but OBJECTS_INSTALLED leaves the local file unchanged: a fault of what
  // was served (no block data, a server that gives no ranges, a block that is not the one
  // indexed), block data that would carry more bytes than the file itself, or a disk without
  // room (m_bNoRoom); m_bUsedCache then says whether a request went to the cache. Given
  // szPlaceAt, the new file is built there (a stage) and the file at szLocalPath, whose blocks
  // it reuses, stays as it is.
  ObjectFetchEnd DownloadByBlocks(const char* szLocalPath, int32_t nExpectedCrc, const SignedContent* pSigned,
                                  const BlockSource& source, const char* szPlaceAt = nullptr);
  // Stored bytes the last DownloadByBlocks planned to fetch; 0 before it had a plan.
  uint64_t m_nBlockFetchBytes = 0;
  // A request of the last DownloadByBlocks went to the LAN cache.
  bool m_bUsedCache = false;

  // Sends the progress that has arrived but not been shown, when a notification is due;
  // nothing before a body is read. Any thread but the transferring one, while it waits for data.
  void TickFigures();

  // Removes the kept partial copy when its record names strUrlPath ("/" separated), taking the
  // run's claim for it: a file that is in place (or staged) by any path needs no copy.
  void DiscardKeptCopyOf(const std::string& strUrlPath);

  // Ends the running transfer and fails every later one: the read loop stops after its current
  // read, and the open request is closed so that a call blocked on it can return (Windows
  // lets it; Wine finishes the call first). The local file stays as it was. Any thread; not
  // from a global object's destructor.
  void CancelTransfers();

  HINTERNET m_hInternet = nullptr;  // root handle, opened by the update run; never closed
  HINTERNET m_hConnect = nullptr;   // connection of every request, opened by the update run
  std::string m_strUrlPath;         // object name of the current download, "/" separated
  std::string m_strLocalPath;       // local path as the caller gave it; text of 11 and 12
  std::string m_strPlaceAt;         // where the verified copy goes; m_strLocalPath unless given
  bool m_bWriteInPlace = false;     // the copy is written at m_strPlaceAt itself
  HANDLE m_hThread = nullptr;       // running download thread, under g_csDownload
  BOOL m_bBusy = FALSE;             // a download thread is running, under g_csDownload
  BOOL m_bResult = FALSE;           // result of the last download
  BOOL m_bCrcMismatch = FALSE;      // the last download failed only on its checksum, size or digest
  // The last download failed for want of room: the disk refused the copy, or MakeRoom did.
  BOOL m_bNoRoom = FALSE;
  DWORD m_dwLastSampleBytes = 0;  // m_dwReceived at the last speed computation
  // Bytes per second of the current download, 0 for its first 3 s. Painter reads it:
  // use load(std::memory_order_relaxed).
  std::atomic<DWORD> m_dwSpeed{0};
  DWORD m_dwLastProgressTime = 0;  // time base of progress notifications (timeGetTime)
  DWORD m_dwLastSampleTime = 0;    // start of the current speed window (timeGetTime)
  // Announced size of the current file, 0 until its headers are read. Painter reads it.
  std::atomic<DWORD> m_dwContentLength{0};
  // Bytes of the current file in its copy (received and written); under m_csFigures while a
  // transfer runs.
  DWORD m_dwReceived = 0;
  // A transfer with no byte for this many milliseconds fails; tests shorten it.
  DWORD m_dwNoDataTimeoutMs = kNoDataTimeoutMs;
  // Where this downloader writes its copy; transfers in flight at once each have their own.
  // Set before the first Download.
  std::string m_strCopyPath = kDownloadTempPath;
  // Every byte received is also counted there when set (the rate of a whole update). Set
  // before the first Download; must outlive the downloader.
  CTransferRate* m_pUpdateRate = nullptr;
  // Who may write the kept partial copy; downloaders of one run share one. Set before the
  // first Download; must outlive the downloader.
  CPartialClaim* m_pPartialClaim = &m_ownClaim;
  // Downloads send no file notifications (11, 12) while set: files the user need not see.
  bool m_bQuiet = false;
  // An unchecked download not complete after this many milliseconds fails; tests shorten it.
  DWORD m_dwListDeadlineMs = kListDeadlineMs;
  // An answer that announces more bytes than this fails before its body is read; 0: no limit.
  // For unchecked downloads of files whose bound the caller knows; set for one download.
  DWORD m_dwMaxAnswerBytes = 0;
  // The run's LAN cache, or nullptr for none: requests for content objects go to it while it is
  // live, on m_hCacheConnect. Shared by the run's downloaders; must outlive them. Set before the
  // first download.
  CCacheRoute* m_pCacheRoute = nullptr;
  HINTERNET m_hCacheConnect = nullptr;  // connection to the cache, opened by the update run
  // A request to the cache with no byte for this many milliseconds fails, and one whose
  // connection is not made within m_dwCacheConnectTimeoutMs; tests shorten them.
  DWORD m_dwCacheNoDataTimeoutMs = kCacheNoDataTimeoutMs;
  DWORD m_dwCacheConnectTimeoutMs = kCacheConnectTimeoutMs;

 protected:
  // Called before a copy takes nBytes more of the disk (a body, a rebuilt file): false ends
  // the transfer as a failure with m_bNoRoom set. Here always true; transfer threads.
  virtual bool MakeRoom(uint64_t nBytes);
  // The transfer; runs on the download thread; true when the file was installed.
  bool FetchToFile();
  // Entry of the download thread; the parameter is the downloader.
  static DWORD WINAPI DownloadThreadProc(LPVOID pParam);

 protected:
  // Terminates and releases a download thread still recorded; true when there was one.
  // Only for the end of the process, when its caller has been stopped already.
  bool StopDownloadThread();
  // Frees the read buffer until the next Download; for a downloader that rests while others
  // transfer. Not during a Download.
  void ReleaseReadBuffer() { std::string().swap(m_strBuffer); }

 private:
  friend class CInternetBody;
  friend class CRangeReader;
  // The new file of a DownloadByBlocks in the copy (not yet checked); how it ended.
  ObjectFetchEnd AssembleByBlocks(const BlockSource& source);
  // The block index source names, checked by its listed size and SHA-256, into *pIndex.
  bool FetchBlockIndex(const BlockSource& source, BlockIndex* pIndex);
  // The whole data file of a file of one block into *pStored, and its index rebuilt from it and
  // checked by the listed SHA-256 into *pIndex.
  bool FetchOneBlock(const BlockSource& source, std::string* pStored, BlockIndex* pIndex);
  // True when a request for strUrlPath ("/" separated) goes to the LAN cache now.
  bool ToCache(const std::string& strUrlPath) const {
    return m_pCacheRoute != nullptr && m_hCacheConnect != nullptr && m_pCacheRoute->Takes(strUrlPath);
  }
  // Opens and sends a GET of strUrlPath ("/" separated) with strHeaders, to the LAN cache given
  // bToCache, recorded for CancelTransfers (CloseRecordedRequest ends it); nullptr when no
  // answer came.
  HINTERNET SendRecorded(const std::string& strUrlPath, const std::string& strHeaders, HttpAnswer* pAnswer,
                         bool bToCache = false);

  // How one request of a transfer ended.
  enum AttemptEnd {
    ATTEMPT_COMPLETE,  // the whole file is in the copy
    ATTEMPT_BROKEN,    // the body stopped early (closed, timed out, a read error)
    ATTEMPT_RESTART,   // a range request got no agreeing range: the copy was discarded
    ATTEMPT_FAILED,    // nothing more to try
  };
  // How the read loop ended.
  enum ReceiveEnd { RECEIVE_ENDED, RECEIVE_BROKEN, RECEIVE_FAILED };

  // Records the open request for CancelTransfers; false, with the request closed, once
  // transfers are cancelled.
  bool RecordRequest(HINTERNET hRequest);
  // Closes the recorded request, unless CancelTransfers has closed it already.
  void CloseRecordedRequest();
  bool IsCancelled() const { return m_bCancelled.load(std::memory_order_relaxed); }
  // True once a download with a deadline has run past it.
  bool IsPastDeadline() const { return m_bDeadline && timeGetTime() - m_dwStartTime >= m_dwListDeadlineMs; }

  // Resets the figures and names the file of the next transfer and where its copy goes
  // (szLocalPath when szPlaceAt is null).
  void Prepare(const char* szUrlPath, const char* szLocalPath, const char* szPlaceAt = nullptr);
  // Where a fresh copy of the transfer is written: its place itself, or m_strCopyPath.
  const std::string& FreshCopyPath() const { return m_bWriteInPlace ? m_strPlaceAt : m_strCopyPath; }
  // Sets what the next transfer's copy must be: the checksum and, given pSigned, its content.
  void ExpectContent(int32_t nExpectedCrc, const SignedContent* pSigned);
  bool Start(const char* szUrlPath, const char* szLocalPath);
  uint32_t ResumeEarlierRun();
  AttemptEnd RunAttempt(uint32_t dwOffset, bool* pbReading);
  bool AcceptAnswer(const HttpAnswer& answer, uint32_t dwOffset);
  bool StartCopy(const HttpAnswer& answer);
  bool IsResumable() const;
  bool IsWorthKeeping() const;
  bool InstallCopy();
  void EndFailed();
  ReceiveEnd Receive(HINTERNET hRequest);
  void AddReceived(DWORD dwCount);
  void BeginFigures(DWORD dwOffset, DWORD dwLength);
  void UpdateFigures(bool bFinal);
  int ProgressValue() const;

  bool m_bCheckCrc = false;
  bool m_bDeadline = false;  // the download must end within m_dwListDeadlineMs
  DWORD m_dwStartTime = 0;   // when the download began (timeGetTime)
  int32_t m_nExpectedCrc = 0;
  bool m_bCheckSigned = false;  // the copy must also be m_signed
  SignedContent m_signed;       // size and SHA-256 the signed manifest names
  std::string m_strBuffer;      // the read buffer, allocated once per downloader
  CDownloadCopy m_copy;         // the copy of the current download
  PartialRecord m_record;       // what the current copy is: file, checksum, length, validators
  // The claim of a downloader on its own; a run's transfers share the updater's.
  CPartialClaim m_ownClaim;
  // Guards m_dwReceived, the time bases and the speed window, and orders the progress
  // notifications of the download thread and of the waiting worker.
  CRITICAL_SECTION m_csFigures;
  bool m_bFiguresLive = false;            // a body is being read; under m_csFigures
  int m_nLastProgress = -1;               // value of the last progress notification; under m_csFigures
  std::atomic<bool> m_bCancelled{false};  // set for good by CancelTransfers
  HINTERNET m_hRequest = nullptr;         // open request of the attempt, under g_csDownload
};
