// The left panel's health after a hit takes the hero from 8 to 7 of 12 quarters: element 0
// full, element 1 the current one, scaled up and set apart by a gap either side, element 2
// framed and empty, elements 3 to 5 hidden. Frames are grey boxes, fills green ones drawn
// inside them (the quarter textures are left out: which texture each element takes is checked
// by the panel's own tests). The software device exactly, the OpenGL device within 4 levels a
// channel on 99.9% of the pixels.
#include <gtest/gtest.h>

#include <vector>

#include "core/objects/yellow_pages.h"
#include "game/flow/hud_panels.h"
#include "game/flow/zq_game_manager.h"
#include "gfx/core/camera.h"
#include "gfx/world/d3d9/world_plugin.h"
#include "platform/d3d9/d3d9_test.h"
#include "tests/gfx/d3d9/im_test_fixture.h"
#include "tests/menus/hud_picture_fixture.h"
#include "tests/support/golden.h"
#include "ui2d/flash_elements.h"
#include "ui2d/gfx2d_context.h"
#include "ui2d/manager_2d.h"
#include "ui2d/object_2d.h"
#include "ui2d/scene_2d.h"

namespace {

constexpr float kLeftWidth = 128.0f, kLeftHeight = 96.0f;

class LeftHealthPanel : public CKZqInGameInterfaceLeft {
 public:
  std::uint32_t GetFamily() const override { return kFamilyLogic; }
  std::uint32_t GetClassId() const override { return 3029; }
  void DeletingDestructor(std::uint32_t) override {}
  void Note(const char*, float, float, float) override {}
};

class HudLeftPicture : public playcore_test::HudPictureTest {
 protected:
  HudLeftPicture() : HudPictureTest(kLeftWidth, kLeftHeight) {}
  using Panel = CKZqInGameInterfaceLeft;
  void TearDown() override {
    m_Manager.m_apPlayers[0] = nullptr;
    m_Manager.m_apHudPanels[CKZqGameManager::kPanelLeft] = nullptr;
    HudPictureTest::TearDown();
  }

  CKZqGameManager m_Manager;
  CKZqPlayer m_Player;
  LeftHealthPanel m_Panel;
  CScene2d m_Layer;
  CBillboard2d m_aImages[Panel::kPairFrame * 2];
  CFlashHotSpot m_aSpots[Panel::kPairFrame * 2];
};

TEST_P(HudLeftPicture, AHitShowsHealthWithTheCurrentElementScaled) {
  m_Layer.m_u8Enabled = 1;
  m_Manager.m_apPlayers[0] = &m_Player;
  m_Panel.m_pOwner = &m_Manager;
  m_Manager.m_apHudPanels[CKZqGameManager::kPanelLeft] = &m_Panel;
  // Elements 0.16 apart (12 px), 0.04 (3 px) more either side of the current one, scaled 1.5.
  m_Panel.m_fSpacing = 0.16f;
  m_Panel.m_fCurrentGap = 0.04f;
  m_Panel.m_fCurrentScale = 1.5f;
  m_Panel.m_fNormalScale = 1.0f;
  m_Panel.m_fRampRate = 10.0f;
  // Frames (pairs 6-11) first so the fills (pairs 0-5) draw over them; every pair's spot sits
  // 16 px from the left edge and 16 px from the top.
  for (std::uint32_t n = 0; n < Panel::kPairFrame * 2; ++n) {
    const std::uint32_t pair = (n + Panel::kPairFrame) % (Panel::kPairFrame * 2);
    const bool frame = pair >= Panel::kPairFrame;
    CBillboard2d& image = m_aImages[pair];
    ASSERT_TRUE(image.m_Quad.RebuildBrush());
    image.m_Quad.m_u8BlendMode = 1;  // alpha blended, so a fill covers its frame
    image.m_Quad.SetColour(frame ? 0xFFA0A0A0u : 0xFF40D040u);
    const float size = frame ? 10.0f : 6.0f;
    image.m_Quad.SetSize(size / kLeftHeight, size / kLeftHeight);
    image.m_u8HAlign = image.m_u8VAlign = 1;
    m_Layer.AddChild(&image);
    CFlashHotSpot& spot = m_aSpots[pair];
    spot.m_Targets2d.push_back(FlashTarget2d{&image, {0.0f, 0.0f}, kHotSpotKeepScale | kHotSpotKeepVisibility});
    spot.m_u8OnScreen = 1;
    spot.m_afPosition[0] = 16.0f / kLeftHeight;
    spot.m_afPosition[1] = 1.0f - 16.0f / kLeftHeight;
    m_Panel.m_aPairs[pair] = {&spot, &image};
  }
  m_Panel.OnUpdate(1, 0);

  m_Player.m_u8MaxHealth = 12;
  m_Player.m_u8Health = 7;
  m_Panel.ShowHealth(1, 0);
  for (int f = 0; f < 10; ++f) m_Panel.Advance(0.1f);  // the scales settle
  for (CFlashHotSpot& spot : m_aSpots) spot.PlaceObjects();
  ASSERT_TRUE(m_aImages[1].IsShown());
  ASSERT_FALSE(m_aImages[2].IsShown());
  ASSERT_TRUE(m_aImages[2 + Panel::kPairFrame].IsShown());
  ASSERT_FALSE(m_aImages[3 + Panel::kPairFrame].IsShown());
  EXPECT_FLOAT_EQ(m_aImages[1].m_afScale[0], 1.5f);
  EXPECT_FLOAT_EQ(m_aImages[0].m_afScale[0], 1.0f);

  EXPECT_TRUE(DrawnMatches(m_Layer, "hud_left_health_after_hit"));
}

INSTANTIATE_TEST_SUITE_P(Devices, HudLeftPicture, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Gl" : "Software"; });

}  // namespace
