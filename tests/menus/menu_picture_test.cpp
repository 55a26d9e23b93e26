// The test screen's three buttons drawn as billboard parts whose sizes and colours follow their
// states: the second button focused (its part grown to the focused size), and the same button a
// frame after a press, half way to the pressed size. The software device exactly, the OpenGL device
// within 4 levels a channel on 99.9% of the pixels.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/objects/yellow_pages.h"
#include "core/runtime/clock.h"
#include "game/flow/zq_game_manager.h"
#include "gfx/core/camera.h"
#include "gfx/core/stream.h"
#include "gfx/world/d3d9/world_plugin.h"
#include "menus/widget.h"
#include "platform/d3d9/d3d9_test.h"
#include "tests/gfx/d3d9/im_test_fixture.h"
#include "tests/support/flash_activator.h"
#include "tests/support/golden.h"
#include "tests/support/test_screen.h"
#include "tests/support/ui2d_writer.h"
#include "ui2d/flash_ui.h"
#include "ui2d/gfx2d_anim_player.h"
#include "ui2d/gfx2d_context.h"
#include "ui2d/manager_2d.h"
#include "ui2d/object_2d.h"

namespace {

// Runs a column of three buttons on a fixed step of 1/8 s with a fake validate key and compares
// two moments with goldens. SetUp opens the device, the camera and the 2D layer and installs the
// input, clock and action hooks; Build then wires clip, screen, buttons and parts. Frame moves the
// screen's logic on, while Draw renders the state reached without advancing it. Build has to come
// before the screen is entered with Update(1, 0), and g_validate is changed between frames because
// the input hook reads it during an update.
constexpr float kStep = 0.125f;
constexpr std::uint32_t kValidate = 4;

// All three steps hold the same constant, so the number of frames alone decides how far an
// animation has come.
class StepFrame : public CKClock {
 public:
  StepFrame() {
    m_u32Mode = 0;
    m_afStep[0] = m_afStep[1] = m_afStep[2] = kStep;
  }
};

// A global, because the input source holds plain functions that receive nothing but the action.
bool g_validate = false;
std::uint8_t HeldState(std::uint32_t action) { return action == kValidate && g_validate ? 255 : 0; }
float HeldValue(std::uint32_t action) { return action == kValidate && g_validate ? 1.0f : 0.0f; }
const CKMenuInputSource kInput{HeldState, HeldValue};

struct NoActions : CKButtonActionSink {
  void GoToElement(CKBase*) override {}
};

class MenuPictures : public d3d9test::ImmediateTest, public ::testing::WithParamInterface<bool> {
 protected:
  bool AttachPlugins() override { return GfxWorldPluginAttach() != 0; }
  // Both skips come before the backend is switched and the device started, so a skipped run leaves
  // the software backend in place.
  void SetUp() override {
    d3d9test::ImmediateTest::SetUp();
    const bool gl = GetParam();
    if (gl && playcore_test::UpdatingGoldens()) GTEST_SKIP() << "the goldens are rewritten from the software device";
    if (gl && !d3d9::GlDeviceAvailable()) GTEST_SKIP() << "no OpenGL device here";
    d3d9::SetDeviceBackend(gl ? d3d9::DeviceBackend::Gl : d3d9::DeviceBackend::Software);
    ASSERT_TRUE(StartOn(true, 128, 96));
    ASSERT_NE(MakeCamera(), nullptr);
    // Half extents: 0.667 by 0.5, which makes the view 1.333 wide and 1 high, the same as the 2D
    // extent set further down.
    const GfxV2d window{128.0f / 96.0f / 2.0f, 0.5f};
    GfxCameraSetViewWindow(m_pCamera, &window);
    GfxCameraSetNearClip(m_pCamera, 0.1f);
    GfxCameraSetFarClip(m_pCamera, 10.0f);
    ASSERT_TRUE(Gfx2dOpen(m_pCamera));
    m_Pages.m_pManager2d = &m_Manager2d;
    m_Manager2d.m_fAspect = 128.0f / 96.0f;
    ASSERT_TRUE(Gfx2dDeviceSetExtent(0.0f, 0.0f, 128.0f / 96.0f, 1.0f));
    SetMenuInputSource(&kInput);
    SetMenuFrameSource(&m_Frame);
    SetButtonActionSink(&m_Sink);
    g_validate = false;
    // Makes the first player one who steers the menu; the input of a player without this flag
    // moves nothing.
    m_Game.m_u32StateWord |= IKCommonGameManager::kStatePausePlayer0;
  }
  // The three hooks point at members or at this test's input and are taken out first. The clip's
  // data goes while the 2D layer is still open, and the backend returns to software for the next
  // test.
  void TearDown() override {
    SetMenuInputSource(nullptr);
    SetMenuFrameSource(nullptr);
    SetButtonActionSink(nullptr);
    m_Clip.ReleaseData();
    Gfx2dClose();
    d3d9test::ImmediateTest::TearDown();
    d3d9::SetDeviceBackend(d3d9::DeviceBackend::Software);
  }
  // Three buttons in a column, each with one billboard part (part 1): idle 0.5 x 0.12 blue,
  // focused 0.7 x 0.16 gold, pressed 0.3 x 0.08 white.
  void Build() {
    m_Clip.m_pPlayer = ui2dw::ReadClipPlayer(ui2dw::TitleClip());
    ASSERT_NE(m_Clip.m_pPlayer, nullptr);
    m_Clip.m_pActivator = &m_Activator;
    m_Screen.m_pOwner = &m_Game;
    m_Screen.m_pClip = &m_Clip;
    // Player 0 starts on button 1, the middle one, so no navigation is needed before the first
    // picture.
    m_Screen.m_au8InitialFocus[0] = 1;
    ASSERT_TRUE(m_Screen.m_Widgets.Allocate(3, CKMenu::kWidgetStep));
    for (std::uint32_t i = 0; i < 3; ++i) {
      CKInterfaceButton& b = m_Buttons[i];
      CBillboard2d& part = m_Parts[i];
      ASSERT_TRUE(part.m_Quad.RebuildBrush());
      part.m_Quad.m_u8BlendMode = 1;
      part.m_u8Kind = 3;
      part.m_u8HAlign = part.m_u8VAlign = 1;
      part.SetPosition(0.5f, 0.75f - 0.25f * static_cast<float>(i));
      b.m_apParts[1] = &part;
      b.m_pOwner = &m_Screen;
      // One second is eight frames, so the button is still in its pressed state when the second
      // picture is drawn.
      b.m_fPressTime = 1.0f;
      // The longest way moves at this speed: 0.8 a second is 0.1 a frame, so the 0.4 from the
      // focused width to the pressed one takes four frames.
      b.m_fSpeed = 0.8f;
      // Entry 1 leads down and entry 0 up; 255 means there is no neighbour on that side.
      b.m_au8Neighbours[1] = i < 2 ? static_cast<std::uint8_t>(i + 1) : 255;
      b.m_au8Neighbours[0] = i > 0 ? static_cast<std::uint8_t>(i - 1) : 255;
      // Indexed by visual state: idle, idle disabled, focused, focused disabled, pressed. A
      // disabled look keeps the size of its enabled one and changes only the colour.
      const struct {
        float w, h;
        std::uint32_t colour;
      } looks[5] = {{0.5f, 0.12f, 0xFFC06030u}, {0.5f, 0.12f, 0xFF606060u}, {0.7f, 0.16f, 0xFF40C0F0u},
                    {0.7f, 0.16f, 0xFF808080u}, {0.3f, 0.08f, 0xFFFFFFFFu}};
      for (std::uint32_t s = 0; s < CKInterfaceButton::kStates; ++s) {
        b.m_aStates[s].m_afSizes[1][0] = looks[s].w;
        b.m_aStates[s].m_afSizes[1][1] = looks[s].h;
        b.m_aStates[s].m_au32PartColours[1] = looks[s].colour;
      }
      m_Screen.m_Widgets[i] = &b;
    }
  }
  void Frame() { m_Screen.Update(0, 0); }
  // The pixels are read back after the camera update has ended, once the whole picture is drawn.
  std::vector<std::uint32_t> Draw(int* width, int* height) {
    EXPECT_TRUE(GfxCameraBeginUpdate(m_pCamera) != nullptr);
    const std::uint8_t background[4] = {24, 32, 48, 255};
    GfxCameraClear(m_pCamera, background, kGfxCameraClearImage | kGfxCameraClearZ);
    Gfx2dSetOverlayStates();
    for (CKInterfaceButton& b : m_Buttons) b.Render(&m_Frame);
    GfxCameraEndUpdate(m_pCamera);
    return ReadBackBuffer(width, height);
  }
  ::testing::AssertionResult Matches(const char* golden, const std::vector<std::uint32_t>& pixels, int width, int height) {
    return GetParam() ? playcore_test::MatchesGolden(golden, pixels, width, height, 4, 0.001)
                      : playcore_test::MatchesGolden(golden, pixels, width, height, 0, 0.0);
  }

  CKYellowPages m_Pages;
  CManager2d m_Manager2d;
  CKFlashUI m_Clip;
  playcore_test::TestFlashActivator m_Activator;
  StepFrame m_Frame;
  NoActions m_Sink;
  CKZqGameManager m_Game;
  playcore_test::TestScreen m_Screen;
  CKInterfaceButton m_Buttons[3];
  CBillboard2d m_Parts[3];
};

TEST_P(MenuPictures, TheSecondButtonFocusedThenPressedMidTransition) {
  Build();
  m_Screen.Update(1, 0);
  for (int f = 0; f < 8; ++f) Frame();  // the lock-out, and the sizes arrive
  ASSERT_EQ(m_Buttons[1].m_u8VisualState, CKInterfaceWidget::kStateFocused);
  // The picture is only repeatable when the sizes have come to rest, which IsIdle confirms.
  ASSERT_TRUE(m_Buttons[1].IsIdle());
  int width = 0, height = 0;
  std::vector<std::uint32_t> pixels = Draw(&width, &height);
  EXPECT_TRUE(Matches("menu_test_screen_focused", pixels, width, height));

  g_validate = true;
  Frame();
  ASSERT_EQ(m_Buttons[1].m_u8VisualState, CKInterfaceWidget::kStatePressed);
  Frame();  // a quarter of the way from the focused size to the pressed one
  EXPECT_GT(m_Buttons[1].m_aWidths[1].m_fValue, 0.3f);
  EXPECT_LT(m_Buttons[1].m_aWidths[1].m_fValue, 0.7f);
  pixels = Draw(&width, &height);
  EXPECT_TRUE(Matches("menu_test_screen_pressed", pixels, width, height));
  g_validate = false;
}

INSTANTIATE_TEST_SUITE_P(Devices, MenuPictures, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return std::string(info.param ? "Gl" : "Software"); });

}  // namespace
