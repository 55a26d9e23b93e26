// The banner flash screen drawn through the flash manager at 4:3 and 16:9:
// its clip laid out for the screen, its flash text in the 2D manager's font
// and a billboard carried by a hot spot, on the software device (exactly) and
// the OpenGL device (within 4 levels a channel on 99.9% of the pixels).

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "core/objects/yellow_pages.h"
#include "core/runtime/clock.h"
#include "gfx/core/camera.h"
#include "gfx/core/stream.h"
#include "gfx/core/texture.h"
#include "gfx/world/d3d9/world_plugin.h"
#include "platform/d3d9/d3d9_test.h"
#include "tests/gfx/d3d9/im_test_fixture.h"
#include "tests/support/flash_activator.h"
#include "tests/support/golden.h"
#include "tests/support/ui2d_writer.h"
#include "tests/ui2d/ui2d_fixture.h"
#include "ui2d/flash_elements.h"
#include "ui2d/flash_ui.h"
#include "ui2d/gfx2d_anim_player.h"
#include "ui2d/gfx2d_context.h"
#include "ui2d/gfx2d_font.h"
#include "ui2d/manager_2d.h"
#include "ui2d/object_2d.h"

namespace ui2dtest {
namespace {

// Renders one flash screen end to end and compares the back buffer with a stored picture. The
// fixture picks the device, opens a camera and the 2D toolkit at the chosen shape and registers
// both managers in the yellow pages. The test then binds a text and a hot spot to a clip, starts
// the screen and runs one update and one render through the flash manager. The render places the
// hot spot, so the billboard it carries is drawn last.
enum class Device { Software, Gl };
using Param = std::tuple<Device, bool>;  // device, wide screen

class FlashPictures : public d3d9test::ImmediateTest, public ::testing::WithParamInterface<Param> {
 protected:
  // Shapes are baked through the world plug-in.
  bool AttachPlugins() override { return GfxWorldPluginAttach() != 0; }
  // The backend has to be chosen before StartOn runs on it. The 2D extent is aspect x 1, so
  // lengths are in screen heights: 160 x 90 gives a width of 1.778 and 128 x 96 gives 1.333.
  void SetUp() override {
    d3d9test::ImmediateTest::SetUp();
    const Device device = std::get<0>(GetParam());
    if (device == Device::Gl && !d3d9::GlDeviceAvailable()) GTEST_SKIP() << "no OpenGL device here";
    d3d9::SetDeviceBackend(device == Device::Gl ? d3d9::DeviceBackend::Gl : d3d9::DeviceBackend::Software);
    const bool wide = std::get<1>(GetParam());
    m_iWidth = wide ? 160 : 128;
    m_iHeight = wide ? 90 : 96;
    ASSERT_TRUE(StartOn(true, m_iWidth, m_iHeight));
    ASSERT_NE(MakeCamera(), nullptr);
    const float aspect = static_cast<float>(m_iWidth) / static_cast<float>(m_iHeight);
    const GfxV2d window{aspect / 2.0f, 0.5f};
    GfxCameraSetViewWindow(m_pCamera, &window);
    GfxCameraSetNearClip(m_pCamera, 0.1f);
    GfxCameraSetFarClip(m_pCamera, 10.0f);
    ASSERT_TRUE(Gfx2dOpen(m_pCamera));
    m_Pages.m_pManager2d = &m_Manager2d;
    m_Pages.m_pFlashManager = &m_Manager;
    m_Manager2d.m_fAspect = aspect;
    ASSERT_TRUE(Gfx2dDeviceSetExtent(0.0f, 0.0f, aspect, 1.0f));
  }
  // Runs after a skipped or failed test too, which is why the font may still be null. The screens
  // let go of their data before the textures and the font are released, and the toolkit closes
  // after them.
  void TearDown() override {
    m_Manager.ReleaseData();
    m_Screen.ReleaseData();
    for (GfxTexture* texture : m_Textures) GfxTextureRelease(texture);
    if (m_pFont != nullptr) {
      Gfx2dFontDictionaryRemove(m_pFont);
      Gfx2dFontDestroy(m_pFont);
    }
    Gfx2dClose();
    d3d9test::ImmediateTest::TearDown();
    d3d9::SetDeviceBackend(d3d9::DeviceBackend::Software);
  }
  // Keeps each texture it makes for TearDown to release; a null result is passed on unrecorded for
  // the caller to assert on.
  GfxTexture* Texture(const ui2dw::Picture& picture, const char* name) {
    GfxTexture* texture = ui2dw::PictureTexture(picture, name, 1, 3);
    if (texture != nullptr) m_Textures.push_back(texture);
    return texture;
  }

  CKYellowPages m_Pages;
  CManager2d m_Manager2d;
  CKFlashManager m_Manager;
  CKFlashUI m_Screen;
  playcore_test::TestFlashActivator m_Activator;
  std::vector<GfxTexture*> m_Textures;
  Gfx2dFont* m_pFont = nullptr;
  int m_iWidth = 0;
  int m_iHeight = 0;
};

TEST_P(FlashPictures, BannerLaidOutForTheScreen) {
  ui2dw::Picture page;
  const ui2dw::Font spec = ui2dw::TestBitmapFont(&page);
  ASSERT_NE(Texture(page, ui2dw::kTestFontPage), nullptr);
  m_pFont = ui2dw::ReadFontChunk(ui2dw::FontChunk(spec));
  ASSERT_NE(m_pFont, nullptr);
  // The text reaches this font in two steps: m_i32FontIndex 0 picks entry 0 of the manager's name
  // table, and the name there is the one registered here.
  Gfx2dFontDictionaryAdd(m_pFont, "BANNER");
  std::snprintf(m_Manager2d.m_aszFontNames[0], kManager2dNameSize, "BANNER");

  CKFlashText text;
  text.m_Name = "banner_text";
  text.m_bNamed = true;
  text.m_fSizeFactor = 0.125f;  // 50 stage units: two screen pixels a font texel at 4:3
  text.m_i32FontIndex = 0;
  text.m_pScreen = &m_Screen;

  ui2dw::Picture checker{8, 8, {}};
  for (int i = 0; i < 64; ++i) checker.m_Pixels.push_back(((i / 8 + i % 8) & 1) != 0 ? 0xFFE0A030u : 0xFF3060C0u);
  GfxTexture* picture = Texture(checker, "logo");
  ASSERT_NE(picture, nullptr);
  CBillboard2d logo;
  ASSERT_TRUE(logo.m_Quad.RebuildBrush());
  logo.m_Quad.SetUVs({{{0.0f, 1.0f}, {1.0f, 1.0f}, {1.0f, 0.0f}, {0.0f, 0.0f}}});
  logo.m_Quad.m_u8BlendMode = 1;
  logo.m_Quad.SetTexture(picture);
  logo.m_Quad.SetColour(0xFFFFFFFFu);
  // One sixth of 96 lines is 16 pixels for 8 texels; of 90 lines it is 15, so in the wide picture
  // a texel is 1.875 pixels high.
  logo.m_Quad.SetSize(1.0f / 6.0f, 1.0f / 6.0f);  // two screen pixels a texel at 4:3
  logo.m_u8Kind = 3;
  CFlashHotSpot spot;
  spot.m_pAnchor = &text;
  FlashTarget2d target;
  target.m_pObject = &logo;
  target.m_afOffset[1] = -0.25f;  // under the text's origin
  target.m_u32Flags = kHotSpotKeepScale;
  spot.m_Targets2d = {target};

  CKFlashText* texts[] = {&text};
  CFlashHotSpot* spots[] = {&spot};
  m_Screen.m_ppTexts = new CKFlashText*[1]{texts[0]};
  m_Screen.m_u32TextCount = 1;
  m_Screen.m_ppHotSpots = new CFlashHotSpot*[1]{spots[0]};
  m_Screen.m_u32HotSpotCount = 1;
  m_Screen.m_pActivator = &m_Activator;
  m_Screen.m_u32Anchor = 1;
  // The clip must be there before AfterLoad, which looks up banner_text in it and gives the text
  // its one string.
  m_Screen.m_pPlayer = ui2dw::ReadClipPlayer(ui2dw::BannerClip());
  ASSERT_NE(m_Screen.m_pPlayer, nullptr);
  ASSERT_EQ(m_Screen.AfterLoad(0), 1);
  ASSERT_EQ(text.m_u32StringCount, 1u);
  CKFlashUI* screens[] = {&m_Screen};
  m_Manager.SetScreens(screens, 1);

  m_Screen.Start(true);
  text.SetText("CIAO!");
  StepClock frame(0.5f);
  m_Manager.UpdateAll(&frame);  // hot spots dirty: nothing placed yet
  ASSERT_TRUE(GfxCameraBeginUpdate(m_pCamera) != nullptr);
  const std::uint8_t background[4] = {24, 32, 48, 255};
  GfxCameraClear(m_pCamera, background, kGfxCameraClearImage | kGfxCameraClearZ);
  Gfx2dSetOverlayStates();
  // Finds the anchor and moves the logo as well as drawing the clip; drawn before this call, the
  // logo would not be in its place yet.
  m_Manager.RenderAll(&frame);
  ASSERT_EQ(spot.m_u8OnScreen, 1);
  logo.Draw(nullptr);
  GfxCameraEndUpdate(m_pCamera);
  int width = 0, height = 0;
  const std::vector<std::uint32_t> pixels = ReadBackBuffer(&width, &height);
  // Both devices share one picture per shape, so OpenGL is held to the same reference as software.
  // At 128 x 96 the 0.001 lets about 12 of 12288 pixels differ by more than 4 levels.
  const char* golden = std::get<1>(GetParam()) ? "ui2d_flash_banner_16x9" : "ui2d_flash_banner_4x3";
  if (std::get<0>(GetParam()) == Device::Gl)
    EXPECT_TRUE(playcore_test::MatchesGolden(golden, pixels, width, height, 4, 0.001));
  else
    EXPECT_TRUE(playcore_test::MatchesGolden(golden, pixels, width, height, 0, 0.0));
  // text and spot die with this function, but m_Screen lives on until TearDown releases it; the
  // null entries keep it from reaching destroyed objects.
  m_Screen.m_ppTexts[0] = nullptr;  // the elements go before the screen
  m_Screen.m_ppHotSpots[0] = nullptr;
}

// Two devices times two shapes make four tests, with endings such as GlWide and SoftwareStandard.
INSTANTIATE_TEST_SUITE_P(Devices, FlashPictures,
                         ::testing::Combine(::testing::Values(Device::Software, Device::Gl), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<Param>& info) {
                           return std::string(std::get<0>(info.param) == Device::Gl ? "Gl" : "Software") +
                                  (std::get<1>(info.param) ? "Wide" : "Standard");
                         });

}  // namespace
}  // namespace ui2dtest
