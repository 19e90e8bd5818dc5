// The update engine's one object, theUpdater: progress model, status line, chosen server,
// worker thread, the transfer lanes and the text labels the window draws with; what one update
// run learns and builds travels in a run object of its own (UpdateRun.h). Windows only.
//
// Threads: the user-interface thread calls SetTarget, ReadUpdateList, ChooseServer, paints
// (reading the progress fields, GetStatusText, ShownSpeed, m_dwContentLength, the labels) and,
// once the window has gone, StopWorker; the worker thread runs RunUpdate; the download threads
// send OnProgress and OnStatus(11, 12): the updater's own for the file list, the transfer
// lanes' (OnLaneProgress, OnLaneStatus) for the work list, up to m_nMaxTransfers at once. The
// integer fields are atomic with relaxed order; the status text is behind its own lock, the
// lanes' bookkeeping behind m_csTransfers.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/ServerList.h"
#include "framework/Handles.h"
#include "framework/MbcsText.h"
#include "net/CacheLookup.h"
#include "net/Crypto.h"
#include "net/HttpDownloader.h"
#include "net/LanCache.h"
#include "net/TransferRate.h"

class CSpaceBudget;
class CTransferLane;
struct TransferEnd;
struct TransferJob;

// Files of the work list in flight at once, each on a connection of its own. One connection
// fetches at most one small file per round trip, far below a player's bandwidth. Measured on
// emulated lines (10 KiB files): 4, 6, 8 in flight give 9.5, 6.7, 5.1 ms per file at 30 ms
// round trip and 0.27, 0.18, 0.14 of the one-connection time at 100 ms; 8 is the least that
// keeps a near player within 6 ms per file, and every connection more weighs on the server
// (README: each player opens up to this many).
constexpr int kMaxTransfers = 8;

// Fixed positions (client pixels) of the bars and texts, shared by painter and repaints.
inline constexpr int g_nBarLeft = 18;       // left edge of both bars
inline constexpr int g_nFileBarTop = 226;   // top of the current-file bar
inline constexpr int g_nTotalBarTop = 245;  // top of the total bar
inline constexpr int g_nStatusLeft = 18;    // left end of the status line
inline constexpr int g_nStatusTop = 205;    // top of the status line
inline constexpr int g_nPercentLeft = 330;  // left end of both percentage texts
inline constexpr int g_nCountersLeft = 15;  // left end of the file counter and speed text
inline constexpr int g_nCountersTop = 268;  // top of the file counter and speed text

// Sizes of the repaint areas that start at the positions above.
inline constexpr int g_nBarAreaWidth = 500, g_nBarAreaHeight = 14;
inline constexpr int g_nCountersAreaWidth = 300, g_nCountersAreaHeight = 13;
inline constexpr int g_nStatusAreaWidth = 500, g_nStatusAreaHeight = 13;

// Requests a repaint (with erasing) of (x, y)-(x + cx, y + cy) of g_hMainWnd; any thread.
void InvalidateArea(int x, int y, int cx, int cy);

// A text with its own font and colour, drawn transparently. User-interface thread only.
class CTextLabel {
 public:
  CTextLabel();
  // Frees the text only: the font lives until the process ends.
  virtual ~CTextLabel();

  // Draws m_strText with its top-left corner at (x, y), restoring the DC's mode, colour, font.
  void Draw(HDC hdc, int x, int y);

  LOGFONTA m_lf;          // description the font is created from
  COLORREF m_crColor;     // text colour
  std::string m_strText;  // GBK bytes to draw
  HFONT m_hFont;          // font created from m_lf; null when creation failed
};

// The status line when a file of the work list could not be installed, and at the end of such a run.
inline constexpr char kTextFileFailed[] = "无法连接服务器，请检查您的网络或致电客服！(G)";

class CUpdater : public CHttpDownloader {
 public:
  CUpdater();
  // Gives a worker that still runs a moment to stop, and ends the whole process at once if it
  // does not: start-up stops it before the exit, and one that did not stop may hold a lock
  // the rest of the exit needs.
  ~CUpdater() override;

  // Stores a progress value (code 10) and requests repaints of the bars and counters.
  void OnProgress(int nCode, int nValue) override;
  // Sets the status line from codes 11, 12, 13 and requests its repaint; ignores others.
  void OnStatus(int nCode, const char* szText) override;

  // Creates both label fonts and stores the target ("plat" or a game). Once, before the worker.
  void SetTarget(const char* szTarget);
  // Replaces m_listServers with the rows of "updatelist.ini" in the current directory.
  void ReadUpdateList();
  // Trusts the nKeys public keys at pKeys (which must outlive the updater) for signed updates:
  // a run then installs only what a manifest signed with one of them describes, and refuses
  // an update that has none. No key, as constructed: updates run unsigned and never ask for a
  // manifest. Once, before the worker starts.
  void TrustUpdateKeys(const PublicKey* pKeys, size_t nKeys);
  // Picks a server of the line type at random (rand()), draws the order of the others into
  // m_listFallbackServers and starts the worker on it; false when none was chosen and nothing
  // started.
  bool ChooseServer(int nLineType);
  // Stores the server and starts the worker thread; always true. Starts nothing while a worker
  // runs. m_listFallbackServers is left as it is.
  bool StartWorker(const char* szHost, uint16_t nPort);
  // Asks a running worker to stop, at once: no transfer starts after it, those in flight end
  // (they write only in the work directory), and nothing is switched in; a switch that has
  // begun runs to its end. Returns at once. Any thread: the dialog asks when the player closes
  // it or presses Escape, before the window goes.
  void RequestStop();
  // Asks as RequestStop and waits up to dwWaitMs for the worker's end, and for as long as a
  // switch that has begun takes, so that the installation is one whole release afterwards;
  // true when no worker runs any more. User-interface thread, once the window has gone.
  bool StopWorker(DWORD dwWaitMs);
  // True while a worker thread has been started and has not ended.
  bool IsWorkerRunning() const;
  // One whole update of m_strTarget from m_strHost:m_nPort or, when that server cannot serve
  // the file list, from the first of m_listFallbackServers that can: a run object (UpdateRun.h)
  // taken through its steps; true only when every entry of the work list was installed.
  // Worker thread only.
  bool RunUpdate();
  // True once RequestStop has asked the update to stop.
  bool IsStopRequested() const;
  // The run's switch begins: true, and a stop waits for EndSwitch from now on; false when a stop
  // was asked before (the switch must not begin). Worker thread.
  bool BeginSwitch();
  // The switch that BeginSwitch let begin has ended. Worker thread.
  void EndSwitch();

  // A consistent copy of the status line; for the painter.
  std::string GetStatusText() const;
  // Bytes per second of the whole update over the last seconds, from every transfer; for the
  // painter.
  DWORD ShownSpeed() const;
  // Every byte the update has received so far.
  uint64_t ReceivedBytes() const { return m_rate.TotalBytes(); }

  // A transfer lane's progress and status notifications (lane threads): stored for the total
  // bar; shown in the file bar and status line when the lane has been running longest.
  void OnLaneProgress(CTransferLane* pLane, int nValue);
  void OnLaneStatus(CTransferLane* pLane, int nCode, const char* szText);

  // Most files of the work list in flight at once; tests and the benchmark change it before
  // the run.
  int m_nMaxTransfers = kMaxTransfers;
  // How the run finds a LAN cache and where the cache listens: the system's resolver, a
  // connection to HTTP's port, the wait CCacheLookup allows; tests change them before the run.
  CacheLookupMeans m_cacheMeans;
  // The run counts on at most this much free space on the stage's volume; tests lower it to
  // show a disk without room.
  uint64_t m_nMostFreeBytes = UINT64_MAX;

  // Progress of the current file and of the whole update, 1/10000 units; may exceed 10000
  // only transiently. Read with load(std::memory_order_relaxed).
  std::atomic<int32_t> m_nFileProgress{10000};
  std::atomic<int32_t> m_nTotalProgress{10000};
  std::atomic<int32_t> m_nFileCount{0};  // entries of the work list; 0 until it is known
  std::atomic<int32_t> m_nFileIndex{0};  // entries handled so far
  std::string m_strTarget;               // update target, set by SetTarget
  std::string m_strHost;                 // chosen server, set by StartWorker
  uint16_t m_nPort = 0;
  ServerList m_listServers;  // rows of "updatelist.ini", file order
  // The servers the run tries in turn when the chosen one cannot serve the file list; set by
  // ChooseServer before the worker starts, read by the worker only.
  ServerList m_listFallbackServers;
  CTextLabel m_labelMain;  // every text of the window is drawn through it
  CTextLabel m_labelAux;   // prepared by SetTarget, drawn by nothing
  // The worker thread while it runs (not owned: m_hWorker); cleared by the worker at its end.
  std::atomic<HANDLE> m_hWorkerThread{nullptr};

  // The transfer lanes, for the run's transfer step (Transfers.cpp); worker thread only.
  // Starts up to nFiles lanes (at most m_nMaxTransfers) whose jobs take their room from pSpace
  // (not owned; null: none is counted) and send content objects to the LAN cache pCacheRoute
  // routes to on hCacheConnect (not owned; null: no cache); false when none could start. The
  // lanes' read buffers take the place of the updater's own, which rests until the next run.
  bool StartLanes(size_t nFiles, CSpaceBudget* pSpace, CCacheRoute* pCacheRoute, HINTERNET hCacheConnect);
  // Ends every lane's transfer in flight and fails its later ones: the run stops transferring.
  void CancelLanes();
  // Ends every lane; they must all rest.
  void EndLanes();
  // A resting lane, once one is; the lanes that ended meanwhile have their ends appended to
  // *pEnded.
  CTransferLane* WaitForRestingLane(std::vector<TransferEnd>* pEnded);
  // Waits until every lane rests, appending their ends to *pEnded.
  void WaitForAllLanes(std::vector<TransferEnd>* pEnded);
  // Hands job to the resting lane pLane, which the bars and status line show once it has run
  // longest.
  void BeginTransfer(CTransferLane* pLane, TransferJob job);
  // Counts one more entry of the work list as handled and moves the total bar on.
  void CountEntry();

 private:
  void SetStatusText(std::string strText);
  void Report(const char* szText) { OnStatus(NOTIFY_MESSAGE, szText); }
  void SetTotalProgress(int32_t nValue);
  // Takes the ends of the lanes that have ended (appended to *pEnded); then waits for one to
  // end, at most one progress step, and sends the repaints that are due.
  void TakeLaneEnds(std::vector<TransferEnd>* pEnded, bool bWait);
  void EndTransfer(CTransferLane* pLane, std::vector<TransferEnd>* pEnded);
  // The total progress with nDone entries counted and the running lanes' files along; under
  // m_csTransfers.
  int32_t LaneTotalLocked() const;
  // Raises the total bar to nValue, never lowering it: transfers that end in another order
  // than they began, or fail, must not move it back.
  void RaiseTotalProgress(int32_t nValue);
  // The lane whose file the bars and status line show: the one running longest (the first of
  // m_listRunning); shows its file. Worker thread.
  void ShowLongestLane();

  // Repaint requests: sent at once, or collected while several transfers run and sent by the
  // worker at most once per progress step.
  enum : unsigned { AREA_FILE_BAR = 1, AREA_TOTAL_BAR = 2, AREA_COUNTERS = 4, AREA_STATUS = 8 };
  void Repaint(unsigned nAreas);
  void InvalidateAreas(unsigned nAreas);  // at once, whatever the mode
  void FlushRepaints();

  mutable CRITICAL_SECTION m_csStatus;  // held only to assign or copy m_strStatus
  std::string m_strStatus;
  win::UniqueKernelHandle m_hStopEvent;  // manual-reset event, set by RequestStop
  // Orders the stop against the beginning of a switch: RequestStop sets the stop event under
  // it, BeginSwitch looks at it under it.
  mutable CRITICAL_SECTION m_csSwitch;
  // Manual-reset event, set while no switch runs: StopWorker waits on it.
  win::UniqueKernelHandle m_hSwitchIdle;
  win::UniqueKernelHandle m_hWorker;         // the worker thread, kept to wait for its end
  const PublicKey* m_pUpdateKeys = nullptr;  // keys trusted for signed updates (not owned)
  size_t m_nUpdateKeys = 0;                  // how many; 0: updates run unsigned

  CTransferRate m_rate;  // every byte of the update, for the shown speed
  // Guards m_lanes (the worker adds and ends them, StopWorker cancels them) and the lanes'
  // bookkeeping below.
  mutable CRITICAL_SECTION m_csTransfers;
  std::vector<std::unique_ptr<CTransferLane>> m_lanes;
  std::vector<CTransferLane*> m_listRunning;  // lanes with a job, in the order they began
  win::UniqueKernelHandle m_hLaneDone;        // auto-reset: a lane's job has ended
  std::atomic<bool> m_bDeferRepaints{false};  // several transfers run: repaints are collected
  std::atomic<unsigned> m_nPendingAreas{0};   // areas collected, AREA_ bits
  DWORD m_dwLastFlush = 0;                    // when collected repaints were last sent
};

// The single updater of the process.
extern CUpdater theUpdater;

// Entry of the update worker thread; pParam is the updater. Runs RunUpdate, stores the result
// in g_bUpdateOk, sets the total progress to complete and posts IDOK to g_hMainWnd.
DWORD WINAPI WorkerThreadProc(LPVOID pParam);

// Creates the directory and every missing one above it (DirectoryPrefixes, characters read in
// cp); false for a path over 255 bytes, which is not touched.
bool CreateDirectoryPath(const char* szPath, const mbcs::CCodePage& cp = mbcs::SystemCodePage());

// Lets this process open dwConnections connections to one server at once (both WinINet
// limits, for HTTP/1.1 and HTTP/1.0 servers); process-wide, before the first connection.
void AllowConnectionsPerServer(DWORD dwConnections);

// True when the update target may go into local paths and URL paths: not empty, under 260
// bytes, no "\", "/", ":" (as the system reads the text) and no "..".
bool IsValidUpdateTarget(const std::string& strTarget);
