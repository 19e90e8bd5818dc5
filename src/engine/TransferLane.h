// One transfer of the work list in flight beside others: a downloader of its own (request,
// read buffer, copy and figures) on the run's connection, and a thread of its own that fetches
// the one file the run hands it at a time. Windows only.
//
// Threads: the update worker hands a job (Begin) and, once the lane has set the run's done
// event, takes its result (Installed, Rest); the lane thread runs the download, which sends
// the notifications to the updater; StopWorker may cancel the lane from the user-interface
// thread (CancelTransfers).
#pragma once

#include <windows.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "framework/Handles.h"
#include "net/HttpDownloader.h"

class CSpaceBudget;
class CUpdater;

// What the run hands a lane: one file entry of the work list.
struct TransferJob {
  size_t nEntry = 0;      // index of the entry in g_WorkList
  std::string strUrl;     // URL path on the server
  std::string strLocal;   // local path, also the text of the file's status lines
  std::string strStaged;  // where the verified file goes: its place in the stage
  int32_t nCrc = 0;       // checksum the list names
  bool bSigned = false;   // the copy must also be `content`
  SignedContent content;  // size and SHA-256 the signed manifest names
  bool bBlocks = false;   // the file has block data, at blocks
  BlockSource blocks;
  bool bRoomTaken = false;  // its room on the disk was counted before the transfer began
};

// How a job ended, as the lane pool hands it to the run.
struct TransferEnd {
  TransferJob job;
  bool bDone = false;    // the job's file was verified and put where the job names
  bool bNoRoom = false;  // it failed for want of room on the disk
};

class CTransferLane : public CHttpDownloader {
 public:
  // A lane of pOwner's run writing its copy at strCopyPath; sets hDone (not owned) whenever a
  // job has ended. The caller gives it the run's handles, figures and claim before Begin.
  CTransferLane(CUpdater* pOwner, std::string strCopyPath, HANDLE hDone);
  // Ends the lane's thread and waits for it; the lane must be resting (no job running).
  ~CTransferLane() override;

  // Starts the lane's thread; false when it could not be created (the lane is then unusable).
  bool StartThread();
  // Hands the lane a job to fetch; the lane must be resting. Worker thread.
  void Begin(TransferJob job);
  // True once the job handed last has ended, until Rest. Worker thread.
  bool HasEnded() const { return m_nState.load() == LANE_ENDED; }
  // True while no job is handed or its end has been taken (Rest).
  bool IsResting() const { return m_nState.load() == LANE_RESTING; }
  // The ended job's file was verified and moved to where the job names.
  bool Installed() const { return m_bInstalled; }
  // The ended job failed for want of room on the disk.
  bool HadNoRoom() const { return m_bNoRoom != FALSE; }
  // Takes the end of the job: the lane rests until the next Begin. Worker thread.
  void Rest() { m_nState.store(LANE_RESTING); }
  // The job handed last.
  const TransferJob& Job() const { return m_job; }

  // Progress of the job's file in 1/10000, 0 until its first notification; under the owner's
  // transfer lock.
  int32_t m_nProgress = 0;
  // The room of the run's stage, which every job whose room was not counted before takes from
  // as its size becomes known; null: none is counted. Set before the first Begin.
  CSpaceBudget* m_pSpace = nullptr;

  // The job's notifications go to the owner, which shows those of the transfer running
  // longest. Lane thread.
  void OnProgress(int nCode, int nValue) override;
  void OnStatus(int nCode, const char* szText) override;

 protected:
  // Takes the job's room from m_pSpace once per job, when it was not counted before.
  bool MakeRoom(uint64_t nBytes) override;

 private:
  enum LaneState { LANE_RESTING, LANE_BUSY, LANE_ENDED };
  static DWORD WINAPI LaneThreadProc(LPVOID pParam);
  // Builds the job's file from its block data, if it has any; failing that, downloads it, once
  // more after a wrong checksum, size or digest; either way into the job's place in the stage.
  bool Fetch();

  CUpdater* m_pOwner;
  HANDLE m_hDone;
  win::UniqueKernelHandle m_hWork;    // auto-reset: a job (or the end) is handed
  win::UniqueKernelHandle m_hThread;  // the lane's thread
  std::atomic<int> m_nState{LANE_RESTING};
  std::atomic<bool> m_bQuit{false};
  TransferJob m_job;
  bool m_bInstalled = false;
  bool m_bRoomTaken = false;  // the job's room is counted
};
