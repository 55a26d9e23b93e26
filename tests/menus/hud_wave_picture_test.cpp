// The wave overlay at rung 2 drawn: three pictures a side rising in from the left and right
// edges one after another, tilted, 0.6 s into the wave. The software device exactly, the OpenGL
// device within 4 levels a channel on 99.9% of the pixels.
#include <gtest/gtest.h>

#include <vector>

#include "core/objects/yellow_pages.h"
#include "core/runtime/random.h"
#include "game/flow/hud_panels.h"
#include "gfx/core/camera.h"
#include "gfx/world/d3d9/world_plugin.h"
#include "platform/d3d9/d3d9_test.h"
#include "tests/gfx/d3d9/im_test_fixture.h"
#include "tests/menus/hud_picture_fixture.h"
#include "tests/support/golden.h"
#include "ui2d/gfx2d_context.h"
#include "ui2d/manager_2d.h"
#include "ui2d/object_2d.h"
#include "ui2d/scene_2d.h"

namespace {

constexpr float kWidth = 128.0f, kHeight = 96.0f, kPicture = 24.0f;

class WavePanel : public CKZqInGameInterfaceHola {
 public:
  std::uint32_t GetFamily() const override { return kFamilyLogic; }
  std::uint32_t GetClassId() const override { return 3026; }
  void DeletingDestructor(std::uint32_t) override {}
  void ScreenSize(float* width, float* height) override {
    *width = kWidth;
    *height = kHeight;
  }
  float PictureHeight(CKBase*) override { return kPicture; }
  void PlaySound(std::uint32_t, float) override {}
  void StopSounds(bool) override {}
  // The picture's top-left pixel into the 2D space (0 to 1 across and up, as SetPixelPosition
  // gives it); the pictures are centred on their position so that they turn about their middle.
  void PlacePicture(CBillboard2d* picture, float x, float y) override {
    picture->SetPosition((x + kPicture / 2.0f) / kWidth, 1.0f - (y + kPicture / 2.0f) / kHeight);
  }
};

class HudWavePicture : public playcore_test::HudPictureTest {
 protected:
  HudWavePicture() : HudPictureTest(kWidth, kHeight) {}
  void TearDown() override {
    for (CKZqInGameInterfaceHola::Side& side : m_Panel.m_aSides) side.m_Pictures.clear();
    HudPictureTest::TearDown();
  }

  WavePanel m_Panel;
  CScene2d m_Layer;
  CBillboard2d m_aPictures[4][3];
};

TEST_P(HudWavePicture, RungTwoRisesFromBothSides) {
  SeedRandom(3);
  m_Layer.m_u8Enabled = 1;
  const std::uint32_t colours[4] = {0xFF808080u, 0xFF808080u, 0xFF30C0F0u, 0xFFF07030u};  // bytes R, G, B, A
  for (std::uint32_t s = 0; s < 4; ++s) {
    CKZqInGameInterfaceHola::Side& side = m_Panel.m_aSides[s];
    for (std::uint32_t i = 0; i < 3; ++i) {
      CBillboard2d& picture = m_aPictures[s][i];
      ASSERT_TRUE(picture.m_Quad.RebuildBrush());
      picture.m_Quad.m_u8BlendMode = 1;
      picture.m_u8HAlign = picture.m_u8VAlign = 1;
      picture.m_Quad.SetColour(colours[s] - 0x202000u * i);
      picture.m_Quad.SetSize(kPicture / kHeight, kPicture / kHeight);
      m_Layer.AddChild(&picture);
      side.m_Pictures.push_back(&picture);
    }
    side.m_Current.assign(3, {0.0f, 0.0f});
    side.m_Base.assign(3, {0.0f, 0.0f});
    side.m_StartTimes.assign(3, 0.0f);
    side.m_States.assign(3, CKZqInGameInterfaceHola::kIdle);
  }
  for (std::uint8_t& limit : m_Panel.m_au8SideLimits) limit = 3;
  for (CKZqInGameInterfaceHola::Pattern& p : m_Panel.m_aPatterns) p = {2.0f, 2.0f, 0.25f, 8};
  m_Panel.m_fTiltRange = 12.0f;
  m_Panel.m_fSwaySpeed = 0.2f;
  m_Panel.StartWaveAt(2, 0.0f);
  float now = 0.0f;
  for (int f = 0; f < 24; ++f) {  // 0.6 s in frames of 1/40 s
    now += 0.025f;
    m_Panel.Advance(now, 0.025f, 100.0f);
  }
  ASSERT_TRUE(m_Panel.IsRunning());

  EXPECT_TRUE(DrawnMatches(m_Layer, "hud_wave_rung2"));
}

INSTANTIATE_TEST_SUITE_P(Devices, HudWavePicture, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Gl" : "Software"; });

}  // namespace
