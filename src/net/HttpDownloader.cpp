#include "net/HttpDownloader.h"

#include <utility>

#include "framework/MbcsText.h"
#include "net/HttpRequest.h"

CRITICAL_SECTION g_csDownload;

namespace {

// Large reads matter under Wine: every InternetReadFile call costs far more than the copy.
constexpr DWORD kReadBufferSize = 1024 * 1024;
// A transfer makes at most this many requests: the first, the resumption of a broken body,
// and a whole fetch when the server would not give the range that was asked for.
constexpr int kMaxRequests = 3;

BOOL CALLBACK InitDownloadLock(PINIT_ONCE, PVOID, PVOID*) {
  InitializeCriticalSection(&g_csDownload);
  return TRUE;
}

}  // namespace

CHttpDownloader::CHttpDownloader() {
  // Every downloader shares the one lock; tests make more than one.
  static INIT_ONCE s_once = INIT_ONCE_STATIC_INIT;
  InitOnceExecuteOnce(&s_once, InitDownloadLock, nullptr, nullptr);
  InitializeCriticalSection(&m_csFigures);
}

CHttpDownloader::~CHttpDownloader() {
  // A terminated transfer may have held the figures' lock: it is left as it is then.
  if (!StopDownloadThread()) DeleteCriticalSection(&m_csFigures);
}

void CHttpDownloader::OnProgress(int, int) {}

void CHttpDownloader::OnStatus(int, const char*) {}

bool CHttpDownloader::MakeRoom(uint64_t) { return true; }

bool CHttpDownloader::StopDownloadThread() {
  HANDLE hThread;
  {
    win::CriticalSectionLock lock(&g_csDownload);
    hThread = m_hThread;
    m_hThread = nullptr;
    m_bBusy = FALSE;
  }
  if (hThread == nullptr) return false;
  TerminateThread(hThread, 1);
  // Termination is asynchronous: the thread must be gone before its object is.
  WaitForSingleObject(hThread, 1000);
  CloseHandle(hThread);
  // The copy it was writing stays behind: the next download replaces it, or resumes it when
  // it is a large file's partial copy.
  m_copy.Close();
  return true;
}

bool CHttpDownloader::Download(const char* szUrlPath, const char* szLocalPath) {
  m_bCheckCrc = false;
  m_bCheckSigned = false;
  m_bDeadline = true;
  return Start(szUrlPath, szLocalPath);
}

bool CHttpDownloader::Download(const char* szUrlPath, const char* szLocalPath, int32_t nExpectedCrc,
                               const SignedContent* pSigned) {
  ExpectContent(nExpectedCrc, pSigned);
  return Start(szUrlPath, szLocalPath);
}

bool CHttpDownloader::DownloadOnThisThread(const char* szUrlPath, const char* szLocalPath,
                                           int32_t nExpectedCrc, const SignedContent* pSigned,
                                           const char* szPlaceAt) {
  ExpectContent(nExpectedCrc, pSigned);
  Prepare(szUrlPath, szLocalPath, szPlaceAt);
  return FetchToFile();
}

void CHttpDownloader::ExpectContent(int32_t nExpectedCrc, const SignedContent* pSigned) {
  m_bCheckCrc = true;
  m_bDeadline = false;
  m_nExpectedCrc = nExpectedCrc;
  m_bCheckSigned = pSigned != nullptr;
  if (pSigned != nullptr) m_signed = *pSigned;
}

void CHttpDownloader::Prepare(const char* szUrlPath, const char* szLocalPath, const char* szPlaceAt) {
  m_strUrlPath = mbcs::UrlPathOf(szUrlPath);
  m_strLocalPath = szLocalPath;
  m_strPlaceAt = szPlaceAt != nullptr ? szPlaceAt : szLocalPath;
  m_bWriteInPlace = szPlaceAt != nullptr;
  m_bResult = TRUE;
  m_bCrcMismatch = FALSE;
  m_bNoRoom = FALSE;
  // Under the lock: a watching thread may tick the figures of a transfer on its own thread.
  win::CriticalSectionLock lock(&m_csFigures);
  DWORD dwNow = timeGetTime();
  m_dwStartTime = dwNow;
  m_dwLastSampleBytes = 0;
  m_dwSpeed.store(0, std::memory_order_relaxed);
  m_dwLastProgressTime = dwNow;
  m_dwLastSampleTime = dwNow;
  m_dwContentLength.store(0, std::memory_order_relaxed);
  m_dwReceived = 0;
  m_bFiguresLive = false;
  m_nLastProgress = -1;
  if (m_strBuffer.size() != kReadBufferSize) m_strBuffer.assign(kReadBufferSize, '\0');
}

bool CHttpDownloader::Start(const char* szUrlPath, const char* szLocalPath) {
  Prepare(szUrlPath, szLocalPath);
  // A thread is still recorded only when an earlier caller was stopped while it waited.
  StopDownloadThread();
  {
    win::CriticalSectionLock lock(&g_csDownload);
    m_bBusy = TRUE;
  }

  HANDLE hThread = CreateThread(nullptr, 0, DownloadThreadProc, this, 0, nullptr);
  if (hThread == nullptr) {
    win::CriticalSectionLock lock(&g_csDownload);
    m_bBusy = FALSE;
    m_bResult = FALSE;
    return false;
  }
  {
    // Recorded for the destructor; a thread that has already ended is harmless there, as
    // the field is cleared again right after the wait.
    win::CriticalSectionLock lock(&g_csDownload);
    m_hThread = hThread;
  }
  // The transfer may wait long for data; what has arrived by then is shown meanwhile.
  while (WaitForSingleObject(hThread, kProgressStepMs) == WAIT_TIMEOUT) {
    TickFigures();
    // Past the deadline a read that waits for the next drop is ended too, where the system
    // lets a closed request end it (the read loop stops at its next read in any case).
    if (IsPastDeadline()) CloseRecordedRequest();
  }
  {
    win::CriticalSectionLock lock(&g_csDownload);
    m_hThread = nullptr;
  }
  CloseHandle(hThread);
  return m_bResult != FALSE;
}

DWORD WINAPI CHttpDownloader::DownloadThreadProc(LPVOID pParam) {
  auto* pThis = static_cast<CHttpDownloader*>(pParam);
  pThis->m_bResult = pThis->FetchToFile() ? TRUE : FALSE;
  win::CriticalSectionLock lock(&g_csDownload);
  pThis->m_bBusy = FALSE;
  return 0;
}

bool CHttpDownloader::FetchToFile() {
  if (!m_bQuiet) OnStatus(NOTIFY_FILE_START, m_strLocalPath.c_str());
  // The copy of the download before is installed, removed, or a large file's partial copy
  // kept for a later run: this download leaves it alone.
  m_copy.Release();
  m_record = PartialRecord();
  m_record.strUrlPath = m_strUrlPath;
  m_record.nCrc = m_nExpectedCrc;
  uint32_t dwOffset = ResumeEarlierRun();
  bool bResumed = false;  // a broken body is resumed once per download
  bool bReading = false;  // a body was being read: the final progress notification is due
  AttemptEnd end = ATTEMPT_FAILED;
  for (int nRequest = 0; nRequest < kMaxRequests && !IsCancelled() && !IsPastDeadline(); ++nRequest) {
    end = RunAttempt(dwOffset, &bReading);
    if (end == ATTEMPT_RESTART) {
      dwOffset = 0;
    } else if (end == ATTEMPT_BROKEN && !bResumed) {
      bResumed = true;
      // Without a checksum or a validator nothing could tell a mixed copy: start afresh.
      dwOffset = IsResumable() ? m_copy.Size() : 0;
      if (dwOffset == 0) m_copy.Discard();
    } else {
      break;
    }
  }
  if (bReading) UpdateFigures(true);
  bool bInstalled = end == ATTEMPT_COMPLETE && InstallCopy();
  if (m_copy.IsDiskFull()) m_bNoRoom = TRUE;
  if (!bInstalled) EndFailed();
  // The partial copy is free for other transfers now, unless EndFailed kept it.
  m_pPartialClaim->Release(this);
  if (!bInstalled) return false;
  if (!m_bQuiet) OnStatus(NOTIFY_FILE_DONE, m_strLocalPath.c_str());
  return true;
}

void CHttpDownloader::CancelTransfers() {
  // Set before the record is taken: a request recorded after this sees the flag.
  m_bCancelled = true;
  CloseRecordedRequest();
}

bool CHttpDownloader::RecordRequest(HINTERNET hRequest) {
  {
    win::CriticalSectionLock lock(&g_csDownload);
    if (!IsCancelled()) {
      m_hRequest = hRequest;
      return true;
    }
  }
  InternetCloseHandle(hRequest);
  return false;
}

void CHttpDownloader::CloseRecordedRequest() {
  HINTERNET hRequest;
  {
    win::CriticalSectionLock lock(&g_csDownload);
    hRequest = std::exchange(m_hRequest, nullptr);
  }
  if (hRequest != nullptr) InternetCloseHandle(hRequest);
}

// One request and its body into the copy.
CHttpDownloader::AttemptEnd CHttpDownloader::RunAttempt(uint32_t dwOffset, bool* pbReading) {
  HINTERNET hRequest = OpenGetRequest(m_hConnect, m_strUrlPath, m_dwNoDataTimeoutMs).Release();
  if (hRequest == nullptr || !RecordRequest(hRequest)) return ATTEMPT_FAILED;
  // Whichever of this thread and CancelTransfers takes the request from the record closes it.
  struct RequestCloser {
    CHttpDownloader* pThis;
    ~RequestCloser() { pThis->CloseRecordedRequest(); }
  } closer{this};
  HttpAnswer answer;
  AttemptEnd end = ATTEMPT_FAILED;
  std::string strIfRange = ChooseIfRange(m_record.strEtag, m_record.strLastModified);
  if (!SendGetRequest(hRequest, dwOffset, strIfRange, &answer)) {
    // Only a resumption is worth another try: the first request found no server.
    end = dwOffset > 0 ? ATTEMPT_BROKEN : ATTEMPT_FAILED;
  } else if (!AcceptAnswer(answer, dwOffset)) {
    // A file of another size than the signed one, or one without room, is not asked for again
    // within this call.
    end = dwOffset > 0 && !m_bCrcMismatch && !m_bNoRoom ? ATTEMPT_RESTART : ATTEMPT_FAILED;
  } else {
    *pbReading = true;
    ReceiveEnd received = Receive(hRequest);
    if (received == RECEIVE_FAILED)
      end = ATTEMPT_FAILED;
    else if (received == RECEIVE_ENDED && m_dwReceived == m_dwContentLength.load(std::memory_order_relaxed))
      end = ATTEMPT_COMPLETE;
    else
      end = ATTEMPT_BROKEN;
  }
  return end;
}
