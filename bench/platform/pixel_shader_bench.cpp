// The ps_1_1 interpreter against the fixed-function stages on the same
// picture: a full-screen 800x600 quad blending a second texture over a
// modulated first (stage 0 texture x diffuse, stage 1 blend by the second
// texture's alpha), drawn by the stages and by the equivalent shader, one
// render thread. Counters: "pixels_per_s" of the case, "fixed_vs_shader" the
// shader's time over the stages' time.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "bench/platform/bench_device.h"
#include "platform/d3d9/d3d9.h"
#include "platform/d3d9/d3d9_test.h"
#include "platform/d3dx9/d3dx9.h"

namespace {

using namespace d3d9;

constexpr UINT kWidth = 800, kHeight = 600;

// The field order follows the FVF set in Draw: a pretransformed position, the diffuse colour, then
// two texture coordinate pairs, 36 bytes in all. sizeof(Vertex) is the draw's stride, so a change
// here needs the matching FVF change.
struct Vertex {
  float x, y, z, rhw;
  D3DCOLOR colour;
  float u0, v0, u1, v1;
};

// Owns one device with its textures, quad and blending setup. The constructor picks shader or
// stages once, so Draw runs the same calls for both and the timings differ only by that choice.
class Blend {
 public:
  explicit Blend(bool shader) {
    m_d3d = Direct3DCreate9(D3D_SDK_VERSION);
    D3DPRESENT_PARAMETERS pp = benchd3d9::WindowedParameters(kWidth, kHeight, false);
    m_d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &m_device);
    m_base = benchd3d9::CheckerTexture(m_device, 0xFFFFFFFFu, 0xFF804020u, 8);
    m_glow = benchd3d9::CheckerTexture(m_device, 0xC000FF80u, 0x00000000u, 16);
    IDirect3DDevice9* d = m_device;
    d->SetRenderState(D3DRS_LIGHTING, 0);
    d->SetRenderState(D3DRS_ZENABLE, 0);
    d->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    d->SetTexture(0, m_base);
    d->SetTexture(1, m_glow);
    d->SetTextureStageState(1, D3DTSS_TEXCOORDINDEX, 1);
    if (shader) {
      // The + pairs the alpha move with the colour multiply, so alpha stays the diffuse alpha. lrp
      // then computes t1.a * t1 + (1 - t1.a) * r0, the same formula as stage 1 in the other
      // branch.
      const std::string text = "ps_1_1\ntex t0\ntex t1\nmul r0.rgb, t0, v0\n+mov r0.a, v0\nlrp r0.rgb, t1.a, t1, r0";
      ID3DXBuffer* tokens = nullptr;
      D3DXAssembleShader(text.data(), static_cast<UINT>(text.size()), nullptr, nullptr, 0, &tokens, nullptr);
      d->CreatePixelShader(static_cast<const DWORD*>(tokens->GetBufferPointer()), &m_shader);
      tokens->Release();
      d->SetPixelShader(m_shader);
    } else {
      d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
      d->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG2);
      // With a white base texel and the glow colour 0xC000FF80, the weight is 192/255, about
      // 0.753, so red becomes 0 * 0.753 + 192 * 0.247, about 47. Where the glow's alpha is 0, the
      // stage 0 colour passes unchanged.
      d->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_BLENDTEXTUREALPHA);
      d->SetTextureStageState(1, D3DTSS_COLORARG1, D3DTA_TEXTURE);
      d->SetTextureStageState(1, D3DTSS_COLORARG2, D3DTA_CURRENT);
      d->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_SELECTARG2);
      d->SetTextureStageState(1, D3DTSS_ALPHAARG2, D3DTA_CURRENT);
    }
    const float w = kWidth, h = kHeight;
    const D3DCOLOR c = 0xFFC0E0FFu;
    // rhw is 1 at every corner, so coordinates interpolate linearly: the base runs 0 to 8 across
    // the screen, the glow 0 to 3.
    const Vertex a{0, 0, 0.5f, 1, c, 0, 0, 0, 0}, b{w, 0, 0.5f, 1, c, 8, 0, 3, 0};
    const Vertex e{0, h, 0.5f, 1, c, 0, 8, 0, 3}, f{w, h, 0.5f, 1, c, 8, 8, 3, 3};
    m_vertices = {a, b, e, b, f, e};
  }
  ~Blend() {
    // Unbinds the shader before its reference is dropped; m_shader stays null when the stages are
    // used.
    m_device->SetPixelShader(nullptr);
    if (m_shader) m_shader->Release();
    m_base->Release();
    m_glow->Release();
    m_device->Release();
    m_d3d->Release();
  }
  void Draw() {
    m_device->BeginScene();
    m_device->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX2);
    m_device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 2, m_vertices.data(), sizeof(Vertex));
    m_device->EndScene();
    m_device->Present(nullptr, nullptr, nullptr, nullptr);  // draws what the device queued
  }
  // Mean wall-clock seconds per frame, Present included; frames must be above zero.
  double Time(int frames) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < frames; ++i) Draw();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / frames;
  }

 private:
  IDirect3D9* m_d3d = nullptr;
  IDirect3DDevice9* m_device = nullptr;
  IDirect3DTexture9* m_base = nullptr;
  IDirect3DTexture9* m_glow = nullptr;
  IDirect3DPixelShader9* m_shader = nullptr;
  std::vector<Vertex> m_vertices;
};

void BM_ShaderAgainstStages(benchmark::State& state) {
  const bool shader = state.range(0) != 0;
  SetRenderThreads(1);
  double fixedTime = 0.0;
  {
    // The inner scope destroys this device before the measured one is created.
    Blend fixed(false);
    fixed.Draw();
    fixedTime = fixed.Time(3);
  }
  Blend blend(shader);
  blend.Draw();
  for (auto _ : state) blend.Draw();
  // Timed apart from the benchmark loop, by the same three-frame method as fixedTime, so the ratio
  // compares like with like.
  const double here = blend.Time(3);
  SetRenderThreads(0);
  state.counters["pixels_per_s"] = static_cast<double>(kWidth) * kHeight / here;
  // Above 1 means this row is slower than the stages. Row 0 times the stages against themselves,
  // so its distance from 1 shows the noise.
  state.counters["fixed_vs_shader"] = here / fixedTime;
}
BENCHMARK(BM_ShaderAgainstStages)->Arg(0)->Arg(1)->ArgNames({"shader"})->Unit(benchmark::kMillisecond);

}  // namespace
