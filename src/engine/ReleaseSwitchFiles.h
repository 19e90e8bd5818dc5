// The file operations a release switch makes, each one call, so that a test can stop a switch
// after any of them or refuse one. Paths are relative to the current directory (the
// installation directory), with either separator. Portable interface: Windows' operations in
// ReleaseSwitchFiles_win32.cpp, the host's in ReleaseSwitchFiles_posix.cpp. One thread.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

enum SwitchFileResult {
  SWITCH_FILE_OK,
  SWITCH_FILE_MISSING,      // the source, or the directory of the destination, is not there
  SWITCH_FILE_EXISTS,       // the destination is taken and was not to be replaced
  SWITCH_FILE_IN_USE,       // held by another program (sharing, a running program), or no access
  SWITCH_FILE_UNSUPPORTED,  // a link the file system cannot make (FAT, too many links)
  SWITCH_FILE_FAILED,       // anything else: the disk, another volume
};

class CSwitchFiles {
 public:
  virtual ~CSwitchFiles() = default;

  // True when a file or directory is at strPath.
  virtual bool Exists(const std::string& strPath) = 0;
  // True when a directory is at strPath.
  virtual bool IsDirectory(const std::string& strPath) = 0;
  // True when both paths are names (links) of one file.
  virtual bool IsSameFile(const std::string& strA, const std::string& strB) = 0;
  // True when the existing directories strDirA and strDirB lie on one volume, so that a file
  // moves between them by a rename. When in doubt, false: a copy is then made first.
  virtual bool IsOneVolume(const std::string& strDirA, const std::string& strDirB) = 0;

  // Gives the file at strExisting a second name, strLink (a hard link). With no link made:
  // IN_USE for a file that could not be replaced now (a running program's, one another
  // program holds), of which a link could not be deleted again while it is so; UNSUPPORTED
  // where the file system has no links, or for a read-only file. The switch renames such a
  // file aside instead (a file in use once the grace is spent).
  virtual SwitchFileResult Link(const std::string& strExisting, const std::string& strLink) = 0;
  // Renames strFrom to strTo within its volume (never a copy), replacing a file at strTo only
  // when bReplace; on the disk when it returns.
  virtual SwitchFileResult Move(const std::string& strFrom, const std::string& strTo, bool bReplace) = 0;
  // Copies strFrom to a new file strTo and flushes it to the disk; a copy that fails is removed.
  virtual SwitchFileResult Copy(const std::string& strFrom, const std::string& strTo) = 0;
  // Deletes the file at strPath (read-only or not).
  virtual SwitchFileResult Remove(const std::string& strPath) = 0;
  virtual SwitchFileResult MakeDirectory(const std::string& strPath) = 0;
  // Removes the directory at strPath when it is empty.
  virtual SwitchFileResult RemoveEmptyDirectory(const std::string& strPath) = 0;
  // Replaces *pFiles and *pDirectories with the names of the files and of the directories in
  // strDir ("." and ".." aside); true, and none, for a directory that is not there; false when
  // it cannot be read.
  virtual bool ListDirectory(const std::string& strDir, std::vector<std::string>* pFiles,
                             std::vector<std::string>* pDirectories) = 0;

  // Replaces *pBytes with the file at strPath: MISSING when there is none, IN_USE when it
  // cannot be opened now, FAILED when it cannot be read or is longer than nMax bytes.
  virtual SwitchFileResult ReadWhole(const std::string& strPath, size_t nMax, std::string* pBytes) = 0;
  // Replaces the file at strPath with strBytes in one step (ReplaceFileBytes): a cut leaves
  // the old file or the new one.
  virtual bool ReplaceWhole(const std::string& strPath, const std::string& strBytes) = 0;

  // Waits nMs milliseconds before a file held briefly is tried again.
  virtual void Pause(unsigned nMs) = 0;
  // Tells whoever debugs the program what went wrong (the debugger output on Windows).
  virtual void Report(const std::string& strText) = 0;
};
