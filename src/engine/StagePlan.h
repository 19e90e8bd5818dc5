// What the switch of a staged work list must create before it moves any file: the listed
// directories that are missing, and which files would have no directory to go to. Portable: no
// Windows header; the caller says which directories exist.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "framework/MbcsText.h"

// Whether the directory at a local path exists on disk.
using DirectoryExists = std::function<bool(const std::string& strPath)>;

// The directories to create for the work list's listed directories (local paths, list order):
// every level of each that is missing, each after its parents and once (as Windows compares
// names), separators made "\"; a listed path over kMaxDirectoryPath bytes is left out, as
// CreateDirectoryPath leaves it.
std::vector<std::string> DirectoriesToCreate(const std::vector<std::string>& listed,
                                             const DirectoryExists& exists,
                                             const mbcs::CCodePage& cp = mbcs::SystemCodePage());

// True when the file at strLocal will have its directory once those of created exist: the
// installation directory itself, a directory on disk, or one of created.
bool WillHaveDirectory(const std::string& strLocal, const std::vector<std::string>& created,
                       const DirectoryExists& exists, const mbcs::CCodePage& cp = mbcs::SystemCodePage());
