// What the tests of whole update runs share: an updater that records its status lines, a
// fixture connected to the loopback fault server in a scratch installation, the status texts
// and list lines. Windows only.
#pragma once

#include "support/TestServer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "engine/FileList.h"
#include "engine/Globals.h"
#include "engine/Updater.h"
#include "net/FileChecksum.h"
#include "support/Emulation.h"
#include "support/TestWindow.h"
#include "support/WorkDir.h"

struct Step {
  std::string status;  // status line after the notification
  int total;           // total progress at that moment
  bool operator==(const Step& o) const { return status == o.status && total == o.total; }
};
inline void PrintTo(const Step& s, std::ostream* os) { *os << "{\"" << s.status << "\", " << s.total << "}"; }

// Records the status line and the total progress at every status notification (from the
// worker and, with several transfers, whichever transfer is shown: one at a time by the lock).
class RecordingUpdater : public CUpdater {
 public:
  void OnStatus(int nCode, const char* szText) override {
    std::lock_guard<std::mutex> lock(mutex_);
    CUpdater::OnStatus(nCode, szText);
    if (nCode >= NOTIFY_FILE_START && nCode <= NOTIFY_MESSAGE)
      steps.push_back({GetStatusText(), m_nTotalProgress});
  }
  std::vector<std::string> Texts() const {
    std::vector<std::string> texts;
    for (const Step& s : steps) texts.push_back(s.status);
    return texts;
  }
  std::vector<Step> steps;

 private:
  std::mutex mutex_;
};

// The block list, asked for beside the file list when there is work to do.
inline const char kBlocksUrl[] = "/kv9update/plat/filelist.blocks";
inline const char kConnecting[] = "尝试连接到更新伺服器...";
inline const char kListStart[] = "下载中... (updatetmp/plat/filelist.list)";
inline const char kListDone[] = "完成 (updatetmp/plat/filelist.list)";
inline const char kStarting[] = "开始获得更新信息...";
inline const char kDone[] = "完成更新。";
inline const char kListFailed[] = "无法连接服务器，请检查您的网络或致电客服！(0)";
inline const char kFileFailed[] = "无法连接服务器，请检查您的网络或致电客服！(G)";
inline const char kConnectFailed[] = "无法连接到更新伺服器。";
inline const char kInitFailed[] = "错误：无法初始化更新器";
inline const char kSignedFailed[] = "无法连接服务器，请检查您的网络或致电客服！(S)";

// The status line of the attempt on the nth of all servers, after the chosen one failed.
inline std::string Fallback(int n, int of) {
  return "尝试连接到备用更新伺服器 (" + std::to_string(n) + "/" + std::to_string(of) + ")...";
}

inline std::string Start(const std::string& path) { return "下载中... (" + path + ")"; }
inline std::string Done(const std::string& path) { return "完成 (" + path + ")"; }
inline std::string Get(const std::string& path) { return "GET " + path + " HTTP/1.0"; }

inline int32_t Crc(const std::string& bytes) {
  return static_cast<int32_t>(Crc32Update(kCrcStart, bytes.data(), bytes.size()));
}

// One file-list line for an entry with these bytes.
inline std::string Line(const std::string& dir, const std::string& name, const std::string& bytes) {
  return dir + ":" + name + ":" + std::to_string(Crc(bytes)) + "\n";
}

class UpdateRunTest : public ::testing::Test {
 protected:
  // Derived fixtures return from their own SetUp when this one left the test out.
  void SetUp() override {
    // Under qemu, Wine's system calls in an i686 program with a second thread fault now and then
    // (the file reads of a scan of the installation among them) and hand the calling thread the
    // other thread's identity: the program dies or hangs for good, in one test or another from
    // run to run. Every run scans the installation. The same build passes where 32-bit programs
    // run, and so does the x86_64 build.
    SKIP_WHERE_EMULATION_FAILS("Wine's system calls in a program with a second thread fault under qemu");
    ASSERT_TRUE(server.Available()) << "run through tests/support/run_with_servers.py";
    server.Reset();
    g_hMainWnd = window.Handle();
    g_bSelfUpdate = false;
    g_bUpdateOk = false;
    NewUpdater();
  }
  void TearDown() override {
    CloseConnection();
    g_hMainWnd = nullptr;
  }

  // Replaces the updater by a fresh one for "plat" on the fault server.
  void NewUpdater() {
    CloseConnection();
    updater = std::make_unique<RecordingUpdater>();
    updater->SetTarget("plat");
    updater->m_strHost = "127.0.0.1";
    updater->m_nPort = static_cast<uint16_t>(server.FaultPort());
  }
  // One transfer at a time, as a single download runs: requests, texts and counts then follow
  // the work list exactly.
  void OneAtATime() { updater->m_nMaxTransfers = 1; }
  void CloseConnection() {
    if (!updater) return;
    if (updater->m_hConnect) InternetCloseHandle(updater->m_hConnect);
    if (updater->m_hInternet) InternetCloseHandle(updater->m_hInternet);
    updater->m_hConnect = updater->m_hInternet = nullptr;
  }

  // The servers the run goes on to when the chosen one fails, as 127.0.0.1 on these ports.
  void FallBackTo(std::initializer_list<int> ports) {
    updater->m_listFallbackServers.clear();
    for (int port : ports) {
      ServerEntry row;
      row.nId = static_cast<int32_t>(updater->m_listFallbackServers.size()) + 1;
      row.nLineType = 1;
      strcpy(row.szHost, "127.0.0.1");
      row.nPort = port;
      updater->m_listFallbackServers.push_back(row);
    }
  }

  // Serves text as the list, closed with the end mark as the publisher writes it (unless it is).
  void ServeList(const std::string& text) {
    bool bClosed = EndsWithListEndMark(text.data(), text.size());
    server.Serve("/kv9update/plat/filelist.list", bClosed ? text : text + kListEndMark + "\r\n");
  }
  void ServeFile(const std::string& relative, const std::string& bytes) {
    server.Serve("/kv9update/plat/release/" + relative, bytes);
  }

  WorkDir dir;
  TestServer server;
  TestWindow window;
  std::unique_ptr<RecordingUpdater> updater;
};
