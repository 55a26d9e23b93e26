/*
 * Follows one camera through two worlds and out again. Joining a world makes the next frame sync
 * fill the camera's visible-sector list, and the camera's begin and end update callbacks then set
 * and clear the engine's current world. The test installs its own callbacks before the camera
 * joins, because the begin one is compared again after it leaves. The steps build on one another,
 * so their order matters.
 */
#include <gtest/gtest.h>

#include "gfx/core/camera.h"
#include "gfx/core/frame.h"
#include "gfx/core/math_matrix.h"
#include "gfx/world/world.h"
#include "gfx/world/world_camera.h"
#include "tests/gfx/world/geometry_test_support.h"

namespace {

struct WorldCameraTest : worldtest::WorldFixture {
  bool AttachPlugins() override { return GfxWorldObjectPluginAttach() == 1; }
};

GfxWorld* g_pWorldCameraSeenWorld = nullptr;
// Notes the current world from inside the update, since the pointer is null again once the update
// has ended.
GfxCamera* WorldCameraTestBegin(GfxCamera* camera) {
  g_pWorldCameraSeenWorld = g_pGfxEngineGlobals->m_pCurrentWorld;
  return camera;
}
GfxCamera* WorldCameraTestEnd(GfxCamera* camera) { return camera; }

TEST_F(WorldCameraTest, CameraSeesTheSectorItLooksAtAndBracketsTheCurrentWorld) {
  const GfxBBox everywhere{{1000.0f, 1000.0f, 1000.0f}, {-1000.0f, -1000.0f, -1000.0f}};
  // Default cameras look along +z from the frame's origin; this box lies
  // behind it.
  const GfxBBox behind{{1.0f, 1.0f, -50.0f}, {-1.0f, -1.0f, -60.0f}};
  GfxWorld* world = GfxWorldCreate(&everywhere);
  GfxWorld* back = GfxWorldCreate(&behind);
  GfxCamera* camera = GfxCameraCreate();
  ASSERT_NE(camera, nullptr);
  GfxFrame* frame = GfxFrameCreate();
  GfxCameraSetFrame(camera, frame);
  camera->m_pfnBeginUpdate = WorldCameraTestBegin;
  camera->m_pfnEndUpdate = WorldCameraTestEnd;
  // Kept to show that leaving a world, or trying to leave one the camera isn't in, ends with this
  // same callback in place.
  const GfxFrameObjectSyncCallback ownSync = camera->m_Object.m_pfnSync;

  EXPECT_EQ(GfxWorldRemoveCamera(world, camera), nullptr) << "a camera in no world";
  EXPECT_EQ(camera->m_Object.m_pfnSync, ownSync);

  ASSERT_EQ(GfxWorldAddCamera(world, camera), world);
  EXPECT_EQ(GfxCameraGetWorld(camera), world);
  GfxFrameSyncDirtyList();
  ASSERT_EQ(GfxCameraGetNumVisibleSectors(camera), 1);
  EXPECT_EQ(GfxCameraGetVisibleSector(camera, 0), world->m_pRootSector);
  EXPECT_EQ(GfxCameraGetVisibleSector(camera, 1), nullptr);

  // The counter is 16 bits wide, so the expected value is cast back: after 65535 comes 0, not
  // 65536.
  const std::uint16_t renderFrame = g_pGfxEngineGlobals->m_u16RenderFrame;
  camera->m_pfnBeginUpdate(camera);
  EXPECT_EQ(g_pWorldCameraSeenWorld, world);
  EXPECT_EQ(g_pGfxEngineGlobals->m_u16RenderFrame, static_cast<std::uint16_t>(renderFrame + 1));
  camera->m_pfnEndUpdate(camera);
  EXPECT_EQ(g_pGfxEngineGlobals->m_pCurrentWorld, nullptr);

  // No removal comes first: adding to a second world takes the camera over.
  ASSERT_EQ(GfxWorldAddCamera(back, camera), back);
  GfxFrameSyncDirtyList();
  EXPECT_EQ(GfxCameraGetNumVisibleSectors(camera), 0);

  EXPECT_EQ(GfxWorldRemoveCamera(back, camera), back);
  EXPECT_EQ(GfxCameraGetWorld(camera), nullptr);
  EXPECT_EQ(camera->m_Object.m_pfnSync, ownSync);
  EXPECT_EQ(camera->m_pfnBeginUpdate, WorldCameraTestBegin);

  // A camera destroyed while in a world leaves it first.
  ASSERT_EQ(GfxWorldAddCamera(world, camera), world);
  GfxCameraDestroy(camera);
  GfxFrameSyncDirtyList();
  GfxFrameDestroy(frame);
  GfxWorldDestroy(back);
  GfxWorldDestroy(world);
}

}  // namespace
