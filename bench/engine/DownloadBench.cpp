// Timings of the download engine under Wine against a loopback server, and the baseline the
// platform allows: a plain loop of WinINet calls with no threads, progress or checksums.
//   engine_bench baseline PORT URLFILE OUTDIR READSIZE [keep|durable]
//                                                        fetch every URL of URLFILE; "keep" asks
//                                                        to keep the connection, as the engine does;
//                                                        "durable" keeps it too and puts each file
//                                                        in place as the engine does (a copy
//                                                        flushed to disk, then moved)
//   engine_bench update PORT TARGET INSTALLDIR           one whole update of TARGET, with at most
//                                                        PELLARIN_TRANSFERS files in flight when set
//   engine_bench download PORT URL LOCALPATH             one Download, nothing else
//   engine_bench downloadall PORT URLFILE OUTDIR         Download of every URL of URLFILE
//   engine_bench costs DIR                               fixed costs of one file, in microseconds
// Each prints "ms=<elapsed> bytes=<received> peak=<peak working set in bytes>"; baseline and
// update then "median_file_ms=<median time from one file's start to the next>", which a
// machine's passing stalls hardly move. The server is 127.0.0.1, or the address in
// PELLARIN_BENCH_HOST.
#include <windows.h>
#include <psapi.h>
#include <wininet.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "engine/Updater.h"
#include "net/DownloadCopy.h"
#include "net/FileChecksum.h"

namespace {

const char* ServerHost() {
  const char* host = getenv("PELLARIN_BENCH_HOST");
  return host != nullptr && *host != '\0' ? host : "127.0.0.1";
}

double NowMs() {
  static LARGE_INTEGER freq = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return f;
  }();
  LARGE_INTEGER t;
  QueryPerformanceCounter(&t);
  return static_cast<double>(t.QuadPart) * 1000.0 / static_cast<double>(freq.QuadPart);
}

unsigned long long PeakWorkingSet() {
  PROCESS_MEMORY_COUNTERS pmc = {};
  pmc.cb = sizeof pmc;
  GetProcessMemoryInfo(GetCurrentProcess(), &pmc, sizeof pmc);
  return pmc.PeakWorkingSetSize;
}

void Report(double ms, unsigned long long bytes) {
  printf("ms=%.1f bytes=%llu peak=%llu\n", ms, bytes, PeakWorkingSet());
}

// Prints the median time from one file's start to the next, 0 with fewer than two files.
void ReportMedianStep(const std::vector<double>& starts) {
  std::vector<double> steps;
  for (size_t i = 1; i < starts.size(); ++i) steps.push_back(starts[i] - starts[i - 1]);
  double median = 0;
  if (!steps.empty()) {
    std::nth_element(steps.begin(), steps.begin() + steps.size() / 2, steps.end());
    median = steps[steps.size() / 2];
  }
  printf("median_file_ms=%.2f\n", median);
}

int Baseline(int port, const char* urlFile, const std::string& outDir, DWORD readSize, bool keep,
             bool durable) {
  std::vector<std::string> urls;
  std::ifstream in(urlFile);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) urls.push_back(line);
  std::vector<char> buffer(readSize);
  double start = NowMs();
  HINTERNET hInternet = InternetOpenA(nullptr, INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
  HINTERNET hConnect = InternetConnectA(hInternet, ServerHost(), static_cast<INTERNET_PORT>(port), "", "",
                                        INTERNET_SERVICE_HTTP, 0, 0);
  unsigned long long total = 0;
  std::vector<double> starts;
  for (size_t i = 0; i < urls.size(); ++i) {
    starts.push_back(NowMs());
    HINTERNET hRequest =
        HttpOpenRequestA(hConnect, "GET", urls[i].c_str(), "HTTP/1.0", nullptr, nullptr,
                         INTERNET_FLAG_NO_CACHE_WRITE | (keep ? INTERNET_FLAG_KEEP_CONNECTION : 0), 0);
    if (hRequest == nullptr || !HttpSendRequestA(hRequest, nullptr, 0, nullptr, 0)) return 1;
    std::string path = outDir + "\\" + std::to_string(i) + ".bin";
    std::string copy = durable ? outDir + "\\copy.part" : path;
    HANDLE hFile =
        CreateFileA(copy.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD got = 0;
    while (InternetReadFile(hRequest, buffer.data(), readSize, &got) && got > 0) {
      DWORD written = 0;
      WriteFile(hFile, buffer.data(), got, &written, nullptr);
      total += got;
    }
    if (durable) FlushFileBuffers(hFile);
    CloseHandle(hFile);
    if (durable) MoveFileExA(copy.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    InternetCloseHandle(hRequest);
  }
  Report(NowMs() - start, total);
  ReportMedianStep(starts);
  return 0;
}

// Notes the moment the run reports its end, before its final pause for the reader, and the
// moment each file shown begins (with several in flight, the one running longest).
class TimedUpdater : public CUpdater {
 public:
  void OnStatus(int nCode, const char* szText) override {
    CUpdater::OnStatus(nCode, szText);
    if (nCode == NOTIFY_MESSAGE) lastReport = NowMs();
    if (nCode == NOTIFY_FILE_START) starts.push_back(NowMs());
  }
  double lastReport = 0;
  std::vector<double> starts;
};

int Update(int port, const char* target, const char* installDir) {
  SetCurrentDirectoryA(installDir);
  TimedUpdater updater;
  updater.SetTarget(target);
  updater.m_strHost = ServerHost();
  updater.m_nPort = static_cast<uint16_t>(port);
  if (const char* transfers = getenv("PELLARIN_TRANSFERS")) updater.m_nMaxTransfers = atoi(transfers);
  double start = NowMs();
  bool ok = updater.RunUpdate();
  if (!ok || updater.m_nFileIndex.load() != updater.m_nFileCount.load()) {
    fprintf(stderr, "update failed: %s\n", updater.GetStatusText().c_str());
    return 1;
  }
  Report(updater.lastReport - start, updater.ReceivedBytes());
  ReportMedianStep(updater.starts);
  return 0;
}

// Opens the handles the update run would open, to the loopback server on port.
void ConnectLoopback(CHttpDownloader& downloader, int port) {
  downloader.m_hInternet = InternetOpenA(nullptr, INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
  downloader.m_hConnect =
      InternetConnectA(downloader.m_hInternet, ServerHost(), static_cast<INTERNET_PORT>(port), "", "",
                       INTERNET_SERVICE_HTTP, 0, 0);
}

// Every URL of the file through Download, one after another: the engine without the run.
int DownloadAll(int port, const char* urlFile, const std::string& outDir) {
  std::vector<std::string> urls;
  std::ifstream in(urlFile);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) urls.push_back(line);
  SetCurrentDirectoryA(outDir.c_str());
  CHttpDownloader downloader;
  double start = NowMs();
  ConnectLoopback(downloader, port);
  unsigned long long total = 0;
  for (size_t i = 0; i < urls.size(); ++i) {
    if (!downloader.Download(urls[i].c_str(), (std::to_string(i) + ".bin").c_str())) return 1;
    total += downloader.m_dwReceived;
  }
  Report(NowMs() - start, total);
  return 0;
}

int DownloadOnce(int port, const char* url, const char* local) {
  CHttpDownloader downloader;
  double start = NowMs();
  ConnectLoopback(downloader, port);
  if (!downloader.Download(url, local)) return 1;
  Report(NowMs() - start, downloader.m_dwReceived);
  return 0;
}

DWORD WINAPI NoWork(LPVOID) { return 0; }

// The fixed work of one small file, step by step, each the average of many: where the time of
// a file goes besides the transfer itself.
int Costs(const std::string& dir) {
  const int kFiles = 200;
  std::string data(10 * 1024, 'c');
  SetCurrentDirectoryA(dir.c_str());
  CreateDirectoryA("updatetmp", nullptr);
  auto time = [&](const char* what, auto step) {
    double start = NowMs();
    for (int i = 0; i < kFiles; ++i) step(i);
    printf("%s=%.0f\n", what, (NowMs() - start) * 1000.0 / kFiles);
  };
  time("thread", [](int) {
    HANDLE h = CreateThread(nullptr, 0, NoWork, nullptr, 0, nullptr);
    WaitForSingleObject(h, INFINITE);
    CloseHandle(h);
  });
  time("mkdir", [](int) { CreateDirectoryA("updatetmp", nullptr); });
  for (bool flush : {false, true}) {
    time(flush ? "write_flush_move" : "write_move", [&](int i) {
      CDownloadCopy copy;
      copy.StartAfresh("updatetmp\\bench.part", false);
      copy.Write(data.data(), static_cast<DWORD>(data.size()));
      if (flush) {
        copy.Finish();
      } else {
        copy.Close();
      }
      copy.InstallAs(("f" + std::to_string(i) + ".bin").c_str());
    });
  }
  time("checksum", [&](int) { Crc32Update(kCrcStart, data.data(), data.size()); });
  // What a signed update adds per file: a hash object of the platform's, fed and finished;
  // and per MiB, beside the checksum's.
  time("sha256", [&](int) {
    Sha256Digest digest;
    Sha256Of(data.data(), data.size(), &digest);
  });
  std::string mib(1024 * 1024, 'm');
  time("checksum_mib", [&](int) { Crc32Update(kCrcStart, mib.data(), mib.size()); });
  time("sha256_mib", [&](int) {
    Sha256Digest digest;
    Sha256Of(mib.data(), mib.size(), &digest);
  });
  CUpdater updater;
  time("status", [&](int) {
    updater.OnStatus(NOTIFY_FILE_START, "f.bin");
    updater.OnProgress(NOTIFY_PROGRESS, 10000);
    updater.OnStatus(NOTIFY_FILE_DONE, "f.bin");
  });
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if ((argc == 6 || argc == 7) && strcmp(argv[1], "baseline") == 0) {
    bool durable = argc == 7 && strcmp(argv[6], "durable") == 0;
    return Baseline(atoi(argv[2]), argv[3], argv[4], static_cast<DWORD>(atol(argv[5])),
                    durable || (argc == 7 && strcmp(argv[6], "keep") == 0), durable);
  }
  if (argc == 5 && strcmp(argv[1], "update") == 0) return Update(atoi(argv[2]), argv[3], argv[4]);
  if (argc == 5 && strcmp(argv[1], "downloadall") == 0) return DownloadAll(atoi(argv[2]), argv[3], argv[4]);
  if (argc == 5 && strcmp(argv[1], "download") == 0) return DownloadOnce(atoi(argv[2]), argv[3], argv[4]);
  if (argc == 3 && strcmp(argv[1], "costs") == 0) return Costs(argv[2]);
  fprintf(stderr, "usage: see the top of DownloadBench.cpp\n");
  return 2;
}
