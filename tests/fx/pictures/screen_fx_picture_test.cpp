// The 2D screen effects on either device (the parameter: true for OpenGL), against the
// software device's goldens: a red filter part of the way to its target alpha over a
// checkered picture, and a textured flash in its hold phase, grown, moved and turned.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "core/objects/yellow_pages.h"
#include "core/runtime/clock.h"
#include "fx/filter.h"
#include "fx/flash.h"
#include "gfx/core/camera.h"
#include "gfx/core/raster.h"
#include "gfx/core/texture.h"
#include "platform/d3d9/d3d9_test.h"
#include "tests/gfx/d3d9/im_test_fixture.h"
#include "tests/support/golden.h"
#include "ui2d/gfx2d_context.h"
#include "ui2d/manager_2d.h"
#include "ui2d/object_2d.h"
#include "ui2d/scene_2d.h"

namespace {

constexpr int kScreenPictureWidth = 160;
constexpr int kScreenPictureHeight = 120;
// The cast applies to the width before the division, which keeps it in floating point: 160 / 120
// gives about 1.333, where integer division would give 1.
constexpr float kScreenPictureAspect = static_cast<float>(kScreenPictureWidth) / kScreenPictureHeight;

class ScreenPictureClock : public CKClock {
 public:
  // Both step entries get the same value, so a node sees the same step whichever of the two it
  // reads.
  void Set(float step) {
    m_afStep[0] = m_afStep[1] = step;
    m_u32Mode = kClockRunning;
  }
};

// A texture of size x size pixels from (x, y) -> 0xAARRGGBB.
GfxTexture* ScreenPictureTexture(int size, std::uint32_t (*fill)(int x, int y, int size)) {
  // The caller owns the returned texture and releases only that, not the raster. Null comes back
  // if no raster can be made.
  GfxRaster* raster = GfxRasterCreate(size, size, 32, GfxRasterTypeTexture | GfxRasterFormat8888);
  if (raster == nullptr) return nullptr;
  if (std::uint8_t* pixels = GfxRasterLock(raster, 0, kGfxRasterLockWrite)) {
    for (int y = 0; y < size; ++y)
      for (int x = 0; x < size; ++x) {
        const std::uint32_t colour = fill(x, y, size);
        // The stride counts bytes, since pixels is a byte pointer, and may be wider than 4 * size.
        // The whole 32-bit colour is copied at once, so on a little-endian machine the bytes lie
        // as blue, green, red, alpha.
        std::memcpy(pixels + y * raster->m_i32Stride + 4 * x, &colour, 4);
      }
    GfxRasterUnlock(raster);
  }
  return GfxTextureCreate(raster);
}

// Each test builds its own billboard, steps an effect node by hand with Run, then compares the
// drawn layer through LayerMatches. The same golden name serves both parameters.
class ScreenFxPicture : public d3d9test::ImmediateTest, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    d3d9test::ImmediateTest::SetUp();
    const bool gl = GetParam();
    // Both skips come before any device is opened. GoogleTest still calls TearDown after a skip or
    // a fatal failure here, so TearDown has to cope with a half-finished setup, such as a null
    // m_pChecker.
    if (gl && playcore_test::UpdatingGoldens()) GTEST_SKIP() << "the goldens are rewritten from the software device";
    if (gl && !d3d9::GlDeviceAvailable()) GTEST_SKIP() << "no OpenGL device here";
    d3d9::SetDeviceBackend(gl ? d3d9::DeviceBackend::Gl : d3d9::DeviceBackend::Software);
    ASSERT_TRUE(StartOn(true, kScreenPictureWidth, kScreenPictureHeight));
    ASSERT_NE(MakeCamera(), nullptr);
    // These are half extents: about 0.667 by 0.5, matching the full 1.333 by 1 given to
    // Gfx2dDeviceSetExtent below.
    const GfxV2d window{kScreenPictureAspect / 2.0f, 0.5f};
    GfxCameraSetViewWindow(m_pCamera, &window);
    GfxCameraSetNearClip(m_pCamera, 0.1f);
    GfxCameraSetFarClip(m_pCamera, 10.0f);
    ASSERT_TRUE(Gfx2dOpen(m_pCamera));
    ASSERT_TRUE(Gfx2dDeviceSetExtent(0.0f, 0.0f, kScreenPictureAspect, 1.0f));
    if (g_pYellowPages == nullptr) m_pPages = std::make_unique<CKYellowPages>();
    // The global manager pointer is kept for TearDown to put back, because m_Manager dies with the
    // fixture and must not stay reachable through the global.
    m_pFormerManager = g_pYellowPages->m_pManager2d;
    g_pYellowPages->m_pManager2d = &m_Manager;
    m_Manager.m_fAspect = kScreenPictureAspect;
    m_Manager.m_pBack = &m_Layer;
    m_Layer.m_u8Enabled = 1;
    // A checkered picture over the whole screen, under the effects.
    m_pChecker = ScreenPictureTexture(8, [](int x, int y, int) { return ((x + y) & 1) != 0 ? 0xFFE0A030u : 0xFF3060C0u; });
    ASSERT_NE(m_pChecker, nullptr);
    Prepare(&m_Background);
    // Eight texels over 160 by 120 pixels make cells of 20 by 15 pixels; even x + y gives blue,
    // odd gives orange.
    m_Background.m_Quad.SetTexture(m_pChecker);
    m_Background.m_Quad.SetColour(0xFFFFFFFFu);
    m_Background.m_Quad.m_u8WidthFlag = 1;
    m_Background.m_Quad.SetSize(1.0f, 1.0f);
    m_Background.SetPosition(0.5f, 0.5f);
    m_Layer.AddChild(&m_Background);
  }
  void TearDown() override {
    // The layer is emptied by hand because m_Background is declared after m_Layer and so is
    // destroyed first; the list would otherwise still point at it.
    m_Layer.m_pFirst = m_Layer.m_pLast = nullptr;
    m_Layer.m_u32Count = 0;
    // The quad lets go of the checker texture before the fixture releases it.
    m_Background.m_Quad.Clear();
    if (m_pChecker != nullptr) GfxTextureRelease(m_pChecker);
    if (g_pYellowPages != nullptr) g_pYellowPages->m_pManager2d = m_pFormerManager;
    m_Manager.m_pBack = nullptr;
    Gfx2dClose();
    d3d9test::ImmediateTest::TearDown();
    // The backend is a global choice, so it returns to software for whatever test runs next, also
    // after a skipped OpenGL case.
    d3d9::SetDeviceBackend(d3d9::DeviceBackend::Software);
  }
  // A billboard as the level gives it: a brush, the whole texture, centred, shown.
  static void Prepare(CBillboard2d* billboard) {
    ASSERT_TRUE(billboard->m_Quad.RebuildBrush());
    // The corners run round the quad, not row by row, and u and v each span 0 to 1, so the texture
    // appears exactly once.
    const QuadUVs uvs = {{{0.0f, 1.0f}, {1.0f, 1.0f}, {1.0f, 0.0f}, {0.0f, 0.0f}}};
    billboard->m_Quad.SetUVs(uvs);
    billboard->m_Quad.m_u8BlendMode = 1;
    billboard->m_u8HAlign = billboard->m_u8VAlign = 1;
    billboard->Show();
  }
  // Simulated time is frames * step, independent of real time, which keeps the pictures
  // repeatable.
  void Run(CKNodeFx* node, int frames, float step) {
    ScreenPictureClock clock;
    clock.Set(step);
    for (int i = 0; i < frames; ++i) node->Update(&clock);
  }
  ::testing::AssertionResult LayerMatches(const char* golden) {
    if (GfxCameraBeginUpdate(m_pCamera) == nullptr) return ::testing::AssertionFailure() << "the camera does not begin";
    const std::uint8_t background[4] = {16, 20, 32, 255};
    GfxCameraClear(m_pCamera, background, kGfxCameraClearImage | kGfxCameraClearZ);
    Gfx2dSetOverlayStates();
    // Only this layer is drawn, so an effect shows up in the picture only if its node has put its
    // billboard in here.
    m_Layer.Render(nullptr);
    GfxCameraEndUpdate(m_pCamera);
    int width = 0, height = 0;
    const std::vector<std::uint32_t> pixels = ReadBackBuffer(&width, &height);
    return playcore_test::MatchesDeviceGolden(golden, pixels, width, height, GetParam());
  }

  std::unique_ptr<CKYellowPages> m_pPages;
  CManager2d* m_pFormerManager = nullptr;
  CManager2d m_Manager;
  CScene2d m_Layer;
  CBillboard2d m_Background;
  GfxTexture* m_pChecker = nullptr;
};

// Red, from clear towards 144 at half the range a second: 0.75 s in, the alpha is 95.
TEST_P(ScreenFxPicture, AFilterPartOfTheWayToItsTargetCoversTheScreen) {
  CBillboard2d board;
  Prepare(&board);
  CKFilterFxData data;
  // Red, green and blue agree in both colours, so only the fourth byte, alpha, changes.
  const std::uint8_t start[4] = {255, 32, 32, 0}, target[4] = {255, 32, 32, 144};
  std::memcpy(data.m_au8Start, start, 4);
  std::memcpy(data.m_au8Target, target, 4);
  data.m_fSpeed = 0.5f;
  data.m_u8QuadMode = 1;
  CKFilterNode2dFx node;
  node.SetSceneObject(&board);
  node.SetData(&data);
  node.Start();
  Run(&node, 3, 0.25f);
  // Half of 255 is 127.5 a second, or 31.875 an update; three updates give 95.625, cut to 95.
  // Cutting to a byte at each update would give 93, so the fraction has to be carried along. The
  // target of 144 is not yet reached.
  EXPECT_EQ(node.GetFade().m_au8Current[3], 95);
  EXPECT_TRUE(m_Layer.Contains(&board)) << "shown in the back layer";
  EXPECT_TRUE(LayerMatches("fx_filter"));
  // The checks above are EXPECTs, so a differing picture still gets here and the local billboard
  // leaves the layer before it is destroyed.
  node.Stop();
  EXPECT_FALSE(m_Layer.Contains(&board));
  board.m_Quad.Clear();
}

// A white-edged yellow diamond: faded in over half a second, then held while it grows, moves
// to the right and turns.
TEST_P(ScreenFxPicture, AFlashInItsHoldHasGrownMovedAndTurned) {
  GfxTexture* diamond = ScreenPictureTexture(16, [](int x, int y, int size) -> std::uint32_t {
    // Coordinates are doubled to keep the centre, between texels 7 and 8, in whole numbers. At
    // size 16 the corner (0, 0) gives 30, transparent; (0, 7) gives 16, white edge; (7, 7) gives
    // 2, yellow.
    const int d = std::abs(2 * x + 1 - size) + std::abs(2 * y + 1 - size);
    if (d > size) return 0x00000000u;
    return d > size - 4 ? 0xFFFFFFFFu : 0xFFFFC020u;
  });
  ASSERT_NE(diamond, nullptr);
  CBillboard2d board;
  Prepare(&board);
  CKFlashFxData data;
  data.m_pTexture = diamond;
  data.m_u8QuadMode = 1;
  data.m_fFadeIn = 1.0f;
  // At 510 alpha units a second, 255 takes 0.5 s, which is two of the four updates. The other two
  // fall in the 2 s hold.
  data.m_fFadeInSpeed = 510.0f;
  data.m_fHoldTime = 2.0f;
  data.m_fFadeOut = 1.0f;
  data.m_fFadeOutSpeed = 510.0f;
  data.m_afStartSize[0] = data.m_afStartSize[1] = 0.2f;
  data.m_afTargetSize[0] = data.m_afTargetSize[1] = 0.5f;
  // Growing from 0.2 to 0.5 at this rate takes 1.5 s, longer than the 1 s run, so the picture
  // catches the flash before full size.
  data.m_afSizeRates[0] = data.m_afSizeRates[1] = 0.2f;
  data.m_afStartPosition[0] = 0.3f, data.m_afStartPosition[1] = 0.6f;
  data.m_afTargetPosition[0] = 0.7f, data.m_afTargetPosition[1] = 0.45f;
  // The x distance alone, 0.4, needs over 1.3 s at this speed, so the flash is still on its way
  // when drawn.
  data.m_fPositionSpeed = 0.3f;
  data.m_fRotationSpeed = 30.0f;
  data.m_u8SizeMask = data.m_u8PositionMask = data.m_u8RotationMask = 0x3;
  CKFlashNode2dFx node;
  node.AfterLoad(0);
  node.SetSceneObject(&board);
  node.SetData(&data);
  node.Start();
  Run(&node, 4, 0.25f);
  EXPECT_EQ(node.GetPhase(), 1) << "holding";
  EXPECT_TRUE(LayerMatches("fx_flash_hold"));
  node.Stop();
  EXPECT_EQ(board.m_Quad.GetTexture(), nullptr) << "the brush is rebuilt without the picture";
  board.m_Quad.Clear();
  // The texture is released last, once neither the quad nor the data refers to it.
  data.m_pTexture = nullptr;
  GfxTextureRelease(diamond);
}

// False comes first, so the software case runs before the OpenGL one, and the lambda turns the
// flag into a readable test name suffix.
INSTANTIATE_TEST_SUITE_P(Devices, ScreenFxPicture, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Gl" : "Software"; });

}  // namespace
