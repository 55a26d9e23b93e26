// The static fog box's farthest-first order: 4,096 particles shown at 4
// placements, each placement's records sorted by camera distance with the
// box's own sort (records and 16 bytes of tank data swapped together),
// against std::sort of the same distances. The counter sort_over_std is the
// ratio of the two times in one run; the distances are those of a camera
// walking past the boxes, so each frame starts from last frame's order.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "core/runtime/random.h"
#include "render/fog_box_node_fx.h"

namespace {

constexpr std::uint32_t kFogParticles = 4096;
constexpr std::uint32_t kFogPlacements = 4;

struct TankSlot {
  float m_afPosition[3];
  std::uint8_t m_au8Colour[4];
};

void FogBoxSortVersusStdSort(benchmark::State& state) {
  SeedRandom(11);
  std::vector<float> points(3 * kFogParticles);
  for (float& p : points) p = static_cast<float>(RandomInt()) / 327.67f;
  std::vector<FogBoxOrder> order(kFogParticles * kFogPlacements);
  std::vector<TankSlot> tank(kFogParticles * kFogPlacements);
  for (std::uint32_t i = 0; i < order.size(); ++i)
    order[i] = FogBoxOrder{i % kFogParticles, static_cast<std::uint16_t>(i % kFogParticles)};
  std::vector<float> dist(kFogParticles * kFogPlacements);
  std::vector<float> plain(kFogParticles);
  double sortSeconds = 0.0, stdSeconds = 0.0;
  float eye = 0.0f;
  using Clock = std::chrono::steady_clock;
  for (auto _ : state) {
    eye += 1.0f;
    const auto t0 = Clock::now();
    for (std::uint32_t b = 0; b < kFogPlacements; ++b) {
      float* d = &dist[b * kFogParticles];
      for (std::uint32_t p = 0; p < kFogParticles; ++p) {
        const float x = points[3 * p] + 100.0f * static_cast<float>(b) - eye;
        d[p] = x * x + points[3 * p + 1] * points[3 * p + 1] + points[3 * p + 2] * points[3 * p + 2];
      }
      TankSlot* slots = &tank[b * kFogParticles];
      FogBoxSortFarthestFirst(&order[b * kFogParticles], kFogParticles, d,
                              [slots](std::uint32_t a, std::uint32_t c) { std::swap(slots[a], slots[c]); });
    }
    const auto t1 = Clock::now();
    for (std::uint32_t b = 0; b < kFogPlacements; ++b) {
      std::memcpy(plain.data(), &dist[b * kFogParticles], sizeof(float) * kFogParticles);
      std::sort(plain.begin(), plain.end(), std::greater<float>());
      benchmark::DoNotOptimize(plain.data());
    }
    const auto t2 = Clock::now();
    sortSeconds += std::chrono::duration<double>(t1 - t0).count();
    stdSeconds += std::chrono::duration<double>(t2 - t1).count();
  }
  state.counters["sort_over_std"] = stdSeconds > 0.0 ? sortSeconds / stdSeconds : 0.0;
}
BENCHMARK(FogBoxSortVersusStdSort);

}  // namespace
