// The centre panel's indicator of a leading hero off the screen's right edge, above its middle:
// the arrow inside the edge, faded in part way, and its pointer further out, turned toward the
// hero. The software device exactly, the OpenGL device within 4 levels a channel on 99.9% of
// the pixels.
#include <gtest/gtest.h>

#include <vector>

#include "core/objects/yellow_pages.h"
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

constexpr float kWidth = 128.0f, kHeight = 96.0f;

class CentrePanel : public CKZqInGameInterfaceCenter {
 public:
  std::uint32_t GetFamily() const override { return kFamilyLogic; }
  std::uint32_t GetClassId() const override { return 3027; }
  void DeletingDestructor(std::uint32_t) override {}
  // World points are pixels already (x, y from the top left); all in front of the camera.
  bool ProjectToPixels(const CKVector3& point, float* out) override {
    out[0] = point.x;
    out[1] = point.y;
    return true;
  }
  void ScreenSize(float* width, float* height) override {
    *width = kWidth;
    *height = kHeight;
  }
  bool IsPointHidden(const CKVector3&) override { return false; }
  // Pixels into the 2D space (0 to 1 across and up, as SetPixelPosition gives it).
  void PlaceImage(CBillboard2d* image, float x, float y) override { image->SetPosition(x / kWidth, 1.0f - y / kHeight); }
};

class HudCentrePicture : public playcore_test::HudPictureTest {
 protected:
  HudCentrePicture() : HudPictureTest(kWidth, kHeight) {}

  CentrePanel m_Panel;
  CScene2d m_Layer;
  CBillboard2d m_Arrow, m_Pointer;
};

TEST_P(HudCentrePicture, AnOffScreenLeaderGetsAnArrowAtTheEdge) {
  m_Layer.m_u8Enabled = 1;
  const struct {
    CBillboard2d* image;
    float size;
    std::uint32_t colour;  // bytes R, G, B, A
  } looks[2] = {{&m_Arrow, 20.0f, 0xFF40D0F0u}, {&m_Pointer, 10.0f, 0xFFF0F0F0u}};
  for (const auto& look : looks) {
    ASSERT_TRUE(look.image->m_Quad.RebuildBrush());
    look.image->m_Quad.m_u8BlendMode = 2;
    look.image->m_Quad.SetColour(look.colour);
    look.image->m_Quad.SetSize(look.size / kHeight, look.size / 2.0f / kHeight);
    look.image->m_u8HAlign = look.image->m_u8VAlign = 1;
    m_Layer.AddChild(look.image);
  }
  m_Panel.m_apArrows[0] = &m_Arrow;
  m_Panel.m_apPointers[0] = &m_Pointer;
  // h = 48: threshold 24 px beyond the corner distance 80, fade over 48 px, inset 12, reach 14.
  m_Panel.m_fRadiusFactor = 0.5f;
  m_Panel.m_fFadeFactor = 1.0f;
  m_Panel.m_fInsetFactor = 0.25f;
  m_Panel.m_fPointerFactor = 0.3f;
  // The hero 120 px right of the centre and 50 up: e = 130 - 80 = 50, alpha 255 x 26 / 48.
  m_Panel.PlaceIndicator(0, CKVector3{64.0f + 120.0f, 48.0f - 50.0f, 0.0f}, 0.0f, 0, false, 0.1f);
  ASSERT_TRUE(m_Arrow.IsShown());
  EXPECT_EQ(m_Arrow.m_Quad.GetColour() >> 24, 138u);

  EXPECT_TRUE(DrawnMatches(m_Layer, "hud_centre_leader_arrow"));
}

INSTANTIATE_TEST_SUITE_P(Devices, HudCentrePicture, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Gl" : "Software"; });

}  // namespace
