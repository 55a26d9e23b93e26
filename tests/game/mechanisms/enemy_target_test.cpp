// The enemy target: counted hits by mode and colour, the hitter memory, the
// spin, destruction and the hits after it, the linked condition, messages and
// the target priority.
#include <gtest/gtest.h>

#include <cmath>

#include "core/runtime/clock.h"
#include "game/enemies/zq_enemy.h"
#include "game/mechanisms/enemy_target.h"
#include "game/mechanisms/hero_ball.h"
#include "input_logic/condition.h"
#include "render/sg_node.h"
#include "tests/support/gfx_engine_scope.h"

namespace {

using Target = CKHkEnemyTarget;

// Fills total, previous and step of each channel with the one step, so whichever channel the
// target reads, it gets the frame length given to Frame.
class TargetClock : public CKClock {
 public:
  explicit TargetClock(float step) {
    for (std::uint32_t i = 0; i < kClockChannelCount; ++i) m_afTotal[i] = m_afPrevious[i] = m_afStep[i] = step;
    m_fLastTime = -1.0f;
  }
  float GetTime() override { return 0.0f; }
};

// A condition whose verdict the test flips between frames through m_bHolds.
class TargetCondition : public CKCondition {
 public:
  std::uint32_t GetFamily() const override { return kFamilyLogic; }
  std::uint32_t GetClassId() const override { return 3120; }
  // Does nothing because the condition is a local of the test, so a deleting call must not free
  // it.
  void DeletingDestructor(std::uint32_t) override {}
  std::uint8_t Evaluate() override { return m_bHolds ? 1 : 0; }
  bool m_bHolds = true;
};

// An active target of 3 lives on a node at the origin facing +z; enemy mode, every colour.
struct TargetTest : ::testing::Test {
  // The initial lives and the active flag are set before OnStart, which turns them into the
  // running state: a hit straight after SetUp already counts down from 3 to 2.
  void SetUp() override {
    target.m_pNode = &node;
    target.m_pFacingNode = &node;
    target.m_u8InitialLives = 3;
    target.m_u8TurnsPerHit = 1;
    target.m_fSpinSpeed = 4.0f;
    target.m_fRange = 10.0f;
    target.m_fAimCone = 90.0f;
    target.m_u8ColourMask = 0xFF;
    target.m_u8InitiallyActive = 1;
    target.OnStart();
    node.RefreshWorldMatrix(true);
    // Enemy i carries colour i, so a mask of 0x3 accepts enemies 0 and 1 and leaves out enemy 2.
    for (int i = 0; i < 3; ++i) enemies[i].m_u32ColourIndex = static_cast<std::uint32_t>(i);
  }
  void Frame(float dt = 0.02f) {
    TargetClock clock(dt);
    target.Update(&clock);
  }
  // Compares only the up axis with +y. That is enough to see the target's spin, which tilts this
  // axis; a turn about up itself would go unnoticed.
  bool Upright() const {
    const CKMatrix* m = node.GetModellingMatrix();
    return std::fabs(m->up.x) < 1e-5f && std::fabs(m->up.y - 1.0f) < 1e-5f && std::fabs(m->up.z) < 1e-5f;
  }

  playcore_test::GfxEngineScope gfx;
  CNode node;
  Target target;
  CKHkZqEnemy enemies[3];
  CKHkHeroBall ball;
};

// A hitter is remembered across one update and forgotten at the second, so a lasting contact costs
// one life. The memory concerns that hitter only: another enemy counts without any frame in
// between.
TEST_F(TargetTest, TheSameHitterCountsOnceUntilTwoUpdatesWithoutIt) {
  target.Hit(&enemies[0]);
  EXPECT_EQ(target.m_u8Lives, 2);
  Frame();
  target.Hit(&enemies[0]);
  EXPECT_EQ(target.m_u8Lives, 2) << "the next frame: the same enemy";
  Frame();
  Frame();
  target.Hit(&enemies[0]);
  EXPECT_EQ(target.m_u8Lives, 1) << "forgotten at the second update";
  target.Hit(&enemies[1]);
  EXPECT_EQ(target.m_u8Lives, 0) << "another enemy at once";
}

TEST_F(TargetTest, ASpinCarriesItsFractionAndEndsUpright) {
  target.Hit(&enemies[0]);
  EXPECT_FLOAT_EQ(target.m_fSpinLeft, Target::kTurn);
  // Spin speed 4 over 0.5 s takes 2.0 off the full turn the hit added.
  Frame(0.5f);
  const float left = target.m_fSpinLeft;
  EXPECT_NEAR(left, Target::kTurn - 2.0f, 1e-4f) << "a fresh hit turns at the spin speed";
  EXPECT_FALSE(Upright());
  target.Hit(&enemies[1]);
  EXPECT_NEAR(target.m_fSpinLeft, left + Target::kTurn, 1e-4f) << "the fraction kept, a full turn added";
  // Traced: 2.5 turns left lose their whole turns and keep 0.5, then the hit adds its one turn,
  // which gives 1.5.
  target.m_fSpinLeft = 2.5f * Target::kTurn;
  target.Hit(&enemies[2]);
  EXPECT_NEAR(target.m_fSpinLeft, 1.5f * Target::kTurn, 1e-3f) << "whole turns above one are dropped first";
  // The bound of 2000 frames makes a spin that never ends fail the check below rather than hang
  // the test.
  for (int i = 0; i < 2000 && target.m_fSpinLeft > 0.0f; ++i) Frame(0.05f);
  EXPECT_EQ(target.m_fSpinLeft, 0.0f);
  EXPECT_TRUE(Upright());

  target.m_u8TurnsPerHit = 0;
  // The three hits above used up the three lives, so the target needs a revival before another hit
  // can count; the result of 2 shows it came back with 3.
  target.HandleMessage(Target::kMsgRevive, nullptr);
  target.Hit(&enemies[0]);
  EXPECT_EQ(target.m_fSpinLeft, 0.0f) << "no turns per hit, no spin";
  EXPECT_EQ(target.m_u8Lives, 2);
}

TEST_F(TargetTest, ModeAndColourDecideWhatCounts) {
  target.m_u8Mode = Target::kModeBall;
  target.Hit(&enemies[0]);
  EXPECT_EQ(target.m_u8Lives, 3);
  EXPECT_EQ(target.m_HitEvents.GetFireCount(), 0u) << "an enemy never hits a ball-mode target";
  target.Hit(&ball);
  EXPECT_EQ(target.m_u8Lives, 2) << "a ball counts in ball mode";

  target.m_u8Mode = Target::kModeEnemy;
  target.HandleMessage(Target::kMsgRevive, nullptr);
  // Two frames let the target forget the ball. Without them the next ball hit would be refused as
  // a repeated hitter, and the test would not show that the mode refuses it.
  Frame();
  Frame();
  target.Hit(&ball);
  EXPECT_EQ(target.m_u8Lives, 3) << "a ball does not count in enemy mode";
  target.m_u8ColourMask = 0x3;
  target.Hit(&enemies[2]);
  EXPECT_EQ(target.m_u8Lives, 3) << "colour 2 is not in the mask";
  // The three are the ball in ball mode, the ball in enemy mode and enemy 2 outside the mask. The
  // enemy that met the ball-mode target fired none.
  EXPECT_EQ(target.m_HitEvents.GetFireCount(), 3u) << "the hit events fire whatever the acceptance";
  EXPECT_GT(target.m_fSpinLeft, 0.0f) << "and the target spins";

  target.HandleMessage(Target::kMsgOff, nullptr);
  target.Hit(&enemies[0]);
  EXPECT_EQ(target.m_HitEvents.GetFireCount(), 3u) << "an inactive target takes nothing";
}

TEST_F(TargetTest, TheDestroyingHitThenAHitAfterDestruction) {
  // The number of hits travels in the payload pointer's own value, not behind it: 3 - 2 leaves one
  // life.
  target.HandleMessage(Target::kMsgSetHits, reinterpret_cast<void*>(std::uintptr_t{2}));
  ASSERT_EQ(target.m_u8Lives, 1);
  target.Hit(&enemies[0]);
  EXPECT_TRUE(target.IsDestroyed());
  EXPECT_EQ(target.m_HitEvents.GetFireCount(), 1u);
  EXPECT_EQ(target.m_DestroyedEvents.GetFireCount(), 1u);
  EXPECT_EQ(target.m_AfterEvents.GetFireCount(), 0u) << "the destroying hit drops no bonus";
  EXPECT_FLOAT_EQ(target.m_fCounterTimer, 2.5f);
  target.Hit(&enemies[1]);
  EXPECT_EQ(target.m_AfterEvents.GetFireCount(), 1u);
  EXPECT_EQ(target.m_HitEvents.GetFireCount(), 1u);
  EXPECT_EQ(target.m_DestroyedEvents.GetFireCount(), 1u);
  // Starts at 9 so that the 0 read below must have been written by the message.
  std::uint32_t taken = 9;
  target.HandleMessage(Target::kMsgHitsTaken, &taken);
  EXPECT_EQ(taken, 0u) << "0x904 answers 0 for a destroyed target";
  EXPECT_EQ(target.GetTargetPriority(nullptr, CKVector3{0.0f, 0.0f, 3.0f}), 1) << "no lives: still a target";
}

TEST_F(TargetTest, TheLinkedConditionRevivesAndHidesTheTarget) {
  TargetCondition condition;
  target.m_pLinkedObject = &condition;
  const CKVector3 front{0.0f, 0.0f, 3.0f};
  EXPECT_EQ(target.GetTargetPriority(nullptr, front), 4);
  // The hit brings the lives to 2, so the return to 3 in the next frame can be seen.
  target.Hit(&enemies[0]);
  condition.m_bHolds = false;
  Frame();
  EXPECT_EQ(target.m_u8Lives, 3) << "a damaged target returns to its lives";
  EXPECT_EQ(target.GetTargetPriority(nullptr, front), 0);
  target.m_u8Lives = 0;
  Frame();
  EXPECT_EQ(target.m_u8Lives, 0) << "a target without lives stays so";

  target.m_pLinkedObject = nullptr;
  target.m_u8Lives = 3;
  EXPECT_EQ(target.GetTargetPriority(nullptr, front), 4) << "no condition holds";
  EXPECT_EQ(target.GetTargetPriority(nullptr, CKVector3{0.0f, 0.0f, 11.0f}), 0) << "out of range";
  // The point lies atan(3 / 2) = 56 degrees off the facing, more than half of the 90 degree cone,
  // though its distance of 3.6 is within the range of 10.
  EXPECT_EQ(target.GetTargetPriority(nullptr, CKVector3{3.0f, 0.0f, 2.0f}), 0) << "outside the cone";
  EXPECT_EQ(target.GetTargetPriority(nullptr, CKVector3{0.0f, 0.0f, -3.0f}), 0) << "behind";
}

TEST_F(TargetTest, MessagesWrapAndSwitch) {
  // The lives are one unsigned byte, so 3 - 5 = -2 wraps to 254 and is not held at 0.
  target.HandleMessage(Target::kMsgSetHits, reinterpret_cast<void*>(std::uintptr_t{5}));
  EXPECT_EQ(target.m_u8Lives, 254) << "3 - 5 in one byte";
  target.HandleMessage(Target::kMsgRevive, nullptr);
  target.Hit(&enemies[0]);
  std::uint32_t taken = 0;
  target.HandleMessage(Target::kMsgHitsTaken, &taken);
  EXPECT_EQ(taken, 1u);
  // Starts at a value the message does not give: it answers 1 for the active target and 0 once it
  // is off.
  std::uint8_t count = 7;
  target.HandleMessage(Target::kMsgCount, &count);
  EXPECT_EQ(count, 1);
  target.HandleMessage(Target::kMsgOff, nullptr);
  target.HandleMessage(Target::kMsgCount, &count);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(target.GetTargetPriority(nullptr, CKVector3{0.0f, 0.0f, 3.0f}), 0) << "inactive";
  target.HandleMessage(Target::kMsgOn, nullptr);
  // The second word chooses the effect: 1 destroys the target, 0 brings it back.
  std::uint32_t command[2] = {0, 1};
  EXPECT_EQ(target.ExecuteCommand(command), 1);
  EXPECT_TRUE(target.IsDestroyed());
  command[1] = 0;
  target.ExecuteCommand(command);
  EXPECT_FALSE(target.IsDestroyed());
  EXPECT_EQ(target.HandleMessage(0x1234, nullptr), 1);
}

}  // namespace
