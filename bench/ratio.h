#pragma once
// The ratio counters of the benchmarks: the measured work and its plain floor
// run back to back, `repeats` of each per iteration, so both see the same
// machine; the counter is the measured time over the floor's.

#include <benchmark/benchmark.h>

#include <chrono>

template <class Measured, class Floor>
void SetRatioCounter(benchmark::State& state, const char* counter, int repeats, Measured measured, Floor floor) {
  using Clock = std::chrono::steady_clock;
  double measuredSeconds = 0.0, floorSeconds = 0.0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    for (int i = 0; i < repeats; ++i) measured();
    const auto t1 = Clock::now();
    for (int i = 0; i < repeats; ++i) floor();
    const auto t2 = Clock::now();
    measuredSeconds += std::chrono::duration<double>(t1 - t0).count();
    floorSeconds += std::chrono::duration<double>(t2 - t1).count();
  }
  state.counters[counter] = floorSeconds > 0.0 ? measuredSeconds / floorSeconds : 0.0;
}
