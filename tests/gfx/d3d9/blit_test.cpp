/*
 * Exercises the driver's raster blits and clears through the engine's standard functions. A test
 * starts the engine, makes rasters, selects the destination with BlitSetContext and calls the
 * function under test. The Blits tests check results, errors and mostly the log of device calls,
 * which they take once beforehand to drop what the setup logged. The BlitPictures tests draw on
 * the software device and compare the camera's pixels with stored pictures. Drawing can leave a
 * scene open, and BlitEndScene closes it before pixels are read.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "gfx/core/d3d9/blit.h"
#include "gfx/core/d3d9/render_state.h"
#include "gfx/core/d3d9/reset.h"
#include "gfx/core/d3d9/state_shadow.h"
#include "tests/gfx/d3d9/raster_test_support.h"
#include "tests/support/golden.h"

using namespace d3d9;

namespace d3d9test {
namespace {

constexpr std::int32_t kBlitTexture = GfxRasterTypeTexture;

// The rectangle is taken by value so that call sites can write a braced list and the engine still
// gets an address. Unscaled blits here pass zero width and height.
std::int32_t BlitCall(std::int32_t index, GfxRaster* raster, GfxRect rect) {
  return GfxEngineStandardCall(index, raster, &rect, 0);
}

void BlitSetContext(GfxRaster* raster) { GfxEngineStandardCall(kGfxStdSetRasterContext, raster, nullptr, 0); }

// Fills level 0 of a 32-bit raster with pixel(x, y).
template <class Pixel>
void BlitFill(GfxRaster* raster, Pixel pixel) {
  std::uint8_t* bits = GfxRasterLock(raster, 0, kGfxRasterLockWrite);
  ASSERT_NE(bits, nullptr);
  for (int y = 0; y < raster->m_i32Height; ++y) {
    for (int x = 0; x < raster->m_i32Width; ++x) {
      const std::uint32_t value = pixel(x, y);
      std::memcpy(bits + y * raster->m_i32Stride + x * 4, &value, 4);
    }
  }
  GfxRasterUnlock(raster);
}

void BlitEndScene() {
  // The device and the driver's flag change together; with the flag left set, the driver would
  // still count the scene as open.
  if (GfxD3D9GetDriver()->m_i32InScene) GfxD3D9GetDriver()->m_pDevice->EndScene();
  GfxD3D9GetDriver()->m_i32InScene = 0;
}

using Blits = RasterDriverTest;

TEST_F(Blits, SourceAndDestinationPairs) {
  ASSERT_TRUE(StartEngine());
  GfxRaster* camera = Make(800, 600, GfxRasterTypeCamera);
  GfxRaster* zbuffer = Make(64, 64, GfxRasterTypeZBuffer);
  GfxRaster* texture = Make(16, 16, kBlitTexture | 0x500);
  GfxRaster* other = Make(16, 16, kBlitTexture | 0x500);
  GfxRaster* invalid = Make(0, 0, kBlitTexture | GfxRasterDontAllocate);
  ASSERT_NE(invalid, nullptr);
  // The raster has no storage, and its type is overwritten after creation. As a source it is
  // accepted but must lead to no device call, which the empty log below proves.
  invalid->m_u8Type = 3;
  struct Case {
    const char* what;
    GfxRaster* dest;
    GfxRaster* source;
    std::int32_t result;
    std::int32_t error;
  };
  const Case cases[] = {
      {"z-buffer source", camera, zbuffer, 0, 2},
      {"into a z-buffer", zbuffer, texture, 0, 2},
      {"type 3 source draws nothing", camera, invalid, 1, kGfxErrorNone},
      {"managed into managed: the device refuses the copy", other, texture, 0, 2},
      {"texture into a camera", camera, texture, 1, kGfxErrorNone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BlitSetContext(c.dest);
    TakeLog();
    EXPECT_EQ(BlitCall(kGfxStdRasterRender, c.source, {0, 0, 0, 0}), c.result);
    EXPECT_EQ(TakeError(), c.error);
    if (c.source == invalid) {
      EXPECT_TRUE(TakeLog().empty());
    }
  }
  BlitEndScene();
}

TEST_F(Blits, QuadGeometryFilteringAndTextureCoordinates) {
  ASSERT_TRUE(StartEngine());
  GfxRaster* camera = Make(800, 600, GfxRasterTypeCamera);
  GfxRaster* texture = Make(64, 64, kBlitTexture | 0x600);
  // This window starts at x = 16 of a 64 x 64 texture, so u runs from 16/64 = 0.25 to 32/64 = 0.5
  // and v from 0 to 16/64 = 0.25.
  GfxRaster* sub = Sub(texture, 16, 0, 16, 16);
  ASSERT_NE(sub, nullptr);
  BlitSetContext(camera);
  struct Case {
    const char* what;
    std::int32_t function;
    GfxRaster* source;
    GfxRect rect;
    float x0, y0, x1, y1, u0, v0, u1, v1;
    DWORD filter;
  };
  // The scaled case takes its size from the rectangle: 10 + 128 = 138 and 20 + 32 = 52. The
  // unscaled ones use the source's size: 10 + 64 = 74 and 20 + 64 = 84.
  const Case cases[] = {
      {"scaled", kGfxStdRasterRenderScaled, texture, {10, 20, 128, 32}, 10, 20, 138, 52, 0, 0, 1, 1, D3DTEXF_LINEAR},
      {"unscaled", kGfxStdRasterRender, texture, {10, 20, 0, 0}, 10, 20, 74, 84, 0, 0, 1, 1, D3DTEXF_POINT},
      {"sub-raster", kGfxStdRasterRender, sub, {0, 0, 0, 0}, 0, 0, 16, 16, 0.25f, 0, 0.5f, 0.25f, D3DTEXF_POINT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A filter the blit never uses, so that its own filter must be sent.
    GfxD3D9SetRenderState(kGfxRenderStateTextureFilter, 0);
    TakeLog();
    ASSERT_EQ(BlitCall(c.function, c.source, c.rect), 1);
    const GfxD3D9BlitVertex* quad = GfxD3D9GetBlitQuad();
    // Corners go left top, left bottom, right top, right bottom, the order in which a triangle
    // strip covers the quad with two triangles. Hence primitive type 5 and count 2 in the log.
    const float expected[4][4] = {{c.x0, c.y0, c.u0, c.v0},
                                  {c.x0, c.y1, c.u0, c.v1},
                                  {c.x1, c.y0, c.u1, c.v0},
                                  {c.x1, c.y1, c.u1, c.v1}};
    for (int i = 0; i < 4; ++i) {
      EXPECT_FLOAT_EQ(quad[i].m_fX, expected[i][0]) << i;
      EXPECT_FLOAT_EQ(quad[i].m_fY, expected[i][1]) << i;
      EXPECT_FLOAT_EQ(quad[i].m_fU, expected[i][2]) << i;
      EXPECT_FLOAT_EQ(quad[i].m_fV, expected[i][3]) << i;
      EXPECT_EQ(quad[i].m_u32Colour, 0xFFFFFFFFu);
    }
    const auto log = TakeLog();
    const std::size_t draw = IndexOf(log, "DrawPrimitiveUP(5, 2");
    ASSERT_LT(draw, log.size());
    // The filter the stage had when the quad was drawn.
    std::string magnification;
    // Keeps the last match before the draw, because an earlier value may have been replaced by
    // then. Sampler state 5 is the magnification filter.
    for (std::size_t i = 0; i < draw; ++i)
      if (log[i].rfind("SetSamplerState(0, 5, ", 0) == 0) magnification = log[i];
    EXPECT_EQ(magnification, "SetSamplerState(0, 5, " + std::to_string(c.filter) + ")");
    EXPECT_LT(IndexOf(log, "SetViewport({0 0 800 600 0 1})"), draw);
  }
  BlitEndScene();
}

TEST_F(Blits, BlendingFollowsTheSourceAlphaExceptForTheFastBlit) {
  ASSERT_TRUE(StartEngine());
  GfxRaster* camera = Make(800, 600, GfxRasterTypeCamera);
  GfxRaster* alpha = Make(16, 16, kBlitTexture | 0x500);
  GfxRaster* opaque = Make(16, 16, kBlitTexture | 0x600);
  BlitSetContext(camera);
  // These values differ from the ones the blit draws with, so a state that is not put back shows
  // up in the comparison after the call.
  GfxD3D9SetRenderState(kGfxRenderStateSrcBlend, D3DBLEND_ONE);
  GfxD3D9SetRenderState(kGfxRenderStateDestBlend, D3DBLEND_ZERO);
  GfxD3D9SetRenderState(kGfxRenderStateTextureFilter, 6);
  GfxD3D9SetRenderState(kGfxRenderStateCullMode, D3DCULL_CW);
  GfxD3D9SetRenderState(kGfxRenderStateTextureRaster, reinterpret_cast<std::intptr_t>(opaque));
  struct Case {
    const char* what;
    std::int32_t function;
    GfxRaster* source;
    DWORD blending;
  };
  const Case cases[] = {
      {"alpha source, plain blit", kGfxStdRasterRender, alpha, 1},
      {"alpha source, fast blit", kGfxStdRasterRenderFast, alpha, 0},
      {"opaque source", kGfxStdRasterRender, opaque, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::int32_t before[4] = {};
    const std::int32_t states[4] = {kGfxRenderStateSrcBlend, kGfxRenderStateDestBlend, kGfxRenderStateTextureFilter,
                                    kGfxRenderStateCullMode};
    for (int i = 0; i < 4; ++i) GfxD3D9GetRenderState(states[i], &before[i]);
    ASSERT_EQ(BlitCall(c.function, c.source, {0, 0, 0, 0}), 1);
    // Render states reach the device at the draw; the put-back ones wait
    // for the next flush, so the device still shows the draw's states.
    DWORD value = 0;
    Device()->GetRenderState(D3DRS_ALPHABLENDENABLE, &value);
    EXPECT_EQ(value, c.blending);
    if (c.blending) {
      Device()->GetRenderState(D3DRS_SRCBLEND, &value);
      EXPECT_EQ(value, static_cast<DWORD>(D3DBLEND_SRCALPHA));
      Device()->GetRenderState(D3DRS_DESTBLEND, &value);
      EXPECT_EQ(value, static_cast<DWORD>(D3DBLEND_INVSRCALPHA));
    }
    Device()->GetRenderState(D3DRS_CULLMODE, &value);
    EXPECT_EQ(value, static_cast<DWORD>(D3DCULL_NONE));
    for (int i = 0; i < 4; ++i) {
      std::int32_t after = 0;
      GfxD3D9GetRenderState(states[i], &after);
      EXPECT_EQ(after, before[i]) << "engine state " << states[i] << " put back";
    }
    // This state holds a pointer, which may not fit the 32-bit array above. The alpha cases draw
    // from another raster, so finding opaque here shows that it was bound again.
    GfxRaster* bound = nullptr;
    GfxD3D9GetRenderState(kGfxRenderStateTextureRaster, &bound);
    EXPECT_EQ(bound, opaque);
  }
  BlitEndScene();
}

TEST_F(Blits, CameraTextureDestinationIsTheRenderTargetForTheQuad) {
  ASSERT_TRUE(StartEngine());
  GfxRaster* target = Make(64, 64, GfxRasterTypeCameraTexture);
  GfxRaster* texture = Make(16, 16, kBlitTexture | 0x600);
  BlitSetContext(target);
  // The depth-stencil shadow starts cleared rather than showing the device's
  // surface; one set brings it in step so that switching it off is visible.
  GfxD3D9SetDepthStencilSurface(GfxD3D9GetDriver()->m_pDepthStencil);
  TakeLog();
  ASSERT_EQ(BlitCall(kGfxStdRasterRender, texture, {4, 4, 0, 0}), 1);
  const auto log = TakeLog();
  const std::size_t draw = IndexOf(log, "DrawPrimitiveUP(");
  // The first render target set has to be the camera texture's own surface, so it must come before
  // the draw and must not be Surface#2, the back buffer.
  const std::size_t toTexture = IndexOf(log, "SetRenderTarget(0, Surface#");
  ASSERT_LT(toTexture, draw);
  EXPECT_NE(log[toTexture], "SetRenderTarget(0, Surface#2)");
  EXPECT_LT(IndexOf(log, "SetDepthStencilSurface(null)"), draw);
  // Searching from the draw onwards keeps the earlier switch from counting as the restore.
  EXPECT_LT(IndexOf(log, "SetRenderTarget(0, Surface#2)", draw), log.size()) << "back buffer again after the quad";
  EXPECT_LT(IndexOf(log, "SetDepthStencilSurface(Surface#3)", draw), log.size());
  BlitEndScene();
}

TEST_F(Blits, ClearsByDestinationType) {
  ASSERT_TRUE(StartEngine());
  GfxRaster* zbuffer = Make(64, 32, GfxRasterTypeZBuffer);
  GfxRaster* camera = Make(800, 600, GfxRasterTypeCamera);
  GfxRaster* target = Make(32, 32, GfxRasterTypeCameraTexture);
  ASSERT_NE(zbuffer, nullptr);

  BlitSetContext(zbuffer);
  TakeLog();
  GfxRect rect{2, 3, 10, 5};
  ASSERT_EQ(GfxEngineStandardCall(kGfxStdRasterClearRect, &rect, nullptr, 0), 1);
  auto log = TakeLog();
  // Flag 2 clears depth only; flag 1, expected for the camera below, clears the colour target. The
  // raster's surface is bound directly before the clear and Surface#3 directly after it, hence the
  // neighbouring indices.
  const std::size_t clear = IndexOf(log, "Clear(1, ptr, 2, 0, 1, 0)");
  ASSERT_LT(clear, log.size()) << "depth 1 and stencil 0 in one rectangle";
  // Keeps clear - 1 from wrapping round, as the index is unsigned.
  ASSERT_GT(clear, 0u);
  EXPECT_EQ(log[clear - 1].rfind("SetDepthStencilSurface(Surface#", 0), 0u);
  EXPECT_EQ(IndexOf(log, "SetDepthStencilSurface(Surface#3)", clear), clear + 1);

  BlitSetContext(camera);
  ASSERT_EQ(GfxEngineStandardCall(kGfxStdRasterClear, nullptr, nullptr, static_cast<std::int32_t>(0xFF102030u)), 1);
  // 4279246896 is 0xFF102030 in decimal, so the colour reaches the device unchanged.
  EXPECT_TRUE(Contains(TakeLog(), "Clear(1, ptr, 1, 4279246896, 1, 0)"));

  BlitSetContext(target);
  // Width and height become far edges in the fill: 1 + 3 = 4 and 2 + 4 = 6 give {1 2 4 6}.
  rect = {1, 2, 3, 4};
  ASSERT_EQ(GfxEngineStandardCall(kGfxStdRasterClearRect, &rect, nullptr, static_cast<std::int32_t>(0xFF00FF00u)), 1);
  log = TakeLog();
  bool filled = false;
  for (const std::string& line : log) filled |= line.find("ColorFill(Surface#") == 0 && line.find("{1 2 4 6}") != std::string::npos;
  EXPECT_TRUE(filled);

  GfxRaster* invalid = Make(0, 0, kBlitTexture | GfxRasterDontAllocate);
  invalid->m_u8Type = 3;
  BlitSetContext(invalid);
  EXPECT_EQ(GfxEngineStandardCall(kGfxStdRasterClear, nullptr, nullptr, 0), 0);
  EXPECT_EQ(TakeError(), kGfxErrorRasterFormat);
}

TEST_F(Blits, ClearOfAPalettisedTextureWritesTheNearestEntry) {
  ASSERT_TRUE(StartEngine());
  GfxRaster* raster = Make(8, 4, kBlitTexture | GfxRasterFormatPal8);
  ASSERT_NE(raster, nullptr);
  auto* palette = reinterpret_cast<PALETTEENTRY*>(GfxRasterLockPalette(raster, kGfxRasterLockWrite));
  ASSERT_NE(palette, nullptr);
  for (int i = 0; i < 256; ++i) palette[i] = {0, 0, 0, 0};
  palette[3] = {10, 20, 30, 255};
  palette[5] = {100, 100, 100, 255};
  palette[6] = {104, 100, 100, 255};
  palette[9] = {100, 100, 100, 255};  // equal to entry 5: the lower index wins
  GfxRasterUnlockPalette(raster);
  BlitSetContext(raster);
  struct Case {
    const char* what;
    std::uint32_t pixel;  // red, green, blue, alpha in memory order
    std::uint8_t index;
  };
  // Red is the lowest byte, so 0xFF1E140A is red 10, green 20, blue 30. 0xFF646665 is 101, 102,
  // 100: in squares, 1 + 4 = 5 away from entry 5 and 9 + 4 = 13 from entry 6. 0xFF646466 has red
  // 102, two away from both.
  const Case cases[] = {
      {"exact match", 0xFF1E140Au, 3},
      {"nearest", 0xFF646665u, 5},
      {"tie between 5 and 6 keeps 5", 0xFF646466u, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Covers x 1 to 3 and y 1 to 2, so the checks take its first and last pixel, then (0, 0) and
    // (4, 1) outside it.
    GfxRect rect{1, 1, 3, 2};
    ASSERT_EQ(GfxEngineStandardCall(kGfxStdRasterClearRect, &rect, nullptr, static_cast<std::int32_t>(c.pixel)), 1);
    const std::uint8_t* bits = GfxRasterLock(raster, 0, kGfxRasterLockRead);
    ASSERT_NE(bits, nullptr);
    EXPECT_EQ(bits[1 * raster->m_i32Stride + 1], c.index);
    EXPECT_EQ(bits[2 * raster->m_i32Stride + 3], c.index);
    EXPECT_EQ(bits[0], 0) << "outside the rectangle";
    EXPECT_EQ(bits[1 * raster->m_i32Stride + 4], 0) << "outside the rectangle";
    GfxRasterUnlock(raster);
  }
  // A rectangle reaching past the raster is clipped to it.
  GfxRect wide{6, 3, 100, 100};
  EXPECT_EQ(GfxEngineStandardCall(kGfxStdRasterClearRect, &wide, nullptr, static_cast<std::int32_t>(0xFF1E140Au)), 1);
}

// Drawn on the software device and compared with golden images.
class BlitPictures : public RasterDriverTest {
 protected:
  int WindowWidth() const override { return 128; }
  int WindowHeight() const override { return 96; }
  void SetUp() override {
    RasterDriverTest::SetUp();
    // Set after the base setup and before the test calls StartEngine, so that the engine starts on
    // the software device.
    GfxD3D9SetFactoryFunction(nullptr);
    SetDeviceBackend(DeviceBackend::Software);
  }

  std::vector<std::uint32_t> ReadCamera(GfxRaster* camera) {
    BlitEndScene();
    std::vector<std::uint32_t> pixels;
    const std::uint8_t* bits = GfxRasterLock(camera, 0, kGfxRasterLockRead);
    if (bits == nullptr) return pixels;
    pixels.resize(static_cast<std::size_t>(camera->m_i32Width) * camera->m_i32Height);
    for (int y = 0; y < camera->m_i32Height; ++y)
      std::memcpy(&pixels[static_cast<std::size_t>(y) * camera->m_i32Width], bits + y * camera->m_i32Stride,
                  static_cast<std::size_t>(camera->m_i32Width) * 4);
    GfxRasterUnlock(camera);
    return pixels;
  }

  // A camera over the whole window, cleared to a dark blue.
  GfxRaster* Scene() {
    GfxRaster* camera = Make(128, 96, GfxRasterTypeCamera);
    if (camera == nullptr) return nullptr;
    // The camera stays the current destination, so the tests can blit into it without another
    // BlitSetContext.
    BlitSetContext(camera);
    GfxEngineStandardCall(kGfxStdRasterClear, nullptr, nullptr, static_cast<std::int32_t>(0xFF182840u));
    return camera;
  }

  // 16 x 16: a four-colour checker of 4-pixel squares; with alpha the right
  // half is half transparent.
  GfxRaster* Checker(bool alpha) {
    GfxRaster* texture = Make(16, 16, kBlitTexture | (alpha ? 0x500 : 0x600));
    if (texture == nullptr) return nullptr;
    BlitFill(texture, [alpha](int x, int y) {
      static const std::uint32_t kColours[4] = {0xFFE03020u, 0xFF20C040u, 0xFFF0E0D0u, 0xFF3050F0u};
      // Pixel (9, 5) gives (2 + 1) % 4 = 3, so 0xFF3050F0, or 0x803050F0 with alpha because x is
      // at least 8.
      std::uint32_t colour = kColours[((x / 4) + (y / 4)) % 4];
      if (alpha && x >= 8) colour = (colour & 0x00FFFFFFu) | 0x80000000u;
      return colour;
    });
    return texture;
  }
};

TEST_F(BlitPictures, ClearAndClearedRectangle) {
  ASSERT_TRUE(StartEngine());
  GfxRaster* camera = Scene();
  ASSERT_NE(camera, nullptr);
  GfxRect rect{16, 16, 48, 32};
  ASSERT_EQ(GfxEngineStandardCall(kGfxStdRasterClearRect, &rect, nullptr, static_cast<std::int32_t>(0xFFC08020u)), 1);
  GfxRaster* corner = Sub(camera, 96, 64, 32, 32);
  // Clearing through a sub-raster must stay within its area, here the 32 x 32 pixels at the bottom
  // right. The comparison still reads the whole camera, so a spill would show.
  BlitSetContext(corner);
  ASSERT_EQ(GfxEngineStandardCall(kGfxStdRasterClear, nullptr, nullptr, static_cast<std::int32_t>(0xFF40E0A0u)), 1);
  EXPECT_TRUE(playcore_test::MatchesGolden("gfx_d3d9_clear", ReadCamera(camera), 128, 96));
}

TEST_F(BlitPictures, UnscaledBlits) {
  ASSERT_TRUE(StartEngine());
  GfxRaster* camera = Scene();
  GfxRaster* opaque = Checker(false);
  GfxRaster* alpha = Checker(true);
  ASSERT_NE(opaque, nullptr);
  ASSERT_NE(alpha, nullptr);
  GfxRaster* quarter = Sub(opaque, 8, 8, 8, 8);
  EXPECT_EQ(BlitCall(kGfxStdRasterRender, opaque, {8, 8, 0, 0}), 1);
  // The alpha checker is drawn by the plain and then by the fast blit, at x = 32 and x = 56, so
  // the picture holds it blended and unblended side by side.
  EXPECT_EQ(BlitCall(kGfxStdRasterRender, alpha, {32, 8, 0, 0}), 1);
  EXPECT_EQ(BlitCall(kGfxStdRasterRenderFast, alpha, {56, 8, 0, 0}), 1);
  EXPECT_EQ(BlitCall(kGfxStdRasterRender, quarter, {80, 8, 0, 0}), 1);
  // Camera to camera: a copy of the first blit further down.
  GfxRaster* region = Sub(camera, 8, 8, 40, 16);
  // Source and destination are the same camera, so this has to follow the blits it copies. The
  // source covers y 8 to 23 and the copy y 48 to 63, so they do not overlap.
  EXPECT_EQ(BlitCall(kGfxStdRasterRender, region, {8, 48, 0, 0}), 1);
  EXPECT_TRUE(playcore_test::MatchesGolden("gfx_d3d9_blit_unscaled", ReadCamera(camera), 128, 96));
}

TEST_F(BlitPictures, ScaledBlits) {
  ASSERT_TRUE(StartEngine());
  GfxRaster* camera = Scene();
  GfxRaster* alpha = Checker(true);
  GfxRaster* opaque = Checker(false);
  ASSERT_NE(alpha, nullptr);
  EXPECT_EQ(BlitCall(kGfxStdRasterRenderScaled, opaque, {4, 4, 64, 40}), 1);
  EXPECT_EQ(BlitCall(kGfxStdRasterRenderScaled, alpha, {72, 4, 48, 48}), 1);
  EXPECT_EQ(BlitCall(kGfxStdRasterRenderScaled, Sub(opaque, 0, 0, 8, 8), {4, 52, 32, 32}), 1);
  // Camera to camera, stretched with linear filtering.
  GfxRaster* region = Sub(camera, 4, 4, 32, 20);
  // Stretches 32 x 20 to 80 x 40. The far edges, 44 + 80 = 124 and 52 + 40 = 92, stay inside the
  // 128 x 96 camera.
  EXPECT_EQ(BlitCall(kGfxStdRasterRenderScaled, region, {44, 52, 80, 40}), 1);
  EXPECT_TRUE(playcore_test::MatchesGolden("gfx_d3d9_blit_scaled", ReadCamera(camera), 128, 96));
}

}  // namespace
}  // namespace d3d9test
