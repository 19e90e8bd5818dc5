// Under qemu's user-mode emulation (scripts/windows-build emulate) a Windows program runs many
// times slower than on the machine itself: a test that judges timing (a wait that must end
// within a bound, a throttle) leaves that test out there, saying why in the test output.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>

#define SKIP_TIMING_WHEN_EMULATED(why)                                       \
  if (const char* emulated = std::getenv("PELLARIN_EMULATED");               \
      emulated != nullptr && emulated[0] == '1')                             \
  GTEST_SKIP() << "left out under emulation, where timing cannot be judged: " << (why)
