// The engine arena against the system allocator on the engine's typical
// request mix: list nodes and small records, objects, and the odd buffer,
// freed in a shuffled order while others stay live.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "bench/ratio.h"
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

// `full` runs once every request is made, before the live blocks are freed.
template <class Alloc, class Free, class Full>
void RunWorkload(Alloc alloc, Free free, Full full) {
  const Workload& w = TheWorkload();
  std::vector<void*> live(kLive, nullptr);
  for (std::size_t i = 0; i < kOperations; ++i) {
    void*& slot = live[w.victims[i]];
    if (slot) free(slot);
    slot = alloc(w.sizes[i]);
    benchmark::DoNotOptimize(slot);
  }
  full();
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

template <class Full>
void RunArena(Full full) {
  MemoryManager& arena = Arena();
  RunWorkload([&arena](std::size_t size) { return arena.Alloc(size, 0, true); },
              [&arena](void* block) { arena.Free(block); }, full);
}
void RunArena() {
  RunArena([] {});
}

void RunSystem() {
  RunWorkload([](std::size_t size) { return std::malloc(size); }, [](void* block) { std::free(block); }, [] {});
}

// "free_blocks": the arena's free list once every request is made (each
// allocation walks it whole unless it meets a block of the exact size).
void BM_ArenaMixedSizes(benchmark::State& state) {
  std::size_t freeBlocks = 0;
  for (auto _ : state) RunArena([&freeBlocks] { freeBlocks = Arena().GetStats().freeBlocks; });
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kOperations));
  state.counters["free_blocks"] = static_cast<double>(freeBlocks);
}
BENCHMARK(BM_ArenaMixedSizes)->Unit(benchmark::kMillisecond);

void BM_SystemMixedSizes(benchmark::State& state) {
  for (auto _ : state) RunSystem();
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kOperations));
}
BENCHMARK(BM_SystemMixedSizes)->Unit(benchmark::kMillisecond);

// Both workloads in turn on the same requests; the counters are arena time /
// system time (below 1: the arena is faster), "arena_over_system" on the wall
// clock and "arena_over_system_cpu" on the thread's CPU clock.
void BM_ArenaOverSystemRatio(benchmark::State& state) {
  SetRatioCounter(state, "arena_over_system", 1, [] { RunArena(); }, [] { RunSystem(); });
}
BENCHMARK(BM_ArenaOverSystemRatio)->Unit(benchmark::kMillisecond);

}  // namespace
