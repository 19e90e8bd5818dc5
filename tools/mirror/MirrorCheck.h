// The mirror check: what one server of "updatelist.ini" serves for a target, fetched as the
// updater fetches it, and how the servers' publications compare with a reference or with each
// other. Portable: no Windows header; the network is reached only through IMirrorServer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/ServerList.h"
#include "common/HttpGet.h"
#include "common/Progress.h"

// Largest list, manifest or signature the check takes from a server.
constexpr size_t kMaxPublicationFile = 64u << 20;
// Requests in a row that get no answer before the check gives up the rest of a server: a
// server that goes down half-way costs three time-outs, not one for each of its files.
constexpr int kMaxFailuresInARow = 3;

// One server, as the check asks it for URL paths.
class IMirrorServer {
 public:
  virtual ~IMirrorServer() = default;
  // GETs strUrlPath (sent as it is) and gives the body to sink, as HttpGet does.
  virtual HttpGetResult Get(const std::string& strUrlPath, const HttpBodySink& sink) = 0;
  // GETs the bytes of range of strUrlPath with a Range request, as HttpGetRange does.
  virtual HttpGetResult GetRange(const std::string& strUrlPath, const HttpByteRange& range,
                                 const HttpBodySink& sink) = 0;
};

// The list files of a publication, as the reference tree holds them or a server gave them.
struct Publication {
  std::string strList;   // filelist.list
  bool bSigned = false;  // filelist.manifest is present
  std::string strManifest;
  bool bHasSignature = false;  // filelist.manifest.sig is present
  std::string strSignature;
  bool bHasBlocks = false;  // filelist.blocks is present (publications before block data lack it)
  std::string strBlocks;
  bool bHasBlocksSignature = false;  // filelist.blocks.sig is present
  std::string strBlocksSignature;
};

// True when both hold the same list files, byte for byte.
bool SamePublication(const Publication& a, const Publication& b);

// What of server differs from reference, in words ("filelist.list differs; filelist.manifest
// differs (serial 5, older than 7)"); "" when they are the same.
std::string DescribeDifference(const Publication& server, const Publication& reference);

enum FileProblemKind {
  FILE_MISSING,
  FILE_DIFFERS,
  FILE_FAILED,
  FILE_REFUSED,  // a row the updater refuses: a fault of the publication, never requested
};

// A listed file the server does not serve as its list says, or a row the updater refuses.
struct FileProblem {
  std::string strUrlPath;  // as requested (GBK); for FILE_REFUSED the row's "dir:name"
  FileProblemKind kind = FILE_FAILED;
  std::string strDetail;  // what was expected and what came
};

// How a server's publication compares: with the reference, or with what most servers hold.
enum ListVerdict {
  LIST_NONE,  // no list was fetched
  LIST_SAME,
  LIST_DIFFERS,
  LIST_UNDECIDED,  // no reference, and no publication is held by more servers than another
};

// What the check found on one server.
struct ServerCheck {
  ServerEntry server;
  bool bReachable = false;    // the list request was answered
  bool bListFetched = false;  // ... with the whole list
  std::string strError;       // why the list was not fetched
  Publication publication;
  bool bHasSerial = false;  // the manifest parsed and gave its serial
  uint64_t nSerial = 0;
  // The manifest's problems; a server that stopped answering, or that gives no byte ranges (GBK).
  std::vector<std::string> notes;
  // What updaters accept but the operator should know (a list without "#end"); these alone
  // leave the server good.
  std::vector<std::string> warnings;
  size_t nFiles = 0;                  // file rows of its list the updater would fetch
  size_t nRefused = 0;                // rows the updater refuses (every player fails on them)
  size_t nMissing = 0;                // answered 404
  size_t nDiffers = 0;                // served other bytes than listed
  size_t nFailed = 0;                 // could not be fetched otherwise
  size_t nNotChecked = 0;             // left out after kMaxFailuresInARow failures in a row
  std::vector<FileProblem> problems;  // refused rows, then files, each in list order
  uint64_t nBytes = 0;                // body bytes received
  double dSeconds = 0;
  ListVerdict list = LIST_NONE;
  std::string strListDetail;  // what differs from the reference
};

// True when the server serves the reference publication (or the majority's) and every file of
// it as listed.
bool ServerIsGood(const ServerCheck& check);

// Told of one server's progress, on the thread that checks it.
class ICheckObserver {
 public:
  virtual ~ICheckObserver() = default;
  // The list names nFiles files of nBytes bytes in all (kUnknownBytes without a manifest).
  virtual void ListFetched(size_t nFiles, uint64_t nBytes) = 0;
  // n more body bytes of a file arrived.
  virtual void BytesReceived(uint64_t n) = 0;
  // A file has been checked (or left out).
  virtual void FileDone() = 0;
};

// Fetches the target's list, its manifest and signature where present, every file the list
// names, and the block data (CheckBlockData) from server, and fills *out with what it found,
// keeping out->server. A list the updater would not take (no entry) counts as no list; one
// without its closing "#end" is taken, with a warning. Last, one Range request (of a block data
// file, or of a release file without block data) shows whether the server gives byte ranges. Rows are judged
// as the updater judges them: those it skips are not fetched, those it refuses are problems, never fetched. A
// manifest is checked against the list, but its signature is not verified: the check holds no key. observer
// may be nullptr.
void CheckServer(IMirrorServer& server, const std::string& strTarget, ICheckObserver* observer,
                 ServerCheck* out);

// The URL path the updater requests for the list entry (strDir, strName) of strTarget.
std::string ReleaseUrlPath(const std::string& strTarget, const std::string& strDir,
                           const std::string& strName);

// Reads the publication of strTarget from the tree publishedRoot that pellarin-publish wrote
// (its <out-dir>); false, with *error, when it holds no file list for the target.
bool ReadReferencePublication(const std::filesystem::path& publishedRoot, const std::string& strTarget,
                              Publication* out, std::string* error);

// Sets the list verdict of every server that gave a list: against reference, or without one
// against the publication held by more of them than any other. False when there is no
// reference and no such publication.
bool JudgePublications(std::vector<ServerCheck>* checks, const Publication* reference);
