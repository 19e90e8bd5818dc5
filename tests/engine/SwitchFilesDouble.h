// Test doubles of the switch's file operations: an installation held in memory (files with
// their identity, so that links share one; directories; volumes; files held by another
// program or running; file systems without links), and wrappers around any CSwitchFiles: one
// that only keeps the reports, one that stops changing anything after a given number of
// changes (a cut: the power goes) or refuses the target of one file (a program holds it).
// Portable.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/ReleaseSwitchFiles.h"
#include "framework/MbcsText.h"

// Paths are compared as "/"-separated components, whichever separator the caller used.
inline std::string NormalPath(const std::string& s) {
  std::string out;
  for (const std::string& part : mbcs::SplitAtSeparators(s, mbcs::CCodePage::Gbk())) {
    if (part.empty() || part == ".") continue;
    if (!out.empty()) out += '/';
    out += part;
  }
  return out;
}

class FakeSwitchFiles : public CSwitchFiles {
 public:
  struct File {
    std::string bytes;
    bool bHeld = false;     // open in another program without sharing: no rename, no replace
    bool bRunning = false;  // a running program: renamed, never replaced or deleted
    // When above 0, the program holding or running the file ends once it has been refused
    // this many times (a launcher ending).
    int nEndsAfter = 0;
  };

  // Writes a file, creating its directories.
  void Put(const std::string& path, const std::string& bytes) {
    const std::string key = NormalPath(path);
    size_t slash = key.rfind('/');
    if (slash != std::string::npos) AddDirectory(key.substr(0, slash));
    files_[key] = std::make_shared<File>(File{bytes});
  }
  void AddDirectory(const std::string& path) {
    const std::string key = NormalPath(path);
    for (size_t slash = key.find('/'); slash != std::string::npos; slash = key.find('/', slash + 1))
      dirs_.insert(key.substr(0, slash));
    dirs_.insert(key);
  }
  // The directory and everything below it lie on volume n (0 is the installation's).
  void SetVolume(const std::string& dir, int n) { volumes_[NormalPath(dir)] = n; }
  void SetLinks(bool bLinks) { links_ = bLinks; }
  // The programs that ran end (a new start follows a cut).
  void EndPrograms() {
    for (auto& f : files_) f.second->bRunning = false;
  }
  // The file now named path; null when there is none.
  File* At(const std::string& path) {
    auto it = files_.find(NormalPath(path));
    return it == files_.end() ? nullptr : it->second.get();
  }
  // Every file by path, and every directory.
  std::map<std::string, std::string> Files() const {
    std::map<std::string, std::string> out;
    for (const auto& [path, file] : files_) out[path] = file->bytes;
    return out;
  }
  const std::set<std::string>& Directories() const { return dirs_; }

  std::vector<std::string> reports;
  int nPauses = 0;
  // Link refuses a file in use, as the system's does; false: the file is taken by another
  // program just after it was linked.
  bool bLinkSeesUse = true;

  bool Exists(const std::string& p) override { return IsFile(NormalPath(p)) || IsDir(NormalPath(p)); }
  bool IsDirectory(const std::string& p) override { return IsDir(NormalPath(p)); }
  bool IsSameFile(const std::string& a, const std::string& b) override {
    auto x = files_.find(NormalPath(a)), y = files_.find(NormalPath(b));
    return x != files_.end() && y != files_.end() && x->second == y->second;
  }
  bool IsOneVolume(const std::string& a, const std::string& b) override {
    return VolumeOf(NormalPath(a)) == VolumeOf(NormalPath(b));
  }
  SwitchFileResult Link(const std::string& existing, const std::string& link) override {
    const std::string from = NormalPath(existing), to = NormalPath(link);
    // A directory cannot be opened for writing.
    if (IsDir(from)) return SWITCH_FILE_IN_USE;
    if (!IsFile(from) || !IsDir(Parent(to))) return SWITCH_FILE_MISSING;
    if (Exists(to)) return SWITCH_FILE_EXISTS;
    if (VolumeOf(from) != VolumeOf(to)) return SWITCH_FILE_FAILED;
    if (!links_) return SWITCH_FILE_UNSUPPORTED;
    if (bLinkSeesUse && InUse(*files_[from], true)) return SWITCH_FILE_IN_USE;
    files_[to] = files_[from];
    return SWITCH_FILE_OK;
  }
  SwitchFileResult Move(const std::string& strFrom, const std::string& strTo, bool bReplace) override {
    const std::string from = NormalPath(strFrom), to = NormalPath(strTo);
    if (IsDir(from) && !from.empty()) return MoveDirectory(from, to);
    if (!IsFile(from) || !IsDir(Parent(to))) return SWITCH_FILE_MISSING;
    if (VolumeOf(from) != VolumeOf(to)) return SWITCH_FILE_FAILED;
    if (IsDir(to)) return SWITCH_FILE_FAILED;
    if (InUse(*files_[from], false)) return SWITCH_FILE_IN_USE;
    if (IsFile(to)) {
      if (!bReplace) return SWITCH_FILE_EXISTS;
      // Two names of one file: the rename does nothing, as on POSIX and under Wine.
      if (files_[to] == files_[from]) return SWITCH_FILE_OK;
      if (InUse(*files_[to], true)) return SWITCH_FILE_IN_USE;
    }
    files_[to] = files_[from];
    files_.erase(from);
    return SWITCH_FILE_OK;
  }
  SwitchFileResult Copy(const std::string& strFrom, const std::string& strTo) override {
    const std::string from = NormalPath(strFrom), to = NormalPath(strTo);
    if (!IsFile(from) || !IsDir(Parent(to))) return SWITCH_FILE_MISSING;
    if (Exists(to)) return SWITCH_FILE_EXISTS;
    files_[to] = std::make_shared<File>(File{files_[from]->bytes});
    return SWITCH_FILE_OK;
  }
  SwitchFileResult Remove(const std::string& p) override {
    const std::string key = NormalPath(p);
    if (!IsFile(key)) return SWITCH_FILE_MISSING;
    if (InUse(*files_[key], true)) return SWITCH_FILE_IN_USE;
    files_.erase(key);
    return SWITCH_FILE_OK;
  }
  SwitchFileResult MakeDirectory(const std::string& p) override {
    const std::string key = NormalPath(p);
    if (Exists(key)) return SWITCH_FILE_EXISTS;
    if (!IsDir(Parent(key))) return SWITCH_FILE_MISSING;
    dirs_.insert(key);
    return SWITCH_FILE_OK;
  }
  SwitchFileResult RemoveEmptyDirectory(const std::string& p) override {
    const std::string key = NormalPath(p);
    if (!IsDir(key)) return SWITCH_FILE_MISSING;
    auto below = [&](const std::string& q) { return q.compare(0, key.size() + 1, key + "/") == 0; };
    for (const auto& f : files_)
      if (below(f.first)) return SWITCH_FILE_FAILED;
    for (const std::string& d : dirs_)
      if (below(d)) return SWITCH_FILE_FAILED;
    dirs_.erase(key);
    return SWITCH_FILE_OK;
  }
  bool ListDirectory(const std::string& dir, std::vector<std::string>* names,
                     std::vector<std::string>* dirs) override {
    names->clear();
    dirs->clear();
    const std::string key = NormalPath(dir);
    auto name = [&](const std::string& path) { return path.substr(key.empty() ? 0 : key.size() + 1); };
    for (const auto& f : files_)
      if (Parent(f.first) == key) names->push_back(name(f.first));
    for (const std::string& d : dirs_)
      if (Parent(d) == key) dirs->push_back(name(d));
    return true;
  }
  SwitchFileResult ReadWhole(const std::string& p, size_t nMax, std::string* out) override {
    out->clear();
    File* f = At(p);
    if (f == nullptr) return SWITCH_FILE_MISSING;
    if (f->bHeld) return SWITCH_FILE_IN_USE;
    if (f->bytes.size() > nMax) return SWITCH_FILE_FAILED;
    *out = f->bytes;
    return SWITCH_FILE_OK;
  }
  bool ReplaceWhole(const std::string& p, const std::string& bytes) override {
    const std::string key = NormalPath(p);
    if (!IsDir(Parent(key)) || IsDir(key)) return false;
    files_[key] = std::make_shared<File>(File{bytes});
    return true;
  }
  void Pause(unsigned) override { ++nPauses; }
  void Report(const std::string& text) override { reports.push_back(text); }

 private:
  // True when f refuses the call: held, or running where bRunningRefuses.
  static bool InUse(File& f, bool bRunningRefuses) {
    if (!f.bHeld && !(f.bRunning && bRunningRefuses)) return false;
    if (f.nEndsAfter > 0 && --f.nEndsAfter == 0) f.bHeld = f.bRunning = false;
    return true;
  }
  // Windows renames a directory with everything in it.
  SwitchFileResult MoveDirectory(const std::string& from, const std::string& to) {
    if (Exists(to)) return SWITCH_FILE_EXISTS;
    if (!IsDir(Parent(to))) return SWITCH_FILE_MISSING;
    auto moved = [&](const std::string& p) {
      return p == from ? to : p.compare(0, from.size() + 1, from + "/") == 0 ? to + p.substr(from.size()) : p;
    };
    std::map<std::string, std::shared_ptr<File>> files;
    for (auto& f : files_) files[moved(f.first)] = f.second;
    std::set<std::string> dirs;
    for (const std::string& d : dirs_) dirs.insert(moved(d));
    files_.swap(files);
    dirs_.swap(dirs);
    return SWITCH_FILE_OK;
  }
  static std::string Parent(const std::string& key) {
    size_t slash = key.rfind('/');
    return slash == std::string::npos ? "" : key.substr(0, slash);
  }
  bool IsFile(const std::string& key) const { return files_.count(key) != 0; }
  bool IsDir(const std::string& key) const { return key.empty() || dirs_.count(key) != 0; }
  int VolumeOf(const std::string& key) const {
    for (std::string p = key;; p = Parent(p)) {
      auto it = volumes_.find(p);
      if (it != volumes_.end()) return it->second;
      if (p.empty()) return 0;
    }
  }

  std::map<std::string, std::shared_ptr<File>> files_;
  std::set<std::string> dirs_;
  std::map<std::string, int> volumes_;
  bool links_ = true;
};

// Passes every call to another CSwitchFiles, but keeps the reports to itself (the debugger
// output is no place for a test's expected faults) and counts the pauses instead of waiting.
class ForwardingSwitchFiles : public CSwitchFiles {
 public:
  explicit ForwardingSwitchFiles(CSwitchFiles& inner) : inner_(inner) {}

  bool Exists(const std::string& p) override { return inner_.Exists(p); }
  bool IsDirectory(const std::string& p) override { return inner_.IsDirectory(p); }
  bool IsSameFile(const std::string& a, const std::string& b) override { return inner_.IsSameFile(a, b); }
  bool IsOneVolume(const std::string& a, const std::string& b) override { return inner_.IsOneVolume(a, b); }
  SwitchFileResult Link(const std::string& a, const std::string& b) override { return inner_.Link(a, b); }
  SwitchFileResult Move(const std::string& a, const std::string& b, bool bReplace) override {
    return inner_.Move(a, b, bReplace);
  }
  SwitchFileResult Copy(const std::string& a, const std::string& b) override { return inner_.Copy(a, b); }
  SwitchFileResult Remove(const std::string& p) override { return inner_.Remove(p); }
  SwitchFileResult MakeDirectory(const std::string& p) override { return inner_.MakeDirectory(p); }
  SwitchFileResult RemoveEmptyDirectory(const std::string& p) override {
    return inner_.RemoveEmptyDirectory(p);
  }
  bool ListDirectory(const std::string& dir, std::vector<std::string>* names,
                     std::vector<std::string>* dirs) override {
    return inner_.ListDirectory(dir, names, dirs);
  }
  SwitchFileResult ReadWhole(const std::string& p, size_t nMax, std::string* out) override {
    return inner_.ReadWhole(p, nMax, out);
  }
  bool ReplaceWhole(const std::string& p, const std::string& bytes) override {
    return inner_.ReplaceWhole(p, bytes);
  }
  void Pause(unsigned) override { ++nPauses; }
  void Report(const std::string& text) override { reports.push_back(text); }

  std::vector<std::string> reports;
  int nPauses = 0;

 private:
  CSwitchFiles& inner_;
};

// Makes no more than nChanges changes through another CSwitchFiles: every later change fails
// without reaching it, as if the power went after the last one made. Given a target, it also
// answers every rename and link of that name as held by another program.
class CutSwitchFiles : public ForwardingSwitchFiles {
 public:
  CutSwitchFiles(CSwitchFiles& inner, int nChanges, std::string refused = "")
      : ForwardingSwitchFiles(inner), left_(nChanges), refused_(NormalPath(refused)) {}

  // True once a change was refused for the cut.
  bool Cut() const { return cut_; }

  SwitchFileResult Link(const std::string& a, const std::string& b) override {
    if (Refused(a) || Refused(b)) return SWITCH_FILE_IN_USE;
    return Change() ? ForwardingSwitchFiles::Link(a, b) : SWITCH_FILE_FAILED;
  }
  SwitchFileResult Move(const std::string& a, const std::string& b, bool bReplace) override {
    if (Refused(a) || Refused(b)) return SWITCH_FILE_IN_USE;
    return Change() ? ForwardingSwitchFiles::Move(a, b, bReplace) : SWITCH_FILE_FAILED;
  }
  SwitchFileResult Copy(const std::string& a, const std::string& b) override {
    return Change() ? ForwardingSwitchFiles::Copy(a, b) : SWITCH_FILE_FAILED;
  }
  SwitchFileResult Remove(const std::string& p) override {
    return Change() ? ForwardingSwitchFiles::Remove(p) : SWITCH_FILE_FAILED;
  }
  SwitchFileResult MakeDirectory(const std::string& p) override {
    return Change() ? ForwardingSwitchFiles::MakeDirectory(p) : SWITCH_FILE_FAILED;
  }
  SwitchFileResult RemoveEmptyDirectory(const std::string& p) override {
    return Change() ? ForwardingSwitchFiles::RemoveEmptyDirectory(p) : SWITCH_FILE_FAILED;
  }
  bool ReplaceWhole(const std::string& p, const std::string& bytes) override {
    return Change() && ForwardingSwitchFiles::ReplaceWhole(p, bytes);
  }

 private:
  bool Change() {
    if (left_ == 0) {
      cut_ = true;
      return false;
    }
    --left_;
    return true;
  }
  bool Refused(const std::string& p) const { return !refused_.empty() && NormalPath(p) == refused_; }

  int left_;
  std::string refused_;
  bool cut_ = false;
};
