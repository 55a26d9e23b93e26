// The soldier in a fight: its reaction to hits and blocks, its decision (target, ambush, band,
// attack scan), the attack's run-up, strike and recovery as the group counts them, the knock-out
// flight and the speed curves.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "core/game/game_manager.h"
#include "core/objects/app_shell.h"
#include "core/objects/yellow_pages.h"
#include "core/runtime/clock.h"
#include "core/runtime/random.h"
#include "game/enemies/enemy_cpnt.h"
#include "game/enemies/enemy_group.h"
#include "game/enemies/fight_zone_cpnt.h"
#include "game/enemies/projectile.h"
#include "game/enemies/zq_enemy.h"
#include "tests/support/recording_projectile_type.h"

namespace {

// Time stands still apart from the step of channel 0, which is the given dt in each call that gets
// this frame. Timers in the tests can thus be worked out by hand and do not depend on the machine.
class FightClock : public CKClock {
 public:
  explicit FightClock(float dt) {
    for (std::uint32_t i = 0; i < kClockChannelCount; ++i) m_afTotal[i] = m_afPrevious[i] = m_afStep[i] = 0.0f;
    m_fLastTime = -1.0f;
    m_afStep[0] = dt;
  }
  float GetTime() override { return 0.0f; }
};

class FightGame : public CKGameManager {
 public:
  std::uint32_t GetFamily() const override { return kFamilyManager; }
  std::uint32_t GetClassId() const override { return 2015; }
  // Left empty because the manager is a member of the fixture and is destroyed with it; nothing
  // may free it on its own.
  void DeletingDestructor(std::uint32_t) override {}
};

// A hero stand-in: an object that stands somewhere.
class Spot : public CKObject {
 public:
  std::uint32_t GetFamily() const override { return kFamilyLogic; }
  std::uint32_t GetClassId() const override { return 1; }
  void DeletingDestructor(std::uint32_t) override {}
  CKVector3 m_vAt{0.0f, 0.0f, 0.0f};
};

// A soldier that fights the spots it is given, drawn or not, and that can record its state
// changes instead of running the states of the other half of its machine (0 to 9).
class FightEnemy : public CKHkZqEnemy {
 public:
  std::uint32_t GetFamily() const override { return kFamilyHook; }
  std::uint32_t GetClassId() const override { return 25; }
  void DeletingDestructor(std::uint32_t) override {}
  std::uint32_t GetFightHeroCount() override { return static_cast<std::uint32_t>(m_Heroes.size()); }
  CKObject* GetFightHero(std::uint32_t index) override { return index < m_Heroes.size() ? m_Heroes[index] : nullptr; }
  // The cast holds because GetFightHero hands out Spots and nothing else. A target of another
  // class set by a test would be read wrongly. A null target answers false and leaves *out
  // untouched.
  bool GetTargetPosition(CKObject* target, CKVector3* out) override {
    if (target == nullptr) return false;
    *out = static_cast<Spot*>(target)->m_vAt;
    return true;
  }
  bool WasDrawnLastFrame() override { return m_bDrawn; }
  // Despite the name, 0 means that nothing is in the way; the wall case in the attack choice uses
  // 2.
  std::int32_t IsPathClear(const CKVector3&, const CKVector3&) override { return m_i32Path; }
  // Entries are noted before anything else, so m_Entered is filled in both modes. Answering the
  // state itself means no change: states 0 to 9, and all of them while recording, then do nothing
  // on entering, updating or leaving. Effects seen in those cases come from the code around the
  // state machine.
  std::uint8_t State(std::uint8_t state, CKClock* frame, std::uint32_t mode, std::uint8_t other) override {
    if (mode == kStateEnter) m_Entered.push_back(state);
    if (m_bRecordOnly || state < 10) return state;
    return CKHkZqEnemy::State(state, frame, mode, other);
  }
  // Notes the index and switches nothing on, so a test can compare the exact calls and their
  // order.
  void EnableVolume(std::uint32_t i) override { m_Enabled.push_back(i); }
  std::vector<Spot*> m_Heroes;
  std::vector<std::uint32_t> m_Enabled;
  bool m_bDrawn = true;
  std::int32_t m_i32Path = 0;
  bool m_bRecordOnly = false;
  std::vector<std::uint8_t> m_Entered;
};

struct FightFixture : ::testing::Test {
  // The enemy reaches its group through the game manager in the global yellow pages, so the
  // fixture puts its own manager there and keeps the former one for TearDown. InitEngineOnce comes
  // first because g_pYellowPages has to exist by then.
  void SetUp() override {
    InitEngineOnce();
    m_pFormer = g_pYellowPages->m_pGameManager;
    g_pYellowPages->m_pGameManager = &m_Game;
    m_Game.m_apGroups[0] = &m_Group;
    // Two attackers in all and two of each kind: a group that already counts 2 is full, which the
    // attack choice test relies on.
    m_Zone.m_u32MaxAttackers = 2;
    for (std::uint32_t& most : m_Zone.m_au32MaxKindAttackers) most = 2;
    m_Group.m_pComponent = &m_Zone;

    m_Data.m_fDecisionPeriod = 0.5f;
    m_Data.m_u32HitPoints = 10;
    // Far above the stun of 7 that the tests deal, so a hit does not reach it by accident. The
    // landing test lowers it to 4.
    m_Data.m_fStunThreshold = 100.0f;
    m_Data.m_fDizzyDuration = 3.0f;
    m_Data.m_fKnockBackFactor = 1.0f;
    // The bands end at 3, 6 and 10, so a hero at 4 falls into band 1 and one at 20 into none. The
    // approach distances say how far from the hero the enemy wants to stand in each band.
    const float ranges[3] = {3.0f, 6.0f, 10.0f};
    const float approaches[3] = {1.0f, 3.0f, 6.0f};
    for (std::uint32_t b = 0; b < 3; ++b) {
      m_Data.m_afAttackRanges[b] = ranges[b];
      m_Data.m_afApproachDistances[b] = approaches[b];
    }
    Prepare(m_Enemy);
    m_Hero.m_vAt = CKVector3{0.0f, 0.0f, 1.0f};
  }
  // In its approach state, unhurt, facing +z, fighting the fixture's hero.
  void Prepare(FightEnemy& enemy) {
    enemy.m_pEnemyData = &m_Data;
    enemy.m_u32HitPoints = 10;
    // Written straight into the field, so no enter or leave code runs and nothing is recorded or
    // counted.
    enemy.m_u8State = 1;
    enemy.m_fHeading = 0.0f;
    enemy.m_Heroes = {&m_Hero};
  }
  // Clears the links between the members before they are destroyed, so no destructor can follow
  // them, and gives the yellow pages their former manager back for the tests that come after.
  void TearDown() override {
    m_Game.m_apGroups[0] = nullptr;
    m_Group.m_pComponent = nullptr;
    g_pYellowPages->m_pGameManager = m_pFormer;
    m_Enemy.m_pEnemyData = nullptr;
  }
  // Attacks and cooldowns are looked up by the same index, so both tables get the same length
  // here; the cooldowns start at 0, which means ready. A failing ASSERT leaves only this helper
  // and not the test that called it.
  void SetAttacks(const std::vector<std::uint8_t>& bands) {
    std::vector<CKEnemyAttack> attacks(bands.size());
    for (std::size_t i = 0; i < bands.size(); ++i) attacks[i].m_u8Band = bands[i];
    ASSERT_TRUE(m_Data.SetAttacks(attacks.data(), static_cast<std::uint32_t>(attacks.size())));
    m_Data.m_u32AttackCount = static_cast<std::uint32_t>(attacks.size());
    m_Enemy.m_AttackCooldowns.assign(attacks.size(), 0.0f);
  }
  // A hit of the report this frame.
  static void HitOn(FightEnemy& enemy, std::uint32_t attackId, std::uint16_t damage, float stun = 0.0f) {
    enemy.m_u8HitRegistered = 1;
    enemy.m_HitReport.m_Record.m_u32AttackType = attackId;
    enemy.m_HitReport.m_Record.m_u16Damage = damage;
    enemy.m_HitReport.m_Record.m_fStun = stun;
  }
  void Hit(std::uint32_t attackId, std::uint16_t damage, float stun = 0.0f) { HitOn(m_Enemy, attackId, damage, stun); }
  // A think timer of 0 is already due, so this call decides at once whatever the earlier ones left
  // in the timer.
  void Decide() {
    FightClock frame(0.02f);
    m_Enemy.m_fThinkTimer = 0.0f;
    m_Enemy.Decide(&frame);
  }
  // Each decision makes this choice afresh, so a false after an earlier true shows that the old
  // choice was dropped.
  bool Chosen() const { return (m_Enemy.m_u32LifeFlags & CKHkZqEnemy::kLifeAttackChosen) != 0; }

  CKObject* m_pFormer = nullptr;
  FightGame m_Game;
  CKGrpZqEnemy m_Group;
  CKZqFightZoneCpnt m_Zone;
  CKZqEnemyCpnt m_Data;
  FightEnemy m_Enemy;
  Spot m_Hero;
};

// ---- the reaction --------------------------------------------------------------------------------------------------

TEST_F(FightFixture, TheReactionTakesDeathGrabHitAndBlockInItsOrder) {
  using Setup = std::function<void(FightEnemy&)>;
  struct Case {
    const char* name;
    std::uint8_t state;
    std::uint8_t kind, variant;
    std::uint32_t flags;
    Setup setup;
    bool answer;
    // The states entered, in order. An empty list means that the enemy stayed in the state it was
    // in, even when it was hurt.
    std::vector<std::uint8_t> entered;
    std::uint32_t hitPoints;
  };
  CKHkZqEnemy holder;
  // The setups run long after these factories have returned, so the parameters have to be captured
  // by value; references to them would dangle.
  const auto hit = [](std::uint32_t id, std::uint16_t damage) { return [=](FightEnemy& e) { HitOn(e, id, damage); }; };
  const auto shieldHit = [](std::uint32_t id) {
    return [=](FightEnemy& e) {
      // 5 guard points outlast a damage of 4, so the shield is still there after the block and the
      // breaking of a guard stays out of this table.
      e.m_u32GuardPoints = 5;
      HitOn(e, id, 4);
    };
  };
  constexpr std::uint32_t kShield = CKHkZqEnemy::kLifeShield;
  // Prepare gives 10 hit points, so a damage of 4 leaves 6. Damage beyond what is left ends at 0:
  // the tossed enemy takes 12 from 10, which would wrap to a huge number if the unsigned value
  // were simply reduced.
  const std::vector<Case> cases = {
      {"dead ignores everything", 11, 0, 0, 0, hit(1, 4), true, {}, 10},
      {"falling ignores everything", 16, 0, 0, 0, hit(1, 4), true, {}, 10},
      {"must die before a hit", 1, 0, 0, CKHkZqEnemy::kLifeMustDie, hit(1, 4), true, {11}, 10},
      {"a grab takes the hit without another change", 2, 0, 0, 0,
       [&](FightEnemy& e) {
         // Attaching leaves a grab pending, and the reaction answers it with state 6. The hit of
         // the same frame still costs 4 hit points but must not push the enemy on into the hit
         // state 2.
         e.AttachToHolder(&holder);
         HitOn(e, 1, 4);
       },
       true, {6}, 6},
      {"a plain hit", 1, 0, 0, 0, hit(1, 4), true, {2}, 6},
      {"the last hit point", 1, 0, 0, 0, hit(1, 10), true, {10}, 0},
      {"attack id 0 is no hit", 1, 0, 0, 0, hit(0, 4), false, {}, 10},
      {"a held enemy is hurt but stays held", 6, 0, 0, 0, hit(1, 10), true, {}, 0},
      {"tossed with hit points left", 8, 0, 0, CKHkZqEnemy::kLifeTossed, hit(1, 4), false, {}, 6},
      {"tossed to its last hit point", 8, 0, 0, CKHkZqEnemy::kLifeTossed, hit(1, 12), false, {10}, 0},
      {"a shield blocks", 1, 0, 1, kShield, shieldHit(1), true, {5}, 10},
      {"attack 21 is never blocked", 1, 0, 1, kShield, shieldHit(21), true, {2}, 6},
      {"a shieldless block of kind 3", 1, 3, 2, 0, hit(1, 4), true, {19}, 10},
      {"kind 1 with variant 1 blocks in place", 1, 1, 1, 0, hit(1, 4), true, {5}, 10},
      {"thrown and doomed dies", 7, 0, 0, CKHkZqEnemy::kLifeDoomed, [](FightEnemy&) {}, false, {11}, 10},
  };
  for (const Case& c : cases) {
    FightEnemy enemy;
    Prepare(enemy);
    enemy.m_bRecordOnly = true;
    enemy.m_u8State = c.state;
    enemy.m_u8Kind = c.kind;
    // The variant lives in the data shared by the enemies and not in the enemy itself, so it has
    // to be set anew for each case.
    m_Data.m_u32WeaponVariant = c.variant;
    enemy.m_u32LifeFlags = c.flags;
    c.setup(enemy);
    FightClock frame(0.02f);
    EXPECT_EQ(enemy.ReactToHits(&frame), c.answer) << c.name;
    EXPECT_EQ(enemy.m_Entered, c.entered) << c.name;
    EXPECT_EQ(enemy.m_u32HitPoints, c.hitPoints) << c.name;
    enemy.m_pEnemyData = nullptr;
  }
}

TEST_F(FightFixture, AHitAddsStunAndDizzinessExceptToKindTwo) {
  m_Enemy.m_bRecordOnly = true;
  Hit(1, 1, 7.0f);
  FightClock frame(0.02f);
  m_Enemy.ReactToHits(&frame);
  EXPECT_FLOAT_EQ(m_Enemy.m_fStun, 7.0f);
  EXPECT_FLOAT_EQ(m_Enemy.m_fDizzyTimer, 3.0f);
  // The first hit has moved the enemy out of the approach state; it is put back so that the second
  // one is judged from the same start.
  m_Enemy.m_u8State = 1;
  m_Enemy.m_u8Kind = 2;
  Hit(21, 1, 7.0f);  // not blocked
  m_Enemy.ReactToHits(&frame);
  // 10 - 1 - 1: the second hit did land, so the unchanged stun comes from the kind and not from a
  // block.
  EXPECT_EQ(m_Enemy.m_u32HitPoints, 8u);
  EXPECT_FLOAT_EQ(m_Enemy.m_fStun, 7.0f) << "kind 2 takes no stun";
}

TEST_F(FightFixture, TheSlideStopsAfterFactorTimesDistanceAndIsZeroWhenItWouldDivideByZero) {
  struct Case {
    // A body that starts at speed v and slows by a stops after v x v / (2 x a). Setting a to v x v
    // / (2 x factor x distance) makes the slide end after factor x distance: in the second row 9 /
    // (2 x 1.5 x 1) is 3, and 9 / (2 x 3) gives the 1.5 back.
    float distance, speed, factor, slideSpeed, deceleration;
  };
  const Case cases[] = {
      {2.0f, 4.0f, 1.0f, 4.0f, 4.0f},  // 4^2 / (2 x 1 x 2)
      {1.0f, 3.0f, 1.5f, 3.0f, 3.0f},  // 9 / 3
      {0.0f, 4.0f, 1.0f, 0.0f, 0.0f},  // no push
      {2.0f, 0.0f, 1.0f, 0.0f, 0.0f},  // a distance without speed
      {2.0f, 4.0f, 0.0f, 0.0f, 0.0f},  // no factor
  };
  m_Enemy.m_bRecordOnly = true;
  for (const Case& c : cases) {
    m_Data.m_fKnockBackFactor = c.factor;
    m_Enemy.m_u8State = 1;
    m_Enemy.m_u32HitPoints = 10;
    Hit(1, 1);
    // A carries the distance of the push and B its speed. Mixed up, the first row would give a
    // deceleration of 0.5 instead of 4.
    m_Enemy.m_HitReport.m_Record.m_fKnockBackA = c.distance;
    m_Enemy.m_HitReport.m_Record.m_fKnockBackB = c.speed;
    FightClock frame(0.02f);
    m_Enemy.ReactToHits(&frame);
    EXPECT_FLOAT_EQ(m_Enemy.m_HitReport.m_fSlideSpeed, c.slideSpeed) << c.distance << " " << c.speed << " " << c.factor;
    EXPECT_FLOAT_EQ(m_Enemy.m_HitReport.m_fSlideDeceleration, c.deceleration)
        << c.distance << " " << c.speed << " " << c.factor;
    // A division by a distance or factor of 0 would give infinity, and that would spread into the
    // position. Such a hit must leave both values at 0, so the enemy does not slide.
    EXPECT_TRUE(std::isfinite(m_Enemy.m_HitReport.m_fSlideDeceleration));
  }
}

TEST_F(FightFixture, AShieldOfThreeGuardPointsBlocksThreeAndBreaksOnTheNextHit) {
  m_Data.m_u32WeaponVariant = 1;  // kind 0 with a shield
  m_Enemy.m_u32LifeFlags |= CKHkZqEnemy::kLifeShield;
  m_Enemy.m_u32GuardPoints = 3;
  // The guard breaks when a hit costs more than is left, not when it reaches 0: 3 points against a
  // damage of 3 end at 0 with the shield still up.
  Hit(1, 3);
  EXPECT_TRUE(m_Enemy.TryBlock());
  EXPECT_EQ(m_Enemy.m_u32GuardPoints, 0u);
  EXPECT_NE(m_Enemy.m_u32LifeFlags & CKHkZqEnemy::kLifeShield, 0u) << "three points take three";

  // 0 points cannot cover a damage of 1, so this hit takes the shield away but is itself still
  // blocked. The same report tried once more then finds kind 0 without a shield.
  Hit(1, 1);
  EXPECT_TRUE(m_Enemy.TryBlock()) << "the breaking hit is still blocked";
  EXPECT_EQ(m_Enemy.m_u32LifeFlags & CKHkZqEnemy::kLifeShield, 0u) << "the guard broke";
  EXPECT_FALSE(m_Enemy.TryBlock()) << "no shield, no block for this kind";
}

TEST_F(FightFixture, NoBlockWhileAttackingOrOutsideTheApproachAndBlockStates) {
  m_Data.m_u32WeaponVariant = 1;
  m_Enemy.m_u32LifeFlags |= CKHkZqEnemy::kLifeShield;
  // Enough points for the blocks of this test at a damage of 1 each, so a false answer comes from
  // the state and not from a broken guard.
  m_Enemy.m_u32GuardPoints = 50;
  Hit(1, 1);
  for (std::uint8_t state = 0; state < 20; ++state) {
    // Set anew for each round, so a state changed by an earlier TryBlock cannot carry over.
    m_Enemy.m_u8State = state;
    EXPECT_EQ(m_Enemy.TryBlock(), state == 1 || state == 5) << "state " << int(state);
  }
  m_Enemy.m_u8Kind = 2;
  m_Enemy.m_u8State = 12;
  EXPECT_TRUE(m_Enemy.TryBlock()) << "kind 2 blocks at once in its run-up";
}

// ---- the decision --------------------------------------------------------------------------------------------------

TEST_F(FightFixture, WithoutAttacksTheBandIsZeroAndNothingIsChosen) {
  SetAttacks({});
  // Starts at 2 so that a band left alone could not pass for one that was reset to 0.
  m_Enemy.m_u8Band = 2;
  Decide();
  EXPECT_EQ(m_Enemy.m_u8Band, 0);
  EXPECT_FALSE(Chosen());
  EXPECT_EQ(m_Enemy.m_pTarget, &m_Hero);
}

TEST_F(FightFixture, TheAttackChoiceKeepsToHeightFacingBandPathAndGroupLimits) {
  struct Case {
    const char* name;
    // The enemy stands at the origin facing +z, so these are also the offsets to the hero. Height
    // passes up to and including 2.0 in both directions. At (1, 0, 0.2) the hero is about 79
    // degrees off the facing, too far to the side to be attacked.
    CKVector3 hero;
    bool drawn;
    std::int32_t path;
    std::uint32_t groupAttackers;
    bool chosen;
    std::uint8_t band;
  };
  const Case cases[] = {
      {"in front, in range", {0.0f, 0.0f, 1.0f}, true, 0, 0, true, 0},
      {"2.0 above", {0.0f, 2.0f, 0.5f}, true, 0, 0, true, 0},
      {"2.01 above", {0.0f, 2.01f, 0.5f}, true, 0, 0, false, 0},
      {"2.0 below", {0.0f, -2.0f, 0.5f}, true, 0, 0, true, 0},
      {"behind", {0.0f, 0.0f, -1.0f}, true, 0, 0, false, 0},
      {"beside", {1.0f, 0.0f, 0.2f}, true, 0, 0, false, 0},
      {"a wall between", {0.0f, 0.0f, 1.0f}, true, 2, 0, false, 0},
      {"the group is full", {0.0f, 0.0f, 1.0f}, true, 0, 2, false, 0},
      {"band 1, drawn", {0.0f, 0.0f, 4.0f}, true, 0, 0, true, 1},
      {"band 1, not drawn", {0.0f, 0.0f, 4.0f}, false, 0, 0, false, 1},
      {"out of every range", {0.0f, 0.0f, 20.0f}, true, 0, 0, false, 0},
  };
  // Attack 0 is of band 0 and attack 1 of band 1, so the index of the chosen attack can be
  // compared with the band. Band 1 also needs the enemy to have been drawn, as the pair of cases
  // at distance 4 shows.
  SetAttacks({0, 1});
  for (const Case& c : cases) {
    m_Hero.m_vAt = c.hero;
    m_Enemy.m_bDrawn = c.drawn;
    m_Enemy.m_i32Path = c.path;
    m_Group.m_u32Attackers = c.groupAttackers;
    Decide();
    EXPECT_EQ(Chosen(), c.chosen) << c.name;
    EXPECT_EQ(m_Enemy.m_u8Band, c.band) << c.name;
    if (c.chosen) {
      EXPECT_EQ(m_Enemy.m_u32ChosenAttack, c.band) << c.name;
    }
  }
}

TEST_F(FightFixture, TheNearestHeroIsTheTargetAndTheApproachPointLiesTowardsHome) {
  Spot far;
  far.m_vAt = CKVector3{0.0f, 0.0f, 4.0f};
  m_Hero.m_vAt = CKVector3{0.0f, 0.0f, 1.5f};
  m_Enemy.m_Heroes = {&m_Hero, &far};
  // The place the squad gave the member serves as its home. It lies 3 behind the enemy, so the
  // hero is 1.5 + 3 = 4.5 from it. The chase is judged by this distance and not by the 1.5 between
  // enemy and hero.
  m_Enemy.m_MemberRecord.m_vTargetPosition = CKVector3{0.0f, 0.0f, -3.0f};
  SetAttacks({0});
  Decide();
  EXPECT_EQ(m_Enemy.m_pTarget, &m_Hero);
  EXPECT_FLOAT_EQ(m_Enemy.m_fTargetDistance, 1.5f);
  EXPECT_FLOAT_EQ(m_Enemy.m_fPlaceTargetDistance, 4.5f);
  EXPECT_EQ(m_Enemy.m_u32LifeFlags & CKHkZqEnemy::kLifeInChase, 0u) << "4.5 from its place is out of band 0's 3";

  m_Enemy.m_MemberRecord.m_vTargetPosition = CKVector3{0.0f, 0.0f, 0.0f};
  Decide();
  EXPECT_NE(m_Enemy.m_u32LifeFlags & CKHkZqEnemy::kLifeInChase, 0u);
  // From the hero at 1.5 towards home at 0, the approach distance of band 0, which is 1, leads to
  // 0.5.
  EXPECT_FLOAT_EQ(m_Enemy.m_vApproachPoint.z, 0.5f) << "1 short of the hero, on the way home";

  m_Enemy.m_MemberRecord.m_vTargetPosition = m_Hero.m_vAt;  // home under the hero: along +x
  m_Enemy.m_vHomePosition = m_Hero.m_vAt;
  m_Enemy.m_pTarget = &m_Hero;
  // With home and hero on one spot there is no direction to normalise. The fixed +x stands in for
  // it, so the point is still 1 away from the hero and stays finite.
  m_Enemy.UpdateApproachPoint();
  EXPECT_FLOAT_EQ(m_Enemy.m_vApproachPoint.x, 1.0f);
  EXPECT_FLOAT_EQ(m_Enemy.m_vApproachPoint.z, 1.5f);
}

TEST_F(FightFixture, TheDecisionRunsOncePerPeriodCarryingTheRemainder) {
  SetAttacks({0});
  FightClock frame(0.2f);
  m_Enemy.m_fThinkTimer = 0.0f;
  m_Enemy.Decide(&frame);
  // The timer is tested before the step is taken off, and a call that decides only adds the
  // period. So it is 0 + 0.5 here and not 0.3.
  EXPECT_FLOAT_EQ(m_Enemy.m_fThinkTimer, 0.5f);
  EXPECT_TRUE(Chosen());
  // Taken back by hand, so that the flag shows whether one of the next calls decided again.
  m_Enemy.m_u32LifeFlags &= ~CKHkZqEnemy::kLifeAttackChosen;
  for (int i = 0; i < 3; ++i) m_Enemy.Decide(&frame);  // 0.5 -> 0.3 -> 0.1 -> -0.1
  EXPECT_FALSE(Chosen());
  m_Enemy.Decide(&frame);
  EXPECT_TRUE(Chosen());
  // The overshoot of 0.1 is kept: -0.1 + 0.5 is 0.4. Setting the timer to 0.5 would stretch the
  // period a little with each decision.
  EXPECT_NEAR(m_Enemy.m_fThinkTimer, 0.4f, 1e-5f);

  // Suspended in a path jump.
  m_Enemy.m_u32LifeFlags = CKHkZqEnemy::kLifeDecisionSuspended;
  m_Enemy.m_fThinkTimer = 0.0f;
  m_Enemy.Decide(&frame);
  EXPECT_FALSE(Chosen());
  // The timer is not touched while suspended, so a decision that was due is still due when the
  // suspension ends.
  EXPECT_FLOAT_EQ(m_Enemy.m_fThinkTimer, 0.0f);
}

TEST_F(FightFixture, TheScanStartWrapsOnePastTheTableAndTheLastPassingAttackWins) {
  struct Case {
    // The rows fit random x n / 32767, rounded down: 16384 x 3 / 32767 is 1.5 and gives 1. The
    // largest random value gives n itself, one past the last attack, and has to wrap to 0. Without
    // attacks the start is 0 as well.
    std::uint32_t random, n, start;
  };
  const Case cases[] = {{0, 3, 0}, {16384, 3, 1}, {32766, 3, 2}, {32767, 3, 0}, {32767, 1, 0}, {32767, 0, 0}, {0xFFFF, 8, 0}};
  for (const Case& c : cases)
    EXPECT_EQ(CKHkZqEnemy::AttackScanStart(c.random, c.n), c.start) << c.random << " of " << c.n;

  SetAttacks({0, 0, 0});
  for (std::uint32_t seed : {1u, 2u, 3u, 4u, 5u}) {
    SeedRandom(seed);
    const std::uint32_t start = CKHkZqEnemy::AttackScanStart(static_cast<std::uint32_t>(RandomInt()), 3);
    // The first draw after seeding was used up to predict the start, so the same seed is set again
    // for Decide. This holds as long as the scan's draw is the first one that Decide makes.
    SeedRandom(seed);
    Decide();
    ASSERT_TRUE(Chosen());
    // All three attacks pass and a later one replaces an earlier one, so the one before the start
    // wins. From 1 the scan goes 1, 2, 0 and ends on 0.
    EXPECT_EQ(m_Enemy.m_u32ChosenAttack, (start + 2) % 3) << "seed " << seed;
  }
  m_Enemy.m_AttackCooldowns[1] = 1.0f;
  m_Enemy.m_AttackCooldowns[2] = 1.0f;
  Decide();
  EXPECT_EQ(m_Enemy.m_u32ChosenAttack, 0u) << "only attack 0 is off cooldown";
}

TEST_F(FightFixture, AnUntriggeredAmbushNeitherChasesNorAttacksUntilAHeroEntersItsCone) {
  m_Zone.m_u32ZoneType = CKZqFightZoneCpnt::kZoneAmbush;
  m_Zone.m_fAmbushDistance = 5.0f;
  m_Zone.m_fAmbushConeDegrees = 30.0f;
  SetAttacks({0});
  // Only recording: the taunt is noted as an entry of state 15 and none of its own effects run.
  m_Enemy.m_bRecordOnly = true;
  m_Enemy.m_MemberRecord.m_vTargetPosition = CKVector3{0.0f, 0.0f, 0.0f};

  m_Hero.m_vAt = CKVector3{0.0f, 0.0f, -1.0f};  // right behind it
  Decide();
  EXPECT_FALSE(Chosen());
  EXPECT_EQ(m_Enemy.m_u32LifeFlags & CKHkZqEnemy::kLifeInChase, 0u);
  EXPECT_FALSE(m_Group.IsAmbushTriggered());
  // Each rejected position breaks one condition alone: this one is about 4.2 away and within the
  // reach of 5, but too far to the side; the next is straight ahead but 6 away.
  m_Hero.m_vAt = CKVector3{3.0f, 0.0f, 3.0f};  // 45 degrees off, outside the 30-degree cone
  Decide();
  EXPECT_FALSE(m_Group.IsAmbushTriggered());
  m_Hero.m_vAt = CKVector3{0.0f, 0.0f, 6.0f};  // in the cone, too far
  Decide();
  EXPECT_FALSE(m_Group.IsAmbushTriggered());
  EXPECT_TRUE(m_Enemy.m_Entered.empty());

  // About 14 degrees off the facing and 4.1 away, so both conditions hold. The trigger is kept by
  // the group and not by this enemy.
  m_Hero.m_vAt = CKVector3{1.0f, 0.0f, 4.0f};  // in the cone, within reach
  Decide();
  EXPECT_TRUE(m_Group.IsAmbushTriggered());
  EXPECT_EQ(m_Enemy.m_Entered, std::vector<std::uint8_t>{15}) << "it taunts";

  // Once triggered it fights as any enemy.
  m_Hero.m_vAt = CKVector3{0.0f, 0.0f, 1.0f};
  Decide();
  EXPECT_TRUE(Chosen());
}

// ---- the attack ----------------------------------------------------------------------------------------------------

TEST_F(FightFixture, AnAttackIsCountedOutOnceHoweverItEnds) {
  SetAttacks({0});
  m_Zone.m_fAttackSpacing = 0.0f;
  FightClock frame(0.02f);
  // Puts two counters into one number: attackers in all as units and those of kind 0 as tens. 11
  // is one attack counted in both, 0 is none in either, and a slip in just one of them shows as 1
  // or 10.
  const auto attackers = [&] { return m_Group.m_u32Attackers + m_Group.m_au32KindAttackers[0] * 10; };

  // 1 -> 12 -> 13 -> 14 -> 1.
  m_Enemy.m_u32LifeFlags |= CKHkZqEnemy::kLifeAttackChosen;
  m_Enemy.ChangeState(12, &frame);
  EXPECT_EQ(attackers(), 11u);
  EXPECT_EQ(m_Enemy.m_u32LifeFlags & CKHkZqEnemy::kLifeAttackChosen, 0u) << "the run-up takes the choice";
  m_Enemy.ChangeState(13, &frame);
  EXPECT_EQ(attackers(), 11u) << "the strike goes on counting";
  EXPECT_FLOAT_EQ(m_Enemy.m_fGlobalCooldown, m_Data.m_fAttackCooldown);
  m_Enemy.ChangeState(14, &frame);
  EXPECT_EQ(attackers(), 0u);
  m_Enemy.ChangeState(1, &frame);
  EXPECT_EQ(attackers(), 0u);

  // The target leaves the range during the run-up.
  m_Enemy.ChangeState(12, &frame);
  EXPECT_EQ(attackers(), 11u);
  m_Enemy.m_u32LifeFlags |= CKHkZqEnemy::kLifeOutOfRange;
  // State only names the state to go to. The attack is counted out when ChangeState carries the
  // change out, so a caller that drops the answer would leave the group one attacker short.
  const std::uint8_t next = m_Enemy.State(12, &frame, CKHkZqEnemy::kStateUpdate, 12);
  EXPECT_EQ(next, 1);
  m_Enemy.ChangeState(next, &frame);
  EXPECT_EQ(attackers(), 0u);

  // A hit during the strike.
  m_Enemy.ChangeState(12, &frame);
  m_Enemy.ChangeState(13, &frame);
  Hit(1, 1);
  // The hit state 2 does nothing in FightEnemy, so entering it cannot be what counts the attack
  // out here; that has to happen on the way out of the strike.
  m_Enemy.ReactToHits(&frame);
  EXPECT_EQ(m_Enemy.GetState(), 2);
  EXPECT_EQ(attackers(), 0u);

  // Leaving play in the run-up.
  m_Enemy.ChangeState(1, &frame);
  m_Enemy.ChangeState(12, &frame);
  // Leaving play has to count the attack out as well, or the group would hold a place for an enemy
  // that is gone.
  m_Enemy.LeavePlay();
  EXPECT_EQ(attackers(), 0u);
}

TEST_F(FightFixture, BandTwoStrikesAndTheKnockOutDropLaunchThroughTheirProjectileTypes) {
  playcore_test::RecordingProjectileType type;
  CKProjectileAccessor launcher;
  // Ties the accessor to the recording type, so shots fired through the launcher are kept in
  // type.m_Shots instead of flying.
  launcher.OperationB(&type);
  CKEnemyAttack shot;
  shot.m_u8Band = 2;
  shot.m_fLaunchSpeed = 7.0f;
  shot.m_pLauncher = &launcher;
  ASSERT_TRUE(m_Data.SetAttacks(&shot, 1));
  m_Enemy.m_AttackCooldowns.assign(1, 0.0f);
  m_Enemy.m_Position = CKVector3{1.0f, 0.0f, 2.0f};
  FightClock frame(0.02f);

  // Kinds other than 2 shoot as they strike, along their facing.
  m_Enemy.ChangeState(13, &frame);
  ASSERT_EQ(type.GetLaunchCount(), 1u);
  EXPECT_FLOAT_EQ(type.m_Shots[0].m_fSpeed, 7.0f);
  EXPECT_EQ(type.m_Shots[0].m_pShooter, &m_Enemy);
  EXPECT_FLOAT_EQ(type.m_Shots[0].m_vDirection.z, 1.0f);
  EXPECT_FALSE(type.m_Shots[0].m_bOriented);
  m_Enemy.ChangeState(14, &frame);
  EXPECT_EQ(type.GetLaunchCount(), 1u);

  // Kind 2 shoots as it recovers.
  m_Enemy.ChangeState(1, &frame);
  // The kind is read from the shared data at each strike, so the change takes effect from the next
  // state on. The shot then moves from entering 13 to entering 14.
  m_Data.m_u32Kind = 2;
  m_Enemy.ChangeState(13, &frame);
  EXPECT_EQ(type.GetLaunchCount(), 1u);
  m_Enemy.ChangeState(14, &frame);
  EXPECT_EQ(type.GetLaunchCount(), 2u);

  // The drop launcher fires only for an enemy knocked out from its hit or dizzy state.
  m_Enemy.m_pDropLauncher = &launcher;
  m_Enemy.m_vPushDirection = CKVector3{1.0f, 0.0f, 0.0f};
  m_Enemy.ChangeState(1, &frame);
  m_Enemy.ChangeState(10, &frame);
  EXPECT_EQ(type.GetLaunchCount(), 2u) << "from the approach: no drop";
  // The state being left decides about the drop. 4 is written directly, so the enemy counts as
  // coming from there without running that state first.
  m_Enemy.m_u8State = 4;
  m_Enemy.ChangeState(10, &frame);
  ASSERT_EQ(type.GetLaunchCount(), 3u);
  // The drop is let go without speed and only pointed along the push; the launch speed of 7
  // belongs to the attack.
  EXPECT_FLOAT_EQ(type.m_Shots[2].m_fSpeed, 0.0f);
  EXPECT_FLOAT_EQ(type.m_Shots[2].m_vDirection.x, 1.0f);
  // The launcher is a local of this test while the enemy belongs to the fixture and outlives it,
  // so the pointer must not stay behind.
  m_Enemy.m_pDropLauncher = nullptr;
}

TEST_F(FightFixture, TheStrikeVolumesFollowTheKindAndWeaponVariant) {
  struct Case {
    // Both values together pick the volumes: kind 2 has one with variant 0 and none with variant
    // 1. Pairs without volumes must enable nothing, which an empty list stands for.
    std::uint32_t kind, variant;
    std::vector<std::uint32_t> volumes;
  };
  const Case cases[] = {{1, 0, {4, 6}}, {3, 1, {5}},    {2, 0, {4}},    {2, 1, {}},     {0, 0, {4, 5}},
                        {4, 1, {6}},    {0, 2, {7, 8}}, {4, 3, {}},     {5, 0, {}}};
  for (const Case& c : cases) {
    m_Data.m_u32Kind = c.kind;
    m_Data.m_u32WeaponVariant = c.variant;
    m_Enemy.m_Enabled.clear();
    m_Enemy.EnableStrikeVolumes();
    EXPECT_EQ(m_Enemy.m_Enabled, c.volumes) << "kind " << c.kind << " variant " << c.variant;
  }
}

TEST_F(FightFixture, TheDashFollowsItsCurveAlongTheFacing) {
  CKEnemyAttack dash;
  dash.m_u8Band = 1;
  dash.m_DashCurve.m_fHoldTime = 0.5f;
  dash.m_DashCurve.m_fStartSpeed = 4.0f;
  ASSERT_TRUE(m_Data.SetAttacks(&dash, 1));
  m_Enemy.m_AttackCooldowns.assign(1, 0.0f);
  FightClock frame(0.1f);
  m_Enemy.ChangeState(13, &frame);
  // The curve has no acceleration or braking, just 0.5 seconds at speed 4. Five steps of 0.1 cover
  // 5 x 0.4 = 2.0, and the other three find the curve at its end and add nothing.
  for (int i = 0; i < 8; ++i) m_Enemy.DashStep(0.1f);
  EXPECT_NEAR(m_Enemy.m_Position.z, 2.0f, 1e-4f) << "4 a second for half a second, then nothing";
  EXPECT_FLOAT_EQ(m_Enemy.m_Position.x, 0.0f);
}

TEST_F(FightFixture, TheLandingsGetUpWithASideStepForwardsOrBackwards) {
  m_Data.m_SideStep1.m_fHoldTime = 1.0f;
  m_Data.m_SideStep1.m_fStartSpeed = 2.0f;
  m_Data.m_SideStep2.m_fHoldTime = 1.0f;
  m_Data.m_SideStep2.m_fStartSpeed = 3.0f;
  m_Data.m_fStunThreshold = 4.0f;
  for (const std::uint8_t state : {17, 18}) {
    m_Enemy.m_u32LifeFlags = 0;
    m_Enemy.m_fStun = 0.0f;
    m_Enemy.m_Position = CKVector3{0.0f, 0.0f, 0.0f};
    FightClock frame(0.1f);
    m_Enemy.ChangeState(state, &frame);
    EXPECT_FLOAT_EQ(m_Enemy.m_fStun, 4.0f) << "it gets up dizzy enough to be grabbed";
    EXPECT_NE(m_Enemy.m_u32LifeFlags & CKHkZqEnemy::kLifeFreeGround, 0u);
    // The flag picks the direction and with it the curve: state 17 goes forwards on the first, 3 x
    // 0.1 x 2 = 0.6, and state 18 backwards on the second, 3 x 0.1 x 3 = 0.9.
    for (int i = 0; i < 3; ++i) m_Enemy.SideStep(0.1f, state == 18);
    EXPECT_NEAR(m_Enemy.m_Position.z, state == 17 ? 0.6f : -0.9f, 1e-4f) << "state " << int(state);
    // Back to the approach, so the second landing is entered from the same state as the first.
    m_Enemy.ChangeState(1, &frame);
  }
}

TEST_F(FightFixture, AFallWithoutAWayHomeEndsInDeath) {
  m_Data.m_fFallDescentSpeed = 10.0f;
  m_Enemy.m_Position = CKVector3{0.0f, 0.0f, 0.0f};
  FightClock frame(0.1f);
  m_Enemy.ChangeState(16, &frame);
  EXPECT_NE(m_Enemy.m_u32LifeFlags & CKHkZqEnemy::kLifeFreeGround, 0u);
  // At a descent speed of 10 this frame would have taken it 1 lower. Nothing is there to land on,
  // so the height stays and the answer is death instead of an endless fall.
  EXPECT_EQ(m_Enemy.State(16, &frame, CKHkZqEnemy::kStateUpdate, 16), 11) << "no ground found: it ends where it is";
  EXPECT_FLOAT_EQ(m_Enemy.m_Position.y, 0.0f);
}

TEST_F(FightFixture, EnteringTheKnockOutLetsGoAndFlingsTheEnemyUpAndAway) {
  CKHkZqEnemy holder;
  m_Enemy.m_u8State = 6;
  m_Enemy.AttachToHolder(&holder);
  // Attaching leaves a grab pending. It is cleared because this enemy is meant to be in its
  // holder's hands already.
  m_Enemy.m_u8GrabPending = 0;
  m_Enemy.m_u32HitPoints = 0;
  m_Enemy.m_vPushDirection = CKVector3{1.0f, 0.0f, 0.0f};
  FightClock frame(0.02f);
  m_Enemy.ChangeState(10, &frame);
  EXPECT_EQ(m_Enemy.m_pHolder, nullptr);
  EXPECT_NE(m_Enemy.m_u32LifeFlags & CKHkZqEnemy::kLifeDoomed, 0u);
  // A member in mode 1 takes no placement in its squad, so the place of a knocked-out enemy is
  // open to others.
  EXPECT_EQ(m_Enemy.m_MemberRecord.m_u8Mode, 1);
  // The flight goes one part along the push and two parts up. That vector has the length sqrt(5),
  // so a speed of 32 gives about 14.3 sideways and 28.6 upwards.
  const float s = 32.0f / std::sqrt(5.0f);
  EXPECT_NEAR(m_Enemy.m_vVelocity.x, s, 1e-4f);
  EXPECT_NEAR(m_Enemy.m_vVelocity.y, 2.0f * s, 1e-4f);
  EXPECT_FALSE(m_Enemy.CanBeHit());
}

TEST_F(FightFixture, TheKnockOutFlightEndsAtOnceOffScreenAndOnceFallingOnScreen) {
  for (const bool drawn : {false, true}) {
    // The first round ends with the enemy doomed and stopped, so its flags, position and state
    // have to be set up again for the second.
    m_Enemy.m_u32LifeFlags = 0;
    m_Enemy.m_Position = CKVector3{0.0f, 0.0f, 0.0f};
    m_Enemy.m_vPushDirection = CKVector3{0.0f, 0.0f, 1.0f};
    m_Enemy.m_bDrawn = drawn;
    FightClock frame(0.1f);
    m_Enemy.ChangeState(10, &frame);
    int frames = 0;
    // The loop stands in for the enemy's own update: State proposes and ChangeState carries out.
    // The bound of 1000 lets a flight that never ends fail the test instead of hanging it.
    while (m_Enemy.GetState() == 10 && frames < 1000) {
      ++frames;
      const std::uint8_t next = m_Enemy.State(10, &frame, CKHkZqEnemy::kStateUpdate, 10);
      if (next != 10) m_Enemy.ChangeState(next, &frame);
    }
    EXPECT_EQ(m_Enemy.GetState(), CKHkZqEnemy::kNoState);
    EXPECT_NE(m_Enemy.m_u32LifeFlags & CKHkZqEnemy::kLifeStopped, 0u);
    if (!drawn) {
      EXPECT_EQ(frames, 1) << "off screen it stops on its first frame";
      EXPECT_FLOAT_EQ(m_Enemy.m_Position.y, 0.0f);
    } else {
      // Up at 2 x 32 / sqrt(5) less 10 a second: it falls after 2.86 s.
      EXPECT_EQ(frames, 29);
      // The peak is near 28.6 x 28.6 / 20, about 41, and the way covered near 14.3 x 2.9, about 41
      // too. The limits lie well below, so the exact order of moving and slowing does not matter.
      EXPECT_GT(m_Enemy.m_Position.y, 30.0f);
      EXPECT_GT(m_Enemy.m_Position.z, 35.0f);
    }
  }
}

TEST_F(FightFixture, DeathStopsTheEnemyOnItsFirstUpdate) {
  FightClock frame(0.02f);
  m_Enemy.ChangeState(11, &frame);
  EXPECT_NE(m_Enemy.m_u32LifeFlags & CKHkZqEnemy::kLifeDoomed, 0u);
  EXPECT_EQ(m_Enemy.m_MemberRecord.m_u8Mode, 1);
  // Entering marks the enemy as doomed, but it is stopped only by this first update, which ends
  // the state machine with kNoState.
  EXPECT_EQ(m_Enemy.State(11, &frame, CKHkZqEnemy::kStateUpdate, 11), CKHkZqEnemy::kNoState);
  EXPECT_NE(m_Enemy.m_u32LifeFlags & CKHkZqEnemy::kLifeStopped, 0u);
}

TEST(ZqEnemySpeedProfile, AcceleratesHoldsDeceleratesThenEnds) {
  CKEnemySpeedCurve curve;
  curve.m_fAccelerateTime = 1.0f;
  curve.m_fHoldTime = 2.0f;
  curve.m_fDecelerateTime = 1.0f;
  curve.m_fStartSpeed = 1.0f;
  curve.m_fAcceleration = 2.0f;
  curve.m_fDeceleration = 1.5f;
  struct Case {
    float t;
    bool running;
    float speed;
  };
  // The speed rises from 1 to 1 + 2 x 1 = 3, holds until 3.0 and then drops by 1.5 a second: 3 -
  // 0.5 x 1.5 = 2.25 at 3.5. At 4.0 the curve has ended although its speed would still be 1.5, so
  // the end is set by the three times and not by reaching 0.
  const Case cases[] = {{0.0f, true, 1.0f}, {0.5f, true, 2.0f}, {1.0f, true, 3.0f}, {2.9f, true, 3.0f},
                        {3.5f, true, 2.25f}, {4.0f, false, 0.0f}, {9.0f, false, 0.0f}};
  for (const Case& c : cases) {
    float speed = 0.0f;
    EXPECT_EQ(CKHkZqEnemy::SpeedProfile(curve, c.t, &speed), c.running) << c.t;
    // Once the curve has ended only the answer counts; the speed of 0 in those rows is not
    // compared.
    if (c.running) {
      EXPECT_FLOAT_EQ(speed, c.speed) << c.t;
    }
  }
  float speed = -1.0f;
  EXPECT_FALSE(CKHkZqEnemy::SpeedProfile(CKEnemySpeedCurve{}, 0.0f, &speed)) << "an empty curve has ended";
}

}  // namespace
