// The report of the mirror check: a table with one row per server and what is wrong below it
// for people, or JSON for monitoring. Portable: no Windows header.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "mirror/MirrorCheck.h"

// What the whole check was about.
struct MirrorCheckInfo {
  std::string strTarget;
  std::filesystem::path reference;  // the reference tree; empty when the majority decides
  bool bDecided = true;             // a reference or a majority was there to compare with
};

// True when every server is good (and there is one).
bool AllServersGood(const std::vector<ServerCheck>& checks);

// Longest list of file problems the table shows for one server; JSON gives them all.
constexpr size_t kMaxProblemLines = 20;

// The table, the problems of each server that is not good, and a summary line, in the
// charset of this host's terminal.
std::string FormatMirrorTable(const std::vector<ServerCheck>& checks, const MirrorCheckInfo& info);

// The same as one JSON object in UTF-8, every problem included.
std::string FormatMirrorJson(const std::vector<ServerCheck>& checks, const MirrorCheckInfo& info);
