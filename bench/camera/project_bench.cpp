// ProjectOnPath on a sampled path of 1,000 and 10,000 samples (a helix), as a
// ratio to a plain nearest-sample scan over the same samples in the same run
// (project_over_scan). Expected: both O(samples); the projection adds only its
// refinement next to the nearest sample, so the ratio stays near 1 at both sizes.

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "bench/ratio.h"
#include "camera/curve.h"
#include "core/io/stream_memory.h"
#include "tests/support/kwn_writer.h"

namespace {

struct Path {
  explicit Path(int n) {
    kwn::KwnBytes out;
    out.U8(1).F32(static_cast<float>(n - 1) * 0.1f).F32(0.0f).U8(0).U32(0).U32(static_cast<std::uint32_t>(n));
    for (int i = 0; i < n; ++i) {
      const float a = 0.01f * static_cast<float>(i);
      samples.emplace_back(10.0f * std::cos(a), 0.01f * static_cast<float>(i), 10.0f * std::sin(a));
      out.F32(samples.back().x).F32(samples.back().y).F32(samples.back().z);
    }
    kwn::Bytes data = out.Take();
    CKMemoryBlock block;
    block.Borrow(data.data(), static_cast<std::int32_t>(data.size()));
    CKMemoryStream in;
    in.SetAccessMode(kAccessRead);
    in.Open(&block, 0, 0);
    curve.Load(&in, kModeLevel);
    in.Close();
  }
  CKSpline4L curve;
  std::vector<CKVector3> samples;
};

int NearestSample(const std::vector<CKVector3>& samples, const CKVector3& p) {
  int best = 0;
  float bestD = 3.4e38f;
  for (int i = 0; i < static_cast<int>(samples.size()); ++i) {
    const float dx = p.x - samples[i].x, dy = p.y - samples[i].y, dz = p.z - samples[i].z;
    const float d = dx * dx + dy * dy + dz * dz;
    if (d < bestD) {
      bestD = d;
      best = i;
    }
  }
  return best;
}

void BM_ProjectOnPath(benchmark::State& state) {
  const Path path(static_cast<int>(state.range(0)));
  int k = 0;
  const auto point = [&]() {
    k = (k + 37) % 1000;
    return CKVector3(9.0f * std::cos(0.013f * k), 0.5f, 11.0f * std::sin(0.013f * k));
  };
  float sink = 0.0f;
  SetRatioCounter(
      state, "project_over_scan", 20, [&]() { sink += path.curve.ProjectOnPath(point(), true); },
      [&]() { sink += static_cast<float>(NearestSample(path.samples, point())); });
  benchmark::DoNotOptimize(sink);
  state.SetItemsProcessed(state.iterations() * 20);
}
BENCHMARK(BM_ProjectOnPath)->Arg(1000)->Arg(10000);

}  // namespace
