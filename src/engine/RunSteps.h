// The steps of an update run, in the order CUpdater::RunUpdate takes them. Each is a file of its
// own and works on the run object. Worker thread only. Windows only.
#pragma once

#include "engine/FileEntry.h"
#include "engine/UpdateRun.h"

struct TransferJob;

// How an attempt of the update run to get the file list from a server ended.
enum ListFetch {
  LIST_FETCHED,        // the list is loaded (and, keyed, its publication accepted)
  LIST_NO_CONNECTION,  // no connection handle could be opened
  LIST_NOT_FETCHED,    // the list could not be downloaded
  LIST_REFUSED,        // keyed: the signed publication is missing or refused
};

// FileListFetch.cpp: the file list from the chosen server and, while that fails, from each of
// the updater's fallback servers in turn; the run then stays with the server that served it
// (run.m_strHost, m_nPort; the updater's connection is to it). Otherwise the outcome of the last
// attempt made: a stop asks no further server.
ListFetch FetchFileList(CUpdateRun& run);

// SignedList.cpp: the manifest and its signature for the list at run.m_strListPath, checked
// with it against the trusted keys and the serial accepted before. True, with run.m_manifest and
// run.m_remote parsed from the very bytes checked, once accepted (and its serial recorded).
bool AcceptSignedList(CUpdateRun& run);

// BlockListFetch.cpp: the publication's block list into run.m_blocks; run.m_bHaveBlocks stays
// false for a missing, damaged or (keyed) unaccepted one.
void FetchBlockList(CUpdateRun& run);

// TransferJobs.cpp: how PrepareEntry left an entry of the work list.
enum EntryStep { ENTRY_FAILED, ENTRY_DIRECTORY, ENTRY_FILE };
// What to do for one work-list entry: a directory is left to the directory step; a file becomes
// *pJob (only as the signed manifest describes it, in a keyed run); ENTRY_FAILED for an entry
// that cannot be installed (a path the rule refuses, one too long, a file the manifest lacks).
EntryStep PrepareEntry(const CUpdateRun& run, const FileEntry& entry, TransferJob* pJob);

// WorkListFetch.cpp: every entry of g_WorkList: directories created, files fetched on the
// updater's transfer lanes and put in place. True only when every entry was installed.
bool FetchWorkList(CUpdateRun& run);
