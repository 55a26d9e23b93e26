// The arena's rules: hit items, the 16-bit totals, the combo, the totem's spawn point, the
// commentary choices, the weighted picks, and the computer fighter driven over a scripted hero.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/runtime/random.h"
#include "game/enemies/zq_enemy.h"
#include "game/events/arena_rules.h"

namespace {

// A type either maps to an item number or to -1, which means it scores nowhere. The cases sit on
// both sides of the borders: 1 and 3 go to item 4, 4 and 8 to item 6, 16 and 20 to item 5, 23 and
// 26 to item 7. Type 21 is a hole between 20 and 22, which both score into item 5.
TEST(ArenaRules, HitTypesScoreIntoTheirItemsAndOthersNowhere) {
  struct Case {
    std::uint32_t m_u32Type;
    std::int32_t m_i32Item;
  };
  const Case cases[] = {{0, -1}, {1, 4},  {3, 4},  {4, 6},  {8, 6},  {9, -1},  {15, -1}, {16, 5},  {20, 5},
                        {21, -1}, {22, 5}, {23, 7}, {26, 7}, {27, -1}, {33, -1}, {34, -1}, {1000, -1}};
  for (const Case& c : cases) EXPECT_EQ(arena::HitItem(c.m_u32Type), c.m_i32Item) << "type " << c.m_u32Type;
}

// Worked out: 0x10003 keeps 3 in its low half, so 10 + 3 x 5 = 25, and 65530 + 10 = 65540 wraps to
// 4.
TEST(ArenaRules, TotalsUseTheLowSixteenBitsAndWrap) {
  EXPECT_EQ(arena::AddToTotal(10, 0x10003u, 5), 25) << "only the weight's low 16 bits count";
  EXPECT_EQ(arena::AddToTotal(65530, 1, 10), 4) << "the total is 16-bit";
  struct Case {
    float m_fLimit, m_fClock;
    std::uint16_t m_u16Lasted;
  };
  // The remaining time loses its fraction (60 - 20.5 = 39.5 gives 39), a clock at or past the
  // limit gives 0 instead of a wrapped negative, and 70000 keeps its low 16 bits, 4464.
  const Case lasted[] = {{60.0f, 20.5f, 39}, {60.0f, 60.0f, 0}, {60.0f, 61.0f, 0}, {70000.0f, 0.0f, 70000 - 65536}};
  for (const Case& c : lasted) EXPECT_EQ(arena::LastedTime(c.m_fLimit, c.m_fClock), c.m_u16Lasted) << c.m_fClock;
}

// A combo of 1 is the value before any strike, so it is replaced by the step instead of added to:
// 1 becomes 3, not 4, and then 6 and 9 follow.
TEST(ArenaRules, TheFirstStrikeSetsTheStepAndLaterOnesAddIt) {
  EXPECT_EQ(arena::ComboAfterStrike(1, 3), 3);
  EXPECT_EQ(arena::ComboAfterStrike(3, 3), 6);
  EXPECT_EQ(arena::ComboAfterStrike(6, 3), 9);
  // The last argument moves the delay from base plus spread at 0 (10 + 2) down to base minus
  // spread at 1 (10 - 2).
  EXPECT_EQ(arena::TotemDelay(10.0f, 2.0f, 0.0f), 12.0f);
  EXPECT_EQ(arena::TotemDelay(10.0f, 2.0f, 1.0f), 8.0f);
}

TEST(ArenaRules, TheTotemRisesFacingAwayFromTheCameraElseWhereTheCameraLooks) {
  // Eight points round the centre; the camera at -z looking along +z.
  CKVector3 points[arena::kSpawnPoints];
  for (int i = 0; i < 8; ++i) {
    // The product is a float before the division, so i / 8 is not cut to zero. Point 2 gets a
    // quarter turn and lands at z = 10, straight ahead of the camera.
    const float a = 6.2831853f * i / 8.0f;
    points[i] = CKVector3{10.0f * std::cos(a), 0.0f, 10.0f * std::sin(a)};
  }
  const CKVector3 centre{0.0f, 2.0f, 0.0f}, eye{0.0f, 5.0f, -30.0f}, forward{0.0f, 0.0f, 1.0f};
  // Points behind the centre as seen by the camera (z > 0) pass the test; of them the one
  // most in front of the camera (point 2, straight ahead) wins.
  EXPECT_EQ(arena::ChooseSpawnPoint(points, centre, eye, forward), 2);
  // Every point at the centre: none passes; the one best in front of the camera is taken.
  CKVector3 flat[arena::kSpawnPoints];
  // The points form a row along x from -12 to 9, with point 4 exactly on the centre. All of them
  // have the same depth of 30 from the eye, so raw offsets along the view direction would tie; it
  // takes the angle to the view direction to single out point 4.
  for (int i = 0; i < 8; ++i) flat[i] = CKVector3{static_cast<float>(i - 4) * 3.0f, 2.0f, 0.0f};
  EXPECT_EQ(arena::ChooseSpawnPoint(flat, CKVector3{0.0f, 2.0f, 0.0f}, CKVector3{0.0f, 2.0f, -30.0f}, forward), 4)
      << "no point passes: the largest dot product of all eight";
}

TEST(ArenaRules, CommentaryChoices) {
  struct Lead {
    std::int32_t m_i32D, m_i32Mark;
    bool m_bOne, m_bFree, m_bToss;
    std::uint8_t m_u8R;
    std::int32_t m_i32Index;
  };
  // With m_bOne set, the sign of the lead picks the group and the free and toss flags and the
  // random value pick within it. With it clear, 50 over a mark of 0 expects index 1 and 50 under a
  // mark of 100 expects 2.
  const Lead leads[] = {
      {-50, 0, true, false, false, 1, 8},  {-50, 0, true, true, false, 0, 2}, {-50, 0, true, false, true, 1, 3},
      {50, 0, true, false, false, 0, 5},   {50, 0, true, false, true, 1, 1},  {50, 0, false, false, false, 1, 1},
      {50, 100, false, false, false, 0, 2},
  };
  // The call takes the random value before the toss flag, while the table lists the toss flag
  // first. Both types convert silently, so swapping them would still compile.
  for (const Lead& c : leads)
    EXPECT_EQ(arena::LeadCommentary(c.m_i32D, c.m_i32Mark, c.m_bOne, c.m_bFree, c.m_u8R, c.m_bToss), c.m_i32Index)
        << c.m_i32D << " against " << c.m_i32Mark;
  // The mark moves by one step of 50 towards the lead, on either side of zero; it does not jump to
  // 130 or to the nearest multiple of 50.
  EXPECT_EQ(arena::MoveLeadMark(130, 0, 50), 50);
  EXPECT_EQ(arena::MoveLeadMark(-130, 0, 50), -50);
  struct End {
    float m_fT1, m_fT2;
    bool m_bOne, m_bBothOut, m_bFree, m_bToss;
    std::uint8_t m_u8R;
    std::int32_t m_i32Index;
  };
  // Unequal times choose a side and equal times have an index of their own. The random value, the
  // free flag and the toss flag then vary the line within that side.
  const End ends[] = {
      {10, 5, true, false, false, false, 1, 6}, {10, 5, true, false, true, false, 0, 0},
      {5, 10, true, false, false, false, 0, 7}, {5, 10, true, false, false, true, 1, 3},
      {5, 5, true, false, true, false, 0, 2},   {5, 10, false, false, false, false, 1, 1},
      {5, 10, false, true, false, false, 1, 4},  // two players both out: the fall's index stays
  };
  // The closing 4 is the index already chosen before the call. Among these rows it is expected
  // just where both players are out, so any other row returning 4 would show that the old index
  // leaked through.
  for (const End& c : ends)
    EXPECT_EQ(arena::EndCommentary(c.m_fT1, c.m_fT2, c.m_bOne, c.m_bBothOut, c.m_bFree, c.m_u8R, c.m_bToss, 4),
              c.m_i32Index)
        << c.m_fT1 << " against " << c.m_fT2;
}

// A pick adds up the weights and takes the first choice whose sum exceeds the draw. With all
// weights zero no sum can exceed it, so the drawing has to be bounded or the call would not
// return.
TEST(ArenaRules, WeightedPicksFollowTheRunningSumAndAllZeroWeightsGiveChoiceZero) {
  const std::uint8_t zeros[5] = {};
  SeedRandom(7);
  EXPECT_EQ(arena::WeightedPick(zeros, 5), 0) << "bounded draws, then choice 0";
  // The sums are 0, 0, 0, 100, 100. A choice of zero weight before the heavy one must not win even
  // on a draw of 0, so the comparison has to be strict.
  const std::uint8_t only3[5] = {0, 0, 0, 100, 0};
  for (int i = 0; i < 20; ++i) EXPECT_EQ(arena::WeightedPick(only3, 5), 3);
  // An 8-bit running sum: 50 + 250 wraps to 44, which never exceeds an r that 50 did not; the
  // third sum (104) takes those draws.
  const std::uint8_t wrap[3] = {50, 250, 60};
  int picks[3] = {};
  // The sums are 50, 44 and 104. Draws below 50 take choice 0; the others pass over 44 and take
  // choice 2, so choice 1 stays at zero however many picks are made.
  for (int i = 0; i < 200; ++i) ++picks[arena::WeightedPick(wrap, 3)];
  EXPECT_EQ(picks[1], 0);
  EXPECT_GT(picks[0], 0);
  EXPECT_GT(picks[2], 0);
  // Puts the generator back on seed 1, as the fighter fixture's TearDown does, so that the draws
  // made here do not shift the tests that follow.
  SeedRandom(1);
}

// A hero the test moves: it records what the fighter asks of it.
class ScriptedFighterHero : public arena::FighterHero {
 public:
  // Nothing in this class changes m_vAt: WalkTo just notes its goal. A test that wants the hero to
  // arrive must place it there itself.
  CKVector3 Position() const override { return m_vAt; }
  CKVector3 Facing() const override { return m_vFacing; }
  float SizeValue() const override { return 0.5f; }
  float ThrowRange() const override { return 3.0f; }
  bool IsAirborne() const override { return m_bAirborne; }
  bool IsRising() const override { return m_bRising; }
  std::uint8_t ActionState() const override { return m_u8Action; }
  CKHkZqEnemy* CarriedEnemy() const override { return m_pCarried; }
  // The search radius is ignored, so the test's enemy is found at any distance.
  CKHkZqEnemy* FindEnemy(float) override { return m_pNearest; }
  void WalkTo(const CKVector3& point) override {
    m_vWalk = point;
    m_Log.push_back("walk");
  }
  void Stop() override { m_Log.push_back("stop"); }
  // The turn is complete at once, which lets a fighter that turns and then checks its facing go on
  // within the same step.
  void TurnTo(const CKVector3& direction) override {
    m_vFacing = direction;
    m_Log.push_back("turn");
  }
  void Jump() override { m_Log.push_back("jump"); }
  void PressButton(std::uint8_t button) override { m_Log.push_back("button " + std::to_string(button)); }
  void Attack() override { m_Log.push_back("attack"); }
  void JumpAttack() override { m_Log.push_back("jump attack"); }
  // Looks through everything logged since the log was last cleared. An earlier entry also counts,
  // so a test that asks about one step has to clear m_Log first.
  bool Did(const std::string& what) const {
    for (const std::string& entry : m_Log)
      if (entry == what) return true;
    return false;
  }

  CKVector3 m_vAt{0.0f, 0.0f, 0.0f}, m_vFacing{0.0f, 0.0f, 1.0f}, m_vWalk{};
  bool m_bAirborne = false, m_bRising = false;
  std::uint8_t m_u8Action = 0;
  CKHkZqEnemy* m_pCarried = nullptr;
  CKHkZqEnemy* m_pNearest = nullptr;
  std::vector<std::string> m_Log;
};

// An enemy whose grab answer the test sets.
class ArenaTestEnemy : public CKHkZqEnemy {
 public:
  std::uint32_t GetFamily() const override { return kFamilyHook; }
  std::uint32_t GetClassId() const override { return 25; }
  // The enemy is a member of the fixture, so a delete request must free nothing.
  void DeletingDestructor(std::uint32_t) override {}
  bool IsGrabbable() override { return m_bGrabbable; }
  bool m_bGrabbable = false;
};

// The scene keeps pointers to the chances and weight tables of this fixture, so a test can change
// them after SetUp and the fighter sees the new values on its next step.
struct ArenaFighterTest : ::testing::Test {
  void SetUp() override {
    SeedRandom(3);
    m_Chances.m_fDelayBase = 0.5f;
    // Without spread a new delay is exactly the base of 0.5, which the tests can compare.
    m_Chances.m_fDelaySpread = 0.0f;
    m_Chances.m_fThrowReach = 4.0f;
    m_Scene.m_pChances = &m_Chances;
    m_Scene.m_pAttackWeights = m_au8Attack;
    m_Scene.m_pCarryWeights = m_au8Carry;
    m_Scene.m_pApproach = m_afApproach;
    // Six units ahead along +z, the way the hero faces at the start, and well out of reach.
    m_Enemy.m_Position = CKVector3{0.0f, 0.0f, 6.0f};
    m_Enemy.m_fRadius = 0.5f;
    m_Hero.m_pNearest = &m_Enemy;
  }
  void TearDown() override { SeedRandom(1); }
  void Step(int frames = 1) {
    for (int f = 0; f < frames; ++f) m_Fighter.Step(m_Hero, m_Scene, 0.1f);
  }
  arena::Chances m_Chances;
  std::uint8_t m_au8Attack[5] = {100, 0, 0, 0, 0};
  std::uint8_t m_au8Carry[4] = {100, 0, 0, 0};
  float m_afApproach[4] = {3.0f, 4.0f, 5.0f, 2.0f};
  arena::FighterScene m_Scene;
  arena::Fighter m_Fighter;
  ScriptedFighterHero m_Hero;
  ArenaTestEnemy m_Enemy;
};

// Follows one attack through its states, where a step makes at most the one change checked after
// it: find a target, choose and walk, strike once in reach, then drop the target.
TEST_F(ArenaFighterTest, SearchesApproachesToReachAndStrikesWhenTheDelayRunsOut) {
  Step();
  EXPECT_EQ(m_Fighter.m_pTarget, &m_Enemy) << "the nearest enemy becomes the target";
  EXPECT_EQ(m_Fighter.m_u8State, arena::Fighter::kSearch);
  Step();
  EXPECT_EQ(m_Fighter.m_u8State, arena::Fighter::kApproach);
  const float reach = arena::Fighter::Reach(0.5f, 0.5f);
  EXPECT_FLOAT_EQ(reach, 1.3f);
  EXPECT_FLOAT_EQ(m_Hero.m_vWalk.z, 6.0f - reach) << "walks to the point at reach distance";
  EXPECT_EQ(m_Fighter.m_u8Choice, 0) << "not grabbable and weights all on choice 0";
  Step();
  EXPECT_EQ(m_Fighter.m_u8State, arena::Fighter::kApproach) << "still out of reach";
  // Reach is 1.3, so the walk ends at z = 4.7. At 4.71 the distance is 1.29, just inside.
  m_Hero.m_vAt = CKVector3{0.0f, 0.0f, 6.0f - reach + 0.01f};
  Step();
  EXPECT_EQ(m_Fighter.m_u8State, arena::Fighter::kStrike);
  // With steps of 0.1 the delay falls to 0.05 and then below zero, so the attack comes on the
  // second step.
  m_Fighter.m_fDelay = 0.15f;
  Step();
  EXPECT_FALSE(m_Hero.Did("attack")) << "the delay counts down first";
  Step();
  EXPECT_TRUE(m_Hero.Did("attack"));
  EXPECT_FLOAT_EQ(m_Fighter.m_fDelay, 0.5f) << "a new random delay";
  m_Enemy.m_u32LifeFlags |= CKHkZqEnemy::kUntouchable;
  Step();
  EXPECT_EQ(m_Fighter.m_u8State, arena::Fighter::kSearch) << "an untouchable target is dropped";
  EXPECT_EQ(m_Fighter.m_pTarget, nullptr);
  EXPECT_TRUE(m_Hero.Did("stop"));
}

// The stand-in enemies do not collide with the heroes: the fighter walks onto its target's spot,
// where the target has no direction; it is faced, and the strike goes on.
TEST_F(ArenaFighterTest, AFighterStandingOnItsTargetStillStrikes) {
  Step(2);
  m_Hero.m_vAt = m_Enemy.m_Position;
  // Faces away from where the enemy was, so the strike cannot rely on a facing left over from the
  // approach.
  m_Hero.m_vFacing = CKVector3{1.0f, 0.0f, 0.0f};
  Step();
  ASSERT_EQ(m_Fighter.m_u8State, arena::Fighter::kStrike);
  m_Fighter.m_fDelay = 0.05f;
  Step();
  EXPECT_TRUE(m_Hero.Did("attack"));
}

TEST_F(ArenaFighterTest, AJumpAttackWaitsForTheSecondJump) {
  m_au8Attack[0] = 0;
  m_au8Attack[4] = 100;
  Step(2);
  ASSERT_EQ(m_Fighter.m_u8Choice, 4);
  m_Hero.m_vAt = CKVector3{0.0f, 0.0f, 5.2f};  // inside approach distance 3 and the stop distance
  Step();
  EXPECT_TRUE(m_Hero.Did("jump")) << "on the ground: the first jump";
  EXPECT_EQ(m_Fighter.m_u8State, arena::Fighter::kApproach) << "no strike before the second jump";
  // Jump is just logged, so the test itself puts the hero in the air, first rising and then
  // falling.
  m_Hero.m_bAirborne = true;
  m_Hero.m_bRising = true;
  Step();
  EXPECT_FALSE(m_Fighter.m_bSecondJump) << "no second jump while rising";
  m_Hero.m_bRising = false;
  Step();
  EXPECT_TRUE(m_Fighter.m_bSecondJump);
  EXPECT_EQ(m_Fighter.m_u8State, arena::Fighter::kStrike);
  Step();
  EXPECT_TRUE(m_Hero.Did("jump attack"));
  EXPECT_EQ(m_Fighter.m_u8Choice, 0) << "after a request the choice returns to 0";
}

TEST_F(ArenaFighterTest, AGrabHoldsThenCarriesAndThrowsAtTheTotem) {
  m_Enemy.m_bGrabbable = true;
  // A chance of 100 makes the grab certain, and the same value below makes the totem the throw's
  // goal.
  m_Chances.m_u8Grab = 100;
  m_Chances.m_u8Totem = 100;
  m_au8Carry[0] = 0;
  m_au8Carry[2] = 100;
  m_Scene.m_bPlayerValueFull = true;
  m_Scene.m_bTotemUp = true;
  m_Scene.m_vTotem = CKVector3{5.0f, 0.0f, 0.0f};
  Step(2);
  ASSERT_EQ(m_Fighter.m_u8Choice, arena::Fighter::kGrab) << "a grabbable target and a sure grab chance";
  m_Hero.m_vAt = CKVector3{0.0f, 0.0f, 5.0f};
  Step();
  ASSERT_EQ(m_Fighter.m_u8State, arena::Fighter::kStrike);
  Step();
  EXPECT_TRUE(m_Hero.Did("button 1")) << "the grab";
  ASSERT_EQ(m_Fighter.m_u8State, arena::Fighter::kHolding);
  // The button press has no effect on this hero, so the test supplies the result of a successful
  // grab: the carried enemy and its action state.
  m_Hero.m_pCarried = &m_Enemy;
  m_Hero.m_u8Action = 6;
  Step();
  EXPECT_TRUE(m_Hero.Did("button 3")) << "carry choice 2 lifts the enemy";
  EXPECT_EQ(m_Fighter.m_u8State, arena::Fighter::kCarrying);
  // Cleared so that the turn and the throw found below belong to the carrying step.
  m_Hero.m_Log.clear();
  Step();
  EXPECT_TRUE(m_Hero.Did("turn"));
  // From (0, 0, 5) to the totem at (5, 0, 0) the direction is (5, 0, -5), which has the unit form
  // (0.7071, 0, -0.7071).
  EXPECT_NEAR(m_Hero.m_vFacing.x, 0.7071f, 1e-4f) << "turned towards the totem";
  EXPECT_NEAR(m_Hero.m_vFacing.z, -0.7071f, 1e-4f);
  EXPECT_TRUE(m_Hero.Did("button 8")) << "turned in place, the throw";
  EXPECT_EQ(m_Fighter.m_u8State, arena::Fighter::kSearch);
}

TEST_F(ArenaFighterTest, CarryChoiceTwoNeedsAFullPlayerValueAndAHoldWithoutEnemyEnds) {
  m_au8Carry[0] = 0;
  m_au8Carry[2] = 100;
  // Enters the holding state directly, without the search and grab that normally lead to it.
  m_Fighter.m_u8State = arena::Fighter::kHolding;
  m_Hero.m_pCarried = &m_Enemy;
  Step();
  EXPECT_TRUE(m_Hero.Did("button 2")) << "choice 2 becomes 0 below a player value of 1";
  EXPECT_EQ(m_Fighter.m_u8State, arena::Fighter::kHolding);
  m_Hero.m_pCarried = nullptr;
  m_Hero.m_u8Action = 5;
  Step();
  EXPECT_EQ(m_Fighter.m_u8State, arena::Fighter::kHolding) << "still grabbing (action state 5)";
  // With neither a carried enemy nor a grab in progress there is nothing to wait for, so the
  // fighter searches again.
  m_Hero.m_u8Action = 0;
  Step();
  EXPECT_EQ(m_Fighter.m_u8State, arena::Fighter::kSearch);
}

}  // namespace
