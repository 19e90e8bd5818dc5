// The read loop of a transfer: the body into the copy, and the progress and speed figures.
#include <climits>

#include "net/HttpDownloader.h"

namespace {

// Exact reads (what has arrived, a few KiB at a time under Wine) cost a call each. When a
// burst of kBurstBytes arrives within kBurstMs, the link is far faster than any player's
// line and reads become blocking ones, from kMinFastRead up, doubled while each fills within
// kFastReadMs / 2; a read that takes longer than twice kFastReadMs ends the burst and
// reading is exact again.
constexpr DWORD kBurstBytes = 256 * 1024;
constexpr DWORD kBurstMs = 8;
constexpr DWORD kFastReadMs = 4;
constexpr DWORD kMinFastRead = 64 * 1024;
// A blocking read shows nothing of its bytes until it is full, so a stall inside one hides
// them. It asks for at most this share of the file: less than one pixel of the bars, which
// are 371 pixels wide, so the bars show what has arrived during a stall at any rate. A file
// too small for a blocking read of kMinFastRead within that share is read exactly throughout.
constexpr DWORD kFastReadShare = 512;

}  // namespace

// Reads the body into the copy until the server ends it. Reads take what has arrived and
// never wait with bytes in hand, except on a very fast link (see kBurstBytes), where a read
// waits for a few milliseconds' worth of data and at most for a share of the file the bars
// cannot show (see kFastReadShare): the figures follow the bytes received, also when the
// server stalls. RECEIVE_BROKEN for a read that failed (a closed connection, no byte within
// the timeout), RECEIVE_FAILED for a write error, for more bytes than announced, and past the
// deadline of a download that has one.
CHttpDownloader::ReceiveEnd CHttpDownloader::Receive(HINTERNET hRequest) {
  char* pBuffer = &m_strBuffer[0];
  DWORD dwLength = m_dwContentLength.load(std::memory_order_relaxed);
  const DWORD dwBufferSize = static_cast<DWORD>(m_strBuffer.size());
  const DWORD dwMaxFastRead =
      dwLength / kFastReadShare < dwBufferSize ? dwLength / kFastReadShare : dwBufferSize;
  DWORD dwFastRead = 0;  // size of the next blocking read; 0 while reading exactly
  DWORD dwBurstStart = timeGetTime(), dwBurstBytes = 0;
  for (;;) {
    if (IsCancelled() || IsPastDeadline()) return RECEIVE_FAILED;
    DWORD dwWant = dwFastRead;
    DWORD dwBefore = timeGetTime();
    if (dwWant == 0) {
      // The one place the loop decides to go on: it waits until something has arrived (go
      // on), the body has ended or the timeout has passed.
      DWORD dwAvailable = 0;
      if (!InternetQueryDataAvailable(hRequest, &dwAvailable, 0, 0)) return RECEIVE_BROKEN;
      if (dwAvailable == 0) return RECEIVE_ENDED;
      dwWant = dwAvailable < dwBufferSize ? dwAvailable : dwBufferSize;
    }
    DWORD dwGot = 0;
    if (!InternetReadFile(hRequest, pBuffer, dwWant, &dwGot)) return RECEIVE_BROKEN;
    if (dwGot == 0) return RECEIVE_ENDED;
    DWORD dwNow = timeGetTime();
    if (dwFastRead != 0) {
      DWORD dwTook = dwNow - dwBefore;
      if (dwTook > 2 * kFastReadMs)
        dwFastRead = 0;  // the flow slowed down: exact reads again
      else if (dwTook <= kFastReadMs / 2 && dwFastRead < dwMaxFastRead)
        dwFastRead = dwFastRead * 2 < dwMaxFastRead ? dwFastRead * 2 : dwMaxFastRead;
      dwBurstStart = dwNow;
      dwBurstBytes = 0;
    } else if (dwNow - dwBurstStart > kBurstMs) {
      dwBurstStart = dwNow;
      dwBurstBytes = dwGot;
    } else if ((dwBurstBytes += dwGot) >= kBurstBytes && dwMaxFastRead >= kMinFastRead) {
      dwFastRead = kMinFastRead;
    }
    if (dwGot > dwLength - m_dwReceived) {
      AddReceived(dwLength - m_dwReceived + 1);  // more than announced: the rest is not worth reading
      return RECEIVE_FAILED;
    }
    if (!m_copy.Write(pBuffer, dwGot)) return RECEIVE_FAILED;
    AddReceived(dwGot);
  }
}

// The body of an answer begins: dwOffset bytes of dwLength are in the copy.
void CHttpDownloader::BeginFigures(DWORD dwOffset, DWORD dwLength) {
  win::CriticalSectionLock lock(&m_csFigures);
  m_dwContentLength.store(dwLength, std::memory_order_relaxed);
  m_dwReceived = dwOffset;
  m_dwLastSampleBytes = dwOffset;
  m_bFiguresLive = true;
}

void CHttpDownloader::AddReceived(DWORD dwCount) {
  {
    win::CriticalSectionLock lock(&m_csFigures);
    m_dwReceived += dwCount;
  }
  if (m_pUpdateRate != nullptr) m_pUpdateRate->Add(dwCount, timeGetTime());
  UpdateFigures(false);
}

// Closes a speed window and sends a progress notification when each is due; bFinal sends the
// progress at once and ends the figures of this body. Both windows advance by fixed steps,
// so after a long wait they catch up over the following calls. Download thread.
void CHttpDownloader::UpdateFigures(bool bFinal) {
  win::CriticalSectionLock lock(&m_csFigures);
  DWORD dwNow = timeGetTime();
  if (dwNow - m_dwLastSampleTime >= kSpeedWindowMs) {
    DWORD dwElapsed = dwNow - m_dwLastSampleTime;
    unsigned long long ullBytes = static_cast<unsigned long long>(m_dwReceived - m_dwLastSampleBytes) * 1000u;
    m_dwSpeed.store(static_cast<DWORD>(ullBytes / dwElapsed), std::memory_order_relaxed);
    m_dwLastSampleBytes = m_dwReceived;
    m_dwLastSampleTime += kSpeedWindowMs;
  }
  if (bFinal) {
    m_bFiguresLive = false;
    m_nLastProgress = ProgressValue();
    OnProgress(NOTIFY_PROGRESS, m_nLastProgress);
  } else if (dwNow - m_dwLastProgressTime >= kProgressStepMs) {
    m_nLastProgress = ProgressValue();
    OnProgress(NOTIFY_PROGRESS, m_nLastProgress);
    m_dwLastProgressTime += kProgressStepMs;
  }
}

// While the transferring thread waits for data, the thread that watches it shows what has
// arrived meanwhile.
void CHttpDownloader::TickFigures() {
  win::CriticalSectionLock lock(&m_csFigures);
  if (!m_bFiguresLive || timeGetTime() - m_dwLastProgressTime < kProgressStepMs) return;
  int nValue = ProgressValue();
  if (nValue == m_nLastProgress) return;
  m_nLastProgress = nValue;
  OnProgress(NOTIFY_PROGRESS, nValue);
  m_dwLastProgressTime += kProgressStepMs;
}

int CHttpDownloader::ProgressValue() const {
  DWORD dwLength = m_dwContentLength.load(std::memory_order_relaxed);
  // An announced length of 0 is a complete empty file.
  if (dwLength == 0) return 10000;
  double dValue = static_cast<double>(m_dwReceived) / static_cast<double>(dwLength) * 10000.0;
  return dValue >= static_cast<double>(INT_MAX) ? INT_MAX : static_cast<int>(dValue);
}
