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

// LanCacheStep.cpp: the run's LAN cache. Lists and "release/" files never go there
// (CCacheRoute::Takes), and a cache that fails is asked nothing more (CTransferLane::Fetch).
// Starts finding the cache of the server szHost:nPort, whose list is fetched next; the last one
// started is the run's.
void StartCacheLookup(CUpdateRun& run, const char* szHost, uint16_t nPort);
// Once the block list is in: when it names content objects and the lookup's answer (waited for,
// bounded) names a cache, the transfers send their object requests there (run.CacheRoute()).
void UseLanCache(CUpdateRun& run);
// The transfers have ended: no cache any more, its connection closed.
void EndLanCache(CUpdateRun& run);

// TransferJobs.cpp: how PrepareEntry left an entry of the work list.
enum EntryStep { ENTRY_FAILED, ENTRY_DIRECTORY, ENTRY_FILE };
// What to do for one work-list entry: a directory is left to the switch, which creates it; a file becomes
// *pJob (only as the signed manifest describes it, in a keyed run); ENTRY_FAILED for an entry
// that cannot be installed (a path the rule refuses, one too long, a file the manifest lacks).
EntryStep PrepareEntry(const CUpdateRun& run, const FileEntry& entry, TransferJob* pJob);

// How StageWorkList left the stage.
enum StageOutcome {
  STAGE_COMPLETE,  // every file of the work list is staged, but those refused (run.m_bRefused)
  STAGE_FAILED,    // a file could not be fetched whole and right: nothing may be switched in
  STAGE_STOPPED,   // the player asked the update to stop
  STAGE_NO_ROOM,   // the stage does not fit on its volume (counted, or the disk refused a write)
};

// StageWorkList.cpp: every entry of g_WorkList into the stage, the installation untouched: each
// file verified into its place in the stage (fetched on the updater's transfer lanes, or found
// good there from an earlier run) and noted in run.m_staged, the missing listed directories in
// run.m_directories. The stage is cleared of files the work list does not name, and a kept
// partial copy of a file not fetched is removed.
StageOutcome StageWorkList(CUpdateRun& run);
// After STAGE_NO_ROOM: gives the disk back what this run took (the files it staged, a kept
// partial copy); what earlier runs staged stays, as the disk held it when the run began.
void GiveBackRoom(CUpdateRun& run);

// StageSwitch.cpp: at the start of a run, before anything else, a switch that an earlier
// process began and did not end is finished or put back (g_bSelfUpdate set when it put the
// updater's own executable in place: the process now running is the old one). False when it
// could neither, or the switch could not be taken: the run must change nothing then.
bool FinishEarlierSwitch(CUpdateRun& run);
// Moves the whole stage in, in one switch (ReleaseSwitch.h), and notes the files in the state
// record (g_bSelfUpdate set for the updater's own executable). False when it did not end with
// the staged release in place (a file held open: the old release stays).
bool SwitchStagedRelease(CUpdateRun& run);
