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
