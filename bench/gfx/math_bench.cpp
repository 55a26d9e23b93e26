// Throughput of the engine's matrix product and point/direction transforms
// against a plain loop computing the same formula, reported as a ratio
// (engine time / plain time; below 1 means the engine routine is faster).
//
// Usage: bench_gfx_math [iterations-scale]

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "gfx/core/engine.h"
#include "gfx/core/math_cpu.h"
#include "gfx/core/math_matrix.h"
#include "gfx/core/vector.h"

namespace {

using Clock = std::chrono::steady_clock;

// Keeps results observable so that the loops are not optimised away.
volatile float g_sink;

template <typename Fn>
double BestSeconds(Fn&& fn, int repeats = 5) {
  double best = 1e30;
  for (int r = 0; r < repeats; ++r) {
    const auto start = Clock::now();
    fn();
    const double s = std::chrono::duration<double>(Clock::now() - start).count();
    if (s < best) best = s;
  }
  return best;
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

void PlainMultiply(GfxMatrix* d, const GfxMatrix* a, const GfxMatrix* b) {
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

void PlainTransformPoints(GfxV3d* dst, const GfxV3d* src, std::int32_t n, const GfxMatrix* m) {
  for (std::int32_t i = 0; i < n; ++i) {
    const float x = src[i].x, y = src[i].y, z = src[i].z;
    dst[i].x = x * m->right.x + y * m->up.x + z * m->at.x + m->pos.x;
    dst[i].y = x * m->right.y + y * m->up.y + z * m->at.y + m->pos.y;
    dst[i].z = x * m->right.z + y * m->up.z + z * m->at.z + m->pos.z;
  }
}

void PlainTransformVectors(GfxV3d* dst, const GfxV3d* src, std::int32_t n, const GfxMatrix* m) {
  for (std::int32_t i = 0; i < n; ++i) {
    const float x = src[i].x, y = src[i].y, z = src[i].z;
    dst[i].x = x * m->right.x + y * m->up.x + z * m->at.x;
    dst[i].y = x * m->right.y + y * m->up.y + z * m->at.y;
    dst[i].z = x * m->right.z + y * m->up.z + z * m->at.z;
  }
}

void Report(const char* what, double engine, double plain, double items) {
  std::printf("%-34s engine %8.2f Mitems/s  plain %8.2f Mitems/s  ratio %.2f\n", what, items / engine / 1e6,
              items / plain / 1e6, engine / plain);
}

void BenchMultiply(const char* name, GfxMatrixMultiplyFn fn, int scale) {
  GfxMatrixSetMultiplyFunction(fn);
  constexpr int kMatrices = 256;
  std::vector<GfxMatrix> a(kMatrices), b(kMatrices), d(kMatrices);
  for (int i = 0; i < kMatrices; ++i) {
    a[i] = MakeMatrix(0.001f * i);
    b[i] = MakeMatrix(0.002f * i);
  }
  const int rounds = 2000 * scale;
  const double engine = BestSeconds([&] {
    for (int r = 0; r < rounds; ++r)
      for (int i = 0; i < kMatrices; ++i) GfxMatrixMultiply(&d[i], &a[i], &b[(i + r) & (kMatrices - 1)]);
    g_sink = d[7].pos.x;
  });
  const double plain = BestSeconds([&] {
    for (int r = 0; r < rounds; ++r)
      for (int i = 0; i < kMatrices; ++i) PlainMultiply(&d[i], &a[i], &b[(i + r) & (kMatrices - 1)]);
    g_sink = d[7].pos.x;
  });
  Report(name, engine, plain, static_cast<double>(rounds) * kMatrices);
  GfxMatrixSetMultiplyFunction(nullptr);
}

void BenchTransforms(const char* name, const GfxCpuFeatures& features, bool install, int scale) {
  if (install) {
    GfxMathInstallProcessorRoutines(features);
  } else {
    GfxVectorSetTransformFunctions(nullptr, nullptr, nullptr, nullptr);
  }
  constexpr std::int32_t kPoints = 4096;
  std::vector<GfxV3d> src(kPoints), dst(kPoints);
  for (std::int32_t i = 0; i < kPoints; ++i) src[i] = GfxV3d{i * 0.5f, 1.0f - i * 0.25f, i * 0.125f};
  const GfxMatrix m = MakeMatrix(0.3f);
  const int rounds = 500 * scale;
  const double items = static_cast<double>(rounds) * kPoints;
  char label[64];

  double engine = BestSeconds([&] {
    for (int r = 0; r < rounds; ++r) GfxV3dTransformPoints(dst.data(), src.data(), kPoints, &m);
    g_sink = dst[9].x;
  });
  double plain = BestSeconds([&] {
    for (int r = 0; r < rounds; ++r) PlainTransformPoints(dst.data(), src.data(), kPoints, &m);
    g_sink = dst[9].x;
  });
  std::snprintf(label, sizeof(label), "points (%s)", name);
  Report(label, engine, plain, items);
  const double plainPoints = plain;

  engine = BestSeconds([&] {
    for (int r = 0; r < rounds; ++r) GfxV3dTransformVectors(dst.data(), src.data(), kPoints, &m);
    g_sink = dst[9].x;
  });
  plain = BestSeconds([&] {
    for (int r = 0; r < rounds; ++r) PlainTransformVectors(dst.data(), src.data(), kPoints, &m);
    g_sink = dst[9].x;
  });
  std::snprintf(label, sizeof(label), "directions (%s)", name);
  Report(label, engine, plain, items);

  engine = BestSeconds([&] {
    for (int r = 0; r < rounds; ++r)
      for (std::int32_t i = 0; i < kPoints; ++i) GfxV3dTransformPoint(&dst[i], &src[i], &m);
    g_sink = dst[9].x;
  });
  std::snprintf(label, sizeof(label), "single points (%s)", name);
  Report(label, engine, plainPoints, items);
  if (install) GfxMathRestoreProcessorState(features);
}

}  // namespace

int main(int argc, char** argv) {
  const int scale = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1;
  // Memory functions and module registry only; no device is needed.
  if (!GfxEngineInit(nullptr, 0, 4096) || !GfxVectorOpen() || !GfxMatrixOpen()) {
    std::fprintf(stderr, "math modules failed to open\n");
    return 1;
  }
  const GfxCpuFeatures cpu = GfxCpuDetectFeatures();
  std::printf("processor: sse %d, sse2 %d, 3dnow %d\n", cpu.sse, cpu.sse2, cpu.amd3DNow);

  BenchMultiply("multiply (portable)", nullptr, scale);
  BenchMultiply("multiply (x87 routine)", GfxX87MatrixMultiply, scale);
  BenchTransforms("portable", cpu, false, scale);
  BenchTransforms("x87 family", GfxCpuFeatures{0, 0, 0}, true, scale);
  if (cpu.sse) BenchTransforms("first sse family", GfxCpuFeatures{1, 0, 0}, true, scale);
  if (cpu.sse2) BenchTransforms("second sse family", GfxCpuFeatures{1, 1, 0}, true, scale);

  GfxMatrixClose();
  GfxVectorClose();
  GfxEngineTerm();
  return 0;
}
