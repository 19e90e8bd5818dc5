/*
 * Writes and reads the record of when objects left the publication. For each present object the
 * new publication does not name, it decides between keeping it with its leaving time and dropping
 * it. Parsing accepts the one form or nothing.
 */
#include "publish/ObjectRetention.h"

#include "engine/Manifest.h"

const char kRetiredRecordName[] = "retired";

namespace {

const char kHeader[] = "pellarin-retired 1\n";

}  // namespace

std::string FormatRetiredRecord(const RetiredObjects& retired) {
  std::string text = kHeader;
  for (const auto& object : retired) text += object.first + " " + std::to_string(object.second) + "\n";
  return text;
}

bool ParseRetiredRecord(const std::string& text, RetiredObjects* out) {
  out->clear();
  // A missing header, a line with no space before its newline, a last line without a newline, an
  // unparsable digest or number, or a repeated name each empty *out and fail.
  if (text.compare(0, sizeof kHeader - 1, kHeader) != 0) return false;
  size_t at = sizeof kHeader - 1;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    size_t space = text.find(' ', at);
    Sha256Digest digest;
    uint64_t nLeft = 0;
    if (end == std::string::npos || space == std::string::npos || space > end ||
        !ParseHexDigest(text.substr(at, space - at), &digest) ||
        !ParseManifestNumber(text.substr(space + 1, end - space - 1), &nLeft) ||
        !out->emplace(text.substr(at, space - at), nLeft).second) {
      out->clear();
      return false;
    }
    at = end + 1;
  }
  return true;
}

RetentionPlan PlanRetention(const std::set<std::string>& named, const std::set<std::string>& present,
                            const RetiredObjects& record, uint64_t nNow, uint64_t nKeepSeconds) {
  RetentionPlan plan;
  for (const std::string& object : present) {
    if (named.count(object) != 0) continue;
    auto it = record.find(object);
    // E.g. with nKeepSeconds 259200: an object that left 100000 s ago stays with that time; one
    // that left 300000 s ago is dropped.
    uint64_t nLeft = it != record.end() && it->second < nNow ? it->second : nNow;
    if (nNow - nLeft < nKeepSeconds)
      plan.keep.emplace(object, nLeft);
    else
      plan.drop.push_back(object);
  }
  return plan;
}
