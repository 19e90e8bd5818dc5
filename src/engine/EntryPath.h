// The one rule that maps a list entry to a path inside the installation directory.
// The updater runs elevated, so no list may make it touch anything outside that directory.
// Portable: no Windows header.
#pragma once

#include <string>

#include "framework/MbcsText.h"

// The separator of the local paths this build produces.
#ifdef _WIN32
constexpr char kLocalSeparator = '\\';
#else
constexpr char kLocalSeparator = '/';
#endif

// Maps the entry (directory, name) to its path relative to the installation directory and
// returns true; returns false, leaving *out untouched, for an entry that could reach outside it.
// A directory of exactly "/" or "\" is the installation directory; one that begins with a
// separator is taken relative to it. Refused: empty names, ".." and other all-dot or all-blank
// components, drive and UNC prefixes, ":", characters no Windows name may hold, device names,
// text that is not well formed. Characters are read as the system that opens the path reads
// them (cp): a byte 0x5C after a lead byte is part of a character, elsewhere a separator.
bool MapEntryToLocalPath(const std::string& strDir, const std::string& strName, std::string* out,
                         const mbcs::CCodePage& cp = mbcs::SystemCodePage());

// True for a single-byte character no Windows file name may hold (controls, ":", "<", ">",
// '"', "|", "?", "*" and both separators).
inline bool IsForbiddenNameChar(unsigned char c) {
  return c < 0x20 || c == ':' || c == '<' || c == '>' || c == '"' || c == '|' || c == '?' || c == '*' ||
         c == '\\' || c == '/';
}

// True when a name with this text may be a component of an installed path (see above).
bool IsSafePathComponent(const std::string& strPart, const mbcs::CCodePage& cp = mbcs::SystemCodePage());

// The updater's own work directory in the installation directory (lists, signatures, partial
// copies, records): no list entry is ever installed below it.
constexpr const char* kWorkDirectoryName = "updatetmp";

// True when Windows opens strPart as the name szName: ASCII letters in either case, trailing
// dots and blanks dropped.
bool IsSameWindowsName(const std::string& strPart, const char* szName);

// True for a local path (as MapEntryToLocalPath gives it) in the work directory, however the
// list spelt it: letter case, trailing dots and blanks, or the short 8.3 alias.
bool IsInWorkDirectory(const std::string& strLocalPath, const mbcs::CCodePage& cp = mbcs::SystemCodePage());

// True for a local path (as MapEntryToLocalPath gives it) that the updater never installs,
// however the list spelt it: anything below the work directory (also by its short 8.3 alias),
// and a file named winmm.dll, a library the updater itself loads from its own directory.
bool IsNeverInstalled(const std::string& strLocalPath, const mbcs::CCodePage& cp = mbcs::SystemCodePage());
