// The switch that puts a staged release in place: every verified file of the stage moved over
// the installation's file it replaces (or to where it is new) in one short step, journaled so
// that a power cut or a kill at any instant leaves, after the next start, one whole release.
// Portable: no Windows header; every file operation goes through CSwitchFiles.
//
// Paths are relative to the current directory, which is the installation directory. Worker
// thread only; one switch at a time per installation.
#pragma once

#include <string>
#include <vector>

// The journal of a switch: one for the installation, whatever the target, since only one
// updater switches at a time and a start must finish any switch it finds. Beside it, the
// switch keeps the old files it replaces in "updatetmp\\switch.old" (SwitchJournal.h); a
// stage must use neither name.
#ifdef _WIN32
constexpr const char* kSwitchJournalPath = "updatetmp\\switch.journal";
#else
constexpr const char* kSwitchJournalPath = "updatetmp/switch.journal";
#endif

// One file of a switch.
struct SwitchFile {
  std::string strStaged;  // the verified staged copy, below "updatetmp"
  std::string strTarget;  // the installation path it replaces or creates, as the run maps entries
};

struct SwitchPlan {
  // Listed directories that are missing on disk, created before any file is moved; each after
  // its parents (list order).
  std::vector<std::string> directories;
  std::vector<SwitchFile> files;
};

enum SwitchOutcome {
  // Every file of the plan is in place and every directory exists; the replaced files and the
  // journal are gone (an old file that cannot be deleted yet, the executable of a program
  // still running, is deleted by the next start).
  SWITCH_DONE,
  // A file could not be replaced (held open by another program, no access), or the plan was
  // refused (a path the path rule refuses, a staged file missing): every file the switch had
  // moved is back at its staged path, every replaced file back in place, and the directories
  // it created are removed. The installation is the release it was; no journal.
  SWITCH_PUT_BACK,
  // The switch could neither end nor be put back (the disk failed under it): the journal stays,
  // and the next start finishes or puts back the switch before anything else.
  SWITCH_PENDING,
};

// The file operations a switch makes (ReleaseSwitchFiles.h): the system's, or a test's.
class CSwitchFiles;

// Switches the staged files of plan into place, or puts everything back as it was. A switch
// still pending is finished first; SWITCH_PENDING, with nothing of plan done, when it cannot be.
SwitchOutcome SwitchRelease(const SwitchPlan& plan, CSwitchFiles& files);

// At a start, before anything else: finishes a switch that a power cut or a kill interrupted,
// or puts it back where it cannot be finished. SWITCH_DONE when none was pending, and for a
// journal that cannot be read (damaged on the disk or not this program's: set aside as
// "switch.journal.bad", nothing it names touched, reported to the debugger output).
// SWITCH_PUT_BACK when the pending switch was put back. Given pMovedTargets, it gets the
// targets a finished switch put in place (a self-update among them).
SwitchOutcome FinishPendingSwitch(CSwitchFiles& files, std::vector<std::string>* pMovedTargets = nullptr);

// The system's file operations: Windows' in the product, the host's in the native build.
CSwitchFiles& SystemSwitchFiles();
