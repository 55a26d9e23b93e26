// The picture does not depend on how it is drawn: one or four render
// threads, specialised routines or the general reference path.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <vector>

#include "tests/platform/d3d9/d3d9_fixture.h"

namespace d3d9::testing {
namespace {

// Scene coordinates, viewports and the clear-to-restore cycle are all expressed in this size, so
// changing it changes the generated picture too.
constexpr UINT kSize = 256;

// Scenes that take every kind of routine: flat, Gouraud and textured
// triangles in perspective over depth, blending and alpha tests, two
// stages, stencil, mip levels, lines and points, and many small draws of a
// strip or two each.
std::vector<std::uint32_t> DrawScenes(TestDevice& device, IDirect3DTexture9* checker, IDirect3DTexture9* mipped) {
  IDirect3DDevice9* d = device.Get();
  d->SetRenderState(D3DRS_LIGHTING, 0);
  d->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  d->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL, 0xFF203040u, 1.0f, 0);
  d->BeginScene();
  d->SetFVF(kScreenFvf);
  // The fixed seed restarts the same sequence on every call. The order of the draws from it
  // matters as well: braced initialisers evaluate left to right, so the vertices below are filled
  // in a defined order.
  Lcg random{7};
  std::vector<ScreenVertex> triangles;
  // 300 triangles give the six passes 50 each.
  for (int i = 0; i < 300; ++i) {
    const float cx = random.Unit() * kSize, cy = random.Unit() * kSize, size = 4 + random.Unit() * 120;
    for (int k = 0; k < 3; ++k) {
      const float rhw = 0.2f + random.Unit();
      // The mask clears alpha bits 5 and 6 and the OR sets them, so alpha lands in 0x60 to 0x7F or
      // 0xE0 to 0xFF: a random 0x12 becomes 0x72, and 0x85 becomes 0xE5. That puts values on both
      // sides of the alpha reference 0x70.
      triangles.push_back({cx + (random.Unit() - 0.5f) * size, cy + (random.Unit() - 0.5f) * size, random.Unit(), rhw,
                           0x60000000u | (random.Next() & 0x9FFFFFFFu), random.Unit() * 3, random.Unit() * 3});
    }
  }
  struct Pass {
    IDirect3DTexture9* texture;
    // blend and alphaTest go straight into render states as 0 or 1. stencil is a small mode: 0 is
    // off, 1 passes everywhere and counts, 2 draws where the count equals the reference.
    DWORD colourOp, blend, alphaTest, stencil;
  } passes[] = {
      {nullptr, D3DTOP_SELECTARG2, 0, 0, 0},
      {checker, D3DTOP_MODULATE, 0, 0, 1},
      {checker, D3DTOP_SELECTARG1, 1, 0, 0},
      {mipped, D3DTOP_MODULATE, 1, 1, 0},
      {checker, D3DTOP_ADDSIGNED, 0, 1, 2},
      {checker, D3DTOP_MODULATE4X, 1, 0, 0},
  };
  for (std::size_t pass = 0; pass < std::size(passes); ++pass) {
    const Pass& s = passes[pass];
    d->SetTexture(0, s.texture);
    d->SetTextureStageState(0, D3DTSS_COLOROP, s.colourOp);
    // Alpha follows the colour operation except in the add-signed pass, where texture and diffuse
    // alpha are multiplied. There a texel of alpha 0x40 can give at most 0x40 and fails the alpha
    // test, while an opaque one keeps the diffuse alpha, which may fall either way.
    d->SetTextureStageState(0, D3DTSS_ALPHAOP, s.colourOp == D3DTOP_ADDSIGNED ? D3DTOP_MODULATE : s.colourOp);
    // Second stages: a general one, and a lightmap of the four-channel combiner.
    d->SetTexture(1, pass == 4 ? mipped : pass == 5 ? checker : nullptr);
    // A disabled colour operation ends the stage chain, so passes 0 to 3 use one stage whatever
    // else stage 1 holds.
    d->SetTextureStageState(1, D3DTSS_COLOROP, pass == 4 ? D3DTOP_MODULATE2X : pass == 5 ? D3DTOP_MODULATE : D3DTOP_DISABLE);
    d->SetTextureStageState(1, D3DTSS_ALPHAOP, pass == 5 ? D3DTOP_ADD : D3DTOP_DISABLE);
    d->SetSamplerState(0, D3DSAMP_MINFILTER, pass & 1 ? D3DTEXF_LINEAR : D3DTEXF_POINT);
    d->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
    // Pass 3 blends between mip levels. Pass 4 reads the same mipped texture through stage 1,
    // where the nearest level is picked instead.
    d->SetSamplerState(0, D3DSAMP_MIPFILTER, pass == 3 ? D3DTEXF_LINEAR : D3DTEXF_NONE);
    d->SetSamplerState(1, D3DSAMP_MIPFILTER, D3DTEXF_POINT);
    d->SetRenderState(D3DRS_ALPHABLENDENABLE, s.blend);
    d->SetRenderState(D3DRS_SRCBLEND, pass == 3 ? D3DBLEND_ONE : D3DBLEND_SRCALPHA);
    d->SetRenderState(D3DRS_DESTBLEND, pass == 3 ? D3DBLEND_ONE : D3DBLEND_INVSRCALPHA);
    d->SetRenderState(D3DRS_ALPHATESTENABLE, s.alphaTest);
    d->SetRenderState(D3DRS_ALPHAREF, 0x70);
    d->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATER);
    d->SetRenderState(D3DRS_STENCILENABLE, s.stencil != 0);
    // Pass 1 increments the stencil wherever its pixels survive, and pass 4 then draws where the
    // count is exactly 1. Its own increment raises that to 2, so pass 4 touches a pixel at most
    // once, and which triangle gets there first shows in the picture.
    d->SetRenderState(D3DRS_STENCILFUNC, s.stencil == 2 ? D3DCMP_EQUAL : D3DCMP_ALWAYS);
    d->SetRenderState(D3DRS_STENCILREF, 1);
    d->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_INCRSAT);
    d->SetRenderState(D3DRS_SHADEMODE, pass == 2 ? D3DSHADE_FLAT : D3DSHADE_GOURAUD);
    // The flat pass leaves depth alone, so its blended triangles do not hide those of later
    // passes.
    d->SetRenderState(D3DRS_ZWRITEENABLE, pass != 2);
    // Each pass takes its own 150 vertices; pass 5 starts at 750 and ends at 900, the size of the
    // list.
    const std::size_t first = pass * 50 * 3;
    EXPECT_EQ(d->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 50, triangles.data() + first, sizeof(ScreenVertex)), D3D_OK);
  }
  d->SetRenderState(D3DRS_STENCILENABLE, 0);
  d->SetRenderState(D3DRS_ALPHATESTENABLE, 0);
  d->SetTexture(0, nullptr);
  d->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
  // The triangle vertices are reused as plain points: 0 to 199 pair up into 100 lines, and 200 to
  // 399 become the points. Blending is still on from the last pass.
  EXPECT_EQ(d->DrawPrimitiveUP(D3DPT_LINELIST, 100, triangles.data(), sizeof(ScreenVertex)), D3D_OK);
  EXPECT_EQ(d->DrawPrimitiveUP(D3DPT_POINTLIST, 200, triangles.data() + 200, sizeof(ScreenVertex)), D3D_OK);
  // Many small blended draws of a strip or two each (grass tufts), over one
  // another in draw order, and some across the inset viewport's first strip.
  d->SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
  d->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
  d->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
  // Without depth writes the tufts do not hide one another, so overlapping ones all blend. This
  // blend depends on order, so a draw finished out of turn would change the bytes.
  d->SetRenderState(D3DRS_ZWRITEENABLE, 0);
  d->SetTexture(0, checker);
  d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
  d->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
  // Covers columns 3 to 218 and rows 21 to 226. Screen-space vertices are not moved by a viewport,
  // just clipped to it.
  const D3DVIEWPORT9 inset{3, 21, kSize - 40, kSize - 50, 0.0f, 1.0f};
  for (int i = 0; i < 240; ++i) {
    if (i == 200) d->SetViewport(&inset);
    // The last 40 tufts gather around the viewport's top row, 21: a random 0.25 gives a centre at
    // 19, so part of such a tuft can be cut off.
    const float cx = random.Unit() * kSize, cy = i >= 200 ? 14.0f + random.Unit() * 20.0f : random.Unit() * kSize;
    const float size = 2 + random.Unit() * 22;
    ScreenVertex tuft[6];
    for (ScreenVertex& v : tuft)
      v = {cx + (random.Unit() - 0.5f) * size, cy + (random.Unit() - 0.5f) * size, random.Unit(), 1.0f,
           0x60000000u | (random.Next() & 0x9FFFFFFFu), random.Unit(), random.Unit()};
    // The array is overwritten on the next turn, so the device must be done with the caller's
    // vertices when this call returns, even if render threads draw them later.
    EXPECT_EQ(d->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 2, tuft, sizeof(ScreenVertex)), D3D_OK);
  }
  d->SetTexture(0, nullptr);
  d->SetRenderState(D3DRS_ALPHABLENDENABLE, 0);
  d->SetRenderState(D3DRS_ZWRITEENABLE, 1);
  // A viewport whose rows start inside a strip, and vertices at NaN and infinity.
  d->SetViewport(&inset);
  std::vector<ScreenVertex> bad(triangles.begin(), triangles.begin() + 90);
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  // Every ninth vertex is the first corner of every third triangle; index 0 gets NaN, 9 infinity,
  // 18 minus infinity, 27 NaN again. With the NaN in x below, 11 of the 30 triangles are affected
  // and 19 stay finite.
  for (std::size_t i = 0; i < bad.size(); i += 9) bad[i].y = (i / 9) % 3 == 0 ? nan : (i / 9) % 3 == 1 ? inf : -inf;
  bad[4].x = nan;
  EXPECT_EQ(d->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 30, bad.data(), sizeof(ScreenVertex)), D3D_OK);
  // Clear is limited to the viewport, so leaving the inset in place would let this picture's
  // border survive into the next call.
  const D3DVIEWPORT9 whole{0, 0, kSize, kSize, 0.0f, 1.0f};
  d->SetViewport(&whole);
  d->EndScene();
  return device.ReadBackBuffer();
}

// The single-threaded specialised run is the baseline, and each other run changes one thing: the
// thread count, or the pixel path. A failure therefore tells which of the two is at fault.
TEST(D3d9Threads, PictureIsTheSameForEveryThreadCountAndPath) {
  TestDevice device(DeviceBackend::Software, kSize, kSize);
  ASSERT_TRUE(device.Ok());
  std::vector<std::uint32_t> cells(64 * 64);
  // Squares of four texels: x 5, y 0 gives white, x 5, y 6 gives the translucent brown.
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) cells[y * 64 + x] = ((x ^ y) & 4) ? 0xFFFFFFFFu : 0x40806040u;
  IDirect3DTexture9* checker = device.MakeTexture(64, 64, cells);
  IDirect3DTexture9* mipped = nullptr;
  ASSERT_EQ(device->CreateTexture(32, 32, 6, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &mipped, nullptr), D3D_OK);
  for (UINT level = 0; level < 6; ++level) {
    D3DLOCKED_RECT locked;
    ASSERT_EQ(mipped->LockRect(level, &locked, nullptr, 0), D3D_OK);
    const UINT size = 32u >> level;
    for (UINT y = 0; y < size; ++y)
      for (UINT x = 0; x < size; ++x) {
        // Red tells the level, green the column and blue the row, so a wrong level or texel shows
        // as a wrong colour. Level 2, x 3, y 1 gives 0x80501808.
        const std::uint32_t texel = 0x80000000u | (level * 40u << 16) | ((x * 8) << 8) | (y * 8);
        // Rows are stepped by the locked pitch in bytes, which may be wider than the texels of a
        // level.
        std::memcpy(static_cast<std::uint8_t*>(locked.pBits) + y * locked.Pitch + 4 * x, &texel, 4);
      }
    mipped->UnlockRect(level);
  }

  SetRenderThreads(1);
  const std::vector<std::uint32_t> one = DrawScenes(device, checker, mipped);
  SetRenderThreads(4);
  const std::vector<std::uint32_t> four = DrawScenes(device, checker, mipped);
  SetRenderThreads(1);
  UseReferencePixelPath(true);
  const std::vector<std::uint32_t> reference = DrawScenes(device, checker, mipped);
  UseReferencePixelPath(false);
  // Both switches are set through free functions rather than the device, so they are settled
  // before the first ASSERT below, which leaves the test on failure.
  SetRenderThreads(0);

  ASSERT_EQ(one.size(), four.size());
  EXPECT_EQ(std::memcmp(one.data(), four.data(), one.size() * 4), 0) << "one and four threads differ";
  int differences = 0;
  for (std::size_t i = 0; i < one.size(); ++i) differences += one[i] != reference[i];
  EXPECT_EQ(differences, 0) << "specialised routines and the reference path differ";
  // Equal pictures prove nothing if they are blank. This counts neighbouring pixels that differ,
  // which is 0 for a picture that was merely cleared.
  int distinct = 0;
  for (std::size_t i = 1; i < one.size(); ++i) distinct += one[i] != one[i - 1];
  EXPECT_GT(distinct, 1000) << "the scenes drew little";
  checker->Release();
  mipped->Release();
}

// Every blend factor and operation, over a depth buffer that passes part of
// each group of pixels, on the one-texture and the two-stage routines, with
// and without vertex fog: the specialised routines give the reference
// path's bytes.
TEST(D3d9Threads, SpecialisedBlendsMatchTheReferencePath) {
  constexpr UINT kSmall = 64;
  TestDevice device(DeviceBackend::Software, kSmall, kSmall);
  ASSERT_TRUE(device.Ok());
  std::vector<std::uint32_t> cells(16 * 16);
  // Alpha is x * 16 + y, so the 256 texels hold each alpha value from 0 to 255 once.
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) cells[y * 16 + x] = (static_cast<std::uint32_t>(x * 16 + y) << 24) | ((x ^ y) & 2 ? 0xF08020u : 0x3060C0u);
  IDirect3DTexture9* texture = device.MakeTexture(16, 16, cells);
  IDirect3DDevice9* d = device.Get();
  d->SetRenderState(D3DRS_LIGHTING, 0);
  d->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  d->SetFVF(kScreenFvf);
  const float w = kSmall, h = kSmall;
  // A background of varied colour and alpha, its depth rising from left to right.
  const ScreenVertex background[] = {{0, 0, 0.0f, 1, 0x10FF2000u, 0, 0}, {w, 0, 1.0f, 1, 0xF000FF80u, 0, 0},
                                     {0, h, 0.0f, 1, 0x8020A0FFu, 0, 0}, {w, 0, 1.0f, 1, 0xF000FF80u, 0, 0},
                                     {w, h, 1.0f, 1, 0x40FFFFFFu, 0, 0}, {0, h, 0.0f, 1, 0x8020A0FFu, 0, 0}};
  // A triangle at depth 0.4 that passes the depth test right of x = 0.4 w;
  // its specular alphas are vertex fog factors.
  struct FogVertex {
    // The field order must match the vertex format set before the draw: position with rhw,
    // diffuse, specular, then one coordinate pair.
    float x, y, z, rhw;
    D3DCOLOR colour, specular;
    float u, v;
  };
  // The background's depth is about x / 64, so at 0.4 the test fails at column 25 and passes at
  // 26, inside a group of pixels rather than on its edge. A fog factor of 0xFF leaves the colour
  // as it is, and 0x10 makes it mostly fog.
  const FogVertex front[] = {{1.5f, 2.25f, 0.4f, 1, 0xFFFFFFFFu, 0xFF000000u, 0, 0},
                             {w - 3.0f, 5.5f, 0.4f, 1, 0x40FF8000u, 0x10000000u, 2.5f, 0.25f},
                             {7.25f, h - 1.0f, 0.4f, 1, 0xC00080FFu, 0x90000000u, 0.5f, 3.0f}};
  auto render = [&](bool reference, DWORD src, DWORD dest, DWORD op, bool twoStages, bool linear, bool fog) {
    UseReferencePixelPath(reference);
    d->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000u, 1.0f, 0);
    d->BeginScene();
    d->SetRenderState(D3DRS_ALPHABLENDENABLE, 0);
    // The previous call left blending on and the depth test at LESS, under which the background's
    // right edge at depth 1.0 would fail against the cleared 1.0.
    d->SetRenderState(D3DRS_ZFUNC, D3DCMP_ALWAYS);
    d->SetTexture(0, nullptr);
    d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG2);
    d->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG2);
    d->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
    d->SetFVF(kScreenFvf);
    d->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 2, background, sizeof(ScreenVertex));
    d->SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
    d->SetRenderState(D3DRS_SRCBLEND, src);
    d->SetRenderState(D3DRS_DESTBLEND, dest);
    d->SetRenderState(D3DRS_BLENDOP, op);
    // The four channels differ, so a swapped channel in the constant factors would show.
    d->SetRenderState(D3DRS_BLENDFACTOR, 0x60C030A0u);
    d->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESS);
    d->SetTexture(0, texture);
    d->SetTexture(1, twoStages ? texture : nullptr);
    d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
    d->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
    d->SetTextureStageState(1, D3DTSS_COLOROP, twoStages ? D3DTOP_MODULATE2X : D3DTOP_DISABLE);
    // The vertices carry one coordinate set, so stage 1 has to share set 0 with stage 0.
    d->SetTextureStageState(1, D3DTSS_TEXCOORDINDEX, 0);
    for (DWORD stage = 0; stage < 2; ++stage) {
      d->SetSamplerState(stage, D3DSAMP_MINFILTER, linear ? D3DTEXF_LINEAR : D3DTEXF_POINT);
      d->SetSamplerState(stage, D3DSAMP_MAGFILTER, linear ? D3DTEXF_LINEAR : D3DTEXF_POINT);
    }
    // With no fog mode chosen, the factor comes from the specular alpha of the vertices.
    d->SetRenderState(D3DRS_FOGENABLE, fog);
    d->SetRenderState(D3DRS_FOGCOLOR, 0xFF2080C0u);
    d->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | D3DFVF_TEX1);
    d->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, front, sizeof(FogVertex));
    d->SetRenderState(D3DRS_FOGENABLE, 0);
    d->EndScene();
    UseReferencePixelPath(false);
    return device.ReadBackBuffer();
  };
  const DWORD factors[] = {D3DBLEND_ZERO,         D3DBLEND_ONE,          D3DBLEND_SRCCOLOR,     D3DBLEND_INVSRCCOLOR,
                           D3DBLEND_SRCALPHA,     D3DBLEND_INVSRCALPHA,  D3DBLEND_DESTALPHA,    D3DBLEND_INVDESTALPHA,
                           D3DBLEND_DESTCOLOR,    D3DBLEND_INVDESTCOLOR, D3DBLEND_SRCALPHASAT,  D3DBLEND_BOTHSRCALPHA,
                           D3DBLEND_BOTHINVSRCALPHA, D3DBLEND_BLENDFACTOR, D3DBLEND_INVBLENDFACTOR};
  const DWORD ops[] = {D3DBLENDOP_ADD, D3DBLENDOP_SUBTRACT, D3DBLENDOP_REVSUBTRACT, D3DBLENDOP_MIN, D3DBLENDOP_MAX};
  // Counts the cases that run, not the combinations visited. The 225 pairs with addition and 129
  // others make 354, each rendered twice. For example, ONE with ONE (2 + 2) runs for REVSUBTRACT
  // (3), as the sum is 7, but not for SUBTRACT (2).
  int cases = 0;
  for (DWORD src : factors)
    for (DWORD dest : factors)
      for (DWORD op : ops) {
        // Every pair with addition; the other operations on a spread of pairs.
        if (op != D3DBLENDOP_ADD && (src + dest + op) % 7 != 0) continue;
        // The three remainders repeat after 12 cases and meet all eight combinations on the way.
        // Case 7, for instance, has two stages, linear filtering and no fog.
        const bool twoStages = cases % 2 == 1, linear = cases % 3 != 0, fog = cases % 4 < 2;
        ++cases;
        const std::vector<std::uint32_t> specialised = render(false, src, dest, op, twoStages, linear, fog);
        const std::vector<std::uint32_t> reference = render(true, src, dest, op, twoStages, linear, fog);
        ASSERT_EQ(specialised, reference) << "src " << src << " dest " << dest << " op " << op
                                          << (twoStages ? " two stages" : " one stage") << (linear ? " linear" : " point")
                                          << (fog ? " fogged" : "");
      }
  texture->Release();
}

}  // namespace
}  // namespace d3d9::testing
