/*
 * Builds the paths a release switch puts files at, and writes and reads the switch journal's text
 * form. KeptPath and BesidePath make the kept and beside-the-target paths, and the checking
 * helpers recognise those forms again by rebuilding or re-mapping them. ParseSwitchJournal reads
 * the header, the phase, the dir lines and then the move lines, and verifies the end line's count
 * and CRC. It then passes the result through IsSafeSwitchJournal before handing it to the caller,
 * so a journal naming a path outside these forms is never returned.
 */
#include "engine/SwitchJournal.h"

#include <cstdlib>
#include <cstring>
#include <set>

#include "engine/EntryPath.h"
#include "engine/RecordLines.h"

namespace {

const char kFirstLine[] = "pellarin-switch 1";
// Indexed by SwitchPhase: FormatSwitchJournal looks names up by phase, and the parser loops from
// COPY to DONE, so this order must match the enum.
const char* const kPhaseNames[] = {"copy", "forward", "back", "done"};
const char kNewSuffix[] = ".pellarin-new";
const char kOldSuffix[] = ".pellarin-old";

// The names the switch itself holds in the work directory: no staged file may be one of them.
const char* const kSwitchWorkNames[] = {kSwitchKeptName, "switch.journal", "switch.journal.new",
                                        "switch.journal.bad"};

std::string WorkPrefix() { return std::string(kWorkDirectoryName) + kLocalSeparator; }

// The path with its single-byte letters in lower case, stepping over double-byte characters
// (whose second byte may look like a letter), as Windows compares names.
std::string Folded(const std::string& s, const mbcs::CCodePage& cp) {
  std::string out = s;
  for (size_t i = 0; i < out.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(out[i]);
    if (cp.IsLeadByte(c)) {
      // Skips the trail byte of a double-byte character so it is never folded. For example, a lead
      // byte followed by 'A' keeps its 'A'.
      ++i;
    } else if (c >= 'A' && c <= 'Z') {
      out[i] = static_cast<char>(c - 'A' + 'a');
    }
  }
  return out;
}

// True for a path exactly as MapEntryToLocalPath writes it.
bool IsMappedPath(const std::string& s, const mbcs::CCodePage& cp) {
  std::string mapped;
  // Mapping the path as a name in the root and requiring the identical result back accepts only
  // paths already in mapped form.
  return MapEntryToLocalPath("/", s, &mapped, cp) && mapped == s;
}

// Decimal digits without a leading zero, at most 9 of them.
bool IsSmallNumber(const std::string& s) {
  // At most 9 digits keeps the value below 10^9, so strtoul in IsKeptPath cannot overflow even a
  // 32-bit unsigned long.
  if (s.empty() || s.size() > 9 || (s[0] == '0' && s.size() > 1)) return false;
  return s.find_first_not_of("0123456789") == std::string::npos;
}

// A file of the stage: below the work directory, and none of the switch's own names there.
bool IsStagePath(const std::string& s, const mbcs::CCodePage& cp) {
  if (!IsMappedPath(s, cp)) return false;
  std::vector<std::string> parts = mbcs::SplitAtSeparators(s, cp);
  // parts[0] is the work directory itself, so a stage path needs at least one name below it. That
  // first name must not be one the switch keeps for itself.
  if (parts.size() < 2 || parts[0] != kWorkDirectoryName) return false;
  for (const char* szName : kSwitchWorkNames)
    if (IsSameWindowsName(parts[1], szName)) return false;
  return true;
}

bool IsKeptPath(const std::string& s) {
  const std::string prefix = WorkPrefix() + kSwitchKeptName + kLocalSeparator;
  if (s.compare(0, prefix.size(), prefix) != 0) return false;
  const std::string rest = s.substr(prefix.size());
  const size_t sep = rest.find(kLocalSeparator);
  if (sep == std::string::npos || !IsSmallNumber(rest.substr(sep + 1))) return false;
  // Rebuilding the path from its number also checks the folder. With 64 per folder, kept file 130
  // must lie in folder 2, as KeptPath(130) writes it.
  return s == KeptPath(strtoul(rest.c_str() + sep + 1, nullptr, 10));
}

// True when s is BesidePath(strTarget, bNew, n) for some n.
bool IsBesidePath(const std::string& s, const std::string& strTarget, bool bNew, const mbcs::CCodePage& cp) {
  const std::string stem = strTarget + (bNew ? kNewSuffix : kOldSuffix);
  if (s.compare(0, stem.size(), stem) != 0 || !IsMappedPath(s, cp)) return false;
  const std::string number = s.substr(stem.size());
  // Zero is refused because BesidePath writes no digits for n == 0. For "a.dll",
  // "a.dll.pellarin-new" and "a.dll.pellarin-new3" pass, while "a.dll.pellarin-new0" fails.
  return number.empty() || (IsSmallNumber(number) && number != "0");
}

// "TARGET<TAB>STAGED<TAB>KEPT<TAB>ORIGIN" after "move ": exactly four fields.
bool ReadMove(const std::string& fields, SwitchMove* pMove) {
  std::string* parts[] = {&pMove->strTarget, &pMove->strStaged, &pMove->strKept, &pMove->strOrigin};
  size_t start = 0;
  for (size_t i = 0; i < 4; ++i) {
    size_t tab = fields.find('\t', start);
    // The first three fields must end in a tab and the last must not, so three or five fields are
    // refused and no field can hold a tab. Fields may be empty.
    if ((i < 3) != (tab != std::string::npos)) return false;
    if (tab == std::string::npos) tab = fields.size();
    parts[i]->assign(fields, start, tab - start);
    start = tab + 1;
  }
  return true;
}

}  // namespace

std::string KeptPath(size_t n) {
  return WorkPrefix() + kSwitchKeptName + kLocalSeparator + std::to_string(n / kKeptPerFolder) +
         kLocalSeparator + std::to_string(n);
}

std::string BesidePath(const std::string& strTarget, bool bNew, size_t n) {
  return strTarget + (bNew ? kNewSuffix : kOldSuffix) + (n > 0 ? std::to_string(n) : std::string());
}

bool IsSafeSwitchJournal(const SwitchJournal& journal, const mbcs::CCodePage& cp) {
  std::set<std::string> named;
  // Paths are compared after case folding, so two names differing only in letter case count as
  // one. once returns false for the second.
  auto once = [&](const std::string& s) { return named.insert(Folded(s, cp)).second; };
  for (const std::string& dir : journal.directories)
    if (!IsMappedPath(dir, cp) || IsInWorkDirectory(dir, cp) || !once(dir)) return false;
  for (const SwitchMove& m : journal.moves) {
    if (!IsMappedPath(m.strTarget, cp) || IsNeverInstalled(m.strTarget, cp) || !once(m.strTarget))
      return false;
    // A move straight from the stage needs only a stage path. A copied move needs its origin in
    // the stage and its staged file as the .pellarin-new path of its own target.
    if (m.strOrigin.empty()) {
      if (!IsStagePath(m.strStaged, cp)) return false;
    } else if (!IsStagePath(m.strOrigin, cp) || !IsBesidePath(m.strStaged, m.strTarget, true, cp) ||
               !once(m.strOrigin)) {
      return false;
    }
    if (!once(m.strStaged)) return false;
    // No kept file: the target was new.
    if (m.strKept.empty()) continue;
    // A kept file lies either in the kept directory or beside its own target with the old suffix.
    if (!IsKeptPath(m.strKept) && !IsBesidePath(m.strKept, m.strTarget, false, cp)) return false;
    if (!once(m.strKept)) return false;
  }
  return true;
}

std::string FormatSwitchJournal(const SwitchJournal& journal) {
  std::string text = std::string(kFirstLine) + "\nphase " + kPhaseNames[journal.phase] + "\n";
  for (const std::string& dir : journal.directories) text += "dir " + dir + "\n";
  for (const SwitchMove& m : journal.moves)
    text += "move " + m.strTarget + "\t" + m.strStaged + "\t" + m.strKept + "\t" + m.strOrigin + "\n";
  // The count covers dir and move lines together, as the parser counts them.
  text += RecordEndLine(journal.directories.size() + journal.moves.size(), text.data(), text.size());
  return text;
}

bool ParseSwitchJournal(const char* data, size_t len, SwitchJournal* pJournal, const mbcs::CCodePage& cp) {
  CRecordLineReader reader(data, len);
  std::string line;
  SwitchJournal journal;
  if (!reader.Next(&line) || line != kFirstLine) return false;
  if (!reader.Next(&line) || line.compare(0, 6, "phase ") != 0) return false;
  bool bKnownPhase = false;
  for (int phase = SWITCH_PHASE_COPY; phase <= SWITCH_PHASE_DONE; ++phase) {
    // Comparing from offset 6 to the end requires the whole rest of the line to equal the name, so
    // "phase forwardx" matches no phase.
    if (line.compare(6, std::string::npos, kPhaseNames[phase]) == 0) {
      journal.phase = static_cast<SwitchPhase>(phase);
      bKnownPhase = true;
    }
  }
  if (!bKnownPhase) return false;
  for (;;) {
    const char* lineStart = reader.Position();
    if (!reader.Next(&line)) return false;
    if (line.compare(0, 4, "end ") == 0) {
      if (!reader.AtEnd()) return false;
      if (line + "\n" !=
          RecordEndLine(journal.directories.size() + journal.moves.size(), data, lineStart - data))
        return false;
      break;
    }
    if (line.compare(0, 4, "dir ") == 0) {
      // Directories come before the moves, as they are made first.
      if (!journal.moves.empty()) return false;
      journal.directories.push_back(line.substr(4));
    } else if (line.compare(0, 5, "move ") == 0) {
      SwitchMove move;
      if (!ReadMove(line.substr(5), &move)) return false;
      journal.moves.push_back(std::move(move));
    } else {
      return false;
    }
  }
  // The safety check runs only on a complete journal whose CRC agrees, and *pJournal is set only
  // after that check passes.
  if (!IsSafeSwitchJournal(journal, cp)) return false;
  *pJournal = std::move(journal);
  return true;
}
