// Mip-mapped triangles drawn along their rows with their levels chosen once
// (once a triangle when affine, once a 16-pixel segment in perspective) give
// the per-pixel path's bytes: every level, both mip filters, blends, depth
// tests, fog, alpha tests, wrapped, clamped and mirrored addressing, and
// footprints on and around the levels' boundaries, at one and four threads;
// and particle quads (a small clamped texture, trilinear, texture x diffuse,
// blended) give the general path's bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "tests/platform/d3d9/d3d9_fixture.h"

namespace d3d9::testing {
namespace {

constexpr UINT kSize = 160;
constexpr UINT kTexture = 64;
constexpr UINT kLevels = 7;

struct FogVertex {  // D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | D3DFVF_TEX1
  float x, y, z, rhw;
  D3DCOLOR colour, specular;
  float u, v;
};
constexpr DWORD kFogFvf = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | D3DFVF_TEX1;

// Triangles of one rhw (affine) whose texture steps per pixel range over
// every level, and right-angled ones whose steps sit exactly on a level's
// boundary (2^n texels a pixel), a hair either side of it, and half way
// (where the nearest level changes).
// `count` random triangles from `seed`, `size` pixels across plus up to `spread`, their texture
// steps a pixel from 1/8 to 128 level-0 texels; rhw 1, or a random rhw per vertex in perspective.
std::vector<FogVertex> RandomTriangles(std::uint32_t seed, int count, float size0, float spread, bool perspective) {
  std::vector<FogVertex> out;
  Lcg random{seed};
  for (int i = 0; i < count; ++i) {
    const float cx = random.Unit() * kSize, cy = random.Unit() * kSize, size = size0 + random.Unit() * spread;
    const float scale = std::exp2(-3.0f + random.Unit() * 10.0f) / kTexture;
    const float angle = random.Unit() * 6.2832f, u0 = random.Unit() * 4 - 2, v0 = random.Unit() * 4 - 2;
    const float z = 0.1f + 0.8f * random.Unit();
    for (int k = 0; k < 3; ++k) {
      const float x = cx + (random.Unit() - 0.5f) * size, y = cy + (random.Unit() - 0.5f) * size;
      const float c = std::cos(angle), s = std::sin(angle);
      out.push_back({x, y, z + 0.1f * (random.Unit() - 0.5f), perspective ? 0.25f + 1.5f * random.Unit() : 1.0f,
                     0x30000000u | (random.Next() & 0xCFFFFFFFu), (random.Next() & 0xFF) << 24,
                     u0 + scale * (c * x - s * y), v0 + scale * (s * x + c * y)});
    }
  }
  return out;
}

std::vector<FogVertex> Triangles() {
  std::vector<FogVertex> out = RandomTriangles(11, 120, 3, 70, false);
  const float hair[] = {0.0f, 1e-6f, -1e-6f, 3e-4f, -3e-4f, 0.5f};
  int at = 0;
  for (UINT n = 0; n < kLevels; ++n)
    for (float h : hair) {
      const float texels = std::exp2(static_cast<float>(n) + h);
      const float x = static_cast<float>(3 + (at % 6) * 26), y = static_cast<float>(3 + (at / 6) * 22);
      const float step = texels / kTexture, size = 20.0f;
      const D3DCOLOR colour = 0xC0FFFFFFu;
      out.push_back({x, y, 0.3f, 1.0f, colour, 0x80000000u, 0.25f, 0.5f});
      out.push_back({x + size, y, 0.3f, 1.0f, colour, 0x80000000u, 0.25f + step * size, 0.5f});
      out.push_back({x, y + size, 0.3f, 1.0f, colour, 0x80000000u, 0.25f, 0.5f + step * size});
      ++at;
    }
  return out;
}

// Triangles in perspective: random ones whose vertices lie at different
// depths, and a floor receding to the horizon whose footprint passes every
// level (segments across a boundary take the quads; the rest go along).
std::vector<FogVertex> PerspectiveTriangles() {
  std::vector<FogVertex> out = RandomTriangles(23, 90, 6, 90, true);
  // The floor: rhw 1 at the bottom row, 1/40 at the top; 6 texture repeats across.
  const float top = 10.0f, bottom = static_cast<float>(kSize), far = 1.0f / 40.0f, w = kSize;
  const D3DCOLOR colour = 0xE0FFFFFFu, fog = 0x60000000u;
  const FogVertex floor[] = {{0, top, 0.95f, far, colour, fog, 0.0f, 0.0f},
                             {w, top, 0.95f, far, colour, fog, 6.0f, 0.0f},
                             {0, bottom, 0.2f, 1.0f, colour, fog, 0.0f, 40.0f},
                             {w, top, 0.95f, far, colour, fog, 6.0f, 0.0f},
                             {w, bottom, 0.2f, 1.0f, colour, fog, 6.0f, 40.0f},
                             {0, bottom, 0.2f, 1.0f, colour, fog, 0.0f, 40.0f}};
  out.insert(out.begin(), std::begin(floor), std::end(floor));
  return out;
}

struct Case {
  DWORD colourOp;  // stage 0; ADDSIGNED takes the general combiner
  DWORD minFilter, mipFilter;
  DWORD blend;  // 0: none, 1: alpha, 2: added
  bool depthWrite, fog, alphaTest;
  float lodBias;
  DWORD addressU = D3DTADDRESS_WRAP, addressV = D3DTADDRESS_WRAP;
};

std::vector<std::uint32_t> Draw(TestDevice& device, IDirect3DTexture9* texture, const Case& c,
                                const std::vector<FogVertex>& triangles) {
  IDirect3DDevice9* d = device.Get();
  d->SetRenderState(D3DRS_LIGHTING, 0);
  d->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  d->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF203040u, 1.0f, 0);
  d->BeginScene();
  // A background whose depth rises from left to right and passes part of each triangle.
  const float w = kSize, h = kSize;
  const FogVertex background[] = {{0, 0, 0.0f, 1, 0x10FF2000u, 0, 0, 0}, {w, 0, 1.0f, 1, 0xF000FF80u, 0, 0, 0},
                                  {0, h, 0.0f, 1, 0x8020A0FFu, 0, 0, 0}, {w, 0, 1.0f, 1, 0xF000FF80u, 0, 0, 0},
                                  {w, h, 1.0f, 1, 0x40FFFFFFu, 0, 0, 0}, {0, h, 0.0f, 1, 0x8020A0FFu, 0, 0, 0}};
  d->SetFVF(kFogFvf);
  d->SetTexture(0, nullptr);
  d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG2);
  d->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG2);
  d->SetRenderState(D3DRS_ZFUNC, D3DCMP_ALWAYS);
  d->SetRenderState(D3DRS_ALPHABLENDENABLE, 0);
  d->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 2, background, sizeof(FogVertex));

  d->SetTexture(0, texture);
  d->SetTextureStageState(0, D3DTSS_COLOROP, c.colourOp);
  d->SetTextureStageState(0, D3DTSS_ALPHAOP, c.colourOp == D3DTOP_ADDSIGNED ? D3DTOP_MODULATE : c.colourOp);
  d->SetSamplerState(0, D3DSAMP_MINFILTER, c.minFilter);
  d->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
  d->SetSamplerState(0, D3DSAMP_MIPFILTER, c.mipFilter);
  DWORD bias;
  std::memcpy(&bias, &c.lodBias, sizeof(bias));
  d->SetSamplerState(0, D3DSAMP_MIPMAPLODBIAS, bias);
  d->SetSamplerState(0, D3DSAMP_ADDRESSU, c.addressU);
  d->SetSamplerState(0, D3DSAMP_ADDRESSV, c.addressV);
  d->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESSEQUAL);
  d->SetRenderState(D3DRS_ZWRITEENABLE, c.depthWrite);
  d->SetRenderState(D3DRS_ALPHABLENDENABLE, c.blend != 0);
  d->SetRenderState(D3DRS_SRCBLEND, c.blend == 2 ? D3DBLEND_ONE : D3DBLEND_SRCALPHA);
  d->SetRenderState(D3DRS_DESTBLEND, c.blend == 2 ? D3DBLEND_ONE : D3DBLEND_INVSRCALPHA);
  d->SetRenderState(D3DRS_FOGENABLE, c.fog);
  d->SetRenderState(D3DRS_FOGCOLOR, 0xFF2080C0u);
  d->SetRenderState(D3DRS_ALPHATESTENABLE, c.alphaTest);
  d->SetRenderState(D3DRS_ALPHAREF, 0x60);
  d->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATER);
  EXPECT_EQ(d->DrawPrimitiveUP(D3DPT_TRIANGLELIST, static_cast<UINT>(triangles.size() / 3), triangles.data(),
                               sizeof(FogVertex)),
            D3D_OK);
  d->SetRenderState(D3DRS_FOGENABLE, 0);
  d->SetRenderState(D3DRS_ALPHATESTENABLE, 0);
  d->SetRenderState(D3DRS_ZWRITEENABLE, 1);
  d->EndScene();
  return device.ReadBackBuffer();
}

TEST(D3d9LevelSpans, MipmappedTrianglesGiveThePerPixelPathsBytes) {
  TestDevice device(DeviceBackend::Software, kSize, kSize);
  ASSERT_TRUE(device.Ok());
  // Every level its own colours, varying over the level, alpha varying too.
  IDirect3DTexture9* texture = nullptr;
  ASSERT_EQ(device->CreateTexture(kTexture, kTexture, kLevels, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr),
            D3D_OK);
  for (UINT level = 0; level < kLevels; ++level) {
    D3DLOCKED_RECT locked;
    ASSERT_EQ(texture->LockRect(level, &locked, nullptr, 0), D3D_OK);
    const UINT size = kTexture >> level;
    for (UINT y = 0; y < size; ++y)
      for (UINT x = 0; x < size; ++x) {
        const std::uint32_t texel = (((x * 37 + y * 11) & 0xFF) << 24) | ((level * 36u) << 16) |
                                    (((x ^ y) * 4 & 0xFF) << 8) | ((x * 255 / size) & 0xFF);
        std::memcpy(static_cast<std::uint8_t*>(locked.pBits) + y * locked.Pitch + 4 * x, &texel, 4);
      }
    texture->UnlockRect(level);
  }
  const std::vector<FogVertex> sets[] = {Triangles(), PerspectiveTriangles()};
  const Case cases[] = {
      {D3DTOP_MODULATE, D3DTEXF_LINEAR, D3DTEXF_LINEAR, 1, false, false, false, 0.0f},
      {D3DTOP_MODULATE, D3DTEXF_LINEAR, D3DTEXF_POINT, 2, false, true, false, 0.0f},
      {D3DTOP_MODULATE, D3DTEXF_POINT, D3DTEXF_LINEAR, 0, true, false, true, 0.0f},
      {D3DTOP_MODULATE, D3DTEXF_LINEAR, D3DTEXF_LINEAR, 1, false, true, false, 0.0f, D3DTADDRESS_CLAMP,
       D3DTADDRESS_MIRROR},
      // Clamped both ways: sampled in registers like a wrapping level.
      {D3DTOP_MODULATE, D3DTEXF_LINEAR, D3DTEXF_LINEAR, 1, false, false, false, 0.0f, D3DTADDRESS_CLAMP,
       D3DTADDRESS_CLAMP},
      {D3DTOP_SELECTARG1, D3DTEXF_POINT, D3DTEXF_LINEAR, 2, true, true, true, -0.25f, D3DTADDRESS_CLAMP,
       D3DTADDRESS_CLAMP},
      {D3DTOP_SELECTARG1, D3DTEXF_POINT, D3DTEXF_POINT, 1, true, true, true, 0.5f},
      {D3DTOP_SELECTARG1, D3DTEXF_LINEAR, D3DTEXF_LINEAR, 2, false, false, false, -0.75f},
      {D3DTOP_SELECTARG2, D3DTEXF_LINEAR, D3DTEXF_LINEAR, 1, false, true, false, 0.0f},
      {D3DTOP_ADDSIGNED, D3DTEXF_LINEAR, D3DTEXF_LINEAR, 1, true, true, true, 0.25f},
      {D3DTOP_ADDSIGNED, D3DTEXF_POINT, D3DTEXF_POINT, 0, false, false, false, 0.0f},
  };
  for (const std::vector<FogVertex>& triangles : sets) {
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message() << (&triangles == sets ? "affine" : "perspective"));
      SCOPED_TRACE(::testing::Message() << "colour op " << c.colourOp << " min " << c.minFilter << " mip " << c.mipFilter
                                        << " blend " << c.blend << (c.depthWrite ? " depth write" : "")
                                        << (c.fog ? " fog" : "") << (c.alphaTest ? " alpha test" : "") << " bias "
                                        << c.lodBias << " address " << c.addressU << "/" << c.addressV);
      UseLevelSpans(false);
      SetRenderThreads(1);
      const std::vector<std::uint32_t> perPixel = Draw(device, texture, c, triangles);
      UseLevelSpans(true);
      CountLevelSpans(true);
      const std::vector<std::uint32_t> one = Draw(device, texture, c, triangles);
      // Selecting the diffuse colour never reads the bound texture: nothing
      // chooses levels, the triangles draw as untextured ones.
      if (c.colourOp == D3DTOP_SELECTARG2) EXPECT_EQ(CountLevelSpans(true), 0u) << "an unread texture chose levels";
      else EXPECT_GT(CountLevelSpans(true), 0u) << "no triangle went along its rows";
      SetRenderThreads(4);
      const std::vector<std::uint32_t> four = Draw(device, texture, c, triangles);
      CountLevelSpans(false);
      SetRenderThreads(0);
      ASSERT_EQ(perPixel.size(), one.size());
      int differences = 0, differencesFour = 0;
      for (std::size_t i = 0; i < one.size(); ++i) {
        differences += one[i] != perPixel[i];
        differencesFour += four[i] != perPixel[i];
      }
      EXPECT_EQ(differences, 0) << "one thread";
      EXPECT_EQ(differencesFour, 0) << "four threads";
      int distinct = 0;
      for (std::size_t i = 1; i < one.size(); ++i) distinct += one[i] != one[i - 1];
      EXPECT_GT(distinct, 2000) << "the triangles drew little";
    }
  }
  texture->Release();
}

// Smoke and dust particles: quads of a small texture clamped at its edges,
// trilinear, texture x diffuse (or the texture alone), alpha blended over a
// depth-tested background, camera-facing (one rhw) or leaning into the view
// (an rhw per corner), from a few pixels across (the smallest levels) to
// most of the target (magnified), one colour or one per corner. The
// specialised fill gives the general path's bytes.
std::vector<FogVertex> ParticleQuads(std::uint32_t seed, int count, bool perspective) {
  std::vector<FogVertex> out;
  Lcg random{seed};
  for (int i = 0; i < count; ++i) {
    const float cx = random.Unit() * kSize, cy = random.Unit() * kSize;
    const float half = 1.0f + std::exp2(random.Unit() * 6.5f), angle = random.Unit() * 6.2832f;
    const float c = std::cos(angle) * half, s = std::sin(angle) * half;
    const float z = 0.05f + 0.9f * random.Unit();
    const bool oneColour = (i & 1) != 0;
    const D3DCOLOR colour = 0x20000000u | (random.Next() & 0xDFFFFFFFu);
    // Texture coordinates a little past the edges now and then (clamped there).
    const float over = (i % 3 == 0) ? 0.2f : 0.0f;
    const float corners[4][4] = {{-c + s, -s - c, -over, -over},
                                 {c + s, s - c, 1 + over, -over},
                                 {c - s, s + c, 1 + over, 1 + over},
                                 {-c - s, -s + c, -over, 1 + over}};
    FogVertex quad[4];
    for (int k = 0; k < 4; ++k)
      quad[k] = {cx + corners[k][0], cy + corners[k][1], z, perspective ? 0.4f + 1.2f * random.Unit() : 1.0f,
                 oneColour ? colour : 0x20000000u | (random.Next() & 0xDFFFFFFFu), (random.Next() & 0xFF) << 24,
                 corners[k][2], corners[k][3]};
    for (int k : {0, 1, 2, 0, 2, 3}) out.push_back(quad[k]);
  }
  return out;
}

TEST(D3d9LevelSpans, ParticleFillGivesTheGeneralPathsBytes) {
  TestDevice device(DeviceBackend::Software, kSize, kSize);
  ASSERT_TRUE(device.Ok());
  // A 32x32 puff: every level its own colours, alpha falling off towards the edges.
  constexpr UINT kPuff = 32, kPuffLevels = 6;
  IDirect3DTexture9* texture = nullptr;
  ASSERT_EQ(device->CreateTexture(kPuff, kPuff, kPuffLevels, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr),
            D3D_OK);
  for (UINT level = 0; level < kPuffLevels; ++level) {
    D3DLOCKED_RECT locked;
    ASSERT_EQ(texture->LockRect(level, &locked, nullptr, 0), D3D_OK);
    const UINT size = kPuff >> level;
    for (UINT y = 0; y < size; ++y)
      for (UINT x = 0; x < size; ++x) {
        const int dx = static_cast<int>(2 * x + 1) - static_cast<int>(size), dy = static_cast<int>(2 * y + 1) - static_cast<int>(size);
        const int alpha = std::max(0, 255 - 255 * (dx * dx + dy * dy) / static_cast<int>(size * size));
        const std::uint32_t texel = (static_cast<std::uint32_t>(alpha) << 24) | ((level * 40u + x * 3) << 16) |
                                    (((x ^ y) * 8 & 0xFF) << 8) | ((y * 255 / size) & 0xFF);
        std::memcpy(static_cast<std::uint8_t*>(locked.pBits) + y * locked.Pitch + 4 * x, &texel, 4);
      }
    texture->UnlockRect(level);
  }
  const std::vector<FogVertex> sets[] = {ParticleQuads(5, 60, false), ParticleQuads(9, 60, true)};
  const Case cases[] = {
      {D3DTOP_MODULATE, D3DTEXF_LINEAR, D3DTEXF_LINEAR, 1, false, false, false, 0.0f, D3DTADDRESS_CLAMP,
       D3DTADDRESS_CLAMP},
      {D3DTOP_MODULATE, D3DTEXF_LINEAR, D3DTEXF_LINEAR, 2, false, true, false, 0.0f, D3DTADDRESS_CLAMP,
       D3DTADDRESS_CLAMP},
      {D3DTOP_MODULATE, D3DTEXF_LINEAR, D3DTEXF_POINT, 1, true, false, true, 0.5f, D3DTADDRESS_CLAMP,
       D3DTADDRESS_CLAMP},
      {D3DTOP_SELECTARG1, D3DTEXF_LINEAR, D3DTEXF_LINEAR, 1, false, true, false, -0.5f, D3DTADDRESS_CLAMP,
       D3DTADDRESS_CLAMP},
      // Wrapping, and clamped one way only (sampled pixel by pixel).
      {D3DTOP_MODULATE, D3DTEXF_LINEAR, D3DTEXF_LINEAR, 1, false, false, false, 0.0f},
      {D3DTOP_MODULATE, D3DTEXF_LINEAR, D3DTEXF_LINEAR, 1, false, false, false, 0.0f, D3DTADDRESS_CLAMP,
       D3DTADDRESS_MIRROR},
  };
  for (const std::vector<FogVertex>& quads : sets) {
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message() << (&quads == sets ? "affine" : "perspective") << " colour op " << c.colourOp
                                        << " mip " << c.mipFilter << " blend " << c.blend
                                        << (c.fog ? " fog" : "") << (c.alphaTest ? " alpha test" : "") << " address "
                                        << c.addressU << "/" << c.addressV);
      SetRenderThreads(1);
      UseReferencePixelPath(true);
      const std::vector<std::uint32_t> general = Draw(device, texture, c, quads);
      UseReferencePixelPath(false);
      CountLevelSpans(true);
      const std::vector<std::uint32_t> one = Draw(device, texture, c, quads);
      EXPECT_GT(CountLevelSpans(true), 0u) << "no particle went along its rows";
      SetRenderThreads(4);
      const std::vector<std::uint32_t> four = Draw(device, texture, c, quads);
      CountLevelSpans(false);
      SetRenderThreads(0);
      ASSERT_EQ(general.size(), one.size());
      int differences = 0, differencesFour = 0;
      for (std::size_t i = 0; i < one.size(); ++i) {
        differences += one[i] != general[i];
        differencesFour += four[i] != general[i];
      }
      EXPECT_EQ(differences, 0) << "one thread";
      EXPECT_EQ(differencesFour, 0) << "four threads";
      int distinct = 0;
      for (std::size_t i = 1; i < one.size(); ++i) distinct += one[i] != one[i - 1];
      EXPECT_GT(distinct, 2000) << "the particles drew little";
    }
  }
  texture->Release();
}

}  // namespace
}  // namespace d3d9::testing
