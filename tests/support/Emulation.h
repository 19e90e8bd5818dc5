// Under qemu's user-mode emulation (scripts/windows-build emulate) a Windows program runs many
// times slower than on the machine itself, and a few of Wine's own mechanisms fail there. A test
// that judges timing (a wait that must end within a bound, a throttle), or one that the
// emulation is known not to run, is left out there: it prints a "[ LEFT OUT ]" line naming
// itself and why (scripts/run-tests repeats those lines at the end of the run) and is skipped.
// Each is still run wherever the Windows builds run on the machine itself.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace pellarin_test {

// True in a run under the emulation.
inline bool IsEmulated() {
  const char* emulated = std::getenv("PELLARIN_EMULATED");
  return emulated != nullptr && emulated[0] == '1';
}

}  // namespace pellarin_test

#define PELLARIN_LEAVE_OUT_WHEN_EMULATED_(kind, why)                                             \
  if (pellarin_test::IsEmulated()) {                                                             \
    std::printf("[ LEFT OUT ] %s.%s: under emulation, %s: %s\n",                                 \
                ::testing::UnitTest::GetInstance()->current_test_info()->test_suite_name(),      \
                ::testing::UnitTest::GetInstance()->current_test_info()->name(), (kind), (why)); \
    std::fflush(stdout);                                                                         \
    GTEST_SKIP() << (why);                                                                       \
  }

// Leaves out a test that judges timing.
#define SKIP_TIMING_WHEN_EMULATED(why) PELLARIN_LEAVE_OUT_WHEN_EMULATED_("where timing cannot be judged", why)

// Leaves out a test that the emulation cannot run: `why` names what fails there.
#define SKIP_WHERE_EMULATION_FAILS(why) PELLARIN_LEAVE_OUT_WHEN_EMULATED_("which cannot run it", why)
