// The switch's file operations on the host, for the native build of the core and its tests.
#ifndef _GNU_SOURCE
#define _GNU_SOURCE  // renameat2
#endif
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "engine/ReleaseSwitch.h"
#include "engine/ReleaseSwitchFiles.h"
#include "framework/FileBytes.h"

namespace {

// Turns an errno into a result as the interface defines it: ENOTDIR counts as missing, since a
// path part that is a file means the directory is not there, and EACCES or EPERM count as in use,
// which the interface lets mean "no access".
SwitchFileResult FromErrno(int nError) {
  switch (nError) {
    case ENOENT:
    case ENOTDIR:
      return SWITCH_FILE_MISSING;
    case EEXIST:
      return SWITCH_FILE_EXISTS;
    case EBUSY:
    case ETXTBSY:
    case EACCES:
    case EPERM:
      return SWITCH_FILE_IN_USE;
    default:
      return SWITCH_FILE_FAILED;
  }
}

// Makes a change of the directory that holds strPath durable, as a write-through move is on
// Windows: a rename is on the disk only once its directory is.
void SyncDirectoryOf(const std::string& strPath) {
  size_t slash = strPath.rfind('/');
  // The directory is whatever comes before the last '/': "a/b/c.dll" gives "a/b", "c.dll" gives
  // ".", and "/c.dll" gives "/".
  const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : strPath.substr(0, slash);
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  // When the directory cannot be opened, nothing is synced and the caller is not told.
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

class CHostSwitchFiles : public CSwitchFiles {
 public:
  // lstat does not follow links, so a link whose file is gone still counts as there.
  bool Exists(const std::string& strPath) override {
    struct stat st;
    return lstat(strPath.c_str(), &st) == 0;
  }

  bool IsDirectory(const std::string& strPath) override {
    struct stat st;
    return stat(strPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  }

  // Two names are one file when both the device and the inode match.
  bool IsSameFile(const std::string& strA, const std::string& strB) override {
    struct stat a, b;
    return stat(strA.c_str(), &a) == 0 && stat(strB.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
           a.st_ino == b.st_ino;
  }

  bool IsOneVolume(const std::string& strDirA, const std::string& strDirB) override {
    struct stat a, b;
    return stat(strDirA.c_str(), &a) == 0 && stat(strDirB.c_str(), &b) == 0 && a.st_dev == b.st_dev;
  }

  SwitchFileResult Link(const std::string& strExisting, const std::string& strLink) override {
    // A running program cannot be opened for writing, nor replaced; a read-only file is
    // renamed aside at once.
    int fd = open(strExisting.c_str(), O_WRONLY);
    if (fd < 0) {
      // This is not FromErrno's mapping. A running executable gives IN_USE, so the switch waits
      // for it, while EACCES or EPERM give UNSUPPORTED, so the file is renamed aside at once.
      if (errno == ETXTBSY) return SWITCH_FILE_IN_USE;
      return errno == EACCES || errno == EPERM ? SWITCH_FILE_UNSUPPORTED : FromErrno(errno);
    }
    close(fd);
    if (link(strExisting.c_str(), strLink.c_str()) != 0) {
      // EPERM: a file system without links; EMLINK: no more links for this file.
      if (errno == EPERM || errno == EMLINK) return SWITCH_FILE_UNSUPPORTED;
      return FromErrno(errno);
    }
    SyncDirectoryOf(strLink);
    return SWITCH_FILE_OK;
  }

  SwitchFileResult Move(const std::string& strFrom, const std::string& strTo, bool bReplace) override {
    // With RENAME_NOREPLACE, a name that is taken fails with EEXIST, which becomes
    // SWITCH_FILE_EXISTS.
    int nResult = bReplace ? rename(strFrom.c_str(), strTo.c_str())
                           : renameat2(AT_FDCWD, strFrom.c_str(), AT_FDCWD, strTo.c_str(), RENAME_NOREPLACE);
    if (nResult != 0 && !bReplace && (errno == EINVAL || errno == ENOSYS)) {
      // A file system that cannot refuse to replace in the rename itself: a link takes the
      // name only when it is free.
      nResult = link(strFrom.c_str(), strTo.c_str());
      if (nResult == 0) unlink(strFrom.c_str());
    }
    if (nResult != 0) return FromErrno(errno);
    // Both directories change in a move, so both are synced, the destination first.
    SyncDirectoryOf(strTo);
    SyncDirectoryOf(strFrom);
    return SWITCH_FILE_OK;
  }

  SwitchFileResult Copy(const std::string& strFrom, const std::string& strTo) override {
    int in = open(strFrom.c_str(), O_RDONLY);
    if (in < 0) return FromErrno(errno);
    // O_EXCL makes an existing strTo fail with EXISTS, so a copy never writes into a name that is
    // already there.
    int out = open(strTo.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (out < 0) {
      SwitchFileResult r = FromErrno(errno);
      close(in);
      return r;
    }
    bool bCopied = true;
    char buffer[65536];
    // read returns 0 at the end. A read error or a short write stops the loop with bCopied false.
    for (ssize_t got; bCopied && (got = read(in, buffer, sizeof buffer)) != 0;)
      bCopied = got > 0 && write(out, buffer, got) == got;
    bCopied = bCopied && fsync(out) == 0;
    // close is checked as well, because a write error can show up only then.
    bCopied = close(out) == 0 && bCopied;
    close(in);
    if (!bCopied) {
      // A copy that failed is unlinked, so no partial strTo is left behind.
      unlink(strTo.c_str());
      return SWITCH_FILE_FAILED;
    }
    SyncDirectoryOf(strTo);
    return SWITCH_FILE_OK;
  }

  SwitchFileResult Remove(const std::string& strPath) override {
    return unlink(strPath.c_str()) == 0 ? SWITCH_FILE_OK : FromErrno(errno);
  }

  SwitchFileResult MakeDirectory(const std::string& strPath) override {
    if (mkdir(strPath.c_str(), 0755) != 0) return FromErrno(errno);
    SyncDirectoryOf(strPath);
    return SWITCH_FILE_OK;
  }

  SwitchFileResult RemoveEmptyDirectory(const std::string& strPath) override {
    return rmdir(strPath.c_str()) == 0 ? SWITCH_FILE_OK : FromErrno(errno);
  }

  bool ListDirectory(const std::string& strDir, std::vector<std::string>* pFiles,
                     std::vector<std::string>* pDirectories) override {
    pFiles->clear();
    pDirectories->clear();
    DIR* dir = opendir(strDir.c_str());
    // Only a missing directory counts as success, with both lists empty. Any other failure returns
    // false.
    if (dir == nullptr) return errno == ENOENT;
    while (dirent* entry = readdir(dir)) {
      struct stat st;
      const std::string name = entry->d_name;
      // Entries whose lstat fails are skipped. A link to a directory is listed among the files.
      if (name == "." || name == ".." || lstat((strDir + "/" + name).c_str(), &st) != 0) continue;
      (S_ISDIR(st.st_mode) ? pDirectories : pFiles)->push_back(name);
    }
    closedir(dir);
    return true;
  }

  SwitchFileResult ReadWhole(const std::string& strPath, size_t nMax, std::string* pBytes) override {
    pBytes->clear();
    struct stat st;
    if (stat(strPath.c_str(), &st) != 0) return FromErrno(errno);
    // The size is checked before any byte is read, and anything that is not a regular file gives
    // FAILED.
    if (!S_ISREG(st.st_mode) || static_cast<unsigned long long>(st.st_size) > nMax) return SWITCH_FILE_FAILED;
    if (access(strPath.c_str(), R_OK) != 0) return FromErrno(errno);
    // The size is checked again after the read, because the file may have grown between stat and
    // read.
    return ReadFileBytes(strPath.c_str(), pBytes) && pBytes->size() <= nMax ? SWITCH_FILE_OK
                                                                            : SWITCH_FILE_FAILED;
  }

  bool ReplaceWhole(const std::string& strPath, const std::string& strBytes) override {
    return ReplaceFileBytes(strPath.c_str(), strBytes);
  }

  // usleep takes microseconds, so nMs is multiplied by 1000.
  void Pause(unsigned nMs) override { usleep(nMs * 1000); }

  void Report(const std::string& strText) override { fprintf(stderr, "%s\n", strText.c_str()); }
};

}  // namespace

CSwitchFiles& SystemSwitchFiles() {
  // A function-local static: it is built on the first call, and every call returns that one
  // object.
  static CHostSwitchFiles files;
  return files;
}
