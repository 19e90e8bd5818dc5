// How a start tells from the disk alone how far a switch came, with the journal written once
// before the first move (and again only when it turns to putting back):
// - a staged file is at its staged path exactly until it has taken its target's name;
// - a replaced file is first given a second name where it is kept (a hard link, so that the
//   target's name is never missing), then the new file is moved over it in one step; where no
//   link can be made (FAT, a read-only file) or the target stays in use through the grace (a
//   running program's file, which Windows lets rename but not replace), the old file is
//   renamed to where it is kept, and the new one moved in after it;
// - so each file is untouched (staged; target old; nothing kept), kept (staged; target old and
//   kept, one file, or no target and kept), or moved (nothing staged; target new). Putting back
//   goes the same way in reverse, the new file linked back to its staged path before the kept
//   one moves over it; the one state both ways share with all three names present is told
//   apart by which of them is one file with the target;
// - nothing kept is deleted until every file is in place.
// Each step is one rename, link or delete, which NTFS logs in order, so that a cut leaves the
// disk as after some first steps, every one of them a state above.
#include "engine/ReleaseSwitch.h"

#include <map>
#include <set>
#include <utility>

#include "engine/EntryPath.h"
#include "engine/ReleaseSwitchFiles.h"
#include "engine/SwitchJournal.h"

namespace {

// A file held briefly is tried again this often, this far apart, before the switch is put
// back (about 3 s, once for the whole switch): the launcher that started this process may
// still be ending while its own executable, Pellarin.exe, is replaced.
constexpr int kSwitchRetries = 15;
constexpr unsigned kSwitchRetryMs = 200;

// How many numbered names beside a target are tried before the switch gives up on it.
constexpr size_t kBesideNameTries = 100;

std::string KeptDirectory() { return std::string(kWorkDirectoryName) + kLocalSeparator + kSwitchKeptName; }

// Puts the file at strFrom in the place of the existing file at strTo, which is kept as
// strKeep (a free name): by a link and one replacing move, or, where that cannot be, by
// renaming it aside first. A file in use is renamed aside only when bRenameInUse (the grace
// is spent): a program that ends meanwhile (the launcher) lets the link keep its name in place.
SwitchFileResult ReplaceKeeping(CSwitchFiles& files, const std::string& strFrom, const std::string& strTo,
                                const std::string& strKeep, bool bRenameInUse) {
  SwitchFileResult r = files.Link(strTo, strKeep);
  if (r == SWITCH_FILE_OK) {
    r = files.Move(strFrom, strTo, true);
    if (r != SWITCH_FILE_IN_USE) return r;
    // Taken by another program since the link: the link goes, unless that program keeps it.
    if (files.Remove(strKeep) != SWITCH_FILE_OK || !bRenameInUse) return SWITCH_FILE_IN_USE;
  } else if (r == SWITCH_FILE_MISSING || r == SWITCH_FILE_EXISTS) {
    return SWITCH_FILE_FAILED;
  } else if (r == SWITCH_FILE_IN_USE && !bRenameInUse) {
    return r;
  }
  r = files.Move(strTo, strKeep, false);
  if (r == SWITCH_FILE_MISSING || r == SWITCH_FILE_EXISTS) return SWITCH_FILE_FAILED;
  if (r != SWITCH_FILE_OK) return r;
  return files.Move(strFrom, strTo, false);
}

// Puts the file at strFrom in the place of the file at strTo, which strOther names too (a link
// the switch made), so that nothing is lost when strTo goes. Where strTo cannot be replaced
// now but can be renamed (a running program's file, whose names cannot be deleted either),
// it is renamed to a spare name in the kept directory when bSpare, to be deleted by a later
// start; otherwise strOther's link goes and strTo is renamed there. Only when bRenameInUse.
SwitchFileResult ReplaceLinked(CSwitchFiles& files, const std::string& strFrom, const std::string& strTo,
                               const std::string& strOther, bool bSpare, bool bRenameInUse) {
  SwitchFileResult r = files.Move(strFrom, strTo, true);
  if (r != SWITCH_FILE_IN_USE || !bRenameInUse || !files.IsSameFile(strTo, strOther)) return r;
  for (size_t n = 0; bSpare && n < kBesideNameTries; ++n) {
    const std::string spare = KeptDirectory() + kLocalSeparator + "spare" + std::to_string(n);
    if (files.Exists(spare)) continue;
    if (files.Move(strTo, spare, false) == SWITCH_FILE_OK) return files.Move(strFrom, strTo, false);
    break;
  }
  if (files.Remove(strOther) != SWITCH_FILE_OK) return SWITCH_FILE_IN_USE;
  return ReplaceKeeping(files, strFrom, strTo, strOther, true);
}

// True when the old file of m is kept in the kept directory, on the volume of its target.
bool IsKeptHere(const SwitchMove& m) {
  const std::string dir = KeptDirectory() + kLocalSeparator;
  return m.strKept.compare(0, dir.size(), dir) == 0;
}

// Brings one file of a switch in place, from wherever an earlier attempt left it; bFresh when
// nothing of it was done yet (the staged file present, nothing kept). A file in use is
// renamed aside only when bRenameInUse.
SwitchFileResult PlaceNewFile(CSwitchFiles& files, const SwitchMove& m, bool bFresh, bool bRenameInUse) {
  if (m.strKept.empty()) {
    if (!bFresh && !files.Exists(m.strStaged)) return SWITCH_FILE_OK;
    return files.Move(m.strStaged, m.strTarget, false);
  }
  if (!bFresh) {
    if (!files.Exists(m.strStaged)) {
      // Already in place; or, with the target gone too, lost to something else than the
      // switch, which the next update fetches again.
      if (!files.Exists(m.strTarget)) files.Report("Release switch: lost " + m.strTarget);
      return SWITCH_FILE_OK;
    }
    if (files.Exists(m.strKept)) {
      // Kept by a link (the target is the old file) or renamed aside (no target).
      if (!files.Exists(m.strTarget)) return files.Move(m.strStaged, m.strTarget, false);
      return ReplaceLinked(files, m.strStaged, m.strTarget, m.strKept, IsKeptHere(m), bRenameInUse);
    }
  }
  return ReplaceKeeping(files, m.strStaged, m.strTarget, m.strKept, bRenameInUse);
}

// Puts one file back as it was before the switch: the old file in place, the new one at its
// staged path, from wherever the switch or an earlier attempt left them. *pbKeptLeft is set
// when the old file is back but its kept link could not be deleted yet (another program
// holds the file). A file in use is renamed aside only when bRenameInUse.
SwitchFileResult PutBackFile(CSwitchFiles& files, const SwitchMove& m, bool bRenameInUse, bool* pbKeptLeft) {
  const bool bStaged = files.Exists(m.strStaged);
  const bool bTarget = files.Exists(m.strTarget);
  if (m.strKept.empty())
    return !bStaged && bTarget ? files.Move(m.strTarget, m.strStaged, false) : SWITCH_FILE_OK;
  // No kept file: it was never taken, or it is back in place already.
  if (!files.Exists(m.strKept)) return SWITCH_FILE_OK;
  if (!bTarget) return files.Move(m.strKept, m.strTarget, false);
  if (!bStaged) return ReplaceKeeping(files, m.strKept, m.strTarget, m.strStaged, bRenameInUse);
  // Linked but never replaced: the target is the old file.
  if (files.IsSameFile(m.strTarget, m.strKept)) {
    if (files.Remove(m.strKept) != SWITCH_FILE_OK) *pbKeptLeft = true;
    return SWITCH_FILE_OK;
  }
  // The new file, linked back to its staged path.
  return ReplaceLinked(files, m.strKept, m.strTarget, m.strStaged, IsKeptHere(m), bRenameInUse);
}

// Runs step(bFirst, bLast) until it no longer finds a file in use, while *pnRetries (the
// grace left to the whole switch) lasts; bLast on the try after which none is left.
template <typename Step>
SwitchFileResult WithGrace(CSwitchFiles& files, int* pnRetries, Step step) {
  for (bool bFirst = true;; bFirst = false) {
    SwitchFileResult r = step(bFirst, *pnRetries <= 0);
    if (r != SWITCH_FILE_IN_USE || *pnRetries <= 0) return r;
    --*pnRetries;
    files.Pause(kSwitchRetryMs);
  }
}

// Deletes whatever is in the kept directory, and the directory: once no switch is pending,
// nothing there is needed.
void ClearKeptDirectory(CSwitchFiles& files) {
  std::vector<std::string> names, folders, folderNames, none;
  if (!files.ListDirectory(KeptDirectory(), &names, &folders)) return;
  for (const std::string& name : names) files.Remove(KeptDirectory() + kLocalSeparator + name);
  for (const std::string& folder : folders) {
    const std::string path = KeptDirectory() + kLocalSeparator + folder;
    if (files.ListDirectory(path, &folderNames, &none))
      for (const std::string& name : folderNames) files.Remove(path + kLocalSeparator + name);
    files.RemoveEmptyDirectory(path);
  }
  files.RemoveEmptyDirectory(KeptDirectory());
}

// One switch, from its journal: started afresh by SwitchRelease, or taken up by a start.
class CSwitch {
 public:
  CSwitch(CSwitchFiles& files, SwitchJournal journal) : m_files(files), m_journal(std::move(journal)) {}

  SwitchOutcome Start() {
    bool bCopies = false;
    for (const SwitchMove& m : m_journal.moves) bCopies = bCopies || !m.strOrigin.empty();
    if (bCopies) {
      // Targets on another volume: their files are copied beside them first, under a journal
      // that names the copies, so that a cut leaves nothing there that a start cannot clear.
      m_journal.phase = SWITCH_PHASE_COPY;
      if (!Write()) return Undo();
      if (!MakeDirectories() || !MakeCopies()) return Undo();
    }
    m_journal.phase = SWITCH_PHASE_FORWARD;
    if (!Write()) return Undo();
    if (!bCopies && !MakeDirectories()) return TurnBack();
    for (const SwitchMove& m : m_journal.moves) {
      if (WithGrace(m_files, &m_nRetries, [&](bool bFirst, bool bLast) {
            return PlaceNewFile(m_files, m, bFirst, bLast);
          }) != SWITCH_FILE_OK) {
        m_files.Report("Release switch: cannot replace " + m.strTarget + ", putting the release back");
        return TurnBack();
      }
    }
    return Complete(nullptr);
  }

  SwitchOutcome Resume(std::vector<std::string>* pMovedTargets) {
    switch (m_journal.phase) {
      case SWITCH_PHASE_COPY:
        return Undo();
      case SWITCH_PHASE_FORWARD:
        if (!MakeDirectories()) return TurnBack();
        for (const SwitchMove& m : m_journal.moves) {
          if (WithGrace(m_files, &m_nRetries, [&](bool, bool bLast) {
                return PlaceNewFile(m_files, m, false, bLast);
              }) != SWITCH_FILE_OK) {
            m_files.Report("Release switch: cannot finish with " + m.strTarget +
                           ", putting the release back");
            return TurnBack();
          }
        }
        return Complete(pMovedTargets);
      case SWITCH_PHASE_BACK:
        return PutBack();
      case SWITCH_PHASE_DONE:
        // Once more, and then no more: a file still held is left in the kept directory, which
        // the next switch clears.
        if (!RemoveKeptFiles()) m_files.Report("Release switch: a kept old file cannot be deleted");
        RemoveJournal();
        return SWITCH_DONE;
    }
    return SWITCH_PENDING;
  }

 private:
  bool Write() {
    if (m_files.ReplaceWhole(kSwitchJournalPath, FormatSwitchJournal(m_journal))) return true;
    m_files.Report("Release switch: the journal cannot be written");
    return false;
  }

  void RemoveJournal() {
    m_files.Remove(kSwitchJournalPath);
    m_files.Remove(std::string(kSwitchJournalPath) + ".new");
  }

  bool MakeDirectories() {
    for (const std::string& dir : m_journal.directories) {
      SwitchFileResult r = m_files.MakeDirectory(dir);
      if (r != SWITCH_FILE_OK && r != SWITCH_FILE_EXISTS) return false;
    }
    return true;
  }

  bool MakeCopies() {
    for (const SwitchMove& m : m_journal.moves)
      if (!m.strOrigin.empty() && m_files.Copy(m.strOrigin, m.strStaged) != SWITCH_FILE_OK) return false;
    return true;
  }

  // Removes the copies beside the targets and the directories the switch made, and ends the
  // journal: the installation and the stage are as they were before the switch. With
  // bKeptLeft, a kept link another program holds is left to the next start, under a journal
  // that says only that.
  SwitchOutcome Undo(bool bKeptLeft = false) {
    for (const SwitchMove& m : m_journal.moves)
      if (!m.strOrigin.empty()) m_files.Remove(m.strStaged);
    for (auto it = m_journal.directories.rbegin(); it != m_journal.directories.rend(); ++it)
      m_files.RemoveEmptyDirectory(*it);
    ClearKeptDirectory(m_files);
    if (bKeptLeft) {
      m_journal.phase = SWITCH_PHASE_DONE;
      if (Write()) return SWITCH_PUT_BACK;
    }
    RemoveJournal();
    return SWITCH_PUT_BACK;
  }

  SwitchOutcome TurnBack() {
    m_journal.phase = SWITCH_PHASE_BACK;
    if (!Write()) return SWITCH_PENDING;
    return PutBack();
  }

  SwitchOutcome PutBack() {
    // Putting back has a grace of its own: a file another program held a moment ago may be
    // one the switch must put back.
    m_nRetries = kSwitchRetries;
    bool bAllBack = true;
    bool bKeptLeft = false;
    for (auto it = m_journal.moves.rbegin(); it != m_journal.moves.rend(); ++it) {
      const SwitchMove& m = *it;
      if (WithGrace(m_files, &m_nRetries, [&](bool, bool bLast) {
            return PutBackFile(m_files, m, bLast, &bKeptLeft);
          }) != SWITCH_FILE_OK) {
        m_files.Report("Release switch: cannot put back " + m.strTarget);
        bAllBack = false;
      }
    }
    // The journal stays for the next start, which tries again.
    if (!bAllBack) return SWITCH_PENDING;
    return Undo(bKeptLeft);
  }

  // Deletes the kept old files (and anything else in the kept directory, where nothing is
  // needed once the switch ended); false when one is left.
  bool RemoveKeptFiles() {
    bool bAllGone = true;
    for (const SwitchMove& m : m_journal.moves) {
      if (m.strKept.empty()) continue;
      SwitchFileResult r = m_files.Remove(m.strKept);
      bAllGone = bAllGone && (r == SWITCH_FILE_OK || r == SWITCH_FILE_MISSING);
    }
    ClearKeptDirectory(m_files);
    return bAllGone;
  }

  SwitchOutcome Complete(std::vector<std::string>* pMovedTargets) {
    if (pMovedTargets != nullptr)
      for (const SwitchMove& m : m_journal.moves) pMovedTargets->push_back(m.strTarget);
    // The stage's copies of files copied beside their targets are of no more use.
    for (const SwitchMove& m : m_journal.moves)
      if (!m.strOrigin.empty()) m_files.Remove(m.strOrigin);
    // A kept file that cannot be deleted yet (the old executable of a program still running)
    // is left to the next start, under a journal that says only that.
    if (!RemoveKeptFiles()) {
      m_journal.phase = SWITCH_PHASE_DONE;
      if (Write()) return SWITCH_DONE;
    }
    RemoveJournal();
    return SWITCH_DONE;
  }

  CSwitchFiles& m_files;
  SwitchJournal m_journal;
  int m_nRetries = kSwitchRetries;
};

// The directory of a local path ("." for the installation directory's own files).
std::string DirectoryOf(const std::string& strPath, const mbcs::CCodePage& cp) {
  size_t sep = mbcs::FindLastSeparator(strPath, cp);
  return sep == std::string::npos ? "." : strPath.substr(0, sep);
}

// Plans the switch of plan: where each old file is kept and, for a target on another volume
// than the stage, where its copy goes. False, with a report, for a plan the switch cannot
// make safely: a path the path rule refuses, a staged file that is not there.
bool PlanJournal(const SwitchPlan& plan, CSwitchFiles& files, SwitchJournal* pJournal) {
  const mbcs::CCodePage& cp = mbcs::SystemCodePage();
  auto mapped = [&](const std::string& s, std::string* out) {
    if (MapEntryToLocalPath("/", s, out, cp)) return true;
    files.Report("Release switch: refused path " + s);
    return false;
  };
  for (const std::string& dir : plan.directories) {
    std::string local;
    if (!mapped(dir, &local)) return false;
    if (!files.Exists(local)) pJournal->directories.push_back(local);
  }
  std::set<std::string> targets;
  for (const SwitchFile& f : plan.files) {
    std::string target;
    if (!mapped(f.strTarget, &target)) return false;
    targets.insert(target);
  }
  // Names a start could not delete from the kept directory are not used again.
  std::set<std::string> leftNames;
  std::vector<std::string> names, folders, none;
  files.ListDirectory(KeptDirectory(), &names, &folders);
  for (const std::string& folder : folders) {
    files.ListDirectory(KeptDirectory() + kLocalSeparator + folder, &names, &none);
    leftNames.insert(names.begin(), names.end());
  }
  size_t nKept = 0;
  std::set<size_t> keptFolders;
  std::map<std::string, bool> oneVolume;  // by the target's directory
  for (const SwitchFile& f : plan.files) {
    SwitchMove m;
    if (!mapped(f.strTarget, &m.strTarget) || !mapped(f.strStaged, &m.strStaged)) return false;
    if (!files.Exists(m.strStaged)) {
      files.Report("Release switch: no staged file " + m.strStaged);
      return false;
    }
    // A directory where the release has a file is no old file to keep: refused, not moved aside.
    if (files.IsDirectory(m.strTarget)) {
      files.Report("Release switch: a directory is where a file goes: " + m.strTarget);
      return false;
    }
    const bool bReplaces = files.Exists(m.strTarget);
    const std::string dir = DirectoryOf(m.strTarget, cp);
    auto known = oneVolume.find(dir);
    if (known == oneVolume.end()) {
      // A directory the switch creates lies on the volume of the nearest one that exists.
      std::string existing = dir;
      while (existing != "." && !files.Exists(existing)) existing = DirectoryOf(existing, cp);
      known = oneVolume.emplace(dir, files.IsOneVolume(kWorkDirectoryName, existing)).first;
    }
    if (known->second) {
      if (bReplaces) {
        while (leftNames.count(std::to_string(nKept)) != 0) ++nKept;
        keptFolders.insert(nKept / kKeptPerFolder);
        m.strKept = KeptPath(nKept++);
      }
    } else {
      // Another volume: the new file is copied beside its target and the old one kept there,
      // under names the directory does not hold yet.
      auto free = [&](bool bNew, std::string* out) {
        for (size_t n = 0; n < kBesideNameTries; ++n) {
          *out = BesidePath(m.strTarget, bNew, n);
          if (targets.count(*out) == 0 && !files.Exists(*out)) return true;
        }
        files.Report("Release switch: no free name beside " + m.strTarget);
        return false;
      };
      m.strOrigin = m.strStaged;
      if (!free(true, &m.strStaged) || (bReplaces && !free(false, &m.strKept))) return false;
    }
    pJournal->moves.push_back(std::move(m));
  }
  if (!IsSafeSwitchJournal(*pJournal, cp)) {
    files.Report("Release switch: the plan names a path twice or outside the installation");
    return false;
  }
  if (!keptFolders.empty()) {
    SwitchFileResult r = files.MakeDirectory(KeptDirectory());
    for (auto it = keptFolders.begin();
         it != keptFolders.end() && (r == SWITCH_FILE_OK || r == SWITCH_FILE_EXISTS); ++it)
      r = files.MakeDirectory(KeptDirectory() + kLocalSeparator + std::to_string(*it));
    if (r != SWITCH_FILE_OK && r != SWITCH_FILE_EXISTS) return false;
  }
  return true;
}

}  // namespace

SwitchOutcome SwitchRelease(const SwitchPlan& plan, CSwitchFiles& files) {
  if (FinishPendingSwitch(files) == SWITCH_PENDING) return SWITCH_PENDING;
  SwitchJournal journal;
  if (!PlanJournal(plan, files, &journal)) return SWITCH_PUT_BACK;
  return CSwitch(files, std::move(journal)).Start();
}

SwitchOutcome FinishPendingSwitch(CSwitchFiles& files, std::vector<std::string>* pMovedTargets) {
  if (pMovedTargets != nullptr) pMovedTargets->clear();
  std::string text;
  SwitchFileResult r = files.ReadWhole(kSwitchJournalPath, kMaxSwitchJournalBytes, &text);
  if (r == SWITCH_FILE_MISSING) {
    // What a switch may leave without a journal: a journal's unfinished new copy, kept files
    // a start could not delete, spare names.
    files.Remove(std::string(kSwitchJournalPath) + ".new");
    ClearKeptDirectory(files);
    return SWITCH_DONE;
  }
  if (r == SWITCH_FILE_IN_USE) {
    // Another program has it open: left as it is for a later start.
    files.Report("Release switch: the journal cannot be opened now");
    return SWITCH_PENDING;
  }
  SwitchJournal journal;
  if (r != SWITCH_FILE_OK || !ParseSwitchJournal(text.data(), text.size(), &journal)) {
    // Never written so by this program (the journal is replaced whole): damaged on the disk,
    // or someone else's. Nothing it names is touched; it is set aside for whoever looks into
    // it, and the update that follows finds and fetches whatever is not of its release.
    files.Report("Release switch: refused an unreadable journal, kept as switch.journal.bad");
    if (files.Move(kSwitchJournalPath, std::string(kSwitchJournalPath) + ".bad", true) != SWITCH_FILE_OK)
      files.Remove(kSwitchJournalPath);
    return SWITCH_DONE;
  }
  return CSwitch(files, std::move(journal)).Resume(pMovedTargets);
}
