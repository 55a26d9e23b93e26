// Vertex processing of the software device: one lit, textured mesh of
// 10,000 triangles (a 101 x 51 vertex grid, drawn small; rasterising still
// takes about half of each draw's time, the same for both paths), through
// the fixed-function lighting path and through a generated-style vertex
// shader doing the same lighting (ambient plus one directional light,
// texture coordinates passed on). Each draw is presented
// at once, so the device's queue draws its triangles in that draw's own time
// (left queued, they would be drawn whole queues at a time, inside whichever
// draw filled the queue). The two paths take turns in one loop (bench/ratio.h).
// Reported: vertices per second of each and the interpreter's speed over the
// fixed-function path's, "shader_to_fixed_ratio" on the wall clock and
// "shader_to_fixed_ratio_cpu" on the calling thread's CPU clock.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "bench/platform/bench_device.h"
#include "bench/ratio.h"
#include "platform/d3d9/d3d9.h"
#include "platform/d3dx9/d3dx9.h"

namespace {

using namespace d3d9;

constexpr int kColumns = 101, kRows = 51;  // 100 x 50 quads: 10,000 triangles

struct MeshVertex {
  float x, y, z;
  float nx, ny, nz;
  float u, v;
};

class LitMesh {
 public:
  LitMesh() {
    d3d = Direct3DCreate9(D3D_SDK_VERSION);
    D3DPRESENT_PARAMETERS pp = benchd3d9::WindowedParameters(256, 256, true);
    d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &device);
    device->CreateTexture(16, 16, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr);
    device->SetTexture(0, texture);
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    std::vector<MeshVertex> vertices;
    for (int r = 0; r < kRows; ++r)
      for (int c = 0; c < kColumns; ++c)
        vertices.push_back({c * 0.01f - 0.5f, r * 0.01f - 0.25f, 0.5f, 0.0f, 0.6f, -0.8f, c / 100.0f, r / 50.0f});
    std::vector<std::uint16_t> indices;
    for (int r = 0; r + 1 < kRows; ++r)
      for (int c = 0; c + 1 < kColumns; ++c) {
        const auto i = static_cast<std::uint16_t>(r * kColumns + c);
        indices.insert(indices.end(), {i, static_cast<std::uint16_t>(i + 1), static_cast<std::uint16_t>(i + kColumns),
                                       static_cast<std::uint16_t>(i + 1), static_cast<std::uint16_t>(i + kColumns + 1),
                                       static_cast<std::uint16_t>(i + kColumns)});
      }
    triangles = static_cast<UINT>(indices.size() / 3);
    device->CreateVertexBuffer(static_cast<UINT>(vertices.size() * sizeof(MeshVertex)), 0, 0, D3DPOOL_MANAGED,
                               &buffer, nullptr);
    void* data = nullptr;
    buffer->Lock(0, 0, &data, 0);
    std::memcpy(data, vertices.data(), vertices.size() * sizeof(MeshVertex));
    buffer->Unlock();
    device->CreateIndexBuffer(static_cast<UINT>(indices.size() * 2), 0, D3DFMT_INDEX16, D3DPOOL_MANAGED, &index,
                              nullptr);
    index->Lock(0, 0, &data, 0);
    std::memcpy(data, indices.data(), indices.size() * 2);
    index->Unlock();
    const D3DVERTEXELEMENT9 elements[] = {{0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0},
                                          {0, 12, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_NORMAL, 0},
                                          {0, 24, D3DDECLTYPE_FLOAT2, 0, D3DDECLUSAGE_TEXCOORD, 0},
                                          {0xFF, 0, D3DDECLTYPE_UNUSED, 0, 0, 0}};
    device->CreateVertexDeclaration(elements, &declaration);
    device->SetVertexDeclaration(declaration);
    device->SetStreamSource(0, buffer, 0, sizeof(MeshVertex));
    device->SetIndices(index);
    // Fixed function: ambient plus one directional light.
    D3DMATRIX identity{};
    for (int k = 0; k < 4; ++k) identity.m[k][k] = 1.0f;
    device->SetTransform(D3DTS_WORLD, &identity);
    device->SetTransform(D3DTS_VIEW, &identity);
    device->SetTransform(D3DTS_PROJECTION, &identity);
    D3DLIGHT9 light{};
    light.Type = D3DLIGHT_DIRECTIONAL;
    light.Diffuse = {0.5f, 0.8f, 0.4f, 1.0f};
    light.Direction = {0.0f, 0.0f, 1.0f};
    device->SetLight(0, &light);
    device->LightEnable(0, 1);
    D3DMATERIAL9 material{};
    material.Diffuse = {1, 1, 1, 1};
    material.Ambient = {1, 1, 1, 1};
    device->SetMaterial(&material);
    device->SetRenderState(D3DRS_AMBIENT, 0xFF332211u);
    // The same lighting as the generator writes it.
    const std::string text =
        "vs_2_0\ndcl_position0 v0\ndcl_normal0 v3\ndcl_texcoord0 v5\nm4x4 oPos.xyzw, v0, c[0]\nmov r11, c[4]\n"
        "dp3 r6.x, c[5], v3\nmax r6.x, c[5].w, -r6.x\nmad oD0, c[6], r6.x, r11\nmov oT0.xy, v5\n";
    ID3DXBuffer* tokens = nullptr;
    D3DXAssembleShader(text.data(), static_cast<UINT>(text.size()), nullptr, nullptr, 0, &tokens, nullptr);
    device->CreateVertexShader(static_cast<const DWORD*>(tokens->GetBufferPointer()), &shader);
    tokens->Release();
    const float constants[7][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1},
                                   {0.2f, 0.13f, 0.07f, 1}, {0, 0, 1, 0}, {0.5f, 0.8f, 0.4f, 0}};
    device->SetVertexShaderConstantF(0, &constants[0][0], 7);
  }
  ~LitMesh() {
    device->SetVertexShader(nullptr);
    shader->Release();
    declaration->Release();
    index->Release();
    buffer->Release();
    texture->Release();
    device->Release();
    d3d->Release();
  }
  void Draw(bool useShader) {
    device->SetRenderState(D3DRS_LIGHTING, useShader ? 0 : 1);
    device->SetVertexShader(useShader ? shader : nullptr);
    device->BeginScene();
    device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, kColumns * kRows, 0, triangles);
    device->EndScene();
    device->Present(nullptr, nullptr, nullptr, nullptr);  // draws what the device queued
  }

  IDirect3D9* d3d = nullptr;
  IDirect3DDevice9* device = nullptr;
  IDirect3DTexture9* texture = nullptr;
  IDirect3DVertexBuffer9* buffer = nullptr;
  IDirect3DIndexBuffer9* index = nullptr;
  IDirect3DVertexDeclaration9* declaration = nullptr;
  IDirect3DVertexShader9* shader = nullptr;
  UINT triangles = 0;
};

void BM_LitMeshShaderAgainstFixedFunction(benchmark::State& state) {
  LitMesh mesh;
  const benchratio::PairSpent spent =
      benchratio::TimeInterleaved(state, 1, [&] { mesh.Draw(true); }, [&] { mesh.Draw(false); });
  const double vertices = kColumns * kRows;
  state.counters["fixed_vertices_per_s"] = vertices / spent.floor.WallPerCall();
  state.counters["shader_vertices_per_s"] = vertices / spent.measured.WallPerCall();
  state.counters["shader_to_fixed_ratio"] = spent.floor.WallPerCall() / spent.measured.WallPerCall();
  state.counters["shader_to_fixed_ratio_cpu"] = spent.floor.CpuPerCall() / spent.measured.CpuPerCall();
}
BENCHMARK(BM_LitMeshShaderAgainstFixedFunction)->Unit(benchmark::kMillisecond);

}  // namespace
