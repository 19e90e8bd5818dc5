/*
 * Reads the command line of pellarin-publish and hands it to one of four actions. "--new-key" and
 * "--public-key", each with exactly one file, go to the key commands. "--check-mirrors" goes to
 * the mirror check. Anything else is read as an optional "--sign-key" plus three positional
 * arguments, turned into a PublishRequest and passed to PublishRelease. Progress, warnings and
 * errors go to err and the one-line summary to out. The exit status is 2 for a wrong command line
 * and 1 when a key cannot be loaded or publishing fails.
 */
#include "publish/PublishCommand.h"

#include <string>

#include "common/HostNames.h"
#include "keys/KeyCommands.h"
#include "mirror/MirrorCommand.h"
#include "common/NameRules.h"
#include "publish/Publish.h"
#include "publish/SignedManifest.h"

namespace {

const char kUsage[] =
    "usage: pellarin-publish [--sign-key KEY.pem] <release-dir> <target> <out-dir>\n"
    "  writes <out-dir>/kv9update/<target>/filelist.list and .../release/ from <release-dir>;\n"
    "  with --sign-key also filelist.manifest and filelist.manifest.sig, signed with KEY.pem\n"
    "       pellarin-publish --new-key KEY.pem\n"
    "  makes a signing key and prints its public key, for the updater's PELLARIN_UPDATE_KEY_1\n"
    "       pellarin-publish --public-key KEY.pem\n"
    "  prints the public key of KEY.pem\n"
    "       pellarin-publish --check-mirrors updatelist.ini <target> [--reference DIR] [--json]\n"
    "  checks that every server of line type 1 serves the publication in DIR (an <out-dir>;\n"
    "  without it, the one most servers hold) and every file of it; exit status 1 when one does not\n";

// The text of arg when it is printable ASCII throughout, as a target must be.
bool AsciiArgument(const std::filesystem::path& arg, std::string* out) {
  // On Windows each c is a wchar_t, so any wide character outside printable ASCII is refused.
  // Where char is signed, a byte of 0x80 or above is negative and fails the "< 0x20" test. On
  // false, *out may already hold the characters before the bad one.
  for (auto c : arg.native()) {
    if (c < 0x20 || c > 0x7E) return false;
    out->push_back(static_cast<char>(c));
  }
  return true;
}

// Reads the target argument into *target and returns true; false, saying why on err, when it
// can name no target.
bool TargetArgument(const std::filesystem::path& arg, std::string* target, FILE* err) {
  // RefuseTarget returns nullptr for an acceptable name, so a null why means success. A non-ASCII
  // argument never reaches it and gets the fixed message instead.
  const char* why = AsciiArgument(arg, target)
                        ? RefuseTarget(*target)
                        : "the target may hold only ASCII letters, digits, \"_\", \"-\" and \".\"";
  if (why == nullptr) return true;
  fprintf(err, "pellarin-publish: bad target: %s\n%s", why, kUsage);
  return false;
}

// --check-mirrors updatelist.ini <target> [--reference DIR] [--json], options in any order.
int CheckMirrorsCommand(const std::vector<std::filesystem::path>& allArgs, FILE* out, FILE* err) {
  MirrorCheckRequest request;
  std::vector<std::filesystem::path> args;
  bool bReference = false;
  bool bWrong = false;
  // Index 0 is "--check-mirrors" itself. The loop ends at the first wrong option, so later
  // arguments are not examined.
  for (size_t i = 1; i < allArgs.size() && !bWrong; ++i) {
    const std::filesystem::path& arg = allArgs[i];
    // A second "--json" fails this test and falls through to the "--" branch, which marks it
    // wrong.
    if (arg == "--json" && !request.bJson) {
      request.bJson = true;
    } else if (arg == "--reference" && !bReference && i + 1 < allArgs.size()) {
      bReference = true;
      // The directory is taken even if it starts with "--". A trailing "--reference" with nothing
      // after it falls to the "--" branch instead.
      request.reference = allArgs[++i];
      bWrong = request.reference.empty();
    } else if (arg.native().compare(0, 2, std::filesystem::path("--").native()) == 0) {
      bWrong = true;  // unknown, given twice, or without its directory
    } else {
      args.push_back(arg);
    }
  }
  // Exactly two positional arguments are required: the update list, then the target.
  if (bWrong || args.size() != 2) {
    fputs(kUsage, err);
    return 2;
  }
  request.updateList = args[0];
  if (!TargetArgument(args[1], &request.target, err)) return 2;
  return RunMirrorCheck(request, out, err);
}

// Count(1, "file", "files") gives "1 file"; Count(0, ...) gives "0 files".
std::string Count(size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

int RunPublishCommand(const std::vector<std::filesystem::path>& allArgs, FILE* out, FILE* err,
                      const std::atomic<bool>* cancel) {
  if (allArgs.size() == 2 && allArgs[0] == "--new-key") return RunNewKey(allArgs[1], out, err);
  if (allArgs.size() == 2 && allArgs[0] == "--public-key") return RunPrintPublicKey(allArgs[1], out, err);
  if (!allArgs.empty() && allArgs[0] == "--check-mirrors") return CheckMirrorsCommand(allArgs, out, err);
  std::vector<std::filesystem::path> args;
  std::filesystem::path keyPath;
  // "--sign-key" may stand anywhere among the arguments, and the other arguments keep their
  // relative order.
  for (size_t i = 0; i < allArgs.size(); ++i) {
    if (allArgs[i] != "--sign-key") {
      args.push_back(allArgs[i]);
    } else if (i + 1 < allArgs.size() && keyPath.empty()) {
      keyPath = allArgs[++i];
    } else {
      args.clear();  // given twice, or without its file
      break;
    }
  }
  // Clearing args on a repeated or dangling "--sign-key" makes this test fail, so those cases get
  // the usage text.
  if (args.size() != 3) {
    fputs(kUsage, err);
    return 2;
  }
  PublishRequest request;
  request.releaseDir = args[0];
  request.outDir = args[2];
  if (!TargetArgument(args[1], &request.target, err)) return 2;
  // Progress shares err with the messages. On a terminal it is reported whatever the tree's size;
  // otherwise only above the request's default thresholds.
  request.progress = err;
  request.progressTerminal = IsTerminal(err);
  request.progressAlways = request.progressTerminal;
  request.cancel = cancel;
  // The key must outlive PublishRelease, because request.signingKey only points at it.
  P256KeyPair key;
  if (!keyPath.empty()) {
    std::string error;
    // A bad key stops the run before anything is staged or written.
    if (!LoadSigningKey(keyPath, &key, &error)) {
      fprintf(err, "pellarin-publish: %s\npellarin-publish: nothing published\n", error.c_str());
      return 1;
    }
    request.signingKey = &key;
  }

  PublishSummary summary;
  std::vector<std::string> errors;
  bool ok = PublishRelease(request, &summary, &errors);
  // Warnings are printed whether or not publishing succeeded.
  for (const std::string& w : summary.warnings) fprintf(err, "pellarin-publish: warning: %s\n", w.c_str());
  if (!ok) {
    for (const std::string& e : errors) fprintf(err, "pellarin-publish: %s\n", e.c_str());
    fprintf(err, "pellarin-publish: nothing published\n");
    return 1;
  }
  // For example: "published 3 files and 1 directory (1024 bytes) to out/kv9update/x", with further
  // clauses appended below before the final newline.
  fprintf(out, "pellarin-publish: published %s and %s (%llu bytes) to %s",
          Count(summary.nFiles, "file", "files").c_str(),
          Count(summary.nDirectories, "directory", "directories").c_str(),
          static_cast<unsigned long long>(summary.nBytes), DisplayPath(summary.published).c_str());
  if (request.signingKey != nullptr)
    fprintf(out, ", signed with serial %llu", static_cast<unsigned long long>(summary.nSerial));
  if (summary.nBlockFiles > 0)
    fprintf(out, "; block data for %s (%llu bytes in %s: %zu written, %zu kept)",
            Count(summary.nBlockFiles, "file", "files").c_str(),
            static_cast<unsigned long long>(summary.nBlockBytes),
            Count(summary.nObjectsWritten + summary.nObjectsCarried, "object", "objects").c_str(),
            summary.nObjectsWritten, summary.nObjectsCarried);
  // The hours come from integer division, so a keep time of 5400 seconds is reported as 1 hour.
  if (summary.nObjectsRetained + summary.nObjectsRemoved > 0)
    fprintf(out, "; %s no longer named kept for %llu hours after they left, %zu removed",
            Count(summary.nObjectsRetained, "object", "objects").c_str(),
            static_cast<unsigned long long>(request.nKeepRetiredSeconds / 3600), summary.nObjectsRemoved);
  fputs("\n", out);
  return 0;
}
