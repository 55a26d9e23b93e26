// Frames per second of the driver's camera frame on the software device at
// 800x600 on the calling thread: clear and present alone, and with 2D
// immediate-mode quads (two triangles each, 32x32 pixels, spread over the
// frame). Reported time is per frame; the counters give frames and quads per
// second.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "bench/gfx/headless_engine.h"
#include "gfx/core/camera.h"
#include "gfx/core/d3d9/render_state.h"
#include "gfx/core/im2d.h"
#include "gfx/core/raster.h"
#include "platform/d3d9/d3d9_types.h"

namespace {

constexpr int kFrameWidth = 800, kFrameHeight = 600;

// The engine started on the Direct3D 9 driver with a camera covering an
// 800x600 headless window.
class CameraFrameBench {
 public:
  CameraFrameBench() : m_pCamera(m_Engine.Camera()) {}

  bool Ok() const { return m_pCamera != nullptr; }

  void Frame(std::vector<GfxIm2DVertex>* quads) {
    static const std::uint8_t kBackground[4] = {16, 32, 64, 255};
    if (GfxCameraBeginUpdate(m_pCamera)) {
      GfxCameraClear(m_pCamera, kBackground, kGfxCameraClearImage | kGfxCameraClearZ);
      if (quads && !quads->empty())
        GfxIm2DRenderPrimitive(kGfxPrimitiveTriList, quads->data(), static_cast<std::int32_t>(quads->size()));
      GfxCameraEndUpdate(m_pCamera);
    }
    void* window = m_Engine.Window();
    GfxRasterShowRaster(m_pCamera->m_pFrameBuffer, &window, 0);
  }

 private:
  benchgfx::HeadlessEngine m_Engine{"CameraFrameBench", kFrameWidth, kFrameHeight, 4096};
  GfxCamera* m_pCamera;
};

// Quads laid out row by row over the frame, two triangles each.
std::vector<GfxIm2DVertex> MakeQuads(int count) {
  std::vector<GfxIm2DVertex> vertices;
  vertices.reserve(static_cast<std::size_t>(count) * 6);
  constexpr int kSize = 32, kColumns = kFrameWidth / kSize, kRows = kFrameHeight / kSize;
  for (int i = 0; i < count; ++i) {
    const float x = static_cast<float>((i % kColumns) * kSize);
    const float y = static_cast<float>(((i / kColumns) % kRows) * kSize);
    const std::uint32_t colour = 0xFF000000u | static_cast<std::uint32_t>(i * 2654435761u >> 8);
    const GfxIm2DVertex a{x, y, 0.5f, 1.0f, colour, 0, 0}, b{x + kSize, y, 0.5f, 1.0f, colour, 1, 0},
        c{x + kSize, y + kSize, 0.5f, 1.0f, colour, 1, 1}, d{x, y + kSize, 0.5f, 1.0f, colour, 0, 1};
    vertices.insert(vertices.end(), {a, b, c, a, c, d});
  }
  return vertices;
}

void BM_CameraFrameClearPresent(benchmark::State& state) {
  CameraFrameBench bench;
  if (!bench.Ok()) {
    state.SkipWithError("the engine did not start");
    return;
  }
  for (auto _ : state) bench.Frame(nullptr);
  state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CameraFrameClearPresent)->Unit(benchmark::kMillisecond);

void BM_CameraFrameIm2DQuads(benchmark::State& state) {
  CameraFrameBench bench;
  if (!bench.Ok()) {
    state.SkipWithError("the engine did not start");
    return;
  }
  std::vector<GfxIm2DVertex> quads = MakeQuads(static_cast<int>(state.range(0)));
  GfxD3D9SetCullMode(d3d9::D3DCULL_NONE);
  for (auto _ : state) bench.Frame(&quads);
  state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["quads/s"] =
      benchmark::Counter(static_cast<double>(state.iterations() * state.range(0)), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CameraFrameIm2DQuads)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace
