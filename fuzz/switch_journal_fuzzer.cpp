// Any byte string as the journal of a release switch: the parse must end, whatever it accepts
// must name only paths a switch may touch, and it must read back the same after being written.
#include <cstdint>
#include <cstdlib>

#include "engine/SwitchJournal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  SwitchJournal journal;
  if (!ParseSwitchJournal(reinterpret_cast<const char*>(data), size, &journal)) return 0;
  if (!IsSafeSwitchJournal(journal)) abort();
  std::string again = FormatSwitchJournal(journal);
  // The form is exact: what was accepted is written back byte for byte.
  if (again.size() != size || again.compare(0, size, reinterpret_cast<const char*>(data), size) != 0) abort();
  return 0;
}
