#include "engine/FileStates.h"

namespace {

bool SameEntries(const StateRecord& a, const StateRecord& b) {
  if (a.entries.size() != b.entries.size()) return false;
  for (auto i = a.entries.begin(), j = b.entries.begin(); i != a.entries.end(); ++i, ++j) {
    if (i->first != j->first || !(i->second.stamp == j->second.stamp) || i->second.nCrc != j->second.nCrc)
      return false;
  }
  return true;
}

}  // namespace

void CFileStates::Begin(const std::string& strInstallDir, const std::string& strTarget, uint64_t nNow) {
  m_strInstallDir = strInstallDir;
  m_old = StateRecord();
  StateRecord rec;
  // A clock set back before the last full read counts as an expired record too.
  m_bHasRecord = LoadStateRecord((strInstallDir + StateRecordPath(strTarget)).c_str(), &rec) &&
                 rec.strTarget == strTarget && nNow >= rec.nFullReadTime &&
                 nNow - rec.nFullReadTime < kStateTrustLimit;
  if (m_bHasRecord) m_old = std::move(rec);
  m_nTrusted = 0;
  std::lock_guard<std::mutex> guard(m_lock);
  m_new = StateRecord();
  m_new.strTarget = strTarget;
  m_new.nScanTime = nNow;
  // A run that trusts the record inherits its last full read; one that reads everything is one.
  m_new.nFullReadTime = m_bHasRecord ? m_old.nFullReadTime : nNow;
}

bool CFileStates::FindTrusted(const std::string& strPath, const FileStamp& stamp, int32_t* pnCrc) const {
  if (!m_bHasRecord || stamp.bDirectory) return false;
  auto it = m_old.entries.find(strPath);
  if (it == m_old.entries.end() || !(it->second.stamp == stamp)) return false;
  // Written close to (or after) the moment the record's run began: a change after the read
  // could have left the same write time behind.
  if (stamp.nWriteTime + kRacyWindow >= m_old.nScanTime) return false;
  *pnCrc = it->second.nCrc;
  ++m_nTrusted;
  return true;
}

void CFileStates::NoteCurrent(const std::string& strPath, const FileStamp& stamp, int32_t nCrc) {
  if (stamp.bDirectory || strPath.empty() || strPath.size() > kMaxStatePath) return;
  for (unsigned char c : strPath)
    if (c < 0x20 || c == 0x7F) return;
  std::lock_guard<std::mutex> guard(m_lock);
  m_new.entries[strPath] = StateEntry{stamp, nCrc};
}

void CFileStates::NoteInstalled(const std::string& strPath, int32_t nCrc, CFileStamper* pStamper) {
  FileStamp stamp;
  const std::string strFull = m_strInstallDir + strPath;
  // Stamped after the move: its write time is the copy's, so the next run reads it once more
  // before trusting it, as any file written this recently.
  bool bStamped =
      pStamper != nullptr ? pStamper->Stamp(strFull.c_str(), &stamp) : GetFileStamp(strFull.c_str(), &stamp);
  if (bStamped) NoteCurrent(strPath, stamp, nCrc);
}

bool CFileStates::Save() {
  std::lock_guard<std::mutex> guard(m_lock);
  if (m_new.strTarget.empty()) return false;
  if (m_bHasRecord && m_nTrusted == m_old.entries.size() && SameEntries(m_new, m_old)) return true;
  return SaveStateRecord((m_strInstallDir + StateRecordPath(m_new.strTarget)).c_str(), m_new);
}
