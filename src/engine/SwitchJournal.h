// The journal of a release switch (updatetmp/switch.journal): every directory it creates and
// every move it makes, written before the first of them, so that the next start can tell from
// what is on disk how far the switch came and finish it or put it back. Portable: no Windows
// header. The text form, and the rule of which paths a journal may name.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "framework/MbcsText.h"

// How far a switch had come when its journal was last written.
enum SwitchPhase {
  // The staged files of targets on another volume are being copied beside their targets;
  // nothing is in place yet.
  SWITCH_PHASE_COPY,
  // Files are being moved in; a start goes on with them.
  SWITCH_PHASE_FORWARD,
  // The switch failed and is putting back what it moved; a start goes on with that.
  SWITCH_PHASE_BACK,
  // Every file is in place (or every file is back), but a kept old file could not be deleted
  // yet (a running program's, one another program holds): a start only deletes kept files.
  SWITCH_PHASE_DONE,
};

// One file of a switch.
struct SwitchMove {
  std::string strTarget;  // the installation's path the new file takes
  // The new file, moved from here onto the target: in the stage, or beside the target
  // (BesidePath) when the target lies on another volume than the stage.
  std::string strStaged;
  // Where the target's old file is kept until the switch ends: in the kept directory
  // (KeptPath), or beside the target on another volume; empty when the target was new.
  std::string strKept;
  // The stage's copy the file beside the target was copied from; empty for a file moved
  // straight from the stage.
  std::string strOrigin;
};

struct SwitchJournal {
  SwitchPhase phase = SWITCH_PHASE_FORWARD;
  std::vector<std::string> directories;  // created by the switch, each after its parents
  std::vector<SwitchMove> moves;         // in the order the switch makes them
};

// The directory below the work directory where the switch keeps the old files it replaces.
constexpr const char* kSwitchKeptName = "switch.old";

// The largest journal a start reads: far above the journal of any release, far below what a
// 32-bit process can hold.
constexpr size_t kMaxSwitchJournalBytes = 64u << 20;

// Kept old files a folder of the kept directory holds: Wine looks up a name that is not there
// by reading its whole folder, so that a link made in a folder of thousands costs thousands
// of reads.
constexpr size_t kKeptPerFolder = 64;

// The path of the nth kept old file: "updatetmp", kSwitchKeptName, n / kKeptPerFolder and n,
// separated by the local separator.
std::string KeptPath(size_t n);

// Where a switch puts a file beside strTarget: strTarget + ".pellarin-new" (the new file's
// copy) or ".pellarin-old" (the kept old file), followed by n when n > 0, for the rare
// directory that already holds such a name.
std::string BesidePath(const std::string& strTarget, bool bNew, size_t n);

// True when every path of journal is one a switch may make: directories and targets mapped as
// list entries are (MapEntryToLocalPath) and outside the work directory, staged and kept
// files where the switch puts them (the stage below the work directory, KeptPath, BesidePath
// of their own target), no path named twice (letter case aside). A journal that fails this
// is never acted upon.
bool IsSafeSwitchJournal(const SwitchJournal& journal, const mbcs::CCodePage& cp = mbcs::SystemCodePage());

// The journal as text, LF ended lines: "pellarin-switch 1", "phase copy|forward|back|done",
// one "dir PATH" per directory, one "move TARGET<TAB>STAGED<TAB>KEPT<TAB>ORIGIN" per move
// (ORIGIN empty when there is none), and a last line "end COUNT CRC": the number of dir and
// move lines and the CRC-32 (8 hex digits) of every byte before that line.
std::string FormatSwitchJournal(const SwitchJournal& journal);

// Reads text FormatSwitchJournal wrote. False, with *pJournal untouched, for anything else
// (another first line, an unknown phase or line, a count or CRC that disagrees, anything
// after the last line) and for a journal IsSafeSwitchJournal refuses.
bool ParseSwitchJournal(const char* data, size_t len, SwitchJournal* pJournal,
                        const mbcs::CCodePage& cp = mbcs::SystemCodePage());
