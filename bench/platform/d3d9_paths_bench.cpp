// Specialised pixel paths against the general reference path, and the
// scaling over render threads, each as ratios measured in one run at
// 800x600 (each time the fastest of five frames): counter "vs_reference"
// is reference time / specialised time on one thread, "vs_one_thread" is
// one-thread time / time at the case's thread count. Cases: 0 empty frame, 1-3 a grid of 1,000 / 10,000 /
// 100,000 textured depth-tested triangles covering the frame, 4 fifty
// alpha-blended full-screen quads, 5 a two-stage lightmapped full-screen
// fill (ten layers, depth-tested), 6 4,000 particles: alpha-blended,
// depth-tested quads of 16 x 16 pixels sampling a mip-mapped 64 x 64 texture
// (minified, trilinear), 7 the same particles in perspective (each tilted a
// little away from the viewer: its corners' reciprocal w differ by up to 1%).
// "vs_quads" is the time with affine mip-mapped
// triangles choosing their levels per quad (UseLevelSpans(false)) / the time
// with their levels chosen once (once a 16-pixel segment in perspective), on
// one thread.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <vector>

#include "bench/platform/bench_device.h"
#include "platform/d3d9/d3d9.h"
#include "platform/d3d9/d3d9_test.h"

namespace {

using namespace d3d9;

constexpr UINT kWidth = 800, kHeight = 600;

struct Vertex {
  float x, y, z, rhw;
  D3DCOLOR colour;
  float u0, v0, u1, v1;
};
constexpr DWORD kFvf = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX2;

class Frame {
 public:
  explicit Frame(int which) : m_case(which) {
    m_d3d = Direct3DCreate9(D3D_SDK_VERSION);
    D3DPRESENT_PARAMETERS pp = benchd3d9::WindowedParameters(kWidth, kHeight, true);
    m_d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &m_device);
    m_base = benchd3d9::CheckerTexture(m_device, 0xC0FFFFFFu, 0x80804020u, 8);
    m_light = benchd3d9::CheckerTexture(m_device, 0xFFFFFFFFu, 0xFF606060u, 16);
    IDirect3DDevice9* d = m_device;
    d->SetRenderState(D3DRS_LIGHTING, 0);
    d->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    d->SetTexture(0, m_base);
    d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
    d->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
    d->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
    d->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
    if (which >= 1 && which <= 3) {
      const int rows = which == 1 ? 25 : (which == 2 ? 50 : 200);
      const int triangles = which == 1 ? 1000 : (which == 2 ? 10000 : 100000);
      Grid(rows, triangles / 2 / rows);
    } else if (which == 4) {
      for (int i = 0; i < 50; ++i) Quad(0.5f, 0x80FFFFFFu - static_cast<std::uint32_t>(i) * 0x010203u, 4.0f);
      d->SetRenderState(D3DRS_ZENABLE, 0);
      d->SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
      d->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
      d->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    } else if (which == 6 || which == 7) {
      m_mipped = MippedTexture(m_device);
      d->SetTexture(0, m_mipped);
      d->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_LINEAR);
      d->SetRenderState(D3DRS_ZWRITEENABLE, 0);
      d->SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
      d->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
      d->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
      for (int i = 0; i < 4000; ++i) {
        const float x = static_cast<float>((i * 193) % (kWidth - 16)), y = static_cast<float>((i * 71) % (kHeight - 16));
        const float z = 0.2f + 0.6f * static_cast<float>(i % 97) / 97.0f;
        const D3DCOLOR colour = 0x80FFFFFFu - static_cast<std::uint32_t>(i % 50) * 0x010203u;
        // Case 7: the right and lower edges recede a little.
        const float tilt = which == 7 ? 0.002f * static_cast<float>(1 + i % 5) : 0.0f;
        const float w0 = 1.0f, w1 = 1.0f - tilt, w2 = 1.0f - 0.5f * tilt, w3 = 1.0f - 1.5f * tilt;
        const Vertex a{x, y, z, w0, colour, 0, 0, 0, 0}, b{x + 16, y, z, w1, colour, 1, 0, 1, 0};
        const Vertex c{x, y + 16, z, w2, colour, 0, 1, 0, 1}, e{x + 16, y + 16, z, w3, colour, 1, 1, 1, 1};
        m_vertices.insert(m_vertices.end(), {a, b, c, b, e, c});
      }
    } else if (which == 5) {
      for (int i = 0; i < 10; ++i) Quad(0.9f - 0.05f * static_cast<float>(i), 0xFFFFFFFFu, 8.0f);
      d->SetTexture(1, m_light);
      d->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_MODULATE);
      d->SetTextureStageState(1, D3DTSS_COLORARG1, D3DTA_TEXTURE);
      d->SetTextureStageState(1, D3DTSS_COLORARG2, D3DTA_CURRENT);
      d->SetTextureStageState(1, D3DTSS_TEXCOORDINDEX, 1);
      d->SetSamplerState(1, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
      d->SetSamplerState(1, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
    }
  }
  ~Frame() {
    if (m_mipped) m_mipped->Release();
    m_base->Release();
    m_light->Release();
    m_device->Release();
    m_d3d->Release();
  }

  void Draw() {
    m_device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF102030u, 1.0f, 0);
    m_device->BeginScene();
    if (!m_vertices.empty()) {
      m_device->SetFVF(kFvf);
      m_device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, static_cast<UINT>(m_vertices.size() / 3), m_vertices.data(),
                                sizeof(Vertex));
    }
    m_device->EndScene();
    m_device->Present(nullptr, nullptr, nullptr, nullptr);  // draws what the device queued
  }

  // Seconds of the fastest of a few frames: other work on a shared machine
  // only ever slows a frame down.
  double Time(int frames) {
    double best = 1e30;
    for (int i = 0; i < frames; ++i) {
      const auto start = std::chrono::steady_clock::now();
      Draw();
      best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
  }

 private:
  void Grid(int rows, int columns) {
    const float w = static_cast<float>(kWidth) / columns, h = static_cast<float>(kHeight) / rows;
    for (int row = 0; row < rows; ++row) {
      for (int column = 0; column < columns; ++column) {
        const float x0 = column * w, y0 = row * h, x1 = x0 + w, y1 = y0 + h;
        const float z = 0.25f + 0.5f * static_cast<float>((row * 7 + column * 13) % 17) / 17.0f;
        const D3DCOLOR colour = 0xFF000000u | static_cast<D3DCOLOR>((row * 5 & 0xFF) << 16 | (column * 2 & 0xFF) << 8 | 0x80);
        const Vertex a{x0, y0, z, 1, colour, 0, 0, 0, 0}, b{x1, y0, z, 1, colour, 1, 0, 1, 0};
        const Vertex c{x0, y1, z, 1, colour, 0, 1, 0, 1}, e{x1, y1, z, 1, colour, 1, 1, 1, 1};
        m_vertices.insert(m_vertices.end(), {a, b, c, b, e, c});
      }
    }
  }
  void Quad(float z, D3DCOLOR colour, float repeat) {
    const float w = kWidth, h = kHeight;
    const Vertex a{0, 0, z, 1, colour, 0, 0, 0, 0}, b{w, 0, z, 1, colour, repeat, 0, 1, 0};
    const Vertex c{0, h, z, 1, colour, 0, repeat, 0, 1}, e{w, h, z, 1, colour, repeat, repeat, 1, 1};
    m_vertices.insert(m_vertices.end(), {a, b, c, b, e, c});
  }

  // 64 x 64 with every level down to 1 x 1, each level its own colours.
  static IDirect3DTexture9* MippedTexture(IDirect3DDevice9* device) {
    IDirect3DTexture9* texture = nullptr;
    device->CreateTexture(64, 64, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr);
    for (UINT level = 0; level < texture->GetLevelCount(); ++level) {
      const int size = 64 >> level;
      D3DLOCKED_RECT locked;
      texture->LockRect(level, &locked, nullptr, 0);
      for (int y = 0; y < size; ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(static_cast<std::uint8_t*>(locked.pBits) + y * locked.Pitch);
        for (int x = 0; x < size; ++x) row[x] = ((x ^ y) & 2) ? 0xC0FFE080u - level * 0x10u : 0x60402010u + level * 0x100u;
      }
      texture->UnlockRect(level);
    }
    return texture;
  }

  int m_case;
  IDirect3DTexture9* m_mipped = nullptr;
  IDirect3D9* m_d3d = nullptr;
  IDirect3DDevice9* m_device = nullptr;
  IDirect3DTexture9* m_base = nullptr;
  IDirect3DTexture9* m_light = nullptr;
  std::vector<Vertex> m_vertices;
};

void BM_PixelPaths(benchmark::State& state) {
  const int which = static_cast<int>(state.range(0)), threads = static_cast<int>(state.range(1));
  Frame frame(which);
  constexpr int kSample = 5;
  SetRenderThreads(1);
  UseReferencePixelPath(true);
  frame.Draw();
  const double reference = frame.Time(kSample);
  UseReferencePixelPath(false);
  UseLevelSpans(false);
  frame.Draw();
  const double quads = frame.Time(kSample);
  UseLevelSpans(true);
  frame.Draw();
  const double oneThread = frame.Time(kSample);
  SetRenderThreads(threads);
  frame.Draw();
  for (auto _ : state) frame.Draw();
  const double here = frame.Time(kSample);
  SetRenderThreads(0);
  state.counters["vs_reference"] = reference / oneThread;
  state.counters["vs_one_thread"] = oneThread / here;
  state.counters["vs_quads"] = quads / oneThread;
}
BENCHMARK(BM_PixelPaths)
    ->ArgsProduct({{0, 1, 2, 3, 4, 5, 6, 7}, {1, 2, 4}})
    ->ArgNames({"case", "threads"})
    ->Unit(benchmark::kMillisecond);

}  // namespace
