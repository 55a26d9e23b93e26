// Throughput of the engine's matrix product and point/direction transforms
// against a plain loop computing the same formula. Each benchmark's reported
// time is the engine routine's (manual timing); the plain loop takes turns
// with it on the same data within every iteration (bench/ratio.h), and the
// counters are engine time / plain time, "ratio" on the wall clock and
// "ratio_cpu" on the thread's CPU clock (below 1: the engine routine is
// faster).

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "bench/ratio.h"
#include "gfx/core/engine.h"
#include "gfx/core/math_cpu.h"
#include "gfx/core/math_matrix.h"
#include "gfx/core/vector.h"

namespace {

// The math modules need the engine's memory functions; no device is opened.
// The engine stays initialised for the life of the process.
bool EnsureMathModules() {
  static const bool ok = GfxEngineInit(nullptr, 0, 4096) != 0 && GfxVectorOpen() != nullptr &&
                         GfxMatrixOpen() != nullptr;
  return ok;
}

GfxMatrix MakeMatrix(float seed) {
  GfxMatrix m{};
  m.right = {0.8f + seed, 0.6f, 0.0f};
  m.up = {-0.6f, 0.8f, seed};
  m.at = {0.0f, -seed, 1.0f};
  m.pos = {seed * 3.0f, 2.0f, -1.0f};
  m.type = 0;
  return m;
}

// Out of line, like the engine's product, on distinct matrices.
[[gnu::noinline]] void PlainMultiply(GfxMatrix* __restrict d, const GfxMatrix* __restrict a,
                                     const GfxMatrix* __restrict b) {
  const GfxV3d* ar[4] = {&a->right, &a->up, &a->at, &a->pos};
  GfxV3d* dr[4] = {&d->right, &d->up, &d->at, &d->pos};
  for (int i = 0; i < 4; ++i) {
    const GfxV3d r = *ar[i];
    dr[i]->x = r.x * b->right.x + r.y * b->up.x + r.z * b->at.x;
    dr[i]->y = r.x * b->right.y + r.y * b->up.y + r.z * b->at.y;
    dr[i]->z = r.x * b->right.z + r.y * b->up.z + r.z * b->at.z;
  }
  d->pos.x += b->pos.x;
  d->pos.y += b->pos.y;
  d->pos.z += b->pos.z;
}

// Out of line, so that its code does not depend on where the benchmark's
// loop inlines it (inlined, the compiler vectorised it in one harness and not
// in another, a 3x swing); its buffers are distinct and the matrix is read
// once, so it vectorises wherever it is called.
[[gnu::noinline]] void PlainTransform(GfxV3d* __restrict dst, const GfxV3d* __restrict src, std::int32_t n,
                                      const GfxMatrix* m, bool points) {
  const float w = points ? 1.0f : 0.0f;
  const GfxV3d r = m->right, u = m->up, a = m->at;
  const GfxV3d t{w * m->pos.x, w * m->pos.y, w * m->pos.z};
  for (std::int32_t i = 0; i < n; ++i) {
    const float x = src[i].x, y = src[i].y, z = src[i].z;
    dst[i].x = x * r.x + y * u.x + z * a.x + t.x;
    dst[i].y = x * r.y + y * u.y + z * a.y + t.y;
    dst[i].z = x * r.z + y * u.z + z * a.z + t.z;
  }
}

// Runs of the engine routine per iteration.
constexpr int kRunsPerIteration = 16;

template <typename Engine, typename Plain>
void RunPair(benchmark::State& state, std::int64_t itemsPerRun, Engine&& engine, Plain&& plain) {
  const benchratio::PairSpent spent = benchratio::TimeInterleaved(state, kRunsPerIteration, engine, plain, true);
  state.SetItemsProcessed(spent.measured.calls * itemsPerRun);
  benchratio::SetRatioCounters(state, "ratio", spent);
}

// Arg 0: the portable product; 1: the routine installed at engine start.
void BM_MatrixMultiply(benchmark::State& state) {
  if (!EnsureMathModules()) return state.SkipWithError("math modules failed to open");
  GfxMatrixSetMultiplyFunction(state.range(0) == 0 ? nullptr : GfxX87MatrixMultiply);
  constexpr int kMatrices = 256;
  std::vector<GfxMatrix> a(kMatrices), b(kMatrices), d(kMatrices);
  for (int i = 0; i < kMatrices; ++i) {
    a[i] = MakeMatrix(0.001f * i);
    b[i] = MakeMatrix(0.002f * i);
  }
  RunPair(
      state, kMatrices,
      [&] {
        for (int i = 0; i < kMatrices; ++i) GfxMatrixMultiply(&d[i], &a[i], &b[kMatrices - 1 - i]);
        benchmark::DoNotOptimize(d.data());
      },
      [&] {
        for (int i = 0; i < kMatrices; ++i) PlainMultiply(&d[i], &a[i], &b[kMatrices - 1 - i]);
        benchmark::DoNotOptimize(d.data());
      });
  GfxMatrixSetMultiplyFunction(nullptr);
}
BENCHMARK(BM_MatrixMultiply)->Arg(0)->Arg(1)->UseManualTime();

// Arg 0: portable routines; 1: x87 family; 2: first SSE family; 3: second.
bool InstallFamily(std::int64_t family) {
  const GfxCpuFeatures cpu = GfxCpuDetectFeatures();
  switch (family) {
    case 0:
      GfxVectorSetTransformFunctions(nullptr, nullptr, nullptr, nullptr);
      return true;
    case 1:
      GfxMathInstallProcessorRoutines(GfxCpuFeatures{0, 0, 0});
      return true;
    case 2:
      if (!cpu.sse) return false;
      GfxMathInstallProcessorRoutines(GfxCpuFeatures{1, 0, 0});
      return true;
    default:
      if (!cpu.sse2) return false;
      GfxMathInstallProcessorRoutines(GfxCpuFeatures{1, 1, 0});
      return true;
  }
}

void UninstallFamily(std::int64_t family) {
  if (family != 0) GfxMathRestoreProcessorState(GfxCpuFeatures{family >= 2 ? 1 : 0, family >= 3 ? 1 : 0, 0});
  GfxVectorSetTransformFunctions(nullptr, nullptr, nullptr, nullptr);
  GfxMatrixSetMultiplyFunction(nullptr);
}

void TransformBench(benchmark::State& state, bool points) {
  if (!EnsureMathModules()) return state.SkipWithError("math modules failed to open");
  if (!InstallFamily(state.range(0))) return state.SkipWithError("family not supported by this processor");
  constexpr std::int32_t kCount = 4096;
  std::vector<GfxV3d> src(kCount), dst(kCount);
  for (std::int32_t i = 0; i < kCount; ++i) src[i] = GfxV3d{i * 0.5f, 1.0f - i * 0.25f, i * 0.125f};
  const GfxMatrix m = MakeMatrix(0.3f);
  RunPair(
      state, kCount,
      [&] {
        if (points) {
          GfxV3dTransformPoints(dst.data(), src.data(), kCount, &m);
        } else {
          GfxV3dTransformVectors(dst.data(), src.data(), kCount, &m);
        }
        benchmark::DoNotOptimize(dst.data());
      },
      [&] {
        PlainTransform(dst.data(), src.data(), kCount, &m, points);
        benchmark::DoNotOptimize(dst.data());
      });
  UninstallFamily(state.range(0));
}

void BM_TransformPoints(benchmark::State& state) { TransformBench(state, true); }
void BM_TransformVectors(benchmark::State& state) { TransformBench(state, false); }
BENCHMARK(BM_TransformPoints)->DenseRange(0, 3)->UseManualTime();
BENCHMARK(BM_TransformVectors)->DenseRange(0, 3)->UseManualTime();

}  // namespace
