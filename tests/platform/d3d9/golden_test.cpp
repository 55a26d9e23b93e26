// Pictures drawn by each device, compared with the golden images the
// software device made. The GL device may differ by 4 levels a channel on
// at most 0.1% of the pixels.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tests/platform/d3d9/d3d9_fixture.h"

namespace d3d9::testing {
namespace {

// Both sides of the target and of the golden image. The vertex positions and rectangles below are
// written in pixels for this size, so changing it changes the pictures.
constexpr UINT kGoldenSize = 64;

// Each test body runs once per backend and compares with the same golden name, so one image serves
// both devices.
class D3d9Golden : public ::testing::TestWithParam<DeviceBackend> {
 protected:
  void SetUp() override {
    if (GetParam() == DeviceBackend::Gl) PLAYCORE_REQUIRE_GL();
  }
  // The device of the parameter; a GL device must really draw with GL.
  void Expect(const TestDevice& device) const {
    // An ASSERT in a helper leaves only the helper, so the tests check HasFatalFailure() after
    // calling this and return before they touch a device that failed.
    ASSERT_TRUE(device.Ok());
    // The comparison works both ways: a software device that draws with GL fails here as well.
    ASSERT_EQ(DrawsWithGl(device.Get()), GetParam() == DeviceBackend::Gl);
  }
  ::testing::AssertionResult Matches(const char* name, const TestDevice& device) const {
    // The 0.001 share is passed for both backends. On 64 x 64 = 4096 pixels it comes to about 4
    // pixels.
    const int tolerance = GetParam() == DeviceBackend::Gl ? 4 : 3;
    return MatchesGolden(name, device.ReadBackBuffer(), kGoldenSize, kGoldenSize, tolerance, 0.001);
  }
};

D3DMATRIX Identity() {
  D3DMATRIX m{};
  for (int i = 0; i < 4; ++i) m.m[i][i] = 1.0f;
  return m;
}

// Left-handed perspective projection (the usual Direct3D form).
D3DMATRIX Perspective(float fovY, float aspect, float zn, float zf) {
  D3DMATRIX m{};
  // fovY is the full vertical angle in radians and must not be 0. For 1.0 this gives 1 / tan(0.5),
  // about 1.83.
  const float y = 1.0f / std::tan(fovY / 2.0f);
  m.m[0][0] = y / aspect;
  m.m[1][1] = y;
  // With row vectors, depth is (z * m[2][2] + m[3][2]) / z. For zn 0.5 and zf 20, z = 0.5 gives 0
  // and z = 20 gives 20 / 20 = 1. zn and zf must differ.
  m.m[2][2] = zf / (zf - zn);
  m.m[2][3] = 1.0f;
  m.m[3][2] = -zn * zf / (zf - zn);
  return m;
}

TEST_P(D3d9Golden, ClearWithRectangles) {
  TestDevice device(GetParam(), kGoldenSize, kGoldenSize);
  Expect(device);
  if (HasFatalFailure()) return;
  ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, D3DCOLOR_XRGB(40, 60, 200), 1.0f, 0),
            D3D_OK);
  // Corners are x1, y1, x2, y2 with the right and bottom edges left out: the first fills columns 4
  // to 19, the second is cut at column 63.
  const D3DRECT rects[] = {{4, 4, 20, 60}, {30, 10, 80, 30}};  // the second runs past the edge
  ASSERT_EQ(device->Clear(2, rects, D3DCLEAR_TARGET, D3DCOLOR_XRGB(250, 200, 10), 1.0f, 0), D3D_OK);
  EXPECT_TRUE(Matches("d3d9_clear", device));
}

TEST_P(D3d9Golden, FlatAndGouraudTriangles) {
  TestDevice device(GetParam(), kGoldenSize, kGoldenSize);
  Expect(device);
  if (HasFatalFailure()) return;
  device->Clear(0, nullptr, D3DCLEAR_TARGET, D3DCOLOR_XRGB(0, 0, 0), 1.0f, 0);
  device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  device->SetRenderState(D3DRS_LIGHTING, 0);
  const ScreenVertex gouraud[] = {{4, 4, 0, 1, 0xFFFF0000u, 0, 0},
                                  {60, 10, 0, 1, 0xFF00FF00u, 0, 0},
                                  {10, 40, 0, 1, 0xFF0000FFu, 0, 0}};
  ASSERT_EQ(device.DrawScreenTriangles(gouraud, 1), D3D_OK);
  // Set between the two draws, so the first triangle keeps the default Gouraud shading. Flat
  // shading takes the first vertex's colour, so the second triangle is all yellow and its green
  // and blue must not show.
  device->SetRenderState(D3DRS_SHADEMODE, D3DSHADE_FLAT);
  const ScreenVertex flat[] = {{62, 30, 0, 1, 0xFFFFFF00u, 0, 0},
                               {58, 62, 0, 1, 0xFF00FF00u, 0, 0},
                               {20, 60, 0, 1, 0xFF0000FFu, 0, 0}};
  ASSERT_EQ(device.DrawScreenTriangles(flat, 1), D3D_OK);
  EXPECT_TRUE(Matches("d3d9_triangles", device));
}

TEST_P(D3d9Golden, TexturedQuadWithBlendedQuadOnTop) {
  TestDevice device(GetParam(), kGoldenSize, kGoldenSize);
  Expect(device);
  if (HasFatalFailure()) return;
  // 8x8 checker, opaque white and opaque orange.
  std::vector<std::uint32_t> checker(64);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) checker[y * 8 + x] = ((x ^ y) & 1) ? 0xFFFFFFFFu : 0xFFFF8000u;
  IDirect3DTexture9* texture = device.MakeTexture(8, 8, checker);
  ASSERT_NE(texture, nullptr);
  device->Clear(0, nullptr, D3DCLEAR_TARGET, D3DCOLOR_XRGB(0, 0, 96), 1.0f, 0);
  device->SetRenderState(D3DRS_LIGHTING, 0);
  device->SetTexture(0, texture);
  device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
  device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
  // 48 pixels show 16 texels, 3 pixels a texel, so the quad is magnified and this filter is the
  // one that applies.
  device->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
  // Texture repeated twice across a 48-pixel quad; vertex colours tint it.
  const float l = 8 - 0.5f, t = 8 - 0.5f, r = 56 - 0.5f, b = 56 - 0.5f;
  // Direct3D 9 puts pixel centres on whole coordinates, so edges at 7.5 and 55.5 cover exactly
  // pixels 8 to 55.
  const ScreenVertex quad[] = {{l, t, 0, 1, 0xFFFFFFFFu, 0, 0}, {r, t, 0, 1, 0xFFFFFFFFu, 2, 0},
                               {l, b, 0, 1, 0xFF80FF80u, 0, 2}, {r, t, 0, 1, 0xFFFFFFFFu, 2, 0},
                               {r, b, 0, 1, 0xFF80FF80u, 2, 2}, {l, b, 0, 1, 0xFF80FF80u, 0, 2}};
  ASSERT_EQ(device.DrawScreenTriangles(quad, 2), D3D_OK);
  // A half-transparent untextured quad blended over the left half.
  device->SetTexture(0, nullptr);
  device->SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
  device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
  device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
  // These edges lie on pixel centres, so the top-left fill rule decides them: columns 0 to 31 and
  // rows 20 to 43 are drawn. Columns 0 to 7 blend over the clear colour, not the checker.
  const ScreenVertex glass[] = {{0, 20, 0, 1, 0x8000C0FFu, 0, 0}, {32, 20, 0, 1, 0x8000C0FFu, 0, 0},
                                {0, 44, 0, 1, 0x80FF00FFu, 0, 0}, {32, 20, 0, 1, 0x8000C0FFu, 0, 0},
                                {32, 44, 0, 1, 0x80FF00FFu, 0, 0}, {0, 44, 0, 1, 0x80FF00FFu, 0, 0}};
  ASSERT_EQ(device.DrawScreenTriangles(glass, 2), D3D_OK);
  texture->Release();
  EXPECT_TRUE(Matches("d3d9_textured_blended", device));
}

TEST_P(D3d9Golden, DepthOrderingWithPerspective) {
  TestDevice device(GetParam(), kGoldenSize, kGoldenSize);
  Expect(device);
  if (HasFatalFailure()) return;
  device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, D3DCOLOR_XRGB(20, 20, 20), 1.0f, 0);
  device->SetRenderState(D3DRS_LIGHTING, 0);
  device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  const D3DMATRIX identity = Identity();
  D3DMATRIX view = Identity();
  view.m[3][2] = 4.0f;  // the camera looks down +z from 4 units back
  // Blue at view depth 4 gets a depth of about 0.897 and red at 5.5 about 0.932. Green runs from
  // 0.855 at depth 3 to 0.952 at depth 7, so it crosses both.
  const D3DMATRIX projection = Perspective(1.0f, 1.0f, 0.5f, 20.0f);
  device->SetTransform(D3DTS_WORLD, &identity);
  device->SetTransform(D3DTS_VIEW, &view);
  device->SetTransform(D3DTS_PROJECTION, &projection);
  // Drawn out of depth order: near blue, then green, then far red. The green
  // wedge runs from in front of blue (left) to behind red (right).
  const WorldVertex triangles[] = {
      {-1.2f, 1.0f, 0.0f, 0xFF2040FFu},  {1.4f, 0.8f, 0.0f, 0xFF2040FFu},   {0.2f, -1.6f, 0.0f, 0xFF2040FFu},
      {-2.2f, -0.7f, -1.0f, 0xFF00E000u}, {2.2f, -0.2f, 3.0f, 0xFF00E000u}, {-2.2f, 0.5f, -1.0f, 0xFF00E000u},
      {-1.8f, -1.2f, 1.5f, 0xFFFF2020u}, {0.8f, 1.6f, 1.5f, 0xFFFF2020u},   {1.6f, -1.4f, 1.5f, 0xFFFF2020u},
  };
  ASSERT_EQ(device->BeginScene(), D3D_OK);
  device->SetFVF(kWorldFvf);
  // All three triangles go in one call, so the depth test must also sort triangles within a single
  // draw.
  ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 3, triangles, sizeof(WorldVertex)), D3D_OK);
  device->EndScene();
  EXPECT_TRUE(Matches("d3d9_depth", device));
}

INSTANTIATE_TEST_SUITE_P(Devices, D3d9Golden, ::testing::Values(DeviceBackend::Software, DeviceBackend::Gl),
                         [](const ::testing::TestParamInfo<DeviceBackend>& info) {
                           // GoogleTest adds this to the test's name, so the results must be
                           // unique and hold only letters, digits and underscores.
                           return info.param == DeviceBackend::Gl ? std::string("Gl") : std::string("Software");
                         });

}  // namespace
}  // namespace d3d9::testing
