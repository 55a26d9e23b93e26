// Primitive assembly: lines and points against the clip planes, flat
// shading of clipped triangles.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tests/platform/d3d9/d3d9_fixture.h"

namespace d3d9::testing {
namespace {

constexpr std::uint32_t kBlack = 0xFF000000u, kRed = 0xFFFF0000u, kGreen = 0xFF00FF00u, kBlue = 0xFF0000FFu;

// Identity transforms: clip space is world space (near plane z = 0, far z = 1).
void ClipSpaceState(TestDevice& device) {
  D3DMATRIX identity{};
  for (int i = 0; i < 4; ++i) identity.m[i][i] = 1.0f;
  device->SetTransform(D3DTS_WORLD, &identity);
  device->SetTransform(D3DTS_VIEW, &identity);
  device->SetTransform(D3DTS_PROJECTION, &identity);
  device->SetRenderState(D3DRS_LIGHTING, 0);
  device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
  device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
  device->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
  device->SetFVF(kWorldFvf);
}

std::vector<std::uint32_t> Draw(TestDevice& device, D3DPRIMITIVETYPE type, UINT count, const WorldVertex* vertices) {
  device->BeginScene();
  EXPECT_EQ(device->DrawPrimitiveUP(type, count, vertices, sizeof(WorldVertex)), D3D_OK);
  device->EndScene();
  return device.ReadBackBuffer();
}

TEST(D3d9Geometry, LinesAndPointsCrossingTheNearPlane) {
  TestDevice device(DeviceBackend::Software, 8, 8);
  ASSERT_TRUE(device.Ok());
  ClipSpaceState(device);
  device->SetRenderState(D3DRS_ZENABLE, 0);

  // A line from behind the viewer (z -0.5) to in front (z 0.5) along the
  // middle row: the half in front is drawn.
  device->Clear(0, nullptr, D3DCLEAR_TARGET, kBlack, 1.0f, 0);
  const WorldVertex crossing[] = {{-1, 0, -0.5f, kRed}, {1, 0, 0.5f, kRed}};
  std::vector<std::uint32_t> pixels = Draw(device, D3DPT_LINELIST, 1, crossing);
  for (int x = 0; x < 8; ++x) EXPECT_EQ(pixels[4 * 8 + x], x >= 4 ? kRed : kBlack) << "pixel " << x;

  // A line reaching far beyond the guard band is cut to it, not dropped.
  device->Clear(0, nullptr, D3DCLEAR_TARGET, kBlack, 1.0f, 0);
  const WorldVertex wide[] = {{-1.0e6f, 0, 0.5f, kGreen}, {0.0f, 0, 0.5f, kGreen}};
  pixels = Draw(device, D3DPT_LINESTRIP, 1, wide);
  for (int x = 0; x < 8; ++x) EXPECT_EQ(pixels[4 * 8 + x], x < 4 ? kGreen : kBlack) << "pixel " << x;

  // A line wholly behind the viewer draws nothing; points are kept or culled one by one.
  device->Clear(0, nullptr, D3DCLEAR_TARGET, kBlack, 1.0f, 0);
  const WorldVertex behind[] = {{-1, 0, -0.5f, kRed}, {1, 0, -0.1f, kRed}};
  pixels = Draw(device, D3DPT_LINELIST, 1, behind);
  const WorldVertex points[] = {{-0.5f, 0.5f, 0.5f, kBlue}, {0.5f, 0.5f, -0.5f, kBlue}};
  pixels = Draw(device, D3DPT_POINTLIST, 2, points);
  int blue = 0, red = 0;
  for (std::uint32_t p : pixels) blue += p == kBlue, red += p == kRed;
  EXPECT_EQ(red, 0);
  EXPECT_EQ(blue, 1);
  EXPECT_EQ(pixels[2 * 8 + 2], kBlue);

  // Lines take the pixel pipeline's tests and blending: depth, alpha test, blend.
  device->SetRenderState(D3DRS_ZENABLE, 1);
  device->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESS);
  const WorldVertex across[] = {{-1, 0, 0.5f, 0x80FF0000u}, {1, 0, 0.5f, 0x80FF0000u}};
  device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, kBlack, 0.25f, 0);
  EXPECT_EQ(Draw(device, D3DPT_LINELIST, 1, across)[4 * 8 + 3], kBlack) << "behind the depth";
  device->SetRenderState(D3DRS_ALPHATESTENABLE, 1);
  device->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATER);
  device->SetRenderState(D3DRS_ALPHAREF, 0x90);
  device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, kBlack, 1.0f, 0);
  EXPECT_EQ(Draw(device, D3DPT_LINELIST, 1, across)[4 * 8 + 3], kBlack) << "alpha test";
  device->SetRenderState(D3DRS_ALPHATESTENABLE, 0);
  device->SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
  device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
  device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
  device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF0000FFu, 1.0f, 0);
  const std::uint32_t blended = Draw(device, D3DPT_LINELIST, 1, across)[4 * 8 + 3];
  EXPECT_NEAR(static_cast<int>((blended >> 16) & 0xFF), 128, 1);
  EXPECT_NEAR(static_cast<int>(blended & 0xFF), 127, 1);
}

DWORD FloatWord(float value) {
  DWORD bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

int CountColour(const std::vector<std::uint32_t>& pixels, std::uint32_t colour) {
  int n = 0;
  for (std::uint32_t p : pixels) n += p == colour;
  return n;
}

// Points take their size from PSIZE or D3DRS_POINTSIZE, scaled by distance
// with POINTSCALEENABLE and clamped to the device maximum of 64; as sprites
// their texture coordinates run from 0 to 1 across the square.
TEST(D3d9Geometry, PointSpritesSizeScaleAndCoordinates) {
  TestDevice device(DeviceBackend::Software, 80, 80);
  ASSERT_TRUE(device.Ok());
  D3DCAPS9 caps{};
  device->GetDeviceCaps(&caps);
  EXPECT_EQ(caps.MaxPointSize, 64.0f);
  EXPECT_NE(caps.FVFCaps & D3DFVFCAPS_PSIZE, 0u);
  ClipSpaceState(device);
  device->SetRenderState(D3DRS_ZENABLE, 0);

  struct SizedVertex {
    float x, y, z, size;
    D3DCOLOR colour;
  };
  struct Case {
    float m_fSize;
    int m_iSide;
  };
  const Case sized[] = {{4.0f, 4}, {10.0f, 10}, {100.0f, 64}};
  device->SetFVF(D3DFVF_XYZ | D3DFVF_PSIZE | D3DFVF_DIFFUSE);
  for (const Case& c : sized) {
    device->Clear(0, nullptr, D3DCLEAR_TARGET, kBlack, 1.0f, 0);
    const SizedVertex point = {0.0f, 0.0f, 0.5f, c.m_fSize, kRed};
    device->BeginScene();
    EXPECT_EQ(device->DrawPrimitiveUP(D3DPT_POINTLIST, 1, &point, sizeof point), D3D_OK);
    device->EndScene();
    EXPECT_EQ(CountColour(device.ReadBackBuffer(), kRed), c.m_iSide * c.m_iSide) << c.m_fSize;
  }

  // Without PSIZE: the render state; scaled: 80 x 0.25 / 0.5 at distance 0.5.
  device->SetFVF(kWorldFvf);
  const WorldVertex point = {0.0f, 0.0f, 0.5f, kGreen};
  device->SetRenderState(D3DRS_POINTSIZE, FloatWord(2.0f));
  device->Clear(0, nullptr, D3DCLEAR_TARGET, kBlack, 1.0f, 0);
  EXPECT_EQ(CountColour(Draw(device, D3DPT_POINTLIST, 1, &point), kGreen), 4);
  device->SetRenderState(D3DRS_POINTSIZE, FloatWord(0.1f));
  device->SetRenderState(D3DRS_POINTSCALEENABLE, 1);
  device->SetRenderState(D3DRS_POINTSCALE_A, FloatWord(0.0f));
  device->SetRenderState(D3DRS_POINTSCALE_C, FloatWord(1.0f));
  device->Clear(0, nullptr, D3DCLEAR_TARGET, kBlack, 1.0f, 0);
  EXPECT_EQ(CountColour(Draw(device, D3DPT_POINTLIST, 1, &point), kGreen), 16 * 16);
  device->SetRenderState(D3DRS_POINTSCALEENABLE, 0);

  // A sprite of 8 pixels over a 2x2 texture: each quarter shows one texel.
  IDirect3DTexture9* texture = device.MakeTexture(2, 2, {kRed, kGreen, kBlue, 0xFFFFFFFFu});
  ASSERT_NE(texture, nullptr);
  device->SetTexture(0, texture);
  device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
  device->SetRenderState(D3DRS_POINTSPRITEENABLE, 1);
  device->SetRenderState(D3DRS_POINTSIZE, FloatWord(8.0f));
  device->Clear(0, nullptr, D3DCLEAR_TARGET, kBlack, 1.0f, 0);
  const std::vector<std::uint32_t> pixels = Draw(device, D3DPT_POINTLIST, 1, &point);
  EXPECT_EQ(pixels[37 * 80 + 37], kRed);
  EXPECT_EQ(pixels[37 * 80 + 42], kGreen);
  EXPECT_EQ(pixels[42 * 80 + 37], kBlue);
  EXPECT_EQ(pixels[42 * 80 + 42], 0xFFFFFFFFu);
  EXPECT_EQ(CountColour(pixels, kBlack), 80 * 80 - 64);
  device->SetTexture(0, nullptr);
  texture->Release();
}

TEST(D3d9Geometry, FlatShadingTakesTheFirstVertex) {
  TestDevice device(DeviceBackend::Software, 8, 8);
  ASSERT_TRUE(device.Ok());
  ClipSpaceState(device);
  device->SetRenderState(D3DRS_ZENABLE, 0);
  device->SetRenderState(D3DRS_SHADEMODE, D3DSHADE_FLAT);
  // Triangles cut by the near plane (the first vertex behind it) and by
  // the guard band: every pixel takes the first vertex's colour.
  const WorldVertex cut[][3] = {
      {{0, 1, -1.0f, kRed}, {1, -1, 0.5f, kGreen}, {-1, -1, 0.5f, kBlue}},
      {{-1.0e6f, 1, 0.5f, kRed}, {1, 1, 0.5f, kGreen}, {1, -1, 0.5f, kBlue}},
      {{0, 1, 0.5f, kRed}, {1.0e6f, -1, 0.5f, kGreen}, {-1, -1, 0.5f, kBlue}},
  };
  for (const auto& triangle : cut) {
    device->Clear(0, nullptr, D3DCLEAR_TARGET, kBlack, 1.0f, 0);
    const std::vector<std::uint32_t> pixels = Draw(device, D3DPT_TRIANGLELIST, 1, triangle);
    int drawn = 0;
    for (std::uint32_t p : pixels) {
      if (p == kBlack) continue;
      ++drawn;
      EXPECT_EQ(p, kRed);
    }
    EXPECT_GT(drawn, 8);
  }
  // Gouraud shading of the same cut triangle blends the three colours.
  device->SetRenderState(D3DRS_SHADEMODE, D3DSHADE_GOURAUD);
  device->Clear(0, nullptr, D3DCLEAR_TARGET, kBlack, 1.0f, 0);
  const std::vector<std::uint32_t> pixels = Draw(device, D3DPT_TRIANGLELIST, 1, cut[0]);
  EXPECT_NE(pixels[7 * 8 + 1], kRed);
}

}  // namespace
}  // namespace d3d9::testing
