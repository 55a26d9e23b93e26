// The engine arena against the system allocator on the engine's typical
// request mix: list nodes and small records, objects, and the odd buffer,
// freed in a shuffled order while others stay live.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "core/runtime/memory.h"

namespace {

constexpr std::size_t kLive = 4096;
constexpr std::size_t kOperations = 1 << 16;

struct Workload {
  std::vector<std::size_t> sizes;
  std::vector<std::uint32_t> victims;
};

const Workload& TheWorkload() {
  static const Workload workload = [] {
    Workload w;
    std::uint32_t state = 12345;
    auto next = [&state] {
      state = state * 214013u + 2531011u;
      return (state >> 16) & 0x7FFFu;
    };
    for (std::size_t i = 0; i < kOperations; ++i) {
      const std::uint32_t kind = next() % 100;
      std::size_t size;
      if (kind < 60) size = 8 + next() % 40;          // nodes and small records
      else if (kind < 95) size = 64 + next() % 448;   // engine objects
      else size = 1024 + next() % 7168;               // buffers
      w.sizes.push_back(size);
      w.victims.push_back(next() % kLive);
    }
    return w;
  }();
  return workload;
}

template <class Alloc, class Free>
void RunWorkload(Alloc alloc, Free free) {
  const Workload& w = TheWorkload();
  std::vector<void*> live(kLive, nullptr);
  for (std::size_t i = 0; i < kOperations; ++i) {
    void*& slot = live[w.victims[i]];
    if (slot) free(slot);
    slot = alloc(w.sizes[i]);
    benchmark::DoNotOptimize(slot);
  }
  for (void* block : live)
    if (block) free(block);
}

MemoryManager& Arena() {
  static MemoryManager* manager = [] {
    auto* made = new MemoryManager();
    made->CreateArena(kArenaSize, MemoryManager::Backing::Arena);
    return made;
  }();
  return *manager;
}

void RunArena() {
  MemoryManager& arena = Arena();
  RunWorkload([&arena](std::size_t size) { return arena.Alloc(size, 0, true); },
              [&arena](void* block) { arena.Free(block); });
}

void RunSystem() {
  RunWorkload([](std::size_t size) { return std::malloc(size); }, [](void* block) { std::free(block); });
}

void BM_ArenaMixedSizes(benchmark::State& state) {
  for (auto _ : state) RunArena();
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kOperations));
}
BENCHMARK(BM_ArenaMixedSizes)->Unit(benchmark::kMillisecond);

void BM_SystemMixedSizes(benchmark::State& state) {
  for (auto _ : state) RunSystem();
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kOperations));
}
BENCHMARK(BM_SystemMixedSizes)->Unit(benchmark::kMillisecond);

// Both workloads back to back; the counter is arena time / system time (below 1: the arena is faster).
void BM_ArenaOverSystemRatio(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  double arenaSeconds = 0.0, systemSeconds = 0.0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    RunArena();
    const auto t1 = Clock::now();
    RunSystem();
    const auto t2 = Clock::now();
    arenaSeconds += std::chrono::duration<double>(t1 - t0).count();
    systemSeconds += std::chrono::duration<double>(t2 - t1).count();
  }
  state.counters["arena_over_system"] = systemSeconds > 0.0 ? arenaSeconds / systemSeconds : 0.0;
}
BENCHMARK(BM_ArenaOverSystemRatio)->Unit(benchmark::kMillisecond);

}  // namespace
