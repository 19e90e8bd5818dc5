// The directories that creating a directory path makes, one level at a time.
// Portable: no Windows header.
#pragma once

#include <string>
#include <vector>

#include "framework/MbcsText.h"

// Longest directory path the updater creates: what Windows lets CreateDirectory make.
constexpr size_t kMaxDirectoryPath = 255;

// The directories to create, in order, for the path ("\" or "/" separated, characters read
// in cp): every prefix that ends before a separator, then the whole path; separators become
// "\". Empty prefixes (a leading or doubled separator) are left out. So "data/maps/x" gives
// "data", "data\maps", "data\maps\x".
std::vector<std::string> DirectoryPrefixes(const std::string& strPath, const mbcs::CCodePage& cp);
