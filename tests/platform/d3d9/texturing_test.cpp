// Texturing: coordinate transforms and generation, projection, stage
// operations, mip levels and filters.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>

#include "tests/platform/d3d9/d3d9_fixture.h"

namespace d3d9::testing {
namespace {

constexpr std::uint32_t kR = 0xFFFF0000u, kG = 0xFF00FF00u, kB = 0xFF0000FFu, kW = 0xFFFFFFFFu;

// A world-space vertex with a normal and three texture coordinates.
struct TexVertex {
  float x, y, z, nx, ny, nz, u, v, q;
};
constexpr DWORD kTexFvf = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1 | D3DFVF_TEXCOORDSIZE3(0);

D3DMATRIX Identity() {
  D3DMATRIX m{};
  for (int i = 0; i < 4; ++i) m.m[i][i] = 1.0f;
  return m;
}

// Fixed-function state for a textured draw with identity transforms (clip
// space is world space), no lighting, colour from the texture.
void TextureState(TestDevice& device, IDirect3DTexture9* texture) {
  const D3DMATRIX identity = Identity();
  device->SetTransform(D3DTS_WORLD, &identity);
  device->SetTransform(D3DTS_VIEW, &identity);
  device->SetTransform(D3DTS_PROJECTION, &identity);
  device->SetRenderState(D3DRS_LIGHTING, 0);
  device->SetRenderState(D3DRS_ZENABLE, 0);
  device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  device->SetTexture(0, texture);
  device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
  device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
  device->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
}

// The whole target as one quad at depth 0.5; corners in the order top-left,
// top-right, bottom-left, bottom-right.
std::vector<std::uint32_t> DrawQuad(TestDevice& device, const TexVertex (&corners)[4]) {
  device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u, 1.0f, 0);
  device->SetFVF(kTexFvf);
  device->BeginScene();
  const TexVertex list[6] = {corners[0], corners[1], corners[2], corners[1], corners[3], corners[2]};
  EXPECT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 2, list, sizeof(TexVertex)), D3D_OK);
  device->EndScene();
  return device.ReadBackBuffer();
}

TexVertex Corner(int corner, float u, float v, float q = 0.0f, float nx = 0.0f, float ny = 0.0f, float nz = -1.0f) {
  const float x = (corner & 1) ? 1.0f : -1.0f, y = (corner & 2) ? -1.0f : 1.0f;
  return {x, y, 0.5f, nx, ny, nz, u, v, q};
}

TEST(D3d9Texturing, TextureTransformCountsAndProjection) {
  TestDevice device(DeviceBackend::Software, 8, 8);
  ASSERT_TRUE(device.Ok());
  IDirect3DTexture9* quadrants = device.MakeTexture(2, 2, {kR, kG, kB, kW});
  ASSERT_NE(quadrants, nullptr);
  TextureState(device, quadrants);
  // Three-component sets with the third at 1 stand for a 2D set, which the
  // device pads to (u, v, 1, 0).
  const TexVertex plain[4] = {Corner(0, 0, 0, 1), Corner(1, 1, 0, 1), Corner(2, 0, 1, 1), Corner(3, 1, 1, 1)};

  // Without flags the matrix is ignored.
  D3DMATRIX shift = Identity();
  shift.m[1][1] = 0.0f;  // v collapses to the first row
  shift.m[2][0] = 0.5f;  // translation of a 2D set sits in the third row
  device->SetTransform(D3DTS_TEXTURE0, &shift);
  std::vector<std::uint32_t> pixels = DrawQuad(device, plain);
  EXPECT_EQ(pixels[0], kR);
  EXPECT_EQ(pixels[7 * 8 + 7], kW);

  device->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_COUNT2);
  pixels = DrawQuad(device, plain);
  EXPECT_EQ(pixels[0], kG);
  EXPECT_EQ(pixels[7], kR);
  EXPECT_EQ(pixels[7 * 8], kG);
  EXPECT_EQ(pixels[7 * 8 + 7], kR);

  // COUNT1 keeps u alone: v reads 0.
  const D3DMATRIX identity = Identity();
  device->SetTransform(D3DTS_TEXTURE0, &identity);
  device->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_COUNT1);
  pixels = DrawQuad(device, plain);
  EXPECT_EQ(pixels[7 * 8], kR);
  EXPECT_EQ(pixels[7 * 8 + 7], kG);

  // COUNT3 | PROJECTED divides by the third coordinate per pixel: u = 2f / (1 + f)
  // across the target, not the straight ramp a per-vertex division gives.
  TestDevice wide(DeviceBackend::Software, 64, 4);
  ASSERT_TRUE(wide.Ok());
  std::vector<std::uint32_t> ramp(64);
  for (int i = 0; i < 64; ++i) ramp[i] = 0xFF000000u | static_cast<std::uint32_t>(i * 4);
  IDirect3DTexture9* rampTexture = wide.MakeTexture(64, 1, ramp);
  ASSERT_NE(rampTexture, nullptr);
  TextureState(wide, rampTexture);
  wide->SetTransform(D3DTS_TEXTURE0, &identity);
  wide->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_COUNT3 | D3DTTFF_PROJECTED);
  const TexVertex projected[4] = {Corner(0, 0, 0, 1), Corner(1, 2, 0, 2), Corner(2, 0, 1, 1), Corner(3, 2, 1, 2)};
  pixels = DrawQuad(wide, projected);
  for (int x : {0, 16, 32, 48}) {
    const float f = x / 64.0f;
    const int texel = static_cast<int>(64.0f * 2.0f * f / (1.0f + f));
    EXPECT_EQ(static_cast<int>(pixels[x] & 0xFF), texel * 4) << "pixel " << x;
  }
  rampTexture->Release();
  quadrants->Release();
}

TEST(D3d9Texturing, CameraSpaceCoordinateGeneration) {
  TestDevice device(DeviceBackend::Software, 8, 8);
  ASSERT_TRUE(device.Ok());
  IDirect3DTexture9* quadrants = device.MakeTexture(2, 2, {kR, kG, kB, kW});
  ASSERT_NE(quadrants, nullptr);
  TextureState(device, quadrants);
  // (x, y) in -1..1 to (u, v) in 0..1, v downwards.
  D3DMATRIX toTexture{};
  toTexture.m[0][0] = 0.5f;
  toTexture.m[1][1] = -0.5f;
  toTexture.m[3][0] = 0.5f;
  toTexture.m[3][1] = 0.5f;
  device->SetTransform(D3DTS_TEXTURE0, &toTexture);
  device->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_COUNT2);

  // Position: the texture's quadrants land on the target's; the vertices'
  // own coordinates (all 0.75) are not read.
  device->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, D3DTSS_TCI_CAMERASPACEPOSITION);
  const TexVertex same[4] = {Corner(0, 0.75f, 0.75f), Corner(1, 0.75f, 0.75f), Corner(2, 0.75f, 0.75f),
                             Corner(3, 0.75f, 0.75f)};
  std::vector<std::uint32_t> pixels = DrawQuad(device, same);
  EXPECT_EQ(pixels[0], kR);
  EXPECT_EQ(pixels[7], kG);
  EXPECT_EQ(pixels[7 * 8], kB);
  EXPECT_EQ(pixels[7 * 8 + 7], kW);

  // Normal: (-0.5, -0.5) gives (0.25, 0.75).
  device->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, D3DTSS_TCI_CAMERASPACENORMAL);
  TexVertex normals[4];
  for (int k = 0; k < 4; ++k) normals[k] = Corner(k, 0, 0, 0, -0.5f, -0.5f, 0.0f);
  pixels = DrawQuad(device, normals);
  EXPECT_EQ(pixels[0], kB);
  EXPECT_EQ(pixels[7 * 8 + 7], kB);

  // Reflection of a distant viewer's view (0, 0, 1): a normal facing the
  // viewer sends it back (z -1), a normal across the view passes it (z 1).
  D3DMATRIX fromZ{};
  fromZ.m[2][0] = 0.25f;
  fromZ.m[3][0] = 0.5f;
  fromZ.m[3][1] = 0.25f;
  device->SetTransform(D3DTS_TEXTURE0, &fromZ);
  device->SetRenderState(D3DRS_LOCALVIEWER, 0);
  device->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, D3DTSS_TCI_CAMERASPACEREFLECTIONVECTOR);
  for (int k = 0; k < 4; ++k) normals[k] = Corner(k, 0, 0, 0, 0, 0, -1);
  EXPECT_EQ(DrawQuad(device, normals)[9], kR);
  for (int k = 0; k < 4; ++k) normals[k] = Corner(k, 0, 0, 0, 1, 0, 0);
  EXPECT_EQ(DrawQuad(device, normals)[9], kG);
  quadrants->Release();
}

// Every stage operation against its documented formula, channels in 0..1:
// arg1 the texture, arg2 the diffuse colour, arg0 the texture factor.
TEST(D3d9Texturing, StageOperationsFollowTheirFormulas) {
  TestDevice device(DeviceBackend::Software, 2, 2);
  ASSERT_TRUE(device.Ok());
  const std::uint32_t texel = 0x5A3CB4F0u, diffuse = 0xA0C86432u, factor = 0xC8804020u;
  IDirect3DTexture9* texture = device.MakeTexture(1, 1, {texel});
  ASSERT_NE(texture, nullptr);
  device->SetRenderState(D3DRS_LIGHTING, 0);
  device->SetRenderState(D3DRS_TEXTUREFACTOR, factor);
  device->SetTexture(0, texture);
  auto channels = [](std::uint32_t c) {
    return std::array<float, 4>{((c >> 16) & 0xFF) / 255.0f, ((c >> 8) & 0xFF) / 255.0f, (c & 0xFF) / 255.0f,
                                (c >> 24) / 255.0f};
  };
  const std::array<float, 4> t = channels(texel), d = channels(diffuse), f = channels(factor);
  using Formula = std::function<float(float a1, float a2, float a0, int channel)>;
  const float ta = t[3], da = d[3], fa = f[3];
  const struct {
    DWORD op;
    Formula colour;
    bool alphaToo;  // the same operation applies to alpha
  } cases[] = {
      {D3DTOP_SELECTARG1, [](float a1, float, float, int) { return a1; }, true},
      {D3DTOP_SELECTARG2, [](float, float a2, float, int) { return a2; }, true},
      {D3DTOP_MODULATE, [](float a1, float a2, float, int) { return a1 * a2; }, true},
      {D3DTOP_MODULATE2X, [](float a1, float a2, float, int) { return 2 * a1 * a2; }, true},
      {D3DTOP_MODULATE4X, [](float a1, float a2, float, int) { return 4 * a1 * a2; }, true},
      {D3DTOP_ADD, [](float a1, float a2, float, int) { return a1 + a2; }, true},
      {D3DTOP_ADDSIGNED, [](float a1, float a2, float, int) { return a1 + a2 - 0.5f; }, true},
      {D3DTOP_ADDSIGNED2X, [](float a1, float a2, float, int) { return 2 * (a1 + a2 - 0.5f); }, true},
      {D3DTOP_SUBTRACT, [](float a1, float a2, float, int) { return a1 - a2; }, true},
      {D3DTOP_ADDSMOOTH, [](float a1, float a2, float, int) { return a1 + a2 - a1 * a2; }, true},
      {D3DTOP_BLENDDIFFUSEALPHA, [=](float a1, float a2, float, int) { return a1 * da + a2 * (1 - da); }, true},
      {D3DTOP_BLENDTEXTUREALPHA, [=](float a1, float a2, float, int) { return a1 * ta + a2 * (1 - ta); }, true},
      {D3DTOP_BLENDFACTORALPHA, [=](float a1, float a2, float, int) { return a1 * fa + a2 * (1 - fa); }, true},
      {D3DTOP_BLENDTEXTUREALPHAPM, [=](float a1, float a2, float, int) { return a1 + a2 * (1 - ta); }, true},
      // The current colour of stage 0 is the diffuse colour.
      {D3DTOP_BLENDCURRENTALPHA, [=](float a1, float a2, float, int) { return a1 * da + a2 * (1 - da); }, true},
      {D3DTOP_MODULATEALPHA_ADDCOLOR, [=](float a1, float a2, float, int) { return a1 + ta * a2; }, false},
      {D3DTOP_MODULATECOLOR_ADDALPHA, [=](float a1, float a2, float, int) { return a1 * a2 + ta; }, false},
      {D3DTOP_MODULATEINVALPHA_ADDCOLOR, [=](float a1, float a2, float, int) { return a1 + (1 - ta) * a2; }, false},
      {D3DTOP_MODULATEINVCOLOR_ADDALPHA, [=](float a1, float a2, float, int) { return (1 - a1) * a2 + ta; }, false},
      {D3DTOP_DOTPRODUCT3,
       [=](float, float, float, int) {
         return 4 * ((t[0] - 0.5f) * (d[0] - 0.5f) + (t[1] - 0.5f) * (d[1] - 0.5f) + (t[2] - 0.5f) * (d[2] - 0.5f));
       },
       false},
      {D3DTOP_MULTIPLYADD, [](float a1, float a2, float a0, int) { return a0 + a1 * a2; }, true},
      {D3DTOP_LERP, [](float a1, float a2, float a0, int) { return a0 * a1 + (1 - a0) * a2; }, true},
  };
  const ScreenVertex quad[] = {{-0.5f, -0.5f, 0, 1, diffuse, 0.5f, 0.5f}, {1.5f, -0.5f, 0, 1, diffuse, 0.5f, 0.5f},
                               {-0.5f, 1.5f, 0, 1, diffuse, 0.5f, 0.5f},  {1.5f, -0.5f, 0, 1, diffuse, 0.5f, 0.5f},
                               {1.5f, 1.5f, 0, 1, diffuse, 0.5f, 0.5f},   {-0.5f, 1.5f, 0, 1, diffuse, 0.5f, 0.5f}};
  auto expect = [](float v) { return static_cast<int>(std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f); };
  for (const auto& c : cases) {
    device->SetTextureStageState(0, D3DTSS_COLOROP, c.op);
    device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    device->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
    device->SetTextureStageState(0, D3DTSS_COLORARG0, D3DTA_TFACTOR);
    device->SetTextureStageState(0, D3DTSS_ALPHAOP, c.alphaToo ? c.op : D3DTOP_SELECTARG1);
    device->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    device->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
    device->SetTextureStageState(0, D3DTSS_ALPHAARG0, D3DTA_TFACTOR);
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
    ASSERT_EQ(device.DrawScreenTriangles(quad, 2), D3D_OK);
    const std::array<float, 4> got = channels(device.ReadBackBuffer()[0]);
    for (int k = 0; k < 4; ++k) {
      float want;
      if (k < 3 || c.alphaToo) want = c.colour(t[k], d[k], f[k], k);
      else if (c.op == D3DTOP_DOTPRODUCT3) want = c.colour(0, 0, 0, k);  // replicated into alpha
      else want = ta;
      EXPECT_NEAR(static_cast<int>(got[k] * 255.0f + 0.5f), expect(want), 2) << "operation " << c.op << " channel " << k;
    }
  }
  texture->Release();
}

// A stage samples its texture where its operations read it, and only
// there: as the alpha operation's blend weight, as the interpolation weight
// of a three-argument operation; not where the texture is named by an
// argument the operation leaves aside. Both devices.
TEST(D3d9Texturing, StagesSampleWhereTheirOperationsReadTheTexture) {
  std::vector<DeviceBackend> backends = {DeviceBackend::Software};
  if (playcore_test::GlAvailableOrReported()) backends.push_back(DeviceBackend::Gl);
  const std::uint32_t texel = 0x40A0C0E0u, diffuse = 0xC0804020u, factor = 0x30C8A060u;
  auto channel = [](std::uint32_t c, int k) { return static_cast<float>(k < 3 ? (c >> (16 - 8 * k)) & 0xFF : c >> 24) / 255.0f; };
  const float ta = channel(texel, 3);
  using Formula = std::function<float(int channel)>;
  auto t = [&](int k) { return channel(texel, k); };
  auto d = [&](int k) { return channel(diffuse, k); };
  auto f = [&](int k) { return channel(factor, k); };
  const struct {
    const char* what;
    DWORD colourOp, colourArg0, colourArg1, colourArg2, alphaOp, alphaArg1, alphaArg2;
    Formula want;
  } cases[] = {
      {"texture alpha weighs the alpha operation alone", D3DTOP_SELECTARG1, D3DTA_CURRENT, D3DTA_DIFFUSE, D3DTA_TFACTOR,
       D3DTOP_BLENDTEXTUREALPHA, D3DTA_DIFFUSE, D3DTA_TFACTOR,
       [&](int k) { return k < 3 ? d(k) : d(3) * ta + f(3) * (1 - ta); }},
      {"texture as the interpolation weight", D3DTOP_LERP, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTA_TFACTOR,
       D3DTOP_SELECTARG1, D3DTA_DIFFUSE, D3DTA_TFACTOR,
       [&](int k) { return k < 3 ? t(k) * d(k) + (1 - t(k)) * f(k) : d(3); }},
      {"texture named, not read", D3DTOP_SELECTARG2, D3DTA_TEXTURE, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTOP_SELECTARG2,
       D3DTA_TEXTURE, D3DTA_DIFFUSE, [&](int k) { return d(k); }},
      {"texture as arg0 of a two-argument operation", D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTA_TFACTOR,
       D3DTOP_ADD, D3DTA_DIFFUSE, D3DTA_TFACTOR, [&](int k) { return std::min(1.0f, k < 3 ? d(k) * f(k) : d(3) + f(3)); }},
      {"no alpha operation after a dot product", D3DTOP_DOTPRODUCT3, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTA_TFACTOR,
       D3DTOP_SELECTARG1, D3DTA_TEXTURE, D3DTA_TEXTURE, [&](int) {
         float sum = 0;
         for (int k = 0; k < 3; ++k) sum += (d(k) - 0.5f) * (f(k) - 0.5f);
         return std::clamp(4 * sum, 0.0f, 1.0f);
       }},
  };
  const ScreenVertex quad[] = {{-0.5f, -0.5f, 0, 1, diffuse, 0.5f, 0.5f}, {1.5f, -0.5f, 0, 1, diffuse, 0.5f, 0.5f},
                               {-0.5f, 1.5f, 0, 1, diffuse, 0.5f, 0.5f},  {1.5f, -0.5f, 0, 1, diffuse, 0.5f, 0.5f},
                               {1.5f, 1.5f, 0, 1, diffuse, 0.5f, 0.5f},   {-0.5f, 1.5f, 0, 1, diffuse, 0.5f, 0.5f}};
  for (DeviceBackend backend : backends) {
    TestDevice device(backend, 2, 2);
    ASSERT_TRUE(device.Ok());
    IDirect3DTexture9* texture = device.MakeTexture(1, 1, {texel});
    ASSERT_NE(texture, nullptr);
    device->SetRenderState(D3DRS_LIGHTING, 0);
    device->SetRenderState(D3DRS_TEXTUREFACTOR, factor);
    device->SetTexture(0, texture);
    for (const auto& c : cases) {
      SCOPED_TRACE(::testing::Message() << c.what << (backend == DeviceBackend::Gl ? " (GL)" : " (software)"));
      device->SetTextureStageState(0, D3DTSS_COLOROP, c.colourOp);
      device->SetTextureStageState(0, D3DTSS_COLORARG0, c.colourArg0);
      device->SetTextureStageState(0, D3DTSS_COLORARG1, c.colourArg1);
      device->SetTextureStageState(0, D3DTSS_COLORARG2, c.colourArg2);
      device->SetTextureStageState(0, D3DTSS_ALPHAOP, c.alphaOp);
      device->SetTextureStageState(0, D3DTSS_ALPHAARG1, c.alphaArg1);
      device->SetTextureStageState(0, D3DTSS_ALPHAARG2, c.alphaArg2);
      device->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
      ASSERT_EQ(device.DrawScreenTriangles(quad, 2), D3D_OK);
      const std::uint32_t got = device.ReadBackBuffer()[0];
      for (int k = 0; k < 4; ++k)
        EXPECT_NEAR(channel(got, k) * 255.0f, c.want(k) * 255.0f, 2.0f) << "channel " << k;
    }
    texture->Release();
  }
}

// A 64x64 texture with seven levels, each one solid colour.
constexpr std::uint32_t kLevelColours[7] = {0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu, 0xFFFFFF00u,
                                            0xFFFF00FFu, 0xFF00FFFFu, 0xFFFFFFFFu};

IDirect3DTexture9* LevelColouredTexture(TestDevice& device) {
  IDirect3DTexture9* texture = nullptr;
  if (FAILED(device->CreateTexture(64, 64, 7, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr))) return nullptr;
  for (UINT level = 0; level < 7; ++level) {
    D3DLOCKED_RECT locked;
    if (FAILED(texture->LockRect(level, &locked, nullptr, 0))) continue;
    const UINT size = 64u >> level;
    for (UINT y = 0; y < size; ++y)
      for (UINT x = 0; x < size; ++x)
        std::memcpy(static_cast<std::uint8_t*>(locked.pBits) + y * locked.Pitch + 4 * x, &kLevelColours[level], 4);
    texture->UnlockRect(level);
  }
  return texture;
}

// A floor at y = -1 from z = 1 to 64 seen from the origin with a 90 degree
// view on a square target of n pixels: the texture footprint of a pixel
// grows with the square of the distance, so the level of detail runs from
// below 0 at the bottom row to above 7 near the horizon (row n / 2).
std::vector<std::uint32_t> DrawFloor(TestDevice& device, int n = 64) {
  D3DMATRIX projection{};
  const float zn = 0.1f, zf = 100.0f;
  projection.m[0][0] = 1.0f;
  projection.m[1][1] = 1.0f;
  projection.m[2][2] = zf / (zf - zn);
  projection.m[2][3] = 1.0f;
  projection.m[3][2] = -zn * zf / (zf - zn);
  device->SetTransform(D3DTS_PROJECTION, &projection);
  device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u, 1.0f, 0);
  device->SetFVF(kTexFvf);
  const float k = static_cast<float>(n) / 256.0f;  // texture units a world unit
  const TexVertex near0{-64, -1, 1, 0, 1, 0, -64 * k, k, 1}, near1{64, -1, 1, 0, 1, 0, 64 * k, k, 1};
  const TexVertex far0{-64, -1, 64, 0, 1, 0, -64 * k, 64 * k, 1}, far1{64, -1, 64, 0, 1, 0, 64 * k, 64 * k, 1};
  const TexVertex list[6] = {far0, far1, near0, far1, near1, near0};
  device->BeginScene();
  EXPECT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 2, list, sizeof(TexVertex)), D3D_OK);
  device->EndScene();
  return device.ReadBackBuffer();
}

int LevelOf(std::uint32_t pixel) {
  for (int level = 0; level < 7; ++level)
    if (pixel == kLevelColours[level]) return level;
  return -1;
}

// Whether a pixel is a blend of two neighbouring levels' colours.
bool BetweenLevels(std::uint32_t pixel, int* lower) {
  auto channel = [](std::uint32_t c, int k) { return static_cast<int>((c >> (8 * k)) & 0xFF); };
  for (int level = 0; level + 1 < 7; ++level) {
    const std::uint32_t a = kLevelColours[level], b = kLevelColours[level + 1];
    float t = -1.0f;
    for (int k = 0; k < 3 && t < 0.0f; ++k)
      if (channel(a, k) != channel(b, k))
        t = static_cast<float>(channel(pixel, k) - channel(a, k)) / static_cast<float>(channel(b, k) - channel(a, k));
    if (t < 0.0f || t > 1.0f) continue;
    bool fits = true;
    for (int k = 0; k < 3; ++k)
      fits &= std::abs(channel(a, k) + t * (channel(b, k) - channel(a, k)) - channel(pixel, k)) <= 3.0f;
    if (fits) {
      *lower = level;
      return true;
    }
  }
  return false;
}

TEST(D3d9Texturing, MipLevelChosenPerPixelOnARecedingFloor) {
  // Tall enough that each level of detail spans several 2x2 quads.
  constexpr int n = 256;
  TestDevice device(DeviceBackend::Software, n, n);
  ASSERT_TRUE(device.Ok());
  IDirect3DTexture9* texture = LevelColouredTexture(device);
  ASSERT_NE(texture, nullptr);
  TextureState(device, texture);
  device->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_POINT);

  // Nearest level: every level shows, farther rows never finer.
  std::vector<std::uint32_t> pixels = DrawFloor(device, n);
  bool seen[7] = {};
  int previous = 0;
  for (int y = n - 1; y > n / 2 + 1; --y) {
    const int level = LevelOf(pixels[y * n + n / 2]);
    ASSERT_GE(level, 0) << "row " << y;
    EXPECT_GE(level, previous) << "row " << y;
    previous = level;
    seen[level] = true;
  }
  for (int level = 0; level < 7; ++level) EXPECT_TRUE(seen[level]) << "level " << level;

  // Trilinear: each pixel blends two neighbouring levels, blends between
  // every pair show, and the blend moves towards the coarser level with distance.
  device->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_LINEAR);
  pixels = DrawFloor(device, n);
  bool blended[6] = {};
  previous = 0;
  for (int y = n - 1; y > n / 2 + 1; --y) {
    int lower = -1;
    const std::uint32_t pixel = pixels[y * n + n / 2];
    if (LevelOf(pixel) >= 0) continue;
    ASSERT_TRUE(BetweenLevels(pixel, &lower)) << "row " << y << " pixel " << std::hex << pixel;
    EXPECT_GE(lower, previous) << "row " << y;
    previous = lower;
    blended[lower] = true;
  }
  for (int level = 0; level < 6; ++level) EXPECT_TRUE(blended[level]) << "levels " << level << "-" << level + 1;
  texture->Release();
}

TEST(D3d9Texturing, LodBiasMaxMipLevelAndFilterBySign) {
  TestDevice device(DeviceBackend::Software, 64, 64);
  ASSERT_TRUE(device.Ok());
  IDirect3DTexture9* texture = LevelColouredTexture(device);
  ASSERT_NE(texture, nullptr);
  TextureState(device, texture);
  device->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_POINT);
  const std::vector<std::uint32_t> plain = DrawFloor(device);

  // A bias of +1 moves every row one level coarser (up to the last).
  const float bias = 1.0f;
  DWORD biasBits;
  std::memcpy(&biasBits, &bias, 4);
  device->SetSamplerState(0, D3DSAMP_MIPMAPLODBIAS, biasBits);
  std::vector<std::uint32_t> pixels = DrawFloor(device);
  // (Rows magnified by more than a level stay at level 0.)
  bool moved = false;
  for (int y = 63; y > 33; --y) {
    const int level = LevelOf(plain[y * 64 + 32]), biased = LevelOf(pixels[y * 64 + 32]);
    if (level > 0) EXPECT_EQ(biased, std::min(level + 1, 6)) << "row " << y;
    else EXPECT_LE(biased, 1) << "row " << y;
    moved |= level == 0 && biased == 1;
  }
  EXPECT_TRUE(moved);
  device->SetSamplerState(0, D3DSAMP_MIPMAPLODBIAS, 0);

  // MAXMIPLEVEL 2: the two finest levels are never sampled.
  device->SetSamplerState(0, D3DSAMP_MAXMIPLEVEL, 2);
  pixels = DrawFloor(device);
  for (int y = 63; y > 33; --y) EXPECT_GE(LevelOf(pixels[y * 64 + 32]), 2) << "row " << y;
  EXPECT_EQ(LevelOf(pixels[63 * 64 + 32]), 2);
  // Beyond the last level it clamps to the last.
  device->SetSamplerState(0, D3DSAMP_MAXMIPLEVEL, 40);
  EXPECT_EQ(LevelOf(DrawFloor(device)[63 * 64 + 32]), 6);
  device->SetSamplerState(0, D3DSAMP_MAXMIPLEVEL, 0);
  device->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_NONE);

  // The sign of the level of detail picks the filter: a black and white
  // checker magnified 4x (level below 0) and minified 8x (above 0).
  TestDevice small(DeviceBackend::Software, 8, 8);
  ASSERT_TRUE(small.Ok());
  std::vector<std::uint32_t> checker(64 * 64);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) checker[y * 64 + x] = ((x ^ y) & 1) ? 0xFFFFFFFFu : 0xFF000000u;
  IDirect3DTexture9* fine = small.MakeTexture(64, 64, checker);
  IDirect3DTexture9* coarse = small.MakeTexture(2, 2, {0xFF000000u, kW, kW, 0xFF000000u});
  ASSERT_TRUE(fine && coarse);
  TextureState(small, coarse);
  auto greys = [&](IDirect3DTexture9* t, DWORD minFilter, DWORD magFilter) {
    small->SetTexture(0, t);
    small->SetSamplerState(0, D3DSAMP_MINFILTER, minFilter);
    small->SetSamplerState(0, D3DSAMP_MAGFILTER, magFilter);
    small->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u, 1.0f, 0);
    const ScreenVertex quad[] = {{-0.5f, -0.5f, 0, 1, kW, 0, 0}, {7.5f, -0.5f, 0, 1, kW, 1, 0},
                                 {-0.5f, 7.5f, 0, 1, kW, 0, 1},  {7.5f, -0.5f, 0, 1, kW, 1, 0},
                                 {7.5f, 7.5f, 0, 1, kW, 1, 1},   {-0.5f, 7.5f, 0, 1, kW, 0, 1}};
    EXPECT_EQ(small.DrawScreenTriangles(quad, 2), D3D_OK);
    int count = 0;
    for (std::uint32_t pixel : small.ReadBackBuffer()) count += (pixel & 0xFF) != 0 && (pixel & 0xFF) != 0xFF;
    return count;
  };
  EXPECT_EQ(greys(coarse, D3DTEXF_LINEAR, D3DTEXF_POINT), 0) << "magnified: the point magnification filter";
  EXPECT_GT(greys(coarse, D3DTEXF_POINT, D3DTEXF_LINEAR), 0) << "magnified: the linear magnification filter";
  EXPECT_EQ(greys(fine, D3DTEXF_POINT, D3DTEXF_LINEAR), 0) << "minified: the point minification filter";
  EXPECT_EQ(greys(fine, D3DTEXF_LINEAR, D3DTEXF_POINT), 64) << "minified: the linear minification filter";
  fine->Release();
  coarse->Release();
  texture->Release();
}

// Texture coordinates that are infinite, NaN or huge, a projection by 0 and
// a degenerate footprint give a texel of the texture (or its border) and
// never reach outside it, on the fast, general and per-pixel paths alike.
TEST(D3d9Texturing, BadCoordinatesSampleDefinedTexels) {
  TestDevice device(DeviceBackend::Software, 64, 64);
  ASSERT_TRUE(device.Ok());
  IDirect3DTexture9* texture = LevelColouredTexture(device);
  ASSERT_NE(texture, nullptr);
  TextureState(device, texture);
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  const float bad[] = {inf, -inf, nan, 3.0e38f, -3.0e38f};
  const struct {
    DWORD mip, filter, flags, address;
  } paths[] = {
      {D3DTEXF_NONE, D3DTEXF_POINT, 0, D3DTADDRESS_WRAP},
      {D3DTEXF_NONE, D3DTEXF_LINEAR, 0, D3DTADDRESS_MIRROR},
      {D3DTEXF_LINEAR, D3DTEXF_LINEAR, 0, D3DTADDRESS_CLAMP},
      {D3DTEXF_POINT, D3DTEXF_LINEAR, D3DTTFF_COUNT3 | D3DTTFF_PROJECTED, D3DTADDRESS_BORDER},
  };
  const D3DMATRIX identity = Identity();
  device->SetTransform(D3DTS_TEXTURE0, &identity);
  device->SetSamplerState(0, D3DSAMP_BORDERCOLOR, kLevelColours[3]);
  for (const auto& path : paths) {
    device->SetSamplerState(0, D3DSAMP_MIPFILTER, path.mip);
    device->SetSamplerState(0, D3DSAMP_MINFILTER, path.filter);
    device->SetSamplerState(0, D3DSAMP_MAGFILTER, path.filter);
    device->SetSamplerState(0, D3DSAMP_ADDRESSU, path.address);
    device->SetSamplerState(0, D3DSAMP_ADDRESSV, path.address);
    device->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, path.flags);
    for (float value : bad) {
      const TexVertex corners[4] = {Corner(0, value, 0, 1), Corner(1, 1, value, 0), Corner(2, 0, 1, value),
                                    Corner(3, value, value, 1)};
      const std::vector<std::uint32_t> pixels = DrawQuad(device, corners);
      for (std::uint32_t pixel : pixels)
        ASSERT_TRUE(LevelOf(pixel) >= 0 || [&] {
          int lower;
          return BetweenLevels(pixel, &lower);
        }()) << std::hex << pixel;
    }
    // Equal coordinates everywhere: a zero footprint picks the finest level.
    const TexVertex still[4] = {Corner(0, 0.5f, 0.5f, 1), Corner(1, 0.5f, 0.5f, 1), Corner(2, 0.5f, 0.5f, 1),
                                Corner(3, 0.5f, 0.5f, 1)};
    EXPECT_EQ(DrawQuad(device, still)[32 * 64 + 32], kLevelColours[0]);
  }
  texture->Release();
}

}  // namespace
}  // namespace d3d9::testing
