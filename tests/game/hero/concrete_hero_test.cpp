// The game hero as a fighter: power levels, hit records, attachment rules,
// its extra input, the outside events, the knock-out, the target search and
// the nodes of its node list.
#include <cmath>
#include <initializer_list>
#include <iterator>
#include <limits>
#include <map>

#include "core/objects/yellow_pages.h"
#include "game/common/hit_record.h"
#include "game/enemies/enemy_group.h"
#include "game/enemies/zq_enemy.h"
#include "render/bounding_volume.h"
#include "render/sg_hierarchy.h"
#include "render/sg_node.h"
#include "core/world/level.h"
#include "game/flow/zq_game_manager.h"
#include "hero_fixture.h"

using herotest::HeroFixture;
using herotest::TestClock;
using namespace heroflag;

namespace {

// Checks hero combat rules by writing the hero's raw state fields, calling one of its methods
// directly, and reading back the flags, records and messages that result. The fixture builds a
// team of two and installs a scripted game manager through the global yellow pages, so counters,
// health and inputs come from the test. Many tests run a table of rows against the same hero, so
// the loops reset the fields the previous row may have changed. Objects, volumes and scene nodes
// are mostly locals of a test, and tests that lend them to longer-lived objects generally take the
// pointers back before they end.
constexpr std::uint32_t B(std::uint32_t b) { return 1u << b; }

// Counters, health and actions the test sets; knock-outs are recorded.
class FightGame : public CKZqGameManager {
 public:
  // The player argument is ignored, so whichever player the hero asks for, it gets the one value
  // the test has set.
  std::int32_t GetPowerCounter(std::uint8_t) override { return m_Counter; }
  std::int32_t GetPlayerHealth(std::uint8_t) override { return m_Health; }
  // An action missing from the map reads as 0, that is, released. The lookup uses find so that
  // reading an action does not add it to the map.
  std::uint8_t GetActionState(std::uint32_t action, std::uint8_t) override {
    const auto it = m_Actions.find(action);
    return it == m_Actions.end() ? 0 : it->second;
  }
  // Scales the byte to the range 0 to 1: 255 gives 1.0 and 51 gives 0.2, the values the guard
  // input test expects.
  float GetActionValue(std::uint32_t action, std::uint8_t) override { return GetActionState(action, 0) / 255.0f; }
  // Only records the call instead of running the manager's own knock-out, so a test can count the
  // calls and check their arguments without a change of game flow.
  void KnockOutHero(std::int32_t value, std::uint8_t teamIndex) override {
    m_KnockOuts.push_back({value, teamIndex});
  }
  std::int32_t m_Counter = 0;
  std::int32_t m_Health = 5;
  std::map<std::uint32_t, std::uint8_t> m_Actions;
  std::vector<std::pair<std::int32_t, int>> m_KnockOuts;
};

// An object of a given type id (a bar, a compass, a push stack ...).
struct TypedObject : CKObject {
  explicit TypedObject(TypeId type) : m_Type(type) {}
  std::uint32_t GetFamily() const override { return kFamilyHook; }
  // A type id carries its class id above the low six bits: 1858 >> 6 is 29. The family is fixed
  // and does not follow the type, so the tests depend on IsKindOf for an exact match.
  std::uint32_t GetClassId() const override { return m_Type >> 6; }
  // Left empty because the tests create these objects on the stack; there is no heap memory to
  // free.
  void DeletingDestructor(std::uint32_t) override {}
  // Answers for the exact type id first and then for whatever the base class knows, so code that
  // asks by type id takes this for the real bar, compass or beacon.
  bool IsKindOf(TypeId t) const override { return t == m_Type || CKObject::IsKindOf(t); }
  // Counts message 0x940, which tells an object that the hero lets go of it. The knock-out test
  // reads the count; other messages have no effect.
  std::int32_t HandleMessage(std::uint16_t id, void*) override {
    if (id == 0x940) ++m_Released;
    return 0;
  }
  TypeId m_Type;
  int m_Released = 0;
};

// Supplies the overrides that let an enemy be created as a local variable, with an empty deleting
// destructor because the stack owns it. Position, facing and chosen attack are set by each test.
struct TestEnemy : CKHkZqEnemy {
  std::uint32_t GetFamily() const override { return kFamilyHook; }
  std::uint32_t GetClassId() const override { return 25; }
  void DeletingDestructor(std::uint32_t) override {}
};

struct ConcreteHeroTest : HeroFixture {
  void SetUp() override {
    HeroFixture::SetUp();
    m_pGame = new FightGame();
    m_pGame->m_u32GameFlags |= CKZqGameManager::kGameCompetition;  // every ability granted
    g_pYellowPages->m_pGameManager = m_pGame;
    MakeTeam(0, 2, {true, false});
    StartAll();
    CKHkZqHero& hero = Hero();
    hero.m_afTuningFloats[12] = 1.0f;  // level 1: 1 s, damage x1.5, stun x2
    hero.m_afTuningFloats[13] = 1.5f;
    hero.m_afTuningFloats[14] = 2.0f;
    hero.m_afTuningFloats[15] = 2.0f;  // level 2: 2 s, damage x2.25, stun x3
    hero.m_afTuningFloats[16] = 2.25f;
    hero.m_afTuningFloats[17] = 3.0f;
    // The counter thresholds: 3 starts level 1 and 6 starts level 2.
    hero.m_au8TuningBytes2[0] = 3;
    hero.m_au8TuningBytes2[1] = 6;
    // Each entry gets its own numbers, so a record shows which entry it was filled from: stun 3
    // with knock-back 12 can only be entry 2. The damage is 7 throughout, which makes the effect
    // of the power factors easy to see.
    for (std::uint32_t i = 0; i < CKHkZqHero::kHitEntries; ++i)
      hero.m_hitTable[i] = CKHeroHitEntry{1.0f + i, 10.0f + i, 20.0f + i, 7};
  }
  void TearDown() override {
    // The global pointer is cleared before the base teardown, and the manager is deleted only
    // after it, so nothing reached through the yellow pages during teardown can meet a deleted
    // manager.
    g_pYellowPages->m_pGameManager = nullptr;
    HeroFixture::TearDown();
    delete m_pGame;
  }
  CKHkZqHero& Hero() { return *m_Heroes[0]; }

  FightGame* m_pGame = nullptr;
};

TEST_F(ConcreteHeroTest, PowerLevelsStartEndAndLevelTwoReplacesLevelOne) {
  CKHkZqHero& hero = Hero();
  struct Step {
    float t;
    std::int32_t counter;
    std::uint32_t levels;  // D0 bits 5 and 6 after the step
    float start;
  };
  // The steps form one timeline and depend on their order. Level 2 starts at 0.5 and lasts 2 s, so
  // it is over by 2.6; that call only ends it, and the call at 2.62 starts it afresh. This one
  // runs out at 4.62, seen at 4.7. Level 1 then runs from 4.72 to 5.72, seen at 5.8.
  const Step steps[] = {
      {0.0f, 2, 0, CKHkHero::kNoTime},        // below both thresholds
      {0.1f, 3, B(5), 0.1f},                  // level 1
      {0.5f, 6, B(6), 0.5f},                  // level 2 replaces it at once
      {2.6f, 6, 0, CKHkHero::kNoTime},        // level 2 ends; nothing else that frame
      {2.62f, 6, B(6), 2.62f},                // the counter still there: level 2 again
      {4.7f, 3, 0, CKHkHero::kNoTime},        // ends again
      {4.72f, 3, B(5), 4.72f},                // then level 1
      {5.8f, 3, 0, CKHkHero::kNoTime},        // level 1 ends after its second
  };
  for (const Step& s : steps) {
    m_pGame->m_Counter = s.counter;
    hero.UpdatePowerLevels(s.t);
    EXPECT_EQ(hero.m_actionFlags & (B(5) | B(6)), s.levels) << "t " << s.t;
    EXPECT_FLOAT_EQ(hero.m_powerStart, s.start) << "t " << s.t;
  }
  // Without the abilities no level starts.
  m_pGame->m_u32GameFlags &= ~CKZqGameManager::kGameCompetition;
  hero.m_actionFlags = 0;
  // 9 is above both thresholds, so only the missing abilities can keep a level from starting.
  m_pGame->m_Counter = 9;
  hero.UpdatePowerLevels(7.0f);
  EXPECT_EQ(hero.m_actionFlags & (B(5) | B(6)), 0u);
}

TEST_F(ConcreteHeroTest, HitRecordsByPhaseKindFlagsAndFactors) {
  struct Case {
    const char* name;
    std::uint8_t phase, kind, hop;
    std::uint32_t d0, attackType;
    std::uint32_t type, subKind;
    float stun, knockBackA;
    std::uint16_t damage;
    std::uint8_t powered;
  };
  // Stun and knock-back identify the entry used: type 2 reads entry 1, type 17 entry 10, type 33
  // entry 24. The power factors change stun and damage but not knock-back: at level 1, stun 2 x 2
  // = 4 and damage 7 x 1.5 = 10.5, rounded to 11; at level 2, stun 2 x 3 = 6 and damage 7 x 2.25 =
  // 15.75, rounded to 16. With both bits set, level 2 counts. Before bit 14 is set, a lift keeps
  // its type and knock-back but has no stun or damage.
  const Case cases[] = {
      {"combination strike", 16, 0, 0, 0, 0, 2, 0, 2.0f, 11.0f, 7, 0},
      {"finisher, kind 1", 18, 1, 0, 0, 0, 3, 4, 3.0f, 12.0f, 7, 0},
      {"finisher, kind 0", 21, 0, 0, 0, 0, 3, 0, 3.0f, 12.0f, 7, 0},
      {"lift before it happened", 7, 0, 0, 0, 0, 17, 0, 0.0f, 20.0f, 0, 0},
      {"lift after it happened", 7, 0, 0, B(14), 0, 17, 0, 11.0f, 20.0f, 7, 0},
      {"phase without mapping", 3, 0, 0, 0, 0, 0, 0, 0.0f, 0.0f, 0, 0},
      {"phase without mapping, kind 2", 3, 2, 0, 0, 0, 27, 0, 20.0f, 29.0f, 7, 0},
      {"hop chain, step 0", 26, 0, 0, 0, 0, 1, 0, 1.0f, 10.0f, 7, 0},
      {"attack, step 0", 1, 0, 0, 0, 0, 1, 1, 1.0f, 10.0f, 7, 0},
      {"attack, step 2", 1, 0, 2, 0, 0, 1, 3, 1.0f, 10.0f, 7, 0},
      {"level 1 factors, rounded", 16, 0, 0, B(5), 0, 2, 0, 4.0f, 11.0f, 11, 1},
      {"level 2 before level 1", 16, 0, 0, B(5) | B(6), 0, 2, 0, 6.0f, 11.0f, 16, 1},
      {"type given", 0, 0, 0, 0, 21, 21, 4, 15.0f, 24.0f, 7, 0},
      {"ride type 33", 0, 0, 0, 0, 33, 33, 0, 25.0f, 34.0f, 7, 0},
      {"type without entry", 0, 0, 0, 0, 22, 0, 0, 0.0f, 0.0f, 0, 0},
  };
  CKHkZqHero& hero = Hero();
  TypedObject target(123);
  for (const Case& c : cases) {
    hero.m_actionCode = c.phase;
    hero.m_kind = c.kind;
    hero.m_hopStep = c.hop;
    hero.m_actionFlags = c.d0;
    // Cleared for each row so that the check at the end shows that this call set the bit, not the
    // one before.
    hero.W(4) &= ~B(25);
    CKHitRecord record;
    record.m_pTarget = &target;
    // An attack type of 0 lets the hero derive the type from its phase, kind and hop step. Any
    // other value asks for that type directly, as the rows with 21, 33 and 22 do.
    hero.BuildHitRecord(&record, c.attackType);
    EXPECT_EQ(record.m_pAttacker, &hero) << c.name;
    EXPECT_EQ(record.m_u32AttackType, c.type) << c.name;
    EXPECT_EQ(record.m_u32SubKind, c.subKind) << c.name;
    EXPECT_FLOAT_EQ(record.m_fStun, c.stun) << c.name;
    EXPECT_FLOAT_EQ(record.m_fKnockBackA, c.knockBackA) << c.name;
    EXPECT_EQ(record.m_u16Damage, c.damage) << c.name;
    EXPECT_EQ(record.m_u8Powered, c.powered) << c.name;
    // The type asked for is remembered even when it has no entry.
    EXPECT_EQ(hero.m_lastAttackType, static_cast<std::int32_t>(c.attackType ? c.attackType : c.type)) << c.name;
    EXPECT_EQ(hero.m_lastHitTarget, &target) << c.name;
    EXPECT_NE(hero.W(4) & B(25), 0u) << c.name;
  }
}

TEST_F(ConcreteHeroTest, DamageIsClampedAndValuesThatAreNotFiniteBecomeZero) {
  CKHkZqHero& hero = Hero();
  hero.m_actionCode = 16;
  // Phase 16 reads entry 1, so this is the entry under test. At level 2 its damage would be 60000
  // x 2.25 = 135000, which does not fit 16 bits and is held at 65535 instead of wrapping round.
  hero.m_hitTable[1] = CKHeroHitEntry{1.0f, std::numeric_limits<float>::infinity(), 0.0f, 60000};
  hero.m_actionFlags = B(6);
  CKHitRecord record;
  hero.BuildHitRecord(&record, 0);
  EXPECT_EQ(record.m_u16Damage, 65535);
  EXPECT_EQ(record.m_fKnockBackA, 0.0f);
  // Floats 16 and 17 are the level 2 factors for damage and stun. With NaN in both, the products
  // are NaN too and must reach the record as 0.
  hero.m_afTuningFloats[16] = std::numeric_limits<float>::quiet_NaN();
  hero.m_afTuningFloats[17] = std::numeric_limits<float>::quiet_NaN();
  hero.BuildHitRecord(&record, 0);
  EXPECT_EQ(record.m_u16Damage, 0);
  EXPECT_EQ(record.m_fStun, 0.0f);
}

TEST_F(ConcreteHeroTest, HitRecordAndTargetingMessagesRefuseWithoutPayload) {
  CKHkZqHero& hero = Hero();
  // An answer of 2 is the refusal these messages give when they come without a payload.
  for (std::uint16_t id : {0x403, 0x404, 0x1304}) EXPECT_EQ(hero.HandleMessage(id, nullptr), 2) << id;
  // With a payload, the message must fill the record as a direct call does: phase 16 gives type 2.
  hero.m_actionCode = 16;
  CKHitRecord record;
  EXPECT_NE(hero.HandleMessage(CKHitRecord::kMessage, &record), 2);
  EXPECT_EQ(record.m_u32AttackType, 2u);
  EXPECT_EQ(record.m_pAttacker, &hero);
}

TEST_F(ConcreteHeroTest, AttachRulesByRankKindAndState) {
  struct Case {
    const char* name;
    TypeId current;  // 0: free
    TypeId next;
    std::int32_t kind;
    std::uint8_t phase;
    std::uint32_t attachKind;
    std::int32_t health;
    bool answer;
  };
  // The numbers in the names are ranks. An attached hero may move to an object of equal or higher
  // rank: 1 to 5 and 3 to 3 pass, 5 to 1 and 2 to 0 do not. Push stack to stone group is an
  // exception, refused although it goes from 3 to 4. A free hero is judged by kind and phase
  // instead, and zero health refuses attach kind 1 but not kind 3.
  const Case cases[] = {
      {"free kind 0, phase 0", 0, 1858, 0, 0, 1, 5, true},
      {"free kind 0, busy", 0, 1858, 0, 5, 1, 5, false},
      {"free kind 1, grabbing", 0, 1858, 1, 5, 1, 5, true},
      {"free kind 1, holding", 0, 1858, 1, 6, 1, 5, false},
      {"free kind 1, twister", 0, 1858, 1, 28, 1, 5, false},
      {"kind 2 refuses a bar", 0, 1858, 2, 0, 1, 5, false},
      {"kind 2 takes a compass", 0, 4930, 2, 0, 1, 5, true},
      {"kind 2 takes a linked beacon", 0, 4098, 2, 0, 1, 5, true},
      {"no health", 0, 1858, 0, 0, 1, 0, false},
      {"no health, attach kind 3", 0, 1858, 0, 0, 3, 0, true},
      {"beacon to bar (1 -> 5)", 4098, 1858, 0, 0, 1, 5, true},
      {"bar to beacon (5 -> 1)", 1858, 4098, 0, 0, 1, 5, false},
      {"stone to stone group (4 -> 4)", 1346, 834, 0, 0, 1, 5, true},
      {"push stack to stone group", 770, 834, 0, 0, 1, 5, false},
      {"push stack to save point (3 -> 3)", 770, 1538, 0, 0, 1, 5, true},
      {"hero ball to unknown (2 -> 0)", 5634, 99, 0, 0, 1, 5, false},
      {"cable car to game manager", 10178, 21452, 0, 0, 1, 5, true},
  };
  CKHkZqHero& hero = Hero();
  for (const Case& c : cases) {
    TypedObject current(c.current), next(c.next);
    hero.m_kind = c.kind;
    hero.m_actionCode = c.phase;
    m_pGame->m_Health = c.health;
    hero.m_attachedObject = c.current ? &current : nullptr;
    // The attached bit and the object pointer describe the same state and are set together, so the
    // hero is never half attached.
    hero.W(1) = c.current ? (hero.W(1) | kW1Attached) : (hero.W(1) & ~kW1Attached);
    EXPECT_EQ(hero.CanAttachTo(&next, c.attachKind), c.answer) << c.name;
    // The two objects end with this pass of the loop, so the hero must let go of the pointer
    // first.
    hero.m_attachedObject = nullptr;
    hero.W(1) &= ~kW1Attached;
  }
  TypedObject bar(1858);
  hero.m_kind = 0;
  hero.m_actionCode = 0;
  // Otherwise this is the first row of the table, which was accepted, so the refusal can only come
  // from the disabled bit.
  hero.W(3) |= kW3Disabled;
  EXPECT_FALSE(hero.CanAttachTo(&bar, 1)) << "disabled";
}

TEST_F(ConcreteHeroTest, GuardInputAndTheTeamHold) {
  CKHkZqHero& hero = Hero();
  hero.m_actionFlags = B(13);
  // Action 6 feeds the guard and action 9 the call value, 51 / 255 = 0.2. The horizontal cursor
  // axis is action 14 minus action 15: 200 - 50 = 150.
  m_pGame->m_Actions = {{6, 255}, {7, 128}, {9, 51}, {14, 200}, {15, 50}};
  hero.ReadInput();
  EXPECT_EQ(hero.m_actionFlags & (B(2) | B(13)), B(2)) << "a fresh guard press clears bit 13";
  EXPECT_EQ(hero.m_cursorAxisX, 150);
  EXPECT_FLOAT_EQ(hero.m_guardValue, 1.0f);
  EXPECT_FLOAT_EQ(hero.m_callValue, 0.2f);
  hero.m_actionFlags |= B(13);
  // The guard is still down from the first read, so this is no fresh press and bit 13 must
  // survive.
  hero.ReadInput();
  EXPECT_NE(hero.m_actionFlags & B(13), 0u) << "a held guard keeps it";

  // The actions in the map are still pressed, so the zeros below come from the hold and not from
  // released inputs.
  m_pTeam->SetTeamFlag(CKGrpHero::kTeamOnHold, true);
  hero.ReadInput();
  EXPECT_EQ(hero.m_actionFlags & (B(0) | B(2) | B(3) | B(4)), 0u);
  EXPECT_EQ(hero.m_guardValue, 0.0f);
  EXPECT_EQ(hero.m_aimValue, 0.0f);
  EXPECT_EQ(hero.m_callValue, 0.0f);
  // An ordinary read would leave 0.2 here from the read before; the hold clears the previous call
  // value as well as the current one.
  EXPECT_EQ(hero.m_callValuePrev, 0.0f);
}

TEST_F(ConcreteHeroTest, OutsideEventsOnlyWhileAnEventAllowsThem) {
  CKHkZqHero& hero = Hero();
  using Event = void (CKHkZqHero::*)();
  // The order matters: the entry at index i has to be the event that sets bit 16 + i.
  const std::vector<Event> events = {&CKHkZqHero::RaiseEvent16, &CKHkZqHero::RaiseEvent17, &CKHkZqHero::RaiseEvent18,
                                    &CKHkZqHero::RaiseEvent19, &CKHkZqHero::RaiseEvent20, &CKHkZqHero::RaiseEvent21,
                                    &CKHkZqHero::RaiseEvent22, &CKHkZqHero::RaiseEvent23, &CKHkZqHero::RaiseEvent24};
  hero.m_actionFlags = 0;
  for (auto event : events) (hero.*event)();
  EXPECT_EQ(hero.m_actionFlags, 0u);
  hero.W(4) |= kW4ActionsWhileAttached;
  for (std::uint32_t i = 0; i < 9; ++i) {
    // Starting from zero, the comparison below also shows that the event sets no bit but its own.
    hero.m_actionFlags = 0;
    const Event event = events[i];
    (hero.*event)();
    EXPECT_EQ(hero.m_actionFlags, B(16 + i)) << i;
  }
}

TEST_F(ConcreteHeroTest, KnockOutOnReturnFromTheDamagingGround) {
  CKHkZqHero& hero = Hero();
  TypedObject holder(1858);
  hero.m_attachedObject = &holder;
  hero.W(1) |= kW1Attached;
  // The knock-out needs the hero on the ground with the ground-return bit set, so both are
  // arranged before the check runs.
  hero.W(0) &= ~kW0Airborne;
  hero.W(3) |= kW3GroundReturn;
  hero.AfterGroundCheck(nullptr);
  EXPECT_NE(hero.m_statusFlags & B(9), 0u);
  ASSERT_EQ(m_pGame->m_KnockOuts.size(), 1u);
  // The recorded pair is the knock-out value, 1, and the hero's team index, 0.
  EXPECT_EQ(m_pGame->m_KnockOuts[0].first, 1);
  EXPECT_EQ(m_pGame->m_KnockOuts[0].second, 0);
  EXPECT_EQ(holder.m_Released, 1) << "the object it was attached to lets it go";
  EXPECT_NE(m_pTeam->GetTeamFlags() & CKGrpHero::kSwitchLock, 0u);

  // Not in the air, not without the return.
  hero.m_statusFlags = 0;
  hero.W(0) |= kW0Airborne;
  hero.AfterGroundCheck(nullptr);
  EXPECT_EQ(hero.m_statusFlags & B(9), 0u);
  EXPECT_EQ(m_pGame->m_KnockOuts.size(), 1u);
}

TEST_F(ConcreteHeroTest, GuardAndParryAgainstAnEnemysBlow) {
  struct Case {
    const char* name;
    int hero;  // 0 leads itself, 1 follows it
    std::uint8_t phase;
    std::uint32_t attack;
    float facingZ;  // the enemy stands at z 0 facing +z or -z; the heroes stand at z 2
    bool holding, enemyOwner;
    bool taken, parried;
  };
  // A blow has three outcomes: it is taken, parried, or ignored with neither. Phase 4 is the
  // guard, and a follower parries without it. An enemy that has chosen no attack, or that faces
  // away, does nothing even to an unguarded hero. The last row shows that the guard does not stop
  // contact damage whose owner is not an enemy.
  const Case cases[] = {
      {"unguarded", 0, 0, 1, 1.0f, false, true, true, false},
      {"guarding", 0, 4, 1, 1.0f, false, true, false, true},
      {"enemy not attacking", 0, 4, 0, 1.0f, false, true, false, false},
      {"blow away from the hero", 0, 0, 1, -1.0f, false, true, false, false},
      {"holding an enemy", 0, 0, 1, 1.0f, true, true, false, false},
      {"a follower parries", 1, 0, 1, 1.0f, false, true, false, true},
      {"not an enemy", 0, 4, 1, 1.0f, false, false, true, false},
  };
  for (const Case& c : cases) {
    CKHkZqHero& hero = *m_Heroes[c.hero];
    TestEnemy enemy;
    // The enemy shares the hero's x, so the push of a parry runs purely along z and its direction
    // can be compared with exactly 1 and -1.
    enemy.m_Position = CKVector3{hero.m_position.x, 0.0f, 0.0f};
    enemy.m_vFacing = CKVector3{0.0f, 0.0f, c.facingZ};
    enemy.m_u32ChosenAttack = c.attack;
    TypedObject other(123);
    CKBoundingSphere volume;
    // The casts give both branches the common base type that the conditional operator needs.
    volume.m_pOwner = c.enemyOwner ? static_cast<CKBase*>(&enemy) : static_cast<CKBase*>(&other);
    hero.m_position.z = 2.0f;
    hero.m_actionCode = c.phase;
    hero.m_actionFlags = 0;
    // With the speed at zero beforehand, the 5 after a parry can only be the push, and an
    // unparried blow must leave it at zero.
    hero.m_speed = 0.0f;
    hero.W(5) = c.holding ? (hero.W(5) | B(4)) : (hero.W(5) & ~B(4));
    EXPECT_EQ(hero.AcceptsContactDamage(nullptr, &volume), c.taken) << c.name;
    // A parry is recognised by bits 12 and 13 being set together.
    EXPECT_EQ((hero.m_actionFlags & (B(12) | B(13))) == (B(12) | B(13)), c.parried) << c.name;
    if (c.parried) {
      EXPECT_FLOAT_EQ(hero.m_speed, 5.0f) << c.name;
      EXPECT_FLOAT_EQ(hero.m_propel.m_fDeceleration, 15.0f) << c.name;
      EXPECT_FLOAT_EQ(hero.m_propel.m_vDirection.z, 1.0f) << c.name << ": away from the enemy";
      EXPECT_FLOAT_EQ(hero.m_propel.m_vTargetDirection.z, -1.0f) << c.name << ": facing it";
    } else {
      EXPECT_EQ(hero.m_speed, 0.0f) << c.name;
    }
  }
}

TEST_F(ConcreteHeroTest, ALeaderThatIsNotCurrentTakesNothingOutsideThePresentSectorsOrWhileAComputerPlays) {
  // Hero 1 leads itself in player slot 1 while hero 0 is the team's current hero.
  CKHkZqHero& other = *m_Heroes[1];
  // Hero 1 must lead itself here: as a follower it would parry the enemy's blow, as in the test
  // above, and the sector and computer rules would not show.
  other.m_leaderIndex = other.m_teamIndex;
  other.m_playerSlot = 1;
  m_pTeam->SetCurrentIndex(0);
  CKLevel level;
  level.m_i32CurrentSector = 2;
  CKLevel* formerLevel = g_pYellowPages->m_pLevel;
  g_pYellowPages->m_pLevel = &level;
  CSGRootNode sector0;
  CSGSectorRoot sector2, sector3;
  sector2.SetSectorIndex(2);
  sector3.SetSectorIndex(3);
  CSGLeaf node;
  CKObject* formerNode = other.m_pNode;
  other.m_pNode = &node;

  struct Case {
    const char* name;
    CSGBranch* root;  // null: the node hangs under no root
    bool computer, fromEnemy;
    bool current;  // hero 1 is the current hero
    bool taken;
  };
  // The current sector is 2, so a node in sector 0 or 2 lets damage through, while sector 3 or no
  // root at all blocks it. A computer in the hero's slot blocks only blows from enemies. Being the
  // team's current hero lifts both restrictions.
  const Case cases[] = {
      {"in sector 0", &sector0, false, false, false, true},
      {"in the current sector", &sector2, false, false, false, true},
      {"in another sector", &sector3, false, false, false, false},
      {"under no root", nullptr, false, false, false, false},
      {"in another sector, but current", &sector3, false, false, true, true},
      {"a computer plays: an enemy", &sector2, true, true, false, false},
      {"a computer plays: not an enemy", &sector2, true, false, false, true},
      {"a computer plays, but current", &sector2, true, true, true, true},
      {"no computer: an enemy", &sector2, false, true, false, true},
  };
  for (const Case& c : cases) {
    if (c.root) c.root->AddChild(&node);
    // Index 1 matches the player slot given to hero 1 above.
    m_pGame->m_au8ComputerPlayer[1] = c.computer ? 1 : 0;
    m_pTeam->SetCurrentIndex(c.current ? 1 : 0);
    TestEnemy enemy;
    enemy.m_Position = CKVector3{other.m_position.x, 0.0f, 0.0f};
    enemy.m_vFacing = CKVector3{0.0f, 0.0f, 1.0f};
    // The enemy attacks and faces a hero that is not guarding, so a refusal can only come from the
    // sector or computer rule.
    enemy.m_u32ChosenAttack = 1;
    TypedObject mesh(123);
    CKBoundingSphere volume;
    volume.m_pOwner = c.fromEnemy ? static_cast<CKBase*>(&enemy) : static_cast<CKBase*>(&mesh);
    other.m_position.z = 2.0f;
    other.m_actionCode = 0;
    other.m_actionFlags = 0;
    EXPECT_EQ(other.AcceptsContactDamage(nullptr, &volume), c.taken) << c.name;
    // The node is shared by the rows and has to leave this root before the next row hangs it under
    // another.
    if (c.root) c.root->RemoveChild(&node);
  }
  other.m_pNode = formerNode;
  g_pYellowPages->m_pLevel = formerLevel;
}

TEST_F(ConcreteHeroTest, ALaunchLastsWhileTheHeroKeepsMoving) {
  struct Case {
    const char* name;
    std::uint32_t w0, w2;
    std::uint16_t anim;
    bool moved;
    bool special;
  };
  // A launch lasts only while its bit is set and the position changes. The end of the main
  // animation stops it only for animation 32, steep ground only when the hero is not airborne, and
  // swimming stops it even in the air.
  const Case cases[] = {
      {"launched and moving", kW0Special, 0, 31, true, true},
      {"not launched", 0, 0, 31, true, false},
      {"come to rest", kW0Special, 0, 31, false, false},
      {"slow launch playing", kW0Special, 0, 32, true, true},
      {"slow launch ends this frame", kW0Special | kW0MainAnimationEnds, 0, 32, true, false},
      {"other animation ends this frame", kW0Special | kW0MainAnimationEnds, 0, 31, true, true},
      {"steep ground under the feet", kW0Special | kW0Steep, 0, 31, true, false},
      {"steep ground below, in the air", kW0Special | kW0Steep | kW0Airborne, 0, 31, true, true},
      {"swimming", kW0Special | kW0Airborne, kW2Swimming, 31, true, false},
  };
  CKHkZqHero& hero = Hero();
  for (const Case& c : cases) {
    // The whole words are replaced, so a row runs with exactly the flags it lists and nothing left
    // from the one before.
    hero.W(0) = c.w0;
    hero.W(2) = c.w2;
    hero.m_currentAnim = c.anim;
    hero.m_previousPosition = CKVector3{1.0f, 0.0f, 2.0f};
    // Movement is judged against the previous position: 0.1 along z counts as moving, an identical
    // position as rest.
    hero.m_position = c.moved ? CKVector3{1.0f, 0.0f, 2.1f} : hero.m_previousPosition;
    EXPECT_EQ(hero.QuerySpecialState(), c.special) << c.name;
  }
}

TEST_F(ConcreteHeroTest, VolumesTakeTheirShapes) {
  CKHkZqHero& hero = Hero();
  ASSERT_GE(hero.CountVolumes(), 7);
  CKBoundingSphere spheres[7];
  CKAACylinder cylinder;
  for (std::uint8_t i = 0; i < 7; ++i) hero.m_volumes[i] = &spheres[i];
  hero.m_volumes[0] = &cylinder;
  hero.m_volumeRadii[0] = 0.3f;
  // A radius of zero must not leave an empty sphere: the reset raises it to 0.001.
  hero.m_volumeRadii[1] = 0.0f;
  hero.m_volumeRadii[2] = 0.5f;
  hero.ResetVolumes();
  EXPECT_FLOAT_EQ(cylinder.m_fCylRadius, 0.3f);
  EXPECT_FLOAT_EQ(cylinder.m_fHalfHeight, 0.8f) << "half the base height 1.6";
  // The bounding radius reaches from the centre to the rim of the cylinder: the root of 0.09 +
  // 0.64, about 0.854.
  EXPECT_FLOAT_EQ(cylinder.m_fRadius, std::sqrt(0.3f * 0.3f + 0.8f * 0.8f));
  EXPECT_FLOAT_EQ(spheres[1].m_fRadius, 0.001f);
  EXPECT_FLOAT_EQ(spheres[2].m_fRadius, 0.5f);
  // The shapes are locals of this test, so the hero's slots are emptied before they go out of
  // scope.
  for (std::uint8_t i = 0; i < 7; ++i) hero.m_volumes[i] = nullptr;
}

TEST_F(ConcreteHeroTest, CombinationLogGrowsByFive) {
  CKHkZqHero& hero = Hero();
  hero.OnStatesReady();
  // Twelve entries outgrow capacities of 5 and 10 and end at 15. The first and last entries are
  // checked below to show that growing keeps what was logged.
  for (int i = 0; i < 12; ++i) ASSERT_TRUE(hero.AppendCombo(0.1f * i, i));
  EXPECT_EQ(hero.m_comboCount, 12);
  EXPECT_EQ(hero.m_comboCapacity, 15);
  EXPECT_EQ(hero.m_comboLog[11].m_i32AttackType, 11);
  EXPECT_EQ(hero.m_comboLog[0].m_i32AttackType, 0);
}

}  // namespace

namespace {

class TargetGroup : public CKGrpZqEnemy {
  K_CLASS(TargetGroup, CKGrpZqEnemy, kFamilyGroup, 94)
};

// Lets a test choose whether the enemy can be grabbed, for the search option that accepts only
// grabbable ones.
struct TargetEnemy : TestEnemy {
  bool IsGrabbable() override { return m_bGrabbable; }
  bool m_bGrabbable = true;
};

TEST_F(ConcreteHeroTest, TargetSearchByConeDistanceNarrowingAndOptions) {
  CKHkZqHero& hero = Hero();
  hero.m_position = CKVector3{0.0f, 0.0f, 0.0f};
  hero.m_wantedDirection = CKVector3{1.0f, 0.0f, 0.0f};
  // The facing is opposite to the wanted direction, so the results show which of the two a search
  // aims along: FindTarget takes the wanted direction, FindTargetAt the facing.
  hero.m_facing = CKVector3{-1.0f, 0.0f, 0.0f};
  hero.m_au16TuningAngles[0] = 20;  // the narrow cone
  // a ahead, b 31 degrees aside and nearer, e nearer than a within the narrow cone of a's
  // direction, c outside a 90-degree cone, d beyond the radius, f behind.
  TargetEnemy a, b, c, d, e, f;
  a.m_Position = {3.0f, 0.0f, 0.0f};
  b.m_Position = {2.0f, 0.5f, 1.2f};
  c.m_Position = {1.0f, 0.0f, -3.0f};
  d.m_Position = {6.0f, 0.0f, 0.0f};
  e.m_Position = {2.5f, 0.0f, 0.3f};
  f.m_Position = {-2.0f, 0.0f, 0.0f};
  TargetGroup group;
  // The search finds its enemies through this slot of the game manager, which is emptied again at
  // the end because the group is a local.
  m_pGame->m_apGroups[0] = &group;
  // The enemies in play, in list order.
  const auto members = [&](std::initializer_list<TargetEnemy*> list) {
    // Resetting the count empties the list, so a row searches only its own enemies, in the order
    // given.
    group.m_u32ActiveCount = 0;
    for (TargetEnemy* enemy : list) group.AddActiveEnemy(enemy);
  };
  using Options = CKHkZqHero::TargetOptions;
  struct Case {
    const char* name;
    std::initializer_list<TargetEnemy*> enemies;
    Options options;
    CKObject* expected;
  };
  Options nearest, grabbable, skipMode1, partners;
  nearest.m_bNearest = true;
  grabbable.m_bGrabbable = true;
  skipMode1.m_bSkipMode1 = true;
  partners.m_bExcludePartners = true;
  // Enemy a would win by alignment, but it cannot be grabbed, has kind 1 and is the partner's
  // candidate. Each of those three options therefore removes a and leaves b.
  a.m_bGrabbable = false;
  a.m_u8Kind = 1;
  m_Heroes[1]->m_wantedTarget = &a;
  // Enemy a lies straight ahead and wins by alignment. Enemy e, at about 2.5 against a's 3.0, is
  // only some 7 degrees off a's line and so replaces it; b is nearer still but too far aside for
  // the narrow cone. Enemy c lies about 72 degrees aside, beyond the 45 degrees that a 90-degree
  // cone opens to each side.
  const Case cases[] = {
      {"best aligned", {&c, &b, &a, &d, &f}, {}, &a},
      {"nearest", {&c, &b, &a, &d, &f}, nearest, &b},
      {"narrowed to a nearer one close to the best's line", {&a, &b, &e}, {}, &e},
      {"only grabbable", {&a, &b}, grabbable, &b},
      {"mode 1 skipped", {&a, &b}, skipMode1, &b},
      {"the partner's candidate left", {&a, &b}, partners, &b},
      {"nothing in reach", {&c, &d, &f}, {}, nullptr},
  };
  for (const Case& k : cases) {
    members(k.enemies);
    EXPECT_EQ(hero.FindTarget(5.0f, 90.0f, nullptr, k.options, nullptr), k.expected) << k.name;
  }
  members({&a, &b, &f});
  EXPECT_EQ(hero.FindTargetAt(5.0f, 90.0f, nullptr, {}), &f) << "along the hero's own facing";
  // Seen from this centre along -z, d is straight ahead at distance 2, while a is about 3.6 away
  // and outside the radius of 3.
  const CKVector3 centre{6.0f, 0.0f, 2.0f};
  const CKVector3 south{0.0f, 0.0f, -1.0f};
  members({&a, &d});
  EXPECT_EQ(hero.FindTarget(3.0f, 90.0f, &centre, {}, &south), &d) << "about a given centre and aim";
  a.m_u32LifeFlags = CKHkZqEnemy::kLifeKilled;
  members({&a, &b});
  EXPECT_EQ(hero.FindTarget(5.0f, 90.0f, nullptr, {}, nullptr), &b) << "an enemy that cannot be hit";
  group.m_u32ActiveCount = 0;
  m_pGame->m_apGroups[0] = nullptr;
  m_Heroes[1]->m_wantedTarget = nullptr;
}

TEST_F(ConcreteHeroTest, NodeListAimMarkerAndSecondNode) {
  CKHkZqHero& hero = Hero();
  ASSERT_GE(hero.CountExtraRefs(), 2);
  CSGBranch marker, second;
  hero.m_extraRefs[0] = &marker;
  hero.m_extraRefs[1] = &second;
  hero.ShowSecondNode(false);
  EXPECT_TRUE(second.IsFrozen());
  hero.ShowSecondNode(true);
  EXPECT_FALSE(second.IsFrozen());
  hero.SetSecondNodeOffset(CKVector3{0.5f, 1.0f, -2.0f});
  EXPECT_FLOAT_EQ(second.GetModellingMatrix()->pos.y, 1.0f);
  EXPECT_FLOAT_EQ(second.GetModellingMatrix()->pos.z, -2.0f);
  const float cursor[2] = {0.25f, 0.75f};
  // Hiding the marker freezes its node, yet the cursor position passed along is still stored.
  hero.UpdateAimMarker(false, cursor);
  EXPECT_TRUE(marker.IsFrozen());
  EXPECT_FLOAT_EQ(hero.m_cursor[1], 0.75f);
  // The marker can be shown again without a cursor position.
  hero.UpdateAimMarker(true, nullptr);
  EXPECT_FALSE(marker.IsFrozen());
  // Other kinds leave the second node alone.
  hero.m_kind = 2;
  hero.ShowSecondNode(false);
  hero.SetSecondNodeOffset(CKVector3{9.0f, 9.0f, 9.0f});
  EXPECT_FALSE(second.IsFrozen());
  EXPECT_FLOAT_EQ(second.GetModellingMatrix()->pos.x, 0.5f);
  hero.m_extraRefs[0] = hero.m_extraRefs[1] = nullptr;
}

TEST_F(ConcreteHeroTest, PointerStoredFlagSetAndCleared) {
  // Each player has a separate bit in the state word; setting the one for player 1 must leave
  // player 0's alone.
  m_pGame->SetPlayerPointerStored(1, true);
  EXPECT_NE(m_pGame->m_u32StateWord & IKCommonGameManager::kStatePointer1Taken, 0u);
  EXPECT_EQ(m_pGame->m_u32StateWord & IKCommonGameManager::kStatePointer0Taken, 0u);
  m_pGame->SetPlayerPointerStored(1, false);
  EXPECT_EQ(m_pGame->m_u32StateWord & IKCommonGameManager::kStatePointer1Taken, 0u);
}

TEST_F(ConcreteHeroTest, KnockOutStartsTheHeroSequenceWithTheOthersHiddenOutsideTheSample) {
  // A real manager replaces the recording one, whose override would swallow the knock-out before
  // the flow could change.
  CKZqGameManager game;
  game.m_apGroups[1] = m_pTeam;
  g_pYellowPages->m_pGameManager = &game;
  CSGBranch nodes[2];
  for (int i = 0; i < 2; ++i) m_Heroes[i]->m_pNode = &nodes[i];
  // Level 1 is the sample. The manager is shared by both passes, so its knock-out count reads 1
  // after level 3 and 2 after level 1.
  for (const std::int32_t level : {3, 1}) {
    for (CSGBranch& node : nodes) node.SetFrozen(false);
    // -1 means no flow is pending. It is put back for each pass, so the sample level shows that a
    // knock-out there requests none.
    game.m_i8PendingFlow = -1;
    game.m_i32NumCurrentLevel = level;
    Hero().KnockOut(1);
    const bool sample = level == 1;
    EXPECT_EQ(game.m_u32KnockOuts, sample ? 2u : 1u);
    EXPECT_EQ(game.m_i8PendingFlow, sample ? -1 : kFlowHeroSequence) << "level " << level;
    EXPECT_EQ(nodes[1].IsFrozen(), !sample) << "the other hero hidden, level " << level;
    EXPECT_FALSE(nodes[0].IsFrozen());
    if (!sample) {
      EXPECT_EQ(game.m_u8HeroSequenceMode, 1) << "the knock-out value is the mode: the hero falls";
      EXPECT_EQ(game.m_u8HeroSequenceHero, 0);
    }
  }
  for (int i = 0; i < 2; ++i) m_Heroes[i]->m_pNode = nullptr;
  game.m_apGroups[1] = nullptr;
  // The local manager ends with this test, so the fixture's own goes back into the global slot.
  g_pYellowPages->m_pGameManager = m_pGame;
}

}  // namespace
