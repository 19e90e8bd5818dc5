// How long a publication keeps the objects that an earlier one named and it does not: an updater
// that fetched the earlier file lists goes on fetching those objects until its run ends (hours
// on a slow line), a cafe's cache fills them as its players ask, and a mirror serves them until
// its next sync; none of them must meet a missing object because the publisher ran again. The
// publisher remembers when each such object left the publication in a small record beside the
// objects, "objects/retired", LF line ends:
//
//   pellarin-retired 1
//   <64 hex digits: the object's index SHA-256> <seconds since 1970 when it left the publication>
//
// Portable: no Windows header; no state.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

// The record's name below the objects directory.
extern const char kRetiredRecordName[];

// How long an object stays after it left the publication: the longest update (a whole large game
// over a line of 1 Mbit/s takes about a day), plus a day for a mirror synced once a day to take
// the publication that dropped it, plus a day to spare. Each further day keeps another day's
// changed content on every server.
constexpr uint64_t kKeepRetiredSeconds = 3 * 24 * 3600;

// Objects by name (64 hex digits), with the second each left the publication.
using RetiredObjects = std::map<std::string, uint64_t>;

// The record's text for retired, in its one form.
std::string FormatRetiredRecord(const RetiredObjects& retired);

// Reads a record into *out (replacing it); false, with *out empty, for any text but the one form.
bool ParseRetiredRecord(const std::string& text, RetiredObjects* out);

// What becomes of the objects of the publication in place.
struct RetentionPlan {
  RetiredObjects keep;            // carried into the new publication, with the second each left
  std::vector<std::string> drop;  // past their time: left behind with the older publication
};

// Decides, at the second nNow, for every object present in the publication in place that the new
// one does not name: it stays while less than nKeepSeconds have passed since it left (the second
// record names, or nNow for one that leaves now or that no record names), and goes after. A time
// in the record later than nNow (a clock set back) counts as nNow, so no object stays for longer
// than nKeepSeconds from now.
RetentionPlan PlanRetention(const std::set<std::string>& named, const std::set<std::string>& present,
                            const RetiredObjects& record, uint64_t nNow, uint64_t nKeepSeconds);
