/*
 * Checks release names, targets and file list rows against what the file list format, Windows and
 * the updater's fixed buffers accept, reading all text as GBK. RefuseEntryName and RefuseTarget
 * return a fixed reason string, or nullptr when the name is accepted. RefuseEntryLength and
 * JudgeListRow measure the local path and the URL path the updater would build, and both use
 * LengthRefusal for the limits. NoteSkippedEntry and JudgeListRow map the entry to a local path to
 * find rows the updater skips.
 */
#include "common/NameRules.h"

#include "engine/EntryPath.h"
#include "engine/FileList.h"
#include "framework/MbcsText.h"

namespace {

// Published names are GBK, whatever the system the publisher runs on.
const mbcs::CCodePage& kGbk = mbcs::CCodePage::Gbk();

// True when s holds a single-byte character the updater puts unescaped into a URL where it
// changes the meaning: "%" starts an escape and "#" a fragment.
bool HasUrlMetaChar(const std::string& s) {
  return mbcs::ContainsChar(s, '%', kGbk) || mbcs::ContainsChar(s, '#', kGbk);
}

bool HasWindowsForbiddenChar(const std::string& s) {
  // Skips the byte after a lead byte, so the second byte of a double-byte character is not taken
  // for a forbidden one. A lead byte in the last position is checked itself.
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (mbcs::IsLeadByte(c) && i + 1 < s.size()) {
      ++i;
      continue;
    }
    if (IsForbiddenNameChar(c)) return true;
  }
  return false;
}

std::string LocalPath(const std::string& strDir, const std::string& strName) {
  // "\" is the root: ("\", "a.txt") gives "a.txt"; ("data", "a.txt") gives "data\a.txt".
  return strDir == "\\" ? strName : strDir + "\\" + strName;
}

// The length of the URL path the updater requests for a release path of tail bytes.
size_t ReleaseUrlSize(const std::string& target, size_t tail) {
  // "/kv9update/" is 11 bytes and "/release/" is 9, so target "main" with a tail of 10 gives 34.
  return std::string("/kv9update/").size() + target.size() + std::string("/release/").size() + tail;
}

// Why a local path of localSize bytes (and for a file, its URL path of urlSize) would not fit
// the updater's buffers, or an empty text.
std::string LengthRefusal(size_t localSize, size_t urlSize, bool bDirectory) {
  // Directories have the lower limit (255 against 259), and only a file's URL length is checked.
  size_t limit = bDirectory ? kMaxClientDirPath : kMaxClientPath;
  if (localSize > limit)
    return "its path is " + std::to_string(localSize) + " bytes in GBK; the updater holds at most " +
           std::to_string(limit);
  if (!bDirectory && urlSize > kMaxClientUrl)
    return "its URL path is " + std::to_string(urlSize) + " bytes; the updater holds at most " +
           std::to_string(kMaxClientUrl);
  return std::string();
}

}  // namespace

// The checks run in order and the first one that fails gives the reason. Going by the messages, a
// file name needs a "." and a directory name must not have one.
const char* RefuseEntryName(const std::string& strName, bool bDirectory) {
  if (mbcs::ContainsChar(strName, ':', kGbk))
    return "\":\" cannot be carried: it separates the fields of the file list";
  if (!bDirectory && !IsFileName(strName))
    return "a file name without \".\" would be created as a directory by the updater";
  if (bDirectory && IsFileName(strName))
    return "a directory name with \".\" would be taken for a file by the updater";
  if (HasWindowsForbiddenChar(strName)) return "holds a character that Windows file names cannot hold";
  if (!strName.empty() && (strName.back() == '.' || strName.back() == ' '))
    return "Windows drops a trailing dot or blank, so the installed name would differ";
  if (HasUrlMetaChar(strName)) return "\"%\" and \"#\" change the meaning of the URL the updater requests";
  if (!IsSafePathComponent(strName, kGbk)) return "the updater refuses this name (a reserved device name)";
  return nullptr;
}

const char* RefuseTarget(const std::string& target) {
  if (target.empty()) return "the target is empty";
  // 260 bytes and more are refused, so a target holds at most 259.
  if (target.size() >= 260) return "the target must stay below 260 bytes";
  for (char c : target) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
              c == '-' || c == '.';
    if (!ok) return "the target may hold only ASCII letters, digits, \"_\", \"-\" and \".\"";
  }
  // After the character check, "a..b", ".a" and "a." are all refused here.
  if (target.find("..") != std::string::npos || target.front() == '.' || target.back() == '.')
    return "the target may not hold \"..\" nor begin or end with \".\"";
  if (!IsSafePathComponent(target, kGbk)) return "the target is a reserved device name on Windows";
  // 11 bytes of "/kv9update/" plus 14 of "/filelist.list" is 25, so the target may be at most 234
  // bytes long.
  if (std::string("/kv9update/").size() + target.size() + std::string("/filelist.list").size() >
      kMaxClientUrl)
    return "the target is too long for the URL of its file list";
  return nullptr;
}

std::string RefuseEntryLength(const std::string& target, const std::string& strDir,
                              const std::string& strName, bool bDirectory) {
  // The local path's size also stands in for the URL tail; JudgeListRow instead measures the
  // list's directory text as written.
  std::string local = LocalPath(strDir, strName);
  return LengthRefusal(local.size(), ReleaseUrlSize(target, local.size()), bDirectory);
}

const char* NoteSkippedEntry(const std::string& strDir, const std::string& strName) {
  std::string local;
  // An entry that does not map to a local path gets no note.
  if (!MapEntryToLocalPath(strDir, strName, &local, kGbk)) return nullptr;
  if (IsInWorkDirectory(local, kGbk)) return "the updater skips every entry in \"updatetmp\"";
  if (IsNeverInstalled(local, kGbk)) return "the updater never downloads a file named winmm.dll";
  return nullptr;
}

ListRowFate JudgeListRow(const std::string& target, const std::string& strDir, const std::string& strName,
                         std::string* why) {
  std::string local;
  if (!MapEntryToLocalPath(strDir, strName, &local, kGbk))
    return *why =
               "the updater's path rule refuses it (a device name, \"..\", a drive, \":\" or a "
               "character Windows names cannot hold)",
           ROW_REFUSED;
  // Skipped rows are not checked against the length limits.
  if (IsNeverInstalled(local, kGbk)) return ROW_SKIPPED;
  // The URL as the updater builds it: the list's directory text as it stands.
  size_t urlTail = strDir == "/" || strDir == "\\" ? strName.size() : strDir.size() + 1 + strName.size();
  *why = LengthRefusal(local.size(), ReleaseUrlSize(target, urlTail), !IsFileName(strName));
  if (!why->empty()) return ROW_REFUSED;
  return ROW_TAKEN;
}
