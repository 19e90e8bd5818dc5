// The files of one directory, for the updater's own work directories. Portable interface;
// DirectoryFiles_win32.cpp reads the directory with FindFirstFile, _posix.cpp with readdir.
#pragma once

#include <string>
#include <vector>

// Replaces *pNames with the names of the plain files (no directories) of the directory szDir and,
// given pDirectories, *pDirectories with those of its directories ("." and ".." left out); false,
// with both empty, when it cannot be read (missing, not a directory).
bool ListDirectoryFiles(const char* szDir, std::vector<std::string>* pNames,
                        std::vector<std::string>* pDirectories = nullptr);

// Removes the directory szDir when it is empty; false when it holds anything or cannot be
// removed.
bool RemoveEmptyDirectory(const char* szDir);
