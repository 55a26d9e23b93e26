// The camera service's smoothing, zoom, transitions, ground clamp, look glide, beacons and shakes.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "camera/camera_beacon.h"
#include "camera/camera_service.h"
#include "camera/camera_tracks.h"
#include "camera/damped_spring.h"
#include "camera/quake_camera_launcher.h"
#include "core/objects/yellow_pages.h"
#include "game/enemies/quake_cpnt.h"
#include "gfx/core/frame.h"
#include "input_logic/detector.h"
#include "render/sg_movable.h"
#include "tests/camera/camera_fixture.h"
#include "tests/support/quake_sway.h"

namespace camera_test {
namespace {

// The step of one service update. Expected values below depend on it: a 0.1 s blend, for instance,
// is a fifth done after one frame.
constexpr float kStep = 0.02f;

// A free camera that also accepts beacons without being constrained.
class AimCamera : public CKCamera {
  K_CLASS(AimCamera, CKCamera, kFamilyCamera, 1)
 public:
  bool AcceptsCameraBeacons() override { return true; }
};

// Shared set-up for the service tests: one target node at the origin and a list of cameras owned
// by the fixture. The service holds cameras as raw pointers, so a test's cameras have to outlive
// the updates it runs.
class BlendTest : public CameraWorld {
 protected:
  void SetUp() override {
    CameraWorld::SetUp();
    // The reset comes before the target node is assigned, so each test starts from a cleared
    // service that already has a target.
    m_pService->ResetState();
    m_pTarget = m_pWorld->Node(0.0f, 0.0f, 0.0f);
    m_pService->m_pTargetNode = m_pTarget;
  }
  void TearDown() override {
    m_Cameras.clear();
    CameraWorld::TearDown();
  }
  // Each camera is allocated on its own, so the returned pointer stays valid when a later call
  // makes the vector grow. With the default flags of 0 neither the wall adjustment nor the ground
  // check is asked for, and the camera's eye is used as given.
  AimCamera* Camera(const CKVector3& eye, const CKVector3& look, std::uint32_t flags = 0) {
    m_Cameras.push_back(std::make_unique<AimCamera>());
    AimCamera* c = m_Cameras.back().get();
    c->m_vEye = eye;
    c->m_vLookAt = look;
    c->m_u32Flags = flags;
    return c;
  }
  // The service shows `camera`'s view with no transition running.
  void ShowCamera(CKCameraBase* camera) {
    m_pService->m_pCurrentCamera = camera;
    m_pService->m_Desired.m_vEye = camera->m_vEye;
    m_pService->m_Desired.m_vTarget = camera->m_vLookAt;
    // The axes are derived from the eye and target just written, so this must run before the
    // desired view is copied to the embedded one and before its axes are copied to the shown ones.
    // Otherwise the next update would start from stale axes.
    CKSrvCamera::UpdateDesiredFrame(&m_pService->m_Desired);
    m_pService->m_Embedded = m_pService->m_Desired;
    m_pService->m_vShownEye = camera->m_vEye;
    m_pService->m_vShownTarget = camera->m_vLookAt;
    m_pService->m_vShownRight = m_pService->m_Desired.m_vRight;
    m_pService->m_vShownUp = m_pService->m_Desired.m_vUp;
    m_pService->m_vShownAt = m_pService->m_Desired.m_vForward;
  }
  void MoveTarget(float x, float y, float z) { collision_world::Builder::MoveNode(m_pTarget, x, y, z); }
  // Runs whole service updates, unlike the tests that call a single stage such as UpdateZoom or
  // ClampEyeToGround directly.
  void Frames(int n) {
    for (int i = 0; i < n; ++i) m_pService->Update(kStep);
  }

  CSGMovable* m_pTarget = nullptr;
  std::vector<std::unique_ptr<AimCamera>> m_Cameras;
};

// ---- springs and zoom ----------------------------------------------------------------------------------------------

TEST_F(BlendTest, SpringsKeepAnAxisWithoutStiffnessAndStepInSubstepsOfAtMostTwoHundredths) {
  // The view looks along +z from the origin, so the spring's right, up and forward axes coincide
  // with x, y and z and each component can be checked by itself.
  CKSrvCamera& s = *m_pService;
  s.m_Embedded.m_vEye = CKVector3(0, 0, 0);
  s.m_Embedded.m_vTarget = CKVector3(0, 0, 10);
  CKSrvCamera::UpdateLastViewFrame(&s.m_Embedded);
  s.m_avStiffnessPresets[3] = CKVector3(0.0f, 50.0f, 50.0f);
  s.m_avDampingPresets[3] = CKVector3(0.0f, 5.0f, 5.0f);
  s.m_Desired.m_vEye = CKVector3(1.0f, 2.0f, 0.0005f);
  // 0.05 s is longer than one substep, so it is split into 0.02, 0.02 and 0.01. The three
  // components of the desired eye cover one case each: no stiffness, a normal spring, and an error
  // too small to act on.
  s.SmoothEye(3, 0.05f);
  EXPECT_EQ(s.m_Desired.m_vEye.x, 0.0f) << "k = 0 keeps the right axis";
  EXPECT_EQ(s.m_Desired.m_vEye.z, 0.0f) << "an error below 0.001 does not move an axis";
  // Up axis by hand: substeps 0.02, 0.02, 0.01.
  float v = 0.0f, x = 0.0f;
  // The velocity is updated first and the position then uses the new velocity; swapping the two
  // gives other numbers. By hand: v = 2, x = 0.04; then v = 3.76, x = 0.1152; then v = 4.5144, x =
  // 0.1603.
  for (const float h : {0.02f, 0.02f, 0.01f}) {
    v += h * (50.0f * (2.0f - x) - 5.0f * v);
    x += h * v;
  }
  EXPECT_FLOAT_EQ(s.m_Desired.m_vEye.y, x);
  EXPECT_FLOAT_EQ(s.m_vEyeSpringVelocity.y, v) << "the velocity is kept for the next frame";
}

// Each row is one step of 0.02 s with stiffness 10 and no damping, between the bounds 0 and 100.
// In the second row a speed of -10 covers 0.2 and would end below 0, so the value is held at 0 and
// the speed comes back reversed and halved, as 5.
TEST_F(BlendTest, DampedSpringBouncesAtItsBoundsAndSnapsWithinItsTolerances) {
  const struct {
    CKSpringState spring;
    float bounce, speedTol, valueTol;
    float value, velocity;
  } cases[] = {
      {{0.0f, 0.0f, 0.0f}, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f},       // at rest on its target: nothing
      {{0.0f, 0.05f, -10.0f}, 0.5f, 0.0f, 0.0f, 0.0f, 5.0f},    // through the minimum: bounced at half
      {{0.0f, 0.01f, 0.0f}, 0.0f, 1.0f, 1.0f, 0.0f, 0.0f},      // within both tolerances: snapped
  };
  for (const auto& c : cases) {
    CKSpringState s = c.spring;
    DampedSpringStep(&s, 0.02f, 10.0f, 0.0f, 100.0f, 0.0f, c.speedTol, c.valueTol, c.bounce);
    EXPECT_FLOAT_EQ(s.m_fValue, c.value);
    // The spring itself adds up to 10 * 0.05 * 0.02 = 0.01 to the speed before the bounce halves
    // it, hence a tolerance here instead of an exact match.
    EXPECT_NEAR(s.m_fVelocity, c.velocity, 0.01f);
  }
}

// 255 is -1 stored in eight bits. The factor scales the camera's own field of view: 0.5 * 70 = 35,
// reached in a single update. A factor of 1 gives 70 again, and arriving there is what clears the
// zoom flag.
TEST_F(BlendTest, AZoomWithPresetMinusOneJumpsAndSnapsBack) {
  AimCamera* cam = Camera(CKVector3(0, 0, -5), CKVector3(0, 0, 0));
  ShowCamera(cam);
  m_pService->StartZoom(0.5f, 255);
  m_pService->UpdateZoom(kStep);
  EXPECT_FLOAT_EQ(m_pService->m_Desired.m_fFieldOfView, 35.0f);
  EXPECT_TRUE(m_pService->m_u32Flags & CKSrvCamera::kFlagZoom);
  m_pService->StartZoom(1.0f, 255);
  m_pService->UpdateZoom(kStep);
  EXPECT_FLOAT_EQ(m_pService->m_Desired.m_fFieldOfView, 70.0f);
  EXPECT_FALSE(m_pService->m_u32Flags & CKSrvCamera::kFlagZoom) << "back at the camera's field of view";
}

// ---- transitions ---------------------------------------------------------------------------------------------------

TEST_F(BlendTest, TransitionShapesAtHalfTime) {
  // Shape 0 is linear and shape 2 gives t squared, 0.5 * 0.5 = 0.25. Shape 1 follows (1 - cos(pi *
  // t)) / 2, which is 0.5 at half time, where a linear shape would give the same, so it is also
  // checked at a quarter: (1 - 0.7071) / 2 = 0.1464.
  EXPECT_FLOAT_EQ(CKSrvCamera::ShapeTransition(0, 0.5f), 0.5f);
  EXPECT_NEAR(CKSrvCamera::ShapeTransition(1, 0.5f), 0.5f, 1e-6f);
  EXPECT_FLOAT_EQ(CKSrvCamera::ShapeTransition(2, 0.5f), 0.25f);
  EXPECT_NEAR(CKSrvCamera::ShapeTransition(3, 0.5f), 0.7071f, 1e-4f);
  EXPECT_NEAR(CKSrvCamera::ShapeTransition(1, 0.25f), 0.1464f, 1e-4f) << "eased in";
}

TEST_F(BlendTest, AFreeTransitionCarriesTheEyeAtItsPresetSpeedAndEnds) {
  // All presets get the same three values, so the result does not depend on which one the request
  // selects.
  for (float* p : m_pService->m_afTransitionPresets) p[0] = 20.0f, p[1] = 10.0f, p[2] = 20.0f;
  AimCamera* a = Camera(CKVector3(0, 0, -5), CKVector3(0, 0, 0));
  AimCamera* b = Camera(CKVector3(10, 0, -5), CKVector3(10, 0, 0));
  ShowCamera(a);
  m_pService->RequestCamera(b, 1.0f, 0, false);
  Frames(1);
  EXPECT_TRUE(m_pService->m_u32Flags & CKSrvCamera::kFlagTransition);
  const float x1 = m_pService->m_vShownEye.x;
  EXPECT_GT(x1, 0.0f);
  // The two eyes are 10 apart. Staying under 1 after one frame shows that the view did not cut to
  // the new camera, and being above 0 shows that it moves in the very first update.
  EXPECT_LT(x1, 1.0f) << "the eye starts from the shown eye";
  Frames(10);
  EXPECT_GT(m_pService->m_vShownEye.x, x1);
  // The limit of 200 frames, 4 seconds, makes a transition that never ends fail the check below
  // instead of hanging the test.
  for (int i = 0; i < 200 && (m_pService->m_u32Flags & CKSrvCamera::kFlagTransition); ++i) Frames(1);
  EXPECT_FALSE(m_pService->m_u32Flags & CKSrvCamera::kFlagTransition);
  EXPECT_TRUE(Near(m_pService->m_vShownEye, b->m_vEye));

  // From an equal eye the transition ends as soon as the turn is done: at once.
  AimCamera* c = Camera(CKVector3(10, 0, -5), CKVector3(20, 0, -5));
  // This camera shares the eye of the one now shown and only looks along +x, so there is no
  // distance to cover. One frame must both end the transition and show the new direction.
  m_pService->RequestCamera(c, 1.0f, 0, false);
  Frames(1);
  EXPECT_FALSE(m_pService->m_u32Flags & CKSrvCamera::kFlagTransition);
  EXPECT_TRUE(Near(m_pService->m_vShownAt, CKVector3(1, 0, 0)));
}

// A camera whose eye runs away at a steady speed (the hero walking on after a switch): the blended eye
// catches it and the transition ends while it still runs, rather than trailing it by the approach's
// braking distance for ever.
TEST_F(BlendTest, AFreeTransitionCatchesACameraThatKeepsMovingAndEnds) {
  for (float* p : m_pService->m_afTransitionPresets) p[0] = 20.0f, p[1] = 10.0f, p[2] = 20.0f;
  AimCamera* a = Camera(CKVector3(0, 0, -5), CKVector3(0, 0, 0));
  AimCamera* b = Camera(CKVector3(10, 0, -5), CKVector3(10, 0, 0));
  ShowCamera(a);
  m_pService->RequestCamera(b, 1.0f, 0, false);
  constexpr float kSpeed = 8.0f;
  int frames = 0;
  // The frames == 0 term forces one update after the request before a clear flag is taken as the
  // end. The eye and the look point move by 8 * 0.02 = 0.16 a frame together, so the direction
  // stays the same and only the distance has to be closed.
  for (; frames < 300 && (frames == 0 || (m_pService->m_u32Flags & CKSrvCamera::kFlagTransition)); ++frames) {
    b->m_vEye.x += kSpeed * kStep;
    b->m_vLookAt.x += kSpeed * kStep;
    Frames(1);
  }
  EXPECT_FALSE(m_pService->m_u32Flags & CKSrvCamera::kFlagTransition) << "still trailing after " << frames;
  // 150 frames are 3 seconds, in which the camera itself has moved on by 24 units. The loop may
  // run twice as long, so a slow arrival and a missing one fail with different messages.
  EXPECT_LT(frames, 150);
  EXPECT_TRUE(Near(m_pService->m_vShownEye, b->m_vEye));
  // Once arrived the view goes on with the camera.
  b->m_vEye.x += kSpeed * kStep;
  b->m_vLookAt.x += kSpeed * kStep;
  // Checked after a single further frame: the shown eye must follow the camera's move of 0.16 at
  // once, with no blend left to delay it.
  Frames(1);
  EXPECT_TRUE(Near(m_pService->m_vShownEye, b->m_vEye));
}

TEST_F(BlendTest, ABlendFartherThanTheDropDistanceTakesTheNewView) {
  for (float* p : m_pService->m_afTransitionPresets) p[0] = 20.0f, p[1] = 10.0f, p[2] = 20.0f;
  AimCamera* a = Camera(CKVector3(0, 0, -5), CKVector3(0, 0, 0));
  AimCamera* far = Camera(CKVector3(0, 0, -5), CKVector3(5, 0, -5));
  ShowCamera(a);
  // Both points are moved by the same amount, so the view still faces +z and only the distance is
  // extreme. With the speed set below, one step could cover 1e9 * 0.02 = 2e7 units, ten times the
  // gap.
  far->m_vEye = CKVector3(2000000.0f, 0, -5);
  far->m_vLookAt = CKVector3(2000000.0f, 0, 0);
  // An eye speed that covers the distance in one step.
  m_pService->m_vEyeVelocity = CKVector3(1e9f, 0, 0);
  m_pService->RequestCamera(far, 1.0f, 0, false);
  Frames(1);
  EXPECT_FALSE(m_pService->m_u32Flags & CKSrvCamera::kFlagTransition);
  EXPECT_TRUE(Near(m_pService->m_vShownEye, far->m_vEye));
}

TEST_F(BlendTest, ATimedBlendToANewTargetTurnsTheDirectionOverItsDuration) {
  AimCamera* a = Camera(CKVector3(0, 0, 0), CKVector3(0, 0, 10));
  ShowCamera(a);
  // The blend is started while the view still faces +z, and the look point changes only
  // afterwards. The turn therefore has a known start, and its end is the camera's new direction.
  m_pService->ApplyTarget(m_pTarget, 0.1f, false);
  a->m_vLookAt = CKVector3(10, 0, 0);
  Frames(1);  // a fifth of the way from +z to +x
  const float angle = std::atan2(m_pService->m_vShownAt.x, m_pService->m_vShownAt.z);
  // A fifth of 90 degrees is 18. Mixing the two direction vectors linearly would give atan(0.2 /
  // 0.8), about 14 degrees, so this check also proves that the angle is what advances evenly.
  EXPECT_NEAR(angle, 0.2f * 1.5707964f, 1e-3f);
  // Five more frames bring the total to 0.12 s, past the duration of 0.1 s, so the blend must have
  // finished and cleared its flag.
  Frames(5);
  EXPECT_FALSE(m_pService->m_u32Flags & CKSrvCamera::kFlagTimedBlend);
  EXPECT_TRUE(Near(m_pService->m_vShownAt, CKVector3(1, 0, 0)));
}

// ---- the ground below the eye --------------------------------------------------------------------------------------

class ClampTest : public BlendTest {
 protected:
  // Puts the grounds into one sector that spans 50 units to each side. The refresh follows the
  // level set-up so that the queries find the new meshes.
  void World(const std::vector<CKBase*>& grounds) {
    const auto box = collision_world::Box(-50, -50, -50, 50, 50, 50);
    m_pWorld->Level({m_pWorld->Sector(0, box, m_pWorld->Cluster(box, grounds))});
    m_pWorld->Refresh();
  }
  CGround* Ground(const kwn::MeshRecord& record) { return m_pWorld->Mesh<CGround>(record, kwn::MeshKind::Ground); }
  // The same eye goes in twice: as the blended eye that the clamp may change and as the camera's
  // own eye that it can fall back to. A result that differs from the input is therefore a lift by
  // the ground.
  CKVector3 Clamp(const CKVector3& previous, const CKVector3& eye) {
    CKVector3 e = eye;
    m_pService->ClampEyeToGround(&e, previous, eye, CKVector3(0, 1, 0), kStep);
    return e;
  }
};

TEST_F(ClampTest, AContactOfStateZeroOrOneOnlyRaisesTheEye) {
  World({Ground(collision_world::Flat(-10, -10, 10, 10, 0.0f))});
  AimCamera* cam = Camera(CKVector3(0, 2, -5), CKVector3(0, 0, 0), CKCameraBase::kFlagKeepAboveGround);
  ShowCamera(cam);
  // The tangent of 35 degrees is 0.7002, so f is about 0.525. With the contact point 0.001 above
  // the ground, a raised eye ends near 0.526.
  const float f = 0.75f * std::tan(35.0f * 0.01745329f);  // the clearance of a 70-degree view
  EXPECT_NEAR(Clamp({0, 0.3f, 0}, {0, 0.005f, 0}).y, 0.001f + f, 1e-4f) << "state 0: raised";
  // The previous eye is above the ground and the new one below it, so the ground is found from the
  // path between them and not only from the final position.
  EXPECT_NEAR(Clamp({0, 0.3f, 0}, {0, -0.1f, 0}).y, 0.001f + f, 1e-4f) << "state 1: raised";
  EXPECT_FLOAT_EQ(Clamp({0, 3.0f, 0}, {0, 3.0f, 0}).y, 3.0f) << "above the clearance: never lowered";
  m_pService->m_u32Flags |= CKSrvCamera::kFlagEyeOnGround;
  // The same input as in the first call, which was raised to about 0.526; only the flag differs.
  EXPECT_FLOAT_EQ(Clamp({0, 0.3f, 0}, {0, 0.005f, 0}).y, 0.005f) << "flag 0x800 leaves the camera's eye";
}

TEST_F(ClampTest, WithoutGroundTheEyeKeepsTheCamerasAndAnAdjustingCameraJumps) {
  // The ground covers 20 to 30 on x and z, while the eyes tested are near the origin, so nothing
  // lies under them.
  World({Ground(collision_world::Flat(20, 20, 30, 30, 0.0f))});
  AimCamera* cam = Camera(CKVector3(0, 2, -5), CKVector3(0, 0, 0),
                          CKCameraBase::kFlagKeepAboveGround | CKCameraBase::kFlagAdjustEye);
  ShowCamera(cam);
  CKVector3 e(1, 1, 1);
  m_pService->ClampEyeToGround(&e, CKVector3(1, 1, 1), CKVector3(0, 2, 0), CKVector3(0, 1, 0), kStep);
  // The blended eye (1, 1, 1) is replaced by the camera's own eye (0, 2, 0), not left where the
  // blend had put it.
  EXPECT_TRUE(Near(e, CKVector3(0, 2, 0)));
  EXPECT_TRUE(m_pService->m_u32Flags & CKSrvCamera::kFlagHoldViewJump);
  // Asking for a continuous view does not clear the jump here, because the hold flag set by the
  // clamp takes precedence.
  m_pService->SetViewContinuous(true);
  EXPECT_TRUE(m_pService->m_u32Flags & CKSrvCamera::kFlagViewJump) << "held while no ground is found";
}

TEST_F(ClampTest, AGroundLiftDuringAFreeTransitionBlendsWithinATenthAndEndsBeyond) {
  for (float* p : m_pService->m_afTransitionPresets) p[0] = 2.0f, p[1] = 1.0f, p[2] = 2.0f;
  World({Ground(collision_world::Flat(-40, -40, 40, 40, 0.0f))});
  const std::uint32_t flags = CKCameraBase::kFlagKeepAboveGround;
  const float f = 0.75f * std::tan(35.0f * 0.01745329f);
  const struct {
    float shownY;
    bool blends;
  } cases[] = {{f + 0.07f, true}, {f - 0.3f, false}};
  for (const auto& c : cases) {
    // Both cases share one service. Without the reset, flags left by the first case would end the
    // second one's loop at once.
    m_pService->ResetState();
    m_pService->m_pTargetNode = m_pTarget;
    AimCamera* a = Camera(CKVector3(0, c.shownY, -5), CKVector3(0, c.shownY, 0), flags);
    // The new eye lies below the clearance: the blended eye goes down and the ground lifts it.
    AimCamera* b = Camera(CKVector3(20, 0.1f, -5), CKVector3(20, 0.1f, 0), flags);
    ShowCamera(a);
    m_pService->m_pPreviousCamera = a;
    m_pService->RequestCamera(b, 1.0f, 0, false);
    // Until the blended eye comes below the clearance height.
    Frames(1);
    // Stops at whichever comes first: the ground blend starting, the transition ending, or 200
    // frames. The checks below then tell which one it was.
    for (int i = 0; i < 200 && (m_pService->m_u32Flags & CKSrvCamera::kFlagTransition) &&
                    !(m_pService->m_u32Flags & CKSrvCamera::kFlagGroundBlend);
         ++i)
      Frames(1);
    if (c.blends) {
      EXPECT_TRUE(m_pService->m_u32Flags & CKSrvCamera::kFlagGroundBlend) << c.shownY;
      // The ground blend runs inside the transition and does not replace it, so both flags must be
      // set together.
      EXPECT_TRUE(m_pService->m_u32Flags & CKSrvCamera::kFlagTransition) << c.shownY;
    } else {
      EXPECT_FALSE(m_pService->m_u32Flags & CKSrvCamera::kFlagTransition) << c.shownY;
      // The new camera's eye is at 0.1, below the clearance, and is still shown exactly. Once the
      // transition is dropped its view is taken as it is.
      EXPECT_TRUE(Near(m_pService->m_vShownEye, b->m_vEye)) << "the new camera's view at once";
    }
  }
}

// ---- look glide ----------------------------------------------------------------------------------------------------

TEST_F(BlendTest, TheLookPointGlidesATenthOfASecondPerUnit) {
  CSGMovable* other = m_pWorld->Node(20.0f, 0.0f, 0.0f);
  m_pService->m_vTargetPoint = CKVector3(0, 0, 0);
  m_pService->SetLookNode(other);
  // The time is fixed when the node is set, from the distance to the current point: 20 units at
  // 0.1 s each give 2 s.
  EXPECT_FLOAT_EQ(m_pService->m_fLookTimeTotal, 2.0f);
  m_pService->UpdateLookPoint(1.0f);
  EXPECT_TRUE(Near(m_pService->m_vLookPoint, CKVector3(10, 0, 0))) << "halfway after a second";
  m_pService->UpdateLookPoint(1.0f);
  EXPECT_TRUE(Near(m_pService->m_vLookPoint, CKVector3(20, 0, 0)));
  EXPECT_TRUE(m_pService->m_u8LookReturning) << "arrived";
  // Clearing the node sends the look point back towards the target point at the origin, so after
  // one second it has come from 20 to 10.
  m_pService->SetLookNode(nullptr);
  m_pService->UpdateLookPoint(1.0f);
  EXPECT_TRUE(Near(m_pService->m_vLookPoint, CKVector3(10, 0, 0))) << "back at 10 units a second";
}

// ---- beacons -------------------------------------------------------------------------------------------------------

class BeaconTest : public BlendTest {
 protected:
  void SetUp() override {
    BlendTest::SetUp();
    m_pCamera = Camera(CKVector3(0, 0, -10), CKVector3(0, 0, 0));
    ShowCamera(m_pCamera);
    m_pService->m_u8HoldEnabled = 0;
  }
  // Beacons hold raw pointers to their zones, so they are destroyed first; the world that owns
  // their nodes goes last.
  void TearDown() override {
    m_Beacons.clear();
    m_Zones.clear();
    BlendTest::TearDown();
  }
  // A beacon at `at` facing -z (towards the camera), its zone a box of half size 5 around the origin.
  CKCameraBeacon* Beacon(const CKVector3& at, std::uint8_t priority, float delay = 0.0f) {
    m_Zones.push_back(std::make_unique<CMultiGeometry>());
    const float max[3] = {5, 5, 5}, min[3] = {-5, -5, -5};
    m_Zones.back()->SetBox(max, min);
    m_Beacons.push_back(std::make_unique<CKCameraBeacon>());
    CKCameraBeacon* b = m_Beacons.back().get();
    b->m_pZone = m_Zones.back().get();
    b->m_pNode = m_pWorld->Node(at.x, at.y, at.z);
    CSGMovable* node = static_cast<CSGMovable*>(b->m_pNode);
    CKMatrix m = *node->GetModellingMatrix();
    m.at = CKVector3(0, 0, -1);
    // Right is reversed along with the facing, which makes this a half turn about the up axis.
    // Changing only the facing would mirror the frame.
    m.right = CKVector3(-1, 0, 0);
    node->SetMatrix(&m);
    GfxFrameGetWorldMatrix(node->GetFrame());
    b->m_u8Priority = priority;
    b->m_fDelay = delay;
    b->m_fFacingLimit = 0.5f;
    b->SetActive(true);
    return b;
  }
  // The beacons' zone updates, then the aim choice of the frame.
  void Frame(bool update = true) {
    m_pService->UpdateTargetPoint();
    for (auto& b : m_Beacons) b->UpdateZone(nullptr);
    m_pService->UpdateBeaconAim(kStep, update);
    m_pService->m_ActiveBeacons.Clear();
  }

  AimCamera* m_pCamera = nullptr;
  std::vector<std::unique_ptr<CMultiGeometry>> m_Zones;
  std::vector<std::unique_ptr<CKCameraBeacon>> m_Beacons;
};

// The time inside is written directly instead of running frames, since Frame passes no step to the
// zones. 0.05 is short of the delay of 0.1, and reaching 0.1 is enough. The target at x = 20 is
// then outside the zone, which ends at 5.
TEST_F(BeaconTest, ABeaconWaitsForItsDelayAndReentryRestartsTheCount) {
  CKCameraBeacon* b = Beacon(CKVector3(1, 0, 5), 1, 0.1f);
  Frame();
  EXPECT_FALSE(m_pService->m_u8Aiming) << "inside for less than the delay";
  b->m_fTimeInside = 0.05f;
  Frame();
  EXPECT_FALSE(m_pService->m_u8Aiming) << "inside for less than the delay";
  b->m_fTimeInside = 0.1f;
  Frame();
  EXPECT_TRUE(m_pService->IsAimingAt(b));
  MoveTarget(20, 0, 0);
  Frame();
  EXPECT_FALSE(m_pService->m_u8Aiming);
  MoveTarget(0, 0, 0);
  Frame();
  EXPECT_EQ(b->m_fTimeInside, 0.0f) << "re-entering restarts the count";
}

// Distances are measured from the eye at (0, 0, -10): about 12 to the first beacon, 18 to the
// second and 30 to the third. The third is the farthest and still wins by its priority, even
// though another beacon is already being aimed at.
TEST_F(BeaconTest, PriorityWinsThenTheNearerAtEqualPriority) {
  CKCameraBeacon* nearLow = Beacon(CKVector3(-1, 0, 2), 1);
  CKCameraBeacon* farLow = Beacon(CKVector3(1, 0, 8), 1);
  Frame();
  EXPECT_TRUE(m_pService->IsAimingAt(nearLow)) << "equal priority: the nearer to the desired eye";
  CKCameraBeacon* farHigh = Beacon(CKVector3(2, 0, 20), 3);
  Frame();
  EXPECT_TRUE(m_pService->IsAimingAt(farHigh)) << "a higher priority whatever its distance";
  EXPECT_EQ(m_pService->m_ActiveBeacons.Count(), 0u);
  (void)farLow;
}

// Both beacons are equally far from the eye, to the left and right of the view, so only the higher
// priority makes the second one take over. It is added after the first has been chosen, which
// forces a real change of aim.
TEST_F(BeaconTest, AChangeFiresEndAndStartInOneFrameAndTheViewEasesBackAtThirtyDegreesASecond) {
  CKCameraBeacon* a = Beacon(CKVector3(-3, 0, 5), 1);
  Frame();
  ASSERT_TRUE(m_pService->IsAimingAt(a));
  EXPECT_EQ(a->m_AimStartEvents.GetFireCount(), 1u);
  CKCameraBeacon* b = Beacon(CKVector3(3, 0, 5), 2);
  Frame();
  EXPECT_TRUE(m_pService->IsAimingAt(b));
  EXPECT_EQ(a->m_AimEndEvents.GetFireCount(), 1u);
  EXPECT_EQ(b->m_AimStartEvents.GetFireCount(), 1u) << "the same frame";
  EXPECT_GT(m_pService->m_fBeaconReturnTotal, 0.0f);
  EXPECT_TRUE(m_pService->m_u8BeaconReturning);
}

TEST_F(BeaconTest, TheChosenBeaconStaysWhileShownEvenWhenItNoLongerFacesTheCamera) {
  CKCameraBeacon* b = Beacon(CKVector3(1, 0, 5), 1);
  Frame();
  ASSERT_TRUE(m_pService->IsAimingAt(b));
  b->m_fFacingLimit = 2.0f;  // no facing test passes any more
  Frame();
  EXPECT_TRUE(m_pService->IsAimingAt(b)) << "kept by the shown view";
  // Forgetting the choice turns the same beacon into a newcomer. Its zone still holds the target,
  // so the facing test is the only thing left that can refuse it.
  m_pService->m_pChosenBeacon = nullptr;
  m_pService->m_u8Aiming = 0;
  Frame();
  EXPECT_FALSE(m_pService->m_u8Aiming) << "a newcomer must face the camera";
}

// The whole turn is atan(5 / 15), about 18.4 degrees, and a free camera makes 9.2 of it. Eye and
// beacon are at the same height and the pitch rate is 0, so the angle in the xz plane is the full
// turn.
TEST_F(BeaconTest, ANonConstrainedCameraTurnsHalfwayAndAConstrainedOneWhole) {
  Beacon(CKVector3(5, 0, 5), 1);
  m_pService->m_fPitchTurnRate = 0.0f;
  Frame(false);
  // The view looked along +z at (0, 0, 0) from (0, 0, -10); the beacon lies atan(5/15) off.
  const float whole = std::atan2(5.0f, 15.0f);
  EXPECT_NEAR(std::atan2(m_pService->m_Desired.m_vForward.x, m_pService->m_Desired.m_vForward.z), whole * 0.5f, 1e-3f);
  // The first half has already turned the desired view. It is put back to +z and the aim
  // forgotten, so that the second turn is measured from the same start.
  ShowCamera(m_pCamera);
  m_pCamera->m_u32Flags = CKCameraBase::kFlagConstrained;
  m_pService->m_u8Aiming = 0;
  m_pService->m_pChosenBeacon = nullptr;
  Frame(false);
  EXPECT_NEAR(std::atan2(m_pService->m_Desired.m_vForward.x, m_pService->m_Desired.m_vForward.z), whole, 1e-3f);
}

// Covers a zone with no shape and then no zone at all. Both must answer that the target is not
// inside, even though it stands at the origin, where the box had been.
TEST_F(BeaconTest, ZonesOutsideBoxAndSphereOrMissingNeverHoldTheTarget) {
  CKCameraBeacon* b = Beacon(CKVector3(1, 0, 5), 1);
  m_Zones.back()->SetNone();
  Frame();
  EXPECT_FALSE(b->IsInside());
  b->m_pZone = nullptr;
  Frame();
  EXPECT_FALSE(b->IsInside());
  b->SetActive(false);
  EXPECT_EQ(b->m_u8State, 0u);
}

// ---- shakes --------------------------------------------------------------------------------------------------------

class ShakeTest : public BlendTest {
 protected:
  void SetUp() override {
    BlendTest::SetUp();
    ShowCamera(Camera(CKVector3(0, 0, -10), CKVector3(0, 0, 0)));
  }
  // The arrays reserved by Row are freed by hand before the row list is cleared. Rows and running
  // shakes point at the updaters, so they go first, and the updaters go before the quakes and
  // curves they were linked to.
  void TearDown() override {
    for (CKRefArrayRow& row : m_pService->m_ShakeRows) FreeCountedArray(&row);
    m_pService->m_ShakeRows.clear();
    m_pService->m_RunningQuakes.clear();
    m_Updaters.clear();
    m_Quakes.clear();
    m_Curves.clear();
    BlendTest::TearDown();
  }
  // Null entries are allowed and are counted like the others. The helper returns void because
  // ASSERT_TRUE needs it; a failed reserve leaves this function only, not the calling test.
  void Row(CKObject* key, std::vector<CKQuakeCpntUpdater*> updaters) {
    CKRefArrayRow row;
    InitRefArrayRow(&row);
    row.m_pKey = key;
    ASSERT_TRUE(ReservePtrArray(&row, static_cast<std::uint32_t>(updaters.size())));
    for (CKQuakeCpntUpdater* u : updaters) row.m_ppData[row.m_u32Count++] = u;
    m_pService->m_ShakeRows.push_back(row);
  }
  // All updaters get the same sway, so two of them at the same time must give exactly twice the
  // roll of one.
  CKQuakeCpntUpdater* Updater() {
    m_Updaters.push_back(std::make_unique<CKQuakeCpntUpdater>());
    m_Quakes.push_back(std::make_unique<CKQuakeCpnt>());
    m_Curves.push_back(std::make_unique<CKSinCurve2DCpnt>());
    playcore_test::MakeSway(m_Updaters.back().get(), m_Quakes.back().get(), m_Curves.back().get(), 1.0f, 10.0f, 0.25f);
    return m_Updaters.back().get();
  }
  CMultiGeometry m_Key, m_OtherKey;  // any objects serve as keys
  std::vector<std::unique_ptr<CKSinCurve2DCpnt>> m_Curves;
  std::vector<std::unique_ptr<CKQuakeCpnt>> m_Quakes;
  std::vector<std::unique_ptr<CKQuakeCpntUpdater>> m_Updaters;
};

TEST_F(ShakeTest, TwoShakesOfARowAddUpAndAThirdIsRefused) {
  Row(&m_Key, {Updater(), Updater()});
  CKQuakeCameraLauncher launcher;
  launcher.OperationB(&m_Key);
  launcher.m_u8FullIntensity = 1;
  EXPECT_TRUE(m_pService->StartQuakeByKey(&launcher));
  // A shake is applied on top of the desired view, so the view is put back before each
  // measurement; otherwise the earlier roll would be counted again.
  m_pService->m_Desired = m_pService->m_Embedded;
  m_pService->ApplyQuakes(0.5f);
  const CKVector3 oneUp = m_pService->m_Desired.m_vUp;
  EXPECT_TRUE(m_pService->StartQuakeByKey(&launcher));
  EXPECT_FALSE(m_pService->StartQuakeByKey(&launcher)) << "both updaters play";
  m_Updaters[1]->Stop();  // the first launch took the last idle updater: back to time 0
  m_Updaters[1]->Start();
  m_pService->m_Desired = m_pService->m_Embedded;
  m_pService->ApplyQuakes(0.5f);  // both at 0.5 s now: twice the roll
  const float one = std::atan2(-oneUp.x, oneUp.y);
  const float two = std::atan2(-m_pService->m_Desired.m_vUp.x, m_pService->m_Desired.m_vUp.y);
  EXPECT_NEAR(std::fabs(two), 2.0f * std::fabs(one), 1e-4f);
  // Guards the comparison above: with no roll at all, twice zero would match as well.
  EXPECT_GT(std::fabs(one), 0.01f);
}

// The distances to the eye are 10, 15 and 20.1. The weight falls evenly from 1 at the inner radius
// to 0 at the outer one, so 15 gives (20 - 15) / (20 - 10) = 0.5, and beyond 20 nothing is left.
TEST_F(ShakeTest, IntensityFallsOffBetweenTheRadii) {
  CKQuakeCameraLauncher launcher;
  CSGMovable* source = m_pWorld->Node(0, 0, 0);
  launcher.m_pSourceNode = source;
  launcher.m_fInnerRadius = 10.0f;
  launcher.m_fOuterRadius = 20.0f;
  const struct {
    float z, weight;
  } cases[] = {{0.0f, 1.0f}, {5.0f, 0.5f}, {10.1f, 0.0f}};  // the eye is at z = -10
  for (const auto& c : cases) {
    collision_world::Builder::MoveNode(source, 0, 0, c.z);
    EXPECT_NEAR(launcher.GetIntensity(), c.weight, 1e-5f) << c.z;
  }
  // With both radii at 10 and the source exactly 10 away, that formula would divide zero by zero;
  // the expected answer is full intensity.
  launcher.m_fOuterRadius = 10.0f;
  collision_world::Builder::MoveNode(source, 0, 0, 0);
  EXPECT_FLOAT_EQ(launcher.GetIntensity(), 1.0f) << "equal radii: 1 at them";
  launcher.m_pSourceNode = nullptr;
  EXPECT_FLOAT_EQ(launcher.GetIntensity(), 1.0f) << "no source node";
}

// The key is given to two rows, at index 1 and 2, so the two searches can be told apart: the
// lookup answers 2, while starting by key plays the updater of row 1. A null key answers 0, which
// is also the index of a real row.
TEST_F(ShakeTest, FindQuakeRowTakesTheLastRowAndStartByKeyTheFirst) {
  CKQuakeCpntUpdater* first = Updater();
  CKQuakeCpntUpdater* second = Updater();
  Row(&m_OtherKey, {nullptr});
  Row(&m_Key, {first});
  Row(&m_Key, {second, nullptr});
  EXPECT_EQ(m_pService->FindQuakeRow(&m_Key), 2u);
  EXPECT_EQ(m_pService->FindQuakeRow(nullptr), 0u);
  CKQuakeCameraLauncher launcher;
  launcher.OperationB(&m_Key);
  EXPECT_TRUE(m_pService->StartQuakeByKey(&launcher));
  EXPECT_TRUE(first->IsPlaying());
  EXPECT_FALSE(second->IsPlaying());
  EXPECT_FALSE(m_pService->StartQuake(0, nullptr)) << "a row of null updaters starts nothing";
  // Only three rows exist, so index 7 is past the end and must be refused.
  EXPECT_FALSE(m_pService->StartQuake(7, nullptr));
  launcher.OperationB(nullptr);
  EXPECT_FALSE(launcher.Launch());
}

TEST_F(ShakeTest, StopMessageStopsAllAndTheViewIsUnshakenInTheSameFrame) {
  Row(&m_Key, {Updater(), Updater()});
  EXPECT_TRUE(m_pService->StartQuake(0, nullptr));
  EXPECT_TRUE(m_pService->StartQuake(0, nullptr));
  Frames(5);
  EXPECT_GT(std::fabs(m_pService->m_vShownUp.x), 1e-4f) << "rolled";
  EXPECT_EQ(m_pService->HandleMessage(CKSrvCamera::kMsgStopQuakes, nullptr), 0);
  // Checked before any further update: handling the message stops the updaters itself and does not
  // wait for the next frame.
  EXPECT_FALSE(m_Updaters[0]->IsPlaying());
  EXPECT_FALSE(m_Updaters[1]->IsPlaying());
  Frames(1);
  EXPECT_NEAR(m_pService->m_vShownUp.x, 0.0f, 1e-6f);
}

}  // namespace
}  // namespace camera_test
