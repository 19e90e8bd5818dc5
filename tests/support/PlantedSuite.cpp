// A suite that dies in the middle of its tests, in the way PELLARIN_PLANTED names, so that the
// test rig can be shown to report each death as a failure (see support/planted.cmake):
//   exit   exits with status 0, as a stray exit() in the code under test would
//   crash  writes through a null pointer
//   wait   writes "planted-running" in the working directory, then waits to be killed from
//          outside (support/kill_planted.py)
// Without PELLARIN_PLANTED every test passes.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

namespace {

// Long enough for the slowest start under emulation to be killed; bounded, so a driver that
// never kills cannot hang the run.
constexpr auto kLongestWait = std::chrono::minutes(10);

std::string Mode() {
  const char* mode = std::getenv("PELLARIN_PLANTED");
  return mode != nullptr ? mode : "";
}

TEST(Planted, Before) { SUCCEED(); }

TEST(Planted, DiesHere) {
  const std::string mode = Mode();
  if (mode == "exit") std::exit(0);
  if (mode == "crash") {
    volatile int* nowhere = nullptr;
    *nowhere = 1;
  }
  if (mode == "wait") {
    std::ofstream("planted-running") << "running\n";
    std::this_thread::sleep_for(kLongestWait);
  }
}

TEST(Planted, After) { SUCCEED(); }

}  // namespace
