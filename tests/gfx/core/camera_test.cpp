/*
 * Checks the camera against an engine running on a test device whose calls can be traced or
 * refused. The fixture starts the engine, registers a counting plugin and attaches one camera to
 * one frame; setters then change camera fields and mark that frame dirty, and a sync derives the
 * view matrix, frustum corners, planes and bounding box from both. Most tests therefore follow the
 * order set, sync, compare, with helpers that project points and map depths from the derived
 * values. The later tests cover the update bracket, presenting, refusals by the device and the
 * link between camera and frame.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine_fixture.h"
#include "gfx/core/camera.h"
#include "gfx/core/device.h"
#include "gfx/core/frame.h"
#include "gfx/core/math_matrix.h"
#include "gfx/core/raster.h"
#include "gfx/core/vector.h"

namespace {

// Raised and lowered by the two plugin callbacks below. TearDown() expects 0, so a test that
// creates an extra camera and forgets to destroy it fails there.
std::int32_t g_i32CameraPluginLive = 0;

void* CameraPluginConstruct(void* object, std::int32_t, std::int32_t) {
  ++g_i32CameraPluginLive;
  return object;
}

void* CameraPluginDestruct(void* object, std::int32_t, std::int32_t) {
  --g_i32CameraPluginLive;
  return object;
}

float Dot(const GfxV3d& a, const GfxV3d& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// Where the view matrix puts a world point on the screen (0..1 across the
// view window) and its distance along the view direction.
GfxV3d Project(const GfxCamera* camera, const GfxV3d& point) {
  GfxV3d v;
  GfxV3dTransformPoint(&v, &point, &camera->m_ViewMatrix);
  // Perspective needs the divide by the view distance, which stays in z. A parallel view matrix
  // already yields screen coordinates.
  if (camera->m_i32Projection == kGfxCameraPerspective) return GfxV3d{v.x / v.z, v.y / v.z, v.z};
  return v;
}

// Depth the device gets for a point at the given distance.
float Depth(const GfxCamera* camera, float distance) {
  // Perspective depth is linear in 1/distance, parallel depth in the distance itself. With near
  // 0.05 and far 10 the reciprocals are 20 and 0.1, so a scale near -0.0502 and a shift near
  // 1.0049 map them to 0.0001 and 0.9999.
  const float mapped = camera->m_i32Projection == kGfxCameraPerspective ? 1.0f / distance : distance;
  return camera->m_fZScale * mapped + camera->m_fZShift;
}

void ExpectNear(const GfxV3d& actual, const GfxV3d& expected, float tolerance = 1e-4f) {
  EXPECT_NEAR(actual.x, expected.x, tolerance);
  EXPECT_NEAR(actual.y, expected.y, tolerance);
  EXPECT_NEAR(actual.z, expected.z, tolerance);
}

struct CameraTest : gfxtest::EngineFixture {
  void SetUp() override {
    gfxtest::EngineFixture::SetUp();
    GfxFrameDirtyListEnabled = 1;
    g_i32CameraPluginLive = 0;
    const GfxMemoryFunctions functions = gfxtest::CountingFunctions();
    ASSERT_EQ(GfxEngineInit(&functions, 0, 0), 1);
    // Registered before any camera exists, so the construct callback sees every camera of the
    // test. The returned offset must be at least the size of the camera struct, as plugin data
    // lies behind it.
    ASSERT_GE(GfxCameraRegisterPlugin(8, 0x7300, CameraPluginConstruct, CameraPluginDestruct, nullptr),
              static_cast<std::int32_t>(sizeof(GfxCamera)));
    ASSERT_EQ(GfxEngineOpen(&m_iWindow), 1);
    ASSERT_EQ(GfxEngineStart(), 1);
    m_pCamera = GfxCameraCreate();
    m_pFrame = GfxFrameCreate();
    ASSERT_TRUE(m_pCamera && m_pFrame);
    GfxCameraSetFrame(m_pCamera, m_pFrame);
  }
  void TearDown() override {
    // The camera goes before the frame it is attached to. The live count is checked while the
    // engine is still up, after the last camera is gone.
    if (m_pCamera != nullptr) GfxCameraDestroy(m_pCamera);
    if (m_pFrame != nullptr) GfxFrameDestroy(m_pFrame);
    EXPECT_EQ(g_i32CameraPluginLive, 0);
    gfxtest::EngineFixture::TearDown();
  }

  // Brings the derived data up to date the way rendering does.
  void Sync() { GfxFrameSyncDirtyList(); }

  // A pose that is neither axis-aligned nor at the origin: the camera looks
  // along world +x (rotated 90 degrees about y) from (3, 1, -2).
  void Place() {
    const GfxV3d yAxis{0.0f, 1.0f, 0.0f};
    const GfxV3d position{3.0f, 1.0f, -2.0f};
    // Replace discards any earlier pose, and the translation is applied after the rotation. In the
    // other order the position itself would be turned about the y axis and the camera would not
    // end up at (3, 1, -2).
    GfxFrameRotate(m_pFrame, &yAxis, 90.0f, kGfxCombineReplace);
    GfxFrameTranslate(m_pFrame, &position, kGfxCombinePostConcat);
    Sync();
  }

  GfxCamera* m_pCamera = nullptr;
  GfxFrame* m_pFrame = nullptr;
};

TEST_F(CameraTest, NewCameraHasTheDefaultsAndItsDepthMapping) {
  GfxCamera* camera = m_pCamera;
  EXPECT_EQ(camera->m_Object.m_Header.m_u8Type, kGfxObjectTypeCamera);
  EXPECT_EQ(camera->m_i32Projection, kGfxCameraPerspective);
  EXPECT_FLOAT_EQ(camera->m_fNearPlane, 0.05f);
  EXPECT_FLOAT_EQ(camera->m_fFarPlane, 10.0f);
  EXPECT_FLOAT_EQ(camera->m_fFogPlane, 5.0f);
  EXPECT_FLOAT_EQ(camera->m_ViewWindow.x, 1.0f);
  EXPECT_FLOAT_EQ(camera->m_RecipViewWindow.y, 1.0f);
  EXPECT_EQ(camera->m_pFrameBuffer, nullptr);
  EXPECT_EQ(camera->m_pfnBeginUpdate, GfxCameraDefaultBeginUpdate);
  EXPECT_EQ(g_i32CameraPluginLive, 1);
  EXPECT_NEAR(Depth(camera, 0.05f), 0.0001f, 1e-6f);
  EXPECT_NEAR(Depth(camera, 10.0f), 0.9999f, 1e-6f);
}

TEST_F(CameraTest, DepthMappingFollowsProjectionAndClipPlanes) {
  struct Case {
    std::int32_t projection;
    float nearClip;
    float farClip;
  };
  const Case cases[] = {{kGfxCameraPerspective, 1.0f, 100.0f}, {kGfxCameraParallel, 0.05f, 10.0f},
                        {kGfxCameraParallel, 2.0f, 50.0f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "projection " << c.projection << " near " << c.nearClip);
    ASSERT_EQ(GfxCameraSetProjection(m_pCamera, c.projection), m_pCamera);
    GfxCameraSetNearClip(m_pCamera, c.nearClip);
    GfxCameraSetFarClip(m_pCamera, c.farClip);
    EXPECT_NEAR(Depth(m_pCamera, c.nearClip), 0.0001f, 1e-5f);
    EXPECT_NEAR(Depth(m_pCamera, c.farClip), 0.9999f, 1e-5f);
  }
}

TEST_F(CameraTest, InvalidProjectionIsRecordedAndChangesNothing) {
  // Takes out any error recorded earlier, so the one read below must come from the rejected call.
  gfxtest::TakeError();
  const float scale = m_pCamera->m_fZScale;
  EXPECT_EQ(GfxCameraSetProjection(m_pCamera, 3), nullptr);
  const GfxError error = gfxtest::TakeError();
  EXPECT_EQ(error.m_i32Code, kGfxErrorInvalidEnum);
  EXPECT_EQ(m_pCamera->m_i32Projection, kGfxCameraPerspective);
  // Compared exactly: a rejected projection must not even recompute the depth mapping.
  EXPECT_EQ(m_pCamera->m_fZScale, scale);
}

TEST_F(CameraTest, SettersOnlyMarkTheFrameAndTheFrustumFollowsAtSync) {
  // Clears the dirty flags left by the set-up, so the flags checked below come from the view
  // window setter alone.
  Sync();
  const GfxV2d window{2.0f, 0.5f};
  GfxCameraSetViewWindow(m_pCamera, &window);
  EXPECT_FLOAT_EQ(m_pCamera->m_RecipViewWindow.x, 0.5f);
  EXPECT_FLOAT_EQ(m_pCamera->m_RecipViewWindow.y, 2.0f);
  EXPECT_EQ(GfxFrameGetDirtyFlags(m_pFrame), kGfxFrameHierarchyDirty);
  // Corner 4 is on the far plane, where the half width is window times distance: 1 * 10 = 10
  // before the sync. Afterwards the new window gives 2 * 10 = 20 and 0.5 * 10 = 5.
  EXPECT_NEAR(m_pCamera->m_aFrustumCorners[4].x, 10.0f, 1e-4f) << "nothing recomputed before the sync";
  Sync();
  ExpectNear(m_pCamera->m_aFrustumCorners[4], GfxV3d{20.0f, 5.0f, 10.0f});

  // Detached: the setters work on the fields alone.
  GfxCamera* loose = GfxCameraCreate();
  GfxCameraSetViewWindow(loose, &window);
  GfxCameraSetNearClip(loose, 0.5f);
  EXPECT_FLOAT_EQ(loose->m_fNearPlane, 0.5f);
  GfxCameraDestroy(loose);
}

TEST_F(CameraTest, ViewMatrixMapsTheViewWindowOntoTheUnitSquare) {
  Place();
  const GfxMatrix* world = GfxFrameGetWorldMatrix(m_pFrame);
  const GfxV3d& c = world->pos;
  const GfxV3d& a = world->at;
  // The view centre, at any distance, lands in the middle of the screen.
  const GfxV3d centre{c.x + 4.0f * a.x, c.y + 4.0f * a.y, c.z + 4.0f * a.z};
  ExpectNear(Project(m_pCamera, centre), GfxV3d{0.5f, 0.5f, 4.0f});
  // Corner 0 lies toward +right and +up; the screen runs from -right to +right
  // mirrored, so it lands at (0, 0); corner 2 at (1, 1).
  ExpectNear(Project(m_pCamera, m_pCamera->m_aFrustumCorners[0]), GfxV3d{0.0f, 0.0f, 0.05f});
  // Corner 6 is the far counterpart of corner 2. The larger coordinates there lose some precision,
  // hence the wider tolerance.
  ExpectNear(Project(m_pCamera, m_pCamera->m_aFrustumCorners[6]), GfxV3d{1.0f, 1.0f, 10.0f}, 1e-3f);

  GfxCameraSetProjection(m_pCamera, kGfxCameraParallel);
  Sync();
  ExpectNear(Project(m_pCamera, centre), GfxV3d{0.5f, 0.5f, 4.0f});
  ExpectNear(Project(m_pCamera, m_pCamera->m_aFrustumCorners[2]), GfxV3d{1.0f, 1.0f, 0.05f});
}

// Every corner must lie on or inside every plane; each plane must pass
// through its corners.
void ExpectConsistentFrustum(const GfxCamera* camera) {
  for (int p = 0; p < 6; ++p) {
    const GfxFrustumPlane& plane = camera->m_aFrustumPlanes[p];
    EXPECT_NEAR(Dot(plane.m_Normal, plane.m_Normal), 1.0f, 1e-3f) << "plane " << p;
    for (int k = 0; k < 8; ++k)
      EXPECT_LE(Dot(plane.m_Normal, camera->m_aFrustumCorners[k]) - plane.m_fDistance, 1e-3f)
          << "plane " << p << " corner " << k;
    EXPECT_EQ(plane.m_au8Sign[0], plane.m_Normal.x >= 0.0f ? 1 : 0);
    EXPECT_EQ(plane.m_au8Sign[2], plane.m_Normal.z >= 0.0f ? 1 : 0);
  }
  // The corners that span each plane.
  const int onPlane[6][4] = {{4, 5, 6, 7}, {0, 1, 2, 3}, {1, 2, 5, 6}, {0, 1, 4, 5}, {0, 3, 4, 7}, {2, 3, 6, 7}};
  for (int p = 0; p < 6; ++p) {
    const GfxFrustumPlane& plane = camera->m_aFrustumPlanes[p];
    for (const int k : onPlane[p])
      EXPECT_NEAR(Dot(plane.m_Normal, camera->m_aFrustumCorners[k]), plane.m_fDistance, 1e-3f)
          << "plane " << p << " corner " << k;
  }
  const GfxBBox& box = camera->m_FrustumBoundBox;
  for (const GfxV3d& corner : camera->m_aFrustumCorners) {
    EXPECT_LE(corner.x, box.m_Sup.x);
    EXPECT_GE(corner.y, box.m_Inf.y);
  }
}

TEST_F(CameraTest, FrustumPlanesBoundTheCornersForBothProjections) {
  const GfxV2d window{0.75f, 0.5f};
  GfxCameraSetViewWindow(m_pCamera, &window);
  GfxCameraSetFarClip(m_pCamera, 20.0f);
  for (const std::int32_t projection : {kGfxCameraPerspective, kGfxCameraParallel}) {
    // The second offset makes the frustum lopsided, which catches side planes that are derived by
    // mirroring one another.
    for (const GfxV2d offset : {GfxV2d{0.0f, 0.0f}, GfxV2d{0.3f, -0.2f}}) {
      SCOPED_TRACE(testing::Message() << "projection " << projection << " offset " << offset.x);
      GfxCameraSetProjection(m_pCamera, projection);
      GfxCameraSetViewOffset(m_pCamera, &offset);
      Place();
      ExpectConsistentFrustum(m_pCamera);
      const GfxV3d& at = GfxFrameGetWorldMatrix(m_pFrame)->at;
      ExpectNear(m_pCamera->m_aFrustumPlanes[kGfxFrustumFar].m_Normal, at);
      ExpectNear(m_pCamera->m_aFrustumPlanes[kGfxFrustumNear].m_Normal, GfxV3d{-at.x, -at.y, -at.z});
    }
  }
}

TEST_F(CameraTest, ViewOffsetShearsThePerspectiveFrustumAboutDistanceOne) {
  Sync();
  // A copy of the whole struct, because the next sync overwrites the corners in place.
  const GfxCamera before = *m_pCamera;
  // With no offset the frustum is symmetric about the view axis (+z here).
  EXPECT_FLOAT_EQ(before.m_aFrustumCorners[4].x, -before.m_aFrustumCorners[5].x);
  EXPECT_FLOAT_EQ(before.m_aFrustumCorners[4].y, -before.m_aFrustumCorners[7].y);

  const GfxV2d offset{1.0f, 0.0f};
  GfxCameraSetViewOffset(m_pCamera, &offset);
  Sync();
  for (int k = 0; k < 8; ++k) {
    const float s = k < 4 ? 0.05f : 10.0f;
    const GfxV3d& old = before.m_aFrustumCorners[k];
    // An offset of 1 moves a corner at distance s by s - 1 in x: -0.95 on the near plane and +9 on
    // the far plane. At distance 1 nothing would move.
    ExpectNear(m_pCamera->m_aFrustumCorners[k], GfxV3d{old.x + (s - 1.0f), old.y, old.z});
  }
}

TEST_F(CameraTest, SphereTestAgainstTheFrustum) {
  Place();  // looking along +x from (3, 1, -2); near 0.05, far 10, 90-degree view
  struct Case {
    const char* what;
    GfxSphere sphere;
    // 0 means outside, 1 crossing a plane and 2 fully inside. The sphere at (5, 1, 0) is 2 ahead
    // and 2 to the side, exactly on the side plane of a 90-degree view, so it crosses; at (5, 1,
    // 3) it is about 2.1 from that plane with radius 1, so it is out.
    std::int32_t expected;
  };
  const Case cases[] = {
      {"on the camera, smaller than the near distance", {{3.0f, 1.0f, -2.0f}, 0.01f}, 0},
      {"on the camera, reaching past the near plane", {{3.0f, 1.0f, -2.0f}, 0.1f}, 1},
      {"far beyond the far clip", {{30.0f, 1.0f, -2.0f}, 1.0f}, 0},
      {"reaching over the far plane", {{13.0f, 1.0f, -2.0f}, 0.5f}, 1},
      {"in the middle of the view", {{8.0f, 1.0f, -2.0f}, 1.0f}, 2},
      {"behind the camera", {{1.0f, 1.0f, -2.0f}, 0.5f}, 0},
      {"beside the view", {{5.0f, 1.0f, 3.0f}, 1.0f}, 0},
      {"across a side plane", {{5.0f, 1.0f, 0.0f}, 0.5f}, 1},
      {"above the view", {{5.0f, 6.0f, -2.0f}, 1.0f}, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(GfxCameraFrustumTestSphere(m_pCamera, &c.sphere), c.expected) << c.what;
}

// Writes its own entry into the device trace, so a single list shows whether the sync ran before
// or after the device calls.
GfxFrameObject* TraceSync(GfxFrameObject* object) {
  GfxStandInDeviceTraceEvent("sync");
  return object;
}

TEST_F(CameraTest, BeginAndEndUpdateSyncFirstThenCallTheDeviceInOrder) {
  GfxFrameObject probe{};
  // The probe is built by hand, so its link must be initialised before it can join the frame's
  // object list.
  GfxLinkInitHead(&probe.m_InFrame);
  probe.m_pfnSync = TraceSync;
  GfxObjectSetFrame(&probe, m_pFrame);
  GfxStandInDeviceSetTracing(true);

  EXPECT_EQ(GfxCameraBeginUpdate(m_pCamera), m_pCamera);
  EXPECT_EQ(GfxEngineGetGlobals()->m_pCurrentCamera, m_pCamera);
  const std::uint8_t black[4] = {0, 0, 0, 255};
  EXPECT_EQ(GfxCameraClear(m_pCamera, black, kGfxCameraClearImage | kGfxCameraClearZ), m_pCamera);
  EXPECT_EQ(GfxCameraEndUpdate(m_pCamera), m_pCamera);
  EXPECT_EQ(GfxEngineGetGlobals()->m_pCurrentCamera, nullptr);
  // There is one sync entry, ahead of the device's begin, clear and end; clearing and ending do
  // not sync again.
  EXPECT_EQ(GfxStandInDeviceTrace(), (std::vector<std::string>{"sync", "std 1", "std 21", "std 10"}));
  // The probe lives on the stack and has to leave the frame's list before it goes out of scope.
  GfxObjectRemoveFromFrame(&probe);
}

TEST_F(CameraTest, DeviceRefusalsLeaveTheCurrentCameraAsTheyFound) {
  // A refusal stays in force until it is switched off, as done for the end call further down.
  GfxStandInDeviceRefuseStandardFunction(kGfxStdCameraBeginUpdate, true);
  EXPECT_EQ(GfxCameraBeginUpdate(m_pCamera), nullptr);
  EXPECT_EQ(GfxEngineGetGlobals()->m_pCurrentCamera, m_pCamera) << "a refused begin keeps the camera current";

  GfxStandInDeviceRefuseStandardFunction(kGfxStdCameraEndUpdate, true);
  EXPECT_EQ(GfxCameraEndUpdate(m_pCamera), nullptr);
  EXPECT_EQ(GfxEngineGetGlobals()->m_pCurrentCamera, m_pCamera);

  // End without a successful begin still reaches the device and, when it
  // accepts, clears the current camera.
  GfxStandInDeviceRefuseStandardFunction(kGfxStdCameraEndUpdate, false);
  GfxStandInDeviceSetTracing(true);
  EXPECT_EQ(GfxCameraEndUpdate(m_pCamera), m_pCamera);
  EXPECT_EQ(GfxStandInDeviceTrace(), (std::vector<std::string>{"std 10"}));
  EXPECT_EQ(GfxEngineGetGlobals()->m_pCurrentCamera, nullptr);
}

TEST_F(CameraTest, ShowRasterPresentsTheFrameBuffer) {
  m_pCamera->m_pFrameBuffer = GfxRasterCreate(64, 32, 32, GfxRasterTypeCamera);
  ASSERT_NE(m_pCamera->m_pFrameBuffer, nullptr);
  EXPECT_EQ(GfxCameraShowRaster(m_pCamera, &m_iWindow, 0), m_pCamera);
  EXPECT_EQ(GfxStandInDeviceFramesShown(), 1);
  GfxStandInDeviceRefuseStandardFunction(kGfxStdRasterShowRaster, true);
  EXPECT_EQ(GfxCameraShowRaster(m_pCamera, &m_iWindow, 0), nullptr);
  // The test made this raster and releases it itself, before TearDown() destroys the camera.
  GfxRasterDestroy(m_pCamera->m_pFrameBuffer);
}

TEST_F(CameraTest, DestroyUnlinksFromTheFrame) {
  GfxCamera* second = GfxCameraCreate();
  GfxCameraSetFrame(second, m_pFrame);
  // New objects join at the front of the frame's list, so the second camera comes first until it
  // is destroyed.
  EXPECT_EQ(m_pFrame->m_Objects.m_pNext, &second->m_Object.m_InFrame);
  GfxCameraDestroy(second);
  EXPECT_EQ(m_pFrame->m_Objects.m_pNext, &m_pCamera->m_Object.m_InFrame);
  // The list is circular: the last object's link points back to the list head in the frame, not to
  // null.
  EXPECT_EQ(m_pCamera->m_Object.m_InFrame.m_pNext, &m_pFrame->m_Objects);
}

}  // namespace
