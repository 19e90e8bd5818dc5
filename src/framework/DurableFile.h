// Replacing a small file the program keeps (a record) so that a reader finds the old file or
// the new one whole, never a mix, even after a power loss. Portable interface;
// DurableFile_win32.cpp and DurableFile_posix.cpp do it with each system's own calls.
#pragma once

#include <string>

// Writes bytes to szPath + ".new", flushes it to the disk and moves it over szPath; false,
// with szPath as it was and the new file removed, when any step failed. One writer per path.
bool ReplaceFileDurably(const char* szPath, const std::string& bytes);
