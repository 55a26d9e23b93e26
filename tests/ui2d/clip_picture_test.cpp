// A clip written by the builder, played and drawn through its baked shapes:
// pictures at its first frame, mid-animation with interpolation and after a
// loop, on the software device (exactly) and the OpenGL device (within 4
// levels a channel on 99.9% of the pixels).

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "gfx/core/camera.h"
#include "gfx/core/stream.h"
#include "gfx/world/d3d9/world_plugin.h"
#include "platform/d3d9/d3d9_test.h"
#include "tests/gfx/d3d9/im_test_fixture.h"
#include "tests/support/golden.h"
#include "tests/support/ui2d_writer.h"
#include "ui2d/gfx2d_anim_player.h"
#include "ui2d/gfx2d_context.h"
#include "ui2d/gfx2d_path.h"

namespace ui2dtest {
namespace {

// Builds a two-shape animated clip in memory, plays it to a chosen time and compares the rendered
// frame with a stored picture. Path and Flat make the pieces, PictureClip assembles them, SetUp
// turns the bytes into a player, and DrawAndMatch renders and compares. Each test runs once per
// device; it only advances the player's time before drawing. The backend is chosen before the
// device starts, and the player is destroyed before the 2D layer closes.
enum class Device { Software, Gl };

// Needs at least one point, since points[0] starts the path. The path object is only a temporary:
// its chunk is taken as bytes before it is destroyed.
ui2dw::Bytes Path(const std::vector<std::pair<float, float>>& points, bool close) {
  Gfx2dPath* path = Gfx2dPathCreate();
  Gfx2dPathMoveTo(path, points[0].first, points[0].second);
  for (std::size_t i = 1; i < points.size(); ++i) Gfx2dPathLineTo(path, points[i].first, points[i].second);
  if (close) Gfx2dPathClose(path);
  ui2dw::Bytes chunk = ui2dw::PathChunk(path);
  Gfx2dPathDestroy(path);
  return chunk;
}

// Gives all four corners the same colour, so there is no gradient. The fourth byte of each corner
// keeps the brush's default.
ui2dw::Brush Flat(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  ui2dw::Brush brush;
  for (std::uint8_t* c : {brush.m_au8BottomLeft, brush.m_au8BottomRight, brush.m_au8TopRight, brush.m_au8TopLeft}) {
    c[0] = r;
    c[1] = g;
    c[2] = b;
  }
  return brush;
}

// Two shapes in pixel units: a red block, and a blue L with a gradient outline
// that an animation slides right and fades over one second.
ui2dw::Clip PictureClip() {
  ui2dw::Clip clip;
  const std::vector<std::pair<float, float>> block = {{6.5f, 8.5f}, {40.5f, 8.5f}, {40.5f, 56.5f}, {6.5f, 56.5f}};
  const std::vector<std::pair<float, float>> ell = {{20.5f, 10.5f}, {56.5f, 10.5f}, {56.5f, 24.5f},
                                                    {34.5f, 24.5f}, {34.5f, 52.5f}, {20.5f, 52.5f}};
  ui2dw::Brush outline = Flat(255, 240, 80);
  const std::uint8_t cyan[4] = {40, 230, 230, 255};
  // Only the two right corners change, so the outline runs from yellow on the left to cyan on the
  // right.
  std::memcpy(outline.m_au8TopRight, cyan, 4);
  std::memcpy(outline.m_au8BottomRight, cyan, 4);
  outline.m_fHalfWidth = 1.5f;
  // The order matters: objects choose a shape by its index here, and blue's m_u32Shape of 1 means
  // the second record. That record uses the same L twice, once filled and once as an outline.
  clip.m_Shapes = {ui2dw::ShapeRecord({{true, Path(block, true), ui2dw::BrushChunk(Flat(210, 60, 40))}}),
                   ui2dw::ShapeRecord({{true, Path(ell, true), ui2dw::BrushChunk(Flat(40, 90, 220))},
                                       {false, Path(ell, true), ui2dw::BrushChunk(outline)}})};
  ui2dw::SceneObject red, blue;
  red.m_u32Type = blue.m_u32Type = 2;
  red.m_i32Depth = 1;
  blue.m_u32Shape = 1;
  blue.m_i32Depth = 2;
  clip.m_Scene.m_Children = {red, blue};
  ui2dw::Change from, to;
  from.m_u32Flags = to.m_u32Flags = kGfx2dChangeMatrix | kGfx2dChangeMultiply;
  // Actor 1 is the second child, blue; red has no change and stays still in all the pictures.
  from.m_u32Actor = to.m_u32Actor = 1;
  // The L spans x 20.5 to 56.5, so a full slide of 60 ends at 116.5, still inside the 128-pixel
  // width.
  to.m_afPlace[0] = 60.0f;
  to.m_afMultiply[3] = 0.3f;
  clip.m_Animations.resize(1);
  clip.m_Animations[0].m_Frames = {{}, {}};
  clip.m_Animations[0].m_Sets = {{0.0f, 0, {from}}, {1.0f, 0, {to}}};
  return clip;
}

// Takes the parameter through WithParamInterface because the base is already a test fixture.
class ClipPictures : public d3d9test::ImmediateTest, public ::testing::WithParamInterface<Device> {
 protected:
  bool AttachPlugins() override { return GfxWorldPluginAttach() != 0; }
  void SetUp() override {
    d3d9test::ImmediateTest::SetUp();
    // A skip here also keeps the test body from running, but gtest still calls TearDown.
    if (GetParam() == Device::Gl && !d3d9::GlDeviceAvailable()) GTEST_SKIP() << "no OpenGL device here";
    d3d9::SetDeviceBackend(GetParam() == Device::Gl ? d3d9::DeviceBackend::Gl : d3d9::DeviceBackend::Software);
    ASSERT_TRUE(StartOn(true, 128, 64));
    ASSERT_NE(MakeCamera(), nullptr);
    // The 1.0 by 0.5 window has the same 2:1 shape as the 128 by 64 target. With the extent set to
    // those sizes below, clip coordinates are pixels.
    const GfxV2d window{1.0f, 0.5f};
    GfxCameraSetViewWindow(m_pCamera, &window);
    GfxCameraSetNearClip(m_pCamera, 0.1f);
    GfxCameraSetFarClip(m_pCamera, 10.0f);
    ASSERT_TRUE(Gfx2dOpen(m_pCamera));
    ASSERT_TRUE(Gfx2dDeviceSetExtent(0.0f, 0.0f, 128.0f, 64.0f));
    m_Body = ui2dw::ClipBody(PictureClip());
    GfxStreamMemoryDescriptor memory{m_Body.data(), static_cast<std::uint32_t>(m_Body.size())};
    GfxStream* stream = GfxStreamOpen(kGfxStreamMemory, kGfxStreamRead, &memory);
    m_pPlayer = Gfx2dAnimPlayerStreamRead(nullptr, stream);
    GfxStreamClose(stream, nullptr);
    ASSERT_NE(m_pPlayer, nullptr);
    Gfx2dAnimTimelineSetInterpolate(Gfx2dAnimPlayerGetTimeline(m_pPlayer, 0), true);
  }
  void TearDown() override {
    Gfx2dAnimPlayerDestroy(m_pPlayer);
    Gfx2dClose();
    d3d9test::ImmediateTest::TearDown();
    // The backend setting outlasts the fixture, so it is put back for tests that run later in the
    // same process.
    d3d9::SetDeviceBackend(d3d9::DeviceBackend::Software);
  }
  ::testing::AssertionResult DrawAndMatch(const char* golden) {
    // Commits the timeline's recorded changes to the objects; without this the picture would not
    // show the time just added.
    Gfx2dAnimPlayerUpdateActors(m_pPlayer);
    Gfx2dAnimPlayerProcessMessages(m_pPlayer);
    if (GfxCameraBeginUpdate(m_pCamera) == nullptr) return ::testing::AssertionFailure() << "no camera update";
    const std::uint8_t background[4] = {24, 32, 48, 255};
    GfxCameraClear(m_pCamera, background, kGfxCameraClearImage | kGfxCameraClearZ);
    Gfx2dSetOverlayStates();
    Gfx2dAnimPlayerRender(m_pPlayer);
    GfxCameraEndUpdate(m_pCamera);
    int width = 0, height = 0;
    const std::vector<std::uint32_t> pixels = ReadBackBuffer(&width, &height);
    // A 128 by 64 picture has 8192 pixels, so a share of 0.001 lets 8 of them differ by more than
    // 4 levels.
    if (GetParam() == Device::Gl) return playcore_test::MatchesGolden(golden, pixels, width, height, 4, 0.001);
    return playcore_test::MatchesGolden(golden, pixels, width, height, 0, 0.0);
  }

  ui2dw::Bytes m_Body;
  Gfx2dAnimPlayer* m_pPlayer = nullptr;
};

TEST_P(ClipPictures, FirstFrame) { EXPECT_TRUE(DrawAndMatch("ui2d_clip_frame0")); }

TEST_P(ClipPictures, MidAnimationInterpolated) {
  // Halfway between the sets, the L has moved 30 pixels and its alpha multiplier is 0.65, midway
  // between 1 and 0.3.
  Gfx2dAnimPlayerAddTime(m_pPlayer, 0.5f);
  EXPECT_TRUE(DrawAndMatch("ui2d_clip_mid"));
}

TEST_P(ClipPictures, AfterALoop) {
  // Goes a quarter of a second beyond the last set at 1.0, so the picture depends on how the
  // player carries on after the end.
  Gfx2dAnimPlayerAddTime(m_pPlayer, 1.25f);
  EXPECT_TRUE(DrawAndMatch("ui2d_clip_looped"));
}

INSTANTIATE_TEST_SUITE_P(Devices, ClipPictures, ::testing::Values(Device::Software, Device::Gl),
                         [](const ::testing::TestParamInfo<Device>& info) {
                           // Replaces gtest's default numbering, so results read
                           // FirstFrame/Software and FirstFrame/Gl. The names must be unique and
                           // made of letters, digits or underscores.
                           return std::string(info.param == Device::Gl ? "Gl" : "Software");
                         });

}  // namespace
}  // namespace ui2dtest
