// The left rhythm panel with three notes travelling leftward toward the target: the newest at
// the right end of the run, the oldest nearest the target. Each note's icon is a coloured box
// of its kind. The software device exactly, the OpenGL device within 4 levels a channel on 99.9%
// of the pixels.
#include <gtest/gtest.h>

#include <vector>

#include "core/objects/yellow_pages.h"
#include "fx/fx_service.h"
#include "fx/fx_node.h"
#include "fx/input_icon.h"
#include "game/flow/hud_panels.h"
#include "game/mechanisms/dance.h"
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

constexpr float kDdrWidth = 128.0f, kDdrHeight = 96.0f;

// Pixels (x, y from the top left) into the 2D space (0 to 1 across and up).
void PlaceDdrPicture(CBillboard2d* image, float x, float y) {
  image->SetPosition(x / kDdrWidth, 1.0f - y / kDdrHeight);
}

// A note's icon drawn as a box where the panel places it.
class SquareIcon : public CKInputIconNodeFx {
 public:
  void PlaceAt(float x, float y, float z) override {
    CKInputIconNodeFx::PlaceAt(x, y, z);
    PlaceDdrPicture(&m_Square, x, y);
  }
  CBillboard2d m_Square;
};

class LeftDancePanel : public CKZqInGameDDRLeftInterface {
 public:
  std::uint32_t GetFamily() const override { return kFamilyLogic; }
  std::uint32_t GetClassId() const override { return 3028; }
  void DeletingDestructor(std::uint32_t) override {}
  // The target sits 20 px from the left edge, halfway down.
  void TargetPosition(float* out) override {
    out[0] = 20.0f;
    out[1] = 48.0f;
  }
  CKInputIconNodeFx* FindIcon(std::int32_t, std::uint8_t) override {
    for (SquareIcon& icon : m_aIcons)
      if ((icon.m_u8Flags & CKNodeFx::kFlagTaken) == 0) return &icon;
    return nullptr;
  }
  SquareIcon m_aIcons[3];
};

class HudDdrPicture : public playcore_test::HudPictureTest {
 protected:
  HudDdrPicture() : HudPictureTest(kDdrWidth, kDdrHeight) {}
  // A centred box `size` pixels wide and half as tall, colour bytes R, G, B, A.
  bool AddSquare(CBillboard2d* image, float size, std::uint32_t colour) {
    if (!image->m_Quad.RebuildBrush()) return false;
    image->m_Quad.m_u8BlendMode = 2;
    image->m_Quad.SetColour(colour);
    image->m_Quad.SetSize(size / kDdrHeight, size / 2.0f / kDdrHeight);
    image->m_u8HAlign = image->m_u8VAlign = 1;
    image->Show();
    m_Layer.AddChild(image);
    return true;
  }

  CKHkZqDDR m_Dance;
  CKInputIconFxData m_aNoteData[3];
  CFlashHotSpot m_Spot;
  LeftDancePanel m_Panel;
  CScene2d m_Layer;
  CBillboard2d m_Target;
};

TEST_P(HudDdrPicture, ThreeNotesTravelTowardTheTarget) {
  m_Layer.m_u8Enabled = 1;
  ASSERT_TRUE(AddSquare(&m_Target, 22.0f, 0xFFF0F0F0u));
  PlaceDdrPicture(&m_Target, 20.0f, 48.0f);
  // Kinds 0 to 2 in red, green and blue: notes of kinds 1, 0, 2 take icons 0, 1, 2.
  const std::uint32_t colours[3] = {0xFF4040F0u, 0xFF40F040u, 0xFFF04040u};
  const std::uint8_t kinds[3] = {1, 0, 2};
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(AddSquare(&m_Panel.m_aIcons[i].m_Square, 12.0f, colours[kinds[i]]));

  // 96 px of travel over 2 s; the left panel runs leftward.
  m_Dance.m_fArrowTravel = 96.0f;
  m_Dance.m_fLateTolerance = 0.5f;
  for (std::uint32_t k = 0; k < 3; ++k) m_Dance.m_apSpare[k] = &m_aNoteData[k];
  m_Panel.SetNoteDuration(2.0f);
  m_Panel.m_apFlash[CKZqDDRPanel::kElementTarget] = &m_Spot;
  m_Panel.Start(&m_Dance);
  m_Panel.m_au8Incoming[CKZqDDRPanel::kIncomingIntroOver] = 1;
  m_Panel.Advance(0.0f);
  m_Panel.m_au8Incoming[CKZqDDRPanel::kIncomingIntroOver] = 0;
  ASSERT_TRUE(m_Panel.IsRunning());
  for (std::uint8_t kind : kinds) {
    m_Panel.AddNote(kind);
    m_Panel.Advance(0.5f);
  }
  // Ages 1.5, 1.0 and 0.5 s: 24, 48 and 72 px right of the target.
  for (int i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(m_Panel.m_aIcons[i].GetPosition().x, 20.0f + 24.0f * static_cast<float>(i + 1));
  EXPECT_EQ(m_Panel.GetDueNoteKind(), 1);

  EXPECT_TRUE(DrawnMatches(m_Layer, "hud_ddr_three_notes"));
}

INSTANTIATE_TEST_SUITE_P(Devices, HudDdrPicture, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Gl" : "Software"; });

}  // namespace
