// The moving platform: its record, the end handling of each travel mode, easing, the commands,
// the tilt under a hero with the walkable-tilt flag, a platform without grounds, and the footprint.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "game/mechanisms/platform.h"
#include "input_logic/bind_request.h"
#include "physics/collision/collision_object.h"
#include "tests/game/mechanisms/floor_fixture.h"
#include "tests/support/collision_world.h"

namespace {

using floortest::FloorFixture;
using floortest::kStep;

struct PlatformSpec {
  std::uint32_t flags = 0;
  float length = 4.0f;
  float speed = 2.0f;
  float wait = 0.5f;
  float startEasing = 0.0f;
  float endEasing = 0.0f;
  float initial = 0.0f;
  float maxTilt = 90.0f;
  float gain = 0.0f, response = 0.0f, limit = 0.0f;
  float halfLength = 0.0f, halfWidth = 0.0f;
  bool withGround = true;
};

struct PlatformTest : FloorFixture {
  kwn::Bytes Record(const PlatformSpec& s) {
    kwn::KwnBytes out;
    HookBase(out, s.flags, m_pNode3d.get());
    if (s.withGround)
      out.U8(1).Ref(m_Refs.Name(&m_Ground));
    else
      out.U8(0);
    out.NullRef();  // curve
    const float values[] = {s.maxTilt, s.speed, s.wait, s.startEasing, s.initial, s.gain, s.gain, s.response,
                            s.limit,   s.limit, 0.0f,   0.0f,          s.length,  s.halfLength, s.halfWidth,
                            s.endEasing, s.speed, 1.0f};
    for (float v : values) out.F32(v);
    out.U32(0);                                             // sound id
    out.F32(0.0f).F32(0.0f).F32(0.0f);                      // offset
    out.F32(2.0f).F32(0.5f).F32(2.0f);                      // start point
    out.F32(0.0f).F32(0.0f).F32(s.length);                  // travel vector, along +z
    out.F32(0.0f).F32(0.0f).F32(0.0f).F32(1.0f);            // orientation
    out.NullRef();                                          // sounds
    out.U32(0).U32(0);                                      // end and start lists
    return out.Take();
  }
  void Make(const PlatformSpec& spec, std::uint32_t mode) {
    m_Bytes = Record(spec);
    m_pPlatform = std::make_unique<CKHkPlatform>();
    m_pPlatform->m_u32Flags = 0;
    ASSERT_EQ(LoadFrom(*m_pPlatform, m_Bytes), 1);
    ASSERT_EQ(m_pPlatform->AfterLoad(kModeLevel), 1);
    m_pPlatform->m_u32Flags &= ~kLifeOwnerOff;
    m_pPlatform->OnStart();
    m_pPlatform->Activate();
    m_pPlatform->SetMode(mode);
  }
  void Run(int frames) {
    for (int i = 0; i < frames; ++i) Frame({m_pPlatform.get()});
  }

  std::unique_ptr<CKHkPlatform> m_pPlatform;
  kwn::Bytes m_Bytes;
  void SetUp() override {
    FloorFixture::SetUp();
    m_pNode3d = std::make_unique<CSGBranch>();
  }
  void TearDown() override {
    m_pPlatform.reset();
    m_pNode3d.reset();
    FloorFixture::TearDown();
  }
  std::unique_ptr<CSGBranch> m_pNode3d;
  CGround m_Ground;
};

TEST_F(PlatformTest, TheRecordReadsBackThroughSaveAndTheUpdateKeyIsTheLargest) {
  PlatformSpec spec;
  spec.flags = 2u << CKHkPlatform::kInitialModeShift;
  spec.initial = 0.25f;
  Make(spec, 2);
  EXPECT_EQ(m_pPlatform->m_u32UpdateKey, 0xFFFFFFFFu);
  EXPECT_EQ(m_pPlatform->m_fLength, 4.0f);
  EXPECT_EQ(m_pPlatform->m_fDistance, 1.0f) << "the reset places it at length x initial position";
  EXPECT_EQ(m_pPlatform->FirstGround(), &m_Ground);
  const kwn::Bytes saved = SaveOf(*m_pPlatform);
  EXPECT_EQ(saved, kwn::Bytes(m_Bytes.begin() + herotest::kHookBase, m_Bytes.end() - 8))
      << "the record after the hook's, without the two lists";
  CKHkPlatform cut;
  EXPECT_EQ(LoadFrom(cut, kwn::Bytes(m_Bytes.begin(), m_Bytes.end() - 12)), 0);
}

// The end handling of each mode from just before the end it reaches.
TEST_F(PlatformTest, EachModeHandlesItsEnds) {
  struct Case {
    std::uint32_t mode;
    bool backwards;
    float from;
    float distance;   // after the end is reached
    bool atEnd;       // the end events fired (else the start events)
    std::uint32_t modeAfter;
    bool backwardsAfter;
    bool waits;
  } cases[] = {
      {1, false, 3.99f, 0.0f, true, 1, false, true},   // loop: jumps back and waits
      {2, false, 3.99f, 4.0f, true, 2, true, true},    // back and forth: turns and waits
      {2, true, 0.01f, 0.0f, false, 2, false, true},
      {3, false, 3.99f, 4.0f, true, 0, false, false},  // one way: stops
      {4, true, 0.01f, 0.0f, false, 0, true, false},   // back and stop
      {5, false, 3.99f, 4.0f, true, 5, true, true},    // there and back
      {5, true, 0.01f, 0.0f, false, 0, true, false},
      {6, false, 3.99f, 4.0f, true, 6, false, false},  // no end handling: stays at the end
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << (c.backwards ? " backwards" : " forwards"));
    Make(PlatformSpec{}, c.mode);
    m_pPlatform->PlaceAt(c.from, false);
    if (c.backwards) m_pPlatform->m_u32Flags |= CKHkPlatform::kBackwards;
    Run(1);
    EXPECT_EQ(m_pPlatform->m_fDistance, c.distance);
    EXPECT_EQ(m_pPlatform->GetMode(), c.modeAfter);
    EXPECT_EQ(m_pPlatform->IsBackwards(), c.backwardsAfter);
    EXPECT_EQ(m_pPlatform->m_fWait > 0.0f, c.waits);
    EXPECT_EQ(m_pPlatform->m_EndList.GetFireCount(), c.atEnd ? 1u : 0u);
    EXPECT_EQ(m_pPlatform->m_StartList.GetFireCount(), c.atEnd ? 0u : 1u);
  }
}

TEST_F(PlatformTest, EasingNeverStopsItAndALengthOfZeroKeepsTheStartPoint) {
  PlatformSpec spec;
  spec.startEasing = 1.0f;
  spec.endEasing = 1.0f;
  Make(spec, 3);
  Run(1);
  EXPECT_FLOAT_EQ(m_pPlatform->m_fDistance, 0.1f * kStep * 2.0f) << "the 0.1 floor from distance 0";
  m_pPlatform->PlaceAt(3.5f, false);
  Run(1);
  EXPECT_FLOAT_EQ(m_pPlatform->m_fDistance, 3.5f + 0.5f * kStep * 2.0f) << "eased by the distance left";

  spec.length = 0.0f;
  Make(spec, 2);
  Run(3);
  EXPECT_EQ(m_pPlatform->m_vPosition.z, 2.0f);
  EXPECT_EQ(m_pPlatform->m_vPosition.y, 0.5f);
  EXPECT_GE(m_pPlatform->m_EndList.GetFireCount(), 1u);
}

TEST_F(PlatformTest, CommandsStopResumeAndGoToTheOtherEnd) {
  Make(PlatformSpec{}, 0);
  EXPECT_EQ(m_pPlatform->HandleMessage(CKHkPlatform::kMsgStop, nullptr), 1) << "not moving: not handled";
  m_pPlatform->PlaceAt(2.0f, false);
  EXPECT_EQ(m_pPlatform->HandleMessage(CKHkPlatform::kMsgOtherEnd, nullptr), 0);
  EXPECT_EQ(m_pPlatform->GetMode(), 0u) << "between the ends nothing happens";
  m_pPlatform->PlaceAt(0.0f, false);
  m_pPlatform->HandleMessage(CKHkPlatform::kMsgOtherEnd, nullptr);
  EXPECT_EQ(m_pPlatform->GetMode(), 3u);
  EXPECT_FALSE(m_pPlatform->IsBackwards());
  m_pPlatform->PlaceAt(4.0f, false);
  m_pPlatform->HandleMessage(CKHkPlatform::kMsgOtherEnd, nullptr);
  EXPECT_EQ(m_pPlatform->GetMode(), 4u);
  EXPECT_TRUE(m_pPlatform->IsBackwards());
  EXPECT_EQ(m_pPlatform->HandleMessage(CKHkPlatform::kMsgStop, nullptr), 0);
  EXPECT_EQ(m_pPlatform->GetMode(), 0u);
  m_pPlatform->HandleMessage(CKHkPlatform::kMsgThereAndBack, nullptr);
  EXPECT_EQ(m_pPlatform->GetMode(), 5u);
  m_pPlatform->PlaceAt(2.0f, false);
  CKBindRequest travelling(CKHkPlatform::kCondTravelling), backwards(CKHkPlatform::kCondBackwards);
  ASSERT_EQ(m_pPlatform->BindCondition(&travelling, 0), 0);
  ASSERT_EQ(m_pPlatform->BindCondition(&backwards, 0), 0);
  EXPECT_TRUE(travelling.Evaluate());
  EXPECT_FALSE(backwards.Evaluate());
}

// A hero standing 1 m ahead of the centre tilts the platform; beyond the walkable tilt the first
// ground's slide bit is set, and it clears once the hero has left and the platform levelled.
TEST_F(PlatformTest, AHeroTiltsItAndTheWalkableTiltFlagFollows) {
  PlatformSpec spec;
  spec.flags = CKHkPlatform::kTiltFirst;
  spec.gain = 10.0f;
  spec.limit = 15.0f;
  spec.response = 64.0f;  // the whole way in one frame
  spec.maxTilt = 12.0f;
  Make(spec, 0);
  m_pPlatform->PlaceAt(0.0f, false);
  Stand(0, &m_Ground);
  m_Heroes[0]->m_position = CKVector3{2.0f, 0.5f, 4.0f};  // 2 m ahead along +z, the first axis
  Run(1);
  EXPECT_FLOAT_EQ(m_pPlatform->m_fTiltAngle[0], 20.0f);
  const CKMatrix* world = m_pNode3d->GetWorldMatrix();
  ASSERT_NE(world, nullptr);
  EXPECT_NEAR(std::acos(world->up.y) * 57.29578f, 15.0f, 1e-3f) << "limited to 15 degrees";
  EXPECT_TRUE(m_Ground.m_u16Flags2 & CKHkPlatform::kGroundTooSteep);
  m_Heroes[0]->m_u32W[0] |= heroflag::kW0Airborne;
  Run(1);
  EXPECT_FALSE(m_Ground.m_u16Flags2 & CKHkPlatform::kGroundTooSteep) << "an airborne hero does not count: level";
  EXPECT_FLOAT_EQ(m_pPlatform->m_fTiltAngle[0], 20.0f) << "the angles keep their values";
  m_Heroes[0]->m_u32W[0] &= ~heroflag::kW0Airborne;
  Run(1);
  EXPECT_TRUE(m_Ground.m_u16Flags2 & CKHkPlatform::kGroundTooSteep);
  Stand(0, nullptr);
  Run(1);
  EXPECT_FALSE(m_Ground.m_u16Flags2 & CKHkPlatform::kGroundTooSteep);
}

// Without grounds every step that reads the first ground is skipped.
TEST_F(PlatformTest, APlatformWithoutGroundsTravelsWithoutTiltOrFlag) {
  PlatformSpec spec;
  spec.flags = CKHkPlatform::kTiltFirst | CKHkPlatform::kTiltSecond | CKHkPlatform::kTellFollowers;
  spec.gain = 10.0f;
  spec.withGround = false;
  Make(spec, 2);
  Stand(0, &m_Ground);
  Run(10);
  EXPECT_EQ(m_pPlatform->FirstGround(), nullptr);
  EXPECT_FLOAT_EQ(m_pPlatform->m_fDistance, 10 * kStep * 2.0f);
  EXPECT_EQ(m_pPlatform->m_fTiltAngle[0], 0.0f);
}

TEST_F(PlatformTest, TheFootprintMovesWithThePlatformAndIsClearedWhenMarkingGoesOff) {
  MakeGraph();
  PlatformSpec spec;
  spec.flags = CKHkPlatform::kInitialMarking;
  spec.halfLength = 1.0f;
  spec.halfWidth = 1.0f;
  Make(spec, 3);
  m_pNode3d->SetMatrix(m_pNode3d->GetModellingMatrix());
  Run(1);
  const int marked = MarkedCells();
  EXPECT_GT(marked, 0);
  Run(64);
  EXPECT_EQ(MarkedCells(), marked) << "the old footprint is cleared as the new one is set";
  m_pPlatform->HandleMessage(CKHkPlatform::kMsgMarkOff, nullptr);
  EXPECT_EQ(MarkedCells(), 0);
}

// Followers standing on the platform are told to wait (0xC41) while it travels; at an end they
// may follow again (0xC3B) once a path to the first leader exists.
TEST_F(PlatformTest, FollowersOnItWaitWhileItTravelsAndFollowAtAnEnd) {
  MakeGraph();
  PlatformSpec spec;
  spec.flags = CKHkPlatform::kTellFollowers;
  Make(spec, 3);
  m_pPlatform->PlaceAt(1.0f, false);
  for (CKHkZqHero* hero : m_Heroes) {
    hero->m_position = CKVector3{2.0f + hero->GetTeamIndex(), 0.5f, 3.0f};
    hero->GetPathPosition()->Set(hero->m_position);  // located in the graph's node
  }
  Stand(1, &m_Ground);
  Run(1);
  EXPECT_TRUE(m_Heroes[1]->HasReachedMoveTarget()) << "0xC41: wait";
  EXPECT_FALSE(m_Heroes[2]->HasReachedMoveTarget()) << "not on the platform";
  m_pPlatform->HandleMessage(CKHkPlatform::kMsgStop, nullptr);
  m_pPlatform->PlaceAt(4.0f, false);
  Run(1);
  EXPECT_FALSE(m_Heroes[1]->HasReachedMoveTarget()) << "0xC3B at the end: a path to the leader exists";
}

// The ground snap takes the height of the ground below, its own grounds out of the search.
TEST_F(PlatformTest, TheGroundSnapTakesTheHeightBelowAndRestoresItsGrounds) {
  collision_world::FlatCollisionGround floor(-1.25f);
  PlatformSpec spec;
  spec.flags = CKHkPlatform::kGroundSnap;
  Make(spec, 2);
  m_pPlatform->AfterLoad(kModeLevel);
  Run(1);
  EXPECT_FLOAT_EQ(m_pPlatform->m_vPosition.y, -1.249f) << "the contact point, 0.001 above the ground";
  EXPECT_FLOAT_EQ(m_pPlatform->m_vPosition.z, 2.0f + kStep * 2.0f);
  EXPECT_TRUE(m_Ground.IsActiveItem()) << "switched on again after the search";
}

}  // namespace
