// Device throughput: an 800x600 frame cleared and drawn with 10,000 small
// textured, bilinear-filtered, depth-tested triangles, then presented.
// Reported time is per frame. "Pretransformed" and "Transformed" scatter the
// triangles at random over the frame (the cache's worst case); "Grid" draws
// them in mesh order covering the frame once. Each case runs on the software
// device (gl:0) and then on the OpenGL device (gl:1), whose row carries
// "per_software": its frame time over the software device's (below 1 is
// faster). On a machine without a graphics card the OpenGL device runs on
// Mesa's llvmpipe; a missing context skips its rows.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bench/platform/bench_device.h"
#include "platform/d3d9/d3d9.h"
#include "platform/d3d9/d3d9_test.h"

namespace {

using namespace d3d9;

constexpr UINT kWidth = 800, kHeight = 600;
constexpr int kTriangles = 10000;

struct ScreenVertex {
  float x, y, z, rhw;
  D3DCOLOR colour;
  float u, v;
};

struct WorldVertex {
  float x, y, z;
  D3DCOLOR colour;
  float u, v;
};

class Scene {
 public:
  explicit Scene(bool gl) {
    SetDeviceBackend(gl ? DeviceBackend::Gl : DeviceBackend::Software);
    d3d = Direct3DCreate9(D3D_SDK_VERSION);
    D3DPRESENT_PARAMETERS pp = benchd3d9::WindowedParameters(kWidth, kHeight, true);
    if (!d3d || FAILED(d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &device))) {
      device = nullptr;
      return;
    }
    texture = benchd3d9::CheckerTexture(device, 0xFFFFFFFFu, 0xFF804020u, 8);
    device->SetTexture(0, texture);
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
    device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
    device->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
    device->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
    device->SetRenderState(D3DRS_LIGHTING, 0);
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);

    // Triangles about 8 pixels across, spread over the frame.
    benchd3d9::Lcg random;
    for (int i = 0; i < kTriangles; ++i) {
      const float cx = random.Unit() * (kWidth - 16) + 8, cy = random.Unit() * (kHeight - 16) + 8;
      const float z = random.Unit();
      const D3DCOLOR colour = 0xFF000000u | (static_cast<D3DCOLOR>(random.Next()) << 9) | 0x404040u;
      const float offsets[3][2] = {{-4, -4}, {5, -3}, {-2, 5}};
      for (int k = 0; k < 3; ++k) {
        const float x = cx + offsets[k][0], y = cy + offsets[k][1];
        screen.push_back({x, y, z, 1.0f, colour, offsets[k][0] / 8 + 0.5f, offsets[k][1] / 8 + 0.5f});
        // The same triangle for the transformed path: an orthographic frame of pixel units.
        world.push_back({x, y, z, colour, offsets[k][0] / 8 + 0.5f, offsets[k][1] / 8 + 0.5f});
      }
    }
    D3DMATRIX identity{}, projection{};
    for (int k = 0; k < 4; ++k) identity.m[k][k] = 1.0f;
    projection.m[0][0] = 2.0f / kWidth;
    projection.m[1][1] = -2.0f / kHeight;
    projection.m[2][2] = 1.0f;
    projection.m[3][0] = -1.0f;
    projection.m[3][1] = 1.0f;
    projection.m[3][3] = 1.0f;
    device->SetTransform(D3DTS_WORLD, &identity);
    device->SetTransform(D3DTS_VIEW, &identity);
    device->SetTransform(D3DTS_PROJECTION, &projection);
    device->CreateVertexBuffer(static_cast<UINT>(world.size() * sizeof(WorldVertex)), D3DUSAGE_WRITEONLY, 0,
                               D3DPOOL_MANAGED, &buffer, nullptr);
    void* data = nullptr;
    buffer->Lock(0, 0, &data, 0);
    std::memcpy(data, world.data(), world.size() * sizeof(WorldVertex));
    buffer->Unlock();
  }
  ~Scene() {
    if (buffer) buffer->Release();
    if (texture) texture->Release();
    if (device) device->Release();
    if (d3d) d3d->Release();
  }

  IDirect3D9* d3d = nullptr;
  IDirect3DDevice9* device = nullptr;
  IDirect3DTexture9* texture = nullptr;
  IDirect3DVertexBuffer9* buffer = nullptr;
  std::vector<ScreenVertex> screen;
  std::vector<WorldVertex> world;
};

// 10,000 triangles as a tessellated grid (100 x 50 quads of 8 x 12 pixels):
// the frame covered once, in mesh order, as a game scene draws it.
// Seconds a frame on the software device, by case, for the GL rows' ratio.
std::map<std::string, double> g_softwareFrame;

// Runs `frame` for the benchmark's iterations on the device of range(0)
// and records or reports the ratio.
bool Start(benchmark::State& state, Scene& scene) {
  if (!scene.device) {
    state.SkipWithError("no device");
    return false;
  }
  if (state.range(0) && !DrawsWithGl(scene.device)) {
    state.SkipWithError("no OpenGL context");
    return false;
  }
  return true;
}

template <class Frame>
void Frames(benchmark::State& state, const std::string& name, Scene& scene, Frame frame) {
  if (!Start(state, scene)) return;
  const auto begin = std::chrono::steady_clock::now();
  for (auto _ : state) {
    frame();
    scene.device->Present(nullptr, nullptr, nullptr, nullptr);
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count() /
                         static_cast<double>(state.iterations());
  if (!state.range(0)) g_softwareFrame[name] = seconds;
  else if (g_softwareFrame.count(name)) state.counters["per_software"] = seconds / g_softwareFrame[name];
}

std::vector<ScreenVertex> GridTriangles() {
  std::vector<ScreenVertex> vertices;
  for (int row = 0; row < 50; ++row) {
    for (int column = 0; column < 100; ++column) {
      const float x0 = column * 8.0f, y0 = row * 12.0f, x1 = x0 + 8.0f, y1 = y0 + 12.0f;
      const D3DCOLOR colour = 0xFF000000u | static_cast<D3DCOLOR>((row * 5) << 16 | (column * 2) << 8 | 0x80);
      const ScreenVertex a{x0, y0, 0.5f, 1.0f, colour, 0, 0}, b{x1, y0, 0.5f, 1.0f, colour, 1, 0};
      const ScreenVertex c{x0, y1, 0.5f, 1.0f, colour, 0, 1}, d{x1, y1, 0.5f, 1.0f, colour, 1, 1};
      vertices.insert(vertices.end(), {a, b, c, b, d, c});
    }
  }
  return vertices;
}

void BM_ClearOnly(benchmark::State& state) {
  Scene scene(state.range(0) != 0);
  Frames(state, "clear", scene, [&] { scene.device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF102030u, 1.0f, 0); });
}
BENCHMARK(BM_ClearOnly)->ArgName("gl")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_PretransformedTriangles(benchmark::State& state) {
  Scene scene(state.range(0) != 0);
  Frames(state, "pretransformed", scene, [&] {
    scene.device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF102030u, 1.0f, 0);
    scene.device->BeginScene();
    scene.device->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1);
    scene.device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, kTriangles, scene.screen.data(), sizeof(ScreenVertex));
    scene.device->EndScene();
  });
}
BENCHMARK(BM_PretransformedTriangles)->ArgName("gl")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_GridTriangles(benchmark::State& state) {
  Scene scene(state.range(0) != 0);
  const std::vector<ScreenVertex> grid = GridTriangles();
  const D3DTEXTUREFILTERTYPE filter = state.range(1) ? D3DTEXF_LINEAR : D3DTEXF_POINT;
  if (scene.device) {
    scene.device->SetSamplerState(0, D3DSAMP_MINFILTER, filter);
    scene.device->SetSamplerState(0, D3DSAMP_MAGFILTER, filter);
  }
  Frames(state, "grid" + std::to_string(state.range(1)), scene, [&] {
    scene.device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF102030u, 1.0f, 0);
    scene.device->BeginScene();
    scene.device->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1);
    scene.device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, kTriangles, grid.data(), sizeof(ScreenVertex));
    scene.device->EndScene();
  });
}
// The device varies fastest so that each GL row follows its software row.
BENCHMARK(BM_GridTriangles)
    ->ArgNames({"gl", "linear"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Unit(benchmark::kMillisecond);

void BM_TransformedTriangles(benchmark::State& state) {
  Scene scene(state.range(0) != 0);
  Frames(state, "transformed", scene, [&] {
    scene.device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF102030u, 1.0f, 0);
    scene.device->BeginScene();
    scene.device->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_TEX1);
    scene.device->SetStreamSource(0, scene.buffer, 0, sizeof(WorldVertex));
    scene.device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, kTriangles);
    scene.device->EndScene();
  });
}
BENCHMARK(BM_TransformedTriangles)->ArgName("gl")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
