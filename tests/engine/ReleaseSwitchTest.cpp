#include "engine/ReleaseSwitch.h"

#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "engine/ReleaseSwitchFiles.h"
#include "engine/SwitchFilesDouble.h"
#include "engine/SwitchJournal.h"
#include "framework/FileBytes.h"
#include "support/Emulation.h"
#include "support/ScratchDir.h"

namespace {

// One file of the test's release: its bytes as installed (null: new in this release) and as
// staged.
struct ReleaseFile {
  std::string path;
  const char* old;
  const char* now;
};

const std::vector<ReleaseFile> kRelease = {
    {"Tarsuvio.exe", "tarsuvio 1", "tarsuvio 2"},
    {"Pellarin.exe", "pellarin 1", "pellarin 2"},
    {"data/a.pak", "a 1", "a 2"},
    {"data/b.pak", nullptr, "b 2"},
    {"maps/new/x.map", nullptr, "x 2"},
    {"说明.txt", "说明 1", "说明 2"},
};
// The directories the release adds, parents first.
const std::vector<std::string> kNewDirectories = {"maps", "maps/new"};
// Files the switch never touches: one the release keeps, and a work file.
const std::map<std::string, std::string> kOthers = {{"data/same.pak", "same"},
                                                    {"updatetmp/plat/filelist.list", "list"}};

std::string Staged(const std::string& path) { return "updatetmp/stage/" + path; }

bool IsAscii(const std::string& s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

// The release without the files whose names a test cannot walk on the disk portably.
std::vector<ReleaseFile> AsciiRelease() {
  std::vector<ReleaseFile> files;
  for (const ReleaseFile& f : kRelease)
    if (IsAscii(f.path)) files.push_back(f);
  return files;
}

SwitchPlan PlanOf(const std::vector<ReleaseFile>& release) {
  SwitchPlan plan;
  plan.directories = kNewDirectories;
  for (const ReleaseFile& f : release) plan.files.push_back({Staged(f.path), f.path});
  return plan;
}

// What an installation holds: every file with its bytes, and every directory ("/" separated).
struct Snapshot {
  std::map<std::string, std::string> files;
  std::set<std::string> dirs;
  bool operator==(const Snapshot& o) const { return files == o.files && dirs == o.dirs; }
};

void PrintTo(const Snapshot& s, std::ostream* os) {
  for (const auto& [path, bytes] : s.files) *os << "\n  " << path << ": " << bytes;
  for (const std::string& dir : s.dirs) *os << "\n  " << dir << "/";
}

void AddParents(const std::string& path, std::set<std::string>* dirs) {
  for (size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1))
    dirs->insert(path.substr(0, slash));
}

// The snapshot without the work directory: what the player's programs see.
Snapshot Installed(const Snapshot& s) {
  Snapshot out;
  for (const auto& [path, bytes] : s.files)
    if (path.compare(0, 10, "updatetmp/") != 0) out.files[path] = bytes;
  for (const std::string& dir : s.dirs)
    if (dir.compare(0, 9, "updatetmp") != 0) out.dirs.insert(dir);
  return out;
}

// The installation before the switch (the old release, every new file in the stage) or after
// it (the new release, the stage's files gone).
Snapshot Expected(const std::vector<ReleaseFile>& release, bool bNew) {
  Snapshot s;
  s.files = kOthers;
  for (const ReleaseFile& f : release) {
    if (bNew) s.files[f.path] = f.now;
    if (!bNew && f.old != nullptr) s.files[f.path] = f.old;
    AddParents(Staged(f.path), &s.dirs);
    if (!bNew) s.files[Staged(f.path)] = f.now;
  }
  for (const auto& other : kOthers) AddParents(other.first, &s.dirs);
  for (const ReleaseFile& f : release)
    if (f.old != nullptr || bNew) AddParents(f.path, &s.dirs);
  if (bNew) s.dirs.insert(kNewDirectories.begin(), kNewDirectories.end());
  return s;
}

// An installation a switch runs in: in memory or on the disk.
class Installation {
 public:
  virtual ~Installation() = default;
  virtual CSwitchFiles& Files() = 0;
  virtual Snapshot Take() = 0;
  // The process ends and a new one starts in the installation, from its Pellarin.exe.
  virtual void Restart() {}
};

struct MemorySetup {
  const char* what;
  bool bLinks;    // the file system makes hard links
  bool bFarData;  // "data" lies on another volume than the stage
  bool bRunning;  // Pellarin.exe is a running program
  // The executables present at every instant of the switch.
  std::vector<std::string> alwaysThere;
  // When above 0, Pellarin.exe runs until it was refused this many times, at every start: the
  // launcher, which starts the update and ends.
  int nEndsAfter = 0;
};

const MemorySetup kSetups[] = {
    {"one volume", true, false, false, {"Tarsuvio.exe", "Pellarin.exe"}},
    // Renamed aside: a target is missing for an instant.
    {"no links (FAT)", false, false, false, {}},
    {"data on another volume", true, true, false, {"Tarsuvio.exe", "Pellarin.exe"}},
    // Windows renames a running program's file but never replaces it.
    {"Pellarin.exe running", true, false, true, {"Tarsuvio.exe"}},
    // Within the grace, the link keeps the name in place.
    {"the launcher Pellarin.exe ending", true, false, true, {"Tarsuvio.exe", "Pellarin.exe"}, 3},
};

class MemoryInstallation : public Installation {
 public:
  MemoryInstallation(const MemorySetup& setup, const std::vector<ReleaseFile>& release) : setup_(setup) {
    for (const ReleaseFile& f : release) {
      if (f.old != nullptr) disk.Put(f.path, f.old);
      disk.Put(Staged(f.path), f.now);
    }
    for (const auto& [path, bytes] : kOthers) disk.Put(path, bytes);
    disk.SetLinks(setup.bLinks);
    if (setup.bFarData) disk.SetVolume("data", 1);
    StartPellarin();
  }
  CSwitchFiles& Files() override { return disk; }
  Snapshot Take() override { return {disk.Files(), disk.Directories()}; }
  void Restart() override {
    disk.EndPrograms();
    StartPellarin();
  }

  FakeSwitchFiles disk;

 private:
  void StartPellarin() {
    if (setup_.bRunning && disk.At("Pellarin.exe") != nullptr) {
      disk.At("Pellarin.exe")->bRunning = true;
      disk.At("Pellarin.exe")->nEndsAfter = setup_.nEndsAfter;
    }
  }
  const MemorySetup& setup_;
};

// The installation in a scratch directory, the current directory for its life, switched by
// the system's own file operations (their reports kept by the test).
class DiskInstallation : public Installation {
 public:
  explicit DiskInstallation(const std::vector<ReleaseFile>& release) {
    for (const ReleaseFile& f : release) {
      if (f.old != nullptr) scratch_.Write(f.path, f.old);
      scratch_.Write(Staged(f.path), f.now);
    }
    for (const auto& [path, bytes] : kOthers) scratch_.Write(path, bytes);
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(scratch_.Prefix());
  }
  ~DiskInstallation() override { std::filesystem::current_path(previous_); }
  CSwitchFiles& Files() override { return files_; }
  Snapshot Take() override {
    Snapshot s;
    const std::filesystem::path root = std::filesystem::current_path();
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
      const std::string rel = entry.path().lexically_relative(root).generic_string();
      if (entry.is_directory()) {
        s.dirs.insert(rel);
      } else {
        ReadFileBytes(entry.path().string().c_str(), &s.files[rel]);
      }
    }
    return s;
  }

 private:
  ScratchDir scratch_;
  std::filesystem::path previous_;
  ForwardingSwitchFiles files_{SystemSwitchFiles()};
};

// Cuts the switch after each change it makes in turn (each file moved or linked, each
// journal written, each file removed), on a fresh installation every time, then lets a new
// start finish it: the installation is one whole release every time, old or new, and the
// executables in alwaysThere were there at the cut. With refused, that target is held by
// another program for the switch (not for the start that follows).
template <typename Make>
void CutAfterEveryChange(Make make, const std::vector<ReleaseFile>& release,
                         const std::vector<std::string>& alwaysThere, const std::string& refused = "") {
  const Snapshot oldRelease = Expected(release, false), newRelease = Expected(release, true);
  const SwitchPlan plan = PlanOf(release);
  int n = 0;
  for (;; ++n) {
    ASSERT_LT(n, 1000) << "the switch never ends";
    std::unique_ptr<Installation> inst = make();
    ASSERT_EQ(inst->Take(), oldRelease);
    CutSwitchFiles cut(inst->Files(), n, refused);
    const SwitchOutcome outcome = SwitchRelease(plan, cut);
    if (!cut.Cut()) {
      EXPECT_EQ(outcome, refused.empty() ? SWITCH_DONE : SWITCH_PUT_BACK);
      // A kept file the running program held is deleted by the next start.
      inst->Restart();
      EXPECT_EQ(FinishPendingSwitch(inst->Files()), SWITCH_DONE);
      EXPECT_EQ(inst->Take(), refused.empty() ? newRelease : oldRelease);
      break;
    }
    for (const std::string& exe : alwaysThere) EXPECT_TRUE(inst->Files().Exists(exe)) << exe << ", cut " << n;
    inst->Restart();
    std::vector<std::string> moved;
    EXPECT_NE(FinishPendingSwitch(inst->Files(), &moved), SWITCH_PENDING) << "cut " << n;
    const Snapshot installed = Installed(inst->Take());
    EXPECT_TRUE(installed == Installed(oldRelease) || installed == Installed(newRelease))
        << "cut " << n << ::testing::PrintToString(installed);
    if (!moved.empty()) {
      EXPECT_EQ(installed, Installed(newRelease)) << "cut " << n;
    }
    // The old file of the program that ran is deleted by the start after it, and nothing else
    // is left in the work directory but the stage.
    inst->Restart();
    EXPECT_EQ(FinishPendingSwitch(inst->Files()), SWITCH_DONE) << "cut " << n;
    const Snapshot after = inst->Take();
    EXPECT_EQ(after, Installed(after) == Installed(newRelease) ? newRelease : oldRelease) << "cut " << n;
  }
  // At least a link and a move of each file were cut.
  EXPECT_GE(n, static_cast<int>(2 * release.size()));
}

TEST(ReleaseSwitch, ACutAtAnyChangeEndsInOneWholeRelease) {
  for (const MemorySetup& setup : kSetups) {
    SCOPED_TRACE(setup.what);
    CutAfterEveryChange([&] { return std::make_unique<MemoryInstallation>(setup, kRelease); }, kRelease,
                        setup.alwaysThere);
  }
}

// A file that cannot be replaced puts back every file the switch moved, and the new files
// are back in the stage for the next start; a cut while putting back ends in one whole
// release too.
TEST(ReleaseSwitch, AFileThatCannotBeReplacedPutsTheReleaseBack) {
  for (const MemorySetup& setup : kSetups) {
    SCOPED_TRACE(setup.what);
    for (const ReleaseFile& refused : kRelease) {
      SCOPED_TRACE(refused.path);
      MemoryInstallation inst(setup, kRelease);
      CutSwitchFiles refusing(inst.disk, INT_MAX, refused.path);
      EXPECT_EQ(SwitchRelease(PlanOf(kRelease), refusing), SWITCH_PUT_BACK);
      EXPECT_EQ(inst.Take(), Expected(kRelease, false));
      EXPECT_GT(refusing.nPauses, 0) << "no grace for a file held briefly";
      EXPECT_EQ(FinishPendingSwitch(inst.disk), SWITCH_DONE);

      CutAfterEveryChange([&] { return std::make_unique<MemoryInstallation>(setup, kRelease); }, kRelease,
                          setup.alwaysThere, refused.path);
    }
  }
}

// Another program's open file without sharing can be neither replaced nor renamed, nor can a
// link of it be deleted: the switch puts the release back, also when the file was taken just
// after the switch linked it, and the next start deletes the link once the file is free.
TEST(ReleaseSwitch, AFileHeldOpenByAnotherProgramLeavesTheOldRelease) {
  for (const MemorySetup& setup : kSetups) {
    for (const ReleaseFile& held : kRelease) {
      for (bool bTakenAfterLink : {false, true}) {
        if (held.old == nullptr) continue;
        const std::string what =
            std::string(setup.what) + ", " + held.path + (bTakenAfterLink ? ", after link" : "");
        MemoryInstallation inst(setup, kRelease);
        inst.disk.bLinkSeesUse = !bTakenAfterLink;
        inst.disk.At(held.path)->bHeld = true;
        inst.disk.At(held.path)->nEndsAfter = 0;  // held for good
        EXPECT_EQ(SwitchRelease(PlanOf(kRelease), inst.disk), SWITCH_PUT_BACK) << what;
        EXPECT_FALSE(inst.disk.reports.empty()) << what;
        // Once the file is free (the program holding it and the one that ran are gone).
        inst.disk.At(held.path)->bHeld = false;
        inst.disk.EndPrograms();
        EXPECT_EQ(FinishPendingSwitch(inst.disk), SWITCH_DONE) << what;
        EXPECT_EQ(inst.Take(), Expected(kRelease, false)) << what;
      }
    }
  }
}

// A release of more files than a folder of the kept directory holds, put back and then switched.
TEST(ReleaseSwitch, ManyFilesAreKeptInSeveralFolders) {
  std::vector<ReleaseFile> release;
  std::vector<std::string> paths;
  for (size_t i = 0; i < 2 * kKeptPerFolder + 3; ++i) paths.push_back("data/f" + std::to_string(i) + ".dat");
  for (const std::string& path : paths) release.push_back({path, "old", "new"});
  const MemorySetup setup = kSetups[0];
  MemoryInstallation inst(setup, release);
  CutSwitchFiles refusing(inst.disk, INT_MAX, paths.back());
  EXPECT_EQ(SwitchRelease(PlanOf(release), refusing), SWITCH_PUT_BACK);
  EXPECT_EQ(inst.Take(), Expected(release, false));
  EXPECT_EQ(SwitchRelease(PlanOf(release), inst.disk), SWITCH_DONE);
  EXPECT_EQ(inst.Take(), Expected(release, true));
}

TEST(ReleaseSwitch, OnTheDiskACutAtAnyChangeEndsInOneWholeRelease) {
  // Under qemu the i686 program hung for good in this test's thousands of file operations: Wine's
  // system calls in a program with a second thread (GoogleTest's) fault under the emulation. The
  // same cuts run in memory above, and on the disk in the x86_64 build and where 32-bit programs
  // run.
  SKIP_WHERE_EMULATION_FAILS("Wine's system calls in a program with a second thread fault under qemu");
  const std::vector<ReleaseFile> release = AsciiRelease();
  auto make = [&] { return std::make_unique<DiskInstallation>(release); };
  CutAfterEveryChange(make, release, {"Tarsuvio.exe", "Pellarin.exe"});
  CutAfterEveryChange(make, release, {"Tarsuvio.exe", "Pellarin.exe"}, "data/a.pak");
}

// A plan the switch cannot make safely is refused before anything changes.
TEST(ReleaseSwitch, APlanItCannotMakeSafelyChangesNothing) {
  const struct {
    const char* what;
    SwitchFile file;
  } cases[] = {
      {"a target above the installation", {Staged("data/a.pak"), "../a.pak"}},
      {"a target in the work directory", {Staged("data/a.pak"), "updatetmp/plat/filelist.list"}},
      {"a staged file outside the work directory", {"data/same.pak", "data/a.pak"}},
      {"a staged file that is not there", {Staged("data/none.pak"), "data/none.pak"}},
      {"a target twice", {Staged("data/a.pak"), "DATA/A.PAK"}},
  };
  for (const auto& c : cases) {
    MemoryInstallation inst(kSetups[0], kRelease);
    SwitchPlan plan = PlanOf(kRelease);
    plan.files.push_back(c.file);
    EXPECT_EQ(SwitchRelease(plan, inst.disk), SWITCH_PUT_BACK) << c.what;
    EXPECT_EQ(inst.Take(), Expected(kRelease, false)) << c.what;
    EXPECT_FALSE(inst.disk.reports.empty()) << c.what;
  }
  // A directory where the release has a file: never moved aside with what it holds.
  MemoryInstallation inst(kSetups[0], kRelease);
  inst.disk.Put("data/b.pak/saved.dat", "the player's");
  const Snapshot before = inst.Take();
  EXPECT_EQ(SwitchRelease(PlanOf(kRelease), inst.disk), SWITCH_PUT_BACK);
  EXPECT_EQ(inst.Take(), before);
}

// A journal that cannot be read is never acted upon: a start sets it aside, says so, and
// changes nothing else, whatever the damage.
TEST(ReleaseSwitch, AnUnreadableJournalIsSetAsideUntouched) {
  // The journal of a switch cut half way: written, the directories made, the first file moved.
  MemoryInstallation half(kSetups[0], kRelease);
  CutSwitchFiles cut(half.disk, 6);
  SwitchRelease(PlanOf(kRelease), cut);
  std::string journal;
  ASSERT_EQ(half.disk.ReadWhole(kSwitchJournalPath, kMaxSwitchJournalBytes, &journal), SWITCH_FILE_OK);
  const Snapshot cutState = half.Take();

  std::vector<std::pair<std::string, std::string>> damaged;
  for (size_t n = 0; n < journal.size(); ++n)
    damaged.push_back({"cut at " + std::to_string(n), journal.substr(0, n)});
  for (size_t n = 0; n < journal.size(); ++n) {
    std::string flipped = journal;
    flipped[n] ^= 0x20;
    damaged.push_back({"byte " + std::to_string(n) + " changed", flipped});
  }
  damaged.push_back({"another program's", "<html>504 Gateway Time-out</html>\n"});
  for (const auto& [what, bytes] : damaged) {
    MemoryInstallation inst(kSetups[0], kRelease);
    CutSwitchFiles again(inst.disk, 6);
    SwitchRelease(PlanOf(kRelease), again);
    inst.disk.Put(kSwitchJournalPath, bytes);
    Snapshot expected = cutState;
    expected.files.erase(NormalPath(kSwitchJournalPath));
    expected.files[NormalPath(kSwitchJournalPath) + ".bad"] = bytes;
    EXPECT_EQ(FinishPendingSwitch(inst.disk), SWITCH_DONE) << what;
    EXPECT_EQ(inst.Take(), expected) << what;
    EXPECT_FALSE(inst.disk.reports.empty()) << what;
  }
  // One that another program has open is left alone for a later start.
  MemoryInstallation held(kSetups[0], kRelease);
  CutSwitchFiles again(held.disk, 6);
  SwitchRelease(PlanOf(kRelease), again);
  held.disk.At(kSwitchJournalPath)->bHeld = true;
  EXPECT_EQ(FinishPendingSwitch(held.disk), SWITCH_PENDING);
  EXPECT_EQ(held.Take(), cutState);
}

}  // namespace
