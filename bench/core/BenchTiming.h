// Timing for the core benchmarks: seconds since a point, and the best of a few runs.
#pragma once

#include <chrono>

inline double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Best of a few runs: the least disturbed by the other work on a shared machine.
template <typename F>
double BestOf(int runs, F f) {
  double best = 1e30;
  for (int i = 0; i < runs; ++i) {
    auto t = std::chrono::steady_clock::now();
    f();
    double s = Seconds(t);
    if (s < best) best = s;
  }
  return best;
}
