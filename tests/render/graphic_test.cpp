// The graphics manager's options word, video-mode search and queries.
#include <gtest/gtest.h>

#include <vector>

#include "gfx/core/d3d9/driver.h"
#include "gfx/core/device.h"
#include "gfx/core/engine.h"
#include "gfx/core/standin_device.h"
#include "platform/d3d9/d3d9_test.h"
#include "platform/d3d9/d3d9_types.h"
#include "render/graphic.h"
#include "render/render_managers.h"
#include "render/renderer.h"
#include "ui2d/manager_2d.h"

namespace {

// Each row sets just the fields one rule needs and leaves the others zero, so a failing row names
// its rule. The whole word is compared, which also catches a bit that should have stayed clear.
TEST(GraphicOptions, CapabilitiesGiveTheOptionsWord) {
  using namespace d3d9;
  // Both bits are needed: the row with magnification alone expects 0x0, this pair expects 0x1.
  const DWORD bilinear = D3DPTFILTERCAPS_MAGFLINEAR | D3DPTFILTERCAPS_MINFLINEAR;
  // One MiB in bytes, used to pin the memory limit from both sides. 33 * mib keeps the mip-map
  // bits (0x7), while 32 * mib + 0xFFFFF, a single byte less, falls back to bilinear alone (0x1).
  const UINT mib = 1u << 20;
  struct Case {
    const char* m_szWhat;
    DWORD m_u32Filter, m_u32Texture, m_u32Textures, m_u32Stages, m_u32Stretch;
    UINT m_u32Memory;
    std::uint32_t m_u32Options;
  } cases[] = {
      {"nothing", 0, 0, 0, 0, 0, 0, 0x0},
      {"magnification alone is not bilinear", D3DPTFILTERCAPS_MAGFLINEAR, 0, 0, 0, 0, 0, 0x0},
      {"bilinear", bilinear, 0, 0, 0, 0, 0, 0x1},
      {"mip-maps with 33 MiB, trilinear", bilinear | D3DPTFILTERCAPS_MIPFLINEAR, D3DPTEXTURECAPS_MIPMAP, 0, 0, 0,
       33 * mib, 0x7},
      {"32 MiB is not enough for mip-maps", bilinear | D3DPTFILTERCAPS_MIPFLINEAR, D3DPTEXTURECAPS_MIPMAP, 0, 0, 0,
       32 * mib + 0xFFFFF, 0x1},
      {"any size", 0, D3DPTEXTURECAPS_NONPOW2CONDITIONAL, 0, 0, 0, 0, 0x10},
      {"two textures", 0, 0, 2, 0, 0, 0, 0x20},
      {"three stages set bits 6 and 7", 0, 0, 0, 3, 0, 0, 0xC0},
      {"four stages", 0, 0, 0, 4, 0, 0, 0x1C0},
      {"stretch filters", 0, 0, 0, 0, D3DPTFILTERCAPS_MINFPOINT, 0, 0x200},
  };
  for (const Case& c : cases) {
    // Zeroed anew for each row, so no capability carries over from the row before.
    D3DCAPS9 caps{};
    caps.TextureFilterCaps = c.m_u32Filter;
    caps.TextureCaps = c.m_u32Texture;
    caps.MaxSimultaneousTextures = c.m_u32Textures;
    caps.MaxTextureBlendStages = c.m_u32Stages;
    caps.StretchRectFilterCaps = c.m_u32Stretch;
    EXPECT_EQ(CKGraphic::OptionsFromCapabilities(caps, c.m_u32Memory), c.m_u32Options) << c.m_szWhat;
  }
}

// Both drawing devices report the built record (the GL device's own test
// checks it reports the software device's): its stretch filters switch the
// render-target copies on.
TEST(GraphicOptions, TheDevicesRecordSwitchesRenderTargetCopiesOn) {
  EXPECT_NE(d3d9::BuiltCapabilities().StretchRectFilterCaps, 0u);
  // Memory is passed as 0 on purpose: the stretch bit depends on the filter capabilities and not
  // on the amount of video memory.
  EXPECT_TRUE(CKGraphic::OptionsFromCapabilities(d3d9::BuiltCapabilities(), 0) & kGraphicOptionStretchFilter);
}

class GraphicModes : public ::testing::Test {
 protected:
  void Start(const std::vector<GfxVideoMode>& modes) {
    GfxEngineSetDeviceDriver(nullptr);
    GfxStandInDeviceSetVideoModes(modes.data(), static_cast<std::int32_t>(modes.size()));
    void* window = nullptr;
    ASSERT_EQ(GfxEngineInit(nullptr, 0, 0), 1);
    ASSERT_EQ(GfxEngineOpen(&window), 1);
  }
  // Takes the engine down one state at a time, reading the state again after each step, so an
  // opened engine passes through both branches. A second call finds neither state and just repeats
  // the reset, which matters because one test also calls this by hand.
  void TearDown() override {
    if (GfxEngineGetState() == kGfxEngineStateOpened) GfxEngineClose();
    if (GfxEngineGetState() == kGfxEngineStateInitialised) GfxEngineTerm();
    GfxStandInDeviceReset();
  }
  // Flags default to 1, the value the search below asks for; the lists give their first entry, the
  // desktop mode, flags 0.
  static GfxVideoMode Mode(std::int32_t w, std::int32_t h, std::int32_t depth = 32, std::int32_t flags = 1) {
    return {w, h, depth, flags, 60, 0};
  }
};

// The wanted mode is 800x600 at depth 32. In the second row 640x480 and 704x528 share its 4:3
// ratio, so 704 wins at index 3 although 720x576 is wider. In the fourth row 800x500 is not
// narrower than 800 and 600x450 is not wider than 600, so nothing is found.
TEST_F(GraphicModes, FindVideoModeTriesExactThenSameRatioThenAnyNarrower) {
  struct Case {
    const char* m_szWhat;
    std::vector<GfxVideoMode> m_Modes;
    bool m_bFound;
    std::int32_t m_i32Mode;
  } cases[] = {
      {"exact", {Mode(1280, 1024, 32, 0), Mode(640, 480), Mode(800, 600)}, true, 2},
      {"the widest of the wanted ratio",
       {Mode(1280, 1024, 32, 0), Mode(720, 576), Mode(640, 480), Mode(704, 528), Mode(800, 600, 16)}, true, 3},
      {"else the widest of any ratio", {Mode(1280, 1024, 32, 0), Mode(720, 576), Mode(768, 480)}, true, 2},
      {"800 wide of another ratio is never taken", {Mode(1280, 1024, 32, 0), Mode(800, 500), Mode(600, 450)}, false,
       -1},
      {"nothing over 600", {Mode(1280, 1024, 32, 0), Mode(512, 384)}, false, -1},
  };
  for (const Case& c : cases) {
    Start(c.m_Modes);
    std::int32_t mode = -1;
    EXPECT_EQ(CKGraphic::FindVideoMode(800, 600, 32, 1, &mode), c.m_bFound) << c.m_szWhat;
    EXPECT_EQ(mode, c.m_i32Mode) << c.m_szWhat;
    // Closes this case's engine so that the next Start can initialise a fresh one with another
    // list.
    TearDown();
  }
}

// Selectable modes are numbered without engine mode 0, the desktop, so a selectable index is the
// engine index less one. Three listed modes therefore give a count of 2.
TEST_F(GraphicModes, SelectableModesSkipTheDesktopAndAWindowHasNoCurrentMode) {
  Start({Mode(1280, 1024, 32, 0), Mode(640, 480), Mode(800, 600, 16)});
  CKGraphic graphic;
  EXPECT_EQ(graphic.GetVideoModeCount(), 2);
  std::int32_t w = 0, h = 0, d = 0;
  ASSERT_TRUE(graphic.GetVideoModeInfo(1, &w, &h, &d));
  EXPECT_EQ(w, 800);
  EXPECT_EQ(h, 600);
  EXPECT_EQ(d, 16);
  // Index 2 equals the count and is the first one out of range.
  EXPECT_FALSE(graphic.GetVideoModeInfo(2, &w, &h, &d));
  EXPECT_FALSE(graphic.IsFullScreen());
  EXPECT_EQ(graphic.GetCurrentVideoMode(), -1);
  ASSERT_EQ(GfxEngineSetVideoMode(2), 1);
  EXPECT_EQ(graphic.GetCurrentVideoMode(), 1) << "engine mode 2 is selectable mode 1";
}

// A query is answered by the pair of family and number: 17 gives the menu manager reached through
// the 2D manager, 36 the light manager.
TEST(GraphicQuery, AnswersTheRenderManagersAndTheMenuManagerOfThe2DManager) {
  CKGraphic graphic;
  CRenderer renderer;
  CMenuManager menus;
  CLightManager lights;
  renderer.m_p2DManager = new CManager2d();
  renderer.m_p2DManager->m_pMenuManager = &menus;
  renderer.m_pLightManager = &lights;
  graphic.m_pRenderer = &renderer;
  CKBase* out = nullptr;
  ASSERT_TRUE(graphic.Query(kFamilyGraphics, 17, 0, &out));
  EXPECT_EQ(out, &menus);
  ASSERT_TRUE(graphic.Query(kFamilyGraphics, 36, 7, &out));
  EXPECT_EQ(out, &lights);
  // Preset to a known pointer so that a failed query which wrote to out would show.
  out = &menus;
  EXPECT_FALSE(graphic.Query(kFamilyGraphics, 99, 0, &out));
  EXPECT_FALSE(graphic.Query(kFamilyLogic, 17, 0, &out));
  EXPECT_EQ(out, &menus) << "an unknown pair leaves out alone";
  // Locals are destroyed in reverse order, so lights is gone before renderer and renderer before
  // graphic. Clearing both links keeps the later destructors from meeting a dead object.
  renderer.m_pLightManager = nullptr;
  graphic.m_pRenderer = nullptr;
}

// The display adjustment is kept within its limits, read back as kept, and moves the frame the
// device presents by as many pixels.
TEST(GraphicAdjustment, TheAdjustmentIsKeptWithinItsLimitsAndMovesThePresentedFrame) {
  CKGraphic graphic;
  constexpr std::int32_t kMax = CKGraphic::kMaxDisplayAdjustment;
  struct Case {
    std::int32_t horizontal, vertical, keptHorizontal, keptVertical;
  };
  // The second row passes both limits, one on each side, and must come back as (kMax, -kMax). The
  // zero row comes last and so leaves the driver's present offset at 0.
  const Case cases[] = {{10, -6, 10, -6}, {kMax + 2, -kMax - 40, kMax, -kMax}, {0, 0, 0, 0}};
  for (const Case& c : cases) {
    graphic.SetDisplayAdjustment(c.horizontal, c.vertical);
    // Starting from 99 shows whether the getter really wrote both values.
    std::int32_t h = 99, v = 99;
    graphic.GetDisplayAdjustment(&h, &v);
    EXPECT_EQ(h, c.keptHorizontal) << c.horizontal;
    EXPECT_EQ(v, c.keptVertical) << c.vertical;
    EXPECT_EQ(GfxD3D9GetDriver()->m_ai32PresentOffset[0], c.keptHorizontal);
    EXPECT_EQ(GfxD3D9GetDriver()->m_ai32PresentOffset[1], c.keptVertical);
  }
}

}  // namespace
