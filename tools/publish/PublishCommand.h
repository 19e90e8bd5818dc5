// The command line of pellarin-publish: [--sign-key KEY.pem] <release-dir> <target> <out-dir>,
// --new-key KEY.pem, --public-key KEY.pem, or --check-mirrors updatelist.ini <target>
// [--reference DIR] [--json]. Portable: no Windows header.
#pragma once

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <vector>

// Runs the publisher with args (without the program name): progress and messages to err, the
// one-line summary to out. Stops, leaving nothing, when *cancel turns true. Returns 0 on
// success, 1 when nothing was published (or no key made or read, or a mirror is not good), 2
// for a wrong command line (or a mirror check that cannot start).
int RunPublishCommand(const std::vector<std::filesystem::path>& args, FILE* out, FILE* err,
                      const std::atomic<bool>* cancel = nullptr);
