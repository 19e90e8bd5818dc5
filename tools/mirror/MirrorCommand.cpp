/*
 * Runs the mirror check from the command line. It reads the update list and keeps only servers of
 * line type 1, then reads the reference publication when one is given. Each server is checked in
 * turn over HTTP, with a labelled progress meter. The publications are then judged against the
 * reference, or against each other, and a table or JSON report is printed. CHttpMirrorServer binds
 * IMirrorServer to one host and port, and CProgressLines turns the observer calls into a progress
 * meter. Returns 2 for an unreadable list, no type-1 server or an unreadable reference; otherwise
 * it returns 0 when every server is good and 1 when any is not.
 */
#include "mirror/MirrorCommand.h"

#include <optional>
#include <vector>

#include "engine/ServerList.h"
#include "common/HostNames.h"
#include "mirror/MirrorCheck.h"
#include "mirror/MirrorReport.h"
#include "common/Progress.h"

namespace {

// The servers the updater chooses from; no other is ever asked.
constexpr int32_t kUpdateLineType = 1;

class CHttpMirrorServer : public IMirrorServer {
 public:
  CHttpMirrorServer(std::string strHost, uint16_t nPort) : m_strHost(std::move(strHost)), m_nPort(nPort) {}
  HttpGetResult Get(const std::string& strUrlPath, const HttpBodySink& sink) override {
    return HttpGet(m_strHost, m_nPort, strUrlPath, sink);
  }
  HttpGetResult GetRange(const std::string& strUrlPath, const HttpByteRange& range,
                         const HttpBodySink& sink) override {
    return HttpGetRange(m_strHost, m_nPort, strUrlPath, range, sink);
  }

 private:
  std::string m_strHost;
  uint16_t m_nPort;
};

// A progress line a second while a server's files are checked: a check that ends within a
// second prints none.
class CProgressLines : public ICheckObserver {
 public:
  CProgressLines(FILE* err, std::string label) : m_err(err), m_strLabel(std::move(label)) {}
  ~CProgressLines() override {
    // The meter exists only once ListFetched ran; a server whose list was not fetched never gets
    // one, so nothing is finished.
    if (m_meter) m_meter->Finish();
  }
  void ListFetched(size_t nFiles, uint64_t nBytes) override {
    // Sizes the meter from the list's file count and byte total, which is kUnknownBytes when there
    // is no manifest.
    m_meter.emplace(m_err, true, IsTerminal(m_err), nFiles, nBytes, 0, m_strLabel);
  }
  void BytesReceived(uint64_t n) override {
    if (m_meter) m_meter->AddBytes(n);
  }
  void FileDone() override {
    if (m_meter) m_meter->FileDone();
  }

 private:
  FILE* m_err;
  std::string m_strLabel;
  std::optional<ProgressMeter> m_meter;
};

}  // namespace

int RunMirrorCheck(const MirrorCheckRequest& request, FILE* out, FILE* err) {
  std::string text;
  if (!ReadHostFile(request.updateList, &text)) {
    fprintf(err, "pellarin-publish: %s: cannot be read\n", DisplayPath(request.updateList).c_str());
    return 2;
  }
  ServerList all;
  ParseUpdateList(text.data(), text.size(), all);
  std::vector<ServerCheck> checks;
  for (const ServerEntry& server : all) {
    if (server.nLineType != kUpdateLineType) continue;
    checks.emplace_back();
    checks.back().server = server;
  }
  if (checks.empty()) {
    fprintf(err, "pellarin-publish: %s: no server of line type 1\n", DisplayPath(request.updateList).c_str());
    return 2;
  }
  Publication reference;
  if (!request.reference.empty()) {
    std::string error;
    if (!ReadReferencePublication(request.reference, request.target, &reference, &error)) {
      fprintf(err, "pellarin-publish: %s\n", error.c_str());
      return 2;
    }
  }

  for (size_t i = 0; i < checks.size(); ++i) {
    const ServerEntry& server = checks[i].server;
    // Each server gets its own connection object and observer; the observer's destructor finishes
    // this server's meter before the next label is printed.
    CHttpMirrorServer http(server.szHost, ServerPort(server));
    std::string label = "server " + std::to_string(i + 1) + "/" + std::to_string(checks.size()) + " " +
                        GbkToDisplay(server.szHost) + ":" + std::to_string(ServerPort(server));
    CProgressLines progress(err, label);
    CheckServer(http, request.target, &progress, &checks[i]);
  }

  MirrorCheckInfo info;
  info.strTarget = request.target;
  info.reference = request.reference;
  // An empty reference path passes nullptr, so the majority publication is chosen instead; a tie
  // leaves bDecided false.
  info.bDecided = JudgePublications(&checks, request.reference.empty() ? nullptr : &reference);
  std::string report = request.bJson ? FormatMirrorJson(checks, info) : FormatMirrorTable(checks, info);
  fputs(report.c_str(), out);
  fflush(out);
  return AllServersGood(checks) ? 0 : 1;
}
