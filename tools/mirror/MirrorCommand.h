// pellarin-publish --check-mirrors: checks every server of line type 1 of an "updatelist.ini"
// for one target and reports a table (or JSON). Portable: no Windows header.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>

struct MirrorCheckRequest {
  std::filesystem::path updateList;  // the "updatelist.ini" the players' updaters read
  std::string target;                // a valid target (RefuseTarget)
  std::filesystem::path reference;   // a tree pellarin-publish wrote; empty: the majority decides
  bool bJson = false;                // JSON instead of the table
};

// Runs the check: the report to out, progress lines and errors to err. Returns 0 when every
// server serves the reference publication and all its files, 1 when a server is unreachable or
// differs, 2 when the check cannot start (the server list or the reference cannot be read, or
// it names no server of line type 1).
int RunMirrorCheck(const MirrorCheckRequest& request, FILE* out, FILE* err);
