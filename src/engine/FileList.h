// Reading a server's file list, finding what of it exists on disk, and comparing the two
// into the work list of entries to create or download. Portable: no Windows header.
// All of it runs on the update worker thread only.
#pragma once

#include <cstddef>
#include <string>

#include "engine/FileEntry.h"

class CFileStates;

// Longest directory or name field a list line may carry; a longer one skips the line.
constexpr size_t kMaxListField = 9999;

// The program-wide work list: appended to by CompareFileLists, walked by the update run.
extern FileList g_WorkList;

// Appends every well-formed line "dir:name:checksum" of the list text to list. A malformed
// line (empty field, missing colon, checksum not a number, field over 9999 bytes) is skipped.
void ParseFileList(const char* data, size_t len, FileList& list);

// The line the publisher writes last. Lists of the older form, written by other tools, end
// with their last entry or another line instead; a list cut between two rows looks the same,
// so only the mirror check warns of its absence. The updater reads it as a malformed line.
constexpr const char* kListEndMark = "#end";

// True when the last line of the text that holds more than blanks is kListEndMark.
bool EndsWithListEndMark(const char* data, size_t len);

// Appends every entry of the list file at szPath to list, the last one too, however the list
// ends. True when the file was read and holds at least one entry: an answer without any (0
// bytes, a portal's page, a text with no valid row) describes no release.
bool LoadFileList(const char* szPath, FileList& list);

// Appends to local one row per remote row whose path exists below strInstallDir (given with
// its trailing separator, or empty for the current directory), with the checksum on disk for
// names that hold "." (one other than the listed one for a file that cannot be read) and 0 for
// others. Rows the path rule refuses are never looked at. Given pStates, a file it trusts
// takes the recorded checksum unread, and every file found with the listed checksum whose
// stamp can stand for its bytes (ReadInstalledChecksum) is noted in it.
void BuildLocalList(const FileList& remote, FileList& local, const std::string& strInstallDir,
                    CFileStates* pStates = nullptr);

// Appends to work the remote rows to handle and sets the kind of every work row: first the
// existing files whose checksum differs (once per equal local row), then the rows missing on
// disk, both in list order. Keys compare ignoring the case of ASCII letters that are whole GBK
// characters (mbcs::FoldNameCase). Linear time.
void CompareFileLists(const FileList& remote, const FileList& local, FileList& work);

// True when the name denotes a file: it holds "." as a whole character.
bool IsFileName(const std::string& strName);
