// Under qemu's user-mode emulation (scripts/windows-build emulate) a Windows program runs many
// times slower than on the machine itself: a test that judges timing (a wait that must end
// within a bound, a throttle) is left out there, saying why in the test output.
//
// It returns from the test rather than calling GTEST_SKIP: GoogleTest reports a skip through
// OutputDebugString too, which under the emulation leaves a 32-bit program of posix threads
// hanging or crashing at its exit.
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

#define SKIP_TIMING_WHEN_EMULATED(why)                                                        \
  if (pellarin_test::IsEmulated()) {                                                          \
    std::printf("[ LEFT OUT ] %s.%s: under emulation, where timing cannot be judged: %s\n",   \
                ::testing::UnitTest::GetInstance()->current_test_info()->test_suite_name(), \
                ::testing::UnitTest::GetInstance()->current_test_info()->name(), (why));    \
    std::fflush(stdout);                                                                      \
    return;                                                                                   \
  }
