// The push kill object: key lookup and the wrap, the pitch's slow zones, a stop in the middle of
// a cycle, spin disabled both ways, the hit reply's reversed impulse and records refused.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "core/objects/class_registry.h"
#include "game/common/hit_request.h"
#include "game/mechanisms/mechanism_classes.h"
#include "game/mechanisms/push_kill_object.h"
#include "render/sg_hierarchy.h"
#include "tests/game/hero/hero_fixture.h"
#include "tests/support/kwn_writer.h"

namespace {

// The node is made after the base set-up and dropped before the base tear-down. A test's own
// object lives inside the test body, so it is gone before the node its raw pointer refers to.
struct KillObjectTest : herotest::HeroFixture {
  void SetUp() override {
    HeroFixture::SetUp();
    m_pNode = std::make_unique<CSGBranch>();
  }
  void TearDown() override {
    m_pNode.reset();
    HeroFixture::TearDown();
  }
  // Fills the fields directly instead of loading a record. Activation comes last because it parks
  // the node from these values: z reads -1 straight afterwards. The keys go 0, 1, 0 over one
  // second, so a cycle starts and ends at offset 0. The cycle uses axis 0 and the approach axis 2,
  // which keeps the two movements apart.
  void Prepare(CKHkPushKillObject& ram) {
    ram.m_pNode = m_pNode.get();
    ram.m_Keys = {{0.0f, 0.0f}, {0.5f, 1.0f}, {1.0f, 0.0f}};
    ram.m_u8CycleAxis = 0;
    ram.m_u8ApproachAxis = 2;
    ram.m_fParkedOffset = -1.0f;
    ram.m_fApproachTargetSpeed = 10.0f;
    ram.m_fApproachAcceleration = 100.0f;
    ram.m_u8SpinEnabled = 1;
    ram.m_fSpinMax = 360.0f;
    ram.m_fSpinAcceleration = 3600.0f;
    ram.Activate();
  }
  // Moves the absolute time and the step together, so the clock stays consistent across calls with
  // different steps.
  void Frame(CKHkPushKillObject& ram, float dt = 0.02f) {
    m_fTime += dt;
    m_Clock.At(m_fTime, dt);
    ram.Update(&m_Clock);
  }
  // Shows the approach alone, since Prepare puts the cycle on another axis.
  float NodeZ() const { return m_pNode->GetModellingMatrix()->pos.z; }

  std::unique_ptr<CSGBranch> m_pNode;
  herotest::TestClock m_Clock;
  float m_fTime = 0.0f;
};

// The classes must be registered before the registry can create one by family and id. The object
// goes back through the registry that made it.
TEST(KillObjectRegistration, TheKillObjectIsRegistered) {
  RegisterMechanismClasses();
  CKBase* object = GetClassRegistry()->Create(kFamilyHook, 53);
  ASSERT_NE(object, nullptr);
  for (TypeId kind : {3394u, 3458u, 2u, 766u, 1022u, 12u}) EXPECT_TRUE(object->IsKindOf(kind)) << kind;
  EXPECT_EQ(object->GetClassId(), 53u);
  GetClassRegistry()->Destroy(object);
}

TEST_F(KillObjectTest, AKeysExactTimeTakesItsOffsetAndTheCycleWrapsAtTheLastKey) {
  CKHkPushKillObject ram;
  ram.m_Keys = {{0.0f, 0.0f}, {1.0f, 2.0f}, {2.0f, 0.0f}};
  struct Case {
    float time, offset;
  } cases[] = {{-0.5f, 0.0f}, {0.0f, 0.0f}, {0.5f, 1.0f}, {1.0f, 2.0f}, {1.5f, 1.0f}, {2.0f, 0.0f}};
  // Offsets between keys are linear: time 0.5 lies halfway from (0, 0) to (1, 2) and gives 1.
  for (const Case& c : cases) EXPECT_EQ(ram.OffsetAt(c.time), c.offset) << c.time;
  // A single key at 0.5 separates the two outer cases: earlier times give 0, not the key's 3,
  // while later times hold the 3.
  ram.m_Keys = {{0.5f, 3.0f}};
  EXPECT_EQ(ram.OffsetAt(0.2f), 0.0f) << "before the first key";
  EXPECT_EQ(ram.OffsetAt(0.7f), 3.0f) << "the last key's own offset";

  ram.m_Keys = {{0.0f, 0.0f}, {1.0f, 2.0f}, {2.0f, 0.0f}};
  ram.StepCycle(1.0f);
  EXPECT_EQ(ram.m_fOffset, 2.0f);
  // The second step brings the time to exactly 2, the last key, which counts as the end. The
  // previous offset still holds the 2 from before the wrap.
  ram.StepCycle(1.0f);
  EXPECT_EQ(ram.m_fCycleTime, 0.0f) << "reaching the last key's time wraps";
  EXPECT_EQ(ram.m_fOffset, 0.0f);
  EXPECT_EQ(ram.m_fPreviousOffset, 2.0f);
}

TEST_F(KillObjectTest, ThePitchDropsInTheSlowZonesAtBothEndsOfTheSpan) {
  CKHkPushKillObject ram;
  // With a slope of 1 the offset equals the time elapsed, and the steps add up to 2.5, short of
  // the wrap at 4.
  ram.m_Keys = {{0.0f, 0.0f}, {4.0f, 4.0f}};
  ram.m_fLow = 0.0f;
  ram.m_fHigh = 2.0f;
  ram.m_fSlowFraction = 0.25f;
  ram.m_fNominalPitch = 1.0f;
  ram.m_fLowestPitch = 0.5f;
  struct Case {
    float dt, offset, pitch, intensity;
  } cases[] = {{0.25f, 0.25f, 0.75f, 1.0f}, {0.75f, 1.0f, 1.0f, 0.0f}, {0.75f, 1.75f, 0.75f, 1.0f},
               {0.25f, 2.0f, 0.5f, 2.0f},   {0.5f, 2.5f, 0.5f, 4.0f}};
  // The cases build on each other, so their order matters. A quarter of the span 0 to 2 makes each
  // slow zone 0.5 wide. Offset 0.25 is halfway into the low zone, so the pitch is halfway between
  // 0.5 and 1, at 0.75. At 2.5, beyond the span, the pitch stays at its floor of 0.5 while the
  // intensity goes on rising from 2 to 4.
  for (const Case& c : cases) {
    ram.StepCycle(c.dt);
    EXPECT_FLOAT_EQ(ram.m_fOffset, c.offset);
    EXPECT_FLOAT_EQ(ram.m_fCyclePitch, c.pitch) << c.offset << ": kept within the lowest and nominal pitch";
    EXPECT_FLOAT_EQ(ram.m_fTrailIntensity, c.intensity) << c.offset;
  }
}

TEST_F(KillObjectTest, StoppedMidCycleItFinishesTheCycleThenSpinsDownAndReturns) {
  CKHkPushKillObject ram;
  Prepare(ram);
  EXPECT_EQ(NodeZ(), -1.0f) << "parked";
  EXPECT_EQ(ram.HandleMessage(CKHkPushKillObject::kMsgStart, nullptr), 0);
  int frames = 0;
  while (ram.m_fCycleTime < 0.3f && frames++ < 500) Frame(ram);
  // Running into the frame cap leaves the counter above 500, so a cycle that never starts fails
  // here instead of hanging the test.
  ASSERT_LT(frames, 500);
  EXPECT_EQ(ram.m_fApproachOffset, 0.0f);
  EXPECT_EQ(ram.m_fSpinSpeed, 360.0f);
  EXPECT_EQ(ram.HandleMessage(CKHkPushKillObject::kMsgStop, nullptr), 0);
  float last = ram.m_fCycleTime;
  frames = 0;
  // The wrap sets the time to exactly 0, which makes the exact comparison a valid end test.
  while (ram.m_fCycleTime != 0.0f && frames++ < 500) {
    Frame(ram);
    // The wrapping frame is left out because its time falls back to 0.
    if (ram.m_fCycleTime != 0.0f) {
      EXPECT_GT(ram.m_fCycleTime, last);
    }
    last = ram.m_fCycleTime;
    EXPECT_EQ(ram.m_fSpinSpeed, 360.0f) << "full speed until the cycle ends";
  }
  EXPECT_EQ(ram.m_u32Cycles, 1u);
  float speed = ram.m_fSpinSpeed;
  frames = 0;
  while (ram.m_fSpinSpeed > 0.0f && frames++ < 500) {
    Frame(ram);
    EXPECT_LT(ram.m_fSpinSpeed, speed);
    speed = ram.m_fSpinSpeed;
    EXPECT_EQ(ram.m_fCycleTime, 0.0f);
    // The frame in which the spin reaches 0 is exempt, so the return may begin in that same frame.
    if (ram.m_fSpinSpeed > 0.0f) {
      EXPECT_EQ(ram.m_fApproachOffset, 0.0f) << "no return while spinning";
    }
  }
  frames = 0;
  while (ram.m_fApproachOffset != -1.0f && frames++ < 500) Frame(ram);
  EXPECT_EQ(ram.m_fApproachOffset, -1.0f);
  EXPECT_FLOAT_EQ(NodeZ(), -1.0f) << "back at the parked offset";
  // Still one: no new cycle began during the spin-down or the return.
  EXPECT_EQ(ram.m_u32Cycles, 1u);
  ram.Deactivate();
}

TEST_F(KillObjectTest, WithSpinDisabledTheSpinStepReportsReachedBothWays) {
  CKHkPushKillObject ram;
  Prepare(ram);
  ram.m_u8SpinEnabled = 0;
  // Both directions must report reached although the maximum is 360, otherwise a step waiting for
  // the spin would never go on.
  for (std::uint8_t running : {1, 0}) {
    ram.m_u8Running = running;
    EXPECT_TRUE(ram.StepSpin(0.1f)) << int(running);
    EXPECT_EQ(ram.m_fSpinSpeed, 0.0f);
    EXPECT_EQ(ram.m_fSpinAngle, 0.0f);
  }
  ram.m_u8Running = 1;
  // Puts the object at the end of its approach, so a single frame is enough to enter the cycle.
  ram.m_fApproachOffset = 0.0f;
  Frame(ram);
  EXPECT_GT(ram.m_fCycleTime, 0.0f) << "cycles at once";
  ram.Deactivate();
}

TEST_F(KillObjectTest, TheHitReplyTakesTheImpulseInReverseRecordOrder) {
  CKHkPushKillObject ram;
  ram.m_afImpulse[0] = 1.0f;  // record field 17
  ram.m_afImpulse[1] = 2.0f;
  ram.m_afImpulse[2] = 3.0f;  // record field 19
  ram.m_u8Damage = 4;
  CKHitRequest request;
  // Kind and protection start non-zero, so the zeros expected below prove that the handler writes
  // them into the caller's request.
  request.m_u32Kind = 2;
  request.m_u8HitThroughProtection = 1;
  EXPECT_EQ(ram.HandleMessage(CKHitRequest::kMessage, &request), 0);
  EXPECT_EQ(request.m_vImpulse.x, 3.0f);
  EXPECT_EQ(request.m_vImpulse.y, 2.0f);
  EXPECT_EQ(request.m_vImpulse.z, 1.0f);
  EXPECT_EQ(request.m_u8Damage, 4);
  EXPECT_EQ(request.m_u32Kind, 0u);
  EXPECT_EQ(request.m_u8HitThroughProtection, 0);
  EXPECT_EQ(ram.m_OnHit.GetFireCount(), 1u);
  EXPECT_EQ(ram.HandleMessage(0x998, nullptr), 1) << "not handled";
}

TEST_F(KillObjectTest, TheRecordLoadsAndRefusesNoKeysKeysPastTheStreamAndAxesPastTheRows) {
  struct Case {
    // The count stated in the record and the number of keys really written differ in one case:
    // 1000 stated with 2 present must fail the load.
    const char* name;
    std::uint32_t keys;
    std::uint32_t keysWritten;
    std::uint8_t cycleAxis, approachAxis;
    std::int32_t result;
  } cases[] = {
      {"good", 2, 2, 0, 2, 1},
      {"no key", 0, 0, 0, 2, 0},
      {"keys past the stream", 1000, 2, 0, 2, 0},
      {"cycle axis 3", 2, 2, 3, 0, 0},
      {"approach axis 7", 2, 2, 1, 7, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kwn::KwnBytes b;
    b.Append(kwn::HookRecord({0, 0, kKwnNullRef}, kKwnNullRef, kKwnNullRef, kKwnNullRef));
    b.NullRef().U32(0).U32(c.keys);
    for (std::uint32_t k = 0; k < c.keysWritten; ++k) b.F32(0.5f * static_cast<float>(k)).F32(1.0f);
    b.NullRef().U8(1).F32(360.0f).F32(720.0f).U8(c.cycleAxis).U8(c.approachAxis);
    // The byte 0x2 has bit 1 set and bit 0 clear, which the toggle and play start checks below
    // rely on.
    b.F32(-2.0f).F32(5.0f).F32(10.0f).U8(0x2).NullRef().U8(3);
    // The impulse values equal their record field numbers, so a shifted read shows up as a wrong
    // number.
    b.F32(17.0f).F32(18.0f).F32(19.0f).F32(0).F32(0).F32(0).F32(0.1f).F32(0.2f).F32(0.3f);
    b.NullRef().NullRef().NullRef().NullRef();
    b.F32(0.0f).F32(1.0f).F32(0.2f).F32(0.6f).F32(1.1f).NullRef().F32(0.5f);
    CKHkPushKillObject ram;
    EXPECT_EQ(LoadFrom(ram, b.Take()), c.result);
    if (c.result != 1) continue;
    EXPECT_EQ(ram.m_Keys.size(), 2u);
    EXPECT_EQ(ram.m_fBasePitch, 1.1f);
    EXPECT_EQ(ram.m_afImpulse[2], 19.0f);
    EXPECT_EQ(ram.m_afTrailOffset[2], 0.3f);
    ram.Toggle(true);
    EXPECT_TRUE(ram.IsRunning()) << "toggle bit 1";
    // Bit 0 is clear, so the play start stops the object that the toggle has just set running.
    ram.OnPlayStart(0);
    EXPECT_FALSE(ram.IsRunning()) << "toggle bit 0 before each start";
  }
}

}  // namespace
