/*
 * Turns the per-server results of the mirror check into a report: either a padded text table
 * followed by detail blocks and a summary line, or one JSON object in UTF-8 that lists every
 * problem. Table cells are built in GBK and converted for display only as each row is joined.
 * Column widths are measured on those GBK bytes, which works because a GBK text is as many columns
 * wide as it has bytes. Both forms take their words from the same verdict helpers and from
 * ServerIsGood, so the table, the summary counts and the JSON "good" and "ok" fields agree.
 */
#include "mirror/MirrorReport.h"

#include <algorithm>
#include <cstdio>

#include "common/HostNames.h"

namespace {

std::string Number(uint64_t n) { return std::to_string(static_cast<unsigned long long>(n)); }

// Formats through a fixed 32-byte buffer, which snprintf truncates rather than overflows. With
// "%.1f s", 2.34 gives "2.3 s"; the JSON uses "%.3f" and gives "2.340".
std::string Seconds(double seconds, const char* format) {
  char sz[32];
  snprintf(sz, sizeof sz, format, seconds);
  return sz;
}

// "1 main 10.0.0.5:8080", in GBK.
std::string ServerLabel(const ServerEntry& server) {
  return std::to_string(server.nId) + " " + server.szName + " " + server.szHost + ":" +
         std::to_string(ServerPort(server));
}

// The list verdict as JSON gives it.
const char* ListJsonWord(const ServerCheck& c) {
  switch (c.list) {
    case LIST_NONE:
      return "none";
    case LIST_SAME:
      return "same";
    case LIST_DIFFERS:
      return "differs";
    case LIST_UNDECIDED:
      return "undecided";
  }
  return "none";
}

// The list verdict as the table shows it: nothing to say of a server that did not answer.
const char* ListWord(const ServerCheck& c) {
  if (!c.bReachable) return "-";
  // An undecided list shows as "?" in the table while JSON spells it "undecided". An unreachable
  // server shows "-" whatever its list field holds.
  return c.list == LIST_UNDECIDED ? "?" : ListJsonWord(c);
}

const char* ProblemWord(FileProblemKind kind) {
  switch (kind) {
    case FILE_MISSING:
      return "missing";
    case FILE_DIFFERS:
      return "differs";
    case FILE_FAILED:
      return "failed";
    case FILE_REFUSED:
      return "refused";
  }
  return "failed";
}

// The cells of one server's row, in GBK; a GBK text is as many columns wide as it has bytes.
std::vector<std::string> RowCells(const ServerCheck& c) {
  // Counts mean nothing when the file list was never fetched, so they show "-" then. The failed
  // column adds files not checked to failed ones. Refused files have no column and appear only in
  // JSON.
  auto count = [&c](size_t n) { return c.bListFetched ? Number(n) : std::string("-"); };
  return {ServerLabel(c.server), c.bReachable ? "yes" : "no",
          ListWord(c),           c.bHasSerial ? Number(c.nSerial) : "-",
          count(c.nFiles),       count(c.nMissing),
          count(c.nDiffers),     count(c.nFailed + c.nNotChecked),
          Number(c.nBytes),      Seconds(c.dSeconds, "%.1f s")};
}

// The padding for cell i is widths[i] minus its GBK byte count, so the widths must be measured
// over these same rows, as FormatMirrorTable does. Left-aligned cells take their padding after the
// text, except a left-aligned last column. Example: width 6 and cell "12" in a right column give "
// 12".
std::string FormatRow(const std::vector<std::string>& cells, const std::vector<size_t>& widths) {
  // The server and the words are aligned left, the figures right.
  static const bool kRight[] = {false, false, false, true, true, true, true, true, true, true};
  std::string line;
  for (size_t i = 0; i < cells.size(); ++i) {
    std::string pad(widths[i] - cells[i].size(), ' ');
    if (i > 0) line += "  ";
    line +=
        kRight[i] ? pad + GbkToDisplay(cells[i]) : GbkToDisplay(cells[i]) + (i + 1 < cells.size() ? pad : "");
  }
  return line + "\n";
}

std::string ReferenceWords(const MirrorCheckInfo& info) {
  return info.reference.empty() ? "the majority" : "the reference";
}

// What is wrong with one server, for the table: its label, then a line for each thing.
std::string ServerDetails(const ServerCheck& c, const MirrorCheckInfo& info) {
  // A server gets no detail block when it has no warnings and is either good, or undecided with no
  // notes and no file problems. A warning alone is enough to list a good server.
  if (c.warnings.empty() &&
      (ServerIsGood(c) || (c.list == LIST_UNDECIDED && c.notes.empty() && c.problems.empty())))
    return "";
  std::string text = GbkToDisplay(ServerLabel(c.server)) + "\n";
  // The error may quote a server's redirect target: its bytes are shown as GBK.
  if (!c.bReachable)
    text += "    unreachable: " + GbkToDisplay(c.strError) + "\n";
  else if (!c.bListFetched)
    text += "    " + GbkToDisplay(c.strError) + "\n";
  if (c.list == LIST_DIFFERS)
    text += "    differs from " + ReferenceWords(info) + ": " + c.strListDetail + "\n";
  // Notes and warnings may quote a row or a URL path: their bytes are shown as GBK.
  for (const std::string& note : c.notes) text += "    " + GbkToDisplay(note) + "\n";
  for (const std::string& warning : c.warnings) text += "    warning: " + GbkToDisplay(warning) + "\n";
  // Only the first kMaxProblemLines problems are printed: with 23 problems, 20 lines follow and
  // then "and 3 more files".
  for (size_t i = 0; i < c.problems.size() && i < kMaxProblemLines; ++i) {
    const FileProblem& p = c.problems[i];
    text += "    " + GbkToDisplay(p.strUrlPath) + ": " + ProblemWord(p.kind) + ": " +
            GbkToDisplay(p.strDetail) + "\n";
  }
  if (c.problems.size() > kMaxProblemLines)
    text +=
        "    and " + Number(c.problems.size() - kMaxProblemLines) + " more files (--json lists them all)\n";
  return text;
}

std::string Summary(const std::vector<ServerCheck>& checks, const MirrorCheckInfo& info) {
  size_t good = 0;
  size_t noList = 0;
  size_t unreachable = 0;
  for (const ServerCheck& c : checks) {
    good += ServerIsGood(c);
    noList += c.bReachable && !c.bListFetched;
    unreachable += !c.bReachable;
  }
  // Whatever is not good, not unreachable and not without its list counts as differing, by
  // subtraction. With 5 servers, 3 of them good and 1 unreachable, the line reads "5 servers: 3
  // good, 1 differs, 1 unreachable".
  size_t differs = checks.size() - good - noList - unreachable;
  std::string text = "pellarin-publish: " + Number(checks.size()) +
                     (checks.size() == 1 ? " server: " : " servers: ") + Number(good) + " good";
  if (differs > 0) text += ", " + Number(differs) + (differs == 1 ? " differs" : " differ");
  if (noList > 0) text += ", " + Number(noList) + " without the list";
  if (unreachable > 0) text += ", " + Number(unreachable) + " unreachable";
  text += "\n";
  // bDecided false means neither a reference nor a majority gave a publication to compare with,
  // hence the request for --reference.
  if (!info.bDecided)
    text += "pellarin-publish: no publication is held by more servers than any other: give --reference DIR\n";
  return text;
}

// s as a JSON string; s is UTF-8 already.
std::string JsonString(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char sz[8];
      snprintf(sz, sizeof sz, "\\u%04x", c);
      out += sz;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// GBK fields such as names, hosts, errors and URL paths go through GbkToUtf8 before quoting; the
// list detail is quoted as it stands.
std::string JsonGbk(const std::string& gbk) { return JsonString(GbkToUtf8(gbk)); }

std::string JsonServer(const ServerCheck& c) {
  // Unlike the table, JSON gives the counts even when the list was not fetched, keeps refused and
  // not_checked as separate fields, and writes null for a missing serial.
  std::string s =
      "{\"id\": " + std::to_string(c.server.nId) + ", \"name\": " + JsonGbk(c.server.szName) +
      ", \"host\": " + JsonGbk(c.server.szHost) + ", \"port\": " + std::to_string(ServerPort(c.server)) +
      ", \"good\": " + (ServerIsGood(c) ? "true" : "false") +
      ", \"reachable\": " + (c.bReachable ? "true" : "false") + ", \"error\": " + JsonGbk(c.strError) +
      ", \"list\": \"" + ListJsonWord(c) + "\", \"list_detail\": " + JsonString(c.strListDetail) +
      ", \"serial\": " + (c.bHasSerial ? Number(c.nSerial) : "null") + ", \"files\": " + Number(c.nFiles) +
      ", \"missing\": " + Number(c.nMissing) + ", \"differs\": " + Number(c.nDiffers) +
      ", \"failed\": " + Number(c.nFailed) + ", \"refused\": " + Number(c.nRefused) +
      ", \"not_checked\": " + Number(c.nNotChecked) + ", \"bytes\": " + Number(c.nBytes) +
      ", \"seconds\": " + Seconds(c.dSeconds, "%.3f") + ", \"notes\": [";
  for (size_t i = 0; i < c.notes.size(); ++i) s += (i > 0 ? ", " : "") + JsonGbk(c.notes[i]);
  s += "], \"warnings\": [";
  for (size_t i = 0; i < c.warnings.size(); ++i) s += (i > 0 ? ", " : "") + JsonGbk(c.warnings[i]);
  s += "], \"problems\": [";
  for (size_t i = 0; i < c.problems.size(); ++i) {
    const FileProblem& p = c.problems[i];
    s += std::string(i > 0 ? ", " : "") + "{\"url\": " + JsonGbk(p.strUrlPath) + ", \"problem\": \"" +
         ProblemWord(p.kind) + "\", \"detail\": " + JsonGbk(p.strDetail) + "}";
  }
  return s + "]}";
}

}  // namespace

bool AllServersGood(const std::vector<ServerCheck>& checks) {
  for (const ServerCheck& c : checks)
    if (!ServerIsGood(c)) return false;
  // An empty list of checks is not all good, so a check that found no server never reports
  // success.
  return !checks.empty();
}

std::string FormatMirrorTable(const std::vector<ServerCheck>& checks, const MirrorCheckInfo& info) {
  std::string text = "pellarin-publish: the mirrors of " + info.strTarget + ", compared with " +
                     (info.reference.empty() ? std::string("the publication most of them hold")
                                             : "the publication in " + DisplayPath(info.reference)) +
                     "\n";
  // The header row takes part in measuring widths, so no column is narrower than its title.
  std::vector<std::vector<std::string>> rows = {
      {"server", "reachable", "list", "serial", "files", "missing", "differ", "failed", "bytes", "time"}};
  for (const ServerCheck& c : checks) rows.push_back(RowCells(c));
  std::vector<size_t> widths(rows[0].size(), 0);
  for (const auto& row : rows)
    for (size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], row[i].size());
  for (const auto& row : rows) text += FormatRow(row, widths);
  std::string details;
  for (const ServerCheck& c : checks) details += ServerDetails(c, info);
  if (!details.empty()) text += "\n" + details;
  return text + "\n" + Summary(checks, info);
}

std::string FormatMirrorJson(const std::vector<ServerCheck>& checks, const MirrorCheckInfo& info) {
  // The reference path is written through u8string so the JSON stays UTF-8; without a reference
  // the field is null.
  std::string s = "{\"target\": " + JsonString(info.strTarget) + ",\n \"reference\": " +
                  (info.reference.empty() ? std::string("null") : JsonString(info.reference.u8string())) +
                  ",\n \"decided\": " + (info.bDecided ? "true" : "false") +
                  ",\n \"ok\": " + (AllServersGood(checks) ? "true" : "false") + ",\n \"servers\": [";
  for (size_t i = 0; i < checks.size(); ++i)
    s += std::string(i > 0 ? "," : "") + "\n  " + JsonServer(checks[i]);
  return s + "\n ]}\n";
}
