// The body step as a routine: sleeping, gravity, the kinematic locks and
// follow mode, the finish flag and the parameter report's ring.

#include <cmath>

#include "gfx/core/frame.h"
#include "tests/physics/physics_fixture.h"

namespace physics_test {
namespace {

using StepTest = PhysicsWorld;

// Two of these steps make 0.1 s, the limit the sleep test below stands on: a slow body is still
// awake there and rests only once its timer has gone past it.
constexpr float kDt = 0.05f;

// Follows one body from awake to resting to asleep. Steps 1 and 2 bring the sleep timer to 0.1 s,
// step 3 is fast and leaves it there, and step 4 takes it to 0.15 s, past the limit. The two
// reports are attached to show what falling asleep clears.
TEST_F(StepTest, SlowBodyRestsThenSleepsAndFastStepsKeepTheTimer) {
  CKPxConstraintReport* constraints = Own(new CKPxConstraintReport());
  CKPxParameterReport* parameters = Own(new CKPxParameterReport());
  ASSERT_EQ(LoadInto(constraints, {2, 0, 3, 0, 0, 0}), 1);
  ASSERT_EQ(LoadInto(parameters, {4, 0}), 1);
  kwn::PxBodyRecord r;
  r.flags = kPxBodyAwake | kPxBodyGravityOff | kPxBodyConstraintReport | kPxBodyParameterReport;
  r.constraintReport = RefOf(constraints);
  r.parameterReport = RefOf(parameters);
  CKPxBody* body = Loaded<CKPxBody>(kwn::WritePxBody(r));
  // The row and record counts are set by hand to values other than zero, so the zeros found after
  // the body falls asleep show that they were cleared.
  body->m_u16RowsUsed = 2;
  constraints->m_u16RecordCount = 1;
  body->Step(kDt, 0.0f, 1.0f / kDt, 0, 1);
  body->Step(kDt, 0.0f, 1.0f / kDt, 0, 1);
  // The low byte holds just the awake bit although gravity and the reports were switched on the
  // same way, so those switches lie above the byte compared here.
  EXPECT_EQ(body->m_u32Flags & 0xFF, kPxBodyAwake) << "0.1 s is not yet more than 0.1 s";
  // A fast step adds no time and resets nothing.
  body->m_vLinearVelocity = CKVector3{5.0f, 0.0f, 0.0f};
  body->Step(kDt, 0.0f, 1.0f / kDt, 0, 1);
  // A timer that was reset would read 0 here, and one that kept counting would read 0.15.
  EXPECT_NEAR(body->m_fSleepTimer, 2 * kDt, 1e-6f);
  body->m_vLinearVelocity = CKVector3{0.0f, 0.0f, 0.0f};
  body->Step(kDt, 0.0f, 1.0f / kDt, 0, 1);
  EXPECT_EQ(body->m_u32Flags & 0xFF, kPxBodyResting);
  // The report gathered time while the body was awake. Without this check the zero total after
  // sleep could mean that no sample was ever taken.
  EXPECT_GT(parameters->m_fTotalTime, 0.0f);
  while (body->m_fSleepTimer > 0.0f) body->Step(kDt, 0.0f, 1.0f / kDt, 0, 1);
  // The loop above ends only when a step brings the timer back to zero, which goes with falling
  // asleep. A timer that never returned to zero would hang the test rather than fail it.
  EXPECT_EQ(body->m_u32Flags & 0xFF, kPxBodyAsleep);
  EXPECT_EQ(body->m_u16RowsUsed, 0u);
  EXPECT_EQ(constraints->m_u16RecordCount, 0u);
  EXPECT_EQ(parameters->m_fTotalTime, 0.0f);
  EXPECT_EQ(parameters->m_u16Newest, 0u);

  // Never-sleeping bodies and kinematic bodies skip the test.
  body->m_u32Flags = kPxBodyAwake | kPxBodyNeverSleeps;
  // Fifty steps are 2.5 s without motion, far beyond the 0.1 s after which the body above came to
  // rest.
  for (int i = 0; i < 50; ++i) body->Step(kDt, 0.0f, 1.0f / kDt, 0, 1);
  EXPECT_EQ(body->m_u32Flags & 0xFF, kPxBodyAwake | kPxBodyNeverSleeps);
}

// A step applies the force it finds and leaves gravity's force behind for the next one. With mass
// 2 and gravity -10 the first step ends with a force of -20 and no speed; the second turns it into
// -20 / 2 x 0.05 = -0.5 along y.
TEST_F(StepTest, GravityEntersTheNextStepsForceUnlessSwitchedOff) {
  m_pPhysics->m_vGravity = CKVector3{0.0f, -10.0f, 0.0f};
  kwn::PxBodyRecord r;
  r.mass = 2.0f;
  // Damping is off so that the speed after two steps is gravity's share alone and can be compared
  // with a plain product.
  r.flags = kPxBodyAwake | kPxBodyLinearDampingOff | kPxBodyAngularDampingOff;
  CKPxBody* falling = Loaded<CKPxBody>(kwn::WritePxBody(r));
  // The record is reused with one more flag, so the two bodies differ in nothing but gravity.
  r.flags |= kPxBodyGravityOff;
  CKPxBody* floating = Loaded<CKPxBody>(kwn::WritePxBody(r));
  falling->Step(kDt, 0.0f, 1.0f / kDt, 0, 1);
  floating->Step(kDt, 0.0f, 1.0f / kDt, 0, 1);
  EXPECT_TRUE(SameVector(falling->m_vForce, {0.0f, -20.0f, 0.0f}));
  EXPECT_TRUE(SameVector(floating->m_vForce, {0.0f, 0.0f, 0.0f}));
  falling->Step(kDt, 0.0f, 1.0f / kDt, 0, 1);
  EXPECT_NEAR(falling->m_vLinearVelocity.y, -10.0f * kDt, 1e-5f) << "the second step applies mass x gravity";
  EXPECT_TRUE(SameVector(floating->m_vLinearVelocity, {0.0f, 0.0f, 0.0f}));
  // A dt that is not positive and finite makes no step.
  const CKVector3 before = falling->GetPosition();
  // The body is already falling at 0.5 by now, so a step taken with one of these values would show
  // in its position.
  for (const float dt : {0.0f, -1.0f, NAN, INFINITY}) falling->Step(dt, 0.0f, 1.0f / dt, 0, 1);
  EXPECT_TRUE(SameVector(falling->GetPosition(), before));
}

// The mode is a set of bits: 1, 2 and 4 lock the move along x, y and z, and 56 (8 + 16 + 32) stops
// the turning. So 6 leaves x free, and 7 holds the body in place while it still turns.
struct LockCase {
  std::uint8_t mode;
  CKVector3 displacement;  // of a body moving at (1, 1, 1) for 1 s
  CKVector3 velocity;
  bool rotates;
};

// The kinematic locked step: each locked axis loses its component of the
// move, the acceleration and the velocity (3 keeps only Z, 7 freezes).
TEST_F(StepTest, KinematicLocksRemoveTheLockedAxes) {
  const LockCase cases[] = {
      {0, {1.0f, 1.0f, 1.0f}, {1.0f, 1.0f, 1.0f}, true},
      {1, {0.0f, 1.0f, 1.0f}, {0.0f, 1.0f, 1.0f}, true},
      {3, {0.0f, 0.0f, 1.0f}, {0.0f, 0.0f, 1.0f}, true},
      {6, {1.0f, 0.0f, 0.0f}, {1.0f, 0.0f, 0.0f}, true},
      {7, {0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f}, true},
      {56, {1.0f, 1.0f, 1.0f}, {1.0f, 1.0f, 1.0f}, false},
  };
  for (const LockCase& c : cases) {
    kwn::PxBodyRecord r;
    r.kinematic = true;
    r.mode = c.mode;
    r.flags = kPxBodyAwake | kPxBodyGravityOff | kPxBodyLinearDampingOff | kPxBodyAngularDampingOff;
    r.linearVelocity = {1.0f, 1.0f, 1.0f};
    r.angularVelocity = {0.0f, 1.0f, 0.0f};
    CKPxKinematic* body = Loaded<CKPxKinematic>(kwn::WritePxBody(r));
    // The expected acceleration of 3 on each free axis relies on the record's default mass being
    // 1.
    body->m_vForce = CKVector3{3.0f, 3.0f, 3.0f};
    // The third argument is 1 / dt in the other tests. Here it is 123 with a dt of 1, so the
    // results below hold only if this step works from dt itself.
    body->Step(1.0f, 0.0f, 123.0f, 0, 1);
    const float acceleration = c.mode == 7 ? 0.0f : 3.0f;
    // The move uses the velocity from before the step: 1 x 1 s = 1. Adding the acceleration first
    // would give 4.
    EXPECT_TRUE(SameVector(body->GetPosition(), c.displacement)) << "mode " << int(c.mode);
    // The velocity gains dt x acceleration on the free axes.
    CKVector3 velocity = c.velocity;
    // The case's velocity has 1 on free axes and 0 on locked ones, so it also serves as the mask
    // for the acceleration: 1 + 1 x 3 = 4 when free, 0 when locked.
    AddScaledVector3(&velocity, &c.velocity, acceleration);
    EXPECT_TRUE(NearVector(body->m_vLinearVelocity, velocity, 1e-5f)) << "mode " << int(c.mode);
    // The body spins about y, so a turn takes the x component of its right vector away from 1.
    EXPECT_EQ(body->m_pWorldMatrix->right.x != 1.0f, c.rotates) << "mode " << int(c.mode);
    if (!c.rotates) {
      EXPECT_TRUE(SameVector(body->m_vAngularVelocity, {0.0f, 0.0f, 0.0f}));
    }
  }
}

// The target is the node's position plus the offset, (2, 1, 0) + (0, 0.5, 0). Reaching it from the
// origin in 0.5 s takes a velocity of (4, 3, 0), which the body keeps after the step.
TEST_F(StepTest, FollowModeEndsOnTheNodesPose) {
  CSGMovable* node = Node(2.0f, 1.0f, 0.0f);
  kwn::PxBodyRecord r;
  r.kinematic = true;
  r.mode = CKPxKinematic::kFollow;
  r.node = RefOf(node);
  r.nodeOffset = kwn::TranslationMatrix(0.0f, 0.5f, 0.0f);
  CKPxKinematic* body = Loaded<CKPxKinematic>(kwn::WritePxBody(r));
  body->Step(0.5f, 0.0f, 2.0f, 0, 1);
  EXPECT_TRUE(SameVector(body->GetPosition(), {2.0f, 1.5f, 0.0f}));
  EXPECT_TRUE(NearVector(body->m_vLinearVelocity, {4.0f, 3.0f, 0.0f}, 1e-5f)) << "the velocity that gets there in dt";
  EXPECT_TRUE(SameVector(body->m_vAngularVelocity, {0.0f, 0.0f, 0.0f}));
  // A turned node: the body takes its orientation too.
  CKMatrix turned = kwn::TranslationMatrix(2.0f, 1.0f, 0.0f);
  const CKVector3 up{0.0f, 1.0f, 0.0f};
  turned.RotateKeepPosition(&up, 90.0f);
  node->SetMatrix(&turned);
  GfxFrameGetWorldMatrix(node->GetFrame());
  body->Step(0.5f, 0.0f, 2.0f, 0, 1);
  EXPECT_NEAR(body->m_pWorldMatrix->right.z, turned.right.z, 1e-6f);
  // A quarter turn is pi / 2, and over 0.5 s that is pi radians per second. The sign is left open
  // because only the speed of the turn is tested.
  EXPECT_NEAR(std::fabs(body->m_vAngularVelocity.y), 3.14159265f, 1e-3f) << "a quarter turn in 0.5 s";
}

TEST_F(StepTest, FinishOtherThanOneSkipsTheNodeAndSampleButMovesTheShapes) {
  CSGMovable* node = Node(0.0f, 0.0f, 0.0f);
  CKPxParameterReport* report = Own(new CKPxParameterReport());
  ASSERT_EQ(LoadInto(report, {3, 0}), 1);
  // The references form a ring: the body names the container, and the shape names the body. So the
  // container is loaded empty, then the body, then the box, which is pushed in last.
  CKPxContainer* shapes = Loaded<CKPxContainer>(kwn::WritePxContainer({}));
  kwn::PxBodyRecord r;
  r.flags = kPxBodyAwake | kPxBodyGravityOff | kPxBodyParameterReport | kPxBodyNeverSleeps;
  r.linearVelocity = {1.0f, 0.0f, 0.0f};
  r.node = RefOf(node);
  r.shapes = RefOf(shapes);
  r.parameterReport = RefOf(report);
  CKPxBody* body = Loaded<CKPxBody>(kwn::WritePxBody(r));
  kwn::PxShapeRecord s;
  s.body = RefOf(body);
  CKPxBoxShape* box = Loaded<CKPxBoxShape>(kwn::WritePxShape(s));
  shapes->PushFront(box);
  body->Step(1.0f, 0.0f, 1.0f, 0, 0);
  EXPECT_NEAR(body->GetPosition().x, 1.0f, 1e-3f);
  EXPECT_EQ(node->GetModellingMatrix()->pos.x, 0.0f) << "no node sync";
  EXPECT_EQ(report->m_Samples.m_u32Count, 0u) << "no sample";
  EXPECT_EQ(box->m_pWorldMatrix->pos.x, body->GetPosition().x) << "the shapes follow";
  body->Step(1.0f, 0.0f, 1.0f, 0, 1);
  // Compared with the body's own position and not with 2, since damping is left on and the second
  // step need not cover a full unit.
  EXPECT_EQ(node->GetModellingMatrix()->pos.x, body->GetPosition().x);
  EXPECT_EQ(report->m_Samples.m_u32Count, 1u);
}

// Ring size 3: after four samples the averages are the time-weighted means
// of the third and fourth samples only.
TEST_F(StepTest, ParameterReportAveragesOverItsRing) {
  CKPxParameterReport* report = Own(new CKPxParameterReport());
  ASSERT_EQ(LoadInto(report, {3, 0}), 1);
  const float values[4] = {1.0f, 2.0f, 4.0f, 10.0f};
  const float steps[4] = {0.5f, 0.5f, 1.0f, 3.0f};
  for (int i = 0; i < 4; ++i) {
    CKPxParameterSample sample;
    for (CKVector3& q : sample.m_avQuantities) q = CKVector3{values[i], 0.0f, -values[i]};
    sample.m_fTimeStep = steps[i];
    report->TakeSample(sample);
  }
  // The fourth sample takes over an old slot, so the count stays at the ring size.
  EXPECT_EQ(report->m_Samples.m_u32Count, 3u);
  // The weights are the steps: (4 x 1 + 10 x 3) / 4 = 8.5.
  const float expected = (4.0f * 1.0f + 10.0f * 3.0f) / 4.0f;
  for (const CKVector3& average : report->m_avAverages) EXPECT_NEAR(average.x, expected, 1e-5f);
  // The total covers just the averaged samples, 1 + 3. Counting the older sample still held in the
  // ring would give 4.5.
  EXPECT_NEAR(report->m_fTotalTime, 4.0f, 1e-6f);
  // A write index beyond the samples appends instead; ring size 0 stops sampling.
  report->m_u16Newest = 60;
  report->TakeSample(CKPxParameterSample{});
  // The count may therefore exceed the ring size of 3.
  EXPECT_EQ(report->m_Samples.m_u32Count, 4u);
  report->m_u16RingSize = 0;
  report->TakeSample(CKPxParameterSample{});
  EXPECT_EQ(report->m_Samples.m_u32Count, 4u);
}

}  // namespace
}  // namespace physics_test
