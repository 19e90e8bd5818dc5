// What the download tests share: a downloader that records its notifications, a fixture
// connected to the loopback fault server, and byte helpers. Windows only.
#pragma once

#include "support/TestServer.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "net/HttpDownloader.h"
#include "support/WorkDir.h"

struct Note {
  int code;
  int value;         // progress notifications
  std::string text;  // status notifications
  bool operator==(const Note& o) const { return code == o.code && value == o.value && text == o.text; }
};
inline void PrintTo(const Note& n, std::ostream* os) {
  *os << "{" << n.code << ", " << n.value << ", \"" << n.text << "\"}";
}

inline Note Start(const std::string& path) { return {NOTIFY_FILE_START, 0, path}; }
inline Note Done(const std::string& path) { return {NOTIFY_FILE_DONE, 0, path}; }
inline Note Progress(int value) { return {NOTIFY_PROGRESS, value, ""}; }

// Notifications come one at a time (from the download thread, or the waiting caller during
// a stall); each is noted with its time.
class RecordingDownloader : public CHttpDownloader {
 public:
  void OnProgress(int nCode, int nValue) override {
    notes.push_back({nCode, nValue, ""});
    times.push_back(timeGetTime());
  }
  void OnStatus(int nCode, const char* szText) override {
    notes.push_back({nCode, 0, szText});
    times.push_back(timeGetTime());
  }
  std::vector<Note> notes;
  std::vector<DWORD> times;
};

// Compares file contents without printing megabytes on a mismatch.
inline ::testing::AssertionResult HoldsBytes(const std::string& path, const std::string& expected) {
  std::string actual = WorkDir::Read(path);
  if (actual == expected) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << path << " holds " << actual.size() << " bytes ("
                                       << actual.substr(0, 20) << "...), expected " << expected.size();
}

inline std::string Pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return s;
}

class DownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.Available()) << "run through tests/support/run_with_servers.py";
    server.Reset();
    Connect(server.FaultPort());
  }
  void TearDown() override { Disconnect(); }

  void Connect(int port) {
    Disconnect();
    d.m_hInternet = InternetOpenA(nullptr, INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
    d.m_hConnect = InternetConnectA(d.m_hInternet, "127.0.0.1", static_cast<INTERNET_PORT>(port), "", "",
                                    INTERNET_SERVICE_HTTP, 0, 0);
  }
  void Disconnect() {
    if (d.m_hConnect) InternetCloseHandle(d.m_hConnect);
    if (d.m_hInternet) InternetCloseHandle(d.m_hInternet);
    d.m_hConnect = d.m_hInternet = nullptr;
  }

  TestServer server;
  WorkDir dir;
  RecordingDownloader d;
};
