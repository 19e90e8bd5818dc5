// The stage of an update run: every file of the work list is fetched into it and verified there,
// and nothing is put in place until the whole work list is staged; then one switch moves them
// all in (ReleaseSwitch.h). A stage per target ("updatetmp\<target>\stage"), since a run of the
// platform and one of a game may take turns across starts. A staged file is named by its
// installation path, so a later start finds it again; whether it is still good is decided by its
// bytes against the list row, so the stage needs no record of its own. Portable: no Windows
// header.
#pragma once

#include <set>
#include <string>

#include "engine/EntryPath.h"
#include "framework/MbcsText.h"

// The stage directory of strTarget, relative to the installation directory.
std::string StageDirectory(const std::string& strTarget);

// The staged path of the installation file strLocalPath (as MapEntryToLocalPath gives it): in
// the target's stage, under 16 hex digits of a hash of the path as Windows compares names
// (ASCII letters in either case, double-byte characters read in cp kept whole) and ".stg", so
// that it fits MAX_PATH whatever the path's length and every spelling of one file meets the
// same copy; in a directory of the stage named by the first two digits, so that no directory
// holds many files (a system that compares names without letter case reads a whole directory
// to create a name in it).
std::string StagedPathOf(const std::string& strTarget, const std::string& strLocalPath,
                         const mbcs::CCodePage& cp = mbcs::SystemCodePage());

// The directory of the stage StagedPathOf puts strStagedPath in.
std::string StagedDirectoryOf(const std::string& strStagedPath);

// The path as StagedPathOf compares it: ASCII letters made lower case, "/" made "\", double-byte
// characters read in cp unchanged.
std::string FoldedLocalPath(const std::string& strLocalPath, const mbcs::CCodePage& cp);

// Removes every file of the stage directory strStageDir and of its directories whose path (as
// StagedPathOf builds it) is not in keep, and the directories left empty; returns how many files
// were removed, and gives the paths of keep that are there in *pKept when asked. A missing
// directory holds nothing.
size_t ClearStage(const std::string& strStageDir, const std::set<std::string>& keep,
                  std::set<std::string>* pKept = nullptr);
