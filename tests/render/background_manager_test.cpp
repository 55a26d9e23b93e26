// The background manager: its record, hiding and showing backgrounds, and the
// horizon band drawn through the main camera.
#include <gtest/gtest.h>

#include <map>

#include "gfx/core/camera.h"
#include "gfx/core/d3d9/render_state.h"
#include "gfx/core/device.h"
#include "gfx/core/engine.h"
#include "gfx/core/frame.h"
#include "gfx/core/im2d.h"
#include "gfx/core/raster.h"
#include "render/background_manager.h"
#include "render/viewport.h"
#include "tests/render/scene_fixture.h"

namespace sgtest {
namespace {

// Loads background records built as bytes and checks them through the manager's lookups, its
// drawing and the renderer's camera sync. The draw test points three device functions at recorders
// that share g_recorded, which keeps the live render states, a copy of them at the moment of the
// draw, and the submitted geometry. Records must be loaded before a test reads backgrounds, and
// the device and viewport pointers must be put back before the test's locals go away.
struct Recorded {
  std::map<std::int32_t, std::int32_t> m_States;
  std::map<std::int32_t, std::int32_t> m_StatesAtDraw;
  std::vector<GfxIm2DVertex> m_Vertices;
  std::vector<std::uint16_t> m_Indices;
  std::int32_t m_i32Type = 0;
};
Recorded g_recorded;

std::int32_t RecordSet(std::int32_t state, std::intptr_t value) {
  g_recorded.m_States[state] = static_cast<std::int32_t>(value);
  return 1;
}
// A state that was never set is created here as 0 by the map's operator[], so saving and restoring
// it gives 0 again.
std::int32_t RecordGet(std::int32_t state, void* out) {
  *static_cast<std::int32_t*>(out) = g_recorded.m_States[state];
  return 1;
}
// Copies the arrays, since the pointers are the caller's and the checks run after the call
// returns. The states are copied now because the pop that follows the draw changes m_States again.
std::int32_t RecordDraw(std::int32_t type, GfxIm2DVertex* vertices, std::int32_t count, std::uint16_t* indices,
                        std::int32_t indexCount) {
  g_recorded.m_i32Type = type;
  g_recorded.m_Vertices.assign(vertices, vertices + count);
  g_recorded.m_Indices.assign(indices, indices + indexCount);
  g_recorded.m_StatesAtDraw = g_recorded.m_States;
  return 1;
}

// Appends one record's six fields in order: root, kind, band depth, horizon height, distance 10000
// and flags 0. The clip test writes the same order by hand to vary the last two.
kwn::KwnBytes& Background(kwn::KwnBytes& out, KwnObjectRef root, std::uint32_t kind, float depth, float height) {
  return out.Ref(root).U32(kind).F32(depth).F32(height).F32(10000.0f).U32(0);
}

class BackgroundTest : public SceneTest {
 protected:
  CBackgroundManager* Manager() { return m_pRenderer->m_pBackgroundManager; }
  // Puts two null references and a zero word before the records, which must begin with their count
  // byte. Gives 1 when the load succeeds and 0 when it is refused.
  std::int32_t LoadManager(const kwn::Bytes& records) {
    kwn::KwnBytes head;
    head.Ref(kKwnNullRef).Ref(kKwnNullRef).U32(0).Append(records);
    return LoadRecord(Manager(), head.Take(), &m_Refs);
  }
  ListRefs m_Refs;
};

TEST_F(BackgroundTest, RecordReadsEachSectorsBackground) {
  auto* root = Make<CSGBkgRootNode>();
  kwn::KwnBytes records;
  records.U8(2);
  Background(records, kKwnNullRef, 0, 0.5f, 1.0f);
  Background(records, m_Refs.Name(root), 1, 0.25f, 3.0f);
  ASSERT_EQ(LoadManager(records.Take()), 1);
  std::uint32_t count = 0;
  CBackgroundManager::BackgroundRecord** all = Manager()->GetBackgrounds(&count);
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(all[1]->m_pRoot, root);
  EXPECT_EQ(all[1]->m_u32Kind, 1u);
  EXPECT_FLOAT_EQ(all[1]->m_fBandDepth, 0.25f);
  EXPECT_FLOAT_EQ(all[1]->m_fHorizonHeight, 3.0f);
  EXPECT_EQ(Manager()->GetRecord(2), nullptr) << "a sector beyond the records has no background";
  EXPECT_EQ(Manager()->GetRecord(-1), nullptr);

  // Hiding skips the record without a root; showing one record shows only its root.
  Manager()->HideAll();
  EXPECT_TRUE(root->IsFrozen());
  Manager()->SetVisible(all[0], 0, 1);
  Manager()->SetVisible(all[1], 0, 1);
  EXPECT_FALSE(root->IsFrozen());
  EXPECT_EQ(Manager()->GetCurrentIndex(), 0) << "no level: sector 0";

  kwn::KwnBytes none;
  // Loading again replaces the two earlier records, and a count of 0 answers a null list.
  ASSERT_EQ(LoadManager(none.U8(0).Take()), 1);
  EXPECT_EQ(Manager()->GetBackgrounds(&count), nullptr);
  EXPECT_EQ(count, 0u);

  kwn::KwnBytes cut;
  cut.U8(3);
  // The load fails as a whole: the one complete record is not kept.
  Background(cut, kKwnNullRef, 0, 0.5f, 1.0f);
  EXPECT_EQ(LoadManager(cut.Take()), 0) << "three records announced, one present";
  EXPECT_EQ(Manager()->GetBackgrounds(&count), nullptr);
}

TEST_F(BackgroundTest, BandVerticesFadeInFromTheHorizonAndReachTheBottom) {
  struct Case {
    float m_fLeft, m_fRight, m_fHeight, m_fDepth;
    float m_afY[6];  // vertices 0 to 5
  };
  // The rows run from the bottom up: vertices 0 and 1, then the middle pair, then 4 and 5 on the
  // horizon. The middle lies depth x height below the horizon: 200 + 0.33 x 600 = 398. In the
  // third case the middle is already at 600 and 650, so the bottom goes another 150 down, to 750
  // and 800.
  const Case cases[] = {
      {200, 200, 600, 0.33f, {600, 600, 398, 398, 200, 200}},
      {-300, -100, 600, 0.33f, {600, 600, 98, -102, -100, -300}},  // above the screen: still to the bottom
      {500, 450, 600, 0.25f, {750, 800, 600, 650, 450, 500}},
  };
  const std::uint8_t colour[4] = {0x10, 0x20, 0x30, 0x80};
  for (const Case& c : cases) {
    GfxIm2DVertex v[6];
    CBackgroundManager::BuildHorizonBand(v, c.m_fLeft, c.m_fRight, 800, c.m_fHeight, c.m_fDepth, 0.25f, 2.0f, colour);
    for (int i = 0; i < 6; ++i) {
      EXPECT_NEAR(v[i].m_fY, c.m_afY[i], 1e-3f) << "vertex " << i << " of the band from " << c.m_fLeft;
      // Even vertices sit on the right edge and odd ones on the left, so vertex 4 takes the right
      // height and vertex 5 the left.
      EXPECT_FLOAT_EQ(v[i].m_fX, i % 2 == 0 ? 800.0f : 0.0f);
      // The colour bytes are packed with the fourth, the alpha, on top. The horizon row keeps the
      // colour but has alpha 0, which makes the band fade in.
      EXPECT_EQ(v[i].m_u32Colour, (i >= 4 ? 0x00102030u : 0x80102030u));
    }
  }
}

TEST_F(BackgroundTest, HorizonBandIsDrawnThroughTheCameraInsideAPushAndPop) {
  kwn::KwnBytes records;
  records.U8(1);
  Background(records, kKwnNullRef, 1, 0.33f, 25.0f);  // horizon 2500 high: y = 300 - 4 x 25 on this camera
  ASSERT_EQ(LoadManager(records.Take()), 1);

  GfxRaster frame{}, depth{};
  frame.m_i32Width = 800;
  frame.m_i32Height = 600;
  GfxCamera camera{};
  camera.m_pFrameBuffer = &frame;
  camera.m_pZBuffer = &depth;
  camera.m_ViewWindow = {1.0f, 0.75f};
  camera.m_fNearPlane = 0.5f;
  // The view of a camera at the origin looking along +z: x and y to 0..1 after division by z.
  camera.m_ViewMatrix.right = {0.5f, 0, 0};
  // Screen y is 0.5 - 0.667 x height / depth: a ratio of 0.25 gives 0.333, and 0.333 x 600 is the
  // 200 expected for the horizon row.
  camera.m_ViewMatrix.up = {0, -0.5f / 0.75f, 0};
  camera.m_ViewMatrix.at = {0.5f, 0.5f, 1};
  camera.m_ViewMatrix.pos = {0, 0, 0};
  m_Viewport.m_pMainCamera = &camera;
  m_Viewport.m_pFrameRaster = &frame;
  m_Viewport.m_pDepthRaster = &depth;
  m_Viewport.m_pCameraNode = new CSGMovable();

  GfxDevice& device = GfxEngineGetGlobals()->m_Device;
  const GfxDevice saved = device;
  device.m_pfnSetRenderState = &RecordSet;
  device.m_pfnGetRenderState = &RecordGet;
  device.m_pfnIm2DRenderIndexedPrimitive = &RecordDraw;
  g_recorded = Recorded();
  // Both states start at 1 because the draw sets them to 0, so the last loop can tell a popped
  // state from one left as drawn.
  g_recorded.m_States[kGfxRenderStateZTestEnable] = 1;
  g_recorded.m_States[kGfxRenderStateFogEnable] = 1;
  const std::map<std::int32_t, std::int32_t> before = g_recorded.m_States;

  const std::uint8_t colour[4] = {0xFF, 0x80, 0x00, 0xC0};
  Manager()->DrawHorizonBand(colour);
  // Restored before the first check, so an ASSERT that leaves the test early cannot leave the
  // recorders in the device. The viewport pointers are cleared too, since they name locals of this
  // test.
  device = saved;
  m_Viewport.m_pMainCamera = nullptr;
  m_Viewport.m_pFrameRaster = m_Viewport.m_pDepthRaster = nullptr;

  EXPECT_EQ(g_recorded.m_i32Type, kGfxPrimitiveTriList);
  // Two triangles join the bottom row to the middle one (0 3 1, 0 2 3) and two join the middle to
  // the horizon (2 5 3, 2 4 5).
  EXPECT_EQ(g_recorded.m_Indices, (std::vector<std::uint16_t>{0, 3, 1, 0, 2, 3, 2, 5, 3, 2, 4, 5}));
  ASSERT_EQ(g_recorded.m_Vertices.size(), 6u);
  const float ys[6] = {600, 600, 398, 398, 200, 200};
  for (int i = 0; i < 6; ++i) {
    EXPECT_NEAR(g_recorded.m_Vertices[i].m_fY, ys[i], 0.05f) << "vertex " << i;
    // The reciprocal of the camera's near plane, 1 / 0.5.
    EXPECT_FLOAT_EQ(g_recorded.m_Vertices[i].m_fRecipW, 2.0f);
  }
  const std::map<std::int32_t, std::int32_t> expected = {
      {kGfxRenderStateZTestEnable, 0}, {kGfxRenderStateZWriteEnable, 0},       {kGfxRenderStateCullMode, 1},
      {kGfxRenderStateSrcBlend, 5},    {kGfxRenderStateDestBlend, 6},          {kGfxRenderStateFogEnable, 0},
      {kGfxRenderStateVertexAlphaEnable, 1}};
  for (const auto& [state, value] : expected) EXPECT_EQ(g_recorded.m_StatesAtDraw[state], value) << "state " << state;
  for (const auto& [state, value] : before) EXPECT_EQ(g_recorded.m_States[state], value) << "state " << state << " popped";
}

// The renderer's camera sync sets the background camera's far clip from
// sector 0's distance (none: 0.001) over the camera service's share, and its
// fog plane between the clips when the record's flag bit 2 asks.
TEST_F(BackgroundTest, BackgroundCameraClipFollowsTheRecord) {
  struct Case {
    float m_fDistance;
    std::uint32_t m_u32Flags;
    float m_fShare, m_fFogStart;
    float m_fFar, m_fFogPlane;
  };
  // The far values equal 2 x distance x 100 / share: 2 x 50 x 100 / 50 = 200. The first row's
  // 10000 counts as no distance, so 2 x 0.001 = 0.002.
  const Case cases[] = {
      {10000.0f, 0, 100.0f, 0.01f, 0.002f, 0.01f},  // no distance: the far clip is not raised
      {50.0f, 0, 100.0f, 0.01f, 100.0f, 0.01f},
      {50.0f, 0, 50.0f, 0.01f, 200.0f, 0.01f},
      {50.0f, 0, 0.0f, 0.01f, 100.0f, 0.01f},        // a share of 0 or less counts as 100
      {50.0f, 0, 100.0f, 20.0f, 100.0f, 20.0f},       // fog start x main far x 0.01
      {300.0f, 0x4, 100.0f, 0.01f, 600.0f, 105.0f},  // 100 + 0.01 x (600 - 100)
      {300.0f, 0x4, 100.0f, 1.0f, 600.0f, 599.999f}, // lowered to the far clip less 0.001
  };
  GfxCamera* main = GfxCameraCreate();
  GfxCamera* background = GfxCameraCreate();
  GfxFrame* frame = GfxFrameCreate();
  ASSERT_TRUE(main && background && frame);
  GfxCameraSetFrame(main, frame);
  GfxCameraSetFarClip(main, 100.0f);
  m_Viewport.m_pMainCamera = main;
  m_Viewport.m_pBackgroundCamera = background;
  m_pRenderer->m_pViewport = &m_Viewport;
  for (const Case& c : cases) {
    kwn::KwnBytes records;
    records.U8(1).Ref(kKwnNullRef).U32(0).F32(0.33f).F32(0.0f).F32(c.m_fDistance).U32(c.m_u32Flags);
    ASSERT_EQ(LoadManager(records.Take()), 1);
    m_pRenderer->m_CameraFog.m_fBackgroundFarShare = c.m_fShare;
    m_pRenderer->m_CameraFog.m_fBackgroundFogStart = c.m_fFogStart;
    m_pRenderer->Resync();
    EXPECT_NEAR(background->m_fFarPlane, c.m_fFar, c.m_fFar * 1e-5f) << "distance " << c.m_fDistance;
    EXPECT_NEAR(background->m_fNearPlane, c.m_fFar * 0.001f, c.m_fFar * 1e-8f);
    EXPECT_NEAR(background->m_fFogPlane, c.m_fFogPlane, c.m_fFogPlane * 1e-6f) << "distance " << c.m_fDistance;
    EXPECT_EQ(GfxCameraGetFrame(background), frame) << "the background camera sees from the main camera's frame";
  }
  m_pRenderer->m_pViewport = nullptr;
  m_Viewport.m_pMainCamera = m_Viewport.m_pBackgroundCamera = nullptr;
  // Both cameras hold the same frame, so it is taken off each before they are destroyed and is
  // itself destroyed last.
  GfxCameraSetFrame(main, nullptr);
  GfxCameraSetFrame(background, nullptr);
  GfxCameraDestroy(main);
  GfxCameraDestroy(background);
  GfxFrameDestroy(frame);
}

}  // namespace
}  // namespace sgtest
