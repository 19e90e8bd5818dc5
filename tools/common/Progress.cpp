/*
 * Prints progress lines showing files and MiB done: at most once a second, and also after every
 * m_nEveryFiles finished files. Callers call AddBytes and FileDone while working, and Finish once
 * at the end. On a terminal each report starts with "\r" and overwrites the last one, and Finish
 * ends the line; otherwise each report is its own line.
 */
#include "common/Progress.h"

#include <utility>

namespace {

double Mib(uint64_t bytes) { return static_cast<double>(bytes) / (1024.0 * 1024.0); }

}  // namespace

ProgressMeter::ProgressMeter(FILE* out, bool enabled, bool terminal, size_t totalFiles, uint64_t totalBytes,
                             size_t everyFiles, std::string label)
    : m_out(enabled ? out : nullptr),
      m_bTerminal(terminal),
      m_nTotalFiles(totalFiles),
      m_nTotalBytes(totalBytes),
      m_nEveryFiles(everyFiles),
      m_strLabel(std::move(label)),
      m_last(std::chrono::steady_clock::now()) {}

void ProgressMeter::AddBytes(uint64_t n) {
  m_nBytes += n;
  MaybeReport(false);
}

void ProgressMeter::FileDone() {
  ++m_nFiles;
  MaybeReport(true);
}

void ProgressMeter::Finish() {
  // Prints nothing if no report was ever written; otherwise it writes a last report only when the
  // counts changed since the previous one.
  if (m_out == nullptr || !m_bWritten) return;
  if (m_nReportedFiles != m_nFiles || m_nReportedBytes != m_nBytes) Report();
  if (m_bTerminal) fputc('\n', m_out);
  fflush(m_out);
}

void ProgressMeter::MaybeReport(bool fileBoundary) {
  if (m_out == nullptr) return;
  auto now = std::chrono::steady_clock::now();
  // With everyFiles 100, reports come at files 100, 200 and so on; 0 turns these off and leaves
  // only the one-second rule.
  if ((fileBoundary && m_nEveryFiles != 0 && m_nFiles % m_nEveryFiles == 0) ||
      now - m_last >= std::chrono::seconds(1)) {
    m_last = now;
    Report();
  }
}

void ProgressMeter::Report() {
  fprintf(m_out, "%spellarin-publish: %s%s%llu/%llu files, %.1f", m_bTerminal ? "\r" : "", m_strLabel.c_str(),
          m_strLabel.empty() ? "" : ": ", static_cast<unsigned long long>(m_nFiles),
          static_cast<unsigned long long>(m_nTotalFiles), Mib(m_nBytes));
  // The byte total is left out when it is kUnknownBytes.
  if (m_nTotalBytes != kUnknownBytes) fprintf(m_out, "/%.1f", Mib(m_nTotalBytes));
  fputs(m_bTerminal ? " MiB" : " MiB\n", m_out);
  fflush(m_out);
  m_bWritten = true;
  m_nReportedFiles = m_nFiles;
  m_nReportedBytes = m_nBytes;
}
