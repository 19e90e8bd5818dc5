// Reading a whole small file (a list or a settings file) into memory, and replacing a small
// record file in one step. Portable: no Windows header.
#pragma once

#include <string>

// Replaces *out with the bytes of the file at szPath; false, with *out empty, when it cannot be opened.
bool ReadFileBytes(const char* szPath, std::string* out);

// Replaces the file at szPath with strBytes in one step: written beside it (szPath + ".new"),
// flushed to the disk and moved over it, so that a reader, a crash or an ended process finds
// the old file or the new one, never none. False, with the old file as it was, on failure.
bool ReplaceFileBytes(const char* szPath, const std::string& strBytes);
