#pragma once
// The ratio counters of the benchmarks: the measured work and its plain floor
// take turns on the same data within every iteration (measured, floor,
// measured, floor...), so that both meet the same machine: on a shared
// machine the speed drifts by tens of percent within a second, more than
// most differences measured. Each side is timed on the wall clock and on the
// calling thread's CPU clock (CLOCK_THREAD_CPUTIME_ID), which leaves out the
// time the thread waited for a processor. The counters are the measured
// side's time a call over the floor's, "<counter>" on the wall clock and
// "<counter>_cpu" on the thread's CPU clock. Work done on other threads is in
// neither side's CPU time: a benchmark whose work leaves the thread reads the
// wall figure.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <string>

namespace benchratio {

inline double ThreadCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

struct ClockCost {
  double wall = 0.0, cpu = 0.0;
};

// What one pair of clock readings adds to a run's wall and CPU seconds with
// nothing between them (the least of many tries): taken off every run, so
// that short runs are not inflated by the readings.
inline const ClockCost& ReadingCost() {
  static const ClockCost cost = [] {
    ClockCost least{1.0, 1.0};
    for (int i = 0; i < 200; ++i) {
      const double cpuBegin = ThreadCpuSeconds();
      const auto begin = std::chrono::steady_clock::now();
      const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
      const double cpu = ThreadCpuSeconds() - cpuBegin;
      least.wall = std::min(least.wall, wall);
      least.cpu = std::min(least.cpu, cpu);
    }
    return least;
  }();
  return cost;
}

// Wall and thread CPU seconds summed over the calls one side made.
struct Spent {
  double wall = 0.0, cpu = 0.0;
  std::int64_t calls = 0;
  // Runs `work` `count` times in a row under one pair of clock readings;
  // answers the wall seconds of this run.
  template <class Work>
  double Time(Work&& work, int count = 1) {
    const ClockCost& reading = ReadingCost();
    const double cpuBegin = ThreadCpuSeconds();
    const auto begin = std::chrono::steady_clock::now();
    for (int i = 0; i < count; ++i) work();
    const double seconds = std::max(
        0.0, std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count() - reading.wall);
    cpu += std::max(0.0, ThreadCpuSeconds() - cpuBegin - reading.cpu);
    wall += seconds;
    calls += count;
    return seconds;
  }
  // Seconds a call on each clock.
  double WallPerCall() const { return calls ? wall / static_cast<double>(calls) : 0.0; }
  double CpuPerCall() const { return calls ? cpu / static_cast<double>(calls) : 0.0; }
};

struct PairSpent {
  Spent measured, floor;
};

// A side's turn lasts at least this long where it can, short beside the
// machine's drift so that both sides meet the same machine.
constexpr double kMinTurnSeconds = 100e-6;

// The calls of one side that fill a turn: one untimed call (first-use
// set-ups, caches), then runs of growing length until one fills a turn.
template <class Work>
int CallsPerTurn(Work& work) {
  work();
  for (int calls = 1;; calls *= 4) {
    Spent probe;
    const double seconds = probe.Time(work, calls);
    if (seconds >= kMinTurnSeconds || calls >= (1 << 20)) {
      const double perCall = seconds / calls;
      return perCall > 0.0 ? static_cast<int>(std::clamp(kMinTurnSeconds / perCall + 1.0, 1.0, 1048576.0)) : calls;
    }
  }
}

// The benchmark's loop. Each side's turn is as many calls as fill
// kMinTurnSeconds (each side its own count); an iteration runs measured and
// floor turns alternately until the measured side made exactly `repeats`
// calls (its last turn, or every turn when `repeats` is smaller, shorter).
// The ratios are of the time a call. With `manualTime` the iteration's time
// is the measured side's wall time (for UseManualTime rows).
template <class Measured, class Floor>
PairSpent TimeInterleaved(benchmark::State& state, int repeats, Measured measured, Floor floor,
                          bool manualTime = false) {
  PairSpent spent;
  const int measuredTurn = CallsPerTurn(measured), floorTurn = CallsPerTurn(floor);
  for (auto _ : state) {
    double iterationSeconds = 0.0;
    for (int done = 0; done < repeats;) {
      const int calls = std::min(measuredTurn, repeats - done);
      iterationSeconds += spent.measured.Time(measured, calls);
      spent.floor.Time(floor, floorTurn);
      done += calls;
    }
    if (manualTime) state.SetIterationTime(iterationSeconds);
  }
  return spent;
}

// "<counter>" (wall) and "<counter>_cpu" (thread CPU): measured over floor.
inline void SetRatioCounters(benchmark::State& state, const std::string& counter, const PairSpent& spent) {
  const Spent& m = spent.measured;
  const Spent& f = spent.floor;
  state.counters[counter] = f.WallPerCall() > 0.0 ? m.WallPerCall() / f.WallPerCall() : 0.0;
  state.counters[counter + "_cpu"] = f.CpuPerCall() > 0.0 ? m.CpuPerCall() / f.CpuPerCall() : 0.0;
}

}  // namespace benchratio

template <class Measured, class Floor>
void SetRatioCounter(benchmark::State& state, const char* counter, int repeats, Measured measured, Floor floor) {
  benchratio::SetRatioCounters(state, counter, benchratio::TimeInterleaved(state, repeats, measured, floor));
}
