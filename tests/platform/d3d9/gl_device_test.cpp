// The OpenGL device against the software device: the same record of
// capabilities, the same pictures (within 4 levels a channel on 99.9% of
// the pixels) for scenes that reach each part of its pixel stage and its
// resource handling, and the fall-back when a context falls short.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <span>
#include <string>
#include <mutex>
#include <thread>
#include <vector>

#include "tests/platform/d3d9/d3d9_fixture.h"

namespace d3d9::testing {
namespace {

constexpr UINT kSize = 32;

class GlDevice : public ::testing::Test {
 protected:
  void SetUp() override {
    PLAYCORE_REQUIRE_GL();
  }
};

D3DMATRIX Identity() {
  D3DMATRIX m{};
  for (int i = 0; i < 4; ++i) m.m[i][i] = 1.0f;
  return m;
}

// Screen-space quad covering x0..x1, y0..y1 (pixel edges), texture 0..u, 0..v.
void Quad(IDirect3DDevice9* d, float x0, float y0, float x1, float y1, D3DCOLOR top, D3DCOLOR bottom, float u = 1,
          float v = 1, float z = 0.5f) {
  x0 -= 0.5f, y0 -= 0.5f, x1 -= 0.5f, y1 -= 0.5f;
  const ScreenVertex quad[] = {{x0, y0, z, 1, top, 0, 0},    {x1, y0, z, 1, top, u, 0},
                               {x0, y1, z, 1, bottom, 0, v}, {x1, y0, z, 1, top, u, 0},
                               {x1, y1, z, 1, bottom, u, v}, {x0, y1, z, 1, bottom, 0, v}};
  d->SetFVF(kScreenFvf);
  EXPECT_EQ(d->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 2, quad, sizeof(ScreenVertex)), D3D_OK);
}

IDirect3DTexture9* Texture(IDirect3DDevice9* d, UINT size, UINT levels, D3DFORMAT format,
                           const std::function<void(UINT level, D3DLOCKED_RECT&, UINT edge, UINT rows)>& fill) {
  IDirect3DTexture9* texture = nullptr;
  if (FAILED(d->CreateTexture(size, size, levels, 0, format, D3DPOOL_MANAGED, &texture, nullptr))) return nullptr;
  for (UINT level = 0; level < texture->GetLevelCount(); ++level) {
    D3DLOCKED_RECT locked;
    if (FAILED(texture->LockRect(level, &locked, nullptr, 0))) continue;
    const UINT edge = std::max(1u, size >> level);
    const bool blocks = format == D3DFMT_DXT1 || format == D3DFMT_DXT3 || format == D3DFMT_DXT5;
    fill(level, locked, edge, blocks ? (edge + 3) / 4 : edge);
    texture->UnlockRect(level);
  }
  return texture;
}

IDirect3DTexture9* Checker(IDirect3DDevice9* d, UINT size, UINT levels) {
  return Texture(d, size, levels, D3DFMT_A8R8G8B8, [](UINT level, D3DLOCKED_RECT& r, UINT edge, UINT) {
    for (UINT y = 0; y < edge; ++y) {
      auto* row = reinterpret_cast<std::uint32_t*>(static_cast<std::uint8_t*>(r.pBits) + y * r.Pitch);
      for (UINT x = 0; x < edge; ++x)
        row[x] = ((x ^ y) & 1) ? 0x80FFFFFFu : (0xFF000000u | (0x30u * (level + 1)) << 16 | (x * 255 / edge) << 8 |
                                                 (y * 255 / edge));
    }
  });
}

void Plain(IDirect3DDevice9* d) {
  d->SetRenderState(D3DRS_LIGHTING, 0);
  d->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  d->SetRenderState(D3DRS_ZENABLE, 0);
}

// A mip-mapped checker on stage 0, shown as it is, minified by the nearest
// texel and magnified bilinearly (the caller's to release).
IDirect3DTexture9* NearestMinifiedChecker(IDirect3DDevice9* d) {
  Plain(d);
  IDirect3DTexture9* checker = Checker(d, 16, 0);
  d->SetTexture(0, checker);
  d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  d->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
  d->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_POINT);
  return checker;
}


// A 9 x 9 grid of world vertices over -1..1 at depth z, normals tilted
// across it, colours and coordinates varying, drawn as an indexed list in
// a perspective view (or an orthographic one).
struct GridVertex {
  float x, y, z, nx, ny, nz;
  D3DCOLOR diffuse, specular;
  float u, v;
};
constexpr DWORD kGridFvf = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | D3DFVF_TEX1;

// A wall receding to the right over an edge x edge target: the near edge (1/w = 1) down the left,
// the far one (1/w = 0.25) short at the right; the texture turned a little, about four repeats
// each way. Two triangles.
std::array<ScreenVertex, 6> RecedingWall(float edge) {
  const float far = 0.25f, left = -0.63f, right = edge - 2.27f;
  const ScreenVertex v[] = {{left, -20.4f, 0.5f, 1, 0xFFFFFFFFu, 0, 0},
                            {right, 38.2f, 0.5f, far, 0xFFFFFFFFu, 4, 1},
                            {left, edge + 21.1f, 0.5f, 1, 0xFFFFFFFFu, -1, 4},
                            {right, 57.9f, 0.5f, far, 0xFFFFFFFFu, 3, 5}};
  return {v[0], v[1], v[2], v[1], v[3], v[2]};
}

void DrawGrid(IDirect3DDevice9* d, float z = 0.0f, bool orthographic = false) {
  std::vector<GridVertex> vertices;
  for (int j = 0; j <= 8; ++j)
    for (int i = 0; i <= 8; ++i) {
      const float x = i / 4.0f - 1, y = 1 - j / 4.0f;
      const float nx = 0.6f * std::sin(x * 2.1f), ny = 0.5f * std::cos(y * 1.7f), nz = -1.0f;
      vertices.push_back({x, y, z + 0.3f * x * y, nx, ny, nz,
                          0xFF000000u | static_cast<D3DCOLOR>(i * 30) << 16 | static_cast<D3DCOLOR>(j * 30) << 8 | 0x80,
                          0x80000000u | static_cast<D3DCOLOR>(j * 20) << 16 | 0x2040u, x * 1.5f, y * 1.5f});
    }
  std::vector<std::uint16_t> indices;
  for (int j = 0; j < 8; ++j)
    for (int i = 0; i < 8; ++i) {
      const std::uint16_t a = static_cast<std::uint16_t>(j * 9 + i), b = a + 1, c = a + 9, e = c + 1;
      indices.insert(indices.end(), {a, b, c, b, e, c});
    }
  D3DMATRIX view = Identity(), projection{};
  view.m[3][2] = 2.5f;
  const float f = 1.0f / std::tan(0.5f);
  projection.m[0][0] = f, projection.m[1][1] = f, projection.m[2][2] = 10.0f / 9.5f, projection.m[2][3] = 1;
  projection.m[3][2] = -0.5f * 10.0f / 9.5f;
  if (orthographic) projection = Identity(), projection.m[2][2] = 0.25f;
  D3DMATRIX world = Identity();
  world.m[0][0] = 1.1f, world.m[1][1] = 0.9f;  // a non-uniform scale: normals go through the inverse
  d->SetTransform(D3DTS_WORLD, &world);
  d->SetTransform(D3DTS_VIEW, &view);
  d->SetTransform(D3DTS_PROJECTION, &projection);
  d->SetFVF(kGridFvf);
  d->BeginScene();
  EXPECT_EQ(d->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, 81, 128, indices.data(), D3DFMT_INDEX16,
                                      vertices.data(), sizeof(GridVertex)),
            D3D_OK);
  d->EndScene();
}

void SetFloat(IDirect3DDevice9* d, D3DRENDERSTATETYPE state, float value) {
  DWORD bits;
  std::memcpy(&bits, &value, 4);
  d->SetRenderState(state, bits);
}

// One scene per entry; each draws into a fresh device of either kind.
struct Scene {
  const char* name;
  std::function<void(TestDevice&)> draw;
};

// Depth drawn before the stencil is first used, then the stencil taken up,
// by a test or by a clear to 1 over the right three quarters: a far quad
// marks the stencil only where the near one's depths let it through, and
// red shows through the mark, so the depths must outlive the change.
void DepthThenStencil(IDirect3DDevice9* d, bool byClear) {
  Plain(d);
  d->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
  d->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESS);
  d->BeginScene();
  const float half = kSize / 2.0f, quarter = kSize / 4.0f;
  Quad(d, 0, 0, half, kSize, 0xFF2040C0u, 0xFF2040C0u, 1, 1, 0.2f);
  d->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_ALWAYS);
  d->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_REPLACE);
  d->SetRenderState(D3DRS_STENCILREF, 1);
  if (byClear) {
    const D3DRECT right{static_cast<LONG>(quarter), 0, static_cast<LONG>(kSize), static_cast<LONG>(kSize)};
    EXPECT_EQ(d->Clear(1, &right, D3DCLEAR_STENCIL, 0, 1.0f, 1), D3D_OK);
  } else {
    d->SetRenderState(D3DRS_STENCILENABLE, 1);
    d->SetRenderState(D3DRS_COLORWRITEENABLE, 0);
    Quad(d, quarter, 0, kSize, kSize, 0, 0, 1, 1, 0.5f);
    d->SetRenderState(D3DRS_COLORWRITEENABLE, 0xF);
  }
  d->SetRenderState(D3DRS_STENCILENABLE, 1);
  d->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_EQUAL);
  d->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_KEEP);
  Quad(d, 0, 0, kSize, kSize, 0xFFFF0000u, 0xFFFF0000u, 1, 1, 0.4f);
  d->EndScene();
}

const std::vector<Scene>& Scenes() {
  static const std::vector<Scene> scenes = {
      // The screen capture's path: the frame stretched into smaller
      // render-target textures (point and linear), a texture drawn into
      // without a depth surface, then all of them sampled.
      {"frame copies into smaller targets",
       [](TestDevice& t) {
         IDirect3DDevice9* d = t.Get();
         Plain(d);
         IDirect3DTexture9* checker = Checker(d, 8, 1);
         d->SetTexture(0, checker);
         d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
         d->BeginScene();
         Quad(d, 0, 0, kSize, kSize / 2, 0xFFFFFFFFu, 0xFF80C0FFu, 2, 1);
         d->EndScene();
         IDirect3DSurface9* back = nullptr;
         ASSERT_EQ(d->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back), D3D_OK);
         IDirect3DTexture9* copies[3] = {};
         IDirect3DSurface9* levels[3] = {};
         const UINT edges[3] = {16, 8, 16};
         for (int i = 0; i < 3; ++i) {
           ASSERT_EQ(d->CreateTexture(edges[i], edges[i], 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT,
                                      &copies[i], nullptr),
                     D3D_OK);
           copies[i]->GetSurfaceLevel(0, &levels[i]);
         }
         const RECT top{0, 0, static_cast<LONG>(kSize), static_cast<LONG>(kSize / 2)};
         EXPECT_EQ(d->StretchRect(back, &top, levels[0], nullptr, D3DTEXF_POINT), D3D_OK);
         EXPECT_EQ(d->StretchRect(back, &top, levels[1], nullptr, D3DTEXF_LINEAR), D3D_OK);
         IDirect3DSurface9* depth = nullptr;
         d->GetDepthStencilSurface(&depth);
         d->SetRenderTarget(0, levels[2]);
         d->SetDepthStencilSurface(nullptr);
         d->SetTexture(0, copies[1]);
         d->BeginScene();
         Quad(d, 0, 0, 16, 16, 0xFFFFFFFFu, 0xFFFF8040u);
         d->EndScene();
         d->SetRenderTarget(0, back);
         d->SetDepthStencilSurface(depth);
         d->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
         d->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
         d->BeginScene();
         for (int i = 0; i < 3; ++i) {
           d->SetTexture(0, copies[i]);
           const float x = static_cast<float>(i) * kSize / 3.0f;
           Quad(d, x, kSize / 2, x + kSize / 3.0f, kSize, 0xFFFFFFFFu, 0xFFFFFFFFu);
         }
         d->EndScene();
         d->SetTexture(0, nullptr);
         for (int i = 0; i < 3; ++i) {
           levels[i]->Release();
           copies[i]->Release();
         }
         if (depth) depth->Release();
         back->Release();
         checker->Release();
       }},
      {"stage operations",
       [](TestDevice& t) {
         IDirect3DDevice9* d = t.Get();
         Plain(d);
         IDirect3DTexture9* checker = Checker(d, 8, 1);
         d->SetTexture(0, checker);
         d->SetTexture(1, checker);
         d->SetRenderState(D3DRS_TEXTUREFACTOR, 0x80C04020u);
         const struct {
           DWORD op0, arg01, arg02, op1, arg11, arg12, alphaOp1;
         } rows[] = {
             {D3DTOP_MODULATE2X, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTOP_ADDSIGNED, D3DTA_CURRENT, D3DTA_TFACTOR,
              D3DTOP_SUBTRACT},
             {D3DTOP_DOTPRODUCT3, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTOP_BLENDTEXTUREALPHA, D3DTA_TFACTOR,
              D3DTA_CURRENT, D3DTOP_ADDSMOOTH},
             {D3DTOP_ADDSIGNED2X, D3DTA_TEXTURE | D3DTA_COMPLEMENT, D3DTA_DIFFUSE, D3DTOP_MODULATEALPHA_ADDCOLOR,
              D3DTA_CURRENT, D3DTA_TEXTURE | D3DTA_ALPHAREPLICATE, D3DTOP_MODULATE4X},
             {D3DTOP_BLENDDIFFUSEALPHA, D3DTA_TEXTURE, D3DTA_TFACTOR, D3DTOP_LERP, D3DTA_TEXTURE, D3DTA_CURRENT,
              D3DTOP_BLENDFACTORALPHA},
         };
         d->BeginScene();
         float y = 0;
         for (const auto& row : rows) {
           d->SetTextureStageState(0, D3DTSS_COLOROP, row.op0);
           d->SetTextureStageState(0, D3DTSS_COLORARG1, row.arg01);
           d->SetTextureStageState(0, D3DTSS_COLORARG2, row.arg02);
           d->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
           d->SetTextureStageState(1, D3DTSS_COLOROP, row.op1);
           d->SetTextureStageState(1, D3DTSS_COLORARG0, D3DTA_DIFFUSE);
           d->SetTextureStageState(1, D3DTSS_COLORARG1, row.arg11);
           d->SetTextureStageState(1, D3DTSS_COLORARG2, row.arg12);
           d->SetTextureStageState(1, D3DTSS_ALPHAOP, row.alphaOp1);
           d->SetTextureStageState(1, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
           d->SetTextureStageState(1, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
           d->SetTextureStageState(1, D3DTSS_TEXCOORDINDEX, 0);
           Quad(d, 0, y, kSize, y + 8, 0x40FF8000u, 0xC00080FFu, 2, 1);
           y += 8;
         }
         d->EndScene();
         checker->Release();
       }},
      {"temporary register, specular add, fog and alpha test",
       [](TestDevice& t) {
         IDirect3DDevice9* d = t.Get();
         Plain(d);
         IDirect3DTexture9* checker = Checker(d, 8, 1);
         d->SetTexture(0, checker);
         d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
         d->SetTextureStageState(0, D3DTSS_RESULTARG, D3DTA_TEMP);
         d->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_MODULATE);
         d->SetTextureStageState(1, D3DTSS_COLORARG1, D3DTA_TEMP);
         d->SetTextureStageState(1, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
         d->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
         d->SetTextureStageState(1, D3DTSS_ALPHAARG1, D3DTA_TEMP);
         d->SetRenderState(D3DRS_SPECULARENABLE, 1);
         d->SetRenderState(D3DRS_ALPHATESTENABLE, 1);
         d->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATER);
         d->SetRenderState(D3DRS_ALPHAREF, 0x90);
         d->SetRenderState(D3DRS_FOGENABLE, 1);
         d->SetRenderState(D3DRS_FOGCOLOR, 0xFF30A040u);
         // Screen vertices carry their fog factor in the specular alpha.
         struct Vertex {
           float x, y, z, rhw;
           D3DCOLOR diffuse, specular;
           float u, v;
         };
         // Pixel edges on texel edges: each pixel samples a texel centre.
         const Vertex quad[] = {{-0.5f, -0.5f, 0.5f, 1, 0xFFFFFFFFu, 0xFF402000u, 0, 0},
                                {31.5f, -0.5f, 0.5f, 1, 0xFF80FF80u, 0x00002040u, 4, 0},
                                {-0.5f, 31.5f, 0.5f, 1, 0xFFFF8080u, 0x80200020u, 0, 4},
                                {31.5f, 31.5f, 0.5f, 1, 0xFF8080FFu, 0x40000000u, 4, 4}};
         d->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF101010u, 1.0f, 0);
         d->BeginScene();
         d->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | D3DFVF_TEX1);
         d->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(Vertex));
         d->EndScene();
         checker->Release();
       }},
      {"mip levels, filters and addressing",
       [](TestDevice& t) {
         IDirect3DDevice9* d = t.Get();
         IDirect3DTexture9* checker = NearestMinifiedChecker(d);
         d->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_POINT);
         d->SetSamplerState(0, D3DSAMP_BORDERCOLOR, 0xFF2080F0u);
         const DWORD modes[] = {D3DTADDRESS_WRAP, D3DTADDRESS_MIRROR, D3DTADDRESS_CLAMP, D3DTADDRESS_BORDER};
         d->BeginScene();
         for (int i = 0; i < 4; ++i) {
           d->SetSamplerState(0, D3DSAMP_ADDRESSU, modes[i]);
           d->SetSamplerState(0, D3DSAMP_ADDRESSV, modes[3 - i]);
           // Left half magnified (linear), right half minified four times (level 2).
           Quad(d, 0, i * 8.0f, 16, i * 8.0f + 8, 0xFFFFFFFFu, 0xFFFFFFFFu, 0.75f, 0.375f);
           Quad(d, 16, i * 8.0f, 32, i * 8.0f + 8, 0xFFFFFFFFu, 0xFFFFFFFFu, 4, 2);
         }
         d->EndScene();
         checker->Release();
       }},
      {"texture formats and palettes",
       [](TestDevice& t) {
         IDirect3DDevice9* d = t.Get();
         Plain(d);
         d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
         d->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
         auto bytes = [](const std::vector<std::uint8_t>& pattern) {
           return [pattern](UINT, D3DLOCKED_RECT& r, UINT, UINT rows) {
             for (UINT y = 0; y < rows; ++y)
               for (UINT x = 0; x < static_cast<UINT>(r.Pitch); ++x)
                 static_cast<std::uint8_t*>(r.pBits)[y * r.Pitch + x] = pattern[(x + y) % pattern.size()];
           };
         };
         PALETTEENTRY palette[256] = {};
         for (int i = 0; i < 256; ++i)
           palette[i] = {static_cast<BYTE>(i), static_cast<BYTE>(255 - i), static_cast<BYTE>(i * 3), 0xFF};
         d->SetPaletteEntries(2, palette);
         d->SetCurrentTexturePalette(2);
         const struct {
           D3DFORMAT format;
           std::vector<std::uint8_t> pattern;
           UINT size;
         } cases[] = {
             {D3DFMT_R5G6B5, {0x1F, 0xF8, 0xE0, 0x07, 0x00, 0x1F, 0x34, 0x12}, 4},
             {D3DFMT_A1R5G5B5, {0x1F, 0xFC, 0xE0, 0x03, 0x00, 0x7C, 0x34, 0x92}, 4},
             {D3DFMT_A4R4G4B4, {0x0F, 0xF0, 0xF0, 0x0F, 0x48, 0x84}, 4},
             {D3DFMT_X8R8G8B8, {0x10, 0x80, 0xF0, 0x00, 0xF0, 0x20, 0x40, 0x33}, 4},
             {D3DFMT_L8, {0x00, 0x40, 0x80, 0xFF, 0x20}, 4},
             {D3DFMT_A8L8, {0x10, 0xFF, 0x20, 0x80, 0x30, 0x00}, 4},
             {D3DFMT_P8, {1, 50, 100, 200, 255, 7}, 4},
             {D3DFMT_DXT1, {0x00, 0xF8, 0x1F, 0x00, 0xE4, 0x1B, 0x4E, 0xB1}, 4},
             {D3DFMT_DXT5, {0xFF, 0x00, 0x08, 0x40, 0x00, 0x00, 0x00, 0x00, 0xE0, 0x07, 0x1F, 0x00, 0x1B, 0xE4,
                            0x4E, 0xB1},
              4},
             {D3DFMT_DXT3, {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE, 0x1F, 0x00, 0xE0, 0x07, 0xE4, 0x1B,
                            0xB1, 0x4E},
              4},
         };
         // Blended over the black background, so that each format's alpha shows.
         d->SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
         d->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
         d->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
         d->BeginScene();
         int i = 0;
         for (const auto& c : cases) {
           IDirect3DTexture9* texture = Texture(d, c.size, 1, c.format, bytes(c.pattern));
           ASSERT_NE(texture, nullptr);
           d->SetTexture(0, texture);
           const float x = static_cast<float>((i % 4) * 8), y = static_cast<float>((i / 4) * 8);
           Quad(d, x, y, x + 8, y + 8, 0xFFFFFFFFu, 0xFFFFFFFFu);
           texture->Release();
           ++i;
         }
         // DXT1 blocks down to the 2 x 2 and 1 x 1 levels (partial blocks), each
         // level its own colours, minified so far that the 2 x 2 level is sampled.
         IDirect3DTexture9* mipped =
             Texture(d, 16, 0, D3DFMT_DXT1, [](UINT level, D3DLOCKED_RECT& r, UINT, UINT rows) {
               for (UINT y = 0; y < rows; ++y)
                 for (UINT x = 0; x < static_cast<UINT>(r.Pitch) / 8; ++x) {
                   std::uint8_t* block = static_cast<std::uint8_t*>(r.pBits) + y * r.Pitch + x * 8;
                   const std::uint16_t c0 = static_cast<std::uint16_t>(0xF800u >> (level * 3)) | 0x0010u,
                                       c1 = static_cast<std::uint16_t>(0x001Fu << (level * 2));
                   const std::uint8_t head[8] = {static_cast<std::uint8_t>(c0), static_cast<std::uint8_t>(c0 >> 8),
                                                 static_cast<std::uint8_t>(c1), static_cast<std::uint8_t>(c1 >> 8),
                                                 0xE4, 0x1B, 0x4E, static_cast<std::uint8_t>(0xB1 ^ (x + y))};
                   std::memcpy(block, head, 8);
                 }
             });
         ASSERT_NE(mipped, nullptr);
         d->SetTexture(0, mipped);
         d->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_POINT);
         Quad(d, 16, 16, 24, 24, 0xFFFFFFFFu, 0xFFFFFFFFu, 4, 4);
         Quad(d, 24, 16, 32, 24, 0xFFFFFFFFu, 0xFFFFFFFFu, 1, 1);
         d->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_NONE);
         mipped->Release();
         // A palette change reaches a texture drawn before.
         IDirect3DTexture9* texture = Texture(d, 4, 1, D3DFMT_P8, bytes({3, 90, 180}));
         d->SetTexture(0, texture);
         Quad(d, 8, 24, 16, 32, 0xFFFFFFFFu, 0xFFFFFFFFu);
         palette[90] = {0xFF, 0x00, 0xFF, 0xFF};
         d->SetPaletteEntries(2, palette);
         Quad(d, 16, 24, 24, 32, 0xFFFFFFFFu, 0xFFFFFFFFu);
         texture->Release();
         d->EndScene();
       }},
      {"blending, write masks, scissor and stencil",
       [](TestDevice& t) {
         IDirect3DDevice9* d = t.Get();
         Plain(d);
         d->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL, 0xFF204060u, 1.0f, 0);
         d->BeginScene();
         const struct {
           DWORD src, dest, op;
         } blends[] = {{D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, D3DBLENDOP_ADD},
                       {D3DBLEND_ONE, D3DBLEND_ONE, D3DBLENDOP_REVSUBTRACT},
                       {D3DBLEND_DESTCOLOR, D3DBLEND_BLENDFACTOR, D3DBLENDOP_ADD},
                       {D3DBLEND_ONE, D3DBLEND_ONE, D3DBLENDOP_MAX}};
         d->SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
         d->SetRenderState(D3DRS_BLENDFACTOR, 0x80406080u);
         for (int i = 0; i < 4; ++i) {
           d->SetRenderState(D3DRS_SRCBLEND, blends[i].src);
           d->SetRenderState(D3DRS_DESTBLEND, blends[i].dest);
           d->SetRenderState(D3DRS_BLENDOP, blends[i].op);
           Quad(d, i * 8.0f, 0, i * 8.0f + 8, 16, 0x80FF8040u, 0x20408020u);
         }
         d->SetRenderState(D3DRS_ALPHABLENDENABLE, 0);
         // Write only green through a scissor rectangle.
         d->SetRenderState(D3DRS_COLORWRITEENABLE, D3DCOLORWRITEENABLE_GREEN);
         d->SetRenderState(D3DRS_SCISSORTESTENABLE, 1);
         const RECT scissor{4, 2, 20, 12};
         d->SetScissorRect(&scissor);
         Quad(d, 0, 0, 32, 16, 0xFFFFFFFFu, 0xFFFFFFFFu);
         d->SetRenderState(D3DRS_SCISSORTESTENABLE, 0);
         d->SetRenderState(D3DRS_COLORWRITEENABLE, 0xF);
         // Stencil: a clockwise quad marks 1, a counter-clockwise one increments
         // through the back face's operations, then red shows where it is 2.
         d->SetRenderState(D3DRS_STENCILENABLE, 1);
         d->SetRenderState(D3DRS_TWOSIDEDSTENCILMODE, 1);
         d->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_ALWAYS);
         d->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_REPLACE);
         d->SetRenderState(D3DRS_CCW_STENCILFUNC, D3DCMP_ALWAYS);
         d->SetRenderState(D3DRS_CCW_STENCILPASS, D3DSTENCILOP_INCR);
         d->SetRenderState(D3DRS_STENCILREF, 1);
         d->SetRenderState(D3DRS_COLORWRITEENABLE, 0);
         Quad(d, 0, 16, 20, 32, 0, 0);
         const ScreenVertex ccw[] = {{12, 20, 0.5f, 1, 0, 0, 0}, {12, 31, 0.5f, 1, 0, 0, 0}, {31, 20, 0.5f, 1, 0, 0, 0}};
         d->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, ccw, sizeof(ScreenVertex));
         d->SetRenderState(D3DRS_COLORWRITEENABLE, 0xF);
         d->SetRenderState(D3DRS_TWOSIDEDSTENCILMODE, 0);
         d->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_EQUAL);
         d->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_KEEP);
         d->SetRenderState(D3DRS_STENCILREF, 2);
         Quad(d, 0, 16, 32, 32, 0xFFFF0000u, 0xFFFF0000u);
         d->EndScene();
       }},
      {"stencil tested after depth draws", [](TestDevice& t) { DepthThenStencil(t.Get(), false); }},
      {"stencil cleared after depth draws", [](TestDevice& t) { DepthThenStencil(t.Get(), true); }},
      {"first level minified by the nearest texel, magnified bilinearly",
       [](TestDevice& t) {
         // Minified 1.4 times, the first level is the nearest one (and the
         // first of a blend): its texels are fetched as they are, where a
         // filter taking the magnification side would blend the checker.
         IDirect3DDevice9* d = t.Get();
         IDirect3DTexture9* checker = NearestMinifiedChecker(d);
         d->BeginScene();
         d->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_POINT);
         Quad(d, 0, 0, 16, 32, 0xFFFFFFFFu, 0xFFFFFFFFu, 1.4f, 2.8f);
         d->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_LINEAR);
         Quad(d, 16, 0, 32, 32, 0xFFFFFFFFu, 0xFFFFFFFFu, 1.4f, 2.8f);
         d->EndScene();
         checker->Release();
       }},
      {"lines, points and flat shading with depth",
       [](TestDevice& t) {
         IDirect3DDevice9* d = t.Get();
         Plain(d);
         d->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
         d->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESS);
         d->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000u, 1.0f, 0);
         d->BeginScene();
         d->SetFVF(kScreenFvf);
         const ScreenVertex strip[] = {{1, 1, 0.2f, 1, 0xFFFF0000u, 0, 0},
                                       {30, 6, 0.2f, 1, 0xFF00FF00u, 0, 0},
                                       {4, 28, 0.2f, 1, 0xFF0000FFu, 0, 0},
                                       {28, 30, 0.2f, 1, 0xFFFFFFFFu, 0, 0}};
         d->DrawPrimitiveUP(D3DPT_LINESTRIP, 3, strip, sizeof(ScreenVertex));
         d->DrawPrimitiveUP(D3DPT_POINTLIST, 4, strip, sizeof(ScreenVertex));
         d->SetRenderState(D3DRS_SHADEMODE, D3DSHADE_FLAT);
         const ScreenVertex fan[] = {{16, 16, 0.5f, 1, 0xFFFFFF00u, 0, 0}, {2, 2, 0.1f, 1, 0xFF00FFFFu, 0, 0},
                                     {30, 2, 0.9f, 1, 0xFFFF00FFu, 0, 0},  {30, 30, 0.1f, 1, 0xFF808080u, 0, 0},
                                     {2, 30, 0.9f, 1, 0xFF408020u, 0, 0}};
         d->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 3, fan, sizeof(ScreenVertex));
         d->EndScene();
       }},
      {"render target texture, stretch and colour fill",
       [](TestDevice& t) {
         IDirect3DDevice9* d = t.Get();
         Plain(d);
         IDirect3DTexture9* target = nullptr;
         ASSERT_EQ(d->CreateTexture(16, 16, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &target,
                                    nullptr),
                   D3D_OK);
         IDirect3DSurface9 *surface = nullptr, *back = nullptr;
         target->GetSurfaceLevel(0, &surface);
         d->GetRenderTarget(0, &back);
         d->SetRenderTarget(0, surface);
         d->SetDepthStencilSurface(nullptr);
         d->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF0000FFu, 1.0f, 0);
         d->BeginScene();
         const ScreenVertex tri[] = {{0, 0, 0, 1, 0xFFFF0000u, 0, 0}, {16, 0, 0, 1, 0xFF00FF00u, 0, 0},
                                     {0, 16, 0, 1, 0xFFFFFF00u, 0, 0}};
         d->SetFVF(kScreenFvf);
         d->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, tri, sizeof(ScreenVertex));
         d->EndScene();
         const RECT fill{10, 10, 14, 14};
         d->ColorFill(surface, &fill, 0xFFFFFFFFu);
         d->SetRenderTarget(0, back);
         d->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF303030u, 1.0f, 0);
         d->BeginScene();
         d->SetTexture(0, target);
         d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
         Quad(d, 0, 0, 16, 16, 0xFFFFFFFFu, 0xFFFFFFFFu);
         d->EndScene();
         // Drawn again after sampling: the texture follows.
         d->SetRenderTarget(0, surface);
         d->BeginScene();
         d->SetTexture(0, nullptr);
         Quad(d, 4, 4, 8, 8, 0xFF00FFFFu, 0xFF00FFFFu);
         d->EndScene();
         d->SetRenderTarget(0, back);
         d->BeginScene();
         d->SetTexture(0, target);
         Quad(d, 16, 0, 32, 16, 0xFFFFFFFFu, 0xFFFFFFFFu);
         d->EndScene();
         const RECT from{0, 0, 16, 16}, to{0, 16, 32, 32};
         EXPECT_EQ(d->StretchRect(surface, &from, back, &to, D3DTEXF_POINT), D3D_OK);
         d->SetTexture(0, nullptr);
         surface->Release();
         back->Release();
         target->Release();
       }},
      {"point sprites",
       [](TestDevice& t) {
         IDirect3DDevice9* d = t.Get();
         Plain(d);
         IDirect3DTexture9* checker = Checker(d, 8, 1);
         d->SetTexture(0, checker);
         d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
         d->SetRenderState(D3DRS_POINTSPRITEENABLE, 1);
         SetFloat(d, D3DRS_POINTSIZE, 7.0f);
         // Centres off the pixel grid: no pixel samples exactly on a texel edge.
         const ScreenVertex points[] = {{6.3f, 6.2f, 0.5f, 1, 0xFFFFFFFFu, 0, 0},
                                        {20.3f, 9.2f, 0.5f, 1, 0xFF80FF40u, 0, 0},
                                        {12.3f, 24.2f, 0.5f, 1, 0xFFFF8080u, 0, 0}};
         d->BeginScene();
         d->SetFVF(kScreenFvf);
         EXPECT_EQ(d->DrawPrimitiveUP(D3DPT_POINTLIST, 3, points, sizeof(ScreenVertex)), D3D_OK);
         d->EndScene();
         checker->Release();
       }},
      {"fixed-function lights, material sources and specular",
       [](TestDevice& t) {
         IDirect3DDevice9* d = t.Get();
         d->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
         d->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
         d->SetRenderState(D3DRS_LIGHTING, 1);
         d->SetRenderState(D3DRS_SPECULARENABLE, 1);
         d->SetRenderState(D3DRS_LOCALVIEWER, 1);
         d->SetRenderState(D3DRS_NORMALIZENORMALS, 1);
         d->SetRenderState(D3DRS_AMBIENT, 0xFF202830u);
         d->SetRenderState(D3DRS_DIFFUSEMATERIALSOURCE, D3DMCS_COLOR1);
         d->SetRenderState(D3DRS_SPECULARMATERIALSOURCE, D3DMCS_MATERIAL);
         d->SetRenderState(D3DRS_EMISSIVEMATERIALSOURCE, D3DMCS_COLOR2);
         D3DMATERIAL9 material{};
         material.Diffuse = {0.8f, 0.7f, 0.6f, 1.0f};
         material.Ambient = {0.5f, 0.5f, 0.5f, 1.0f};
         material.Specular = {0.9f, 0.9f, 0.7f, 1.0f};
         material.Power = 12.0f;
         d->SetMaterial(&material);
         D3DLIGHT9 lights[3] = {};
         lights[0].Type = D3DLIGHT_DIRECTIONAL;
         lights[0].Diffuse = {0.6f, 0.5f, 0.4f, 1};
         lights[0].Specular = {0.5f, 0.5f, 0.5f, 1};
         lights[0].Direction = {0.3f, -0.4f, 1.0f};
         lights[1].Type = D3DLIGHT_POINT;
         lights[1].Diffuse = {0.2f, 0.9f, 0.3f, 1};
         lights[1].Ambient = {0.1f, 0.0f, 0.1f, 1};
         lights[1].Position = {0.5f, 0.5f, -1.0f};
         lights[1].Range = 3.0f;
         lights[1].Attenuation0 = 0.5f;
         lights[1].Attenuation1 = 0.3f;
         lights[2].Type = D3DLIGHT_SPOT;
         lights[2].Diffuse = {0.9f, 0.2f, 0.8f, 1};
         lights[2].Specular = {1, 1, 1, 1};
         lights[2].Position = {-0.6f, -0.4f, -1.5f};
         lights[2].Direction = {0.2f, 0.1f, 1.0f};
         lights[2].Range = 10.0f;
         lights[2].Attenuation0 = 1.0f;
         lights[2].Theta = 0.4f;
         lights[2].Phi = 0.9f;
         lights[2].Falloff = 2.0f;
         for (DWORD i = 0; i < 3; ++i) {
           d->SetLight(i, &lights[i]);
           d->LightEnable(i, 1);
         }
         d->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000u, 1.0f, 0);
         DrawGrid(d);
       }},
      {"coordinate generation, texture transforms and vertex fog",
       [](TestDevice& t) {
         IDirect3DDevice9* d = t.Get();
         d->SetRenderState(D3DRS_CULLMODE, D3DCULL_CW);
         d->SetRenderState(D3DRS_LIGHTING, 0);
         d->SetRenderState(D3DRS_ZENABLE, 0);
         IDirect3DTexture9* checker = Checker(d, 8, 1);
         d->SetTexture(0, checker);
         d->SetTexture(1, checker);
         d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
         d->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, D3DTSS_TCI_CAMERASPACEREFLECTIONVECTOR);
         d->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_COUNT3 | D3DTTFF_PROJECTED);
         D3DMATRIX transform = Identity();
         transform.m[2][2] = 0.5f, transform.m[3][2] = 1.5f, transform.m[0][1] = 0.3f;
         d->SetTransform(D3DTS_TEXTURE0, &transform);
         d->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_ADDSIGNED);
         d->SetTextureStageState(1, D3DTSS_TEXCOORDINDEX, 0);
         d->SetTextureStageState(1, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_COUNT2);
         D3DMATRIX scale = Identity();
         scale.m[0][0] = 2.0f, scale.m[1][1] = -1.5f, scale.m[3][0] = 0.25f;
         d->SetTransform(D3DTS_TEXTURE1, &scale);
         d->SetRenderState(D3DRS_FOGENABLE, 1);
         d->SetRenderState(D3DRS_FOGCOLOR, 0xFF6080A0u);
         d->SetRenderState(D3DRS_FOGVERTEXMODE, D3DFOG_EXP2);
         SetFloat(d, D3DRS_FOGDENSITY, 0.35f);
         d->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u, 1.0f, 0);
         DrawGrid(d, 0.5f);
         // Camera-space normals and positions with a linear fog.
         d->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, D3DTSS_TCI_CAMERASPACENORMAL);
         d->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_COUNT2);
         d->SetTextureStageState(1, D3DTSS_TEXCOORDINDEX, D3DTSS_TCI_CAMERASPACEPOSITION);
         d->SetRenderState(D3DRS_FOGVERTEXMODE, D3DFOG_LINEAR);
         SetFloat(d, D3DRS_FOGSTART, 2.0f);
         SetFloat(d, D3DRS_FOGEND, 3.5f);
         d->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
         DrawGrid(d, -0.5f);
         checker->Release();
       }},
      {"vertex shader over packed inputs, fog and an indexed strip",
       [](TestDevice& t) {
         IDirect3DDevice9* d = t.Get();
         Plain(d);
         struct Vertex {
           float x, y, z;
           D3DCOLOR colour;
           std::uint32_t normal;  // DEC3N
           std::int16_t u, v;     // SHORT2N
           std::uint8_t bytes[4];
           std::uint16_t fog[2];  // FLOAT16_2
         };
         const D3DVERTEXELEMENT9 elements[] = {
             {0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0},
             {0, 12, D3DDECLTYPE_D3DCOLOR, 0, D3DDECLUSAGE_COLOR, 0},
             {0, 16, D3DDECLTYPE_DEC3N, 0, D3DDECLUSAGE_NORMAL, 0},
             {0, 20, D3DDECLTYPE_SHORT2N, 0, D3DDECLUSAGE_TEXCOORD, 0},
             {0, 24, D3DDECLTYPE_UBYTE4, 0, D3DDECLUSAGE_BLENDINDICES, 0},
             {0, 28, D3DDECLTYPE_FLOAT16_2, 0, D3DDECLUSAGE_TEXCOORD, 1},
             {0xFF, 0, D3DDECLTYPE_UNUSED, 0, 0, 0}};
         IDirect3DVertexDeclaration9* declaration = nullptr;
         ASSERT_EQ(d->CreateVertexDeclaration(elements, &declaration), D3D_OK);
         const std::vector<DWORD> tokens = Assemble(
             "vs_2_0\ndcl_position0 v0\ndcl_color0 v1\ndcl_normal0 v2\ndcl_texcoord0 v3\n"
             "dcl_blendindices0 v4\ndcl_texcoord1 v5\nmov oPos, v0\nmad oD0, v4, c0, v1\n"
             "mad oD1, v2, c1, c1\nmul r0, v3, c2\nmad oT0, v2.w, c3, r0\nmov oFog, v5.x\n");
         IDirect3DVertexShader9* shader = nullptr;
         ASSERT_EQ(d->CreateVertexShader(tokens.data(), &shader), D3D_OK);
         // The normal's w (1 for the packed type) shifts the coordinates by c3.
         const float constants[4][4] = {
             {1.0f / 255, 1.0f / 255, 1.0f / 255, 0}, {0.5f, 0.5f, 0.5f, 0.5f}, {3, 2, 0, 1}, {0.3f, 0.3f, 0, 0}};
         d->SetVertexShaderConstantF(0, &constants[0][0], 4);
         IDirect3DTexture9* checker = Checker(d, 8, 1);
         d->SetTexture(0, checker);
         d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
         d->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
         d->SetRenderState(D3DRS_SPECULARENABLE, 1);
         d->SetRenderState(D3DRS_FOGENABLE, 1);
         d->SetRenderState(D3DRS_FOGCOLOR, 0xFF4080C0u);
         auto half = [](float f) {  // positive normal floats only
           std::uint32_t bits;
           std::memcpy(&bits, &f, 4);
           return static_cast<std::uint16_t>(f == 0 ? 0 : ((((bits >> 23) & 0xFF) - 112) << 10) | ((bits >> 13) & 0x3FF));
         };
         std::vector<Vertex> strip;
         for (int i = 0; i < 8; ++i) {
           const float x = (i / 2) * 0.6f - 0.9f, y = (i & 1) ? -0.8f : 0.8f;
           const std::int32_t n[3] = {(i * 97) % 1023 - 511, (i * 211) % 1023 - 511, 300};
           const std::uint32_t packed = (static_cast<std::uint32_t>(n[0]) & 1023) |
                                        ((static_cast<std::uint32_t>(n[1]) & 1023) << 10) |
                                        ((static_cast<std::uint32_t>(n[2]) & 1023) << 20) | (3u << 30);
           strip.push_back({x, y, 0.5f, 0x80000000u | (0x30u * i) << 16 | 0x8040u, packed,
                            static_cast<std::int16_t>(-32768 + i * 9000), static_cast<std::int16_t>(i * 4000),
                            {static_cast<std::uint8_t>(i * 20), 40, static_cast<std::uint8_t>(200 - i * 20), 0},
                            {half(i / 7.0f), 0}});
         }
         // Index 99 lies outside the eight vertices: its triangles are dropped.
         const std::uint16_t indices[] = {0, 1, 2, 3, 99, 4, 5, 6, 7};
         d->SetVertexDeclaration(declaration);
         d->SetVertexShader(shader);
         d->BeginScene();
         EXPECT_EQ(d->DrawIndexedPrimitiveUP(D3DPT_TRIANGLESTRIP, 0, 8, 7, indices, D3DFMT_INDEX16, strip.data(),
                                             sizeof(Vertex)),
                   D3D_OK);
         d->EndScene();
         d->SetVertexShader(nullptr);
         shader->Release();
         declaration->Release();
         checker->Release();
       }},
      // Frames whose draws fill the streaming buffers several times over,
      // each frame's colours its own: a large list of unshared vertices
      // (drawn without indices), a two-stage quad and an indexed fan after
      // it. A draw reading another frame's vertices, or vertices laid out
      // for another stage count, shows in the last frame.
      {"vertices streamed over several frames",
       [](TestDevice& t) {
         IDirect3DDevice9* d = t.Get();
         Plain(d);
         IDirect3DTexture9* checker = Checker(d, 8, 1);
         d->SetTexture(0, checker);
         d->SetTexture(1, checker);
         d->SetFVF(kScreenFvf);
         constexpr int kTriangles = 25000;  // 75,000 vertices, several MB each frame
         std::vector<ScreenVertex> list;
         for (std::uint32_t frame = 0; frame < 5; ++frame) {
           list.clear();
           for (int i = 0; i < kTriangles; ++i) {
             const int edge = static_cast<int>(kSize);
             const float x = static_cast<float>(i % edge), y = static_cast<float>(i / edge % edge);
             const D3DCOLOR colour = 0xFF000000u | ((static_cast<std::uint32_t>(i) * 2654435761u + frame * 40503u) >> 8);
             // No pixel centre on an edge, nor texel edge on a pixel centre:
             // ties may go either way on either device.
             list.push_back({x - 0.3f, y - 0.3f, 0.5f, 1, colour, 0, 0});
             list.push_back({x + 1.4f, y - 0.3f, 0.5f, 1, colour, 0.25f, 0});
             list.push_back({x - 0.3f, y + 1.4f, 0.5f, 1, colour, 0, 0.25f});
           }
           d->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u, 1.0f, 0);
           d->BeginScene();
           d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
           d->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
           EXPECT_EQ(d->DrawPrimitiveUP(D3DPT_TRIANGLELIST, kTriangles, list.data(), sizeof(ScreenVertex)), D3D_OK);
           d->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_ADDSIGNED);
           d->SetTextureStageState(1, D3DTSS_COLORARG1, D3DTA_TEXTURE);
           d->SetTextureStageState(1, D3DTSS_COLORARG2, D3DTA_CURRENT);
           Quad(d, 4, 4, 16, 12, 0xFF40C080u + frame * 0x10, 0xFFC04080u, 1.9f, 1.7f);
           d->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
           const D3DCOLOR hub = 0xFFFFFF00u - frame * 0x200000u;
           const ScreenVertex fan[] = {
               {24.6f, 24.45f, 0.5f, 1, hub, 0.5f, 0.5f},       {17.7f, 17.7f, 0.5f, 1, 0xFF0000FFu, 0, 0},
               {30.8f, 17.7f, 0.5f, 1, 0xFF00FF00u, 1, 0},     {30.8f, 30.8f, 0.5f, 1, 0xFFFF0000u, 1, 1},
               {17.7f, 30.8f, 0.5f, 1, 0xFFFFFFFFu, 0, 1},     {17.7f, 17.7f, 0.5f, 1, 0xFF0000FFu, 0, 0}};
           EXPECT_EQ(d->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 4, fan, sizeof(ScreenVertex)), D3D_OK);
           d->EndScene();
         }
         d->SetTexture(0, nullptr);
         d->SetTexture(1, nullptr);
         checker->Release();
       }},
      // State that goes one way and back across draws and programs: a
      // draw that needs what an earlier draw set, after a draw that set it
      // otherwise, shows whether the device set it again. A vertex shader's
      // constants, the stage's texture, blending, clipping (the near plane
      // cuts the shader's quads) and the attribute formats of two
      // declarations and of a fixed-function draw; the texture factor
      // there and back in one pixel program.
      {"state set, changed and set back across draws",
       [](TestDevice& t) {
         IDirect3DDevice9* d = t.Get();
         Plain(d);
         struct Near {  // position first
           float x, y, z;
           D3DCOLOR colour;
           float u, v;
         };
         struct Far {  // position last
           float u, v;
           D3DCOLOR colour;
           float pad;
           float x, y, z;
         };
         const D3DVERTEXELEMENT9 nearElements[] = {{0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0},
                                                   {0, 12, D3DDECLTYPE_D3DCOLOR, 0, D3DDECLUSAGE_COLOR, 0},
                                                   {0, 16, D3DDECLTYPE_FLOAT2, 0, D3DDECLUSAGE_TEXCOORD, 0},
                                                   {0xFF, 0, D3DDECLTYPE_UNUSED, 0, 0, 0}};
         const D3DVERTEXELEMENT9 farElements[] = {{0, 16, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0},
                                                  {0, 8, D3DDECLTYPE_D3DCOLOR, 0, D3DDECLUSAGE_COLOR, 0},
                                                  {0, 0, D3DDECLTYPE_FLOAT2, 0, D3DDECLUSAGE_TEXCOORD, 0},
                                                  {0xFF, 0, D3DDECLTYPE_UNUSED, 0, 0, 0}};
         IDirect3DVertexDeclaration9 *nearDecl = nullptr, *farDecl = nullptr;
         ASSERT_EQ(d->CreateVertexDeclaration(nearElements, &nearDecl), D3D_OK);
         ASSERT_EQ(d->CreateVertexDeclaration(farElements, &farDecl), D3D_OK);
         const std::vector<DWORD> tokens = Assemble(
             "vs_2_0\ndcl_position0 v0\ndcl_color0 v1\ndcl_texcoord0 v2\n"
             "add oPos, v0, c0\nmul oD0, v1, c1\nmov oT0, v2\n");
         IDirect3DVertexShader9* shader = nullptr;
         ASSERT_EQ(d->CreateVertexShader(tokens.data(), &shader), D3D_OK);
         IDirect3DTexture9* first = Checker(d, 8, 1);
         IDirect3DTexture9* second = Checker(d, 4, 1);
         d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
         d->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
         d->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
         d->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
         // A quad about the origin (clip space), depth from z0 on the left to
         // z1 on the right: below 0 it is cut away.
         auto corners = [](float half, float z0, float z1) {
           const D3DCOLOR c[4] = {0xC0FF8040u, 0xFF40FF80u, 0x808040FFu, 0xFFFFFFFFu};
           const Near v[4] = {{-half, half, z0, c[0], 0, 0},
                              {half, half, z1, c[1], 1.5f, 0},
                              {-half, -half, z0, c[2], 0, 1.5f},
                              {half, -half, z1, c[3], 1.5f, 1.5f}};
           return std::array<Near, 6>{v[0], v[1], v[2], v[1], v[3], v[2]};
         };
         auto drawShader = [&](bool nearLayout, IDirect3DTexture9* texture, bool blend, const float (&c)[2][4]) {
           d->SetVertexShader(shader);
           d->SetVertexShaderConstantF(0, &c[0][0], 2);
           d->SetTexture(0, texture);
           d->SetRenderState(D3DRS_ALPHABLENDENABLE, blend);
           const auto quad = corners(0.45f, -0.27f, 0.73f);
           if (nearLayout) {
             d->SetVertexDeclaration(nearDecl);
             EXPECT_EQ(d->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 2, quad.data(), sizeof(Near)), D3D_OK);
           } else {
             std::array<Far, 6> moved;
             for (std::size_t i = 0; i < quad.size(); ++i)
               moved[i] = {quad[i].u, quad[i].v, quad[i].colour, 0, quad[i].x, quad[i].y, quad[i].z};
             d->SetVertexDeclaration(farDecl);
             EXPECT_EQ(d->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 2, moved.data(), sizeof(Far)), D3D_OK);
           }
           d->SetVertexShader(nullptr);
         };
         d->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF203040u, 1.0f, 0);
         d->BeginScene();
         const float topLeft[2][4] = {{-0.52f, 0.51f, 0, 0}, {1, 1, 1, 1}};
         const float topRight[2][4] = {{0.49f, 0.53f, 0, 0}, {1, 0.5f, 0.25f, 1}};
         const float bottomLeft[2][4] = {{-0.51f, -0.48f, 0, 0}, {1, 1, 1, 1}};
         drawShader(true, first, false, topLeft);
         // Screen-space, blended, the second texture, no clip distances.
         d->SetTexture(0, second);
         d->SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
         Quad(d, 10.3f, 10.2f, 21.6f, 21.7f, 0x80FFFFFFu, 0xC0FF00FFu, 2, 2);
         drawShader(false, second, true, topRight);
         // Fixed-function: the same vertices feed other locations with other formats.
         d->SetTexture(0, first);
         d->SetRenderState(D3DRS_ALPHABLENDENABLE, 0);
         d->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_TEX1);
         auto fixed = corners(0.2f, 0.5f, 0.5f);
         for (Near& v : fixed) v.x += 0.53f, v.y -= 0.27f;
         EXPECT_EQ(d->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 2, fixed.data(), sizeof(Near)), D3D_OK);
         drawShader(true, first, false, bottomLeft);
         // One pixel program, its texture factor there and back.
         d->SetTexture(0, nullptr);
         d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
         d->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TFACTOR);
         d->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG2);
         const D3DCOLOR factors[] = {0xFF40C0FFu, 0xFFFF4000u, 0xFF40C0FFu};
         for (int i = 0; i < 3; ++i) {
           d->SetRenderState(D3DRS_TEXTUREFACTOR, factors[i]);
           Quad(d, 17.2f + i * 4.9f, 23.1f, 21.7f + i * 4.9f, 31.6f, 0xFFFFFFFFu, 0xFF808080u);
         }
         d->EndScene();
         d->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
         d->SetTexture(0, nullptr);
         shader->Release();
         nearDecl->Release();
         farDecl->Release();
         first->Release();
         second->Release();
       }},
  };
  return scenes;
}

// Pixels whose channels differ by more than `tolerance`.
int Differences(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b, int tolerance) {
  int bad = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    for (int shift = 0; shift < 24; shift += 8) {
      const int x = static_cast<int>((a[i] >> shift) & 0xFF), y = static_cast<int>((b[i] >> shift) & 0xFF);
      if (std::abs(x - y) > tolerance) {
        ++bad;
        break;
      }
    }
  }
  return bad;
}

TEST_F(GlDevice, ScenesMatchTheSoftwareDevice) {
  for (const Scene& scene : Scenes()) {
    std::vector<std::uint32_t> pictures[2];
    for (int gl = 0; gl < 2; ++gl) {
      TestDevice device(gl ? DeviceBackend::Gl : DeviceBackend::Software, kSize, kSize);
      ASSERT_TRUE(device.Ok()) << scene.name;
      ASSERT_EQ(DrawsWithGl(device.Get()), gl == 1) << scene.name;
      device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL, 0xFF000000u, 1.0f, 0);
      scene.draw(device);
      pictures[gl] = device.ReadBackBuffer();
      ASSERT_EQ(pictures[gl].size(), kSize * kSize) << scene.name;
    }
    // Within 4 levels on 99.9% of the pixels.
    EXPECT_LE(Differences(pictures[0], pictures[1], 4), static_cast<int>(kSize * kSize / 1000)) << scene.name;
    // The scene is not blank.
    EXPECT_GT(Differences(pictures[0], std::vector<std::uint32_t>(kSize * kSize, pictures[0][0]), 0), 0)
        << scene.name;
  }
}

// A StretchRect from a surface GL has drawn (the frame capture's copy of
// the back buffer) is done in GL: nothing is read back, and the copy takes
// the software device's texels and weights, into the whole destination or a
// part of one whose memory was filled since.
TEST_F(GlDevice, StretchRectFromADrawnSurfaceStaysInGlAndMatchesTheSoftwareCopy) {
  struct Case {
    const char* name;
    RECT from;
    UINT edge;  // of the destination texture
    RECT to;    // empty: all of it
    D3DTEXTUREFILTERTYPE filter;
  };
  const Case cases[] = {
      {"shrink, linear", {0, 0, 32, 32}, 12, {}, D3DTEXF_LINEAR},
      {"shrink, point", {0, 0, 32, 32}, 12, {}, D3DTEXF_POINT},
      {"same size, linear", {5, 3, 21, 19}, 16, {}, D3DTEXF_LINEAR},
      {"same size, none", {5, 3, 21, 19}, 16, {}, D3DTEXF_NONE},
      {"part into part, linear", {3, 5, 30, 29}, 16, {2, 1, 13, 15}, D3DTEXF_LINEAR},
      {"enlarge, linear", {9, 9, 17, 15}, 16, {}, D3DTEXF_LINEAR},
      {"enlarge, point", {9, 9, 17, 15}, 16, {1, 2, 16, 11}, D3DTEXF_POINT},
  };
  // Noise drawn one texel a pixel: neighbours differ, so every weight shows.
  Lcg random{7};
  std::vector<std::uint32_t> noise(kSize * kSize);
  for (std::uint32_t& texel : noise) texel = random.Next() * 2654435761u;
  for (const Case& c : cases) {
    std::vector<std::uint32_t> copies[2];
    for (int gl = 0; gl < 2; ++gl) {
      TestDevice device(gl ? DeviceBackend::Gl : DeviceBackend::Software, kSize, kSize);
      ASSERT_TRUE(device.Ok());
      IDirect3DDevice9* d = device.Get();
      Plain(d);
      IDirect3DTexture9* picture = device.MakeTexture(kSize, kSize, noise);
      ASSERT_NE(picture, nullptr);
      d->SetTexture(0, picture);
      d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
      d->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
      d->BeginScene();
      Quad(d, 0, 0, kSize, kSize, 0xFFFFFFFFu, 0xFFFFFFFFu);
      d->EndScene();
      d->SetTexture(0, nullptr);
      IDirect3DSurface9* back = nullptr;
      ASSERT_EQ(d->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back), D3D_OK);
      IDirect3DTexture9* target = nullptr;
      ASSERT_EQ(d->CreateTexture(c.edge, c.edge, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &target,
                                 nullptr),
                D3D_OK);
      IDirect3DSurface9* level = nullptr;
      target->GetSurfaceLevel(0, &level);
      ASSERT_EQ(d->ColorFill(level, nullptr, 0xFF204060u), D3D_OK);
      const std::size_t readBacks = GlReadBacks(d);
      const bool whole = c.to.right == 0;
      EXPECT_EQ(d->StretchRect(back, &c.from, level, whole ? nullptr : &c.to, c.filter), D3D_OK) << c.name;
      EXPECT_EQ(GlReadBacks(d), readBacks) << c.name;
      IDirect3DSurface9* memory = nullptr;
      ASSERT_EQ(d->CreateOffscreenPlainSurface(c.edge, c.edge, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &memory, nullptr),
                D3D_OK);
      ASSERT_EQ(d->GetRenderTargetData(level, memory), D3D_OK);
      D3DLOCKED_RECT locked;
      ASSERT_EQ(memory->LockRect(&locked, nullptr, D3DLOCK_READONLY), D3D_OK);
      for (UINT y = 0; y < c.edge; ++y) {
        const auto* row = reinterpret_cast<const std::uint32_t*>(static_cast<const std::uint8_t*>(locked.pBits) +
                                                                 y * locked.Pitch);
        copies[gl].insert(copies[gl].end(), row, row + c.edge);
      }
      memory->UnlockRect();
      memory->Release();
      level->Release();
      target->Release();
      back->Release();
      picture->Release();
    }
    // Within 4 levels everywhere (under a thousand pixels), the fill kept outside the rectangle.
    EXPECT_EQ(Differences(copies[0], copies[1], 4), 0) << c.name;
    EXPECT_GT(Differences(copies[0], std::vector<std::uint32_t>(copies[0].size(), 0xFF204060u), 0), 0) << c.name;
  }
}

// PLAYCORE_DEVICE forces a device; otherwise a hardware OpenGL renderer
// gets the OpenGL device, and a software rasteriser or no context at all
// the software device, each with its reason.
TEST(DeviceSetting, TheDefaultDeviceSuitsTheMachine) {
  const struct {
    const char* setting;
    const char* renderer;
    DeviceBackend backend;
    const char* reasonHas;
  } cases[] = {
      {nullptr, "AMD Radeon RX 6600 (radeonsi, navi23, LLVM 15.0.6, DRM 3.49)", DeviceBackend::Gl, "Radeon"},
      {"", "NVIDIA GeForce GTX 1080/PCIe/SSE2", DeviceBackend::Gl, "GeForce"},
      {nullptr, "llvmpipe (LLVM 15.0.6, 256 bits)", DeviceBackend::Software, "software rasteriser"},
      {nullptr, "Gallium 0.4 on softpipe", DeviceBackend::Software, "software rasteriser"},
      {nullptr, "Software Rasterizer (SWRAST)", DeviceBackend::Software, "software rasteriser"},
      {nullptr, nullptr, DeviceBackend::Software, ""},
      {"vulkan", "llvmpipe (LLVM 15.0.6, 256 bits)", DeviceBackend::Software, "software rasteriser"},
      {"gl", "llvmpipe (LLVM 15.0.6, 256 bits)", DeviceBackend::Gl, "PLAYCORE_DEVICE=gl"},
      {"software", "NVIDIA GeForce GTX 1080/PCIe/SSE2", DeviceBackend::Software, "PLAYCORE_DEVICE=software"},
      {"Software", "NVIDIA GeForce GTX 1080/PCIe/SSE2", DeviceBackend::Gl, "GeForce"},
  };
  for (const auto& c : cases) {
    std::string why;
    EXPECT_EQ(ChooseDeviceBackend(c.setting, c.renderer, &why), c.backend)
        << (c.setting ? c.setting : "(unset)") << " on " << (c.renderer ? c.renderer : "no context");
    EXPECT_NE(why.find(c.reasonHas), std::string::npos) << why;
  }
}

// A one-texel checker on a wall receding steeply: the software device steps
// texel positions along each row's run (in 16-pixel segments under
// perspective) where no stage chooses levels, and chooses levels per 2x2
// quad where one does; both devices must land on the same texels and levels.
TEST_F(GlDevice, RecedingCheckersTakeTheSoftwareDevicesTexels) {
  constexpr UINT kEdge = 96;
  struct Case {
    const char* name;
    DWORD minFilter, magFilter, mipFilter;
    UINT levels;
  } const cases[] = {
      {"point, one level", D3DTEXF_POINT, D3DTEXF_POINT, D3DTEXF_NONE, 1},
      {"bilinear, one level", D3DTEXF_LINEAR, D3DTEXF_LINEAR, D3DTEXF_NONE, 1},
      {"point, nearest level", D3DTEXF_POINT, D3DTEXF_POINT, D3DTEXF_POINT, 0},
      {"point minified, bilinear magnified", D3DTEXF_POINT, D3DTEXF_LINEAR, D3DTEXF_NONE, 1},
      {"trilinear", D3DTEXF_LINEAR, D3DTEXF_LINEAR, D3DTEXF_LINEAR, 0},
  };
  for (const Case& c : cases) {
    std::vector<std::uint32_t> pictures[2];
    for (int gl = 0; gl < 2; ++gl) {
      TestDevice device(gl ? DeviceBackend::Gl : DeviceBackend::Software, kEdge, kEdge);
      ASSERT_TRUE(device.Ok()) << c.name;
      IDirect3DTexture9* checker = Checker(device.Get(), 32, c.levels);
      ASSERT_NE(checker, nullptr);
      Plain(device.Get());
      device->SetTexture(0, checker);
      device->SetSamplerState(0, D3DSAMP_MINFILTER, c.minFilter);
      device->SetSamplerState(0, D3DSAMP_MAGFILTER, c.magFilter);
      device->SetSamplerState(0, D3DSAMP_MIPFILTER, c.mipFilter);
      device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
      device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u, 1.0f, 0);
      const std::array<ScreenVertex, 6> wall = RecedingWall(static_cast<float>(kEdge));
      ASSERT_EQ(device.DrawScreenTriangles(wall.data(), 2), D3D_OK);
      pictures[gl] = device.ReadBackBuffer();
      device->SetTexture(0, nullptr);
      checker->Release();
    }
    ASSERT_EQ(pictures[0].size(), pictures[1].size());
    // A one-texel checker minified without levels has texel edges at
    // nearly every pixel: single roundings move a few of them (a device
    // stepping rows its own way misses thousands).
    EXPECT_LE(Differences(pictures[0], pictures[1], 4), static_cast<int>(kEdge * kEdge / 200)) << c.name;
  }
}

// Draws whose vertices share one w let GL sample and filter through a
// sampler object per stage; the draw after it, in perspective, samples
// texel by texel through the texture's own filters, which that sampler must
// no longer override. Here an orthographic grid (trilinear) and then a wall
// receding to the right over the same texture, in one frame.
TEST_F(GlDevice, ADrawInPerspectiveAfterAnAffineOneKeepsItsOwnFilters) {
  constexpr UINT kEdge = 96;
  std::vector<std::uint32_t> pictures[2];
  for (int gl = 0; gl < 2; ++gl) {
    TestDevice device(gl ? DeviceBackend::Gl : DeviceBackend::Software, kEdge, kEdge);
    ASSERT_TRUE(device.Ok());
    IDirect3DDevice9* d = device.Get();
    IDirect3DTexture9* checker = Checker(d, 32, 0);
    ASSERT_NE(checker, nullptr);
    Plain(d);
    d->SetTexture(0, checker);
    d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    d->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
    d->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
    d->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_NONE);
    d->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u, 1.0f, 0);
    DrawGrid(d, 0.5f, true);
    const std::array<ScreenVertex, 6> wall = RecedingWall(static_cast<float>(kEdge));
    d->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_POINT);
    d->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_POINT);
    ASSERT_EQ(device.DrawScreenTriangles(wall.data(), 2), D3D_OK);
    pictures[gl] = device.ReadBackBuffer();
    d->SetTexture(0, nullptr);
    checker->Release();
  }
  ASSERT_EQ(pictures[0].size(), pictures[1].size());
  EXPECT_LE(Differences(pictures[0], pictures[1], 4), static_cast<int>(kEdge * kEdge / 200));
}

// A second pass over the same world geometry at less-or-equal depth meets
// every pixel of the first, whatever each pass samples: the first through a
// one-level texture (stepped along rows), the second through a mipmapped one
// (levels per quad) or none, as the glass's overlay follows its refraction.
TEST_F(GlDevice, ASecondPassOverTheSameGeometryMeetsEveryPixelOfTheFirst) {
  constexpr UINT kEdge = 96;
  for (const UINT secondLevels : {0u, 6u}) {
    for (int gl = 0; gl < 2; ++gl) {
      SCOPED_TRACE(std::string(gl ? "OpenGL, " : "software, ") + (secondLevels ? "mipmapped" : "untextured"));
      TestDevice device(gl ? DeviceBackend::Gl : DeviceBackend::Software, kEdge, kEdge);
      ASSERT_TRUE(device.Ok());
      IDirect3DDevice9* d = device.Get();
      IDirect3DTexture9* first = Checker(d, 32, 1);
      IDirect3DTexture9* second = secondLevels ? Checker(d, 32, secondLevels) : nullptr;
      ASSERT_NE(first, nullptr);
      d->SetRenderState(D3DRS_LIGHTING, 0);
      d->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
      d->SetRenderState(D3DRS_ZENABLE, 1);
      d->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESSEQUAL);
      d->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
      d->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
      d->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000u, 1.0f, 0);
      // The first pass: the checker at half its levels, never white.
      d->SetTexture(0, first);
      d->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_NONE);
      d->SetRenderState(D3DRS_TEXTUREFACTOR, 0xFF7F7F7Fu);
      d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
      d->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
      d->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_TFACTOR);
      d->SetRenderState(D3DRS_ZWRITEENABLE, 1);
      DrawGrid(d);
      // The second pass paints what it reaches white.
      d->SetTexture(0, second);
      d->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_LINEAR);
      d->SetRenderState(D3DRS_TEXTUREFACTOR, 0xFFFFFFFFu);
      d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG2);
      d->SetRenderState(D3DRS_ZWRITEENABLE, 0);
      DrawGrid(d);
      const std::vector<std::uint32_t> picture = device.ReadBackBuffer();
      const auto white = std::count_if(picture.begin(), picture.end(),
                                       [](std::uint32_t p) { return (p & 0xFFFFFFu) == 0xFFFFFFu; });
      const auto black = std::count_if(picture.begin(), picture.end(), [](std::uint32_t p) { return (p & 0xFFFFFFu) == 0; });
      EXPECT_GT(white, 0);
      EXPECT_EQ(white + black, static_cast<long>(picture.size())) << "pixels of the first pass the second missed";
      d->SetTexture(0, nullptr);
      first->Release();
      if (second != nullptr) second->Release();
    }
  }
}

// Positions finish alike through every kind of program: random triangles
// drawn twice, once through a program that steps a texture along rows (it
// needs each triangle's corners) and once untextured, in either order, the
// second pass at equal depth meeting every pixel the first drew. Screen-space
// vertices with their own rhw and depth, large and small, reaching past the
// target; world vertices in perspective, some behind the near plane, through
// the fixed-function transform and through a vertex shader. The target's
// sides are not powers of two.
TEST_F(GlDevice, EqualDepthPassesMeetWhateverTheirPrograms) {
  constexpr UINT kWidth = 150, kHeight = 94;
  constexpr int kTriangles = 400;
  enum Kind { kScreen, kFixed, kShader };
  struct Vertex {
    float x, y, z, rhw;
    float u, v;
  };
  for (const Kind kind : {kScreen, kFixed, kShader}) {
    for (const bool steppedFirst : {true, false}) {
      SCOPED_TRACE(std::string(kind == kScreen ? "screen-space" : kind == kFixed ? "fixed-function" : "vertex shader") +
                   (steppedFirst ? ", stepped first" : ", untextured first"));
      TestDevice device(DeviceBackend::Gl, kWidth, kHeight);
      ASSERT_TRUE(device.Ok());
      IDirect3DDevice9* d = device.Get();
      IDirect3DTexture9* texture = Checker(d, 16, 1);
      ASSERT_NE(texture, nullptr);
      Lcg random{static_cast<std::uint32_t>(17 + kind * 2 + (steppedFirst ? 1 : 0))};
      std::vector<Vertex> vertices;
      for (int i = 0; i < kTriangles; ++i) {
        // Mostly small triangles, some spanning the target and beyond.
        const float reach = (i % 10 == 0) ? 200.0f : (i % 3 == 0) ? 30.0f : 6.0f;
        const float cx = random.Unit() * 190 - 20, cy = random.Unit() * 130 - 18;
        for (int k = 0; k < 3; ++k) {
          Vertex v{cx + (random.Unit() - 0.5f) * reach, cy + (random.Unit() - 0.5f) * reach, random.Unit(),
                   0.02f + random.Unit(), random.Unit() * 4, random.Unit() * 4};
          if (kind != kScreen) {
            // Into a view space whose projection maps it back near those pixels:
            // depth 0.3..12 (the near plane at 0.5).
            const float depth = 0.3f + v.z * 11.7f;
            v.x = (v.x / kWidth * 2 - 1) * depth;
            v.y = (1 - v.y / kHeight * 2) * depth * kHeight / kWidth;
            v.z = depth;
            v.rhw = 1;
          }
          vertices.push_back(v);
        }
      }
      d->SetRenderState(D3DRS_LIGHTING, 0);
      d->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
      d->SetRenderState(D3DRS_ZENABLE, 1);
      d->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
      d->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
      d->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_NONE);
      d->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
      d->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_TFACTOR);
      D3DMATRIX projection{};
      projection.m[0][0] = 1, projection.m[1][1] = static_cast<float>(kWidth) / kHeight;
      projection.m[2][2] = 20.0f / 19.5f, projection.m[2][3] = 1, projection.m[3][2] = -0.5f * 20.0f / 19.5f;
      const D3DMATRIX identity = Identity();
      d->SetTransform(D3DTS_WORLD, &identity);
      d->SetTransform(D3DTS_VIEW, &identity);
      d->SetTransform(D3DTS_PROJECTION, &projection);
      IDirect3DVertexShader9* shader = nullptr;
      IDirect3DVertexDeclaration9* declaration = nullptr;
      if (kind == kShader) {
        const D3DVERTEXELEMENT9 elements[] = {{0, 0, D3DDECLTYPE_FLOAT4, 0, D3DDECLUSAGE_POSITION, 0},
                                              {0, 16, D3DDECLTYPE_FLOAT2, 0, D3DDECLUSAGE_TEXCOORD, 0},
                                              {0xFF, 0, D3DDECLTYPE_UNUSED, 0, 0, 0}};
        ASSERT_EQ(d->CreateVertexDeclaration(elements, &declaration), D3D_OK);
        const std::vector<DWORD> tokens = Assemble(
            "vs_1_1\ndcl_position v0\ndcl_texcoord0 v1\nm4x4 oPos, v0, c0\nmov oT0, v1\nmov oD0, c4\n");
        ASSERT_EQ(d->CreateVertexShader(tokens.data(), &shader), D3D_OK);
        // The projection's columns as rows; w of each position is 1.
        float constants[5][4] = {};
        for (int r = 0; r < 4; ++r)
          for (int c = 0; c < 4; ++c) constants[r][c] = projection.m[c][r];
        constants[4][0] = constants[4][1] = constants[4][2] = constants[4][3] = 1;
        d->SetVertexShaderConstantF(0, &constants[0][0], 5);
        for (Vertex& v : vertices) v.rhw = 1;
      }
      auto draw = [&] {
        d->BeginScene();
        if (kind == kScreen) {
          std::vector<ScreenVertex> screen;
          for (const Vertex& v : vertices) screen.push_back({v.x, v.y, v.z, v.rhw, 0xFFFFFFFFu, v.u, v.v});
          d->SetFVF(kScreenFvf);
          EXPECT_EQ(d->DrawPrimitiveUP(D3DPT_TRIANGLELIST, kTriangles, screen.data(), sizeof(ScreenVertex)), D3D_OK);
        } else if (kind == kFixed) {
          struct Textured {
            float x, y, z;
            D3DCOLOR colour;
            float u, v;
          };
          std::vector<Textured> world;
          for (const Vertex& v : vertices) world.push_back({v.x, v.y, v.z, 0xFFFFFFFFu, v.u, v.v});
          d->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_TEX1);
          EXPECT_EQ(d->DrawPrimitiveUP(D3DPT_TRIANGLELIST, kTriangles, world.data(), sizeof(Textured)), D3D_OK);
        } else {
          d->SetVertexDeclaration(declaration);
          d->SetVertexShader(shader);
          EXPECT_EQ(d->DrawPrimitiveUP(D3DPT_TRIANGLELIST, kTriangles, vertices.data(), sizeof(Vertex)), D3D_OK);
          d->SetVertexShader(nullptr);
        }
        d->EndScene();
      };
      d->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000u, 1.0f, 0);
      // The first pass: grey or the checker at half its levels, never white.
      d->SetTexture(0, steppedFirst ? texture : nullptr);
      d->SetRenderState(D3DRS_TEXTUREFACTOR, 0xFF7F7F7Fu);
      d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
      d->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESSEQUAL);
      d->SetRenderState(D3DRS_ZWRITEENABLE, 1);
      draw();
      // The second paints what it reaches white.
      d->SetTexture(0, steppedFirst ? nullptr : texture);
      d->SetRenderState(D3DRS_TEXTUREFACTOR, 0xFFFFFFFFu);
      d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_ADD);
      d->SetRenderState(D3DRS_ZFUNC, D3DCMP_EQUAL);
      d->SetRenderState(D3DRS_ZWRITEENABLE, 0);
      draw();
      const std::vector<std::uint32_t> picture = device.ReadBackBuffer();
      const auto white = std::count_if(picture.begin(), picture.end(),
                                       [](std::uint32_t p) { return (p & 0xFFFFFFu) == 0xFFFFFFu; });
      const auto black = std::count_if(picture.begin(), picture.end(), [](std::uint32_t p) { return (p & 0xFFFFFFu) == 0; });
      EXPECT_GT(white, static_cast<long>(picture.size() / 2));
      EXPECT_EQ(white + black, static_cast<long>(picture.size())) << "pixels of the first pass the second missed";
      d->SetTexture(0, nullptr);
      texture->Release();
      if (shader) shader->Release();
      if (declaration) declaration->Release();
    }
  }
}

// Shader bodies through the GLSL writer and through the interpreter: each
// fills one cell of the target with frc(r9 / 64) as its colour, so both
// devices' cells must agree. Inputs: v0 (2, 3, 4, 1), v1 the cell's corner,
// v2..v4 rows of a matrix; constants c1..c4 rows of another, i0, i1 loops,
// b0 true, b1 false.
void ExpectShadersMatchTheInterpreter(std::span<const char* const> bodies) {
  const char* const subroutines = "\nret\nlabel l0\nadd r9, r9, c2\ncall l1\nret\nlabel l1\nmul r9, r9, c1.x\nret\n";
  UINT cells = 1;
  while (cells * cells < bodies.size()) ++cells;
  const UINT kCell = 6, kEdge = cells * kCell;
  struct Vertex {
    float position[4], corner[2], rows[3][4];
  };
  std::vector<std::uint32_t> pictures[2];
  for (int gl = 0; gl < 2; ++gl) {
    TestDevice device(gl ? DeviceBackend::Gl : DeviceBackend::Software, kEdge, kEdge);
    ASSERT_TRUE(device.Ok());
    IDirect3DDevice9* d = device.Get();
    Plain(d);
    const D3DVERTEXELEMENT9 elements[] = {{0, 0, D3DDECLTYPE_FLOAT4, 0, D3DDECLUSAGE_POSITION, 0},
                                          {0, 16, D3DDECLTYPE_FLOAT2, 0, D3DDECLUSAGE_TEXCOORD, 0},
                                          {0, 24, D3DDECLTYPE_FLOAT4, 0, D3DDECLUSAGE_TEXCOORD, 1},
                                          {0, 40, D3DDECLTYPE_FLOAT4, 0, D3DDECLUSAGE_TEXCOORD, 2},
                                          {0, 56, D3DDECLTYPE_FLOAT4, 0, D3DDECLUSAGE_TEXCOORD, 3},
                                          {0xFF, 0, D3DDECLTYPE_UNUSED, 0, 0, 0}};
    IDirect3DVertexDeclaration9* declaration = nullptr;
    ASSERT_EQ(d->CreateVertexDeclaration(elements, &declaration), D3D_OK);
    d->SetVertexDeclaration(declaration);
    const float c[][4] = {{0, 0, 0, 0}, {0.5f, -1, 8, 0.25f}, {1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12},
                          {0, 0, 0, 0}, {0, 0, 0, 0},      {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0},
                          {1.0f / 64, 1.0f / 64, 1.0f / 64, 1.0f / 64}};
    d->SetVertexShaderConstantF(0, &c[0][0], 11);
    const INT loops[2][4] = {{3, 0, 1, 0}, {3, 1, 1, 0}};
    d->SetVertexShaderConstantI(0, &loops[0][0], 2);
    const BOOL bools[2] = {1, 0};
    d->SetVertexShaderConstantB(0, bools, 2);
    d->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u, 1.0f, 0);
    d->BeginScene();
    for (std::size_t k = 0; k < bodies.size(); ++k) {
      const std::string text =
          std::string("vs_2_0\ndcl_position0 v0\ndcl_texcoord0 v1\ndcl_texcoord1 v2\ndcl_texcoord2 v3\n"
                      "dcl_texcoord3 v4\n") +
          bodies[k] + "\nmov oPos, v1\nmul r10, r9, c10\nfrc oD0, r10\nmov oD0.w, c2.x" +
          (std::strstr(bodies[k], "call") ? subroutines : "\n");
      const std::vector<DWORD> tokens = Assemble(text);
      IDirect3DVertexShader9* shader = nullptr;
      ASSERT_EQ(d->CreateVertexShader(tokens.data(), &shader), D3D_OK) << bodies[k];
      d->SetVertexShader(shader);
      // The cell's corners in clip space.
      const float x0 = static_cast<float>(k % cells * kCell) / kEdge * 2 - 1, x1 = x0 + 2.0f * kCell / kEdge;
      const float y0 = 1 - static_cast<float>(k / cells * kCell) / kEdge * 2, y1 = y0 - 2.0f * kCell / kEdge;
      const float rows[3][4] = {{0.5f, -1.5f, 2, 3}, {-4, 1, 0.25f, 6}, {7, 8, -9, 0.75f}};
      Vertex quad[4] = {{{2, 3, 4, 1}, {x0, y0}, {}}, {{2, 3, 4, 1}, {x1, y0}, {}},
                        {{2, 3, 4, 1}, {x0, y1}, {}}, {{2, 3, 4, 1}, {x1, y1}, {}}};
      for (Vertex& v : quad) std::memcpy(v.rows, rows, sizeof rows);
      EXPECT_EQ(d->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(quad[0])), D3D_OK);
      d->SetVertexShader(nullptr);
      shader->Release();
    }
    d->EndScene();
    if (gl) {
      EXPECT_EQ(GlProgramsLinked(d), bodies.size()) << "every shader ran on the GPU";
    }
    pictures[gl] = device.ReadBackBuffer();
    declaration->Release();
  }
  ASSERT_EQ(pictures[0].size(), pictures[1].size());
  for (std::size_t k = 0; k < bodies.size(); ++k) {
    const std::size_t at = (k / cells * kCell + kCell / 2) * kEdge + k % cells * kCell + kCell / 2;
    EXPECT_EQ(Differences({pictures[0][at]}, {pictures[1][at]}, 1), 0)
        << bodies[k] << ": software " << std::hex << pictures[0][at] << ", GL " << pictures[1][at];
  }
}

// Each instruction and flow-control form.
TEST_F(GlDevice, TranslatedVertexShadersComputeWhatTheInterpreterDoes) {
  const char* const bodies[] = {
      "add r9, v0, c2", "sub r9, v0, c2", "mad r9, v0, c1, c2", "mul r9, -v0, c1.x", "dp3 r9, v0, c2",
      "dp4 r9, v0, c2", "rcp r9, c1.w", "rsq r9, -c1.w", "min r9, v0, c2.zzzz", "max r9, v0, c2.yyyy",
      "slt r9, v0, c2.zzzz", "sge r9, v0, c2.zzzz", "exp r9, c1.y", "expp r9, c1.x", "log r9, c1.z",
      "logp r9, -c1.w", "frc r9, c1", "lit r9, c2", "dst r9, v0, c2", "lrp r9, c1.x, v0, c2",
      "pow r9, c1.z, c1.x", "crs r9.xyz, v0, c2", "sgn r9, c1, r7, r8", "abs r9, c1", "nrm r9, c2", "mov_sat r9, c1",
      "mov r9, c2\nsincos r9.xy, c1.z, c3, c4",
      "mova a0.x, c1.y\nmov r9, c[a0.x + 3]", "mova a0.x, c1.z\nmov r9, c[a0.x + 250]",
      "mov r9, c0\nrep i0\nadd r9, r9, c2\nendrep",
      "mov r9, c0\nloop aL, i1\nadd r9, r9, c[aL]\nendloop\nadd r9, r9, c[aL + 1]",
      "mov r9, c1\nif b0\nmov r9, c2\nelse\nmov r9, v0\nendif",
      "mov r9, c1\nif b1\nmov r9, c2\nelse\nmov r9, v0\nendif",
      "mov r9, c0\ncall l0\ncallnz l1, b1\ncallnz l1, b0",
  };
  ExpectShadersMatchTheInterpreter(bodies);
}

// Every matrix instruction with its rows in constants, temporaries and
// inputs (each row its own register), a swizzled or negated matrix, rows
// running past the temporaries, and a result written over its own source.
TEST_F(GlDevice, MatrixInstructionsReadEveryRowOfTheirMatrix) {
  static const char* const kTemporaries = "mov r1, c1\nmov r2, c2\nmov r3, c3\nmov r4, c4\n";
  std::vector<std::string> texts;
  for (const char* op : {"m4x4", "m4x3", "m3x4", "m3x3", "m3x2"}) {
    texts.push_back(std::string(op) + " r9, v0, c1");
    texts.push_back(std::string(kTemporaries) + op + " r9, v0, r1");
    texts.push_back(std::string(op) + " r9, c2, v2");
  }
  texts.push_back(std::string(kTemporaries) + "m4x4 r9, v0, -r2.yzwx");
  texts.push_back(std::string(kTemporaries) + "mov r9, v0\nm4x4 r9, r9, r1");
  texts.push_back("mov r29, c1\nmov r30, c2\nmov r31, c3\nm4x4 r9, v0, r29");
  std::vector<const char*> bodies;
  for (const std::string& text : texts) bodies.push_back(text.c_str());
  ExpectShadersMatchTheInterpreter(bodies);
}

// A subroutine that calls itself (bounded by the interpreter's call depth)
// has no GLSL form: the GL device refuses that shader when it is created,
// logging why once, rather than drawing it some other way; the software
// device runs it.
TEST_F(GlDevice, AShaderWithoutAGlslFormIsRefusedAtCreation) {
  const std::vector<DWORD> tokens = Assemble(
      "vs_2_0\ndcl_position0 v0\nmov oPos, v0\nmov r0, c0\ncall l0\nmov oD0, r0\nret\n"
      "label l0\nadd r0, r0, c1\ncallnz l0, b0\nret\n");
  for (int gl = 0; gl < 2; ++gl) {
    SCOPED_TRACE(gl ? "OpenGL" : "software");
    TestDevice device(gl ? DeviceBackend::Gl : DeviceBackend::Software, 4, 4);
    ASSERT_TRUE(device.Ok());
    IDirect3DVertexShader9* shader = nullptr;
    ::testing::internal::CaptureStderr();
    for (int attempt = 0; attempt < 2; ++attempt) {
      EXPECT_EQ(device->CreateVertexShader(tokens.data(), &shader), gl ? D3DERR_INVALIDCALL : D3D_OK);
      EXPECT_EQ(shader != nullptr, gl == 0);
      if (shader != nullptr) shader->Release();
      shader = nullptr;
    }
    const std::string log = ::testing::internal::GetCapturedStderr();
    const std::string reason = "a subroutine calls itself";
    const std::size_t first = log.find(reason);
    EXPECT_EQ(first != std::string::npos, gl == 1) << log;
    if (first != std::string::npos) {
      EXPECT_EQ(log.find(reason, first + 1), std::string::npos) << "logged once";
    }
  }
}

// DXT textures reach GL as their blocks (the scenes compare the pictures);
// other formats are decoded.
TEST_F(GlDevice, BlockCompressedTexturesStayCompressed) {
  TestDevice device(DeviceBackend::Gl, 8, 8);
  ASSERT_TRUE(DrawsWithGl(device.Get()));
  IDirect3DDevice9* d = device.Get();
  Plain(d);
  d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  const auto fill = [](UINT, D3DLOCKED_RECT& r, UINT, UINT rows) { std::memset(r.pBits, 0x5A, rows * r.Pitch); };
  IDirect3DTexture9* blocks = Texture(d, 8, 1, D3DFMT_DXT5, fill);
  IDirect3DTexture9* plain = Texture(d, 8, 1, D3DFMT_R5G6B5, fill);
  ASSERT_TRUE(blocks && plain);
  d->BeginScene();
  d->SetTexture(0, blocks);
  Quad(d, 0, 0, 4, 8, 0xFFFFFFFFu, 0xFFFFFFFFu);
  d->SetTexture(0, plain);
  Quad(d, 4, 0, 8, 8, 0xFFFFFFFFu, 0xFFFFFFFFu);
  d->EndScene();
  device.ReadBackBuffer();
  EXPECT_EQ(GlCompressedTextures(d), 1u);
  d->SetTexture(0, nullptr);
  blocks->Release();
  plain->Release();
}

TEST_F(GlDevice, ReportsTheSoftwareDevicesRecord) {
  TestDevice software(DeviceBackend::Software, 8, 8);
  TestDevice gl(DeviceBackend::Gl, 8, 8);
  ASSERT_TRUE(software.Ok() && gl.Ok());
  ASSERT_TRUE(DrawsWithGl(gl.Get()));
  D3DCAPS9 a{}, b{}, c{};
  ASSERT_EQ(software->GetDeviceCaps(&a), D3D_OK);
  ASSERT_EQ(gl->GetDeviceCaps(&b), D3D_OK);
  ASSERT_EQ(gl.Factory()->GetDeviceCaps(0, D3DDEVTYPE_HAL, &c), D3D_OK);
  EXPECT_EQ(std::memcmp(&a, &b, sizeof(a)), 0);
  EXPECT_EQ(std::memcmp(&a, &c, sizeof(a)), 0);
  D3DADAPTER_IDENTIFIER9 ours{}, theirs{};
  ASSERT_EQ(software.Factory()->GetAdapterIdentifier(0, 0, &ours), D3D_OK);
  ASSERT_EQ(gl.Factory()->GetAdapterIdentifier(0, 0, &theirs), D3D_OK);
  EXPECT_EQ(theirs.VendorId, ours.VendorId);
  EXPECT_EQ(theirs.DeviceId, ours.DeviceId);
  EXPECT_NE(std::string(theirs.Description).find("OpenGL"), std::string::npos);
}

TEST_F(GlDevice, FallsBackWhenTheContextCannotHonourTheRecord) {
  D3DCAPS9 caps = BuiltCapabilities();
  caps.MaxTextureWidth = caps.MaxTextureHeight = 1u << 30;
  ScopedCapabilities scoped(caps);
  TestDevice device(DeviceBackend::Gl, 8, 8);
  ASSERT_TRUE(device.Ok());
  EXPECT_FALSE(DrawsWithGl(device.Get()));
  D3DADAPTER_IDENTIFIER9 identifier{};
  ASSERT_EQ(device.Factory()->GetAdapterIdentifier(0, 0, &identifier), D3D_OK);
  EXPECT_EQ(std::string(identifier.Description).find("OpenGL"), std::string::npos);
  EXPECT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF123456u, 1.0f, 0), D3D_OK);
  EXPECT_EQ(device.ReadBackBuffer()[0] & 0xFFFFFFu, 0x123456u);
}

TEST_F(GlDevice, FramesAfterTheFirstLinkNothing) {
  TestDevice device(DeviceBackend::Gl, kSize, kSize);
  ASSERT_TRUE(device.Ok());
  std::size_t linked[3] = {};
  for (std::size_t& count : linked) {
    Scenes()[0].draw(device);
    Scenes()[4].draw(device);
    count = GlProgramsLinked(device.Get());
  }
  EXPECT_GT(linked[0], 0u);
  EXPECT_EQ(linked[1], linked[0]);
  EXPECT_EQ(linked[2], linked[0]);
}

// Pre-transformed triangles GL reads straight from the caller's vertices
// draw what they drew through the software device's vertex path (the same
// pixels to the bit on GL) and what the software device draws. A 4 x 4 grid
// of vertices reaching past every edge of the target, drawn as lists, strips
// and fans, indexed (from a range after two vertices that are not numbers)
// or not; rhw one value or varying; one or two stages (the second from
// another coordinate set), specular, fog, flat shading, culling, projected
// coordinates, colours and a one-float set through a declaration. A vertex
// that is not a number in the range sends the draw through the CPU path.
struct PretransformedVertex {
  float x, y, z, rhw;
  D3DCOLOR diffuse, specular;
  float s0[3];
  float s1[2];
};
constexpr DWORD kPretransformedFvf =
    D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | D3DFVF_TEX2 | D3DFVF_TEXCOORDSIZE3(0) | D3DFVF_TEXCOORDSIZE2(1);

TEST_F(GlDevice, PretransformedDrawsReadFromTheCallersVerticesDrawAsBefore) {
  constexpr UINT kEdge = 64;
  const struct Case {
    const char* name;
    D3DPRIMITIVETYPE type;
    bool indexed, varyingRhw, twoStages, specular, fog, flat, projected, declared, notANumber;
    DWORD cull;
    bool layers = false;  // every triangle of one colour, the diffuse colour selected
    bool infinite = false;  // the vertex not a number has an infinite rhw instead
  } cases[] = {
      {"list", D3DPT_TRIANGLELIST, false, false, false, false, false, false, false, false, false, D3DCULL_NONE},
      {"indexed list, rhw varying, culled", D3DPT_TRIANGLELIST, true, true, false, false, false, false, false, false,
       false, D3DCULL_CCW},
      {"strip, two stages, specular", D3DPT_TRIANGLESTRIP, false, false, true, true, false, false, false, false, false,
       D3DCULL_NONE},
      {"strip, rhw varying, two stages, specular", D3DPT_TRIANGLESTRIP, false, true, true, true, false, false, false,
       false, false, D3DCULL_NONE},
      {"indexed strip, rhw varying, flat, culled", D3DPT_TRIANGLESTRIP, true, true, false, false, false, true, false,
       false, false, D3DCULL_CW},
      {"fan, rhw varying, fog, culled", D3DPT_TRIANGLEFAN, false, true, false, true, true, false, false, false, false,
       D3DCULL_CCW},
      {"indexed fan, two stages, flat", D3DPT_TRIANGLEFAN, true, false, true, false, false, true, false, false, false,
       D3DCULL_NONE},
      {"list, projected coordinates", D3DPT_TRIANGLELIST, false, true, false, false, false, false, true, false, false,
       D3DCULL_NONE},
      {"indexed list, float colours, one-float set", D3DPT_TRIANGLELIST, true, false, false, false, false, false, false,
       true, false, D3DCULL_NONE},
      {"list with a vertex not a number", D3DPT_TRIANGLELIST, false, false, false, true, false, false, false, false,
       true, D3DCULL_NONE},
      {"list of one-colour triangles, rhw varying", D3DPT_TRIANGLELIST, false, true, false, false, false, false, false,
       false, false, D3DCULL_NONE, true},
      {"list of one-colour triangles with an infinite rhw", D3DPT_TRIANGLELIST, false, false, false, false, false, false,
       false, false, true, D3DCULL_NONE, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The grid's points: x and y from -12 to 76 over a 64 x 64 target.
    auto point = [&](int i, int j) {
      PretransformedVertex v{};
      v.x = -12.0f + i * 88.0f / 3.0f + 0.74f * j;
      v.y = -12.0f + j * 88.0f / 3.0f - 0.42f * i;
      v.z = 0.2f + 0.05f * static_cast<float>(i + j);
      v.rhw = c.varyingRhw ? 1.0f / (1.0f + 0.8f * i + 0.3f * j) : 0.5f;
      v.diffuse = 0xFF000000u | static_cast<D3DCOLOR>(40 + 60 * i) << 16 | static_cast<D3DCOLOR>(200 - 50 * j) << 8 |
                  static_cast<D3DCOLOR>(30 + 20 * (i + j));
      v.specular = static_cast<D3DCOLOR>(90 + 50 * j) << 24 | static_cast<D3DCOLOR>(20 * i) << 16 | 0x3010u;
      v.s0[0] = (v.x + 12.0f) / 88.0f;
      v.s0[1] = (v.y + 12.0f) / 88.0f;
      v.s0[2] = 0.5f + 0.25f * static_cast<float>(i);
      v.s1[0] = v.y / 20.0f;
      v.s1[1] = v.x / 24.0f;
      return v;
    };
    // The triangles as grid points, in the order the shape takes them.
    std::vector<std::pair<int, int>> order;
    UINT primitives = 0;
    if (c.type == D3DPT_TRIANGLELIST) {
      for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i) {
          // Every other cell wound the other way round: culling takes it away.
          if ((i + j) & 1) order.insert(order.end(), {{i, j}, {i, j + 1}, {i + 1, j}, {i + 1, j}, {i, j + 1}, {i + 1, j + 1}});
          else order.insert(order.end(), {{i, j}, {i + 1, j}, {i, j + 1}, {i + 1, j}, {i + 1, j + 1}, {i, j + 1}});
          primitives += 2;
        }
    } else if (c.type == D3DPT_TRIANGLESTRIP) {
      for (int i = 0; i < 4; ++i) order.insert(order.end(), {{i, 0}, {i, 3}});
      primitives = 6;
    } else {
      order.push_back({1, 2});
      for (const auto& p : std::initializer_list<std::pair<int, int>>{
               {0, 0}, {1, 0}, {2, 0}, {3, 0}, {3, 1}, {3, 2}, {3, 3}, {2, 3}, {1, 3}, {0, 3}, {0, 2}, {0, 1}, {0, 0}})
        order.push_back(p);
      primitives = 12;
    }
    std::vector<PretransformedVertex> vertices;
    std::vector<std::uint16_t> indices;
    constexpr UINT kSkipped = 2;  // before the indexed range, not numbers
    if (c.indexed) {
      const float nan = std::nanf("");
      vertices.assign(kSkipped, PretransformedVertex{nan, nan, nan, nan, 0, 0, {}, {}});
      for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 4; ++i) vertices.push_back(point(i, j));
      for (const auto& p : order) indices.push_back(static_cast<std::uint16_t>(kSkipped + p.second * 4 + p.first));
    } else {
      for (const auto& p : order) vertices.push_back(point(p.first, p.second));
      // Drops the first quad's second triangle.
      if (c.notANumber && c.infinite) vertices[4].rhw = std::numeric_limits<float>::infinity();
      else if (c.notANumber) vertices[4].y = std::nanf("");
      // One colour a triangle: the list's vertices in threes.
      for (std::size_t k = 0; c.layers && k < vertices.size(); ++k) vertices[k].diffuse = vertices[k - k % 3].diffuse;
    }

    std::vector<std::uint32_t> pictures[3];  // software, GL from the streams, GL through the vertex path
    for (int run = 0; run < 3; ++run) {
      SCOPED_TRACE(run == 0 ? "software" : run == 1 ? "OpenGL from the streams" : "OpenGL through the vertex path");
      UseGlPretransformedStreams(run != 2);
      TestDevice device(run ? DeviceBackend::Gl : DeviceBackend::Software, kEdge, kEdge);
      ASSERT_TRUE(device.Ok());
      IDirect3DDevice9* d = device.Get();
      IDirect3DTexture9* textures[2] = {Checker(d, 8, 1), Checker(d, 4, 1)};
      d->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF203040u, 1.0f, 0);
      d->SetRenderState(D3DRS_LIGHTING, 0);
      d->SetRenderState(D3DRS_ZENABLE, 1);
      d->SetRenderState(D3DRS_CULLMODE, c.cull);
      d->SetRenderState(D3DRS_SHADEMODE, c.flat ? D3DSHADE_FLAT : D3DSHADE_GOURAUD);
      d->SetRenderState(D3DRS_SPECULARENABLE, c.specular);
      d->SetRenderState(D3DRS_FOGENABLE, c.fog);
      d->SetRenderState(D3DRS_FOGCOLOR, 0xFF80FF20u);
      for (DWORD stage = 0; stage < 2; ++stage) {
        d->SetTexture(stage, textures[stage]);
        d->SetSamplerState(stage, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
        d->SetSamplerState(stage, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
      }
      d->SetTextureStageState(0, D3DTSS_COLOROP, c.layers ? D3DTOP_SELECTARG2 : D3DTOP_MODULATE);
      d->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
      d->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
      d->SetTextureStageState(0, D3DTSS_ALPHAOP, c.layers ? D3DTOP_SELECTARG2 : D3DTOP_SELECTARG1);
      d->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
      if (c.projected)
        d->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_COUNT3 | D3DTTFF_PROJECTED);
      d->SetTextureStageState(1, D3DTSS_COLOROP, c.twoStages ? D3DTOP_MODULATE : D3DTOP_DISABLE);
      d->SetTextureStageState(1, D3DTSS_COLORARG1, D3DTA_TEXTURE);
      d->SetTextureStageState(1, D3DTSS_COLORARG2, D3DTA_CURRENT);
      d->SetTextureStageState(1, D3DTSS_TEXCOORDINDEX, 1);
      IDirect3DVertexDeclaration9* declaration = nullptr;
      if (c.declared) {
        // Diffuse as three floats (the first set's), one coordinate (the second set's first).
        const D3DVERTEXELEMENT9 elements[] = {
            {0, 0, D3DDECLTYPE_FLOAT4, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITIONT, 0},
            {0, offsetof(PretransformedVertex, s0), D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_COLOR, 0},
            {0, offsetof(PretransformedVertex, s1), D3DDECLTYPE_FLOAT1, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 0},
            D3DDECL_END()};
        ASSERT_EQ(d->CreateVertexDeclaration(elements, &declaration), D3D_OK);
        d->SetVertexDeclaration(declaration);
      } else {
        d->SetFVF(kPretransformedFvf);
      }
      GlPretransformedStreamDraws();
      d->BeginScene();
      if (c.indexed)
        EXPECT_EQ(d->DrawIndexedPrimitiveUP(c.type, kSkipped, static_cast<UINT>(vertices.size()) - kSkipped, primitives,
                                            indices.data(), D3DFMT_INDEX16, vertices.data(),
                                            sizeof(PretransformedVertex)),
                  D3D_OK);
      else
        EXPECT_EQ(d->DrawPrimitiveUP(c.type, primitives, vertices.data(), sizeof(PretransformedVertex)), D3D_OK);
      d->EndScene();
      EXPECT_EQ(GlPretransformedStreamDraws(), run == 1 && !c.notANumber ? 1u : 0u);
      pictures[run] = device.ReadBackBuffer();
      ASSERT_EQ(pictures[run].size(), kEdge * kEdge);
      for (IDirect3DTexture9* texture : textures) texture->Release();
      if (declaration) {
        d->SetVertexDeclaration(nullptr);
        declaration->Release();
      }
    }
    UseGlPretransformedStreams(true);
    EXPECT_EQ(Differences(pictures[1], pictures[2], 0), 0);
    EXPECT_LE(Differences(pictures[0], pictures[1], 4), static_cast<int>(kEdge * kEdge / 1000));
    EXPECT_GT(Differences(pictures[0], std::vector<std::uint32_t>(kEdge * kEdge, pictures[0][0]), 0), 100);
  }
}

// An 8 x 8 GL device created multithreaded (its context on a thread of its
// own), or null.
IDirect3DDevice9* MultithreadedGlDevice(IDirect3D9** d3d) {
  SetDeviceBackend(DeviceBackend::Gl);
  *d3d = Direct3DCreate9(D3D_SDK_VERSION);
  SetDeviceBackend(DeviceBackend::Software);
  if (!*d3d) return nullptr;
  D3DPRESENT_PARAMETERS parameters{};
  parameters.BackBufferWidth = parameters.BackBufferHeight = 8;
  parameters.BackBufferFormat = D3DFMT_X8R8G8B8;
  parameters.BackBufferCount = 1;
  parameters.SwapEffect = D3DSWAPEFFECT_DISCARD;
  parameters.Windowed = 1;
  IDirect3DDevice9* device = nullptr;
  if ((*d3d)->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING | D3DCREATE_MULTITHREADED,
                           &parameters, &device) != D3D_OK)
    return nullptr;
  return device;
}

// A multithreaded GL device drawing plainly, with a 4 x 4 render-target
// texture to copy into and a memory surface to read that through; all are
// released when it goes.
struct CopyTarget {
  IDirect3D9* d3d = nullptr;
  IDirect3DDevice9* device = nullptr;
  IDirect3DTexture9* texture = nullptr;
  IDirect3DSurface9* level = nullptr;
  IDirect3DSurface9* memory = nullptr;

  void Make() {
    device = MultithreadedGlDevice(&d3d);
    ASSERT_NE(device, nullptr);
    ASSERT_TRUE(DrawsWithGl(device));
    Plain(device);
    ASSERT_EQ(device->CreateTexture(4, 4, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &texture, nullptr),
              D3D_OK);
    texture->GetSurfaceLevel(0, &level);
    ASSERT_EQ(device->CreateOffscreenPlainSurface(4, 4, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &memory, nullptr), D3D_OK);
  }
  // The copy's 16 pixels (RGB), row by row; none when it cannot be read.
  std::vector<std::uint32_t> Pixels() {
    std::vector<std::uint32_t> pixels;
    D3DLOCKED_RECT locked;
    if (device->GetRenderTargetData(level, memory) != D3D_OK ||
        memory->LockRect(&locked, nullptr, D3DLOCK_READONLY) != D3D_OK)
      return pixels;
    for (int y = 0; y < 4; ++y) {
      const auto* row = reinterpret_cast<const std::uint32_t*>(static_cast<const std::uint8_t*>(locked.pBits) +
                                                               y * locked.Pitch);
      for (int x = 0; x < 4; ++x) pixels.push_back(row[x] & 0xFFFFFFu);
    }
    memory->UnlockRect();
    return pixels;
  }
  ~CopyTarget() {
    if (memory) memory->Release();
    if (level) level->Release();
    if (texture) texture->Release();
    if (device) device->Release();
    if (d3d) d3d->Release();
  }
};

// A multithreaded device draws from whichever thread holds its lock: a
// second thread (the loading screen's kind) draws between the main
// thread's frames, and both draw at once, their scenes interleaving.
TEST_F(GlDevice, AnotherThreadDrawsUnderTheDeviceLock) {
  IDirect3D9* d3d = nullptr;
  IDirect3DDevice9* device = MultithreadedGlDevice(&d3d);
  ASSERT_NE(device, nullptr);
  ASSERT_TRUE(DrawsWithGl(device));
  Plain(device);
  auto draw = [device](float x0, D3DCOLOR colour) {
    device->BeginScene();
    Quad(device, x0, 0, x0 + 4, 8, colour, colour);
    device->EndScene();
  };
  device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u, 1.0f, 0);
  draw(0, 0xFFFF0000u);
  std::thread loading([&] { draw(4, 0xFF00FF00u); });
  loading.join();
  std::vector<std::uint32_t> pixels = playcore_test::ReadDeviceBackBuffer(device);
  ASSERT_EQ(pixels.size(), 64u);
  EXPECT_EQ(pixels[0] & 0xFFFFFFu, 0xFF0000u);
  EXPECT_EQ(pixels[7] & 0xFFFFFFu, 0x00FF00u);

  // A scene is one thread's at a time (the engine's own lock keeps it so);
  // the threads' scenes interleave.
  constexpr int kFrames = 40;
  std::mutex scenes;
  auto drawScenes = [&](float x0, D3DCOLOR colour) {
    for (int i = 0; i < kFrames; ++i) {
      std::lock_guard<std::mutex> lock(scenes);
      draw(x0, colour);
    }
  };
  std::thread other([&] { drawScenes(4, 0xFF0000FFu); });
  drawScenes(0, 0xFFFFFF00u);
  other.join();
  pixels = playcore_test::ReadDeviceBackBuffer(device);
  ASSERT_EQ(pixels.size(), 64u);
  EXPECT_EQ(pixels[0] & 0xFFFFFFu, 0xFFFF00u);
  EXPECT_EQ(pixels[7] & 0xFFFFFFu, 0x0000FFu);
  device->Release();
  d3d->Release();
}

// On a multithreaded device a copy between surfaces GL holds goes into the
// queue between the draws: each copy takes the source as the draws before
// it left it, not as the draws after it (queued before the copy has run)
// do, and a read of the copy waits for it; nothing is read back to copy.
TEST_F(GlDevice, QueuedCopiesTakeTheSourceAsTheDrawsBeforeThemLeftIt) {
  CopyTarget target;
  ASSERT_NO_FATAL_FAILURE(target.Make());
  IDirect3DDevice9* device = target.device;
  IDirect3DSurface9* level = target.level;
  IDirect3DSurface9* back = nullptr;
  ASSERT_EQ(device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back), D3D_OK);
  auto fill = [device](D3DCOLOR colour) {
    device->BeginScene();
    Quad(device, 0, 0, 8, 8, colour, colour);
    device->EndScene();
  };
  // The copy's pixels and the back buffer's first.
  auto read = [&](std::vector<std::uint32_t>* pixels) {
    *pixels = target.Pixels();
    pixels->push_back(playcore_test::ReadDeviceBackBuffer(device)[0] & 0xFFFFFFu);
  };
  device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u, 1.0f, 0);
  fill(0xFFFF0000u);
  ASSERT_EQ(device->StretchRect(back, nullptr, level, nullptr, D3DTEXF_LINEAR), D3D_OK);
  // Copies after the first: one, then (after reading them back) another.
  const D3DCOLOR rounds[][2] = {{0xFF00FF00u, 0xFF0000FFu}, {0xFFFFFF00u, 0xFF00FFFFu}};
  for (const auto& round : rounds) {
    fill(round[0]);
    const std::size_t readBacks = GlReadBacks(device);
    ASSERT_EQ(device->StretchRect(back, nullptr, level, nullptr, D3DTEXF_LINEAR), D3D_OK);
    fill(round[1]);
    EXPECT_EQ(GlReadBacks(device), readBacks);
    std::vector<std::uint32_t> pixels;
    read(&pixels);
    ASSERT_EQ(pixels.size(), 17u);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(pixels[i], round[0] & 0xFFFFFFu) << "copied pixel " << i;
    EXPECT_EQ(pixels[16], round[1] & 0xFFFFFFu) << "back buffer";
  }
  back->Release();
}

// On a multithreaded device the copy runs on the context's thread for the
// thread that asks (here the loading screen's kind), after its draws.
TEST_F(GlDevice, AnotherThreadCopiesADrawnSurfaceInGl) {
  CopyTarget target;
  ASSERT_NO_FATAL_FAILURE(target.Make());
  IDirect3DDevice9* device = target.device;
  IDirect3DSurface9* level = target.level;
  std::size_t readBacks = 0;
  std::thread loading([&] {
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u, 1.0f, 0);
    device->BeginScene();
    Quad(device, 0, 0, 4, 8, 0xFFFF0000u, 0xFFFF0000u);
    Quad(device, 4, 0, 8, 8, 0xFF00FF00u, 0xFF00FF00u);
    device->EndScene();
    IDirect3DSurface9* back = nullptr;
    ASSERT_EQ(device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back), D3D_OK);
    readBacks = GlReadBacks(device);
    EXPECT_EQ(device->StretchRect(back, nullptr, level, nullptr, D3DTEXF_LINEAR), D3D_OK);
    EXPECT_EQ(GlReadBacks(device), readBacks);
    back->Release();
  });
  loading.join();
  // Each copied pixel blends two columns of one colour.
  const std::vector<std::uint32_t> pixels = target.Pixels();
  ASSERT_EQ(pixels.size(), 16u);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(pixels[y * 4 + x], x < 2 ? 0xFF0000u : 0x00FF00u) << x << "," << y;
}

// A loading thread's textures are drawn under the device's lock but released
// without it, while the main thread draws with its set-ups queued: the
// renderer forgets a released texture under the lock, so the main thread's
// record of what GL holds never changes under it (the TSan build sees the
// two threads share nothing unlocked).
TEST_F(GlDevice, TexturesReleasedOnAnotherThreadWhileSetUpsAreQueued) {
  IDirect3D9* d3d = nullptr;
  IDirect3DDevice9* device = MultithreadedGlDevice(&d3d);
  ASSERT_NE(device, nullptr);
  ASSERT_TRUE(DrawsWithGl(device));
  Plain(device);
  device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
  auto solid = [device](D3DCOLOR colour) {
    return Texture(device, 2, 1, D3DFMT_A8R8G8B8, [colour](UINT, D3DLOCKED_RECT& locked, UINT edge, UINT rows) {
      for (UINT y = 0; y < rows; ++y)
        std::fill_n(reinterpret_cast<std::uint32_t*>(static_cast<std::uint8_t*>(locked.pBits) + y * locked.Pitch),
                    edge, colour);
    });
  };
  IDirect3DTexture9* kept = solid(0xFFFF0000u);
  ASSERT_NE(kept, nullptr);
  device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u, 1.0f, 0);
  // A scene is one thread's at a time (the engine's own lock keeps it so).
  std::mutex scenes;
  auto draw = [&](IDirect3DTexture9* texture, float x0) {
    std::lock_guard<std::mutex> lock(scenes);
    device->SetTexture(0, texture);
    device->BeginScene();
    Quad(device, x0, 0, x0 + 4, 8, 0xFFFFFFFFu, 0xFFFFFFFFu);
    device->EndScene();
    device->SetTexture(0, nullptr);
  };
  constexpr int kRounds = 60;
  std::thread loading([&] {
    for (int i = 0; i < kRounds; ++i) {
      IDirect3DTexture9* loaded = solid(0xFF00FF00u);
      if (!loaded) continue;
      draw(loaded, 4);
      loaded->Release();
    }
  });
  for (int i = 0; i < 4 * kRounds; ++i) draw(kept, 0);
  loading.join();
  const std::vector<std::uint32_t> pixels = playcore_test::ReadDeviceBackBuffer(device);
  ASSERT_EQ(pixels.size(), 64u);
  EXPECT_EQ(pixels[0] & 0xFFFFFFu, 0xFF0000u);
  EXPECT_EQ(pixels[7] & 0xFFFFFFu, 0x00FF00u);
  kept->Release();
  device->Release();
  d3d->Release();
}

// A multithreaded device queues its draws: each draw still sees the
// texture, the target and the vertex buffer as they were when it was made,
// whatever the caller wrote into them before the queue ran.
TEST_F(GlDevice, QueuedDrawsSeeTheirSurfacesAsTheyWereWhenDrawn) {
  IDirect3D9* d3d = nullptr;
  IDirect3DDevice9* device = MultithreadedGlDevice(&d3d);
  ASSERT_NE(device, nullptr);
  ASSERT_TRUE(DrawsWithGl(device));
  IDirect3DSurface9* target = nullptr;
  ASSERT_EQ(device->CreateRenderTarget(8, 8, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, 1, &target, nullptr), D3D_OK);
  device->SetRenderTarget(0, target);
  Plain(device);
  IDirect3DTexture9* texture = Texture(device, 2, 1, D3DFMT_A8R8G8B8, [](UINT, D3DLOCKED_RECT&, UINT, UINT) {});
  ASSERT_NE(texture, nullptr);
  auto paint = [&](D3DCOLOR colour) {
    D3DLOCKED_RECT locked;
    ASSERT_EQ(texture->LockRect(0, &locked, nullptr, 0), D3D_OK);
    for (UINT y = 0; y < 2; ++y)
      for (UINT x = 0; x < 2; ++x)
        reinterpret_cast<std::uint32_t*>(static_cast<std::uint8_t*>(locked.pBits) + y * locked.Pitch)[x] = colour;
    texture->UnlockRect(0);
  };
  device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
  device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u, 1.0f, 0);
  device->BeginScene();
  // Textured columns over rows 0-3: two draws queued one after the other,
  // the third after a rewrite of the texture.
  device->SetTexture(0, texture);
  paint(0xFFFF0000u);
  Quad(device, 0, 0, 2, 4, 0xFFFFFFFFu, 0xFFFFFFFFu);
  Quad(device, 2, 0, 4, 4, 0xFFFFFFFFu, 0xFFFFFFFFu);
  paint(0xFF00FF00u);
  Quad(device, 4, 0, 6, 4, 0xFFFFFFFFu, 0xFFFFFFFFu);
  device->EndScene();
  // The caller writes a pixel of the target between draws.
  D3DLOCKED_RECT locked;
  ASSERT_EQ(target->LockRect(&locked, nullptr, 0), D3D_OK);
  static_cast<std::uint32_t*>(locked.pBits)[7] = 0xFF0000FFu;
  target->UnlockRect();
  // Fixed-function columns over rows 4-7 from one vertex buffer, rewritten
  // between the draws.
  device->SetTexture(0, nullptr);
  device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
  const D3DMATRIX identity = Identity();
  device->SetTransform(D3DTS_WORLD, &identity);
  device->SetTransform(D3DTS_VIEW, &identity);
  device->SetTransform(D3DTS_PROJECTION, &identity);
  struct Coloured {
    float x, y, z;
    D3DCOLOR colour;
  };
  IDirect3DVertexBuffer9* buffer = nullptr;
  ASSERT_EQ(device->CreateVertexBuffer(6 * sizeof(Coloured), D3DUSAGE_WRITEONLY, D3DFVF_XYZ | D3DFVF_DIFFUSE,
                                       D3DPOOL_MANAGED, &buffer, nullptr),
            D3D_OK);
  auto column = [&](float x0, float x1, D3DCOLOR colour) {
    // Clip space: x -1..1 and y 1..-1 over the 8 x 8 target; rows 4-7.
    const float l = x0 / 4 - 1, r = x1 / 4 - 1;
    const Coloured quad[] = {{l, 0, 0.5f, colour},  {r, 0, 0.5f, colour},  {l, -1, 0.5f, colour},
                             {r, 0, 0.5f, colour},  {r, -1, 0.5f, colour}, {l, -1, 0.5f, colour}};
    void* bytes = nullptr;
    ASSERT_EQ(buffer->Lock(0, 0, &bytes, 0), D3D_OK);
    std::memcpy(bytes, quad, sizeof(quad));
    buffer->Unlock();
    device->BeginScene();
    device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 2);
    device->EndScene();
  };
  device->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE);
  device->SetStreamSource(0, buffer, 0, sizeof(Coloured));
  column(0, 4, 0xFFFFFF00u);
  column(4, 8, 0xFF00FFFFu);

  ASSERT_EQ(target->LockRect(&locked, nullptr, D3DLOCK_READONLY), D3D_OK);
  auto pixel = [&](int x, int y) {
    return reinterpret_cast<const std::uint32_t*>(static_cast<const std::uint8_t*>(locked.pBits) +
                                                  y * locked.Pitch)[x] & 0xFFFFFFu;
  };
  EXPECT_EQ(pixel(1, 1), 0xFF0000u);
  EXPECT_EQ(pixel(3, 1), 0xFF0000u);
  EXPECT_EQ(pixel(5, 1), 0x00FF00u);
  EXPECT_EQ(pixel(7, 0), 0x0000FFu);
  EXPECT_EQ(pixel(7, 1), 0x000000u);
  EXPECT_EQ(pixel(1, 6), 0xFFFF00u);
  EXPECT_EQ(pixel(6, 6), 0x00FFFFu);
  target->UnlockRect();
  buffer->Release();
  texture->Release();
  target->Release();
  device->Release();
  d3d->Release();
}

// Clears of surfaces GL holds are queued like draws: they run in order
// between the draws, a read-back sees them, and a caller far ahead of the
// context thread waits for its queue to drain without losing or
// reordering an entry.
TEST_F(GlDevice, QueuedClearsAndDrawsRunInPostedOrder) {
  IDirect3D9* d3d = nullptr;
  IDirect3DDevice9* device = MultithreadedGlDevice(&d3d);
  ASSERT_NE(device, nullptr);
  ASSERT_TRUE(DrawsWithGl(device));
  IDirect3DSurface9* target = nullptr;
  IDirect3DSurface9* depth = nullptr;
  ASSERT_EQ(device->CreateRenderTarget(8, 8, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, 1, &target, nullptr), D3D_OK);
  ASSERT_EQ(device->CreateDepthStencilSurface(8, 8, D3DFMT_D24S8, D3DMULTISAMPLE_NONE, 0, 0, &depth, nullptr), D3D_OK);
  device->SetRenderTarget(0, target);
  device->SetDepthStencilSurface(depth);
  Plain(device);
  device->SetRenderState(D3DRS_ZENABLE, 1);
  device->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESS);
  device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000u, 1.0f, 0);
  device->BeginScene();
  Quad(device, 0, 0, 8, 8, 0xFFFF0000u, 0xFFFF0000u);  // depth 0.5 everywhere
  // Columns 0-3 cleared green with depth 1 between two draws: the blue
  // quad over columns 2-7 passes the depth test only where the clear ran
  // before it.
  const D3DRECT left{0, 0, 4, 8};
  device->Clear(1, &left, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF00FF00u, 1.0f, 0);
  Quad(device, 2, 0, 8, 6, 0xFF0000FFu, 0xFF0000FFu);
  // Far more draws than the queue holds, over rows 6-7; the last one's
  // colour stays.
  device->SetRenderState(D3DRS_ZENABLE, 0);
  constexpr int kDraws = 600;
  const D3DCOLOR cycle[] = {0xFF112233u, 0xFF445566u, 0xFF778899u};
  for (int i = 0; i < kDraws; ++i) Quad(device, 0, 6, 8, 8, cycle[i % 3], cycle[i % 3]);
  device->EndScene();

  auto readBack = [&](std::vector<std::uint32_t>* pixels) {
    D3DLOCKED_RECT locked;
    ASSERT_EQ(target->LockRect(&locked, nullptr, D3DLOCK_READONLY), D3D_OK);
    pixels->clear();
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x)
        pixels->push_back(reinterpret_cast<const std::uint32_t*>(static_cast<const std::uint8_t*>(locked.pBits) +
                                                                y * locked.Pitch)[x] & 0xFFFFFFu);
    target->UnlockRect();
  };
  std::vector<std::uint32_t> pixels;
  readBack(&pixels);
  ASSERT_EQ(pixels.size(), 64u);
  const std::uint32_t last = cycle[(kDraws - 1) % 3] & 0xFFFFFFu;
  EXPECT_EQ(pixels[1 * 8 + 1], 0x00FF00u);
  EXPECT_EQ(pixels[1 * 8 + 3], 0x0000FFu);
  EXPECT_EQ(pixels[1 * 8 + 5], 0xFF0000u);
  EXPECT_EQ(pixels[7 * 8 + 0], last);
  EXPECT_EQ(pixels[6 * 8 + 7], last);

  // After a read-back that left the target as it was, a clear of it goes
  // on in order too, as does the read after it.
  const D3DRECT right{6, 0, 8, 8};
  device->Clear(1, &right, D3DCLEAR_TARGET, 0xFFFFFFFFu, 1.0f, 0);
  readBack(&pixels);
  EXPECT_EQ(pixels[1 * 8 + 1], 0x00FF00u);
  EXPECT_EQ(pixels[1 * 8 + 5], 0xFF0000u);
  EXPECT_EQ(pixels[1 * 8 + 7], 0xFFFFFFu);
  EXPECT_EQ(pixels[7 * 8 + 7], 0xFFFFFFu);
  EXPECT_EQ(pixels[7 * 8 + 0], last);
  depth->Release();
  target->Release();
  device->Release();
  d3d->Release();
}

// Draws' vertices and indices go through streaming buffers that wrap round
// and grow: every draw keeps its own data whatever came after it, and a new
// index store serves every kind of draw made after it.
TEST_F(GlDevice, StreamedDrawDataWrapsAndGrowsUnderEveryDraw) {
  constexpr UINT kEdge = 64, kCell = 8;
  TestDevice device(DeviceBackend::Gl, kEdge, kEdge);
  ASSERT_TRUE(device.Ok());
  ASSERT_TRUE(DrawsWithGl(device.Get()));
  Plain(device.Get());
  const D3DMATRIX identity = Identity();
  device->SetTransform(D3DTS_WORLD, &identity);
  device->SetTransform(D3DTS_VIEW, &identity);
  device->SetTransform(D3DTS_PROJECTION, &identity);
  device->SetRenderState(D3DRS_LIGHTING, 0);
  device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  auto colourOf = [](UINT cell) {
    return 0xFF000000u | (40 + cell * 3) << 16 | (250 - cell * 3) << 8 | (cell * 37 % 256);
  };
  const std::uint16_t quad[] = {0, 1, 2, 2, 1, 3};
  // A pre-transformed quad over one cell, its four vertices at the end of
  // `filler` unused ones (which still go up with the draw).
  auto screenCell = [&](UINT cell, UINT filler, UINT repeats) {
    const float x = static_cast<float>(cell % kCell * kCell) - 0.5f, y = static_cast<float>(cell / kCell * kCell) - 0.5f;
    std::vector<ScreenVertex> vertices(filler, ScreenVertex{0, 0, 0.5f, 1, 0, 0, 0});
    for (int corner = 0; corner < 4; ++corner)
      vertices.push_back({x + (corner & 1 ? kCell : 0), y + (corner & 2 ? kCell : 0), 0.5f, 1, colourOf(cell), 0, 0});
    // The quad, then degenerate triangles to make the indices as many as asked.
    std::vector<std::uint16_t> indices;
    for (std::uint16_t i : quad) indices.push_back(static_cast<std::uint16_t>(filler + i));
    indices.resize(6 * repeats, 0);
    device->SetFVF(kScreenFvf);
    EXPECT_EQ(device->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, static_cast<UINT>(vertices.size()),
                                             static_cast<UINT>(indices.size() / 3), indices.data(), D3DFMT_INDEX16,
                                             vertices.data(), sizeof(ScreenVertex)),
              D3D_OK);
  };
  // The same through the fixed-function transform (clip space, identity).
  struct Vertex {
    float x, y, z;
    D3DCOLOR colour;
  };
  auto transformedCell = [&](UINT cell) {
    const float x = static_cast<float>(cell % kCell * kCell), y = static_cast<float>(cell / kCell * kCell);
    Vertex vertices[4];
    for (int corner = 0; corner < 4; ++corner) {
      const float px = x + (corner & 1 ? kCell : 0), py = y + (corner & 2 ? kCell : 0);
      vertices[corner] = {px * 2.0f / kEdge - 1.0f, 1.0f - py * 2.0f / kEdge, 0.5f, colourOf(cell)};
    }
    device->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE);
    EXPECT_EQ(device->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, 4, 2, quad, D3DFMT_INDEX16, vertices,
                                             sizeof(Vertex)),
              D3D_OK);
  };
  device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u, 1.0f, 0);
  device->BeginScene();
  transformedCell(0);
  // About 0.8 MB of vertices a draw: the vertex stream wraps several times.
  for (UINT cell = 1; cell < 33; ++cell) screenCell(cell, 30000, 1);
  // Over 4 MB of indices in one draw: the index stream grows.
  screenCell(33, 0, 220000);
  for (UINT cell = 34; cell < 48; ++cell) transformedCell(cell);
  for (UINT cell = 48; cell < 64; ++cell) screenCell(cell, cell * 100, 1);
  device->EndScene();
  const std::vector<std::uint32_t> pixels = device.ReadBackBuffer();
  ASSERT_EQ(pixels.size(), static_cast<std::size_t>(kEdge * kEdge));
  for (UINT cell = 0; cell < 64; ++cell) {
    const UINT x = cell % kCell * kCell + kCell / 2, y = cell / kCell * kCell + kCell / 2;
    EXPECT_EQ(pixels[y * kEdge + x] & 0xFFFFFFu, colourOf(cell) & 0xFFFFFFu) << "cell " << cell;
  }
}

// Reset after a loss or with a new size: the back buffer and depth surface
// are made again and the GL device draws on into them.
TEST_F(GlDevice, ResetRebuildsTheTargetsItDrawsInto) {
  TestDevice device(DeviceBackend::Gl, 8, 8);
  ASSERT_TRUE(device.Ok());
  auto frame = [&](D3DCOLOR colour, float width) {
    Plain(device.Get());
    device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF0000FFu, 1.0f, 0);
    device->BeginScene();
    Quad(device.Get(), 0, 0, width / 2, 4, colour, colour);
    device->EndScene();
  };
  frame(0xFFFF0000u, 8);
  ASSERT_EQ(device.ReadBackBuffer()[0] & 0xFFFFFFu, 0xFF0000u);
  ASSERT_TRUE(LoseDevice(device.Get()));
  EXPECT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3DERR_DEVICELOST);
  ASSERT_TRUE(AllowDeviceReset(device.Get()));
  D3DPRESENT_PARAMETERS parameters = device.Parameters();
  parameters.BackBufferWidth = 16;
  parameters.BackBufferHeight = 12;
  ASSERT_EQ(device->Reset(&parameters), D3D_OK);
  ASSERT_TRUE(DrawsWithGl(device.Get()));
  frame(0xFF00FF00u, 16);
  int width = 0, height = 0;
  const std::vector<std::uint32_t> pixels = playcore_test::ReadDeviceBackBuffer(device.Get(), &width, &height);
  ASSERT_EQ(width, 16);
  ASSERT_EQ(height, 12);
  EXPECT_EQ(pixels[0] & 0xFFFFFFu, 0x00FF00u);
  EXPECT_EQ(pixels[15] & 0xFFFFFFu, 0x0000FFu);
  EXPECT_EQ(pixels[11 * 16] & 0xFFFFFFu, 0x0000FFu);
  EXPECT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
}

// A surface drawn by GL and then locked, or left with the application when
// the device goes, holds what was drawn.
TEST_F(GlDevice, DrawnPixelsReachLocksAndOutliveTheDevice) {
  IDirect3DSurface9* kept = nullptr;
  {
    TestDevice device(DeviceBackend::Gl, 8, 8);
    ASSERT_TRUE(device.Ok());
    ASSERT_EQ(device->CreateRenderTarget(8, 8, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, 1, &kept, nullptr), D3D_OK);
    device->SetRenderTarget(0, kept);
    Plain(device.Get());
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u, 1.0f, 0);
    device->BeginScene();
    Quad(device.Get(), 0, 0, 4, 8, 0xFF00FF00u, 0xFF00FF00u);
    device->EndScene();
    D3DLOCKED_RECT locked;
    ASSERT_EQ(kept->LockRect(&locked, nullptr, D3DLOCK_READONLY), D3D_OK);
    const auto* row = static_cast<const std::uint32_t*>(locked.pBits);
    EXPECT_EQ(row[0], 0xFF00FF00u);
    EXPECT_EQ(row[7], 0xFF000000u);
    kept->UnlockRect();
    device->BeginScene();
    Quad(device.Get(), 4, 0, 8, 8, 0xFFFF0000u, 0xFFFF0000u);
    device->EndScene();
    IDirect3DSurface9* back = nullptr;
    device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back);
    device->SetRenderTarget(0, back);
    back->Release();
  }
  // The device is gone; the surface answers no lock but kept its pixels for
  // Release to free without touching GL.
  kept->Release();
}

}  // namespace
}  // namespace d3d9::testing
