// The musical fight's rules: the song choice, the finishing bonus, the time-up winner, and the
// computer opponent's choose, chase and attack states over a scripted hero.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/runtime/random.h"
#include "game/enemies/zq_enemy.h"
#include "game/events/musical_rules.h"

namespace {

TEST(MusicalRules, TheSongChangesEachTimeExceptWithOneOrNoSequence) {
  SeedRandom(5);
  // Index 1 is valid among three songs, so the first draw already has a song to avoid.
  std::uint8_t previous = 1;
  for (int i = 0; i < 30; ++i) {
    const std::uint8_t song = musical::ChooseSong(3, previous);
    EXPECT_LT(song, 3);
    EXPECT_NE(song, previous);
    previous = song;
  }
  // With one song, the only valid index equals the previous one, so a rule that insisted on a
  // different song could not be met.
  EXPECT_EQ(musical::ChooseSong(1, 0), 0) << "one sequence: index 0, without drawing for ever";
  EXPECT_EQ(musical::ChooseSong(0, musical::kNoSong), musical::kNoSong);
  // The random generator is shared, so it is seeded again to keep later tests independent of the
  // draws made here.
  SeedRandom(1);
}

TEST(MusicalRules, FinishingBonusAndTheTimeUpWinner) {
  struct Case {
    float m_fDuration, m_fClock, m_fFullTime;
    float m_fBonus;
  };
  const Case cases[] = {
      {60.0f, 50.0f, 20.0f, 300.0f},  // 10 s elapsed, within the full-bonus time
      {60.0f, 40.0f, 20.0f, 300.0f},  // exactly at it
      {60.0f, 20.0f, 20.0f, 150.0f},  // 20 / 40 x 300
      {60.0f, 7.0f, 20.0f, 52.0f},    // floor(7 / 40 x 300) = floor(52.5)
      {60.0f, 0.0f, 60.0f, 300.0f},   // duration = full-bonus time: the whole bonus
  };
  // The clock counts down, so elapsed time is duration minus clock. Past the full-bonus time the
  // bonus is the clock over (duration - full time), times 300, rounded down. The last case would
  // divide by 60 - 60 = 0, but its 60 s elapsed still count as within the full-bonus time.
  for (const Case& c : cases)
    EXPECT_EQ(musical::FinishBonus(c.m_fDuration, c.m_fClock, c.m_fFullTime, 300), c.m_fBonus) << c.m_fClock;
  EXPECT_EQ(musical::TimeUpWinner(4, 4), -1) << "a tie gives nobody";
  EXPECT_EQ(musical::TimeUpWinner(5, 4), 0);
  EXPECT_EQ(musical::TimeUpWinner(0, 1), 1);
}

// Stands in for the hero the opponent steers: commands are written to m_Log instead of acted on,
// and the answers come from fields that the tests set between steps.
class MusicalScriptedHero : public arena::FighterHero {
 public:
  CKVector3 Position() const override { return m_vAt; }
  CKVector3 Facing() const override { return {0.0f, 0.0f, 1.0f}; }
  float SizeValue() const override { return 0.5f; }
  float ThrowRange() const override { return 2.0f; }
  bool IsAirborne() const override { return false; }
  bool IsRising() const override { return false; }
  std::uint8_t ActionState() const override { return 0; }
  CKHkZqEnemy* CarriedEnemy() const override { return nullptr; }
  // The range is ignored and no test here sets m_pFirst, so this finds nothing; targets come from
  // the scene's enemy list.
  CKHkZqEnemy* FindEnemy(float) override { return m_pFirst; }
  // Only the destination is recorded. The hero stays at m_vAt until a test moves it, which is how
  // each distance condition is reached on purpose.
  void WalkTo(const CKVector3& point) override {
    m_vWalk = point;
    m_Log.push_back("walk");
  }
  void Stop() override { m_Log.push_back("stop"); }
  void TurnTo(const CKVector3&) override {}
  void Jump() override {}
  void PressButton(std::uint8_t button) override { m_Log.push_back("button " + std::to_string(button)); }
  void Attack() override { m_Log.push_back("attack"); }
  void JumpAttack() override {}
  bool IsAttackOver(float) override { return m_bAttackOver; }
  std::size_t Count(const std::string& what) const {
    std::size_t n = 0;
    // The comparison converts to 0 or 1, so the sum is the number of matching log entries.
    for (const std::string& e : m_Log) n += e == what;
    return n;
  }
  CKVector3 m_vAt{0.0f, 0.0f, 0.0f}, m_vWalk{};
  CKHkZqEnemy* m_pFirst = nullptr;
  bool m_bAttackOver = false;
  std::vector<std::string> m_Log;
};

class NoteEnemy : public CKHkZqEnemy {
 public:
  std::uint32_t GetFamily() const override { return kFamilyHook; }
  std::uint32_t GetClassId() const override { return 25; }
  void DeletingDestructor(std::uint32_t) override {}
};

struct MusicalOpponent : ::testing::Test {
  void SetUp() override {
    SeedRandom(9);
    m_Level.m_fDecisionDelay = 1.0f;
    m_Level.m_fHesitation = 0.3f;
    // The enemy with the needed group 1 stands at distance 4 and the one with group 2 at distance
    // 2, so choosing by distance alone would give the wrong target.
    m_Enemies[0].m_Position = CKVector3{0.0f, 0.0f, 4.0f};
    m_Enemies[0].m_u32ColourIndex = 1;
    m_Enemies[1].m_Position = CKVector3{0.0f, 0.0f, 2.0f};
    m_Enemies[1].m_u32ColourIndex = 2;
    for (NoteEnemy& e : m_Enemies) m_List.push_back(&e);
    // The x values run from 10 to 17, so a walk destination tells which wander point was drawn.
    for (int i = 0; i < 8; ++i) m_Wander[i] = CKVector3{10.0f + i, 0.0f, 0.0f};
    m_Scene.m_pLevel = &m_Level;
    m_Scene.m_u8Needed = 1;
    m_Scene.m_pEnemies = &m_List;
    m_Scene.m_pWanderPoints = m_Wander;
    m_Scene.m_fAttackReach = 1.5f;
  }
  void TearDown() override { SeedRandom(1); }
  void Step(int frames = 1) {
    for (int f = 0; f < frames; ++f) m_Opponent.Step(m_Hero, m_Scene, 0.1f);
  }
  musical::Level m_Level;
  NoteEnemy m_Enemies[2];
  std::vector<CKHkZqEnemy*> m_List;
  CKVector3 m_Wander[8];
  musical::OpponentScene m_Scene;
  musical::Opponent m_Opponent;
  MusicalScriptedHero m_Hero;
};

TEST_F(MusicalOpponent, ChoosesTheNeededNoteChasesItAndAttacksOnce) {
  Step();
  ASSERT_EQ(m_Opponent.m_pTarget, &m_Enemies[0]) << "the nearest enemy of the needed group, not the nearest";
  EXPECT_EQ(m_Opponent.m_u8State, musical::Opponent::kChase);
  Step();
  EXPECT_FLOAT_EQ(m_Hero.m_vWalk.z, 4.0f) << "out of reach: towards the target";
  // The target at z = 4 is now 1.0 away, inside the reach of 1.5. This step only changes the
  // state; the attack command follows in the next one.
  m_Hero.m_vAt = CKVector3{0.0f, 0.0f, 3.0f};
  Step();
  EXPECT_EQ(m_Opponent.m_u8State, musical::Opponent::kAttack);
  Step();
  Step();
  EXPECT_EQ(m_Hero.Count("attack"), 1u) << "the attack is commanded on the first frame only";
  EXPECT_EQ(m_Opponent.m_u8LastAttackGroup, 1);
  // The attack state lasts until the hero reports the attack over, so without this flag the
  // opponent would never choose again.
  m_Hero.m_bAttackOver = true;
  Step();
  EXPECT_EQ(m_Opponent.m_u8State, musical::Opponent::kChoose);
  EXPECT_EQ(m_Opponent.m_pTarget, nullptr);
  EXPECT_EQ(m_Opponent.m_fDecision, -1.0f);
}

TEST_F(MusicalOpponent, WandersWithoutATargetAndADistractedTargetHesitatesFirst) {
  m_Scene.m_u8Needed = 4;  // no enemy carries it
  Step();
  EXPECT_EQ(m_Opponent.m_pTarget, nullptr);
  EXPECT_TRUE(m_Opponent.m_bWandering);
  EXPECT_EQ(m_Hero.m_vWalk.x, 10.0f + m_Opponent.m_u8WanderPoint) << "to a wander point";
  m_Hero.m_vAt = m_Wander[m_Opponent.m_u8WanderPoint];
  Step();
  EXPECT_FALSE(m_Opponent.m_bWandering) << "arrived";

  // Clears what the wandering left in the opponent, so the second half starts from a fresh choice.
  m_Opponent.Reset();
  // Chances of 100 take the luck out of both draws: the opponent is sure to be distracted, and
  // sure to keep the wrong note afterwards.
  m_Level.m_u8Distraction = 100;
  m_Level.m_u8Error = 100;
  m_Scene.m_u8Needed = 1;
  Step();
  EXPECT_EQ(m_Opponent.m_pTarget, &m_Enemies[1]) << "distracted: the nearest other note";
  EXPECT_TRUE(m_Opponent.m_bDistracted);
  EXPECT_FLOAT_EQ(m_Opponent.m_fHesitation, 0.3f);
  // Enemy 1 at z = 2 is 0.5 away, already within reach, so only the hesitation can delay the
  // attack.
  m_Hero.m_vAt = CKVector3{0.0f, 0.0f, 1.5f};
  // Three steps of 0.1 s use up the 0.3 s hesitation while the state is still the chase; the
  // attack state comes within the next two.
  Step(3);
  EXPECT_EQ(m_Opponent.m_u8State, musical::Opponent::kChase) << "standing still while hesitating";
  Step(2);
  EXPECT_EQ(m_Opponent.m_u8State, musical::Opponent::kAttack) << "an error chance of 100 keeps the wrong note";
  Step();
  EXPECT_EQ(m_Hero.Count("attack"), 1u);
}

}  // namespace
