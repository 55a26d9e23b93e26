// The ball-eating block: its record and messages, the shape timer, the open shape that cannot
// be pushed, which hero ball it catches, the short-way turn and the head's animation times.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "game/common/game_utils.h"
#include "game/common/hit_request.h"
#include "game/hero/hero_flags.h"
#include "game/mechanisms/hero_ball.h"
#include "game/mechanisms/meca_group.h"
#include "game/mechanisms/push_stack_variants.h"
#include "render/hot_spot.h"
#include "tests/game/mechanisms/push_stack_fixture.h"
#include "tests/support/collision_writer.h"

namespace {

using namespace pushtest;
using PS = CKHkPushStack;
using Eater = CKHkPushStackType2;

// A floor at 0 over [-4, 4] on x and z, with an optional wall (both faces) across it at x = `wallX`.
class EaterFloor {
 public:
  explicit EaterFloor(std::optional<float> wallX) {
    kwn::MeshRecord floor = collision_world::Flat(-4.0f, -4.0f, 4.0f, 4.0f, 0.0f);
    if (wallX) {
      // The wall joins the floor's own mesh as two more vertices. Their indices 4 and 5 hold only
      // while Flat makes exactly four vertices. The edge is listed in both directions, so the wall
      // stands for a ball on either side, 3 high at both ends.
      floor.vertices.push_back({*wallX, 0.0f, -4.0f});
      floor.vertices.push_back({*wallX, 0.0f, 4.0f});
      floor.heights.push_back({4, 5, 3.0f, 3.0f});
      floor.heights.push_back({5, 4, 3.0f, 3.0f});
    }
    CGround* ground = m_World.Mesh<CGround>(floor, kwn::MeshKind::Ground);
    const float big = 1000.0f;
    CKMeshKluster* cluster = m_World.Cluster(collision_world::Box(-big, -big, -big, big, big, big), {ground});
    m_World.Level({m_World.Sector(0, collision_world::Box(-big, -big, -big, big, big, big), cluster)});
    m_World.Refresh();
  }

 private:
  collision_world::Builder m_World;
};

struct EaterManager : CKZqGameManager {
  std::int32_t GetPlayerHealth(std::uint8_t teamIndex) override {
    (void)teamIndex;
    return 3;
  }
};

// A ball-eating block at (0.5, 0, 0.5), idle, in the mechanism group of the game manager.
struct EaterTest : PushStackGridTest {
  void SetUp() override {
    PushStackGridTest::SetUp();
    m_Meca.AfterLoad(kModeLevel);
    // The base fixture put the team into slot 1 of m_Game; m_Manager takes that manager's place
    // here, so its own slot has to be filled as well.
    m_Manager.m_apGroups[1] = m_pTeam;
    m_Manager.m_apGroups[CKGrpMeca::kGameManagerSlot] = &m_Meca;
    g_pYellowPages->m_pGameManager = &m_Manager;
    for (CKHkZqHero* hero : m_Heroes) hero->m_position = CKVector3{-3.5f, 0.0f, -3.5f};
  }
  void TearDown() override {
    // The balls are locals of the tests and already gone at this point, so the blocks drop their
    // pointers to ball and holder before they are destroyed. The cast holds because each stack in
    // these tests comes from Block.
    for (auto& stack : m_Stacks) {
      if (!stack) continue;
      stack->m_pHolder = nullptr;
      static_cast<Eater*>(stack.get())->m_pEatenBall = nullptr;
    }
    for (CKHkZqHero* hero : m_Heroes)
      if (hero->IsAttached()) hero->DetachFromObject();
    m_Manager.ClearClaims();
    m_Stacks.clear();
    m_pFloor.reset();
    m_Manager.m_apGroups[CKGrpMeca::kGameManagerSlot] = nullptr;
    m_Manager.m_apGroups[1] = nullptr;
    g_pYellowPages->m_pGameManager = &m_Game;
    PushStackGridTest::TearDown();
  }
  Eater* Block(const kwn::EaterStackSpec& spec = {}, std::optional<float> wallX = std::nullopt) {
    // Frees the old floor first; a plain assignment would construct the new world while the old
    // one still exists.
    m_pFloor.reset();
    m_pFloor = std::make_unique<EaterFloor>(wallX);
    MakeGroup();
    auto* stack = static_cast<Eater*>(AddStack(std::make_unique<Eater>(), 0, nullptr, kwn::EaterStackTail(spec)));
    Frame(*stack);  // the start placement
    stack->SetPosition(CKVector3{0.5f, 0.0f, 0.5f});
    // Rearms the timer with the full delay, so the frame spent on the start placement does not
    // count toward opening.
    stack->m_f32ShapeTimer = stack->m_f32ShapeDelay;
    stack->SwitchState(&m_Clock, PS::kIdle, PS::kIdle);
    Frame(*stack);  // the grab points
    return stack;
  }
  // Sets the open bit at once, without the timer. Tests that then step through several frames also
  // use a delay of 0, which keeps the timer from changing the shape.
  void Open(Eater* stack) { stack->m_u8ShapeFlags |= Eater::kOpen; }

  std::unique_ptr<EaterFloor> m_pFloor;
  CKGrpZqMeca m_Meca;
  EaterManager m_Manager;
};

TEST_F(EaterTest, RecordIdentityAndTruncation) {
  kwn::EaterStackSpec spec;
  spec.m_u8ShapeFlags = 0xFF;  // only bit 0 comes from the record
  Eater* stack = Block(spec);
  EXPECT_FLOAT_EQ(stack->m_f32CatchRadius, 2.0f);
  EXPECT_FLOAT_EQ(stack->m_f32ShapeDelay, 0.5f);
  // The record holds the impulse as z, x, y, so the stored 1, 2, 3 must come out as x 2, y 3, z 1.
  ExpectNear(stack->m_vHitImpulse, CKVector3{2.0f, 3.0f, 1.0f}, "stored z, x, y");
  EXPECT_EQ(stack->m_u8ShapeFlags & ~Eater::kOpen, Eater::kStartsOpen);
  for (std::uint32_t type : {2306u, 770u, 3458u, 1022u, 766u, 2u, 12u}) EXPECT_TRUE(stack->IsKindOf(type)) << type;
  EXPECT_EQ(Eater::kClassId, 36u);
  EXPECT_EQ(stack->GetKindNumber(), 7);
  EXPECT_EQ(stack->GetKindExtra(), 2);
  auto truncated = std::make_unique<Eater>();
  kwn::Bytes tail = kwn::EaterStackTail(spec);
  // The cut falls in the eater's own fields: the base record before them is complete, so the
  // failed load comes from the derived part.
  tail.resize(tail.size() - 6);
  kwn::PushStackSpec base;
  base.m_Group = m_Refs.Name(m_pGroup.get());
  kwn::Bytes record = kwn::PushStackRecord(kwn::HookRecord(kwn::LifeFields{}, kKwnNullRef, kKwnNullRef, kKwnNullRef), base);
  record.insert(record.end(), tail.begin(), tail.end());
  EXPECT_EQ(LoadFrom(*truncated, record), 0);
}

TEST_F(EaterTest, TheShapeTimerOpensItUnlessItsDelayIsZero) {
  for (float delay : {0.0f, 0.1f}) {
    kwn::EaterStackSpec spec;
    // Entry 5 of the tuning values is the shape delay. With 0.1 the 20 frames of 0.02 s below make
    // 0.4 s, enough to open; with 0 the block must still be closed.
    spec.m_afTuning[5] = delay;
    Eater* stack = Block(spec);
    Frame(*stack, 20);
    EXPECT_EQ(stack->IsOpen(), delay > 0.0f) << delay;
    EXPECT_EQ(stack->GetState(), PS::kIdle) << delay;
  }
}

// A hero pushing the open block only makes it go Blocked; it does not move.
TEST_F(EaterTest, APushOnTheOpenBlockEndsBlocked) {
  kwn::EaterStackSpec spec;
  spec.m_afTuning[5] = 0.0f;
  Eater* stack = Block(spec);
  Open(stack);
  CKHkZqHero* hero = m_Heroes[0];
  hero->m_position = CKVector3{-0.5f, 0.0f, 0.5f};
  hero->m_facing = CKVector3{1.0f, 0.0f, 0.0f};
  // Builds the hold by hand: attachment, slot claim, holder, hold time and grab point have to
  // agree with each other. Frame updates the block alone, so no hero update replaces the control
  // values set below.
  ASSERT_TRUE(hero->AttachToObject(stack, 1));
  ASSERT_TRUE(m_pGroup->ClaimHeroSlot(stack, hero->GetTeamIndex()));
  stack->m_pHolder = hero;
  stack->m_fHoldTime = PS::kHoldTime;
  stack->m_u8HolderGrabPoint = 0;
  hero->m_controlDirection = CKVector3{1.0f, 0.0f, 0.0f};
  hero->m_controlMagnitude = 255;
  hero->m_controlValueB = 1.0f;
  hero->m_u32W[3] |= heroflag::kW3ControlsRefreshed;
  stack->SwitchState(&m_Clock, PS::kHold, 0);
  std::string met = PS::StateName(stack->GetState());
  for (int i = 0; i < 5; ++i) {
    const std::uint8_t before = stack->GetState();
    Frame(*stack);
    if (stack->GetState() != before) met += std::string(" ") + PS::StateName(stack->GetState());
  }
  // Searching backwards from position 0 makes this a starts-with check: Hold must be followed
  // directly by Blocked, and states after that are free except for Move.
  EXPECT_EQ(met.rfind("Hold Blocked", 0), 0u) << met;
  EXPECT_EQ(met.find("Move"), std::string::npos) << met;
  ExpectNear(stack->GetWorldPosition(), CKVector3{0.5f, 0.0f, 0.5f}, "not moved");
}

// Which ball of the active list the open block catches.
TEST_F(EaterTest, CatchesTheNearestFreeBallInPlayWithinItsRadius) {
  struct Case {
    const char* what;
    CKVector3 at;
    std::uint32_t flags;
    std::optional<float> wall;
    bool caught;
  };
  const std::uint32_t inPlay = CKHkHeroBall::kFlagInPlay;
  // Distances count from the block at (0.5, 0, 0.5) with the default radius of 2: x = 1.8 is 1.3
  // away along x, x = 2.8 is 2.3 away. The last three cases keep the reachable spot and change one
  // condition each; the wall at 1.2 stands between block and ball.
  const std::vector<Case> cases = {
      {"in reach", {1.8f, 0.5f, 0.5f}, inPlay, std::nullopt, true},
      {"beyond the radius", {2.8f, 0.5f, 0.5f}, inPlay, std::nullopt, false},
      {"not in play", {1.8f, 0.5f, 0.5f}, 0, std::nullopt, false},
      {"parked", {1.8f, 0.5f, 0.5f}, inPlay | CKHkHeroBall::kFlagParked, std::nullopt, false},
      {"behind a wall", {1.8f, 0.5f, 0.5f}, inPlay, 1.2f, false},
  };
  for (const Case& c : cases) {
    kwn::EaterStackSpec spec;
    spec.m_afTuning[5] = 0.0f;
    Eater* stack = Block(spec, c.wall);
    Open(stack);
    CKHkHeroBall ball, farther;
    ball.m_vPosition = c.at;
    ball.m_u32Flags = c.flags;
    farther.m_vPosition = CKVector3{-2.2f, 0.5f, 0.5f};  // outside the radius: never taken
    farther.m_u32Flags = inPlay;
    m_Meca.AddActive(&farther);
    m_Meca.AddActive(&ball);
    Frame(*stack);
    EXPECT_EQ(stack->m_pEatenBall == &ball, c.caught) << c.what;
    EXPECT_NE(stack->m_pEatenBall, &farther) << c.what;
    if (c.caught) {
      EXPECT_TRUE(ball.m_u32Flags & CKHkHeroBall::kFlagParked) << c.what;
    }
    // Both balls end with this pass while the block and m_Meca live on, so the block's pointer and
    // the list entries must go before the next case.
    stack->m_pEatenBall = nullptr;
    m_Meca.RemoveActive(&ball);
    m_Meca.RemoveActive(&farther);
  }
}

// Without open animations a caught ball moves to the block at its speed, is swallowed, digested
// (out of play, back to its spawn point) and the block closes again.
TEST_F(EaterTest, ACaughtBallIsSwallowedDigestedAndTheBlockCloses) {
  kwn::EaterStackSpec spec;
  spec.m_afTuning[5] = 0.0f;
  Eater* stack = Block(spec);
  Open(stack);
  CKHkHeroBall ball;
  ball.m_vPosition = CKVector3{1.5f, 0.5f, 0.5f};
  ball.m_u32Flags = CKHkHeroBall::kFlagInPlay;
  ball.m_fSpeed = 10.0f;
  m_Meca.AddActive(&ball);
  Frame(*stack);
  ASSERT_EQ(stack->m_pEatenBall, &ball);
  // At speed 10 the ball covers 0.2 per frame, so the roughly 1.1 to the block takes about six
  // frames, and the limit of 20 leaves room for digesting. The loop ends once the block lets go of
  // the ball.
  for (int i = 0; i < 20 && stack->m_pEatenBall; ++i) Frame(*stack);
  EXPECT_EQ(stack->m_pEatenBall, nullptr) << "digested";
  EXPECT_FALSE(ball.m_u32Flags & CKHkHeroBall::kFlagParked);
  EXPECT_FALSE(ball.m_u32Flags & CKHkHeroBall::kFlagInPlay) << "out of play";
  Frame(*stack, 3);
  EXPECT_FALSE(stack->IsOpen());
  EXPECT_FALSE(stack->m_u8ShapeFlags & Eater::kDigesting);
  EXPECT_EQ(stack->m_aShapeEvents[2].GetFireCount(), 1u);
  m_Meca.RemoveActive(&ball);
}

TEST_F(EaterTest, MessagesAimAndKnockBackWithoutDamage) {
  Eater* stack = Block();
  // Starts at 7, which is neither answer, so the 0 proves that the handler wrote it. The return
  // value is 0 for both answers; only the pointed-to count tells them apart.
  std::uint8_t count = 7;
  EXPECT_EQ(stack->HandleMessage(Eater::kMsgMayAim, &count), 0);
  EXPECT_EQ(count, 0) << "closed: not a target";
  Open(stack);
  EXPECT_EQ(stack->HandleMessage(Eater::kMsgMayAim, &count), 0);
  EXPECT_EQ(count, 1);
  CKHitRequest hit;
  hit.m_u8Damage = 5;
  EXPECT_EQ(stack->HandleMessage(CKHitRequest::kMessage, &hit), 0);
  ExpectNear(hit.m_vImpulse, CKVector3{2.0f, 3.0f, 1.0f}, "the record's impulse");
  EXPECT_EQ(hit.m_u8Damage, 0);
  EXPECT_EQ(hit.m_u8HitThroughProtection, 1);
  EXPECT_EQ(hit.m_u32Kind, 0u);
  ExpectNear(hit.m_vSourcePosition, stack->GetWorldPosition(), "from the block");
  // The mouth 0.8 in front of the block (+z) and 0.5 up; a ball behind the block aims at its
  // mirror image through the block.
  CSGHotSpot mouth;
  mouth.m_pNode = static_cast<CSGBranch*>(stack->m_pNode);
  mouth.m_vLocalPoint = CKVector3{0.0f, 0.5f, 0.8f};
  stack->m_pMouthSpot = &mouth;
  CKHkHeroBall ball;
  // From the block at (0.5, 0, 0.5) the mouth offset (0, 0.5, 0.8) gives (0.5, 0.5, 1.3) for the
  // ball in front. For the ball at z = -2 the whole offset is negated, height included, which
  // gives (0.5, -0.5, -0.3).
  for (float z : {3.0f, -2.0f}) {
    ball.m_vPosition = CKVector3{0.5f, 0.5f, z};
    CKBallAimPoint aim;
    aim.m_pAsker = &ball;
    EXPECT_EQ(stack->HandleMessage(Eater::kMsgAimPoint, &aim), 0);
    ExpectNear(aim.m_vPosition, z > 0.0f ? CKVector3{0.5f, 0.5f, 1.3f} : CKVector3{0.5f, -0.5f, -0.3f}, "aim point");
  }
  stack->m_pMouthSpot = nullptr;
  ball.m_u32Flags = CKHkHeroBall::kFlagInPlay | CKHkHeroBall::kFlagLaunched;
  EXPECT_EQ(stack->HandleMessage(Eater::kMsgLockOn, &ball), 0);
  EXPECT_EQ(stack->m_pLockingObject, &ball);
  EXPECT_TRUE(stack->m_u8ShapeFlags & Eater::kAimSecond) << "alone: the second spot";
  // A locking ball that is no longer launched is dropped.
  ball.m_u32Flags &= ~CKHkHeroBall::kFlagLaunched;
  // Clearing the ball's flag does not touch the block; its next update has to notice the change
  // and drop both the lock and kAimSecond.
  Frame(*stack);
  EXPECT_EQ(stack->m_pLockingObject, nullptr);
  EXPECT_FALSE(stack->m_u8ShapeFlags & Eater::kAimSecond);
}

// ShortWay edits both angles in place so that a straight interpolation between them takes the
// smaller arc. From -3.0 to 3.0 is 6.0 apart, more than half a turn, so the larger angle drops by
// two pi to about -3.28 and only 0.28 is left to turn.
TEST(EaterTurn, TheCatchTurnTakesTheShortWay) {
  struct Case {
    float start, target, startAfter, targetAfter;
  };
  const float twoPi = game::kTwoPi;
  const Case cases[] = {
      {1.0f, 2.0f, 1.0f, 2.0f},           // same sign: as they are
      {-0.5f, 0.5f, -0.5f, 0.5f},         // less than half a turn apart
      {-3.0f, 3.0f, -3.0f, 3.0f - twoPi},  // the target a full turn lower
      {3.0f, -3.0f, 3.0f - twoPi, -3.0f},  // the start a full turn lower
  };
  for (const Case& c : cases) {
    float start = c.start, target = c.target;
    Eater::ShortWay(&start, &target);
    EXPECT_FLOAT_EQ(start, c.startAfter) << c.start << " " << c.target;
    EXPECT_FLOAT_EQ(target, c.targetAfter) << c.start << " " << c.target;
  }
}

// The times run backwards over the angle range: the upper limit gives 0 and the lower one the full
// length, with angles outside clamped. Yaw 30 with limit 60 gives (60 - 30) / 120 * 2 = 0.5; pitch
// 15 in [-30, 30] gives (30 - 15) / 60 * 2 = 0.5.
TEST(EaterHead, YawAndPitchTimesFromTheHeadLimits) {
  Eater eater;
  eater.m_f32HeadYawLimit = 60.0f;
  eater.m_f32HeadPitchMin = -30.0f;
  eater.m_f32HeadPitchMax = 30.0f;
  EXPECT_FLOAT_EQ(eater.HeadYawTime(-70.0f, 2.0f), 2.0f);
  EXPECT_FLOAT_EQ(eater.HeadYawTime(70.0f, 2.0f), 0.0f);
  EXPECT_FLOAT_EQ(eater.HeadYawTime(0.0f, 2.0f), 1.0f);
  EXPECT_FLOAT_EQ(eater.HeadYawTime(30.0f, 2.0f), 0.5f);
  EXPECT_FLOAT_EQ(eater.HeadPitchTime(-40.0f, 2.0f), 2.0f);
  EXPECT_FLOAT_EQ(eater.HeadPitchTime(40.0f, 2.0f), 0.0f);
  EXPECT_FLOAT_EQ(eater.HeadPitchTime(15.0f, 2.0f), 0.5f);
  // Zero divisors give the middle of the animation.
  eater.m_f32HeadYawLimit = 0.0f;
  eater.m_f32HeadPitchMin = eater.m_f32HeadPitchMax = 0.0f;
  EXPECT_FLOAT_EQ(eater.HeadYawTime(0.0f, 2.0f), 1.0f);
  EXPECT_FLOAT_EQ(eater.HeadPitchTime(0.0f, 2.0f), 1.0f);
}

}  // namespace
