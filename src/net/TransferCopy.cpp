// Where the body of an answer goes: a fresh copy, the end of a copy it continues, or a
// partial copy an earlier run left; and what becomes of the copy when the transfer ends.
#include "net/HttpDownloader.h"
#include "net/HttpRequest.h"

void DiscardKeptCopy() {
  DeleteFileA(kResumeRecordPath);
  DeleteFileA(kResumeCopyPath);
}

bool FindKeptCopy(std::string* pUrlPath, uint64_t* pnBytes) {
  PartialRecord rec;
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!LoadPartialRecord(kResumeRecordPath, &rec) ||
      !GetFileAttributesExA(kResumeCopyPath, GetFileExInfoStandard, &data))
    return false;
  *pUrlPath = rec.strUrlPath;
  *pnBytes = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  return true;
}

namespace {

// True when an earlier download kept a partial copy with its record.
bool HasKeptCopy() {
  PartialRecord rec;
  return LoadPartialRecord(kResumeRecordPath, &rec) &&
         GetFileAttributesA(kResumeCopyPath) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace

// A partial copy of the same file with the same expected checksum (and the signed size, when
// one is named), left by an earlier run, is opened to continue; returns the bytes it keeps
// (0: the download starts afresh). A kept copy of this file that cannot be continued (an older
// version, another size) is removed; another file's is left alone.
uint32_t CHttpDownloader::ResumeEarlierRun() {
  if (!m_bCheckCrc) return 0;
  PartialRecord rec;
  // The record is read under the claim: another transfer in flight may be writing the partial
  // copy of another file, and none can put one in its place between the reading and the claim.
  if (!m_pPartialClaim->TakeKeptIf(
          this, [&] { return LoadPartialRecord(kResumeRecordPath, &rec) && rec.strUrlPath == m_strUrlPath; }))
    return 0;
  WIN32_FILE_ATTRIBUTE_DATA data;
  bool bUsable = rec.nCrc == m_nExpectedCrc && (!m_bCheckSigned || rec.dwLength == m_signed.nSize) &&
                 GetFileAttributesExA(kResumeCopyPath, GetFileExInfoStandard, &data) &&
                 data.nFileSizeHigh == 0 && data.nFileSizeLow > 0 && data.nFileSizeLow < rec.dwLength;
  if (!bUsable || !m_copy.Continue(kResumeCopyPath, data.nFileSizeLow, m_bCheckSigned)) {
    DiscardKeptCopy();
    m_pPartialClaim->Release(this);
    return 0;
  }
  m_record = rec;
  m_pPartialClaim->Continued(this);
  return data.nFileSizeLow;
}

// Takes the answer's body into the copy when it can be: a 200 with a length starts the copy
// afresh, a 206 to a range request continues it when its range is exactly the rest of the
// same length. False for any other answer, for a length other than the signed size, and for
// one above m_dwMaxAnswerBytes.
bool CHttpDownloader::AcceptAnswer(const HttpAnswer& answer, uint32_t dwOffset) {
  if (answer.dwStatus == 200 && answer.bHasLength) {
    if (m_dwMaxAnswerBytes != 0 && answer.dwLength > m_dwMaxAnswerBytes) return false;
    // Whatever such a body holds, it cannot be the signed file: it is not read at all.
    if (m_bCheckSigned && answer.dwLength != m_signed.nSize) {
      m_bCrcMismatch = TRUE;
      return false;
    }
    if (!MakeRoom(answer.dwLength)) {
      m_bNoRoom = TRUE;
      return false;
    }
    return StartCopy(answer);
  }
  if (dwOffset == 0 || answer.dwStatus != 206 || !answer.bHasRange) {
    m_copy.Discard();
    return false;
  }
  const ContentRange& r = answer.range;
  bool bAgrees = r.dwFirst == dwOffset && r.dwTotal == m_record.dwLength && r.dwLast == r.dwTotal - 1 &&
                 (!answer.bHasLength || answer.dwLength == r.dwTotal - r.dwFirst) &&
                 m_copy.Size() == dwOffset;
  if (!bAgrees) {
    m_copy.Discard();
    return false;
  }
  if (!MakeRoom(r.dwTotal - dwOffset)) {
    m_bNoRoom = TRUE;
    return false;
  }
  BeginFigures(dwOffset, r.dwTotal);
  return true;
}

bool CHttpDownloader::StartCopy(const HttpAnswer& answer) {
  // A copy this download began before (another file length, another place) goes first.
  bool bWasKept = m_copy.Path() == kResumeCopyPath;
  if (!m_copy.Path().empty()) m_copy.Discard();
  if (bWasKept) DeleteFileA(kResumeRecordPath);
  m_record.dwLength = answer.dwLength;
  m_record.strEtag = answer.strEtag;
  m_record.strLastModified = answer.strLastModified;
  // A large file takes the free place of the kept copy at once, so that a process ended during
  // the transfer still leaves a copy to resume. Another file's kept copy is taken over only
  // when this download itself breaks (EndFailed): a download that completes, or one that is
  // always bad on the server, never costs another file its resumption. Of the transfers in
  // flight at once, the one holding the claim writes the place; none takes it while a kept copy
  // is there, so that the transfer of that copy's own file finds it free to continue.
  bool bKeep = false;
  if (IsWorthKeeping() && !HasKeptCopy() && m_pPartialClaim->TakeFresh(this)) {
    bKeep = !HasKeptCopy();
    if (!bKeep) m_pPartialClaim->Release(this);
  }
  if (bKeep) {
    // The record goes first: a copy without it is never resumed, whenever the process ends.
    DeleteFileA(kResumeRecordPath);
    if (!m_copy.StartAfresh(kResumeCopyPath, m_bCheckSigned)) return false;
    SavePartialRecord(kResumeRecordPath, m_record);
  } else if (!m_copy.StartAfresh(FreshCopyPath().c_str(), m_bCheckSigned)) {
    return false;
  }
  BeginFigures(0, answer.dwLength);
  return true;
}

// Only a checked file is worth keeping across runs (its checksum judges the joined copy), and
// only a large one.
bool CHttpDownloader::IsWorthKeeping() const { return m_bCheckCrc && m_record.dwLength >= kResumableSize; }

// A copy may be continued when the joined file can be judged: by the expected checksum, or
// by a validator that makes the server send the whole file if it changed.
bool CHttpDownloader::IsResumable() const {
  return m_copy.Size() > 0 &&
         (m_bCheckCrc || !ChooseIfRange(m_record.strEtag, m_record.strLastModified).empty());
}

// Puts the complete copy on the disk, checks it and moves it over the local file.
bool CHttpDownloader::InstallCopy() {
  if (!m_copy.Finish()) return false;
  CopyDigests& digests = m_copy.Digests();
  if ((m_bCheckCrc && static_cast<int32_t>(digests.dwCrc) != m_nExpectedCrc) ||
      (m_bCheckSigned && !digests.MatchesSigned(m_signed))) {
    m_bCrcMismatch = TRUE;
    return false;
  }
  // A copy written in its place is there already.
  if (m_copy.Path() != m_strPlaceAt && !m_copy.InstallAs(m_strPlaceAt.c_str())) return false;
  if (m_copy.Path() == kResumeCopyPath) DeleteFileA(kResumeRecordPath);
  return true;
}

// A large file's partial copy stays for a later run; any other copy, and one whose checksum
// failed or that holds more than announced, is removed. One partial copy is kept at a time:
// the first large file that breaks off in a run takes the place of a copy an earlier run kept.
void CHttpDownloader::EndFailed() {
  bool bPartial =
      IsWorthKeeping() && !m_bCrcMismatch && m_copy.Size() > 0 && m_copy.Size() < m_record.dwLength;
  if (bPartial && m_copy.Path() == kResumeCopyPath) {
    m_copy.Close();
    m_pPartialClaim->Keep(this);
    return;
  }
  if (bPartial && m_copy.Path() == FreshCopyPath() && m_pPartialClaim->TakeFresh(this)) {
    m_copy.Close();
    DeleteFileA(kResumeRecordPath);
    if (MoveFileExA(FreshCopyPath().c_str(), kResumeCopyPath,
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) &&
        SavePartialRecord(kResumeRecordPath, m_record)) {
      m_copy.Release();
      m_pPartialClaim->Keep(this);
      return;
    }
  }
  bool bRecord = m_copy.Path() == kResumeCopyPath;
  m_copy.Discard();
  if (bRecord) DeleteFileA(kResumeRecordPath);
}

void CHttpDownloader::DiscardKeptCopyOf(const std::string& strUrlPath) {
  PartialRecord rec;
  if (!m_pPartialClaim->TakeKeptIf(
          this, [&] { return LoadPartialRecord(kResumeRecordPath, &rec) && rec.strUrlPath == strUrlPath; }))
    return;
  DiscardKeptCopy();
  m_pPartialClaim->Release(this);
}
