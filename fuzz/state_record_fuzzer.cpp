// Any byte string as a target's state record: the parse must end, and whatever it accepts must
// name only paths a run could have written and read back the same after being written.
#include <cstdint>
#include <cstdlib>

#include "engine/StateRecord.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  StateRecord rec;
  if (!ParseStateRecord(reinterpret_cast<const char*>(data), size, &rec)) return 0;
  for (const auto& [path, entry] : rec.entries) {
    if (path.empty() || path.size() > kMaxStatePath || entry.stamp.bDirectory) abort();
    for (unsigned char c : path)
      if (c < 0x20 || c == 0x7F) abort();
  }
  std::string again = FormatStateRecord(rec);
  // The form is exact: what was accepted is written back byte for byte.
  if (again.size() != size || again.compare(0, size, reinterpret_cast<const char*>(data), size) != 0) abort();
  return 0;
}
