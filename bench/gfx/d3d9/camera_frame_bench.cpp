// Frames per second of the driver's camera frame on the software device at
// 800x600 on the calling thread: clear and present alone, and with 2D
// immediate-mode quads (two triangles each, 32x32 pixels, spread over the
// frame). Reported time is per frame; the counters give frames and quads per
// second.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "gfx/core/camera.h"
#include "gfx/core/d3d9/driver.h"
#include "gfx/core/d3d9/render_state.h"
#include "gfx/core/engine.h"
#include "gfx/core/im2d.h"
#include "gfx/core/raster.h"
#include "platform/d3d9/d3d9_types.h"
#include "platform/os/window.h"

namespace {

constexpr int kFrameWidth = 800, kFrameHeight = 600;

std::int32_t BenchRasterCreate(void* out, void*, std::int32_t flags) {
  static_cast<GfxRaster*>(out)->m_u8Type = static_cast<std::uint8_t>(flags & 0x7);
  return 1;
}
std::int32_t BenchRasterDestroy(void*, void*, std::int32_t) { return 1; }

os::LRESULT BenchProc(os::WindowHandle window, std::uint32_t message, os::WPARAM wparam, os::LPARAM lparam) {
  return os::DefWindowProc(window, message, wparam, lparam);
}

// The engine started on the Direct3D 9 driver with a camera covering an
// 800x600 headless window.
class CameraFrameBench {
 public:
  CameraFrameBench() {
    setenv("PLAYCORE_PLATFORM", "headless", 1);
    os::RegisterWindowClass("CameraFrameBench", BenchProc);
    m_Window = os::CreateWindow("CameraFrameBench", "bench", 0, 0, 0, kFrameWidth, kFrameHeight);
    GfxEngineSetDeviceDriver(GfxD3D9DeviceDriver());
    void* window = m_Window;
    m_bOk = GfxEngineInit(nullptr, 0, 4096) && GfxEngineOpen(&window) && GfxEngineStart();
    if (!m_bOk) return;
    // Camera and z-buffer rasters need no storage of their own; drivers
    // without raster functions get these.
    GfxStandardFunction* table = GfxEngineGetGlobals()->m_apfnStandardFunctions;
    if (table[kGfxStdRasterCreate] == GfxD3D9StandardFunctionDefault) table[kGfxStdRasterCreate] = BenchRasterCreate;
    if (table[kGfxStdRasterDestroy] == GfxD3D9StandardFunctionDefault) table[kGfxStdRasterDestroy] = BenchRasterDestroy;
    m_pCamera = GfxCameraCreate();
    m_pCamera->m_pFrameBuffer = GfxRasterCreate(kFrameWidth, kFrameHeight, 0, GfxRasterTypeCamera);
    m_pCamera->m_pZBuffer = GfxRasterCreate(kFrameWidth, kFrameHeight, 0, GfxRasterTypeZBuffer);
    m_bOk = m_pCamera->m_pFrameBuffer && m_pCamera->m_pZBuffer;
  }
  ~CameraFrameBench() {
    if (m_pCamera) {
      if (m_pCamera->m_pFrameBuffer) GfxRasterDestroy(m_pCamera->m_pFrameBuffer);
      if (m_pCamera->m_pZBuffer) GfxRasterDestroy(m_pCamera->m_pZBuffer);
      GfxCameraDestroy(m_pCamera);
    }
    if (GfxEngineGetState() == kGfxEngineStateStarted) GfxEngineStop();
    if (GfxEngineGetState() == kGfxEngineStateOpened) GfxEngineClose();
    if (GfxEngineGetState() == kGfxEngineStateInitialised) GfxEngineTerm();
    GfxEngineSetDeviceDriver(nullptr);
    os::DestroyWindow(m_Window);
    os::UnregisterWindowClass("CameraFrameBench");
  }

  bool Ok() const { return m_bOk; }

  void Frame(std::vector<GfxIm2DVertex>* quads) {
    static const std::uint8_t kBackground[4] = {16, 32, 64, 255};
    if (GfxCameraBeginUpdate(m_pCamera)) {
      GfxCameraClear(m_pCamera, kBackground, kGfxCameraClearImage | kGfxCameraClearZ);
      if (quads && !quads->empty())
        GfxIm2DRenderPrimitive(kGfxPrimitiveTriList, quads->data(), static_cast<std::int32_t>(quads->size()));
      GfxCameraEndUpdate(m_pCamera);
    }
    void* window = m_Window;
    GfxRasterShowRaster(m_pCamera->m_pFrameBuffer, &window, 0);
  }

 private:
  os::WindowHandle m_Window = nullptr;
  GfxCamera* m_pCamera = nullptr;
  bool m_bOk = false;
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
