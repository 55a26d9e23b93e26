// The game hero's fights against test enemies: the target search's edges,
// the enemy ride, the hop chain, the ground combination's strikes, the
// grab-hold-carry-throw chain, the slam, the air attack's dashes, the
// twister's end, the combination counter and the fighting follower; then its
// feedback.
#include <cmath>
#include <vector>

#include "core/objects/yellow_pages.h"
#include "game/enemies/enemy_cpnt.h"
#include "game/enemies/enemy_group.h"
#include "game/enemies/zq_enemy.h"
#include "game/flow/zq_game_manager.h"
#include "game/hero/concrete_hero_actions.h"
#include "game/hero/twister.h"
#include "hero_fixture.h"
#include "physics/collision/contact_report.h"
#include "render/bounding_volume.h"

using herotest::HeroFixture;
using herotest::TestClock;
using namespace heroflag;

namespace {

constexpr std::uint32_t B(std::uint32_t b) { return 1u << b; }

class FightsGame : public CKZqGameManager {
 public:
  std::int32_t GetPlayerHealth(std::uint8_t) override { return m_Health; }
  std::int32_t HandleMessage(std::uint16_t id, void* payload) override {
    if (id == kMessageComboLevel && payload) m_Levels.push_back(*static_cast<std::int32_t*>(payload));
    return 0;
  }
  bool IsCompassActive() override { return m_bCompass; }
  void SetCompassActive(bool on) override { m_bCompass = on; }
  std::int32_t m_Health = 5;
  std::vector<std::int32_t> m_Levels;
  bool m_bCompass = false;
};

class FightGroup : public CKGrpZqEnemy {
  K_CLASS(FightGroup, CKGrpZqEnemy, kFamilyGroup, 94)
};

struct FightEnemy : CKHkZqEnemy {
  std::uint32_t GetFamily() const override { return kFamilyHook; }
  std::uint32_t GetClassId() const override { return 25; }
  void DeletingDestructor(std::uint32_t) override {}
  // The model's hold hot spot (the enemy has no model here).
  CKObject* GetHoldHotSpot() override { return m_pSeat; }
  CKObject* m_pSeat = nullptr;
};

// How the enemy left its holder: 0 not thrown, 1 at a target, 2 along a direction, 3 tossed.
std::uint8_t ThrowKind(const CKHkZqEnemy& enemy) {
  if (enemy.m_u32LifeFlags & CKHkZqEnemy::kLifeTossed) return 3;
  if (enemy.m_u32LifeFlags & CKHkZqEnemy::kLifeThrown) return enemy.m_pThrowTarget ? 1 : 2;
  return 0;
}

struct TeamWithZone : CKGrpZqHero {
  bool IsInExclusionZone(const CKVector3&) const override { return m_bInZone; }
  bool m_bInZone = false;
};

struct FightTest : HeroFixture {
  void SetUp() override {
    HeroFixture::SetUp();
    m_MakeTeam = [] { return static_cast<CKGrpZqHero*>(new TeamWithZone()); };
    m_Game.m_u32GameFlags |= CKZqGameManager::kGameCompetition;  // every ability granted
    g_pYellowPages->m_pGameManager = &m_Game;
    m_Game.m_apGroups[0] = &m_Group;
    MakeTeam(0, m_u8Heroes, {true, true});
    StartAll();
    for (CKHkZqHero* hero : m_Heroes) {
      hero->m_position = CKVector3{0.0f, 0.0f, 0.0f};
      hero->m_facing = hero->m_wantedDirection = CKVector3{0.0f, 0.0f, 1.0f};
    }
  }
  void TearDown() override {
    m_Group.m_pMembers = nullptr;
    m_Group.m_u32ActiveCount = 0;
    m_Game.m_apGroups[0] = nullptr;
    g_pYellowPages->m_pGameManager = nullptr;
    HeroFixture::TearDown();
  }
  CKHkZqHero& Hero() { return *m_Heroes[0]; }
  // The enemies of the group, in list order.
  void Members(const std::vector<FightEnemy*>& list) {
    CKHook* next = nullptr;
    for (auto it = list.rbegin(); it != list.rend(); ++it) {
      (*it)->m_pNextHook = next;
      next = *it;
    }
    m_Group.m_pMembers = next;
    // In play: the searches read the group's active list.
    m_Group.m_u32ActiveCount = 0;
    for (FightEnemy* enemy : list) m_Group.AddActiveEnemy(enemy);
  }
  TeamWithZone& Team() { return *static_cast<TeamWithZone*>(m_pTeam); }

  FightsGame m_Game;
  FightGroup m_Group;
  TestClock m_Clock;
  std::uint8_t m_u8Heroes = 2;  // heroes 0 and 1 lead; a third follows hero 0
};

TEST_F(FightTest, AFullConeMissesOnlyTheEnemyExactlyOppositeTheAim) {
  CKHkZqHero& hero = Hero();
  FightEnemy behind, aside, ahead;
  behind.m_Position = {0.0f, 0.0f, -2.0f};
  aside.m_Position = {2.0f, 0.0f, -0.001f};
  ahead.m_Position = {0.0f, 0.0f, 3.0f};
  const CKHkZqHero::TargetOptions nearest{false, false, true, false};
  Members({&behind});
  EXPECT_EQ(hero.FindTarget(5.0f, 360.0f, nullptr, nearest, nullptr), nullptr) << "dot -1 is not above cos 180";
  Members({&behind, &aside, &ahead});
  EXPECT_EQ(hero.FindTarget(5.0f, 360.0f, nullptr, nearest, nullptr), &aside);
  EXPECT_EQ(hero.FindTarget(2.0f, 360.0f, nullptr, nearest, nullptr), nullptr) << "the radius is strict";
}

// The group holds at most 50 enemies in play: a longer member list is read up to its 50th.
TEST_F(FightTest, FiftyCandidatesAtMostAndTheNarrowingPassPrefersTheNearerInLine) {
  CKHkZqHero& hero = Hero();
  hero.m_au16TuningAngles[0] = 2;  // a narrow second pass
  std::vector<FightEnemy> enemies(60);
  std::vector<FightEnemy*> list;
  // The first is straight ahead; the others fan out to the side, the later ones nearer.
  for (std::size_t i = 0; i < enemies.size(); ++i) {
    const float angle = i == 0 ? 0.0f : 0.2f + 0.01f * static_cast<float>(i);
    const float r = i == 0 ? 4.0f : 4.5f - 0.05f * static_cast<float>(i);
    enemies[i].m_Position = {r * std::sin(angle), 0.0f, r * std::cos(angle)};
    list.push_back(&enemies[i]);
  }
  Members(list);
  EXPECT_EQ(hero.FindTarget(5.0f, 120.0f, nullptr, {}, nullptr), &enemies[0]) << "best aligned";
  EXPECT_EQ(hero.FindTarget(5.0f, 120.0f, nullptr, {false, false, true, false}, nullptr), &enemies[49])
      << "the nearest of the fifty read";
  // Two nearly in line: the nearer one within the narrow cone of the best wins.
  FightEnemy far, nearer;
  far.m_Position = {0.0f, 0.0f, 4.0f};
  nearer.m_Position = {0.02f, 0.0f, 2.0f};
  Members({&nearer, &far});
  EXPECT_EQ(hero.FindTarget(5.0f, 120.0f, nullptr, {}, nullptr), &nearer);
  hero.m_au16TuningAngles[0] = 0;
  EXPECT_EQ(hero.FindTarget(5.0f, 120.0f, nullptr, {}, nullptr), &far) << "no narrow cone: the best aligned";
}

TEST_F(FightTest, ACombinationStrikeStartsSideOnAndTheHeldInputWaitsForTheHit) {
  CKHkZqHero& hero = Hero();
  hero.m_attackImpulses[2] = CKHeroImpulse{4.0f, 0.0f, 10.0f};
  hero.m_attackImpulses[3] = CKHeroImpulse{6.0f, 0.0f, 12.0f};
  hero.m_afTuningFloats[5] = 5.0f;    // ground-attack radius
  hero.m_au16TuningAngles[3] = 180;   // ground-attack cone
  FightEnemy enemy;
  enemy.m_Position = {3.0f, 0.0f, 0.1f};  // to the hero's right-hand side (+x)
  Members({&enemy});
  hero.m_actionFlags |= B(1);
  ASSERT_TRUE(zqfight::CanCombine(&hero, &m_Clock, 0));
  zqfight::ActionCombination(&hero, &m_Clock, kStateEnter, 0);
  EXPECT_EQ(hero.m_wantedTarget, &enemy);
  zqfight::ActionCombination(&hero, &m_Clock, kStateUpdate, 3);
  const CKVector3 d = hero.m_propel.m_vDirection;
  EXPECT_NEAR(d.x, 1.0f, 0.01f);
  // The side the strike comes from decides the phase and a facing turned a quarter from d.
  const bool side = hero.m_actionCode == 19;
  EXPECT_TRUE(hero.m_actionCode == 16 || side);
  EXPECT_NEAR(std::fabs(hero.m_propel.m_vTargetDirection.z), 1.0f, 0.01f);
  EXPECT_NEAR(hero.m_propel.m_vTargetDirection.x * d.x + hero.m_propel.m_vTargetDirection.z * d.z, 0.0f, 0.01f);
  EXPECT_FLOAT_EQ(hero.m_propel.m_fTurnRate, 65535.0f);
  EXPECT_FLOAT_EQ(hero.m_speed, 4.0f);

  // Held through the strike: nothing new until the step has hit and the hero stands.
  const std::uint8_t first = hero.m_actionCode;
  hero.m_actionFlags = B(1);
  hero.m_speed = 0.0f;
  zqfight::ActionCombination(&hero, &m_Clock, kStateUpdate, 3);
  EXPECT_EQ(hero.m_actionFlags & B(25), 0u) << "no hit yet";
  hero.W(4) |= B(25);  // a blow dealt
  hero.m_speed = 1.0f;
  zqfight::ActionCombination(&hero, &m_Clock, kStateUpdate, 3);
  EXPECT_EQ(hero.m_actionFlags & B(25), 0u) << "still moving";
  EXPECT_NE(hero.m_actionFlags & B(28), 0u);
  hero.W(4) &= ~B(25);
  hero.m_speed = 0.0f;
  zqfight::ActionCombination(&hero, &m_Clock, kStateUpdate, 3);
  EXPECT_NE(hero.m_actionFlags & B(25), 0u) << "a new strike";
  EXPECT_EQ(hero.m_actionFlags & B(28), 0u);
  (void)first;

  // The finisher (ability 1) from phase 17 goes to 18 with its own impulse.
  hero.m_actionCode = 17;
  hero.m_actionFlags = B(22);
  zqfight::ActionCombination(&hero, &m_Clock, kStateUpdate, 3);
  EXPECT_EQ(hero.m_actionCode, 18);
  EXPECT_FLOAT_EQ(hero.m_speed, 6.0f);
}

// A contact between the hero's attack volume and an enemy's volume.
class VolumeContact : public CKContactReport {
 public:
  VolumeContact(CKBoundingVolume* a, CKBoundingVolume* b) : m_pA(a), m_pB(b) {}
  CKBoundingVolume* GetFirstVolume() const override { return m_pA; }
  CKBoundingVolume* GetSecondVolume() const override { return m_pB; }
  std::int32_t IsProjectileContact() const override { return 0; }
  const CKVector3* GetContactPoint() const override { return &m_vPoint; }
  const CKVector3* GetNormal() const override { return &m_vNormal; }
  float GetDepth() const override { return 0.0f; }
  CKBoundingVolume* m_pA;
  CKBoundingVolume* m_pB;
  CKVector3 m_vPoint{0.0f, 0.0f, 0.5f};
  CKVector3 m_vNormal{0.0f, 1.0f, 0.0f};

 protected:
  std::uint8_t GetContactIndex() const override { return kNoContact; }
};

// A combination strike's attack volume touching a soldier's hurt volume hurts it through its own
// reaction: the hero's hit record gives the damage, a blow that leaves hit points is a hit
// (state 2), the last one knocks it out (state 10). A volume without the attack bit, or another
// group's volume, does nothing; the reach walk leaves such a soldier alone.
TEST_F(FightTest, TheAttackVolumeTouchingAHurtVolumeHitsTheEnemy) {
  struct StateEnemy : FightEnemy {
    std::uint8_t State(std::uint8_t state, CKClock*, std::uint32_t mode, std::uint8_t) override {
      if (mode == kStateEnter) m_Entered.push_back(state);
      return state;
    }
    void TakeBlow(CKObject*) override { ++m_u32Blows; }
    std::vector<std::uint8_t> m_Entered;
    std::uint32_t m_u32Blows = 0;
  };
  CKHkZqHero& hero = Hero();
  hero.m_hitTable[1].m_u16Damage = 4;  // attack type 2, the combination's step
  CKZqEnemyCpnt data;
  data.m_u32HitPoints = 10;
  data.m_fStunThreshold = 100.0f;
  struct Case {
    const char* m_Name;
    std::uint32_t m_HitPoints;
    std::uint16_t m_Word;
    std::uint32_t m_Group;
    std::vector<std::uint8_t> m_Entered;
    std::uint32_t m_Left;
  };
  const Case cases[] = {{"a hit", 10, 0x20, 2, {2}, 6},
                        {"the last hit points", 4, 0x20, 2, {10}, 0},
                        {"no attack bit", 10, 0x10, 2, {}, 10},
                        {"a touch volume (group 3)", 10, 0x20, 3, {}, 10}};
  for (const Case& c : cases) {
    CKBoundingSphere hurt, attack;
    attack.m_u16VolumeWord = c.m_Word;
    attack.m_pOwner = &hero;
    VolumeContact contact{&hurt, &attack};
    hurt.m_pCollisionLink = &contact;
    StateEnemy enemy;
    enemy.m_pEnemyData = &data;
    enemy.m_u32HitPoints = c.m_HitPoints;
    enemy.m_u8State = 1;
    enemy.m_Position = CKVector3{0.0f, 0.0f, 0.5f};
    enemy.m_Volumes = {&hurt};
    enemy.m_VolumeGroupCounts = {0, 0, 0, 0};
    enemy.m_VolumeGroupFirsts = {0, 0, 0, 0};
    enemy.m_VolumeGroupCounts[c.m_Group] = 1;
    Members({&enemy});
    hero.m_actionCode = 16;
    hero.StrikeArenaInReach();
    EXPECT_EQ(enemy.m_u32Blows, 0u) << c.m_Name << ": not an arena's enemy";
    enemy.ProcessContacts();
    enemy.ReactToHits(&m_Clock);
    EXPECT_EQ(enemy.m_Entered, c.m_Entered) << c.m_Name;
    EXPECT_EQ(enemy.m_u32HitPoints, c.m_Left) << c.m_Name;
    if (!c.m_Entered.empty()) {
      EXPECT_EQ(enemy.m_pLastAttacker, &hero) << c.m_Name;
    }
    Members({});
    enemy.m_Volumes.clear();
    enemy.m_pEnemyData = nullptr;
  }
}

// The arena's and the musical fight's enemies take the blow of a strike that starts once each,
// in front of the hero within its radius, the enemy's and the strike's reach; an attack's end, a
// dead enemy, one behind and one that fights through its volumes take nothing.
TEST_F(FightTest, AStartingStrikeLandsOnTheArenasEnemiesInFrontWithinReach) {
  struct CountingEnemy : FightEnemy {
    void TakeBlow(CKObject* hero) override { m_Blows.push_back(hero); }
    std::vector<CKObject*> m_Blows;
  };
  struct Listener : IKZqNoteListener {
    void OnNoteStruck(CKObject*, CKHkZqEnemy*) override {}
  } listener;
  CKHkZqHero& hero = Hero();
  const float reach = hero.GetRadius() + 0.5f + CKHkZqHero::kStrikeReach;
  struct Case {
    CKVector3 m_At;
    std::uint8_t m_Mode;
    bool m_Listener;
    std::size_t m_Blows;
  };
  constexpr std::uint8_t kArena = CKHkZqEnemy::kModeArena;
  const Case cases[] = {{{0.0f, 0.0f, reach - 0.01f}, kArena, false, 1},  // ahead, just within reach
                        {{0.0f, 0.0f, reach + 0.01f}, kArena, false, 0},  // ahead, just beyond
                        {{reach - 0.1f, 0.0f, 0.0f}, kArena, false, 1},   // square to the side
                        {{0.0f, 0.0f, -0.5f}, kArena, false, 0},          // behind
                        {{0.0f, 2.5f, 0.5f}, kArena, false, 0},           // high above
                        {{0.0f, 0.0f, 0.5f}, 0, true, 1},                 // a note of the musical fight
                        {{0.0f, 0.0f, 0.5f}, 0, false, 0}};               // a soldier: its volumes
  std::vector<CountingEnemy> enemies(std::size(cases));
  std::vector<FightEnemy*> list;
  for (std::size_t i = 0; i < enemies.size(); ++i) {
    enemies[i].m_Position = cases[i].m_At;
    enemies[i].m_u8Mode = cases[i].m_Mode;
    if (cases[i].m_Listener) enemies[i].m_pNoteListener = &listener;
    list.push_back(&enemies[i]);
  }
  Members(list);
  hero.m_actionCode = 16;
  hero.StrikeArenaInReach();
  for (std::size_t i = 0; i < enemies.size(); ++i) EXPECT_EQ(enemies[i].m_Blows.size(), cases[i].m_Blows) << "case " << i;
  EXPECT_EQ(enemies[0].m_Blows[0], &hero);
  enemies[2].Kill();  // nothing reaches a dead enemy
  hero.m_actionCode = 16;
  hero.StrikeArenaInReach();
  EXPECT_EQ(enemies[0].m_Blows.size(), 2u);
  EXPECT_EQ(enemies[2].m_Blows.size(), 1u);
  hero.m_actionCode = 17;
  hero.StrikeArenaInReach();
  EXPECT_EQ(enemies[0].m_Blows.size(), 2u) << "an attack's end";
  for (CountingEnemy& enemy : enemies) enemy.m_pNoteListener = nullptr;
}

// The base hero's basic attack (phase 1, set by its own state) lands once per combo step on an
// arena's enemy, given at the next action update; a phase given by the game layer's states does
// not land twice.
TEST_F(FightTest, TheBasicAttacksStepsLandOnceEach) {
  struct CountingEnemy : FightEnemy {
    void TakeBlow(CKObject*) override { ++m_u32Blows; }
    std::uint32_t m_u32Blows = 0;
  };
  CKHkZqHero& hero = Hero();
  CountingEnemy enemy;
  enemy.m_Position = {0.0f, 0.0f, 0.5f};
  enemy.m_u8Mode = CKHkZqEnemy::kModeArena;
  Members({&enemy});
  struct Step {
    std::uint8_t m_Phase;
    std::int8_t m_ComboStep;
    std::uint32_t m_Blows;
  };
  const Step steps[] = {{1, 0, 1}, {1, 0, 1}, {1, 1, 2}, {0, -1, 2}, {1, 0, 3}, {2, -1, 4}};
  for (const Step& s : steps) {
    hero.m_actionCode = s.m_Phase;
    hero.m_comboStep = s.m_ComboStep;
    hero.StrikeArenaOnBasePhase();
    EXPECT_EQ(enemy.m_u32Blows, s.m_Blows) << "phase " << int(s.m_Phase) << " step " << int(s.m_ComboStep);
  }
  hero.m_actionCode = 0;
  hero.StrikeArenaOnBasePhase();
  hero.m_actionCode = 16;  // a strike the combination gave at once
  hero.StrikeArenaInReach();
  hero.StrikeArenaOnBasePhase();
  EXPECT_EQ(enemy.m_u32Blows, 5u);
}

// The grab, the hold, the lift, the strike and the pass, then the carry and its throw.
TEST_F(FightTest, TheGrabHoldCarryThrowChainStateByState) {
  CKHkZqHero& hero = Hero();
  hero.m_afTuningFloats[3] = 3.0f;   // grab radius
  hero.m_au16TuningAngles[1] = 90;   // grab cone
  hero.m_afTuningValues[static_cast<int>(TuningValue::PressWindow) - 1] = 0.3f;
  // A stunned soldier in its hit state may be grabbed.
  CKZqEnemyCpnt data;
  data.m_fStunThreshold = 1.0f;
  FightEnemy enemy;
  enemy.m_pEnemyData = &data;
  enemy.m_u8Kind = 1;
  enemy.m_fStun = 1.0f;
  enemy.m_u8State = 2;
  enemy.m_Position = {0.0f, 0.0f, 1.5f};
  Members({&enemy});
  struct Step {
    const char* name;
    std::uint8_t phase;
    std::uint16_t anim;
    bool ended;
    std::uint32_t d0;  // input and event bits this frame
    float t;
    std::uint8_t next;
  };
  const Step steps[] = {
      {"grab input", 0, 0, false, B(0), 0.0f, 5},
      {"the grab's press is not a pass", 5, 56, false, B(0) | B(9), 0.02f, 5},
      {"the grab animation ends", 5, 56, true, 0, 0.04f, 6},
      {"lift", 6, 57, false, B(18), 0.06f, 7},
      {"the lift waits for the press window", 7, 57, true, 0, 0.2f, 7},
      {"then holds again", 7, 57, true, 0, 0.5f, 6},
      {"strike", 6, 58, false, B(1), 0.52f, 8},
  };
  hero.m_actionFlags = steps[0].d0;
  ASSERT_TRUE(zqfight::CanGrab(&hero, &m_Clock, 0));
  zqfight::ActionGrab(&hero, &m_Clock, kStateEnter, 0);
  EXPECT_EQ(hero.m_actionCode, steps[0].next);
  EXPECT_EQ(hero.m_heldEnemy, &enemy);
  EXPECT_EQ(enemy.m_pHolder, &hero);
  EXPECT_NE(hero.m_actionFlags & B(15), 0u);
  for (std::size_t i = 1; i < std::size(steps); ++i) {
    const Step& s = steps[i];
    m_Clock.At(s.t);
    hero.m_actionCode = s.phase;
    hero.m_currentAnim = s.anim;
    hero.W(0) = s.ended ? kW0MainAnimationEnds : 0;
    hero.m_actionFlags = (hero.m_actionFlags & B(15)) | s.d0;
    ASSERT_TRUE(zqfight::CanGrab(&hero, &m_Clock, 0)) << s.name;
    zqfight::ActionGrab(&hero, &m_Clock, kStateUpdate, 5);
    EXPECT_EQ(hero.m_actionCode, s.next) << s.name;
  }
  EXPECT_NE(enemy.m_u32LifeFlags & CKHkZqEnemy::kLifeTrail0, 0u) << "snapped: trail 0 runs";
  // A second grab keeps the first enemy.
  FightEnemy other;
  other.m_Position = {0.0f, 0.0f, 1.0f};
  Members({&other, &enemy});
  hero.m_actionCode = 6;
  zqfight::ActionGrab(&hero, &m_Clock, kStateEnter, 0);
  EXPECT_EQ(hero.m_heldEnemy, &enemy);
  EXPECT_EQ(other.m_pHolder, nullptr);

  // The pass from the hold: the action event fires, phase 9 while the enemy is held.
  hero.m_actionCode = 6;
  hero.m_actionFlags = B(15) | B(19);
  zqfight::ActionGrab(&hero, &m_Clock, kStateUpdate, 5);
  EXPECT_EQ(hero.m_actionCode, 9);
  EXPECT_NE(enemy.m_u32LifeFlags & CKHkZqEnemy::kLifeStruck, 0u);
  EXPECT_EQ(enemy.m_pHolder, &hero);

  // Animation 61 ends with the enemy held: the carry takes it over (D0 bit 8), the hold lets nothing go.
  hero.m_currentAnim = 61;
  hero.W(0) = kW0MainAnimationEnds;
  ASSERT_TRUE(zqfight::CanCarry(&hero, &m_Clock, 0));
  EXPECT_NE(hero.m_actionFlags & B(8), 0u);
  zqfight::ActionGrab(&hero, &m_Clock, kStateLeave, 9);
  EXPECT_EQ(hero.m_heldEnemy, &enemy);
  zqfight::ActionCarry(&hero, &m_Clock, kStateEnter, 0);
  EXPECT_EQ(hero.m_actionCode, 10);
  EXPECT_TRUE(m_Game.IsHeroCarrying(0));
  // The frame the carry started throws nothing.
  hero.m_actionFlags |= B(0);
  zqfight::ActionCarry(&hero, &m_Clock, kStateUpdate, 8);
  EXPECT_EQ(hero.m_heldEnemy, &enemy);
  hero.m_statusFlags = 0;
  m_Game.m_au8HoldStrength[0] = 1;
  ASSERT_TRUE(zqfight::CanCarry(&hero, &m_Clock, 0));
  zqfight::ActionCarry(&hero, &m_Clock, kStateUpdate, 8);
  EXPECT_EQ(hero.m_heldEnemy, nullptr);
  EXPECT_EQ(ThrowKind(enemy), 1) << "at the enemy ahead";
  EXPECT_EQ(enemy.m_pThrowTarget, &other);
  EXPECT_EQ(enemy.m_pThrower, &hero);
  EXPECT_FALSE(zqfight::CanCarry(&hero, &m_Clock, 0)) << "nothing held";
  zqfight::ActionCarry(&hero, &m_Clock, kStateLeave, 0);
  EXPECT_FALSE(m_Game.IsHeroCarrying(0));
}

// The carry's leave: to the partner only outside competition, with W3 bit 17 and the partner
// outside the exclusion zone; a slam requested from the carry leaves the enemy to the slam.
TEST_F(FightTest, TheCarrysLeaveThrowsToThePartnerOnlyWhenAllowedAndASlamKeepsTheEnemy) {
  CKHkZqHero& hero = Hero();
  struct Case {
    const char* name;
    bool bit17, inZone, slam;
    std::uint8_t throwKind;  // 0 none, 2 along, 3 to the partner
  };
  const Case cases[] = {
      {"plain leave", false, false, false, 2},
      {"to the partner", true, false, false, 3},
      {"partner in the zone", true, true, false, 2},
      {"slam requested", true, false, true, 0},
  };
  for (const Case& k : cases) {
    FightEnemy enemy;
    hero.m_heldEnemy = &enemy;
    hero.m_actionFlags = 0;
    hero.HoldEnemy();
    hero.m_actionCode = 10;
    hero.W(3) = k.bit17 ? B(17) : 0;
    Team().m_bInZone = k.inZone;
    if (k.slam) {
      hero.m_moveSubMode = 1;
      ASSERT_TRUE(zqfight::CanSlam(&hero, &m_Clock, 0));
    }
    zqfight::ActionCarry(&hero, &m_Clock, kStateLeave, 0);
    EXPECT_EQ(ThrowKind(enemy), k.throwKind) << k.name;
    if (k.throwKind == 3) {
      EXPECT_EQ(enemy.m_pThrowTarget, m_Heroes[1]) << k.name;
    }
    if (!k.slam) {
      EXPECT_EQ(hero.m_heldEnemy, nullptr) << k.name;
      continue;
    }
    // The slam kills the enemy on landing.
    EXPECT_EQ(hero.m_heldEnemy, &enemy);
    hero.m_afTuningFloats[7] = 8.0f;
    zqfight::ActionSlam(&hero, &m_Clock, kStateEnter, 0);
    EXPECT_EQ(hero.m_actionCode, 22);
    EXPECT_FLOAT_EQ(hero.m_verticalSpeed, 8.0f);
    hero.W(0) = kW0Airborne;
    zqfight::ActionSlam(&hero, &m_Clock, kStateUpdate, 9);
    EXPECT_FALSE(enemy.m_u32LifeFlags & CKHkZqEnemy::kLifeKilled);
    hero.W(0) = kW0Landed;
    zqfight::ActionSlam(&hero, &m_Clock, kStateUpdate, 9);
    EXPECT_TRUE(enemy.m_u32LifeFlags & CKHkZqEnemy::kLifeKilled);
    zqfight::ActionSlam(&hero, &m_Clock, kStateLeave, 0);
    EXPECT_EQ(hero.m_heldEnemy, nullptr);
    hero.m_moveSubMode = 0;
  }
}

TEST_F(FightTest, TheAirAttackDashesForwardThenBackWithItsTwoProfiles) {
  CKHkZqHero& hero = Hero();
  hero.W(0) = kW0Airborne;
  hero.m_actionFlags = B(1);
  ASSERT_TRUE(zqfight::CanAirAttackZq(&hero, &m_Clock, 0));
  zqfight::ActionAirAttackZq(&hero, &m_Clock, kStateEnter, 0);
  EXPECT_EQ(hero.m_actionCode, 12);
  hero.m_currentAnim = 41;
  hero.W(0) = kW0Airborne | kW0MainAnimationEnds;
  zqfight::ActionAirAttackZq(&hero, &m_Clock, kStateUpdate, 4);
  EXPECT_EQ(hero.m_actionCode, 13);
  EXPECT_FLOAT_EQ(hero.m_dash.m_afDurations[2], 0.9f);
  EXPECT_FLOAT_EQ(hero.m_dash.m_fStartSpeed, 7.3f);
  EXPECT_FLOAT_EQ(hero.m_dash.m_fBraking, 8.5f);
  EXPECT_NE(hero.W(4) & kW4DashRequested, 0u);
  // Against a wall head-on: back along -facing, the charge effect.
  hero.m_actionCode = 12;
  hero.W(0) = kW0Airborne;
  hero.W(2) |= B(16);
  zqfight::ActionAirAttackZq(&hero, &m_Clock, kStateUpdate, 4);
  EXPECT_EQ(hero.m_actionCode, 14);
  EXPECT_FLOAT_EQ(hero.m_dash.m_afDurations[2], 0.7f);
  EXPECT_FLOAT_EQ(hero.m_dash.m_fStartSpeed, 4.5f);
  EXPECT_FLOAT_EQ(hero.m_dash.m_fBraking, 5.0f);
  EXPECT_FLOAT_EQ(hero.m_dash.m_vTargetDirection.z, -1.0f);
  EXPECT_FLOAT_EQ(hero.m_dash.m_vDirection.z, 1.0f);
  EXPECT_NE(hero.m_actionFlags & B(29), 0u);
  zqfight::ActionAirAttackZq(&hero, &m_Clock, kStateLeave, 0);
  EXPECT_EQ(hero.W(4) & kW4DashRequested, 0u);
}

TEST_F(FightTest, TheCombinationLevelRisesToFourAndEndsWhenTheWindowEmpties) {
  CKHkZqHero& hero = Hero();
  hero.m_afTuningFloats[27] = 2.0f;  // window
  hero.m_au8TuningBytes2[4] = 3;     // types needed
  hero.m_au8TuningBytes2[5] = 2;     // blows per level
  float t = 0.0f;
  const auto blow = [&](std::int32_t type) {
    t += 0.1f;
    hero.m_lastAttackType = type;
    hero.W(4) |= B(25);
    hero.UpdateCombination(t);
    hero.W(4) &= ~B(25);
  };
  blow(1);
  blow(2);
  EXPECT_EQ(hero.m_comboLevel, -1);
  blow(99);  // outside 0..33: logged, not counted
  EXPECT_EQ(hero.m_comboLevel, -1);
  blow(3);
  EXPECT_EQ(hero.m_comboLevel, 0);
  for (int i = 0; i < 12; ++i) blow(1 + i % 3);
  EXPECT_EQ(hero.m_comboLevel, 4) << "capped";
  EXPECT_EQ(m_Game.m_Levels, (std::vector<std::int32_t>{0, 1, 2, 3, 4, 4, 4}));
  t += 2.5f;
  hero.UpdateCombination(t);
  EXPECT_EQ(hero.m_comboLevel, -1) << "the window emptied";
  EXPECT_EQ(hero.m_comboHits, 0);
}

TEST_F(FightTest, TheTwisterEndsWhenItsTimeRunsOutWhileTheInputKeepsFiring) {
  CKZqHeroTwisterCpnt twister;
  Team().m_pTwisterTimer = &twister;
  CKHkZqHero& hero = Hero();
  hero.m_actionCode = 28;
  hero.m_statusFlags = B(3) | B(2);
  const std::uint8_t self = 7;
  hero.m_actionMachine.GetSwitch()->m_u8Current = self;
  const float duration = twister.GetDuration();
  twister.AddElapsed(duration);
  EXPECT_TRUE(zqfight::CanSpin(&hero, &m_Clock, self)) << "at its duration still";
  twister.AddElapsed(0.01f);
  EXPECT_FALSE(zqfight::CanSpin(&hero, &m_Clock, self));
  hero.m_actionMachine.GetSwitch()->m_u8Current = kNoState;
  hero.m_actionCode = 0;
  Team().m_pTwisterTimer = nullptr;
}

}  // namespace

#include "camera/camera_service.h"
#include "fx/explosion.h"
#include "fx/fx_service.h"
#include "fx/shock_wave.h"
#include "input_logic/vibration.h"
#include "tests/support/fx_table.h"
#include "fx/fx_node.h"
#include "fx/target_cursor.h"
#include "render/sg_node.h"
#include "fx/input_icon.h"
#include "fx/lightning_object.h"
#include "render/sg_node.h"
#include "game/mechanisms/level_potion.h"

namespace {

struct TestPotions : CKGrpZqLevelPotion {
  void DeletingDestructor(std::uint32_t) override {}
};
struct TestBlast : CKExplosionNodeFx {
  void DeletingDestructor(std::uint32_t) override {}
};
struct TestBlastData : CKExplosionFxData {
  void DeletingDestructor(std::uint32_t) override {}
};

TEST_F(FightTest, BlowEffectsRiseUnderThePotionOrAPowerLevelButNeverPastTheStrongest) {
  CKHkZqHero& hero = Hero();
  TestPotions potions;
  m_Game.m_pLevelPotions = &potions;
  // Each blow's explosion carries its attack type on its shock wave and rumbles the pad of its vibration.
  TestBlastData data[CKHkZqHero::kBlowEffects];
  CKShockWaveFxData waves[CKHkZqHero::kBlowEffects];
  CKVibrationData rumbles[CKHkZqHero::kBlowEffects];
  for (std::uint32_t i = 0; i < CKHkZqHero::kBlowEffects; ++i) {
    data[i].CreatePart(kExplosionPartShockWave)->m_pEffect = &waves[i];
    data[i].m_pVibration = &rumbles[i];
    hero.m_blowFxData[i] = &data[i];
  }
  struct Case {
    const char* name;
    bool potion, powered, follower, vibrationOff;
    std::uint32_t index;
    std::int32_t used;
    std::uint8_t type, pad;
  };
  const Case cases[] = {
      {"plain", false, false, false, false, 0, 0, 28, 0},
      {"power level", false, true, false, false, 0, 1, 29, 0},
      {"potion", true, false, false, false, 0, 2, 30, 0},
      {"potion over a power level", true, true, false, false, 1, 3, 31, 0},
      {"index 5 never rises", true, false, false, false, 5, 5, 33, 0},
      {"4 under the potion stops at 5", true, false, false, false, 4, 5, 33, 0},
      {"a follower's pad is 254", false, false, true, false, 2, 2, 30, 254},
      {"vibration off", false, false, false, true, 3, 3, 31, 255},
  };
  for (const Case& k : cases) {
    potions.SetActive(k.potion);
    hero.m_actionFlags = k.powered ? B(5) : 0;
    hero.m_leaderIndex = k.follower ? 1 : 0;
    hero.SpawnBlowEffect(k.index, CKVector3{1.0f, 2.0f, 3.0f}, k.vibrationOff);
    EXPECT_EQ(hero.m_lastBlowIndex, k.used) << k.name;
    EXPECT_EQ(waves[k.used].GetHitValue(), k.type) << k.name;
    EXPECT_EQ(rumbles[k.used].m_u8Pad, k.pad) << k.name;
  }
  hero.m_leaderIndex = 0;
  EXPECT_EQ(hero.SpawnBlowEffect(6, CKVector3{}), nullptr) << "beyond the six strengths";
  m_Game.m_pLevelPotions = nullptr;
}

TEST_F(FightTest, TheCameraIndexFollowsTheTwisterTheFightAndTheKind) {
  ASSERT_TRUE(m_pTeam->GetCurrentHero());
  CKHkZqHero& hero = *static_cast<CKHkZqHero*>(m_pTeam->GetCurrentHero());
  CKHkZqHero& other = *m_Heroes[&hero == m_Heroes[0] ? 1 : 0];
  other.m_cameraIndex = 9;
  other.m_actionCode = 27;
  other.ChooseCamera();
  EXPECT_EQ(other.m_cameraIndex, 9) << "only the current hero chooses";
  other.m_actionCode = 0;
  struct Case {
    const char* name;
    std::uint8_t phase;
    bool fighting;
    std::int32_t kind;
    std::uint8_t index;
  };
  const Case cases[] = {
      {"twister start", 27, false, 0, 6},   {"twister", 28, true, 1, 6},   {"fight, two leaders", 0, true, 0, 5},
      {"kind 0", 0, false, 0, 0},           {"kind 1", 0, false, 1, 4},
  };
  for (const Case& k : cases) {
    hero.m_actionCode = k.phase;
    hero.m_kind = k.kind;
    m_pTeam->m_u32Flags2 = k.fighting ? (1u << 10) : 0;
    hero.ChooseCamera();
    EXPECT_EQ(hero.m_cameraIndex, k.index) << k.name;
  }
  hero.m_actionCode = 0;
  hero.m_kind = 0;
  m_pTeam->m_u32Flags2 = 0;
}

}  // namespace

#include "render/node_fx.h"

namespace {

struct TestParticles : CParticlesNodeFx {
  void DeletingDestructor(std::uint32_t) override {}
  bool Shown() const { return (GetFlags() & (1u << 10)) != 0; }
};

// Power level 2 replacing level 1 shows a start, never the end effect; the end shows only when
// no level is left.
TEST_F(FightTest, APowerLevelsStartAndEndEffectsAndLevelTwoOverLevelOne) {
  CKHkZqHero& hero = Hero();
  ASSERT_GE(hero.CountEffectNodes(), 9);
  TestParticles start, end;
  CKObject* saved[2] = {hero.m_effectNodes[7], hero.m_effectNodes[8]};
  hero.m_effectNodes[7] = &start;
  hero.m_effectNodes[8] = &end;
  struct Step {
    const char* name;
    std::uint32_t d0;  // bits 5, 6 and 7 as the frame update leaves them
    bool start, end;
  };
  const Step steps[] = {
      {"level 1 starts", B(5), true, false},
      {"level 2 replaces it (bit 7 cleared with the switch)", B(6), true, false},
      {"level 2 runs on", B(6) | B(7), false, false},
      {"the last level ends", B(7), false, true},
  };
  for (const Step& s : steps) {
    start.SetFlags(0);
    end.SetFlags(0);
    hero.m_actionFlags = s.d0;
    hero.EffectStep1(&m_Clock);
    EXPECT_EQ(start.Shown(), s.start) << s.name;
    EXPECT_EQ(end.Shown(), s.end) << s.name;
  }
  hero.m_effectNodes[7] = saved[0];
  hero.m_effectNodes[8] = saved[1];
}

}  // namespace

namespace {

constexpr std::uint32_t kRideTimeOut = 29, kRideDelay = 30;

// The partner's call: the rider finds an enemy near hero 1, walks behind it, climbs towards its
// ride hot spot for half a second, then rides it, or drops when the enemy has no ride hot spot.
TEST_F(FightTest, TheEnemyRideWalksBehindClimbsAndRidesOrDropsWithoutAHotSpot) {
  CKHkZqHero& hero = Hero();
  hero.m_afTuningValues[static_cast<int>(TuningValue::TargetRadius) - 1] = 5.0f;
  hero.m_afTuningFloats[kRideTimeOut] = 3.0f;
  hero.m_afTuningFloats[kRideDelay] = 1.0f;
  FightEnemy seat;  // any object serves as the ride hot spot's stand-in
  for (const bool hasSeat : {false, true}) {
    SCOPED_TRACE(hasSeat ? "with a ride hot spot" : "without");
    FightEnemy enemy, far;
    enemy.m_Position = {0.0f, 0.0f, 3.0f};
    enemy.m_pSeat = hasSeat ? &seat : nullptr;
    far.m_Position = {0.0f, 0.0f, 9.0f};
    hero.m_position = m_Heroes[1]->m_position = CKVector3{0.0f, 0.0f, 0.0f};
    hero.m_actionCode = 0;
    hero.m_rideStart = CKHkHero::kNoTime;
    m_Clock.At(10.0f);
    hero.m_statusFlags = 0;
    EXPECT_FALSE(zqfight::CanRide(&hero, &m_Clock, 0)) << "no call";
    Members({&far});
    hero.m_statusFlags = B(4);
    EXPECT_FALSE(zqfight::CanRide(&hero, &m_Clock, 0)) << "nothing near hero 1";
    EXPECT_NE(hero.m_statusFlags & B(6), 0u);
    Members({&far, &enemy});
    hero.m_statusFlags = B(4);
    ASSERT_TRUE(zqfight::CanRide(&hero, &m_Clock, 0));
    EXPECT_EQ(hero.m_wantedTarget, &enemy);
    EXPECT_NE(hero.m_statusFlags & B(5), 0u);
    zqfight::ActionRide(&hero, &m_Clock, kStateEnter, 0);
    EXPECT_EQ(hero.m_actionCode, 29);
    EXPECT_EQ(hero.m_heldEnemy, &enemy);
    EXPECT_NE(hero.W(1) & B(3), 0u);

    // Walking to the point 2 behind the enemy; there it stops and the climb begins.
    hero.m_position = CKVector3{3.0f, 0.0f, 0.0f};
    zqfight::ActionRide(&hero, &m_Clock, kStateUpdate, 6);
    EXPECT_EQ(hero.m_actionCode, 29);
    hero.m_position = CKVector3{0.2f, 0.0f, 1.0f};
    zqfight::ActionRide(&hero, &m_Clock, kStateUpdate, 6);
    EXPECT_EQ(hero.m_actionCode, 30);
    EXPECT_FLOAT_EQ(hero.m_gravity, 0.0f);
    EXPECT_NE(hero.W(0) & B(4), 0u);
    // The climb lasts half a second of frames.
    int frames = 0;
    for (; hero.m_actionCode == 30 && frames < 100; ++frames) {
      m_Clock.At(10.0f + 0.02f * static_cast<float>(frames + 1));
      ASSERT_TRUE(zqfight::CanRide(&hero, &m_Clock, 0));
      zqfight::ActionRide(&hero, &m_Clock, kStateUpdate, 6);
    }
    EXPECT_EQ(frames, 25);
    if (hasSeat) {
      EXPECT_EQ(hero.m_actionCode, 31);
      EXPECT_NE(hero.m_statusFlags & B(7), 0u);
      EXPECT_NE(hero.W(2) & B(11), 0u);
      // Riding: on while the enemy can be hit, whatever the time.
      m_Clock.At(20.0f);
      EXPECT_TRUE(zqfight::CanRide(&hero, &m_Clock, 0));
      enemy.Kill();
      EXPECT_FALSE(zqfight::CanRide(&hero, &m_Clock, 0));
      EXPECT_NE(hero.m_statusFlags & B(8), 0u);
    } else {
      EXPECT_EQ(hero.m_actionCode, 32);
      EXPECT_NE(hero.m_statusFlags & B(8), 0u);
      EXPECT_FALSE(zqfight::CanRide(&hero, &m_Clock, 0)) << "the drop ends the ride";
    }
    zqfight::ActionRide(&hero, &m_Clock, kStateLeave, 0);
    EXPECT_EQ(hero.W(1) & B(3), 0u);
    EXPECT_EQ(hero.W(2) & B(11), 0u);
    EXPECT_EQ(hero.m_heldEnemy, nullptr);
    EXPECT_FLOAT_EQ(hero.m_gravity, hero.Tuning(TuningValue::Gravity));
  }
  // Walking or climbing too long gives up.
  FightEnemy enemy;
  Members({&enemy});
  hero.m_heldEnemy = &enemy;
  hero.m_actionCode = 29;
  hero.m_rideStart = 0.0f;
  hero.m_statusFlags = 0;
  m_Clock.At(3.01f);
  EXPECT_FALSE(zqfight::CanRide(&hero, &m_Clock, 0));
  EXPECT_NE(hero.m_statusFlags & B(8), 0u);
  hero.m_actionCode = 0;
  hero.m_heldEnemy = nullptr;
}

// Under the potion hero 0 chains hops: one every other frame, halved outside a fight, towards
// its target's aim point; after a hop's animation only a press inside the window goes on.
TEST_F(FightTest, TheHopChainHopsEveryOtherFrameTowardsTheTargetUnderThePotionOnly) {
  CKHkZqHero& hero = Hero();
  TestPotions potions;
  m_Game.m_pLevelPotions = &potions;
  hero.m_au8TuningBytes[static_cast<int>(TuningByte::HopAllowed) - 1] = 1;
  hero.m_afTuningValues[static_cast<int>(TuningValue::HopSpeed) - 1] = 6.0f;
  hero.m_afTuningValues[static_cast<int>(TuningValue::HopLift) - 1] = 4.0f;
  hero.m_afTuningValues[static_cast<int>(TuningValue::HopDeceleration) - 1] = 2.0f;
  hero.m_afTuningValues[static_cast<int>(TuningValue::PressWindow) - 1] = 0.3f;
  hero.m_hopStep = 255;
  hero.W(3) = B(29);
  EXPECT_FALSE(zqfight::CanHop(&hero, &m_Clock, 0)) << "no potion";
  potions.SetActive(true);
  ASSERT_TRUE(zqfight::CanHop(&hero, &m_Clock, 0));
  EXPECT_FALSE(zqfight::CanHop(m_Heroes[1], &m_Clock, 0)) << "hero 0 only";
  hero.W(3) = 0;
  EXPECT_FALSE(zqfight::CanHop(&hero, &m_Clock, 0)) << "the first hop needs its input";

  FightEnemy enemy;
  enemy.m_Position = {4.0f, 0.0f, 0.0f};
  hero.m_wantedTarget = &enemy;
  zqfight::ActionHop(&hero, &m_Clock, kStateEnter, 0);
  EXPECT_EQ(hero.m_actionCode, 26);
  struct Frame {
    const char* name;
    bool fighting;
    bool hops;
    float speed;
  };
  const Frame frames[] = {
      {"the first frame hops, halved outside a fight", false, true, 3.0f},
      {"the next does not", false, false, 0.0f},
      {"in a fight at full speed", true, true, 6.0f},
      {"and not again", true, false, 0.0f},
  };
  for (const Frame& f : frames) {
    m_pTeam->m_u32Flags2 = f.fighting ? (1u << 10) : 0;
    hero.m_speed = 0.0f;
    hero.m_propel.m_vDirection = CKVector3{0.0f, 0.0f, 0.0f};
    zqfight::ActionHop(&hero, &m_Clock, kStateUpdate, 11);
    EXPECT_FLOAT_EQ(hero.m_speed, f.speed) << f.name;
    if (f.hops) {
      EXPECT_EQ(hero.m_heldEnemy, &enemy) << f.name;
      EXPECT_NEAR(hero.m_propel.m_vDirection.x, 1.0f, 1e-4f) << "towards the target: " << f.name;
    }
  }
  m_pTeam->m_u32Flags2 = 0;
  // After a hop's animation: on only within the press window.
  hero.m_hopStep = 0;
  hero.W(0) = kW0MainAnimationEnds;
  hero.m_pressTime = 1.0f;
  m_Clock.At(1.2f);
  EXPECT_TRUE(zqfight::CanHop(&hero, &m_Clock, 0));
  m_Clock.At(1.4f);
  EXPECT_FALSE(zqfight::CanHop(&hero, &m_Clock, 0));
  hero.W(0) = 0;
  zqfight::ActionHop(&hero, &m_Clock, kStateLeave, 11);
  EXPECT_EQ(hero.m_hopStep, 255);
  EXPECT_EQ(hero.m_heldEnemy, nullptr);
  EXPECT_NE(hero.W(4) & B(22), 0u);
  m_Game.m_pLevelPotions = nullptr;
}

constexpr std::uint32_t kFollowerRadius = 0, kChaseTime = 1, kFollowerFarRadius = 2;

// Hero 1 follows hero 0 in a fight: it takes an enemy that touches it for a drawn while, leaves
// the leader's target alone, drops a target that can no longer be hit and, waiting at its point,
// takes an enemy near the fighting leader.
TEST_F(FightTest, TheFightingFollowerTakesItsOwnEnemiesAndRestartsWhenTheyGo) {
  CKHkZqHero& leader = Hero();
  CKHkZqHero& follower = *m_Heroes[1];
  follower.m_leaderIndex = 0;
  follower.m_afTuningFloats[kFollowerRadius] = 4.0f;
  follower.m_afTuningFloats[kChaseTime] = 2.0f;
  follower.m_afTuningFloats[kFollowerFarRadius] = 8.0f;
  follower.m_au8TuningBytes2[2] = 2;  // the wait's least and most seconds
  follower.m_au8TuningBytes2[3] = 4;
  follower.W(1) &= ~kW1RoleReset;
  EXPECT_FALSE(zqfight::FightsAsFollower(&follower, &m_Clock, 0)) << "no fight";
  m_pTeam->m_u32Flags2 = 1u << 10;
  EXPECT_TRUE(zqfight::FightsAsFollower(&follower, &m_Clock, 0));
  EXPECT_FALSE(zqfight::FightsAsFollower(&leader, &m_Clock, 0)) << "leaders fight for themselves";

  FightEnemy mine, theirs, near;
  mine.m_Position = {1.0f, 0.0f, 0.5f};
  theirs.m_Position = {-1.0f, 0.0f, 0.5f};
  near.m_Position = {0.0f, 0.0f, 3.0f};
  Members({&mine, &theirs, &near});
  leader.m_wantedTarget = &theirs;
  // Without a path graph here the walk to a wander point fails; the failure is cleared each frame.
  const auto update = [&](float t) {
    follower.m_followStatus = 0;
    m_Clock.At(t);
    zqfight::RoleFightingFollower(&follower, &m_Clock, kStateUpdate, 20);
  };
  zqfight::RoleFightingFollower(&follower, &m_Clock, kStateEnter, 0);
  EXPECT_EQ(follower.m_roleStep, 0);
  EXPECT_EQ(follower.m_roleCode, 6);
  update(1.0f);
  EXPECT_EQ(follower.m_roleStep, 1) << "a restart looks for a wander point (none without a path graph)";

  // The leader's target touching it: remembered, not taken.
  follower.W(0) = kW0TouchedKind2;
  follower.m_touchedObject = &theirs;
  update(1.1f);
  EXPECT_EQ(follower.m_heldEnemy, nullptr);
  EXPECT_EQ(follower.m_roleTarget, &theirs);
  EXPECT_EQ(follower.m_roleStep, 1);
  // An enemy of its own touching it: fought for 2-4 s.
  follower.m_touchedObject = &mine;
  update(1.2f);
  EXPECT_EQ(follower.m_roleStep, 5);
  EXPECT_EQ(follower.m_heldEnemy, &mine);
  EXPECT_EQ(follower.m_wantedTarget, &mine);
  EXPECT_NE(follower.W(5) & B(3), 0u);
  EXPECT_GE(follower.m_roleWait, 2.0f);
  EXPECT_LE(follower.m_roleWait, 4.0f);
  follower.W(0) = 0;
  update(1.2f + follower.m_roleWait - 0.01f);
  EXPECT_EQ(follower.m_roleStep, 5) << "still fighting";
  update(1.2f + follower.m_roleWait + 0.01f);
  EXPECT_EQ(follower.m_roleStep, 1) << "the while is over";
  EXPECT_EQ(follower.m_roleTarget, &mine);
  EXPECT_EQ(follower.m_heldEnemy, nullptr);
  EXPECT_EQ(follower.W(5) & B(3), 0u);

  // A target killed under it: a restart.
  follower.m_wantedTarget = &mine;
  follower.m_roleStep = 4;
  mine.Kill();
  update(6.0f);
  EXPECT_EQ(follower.m_wantedTarget, nullptr);
  EXPECT_EQ(follower.m_roleStep, 1);

  // Waiting at its point while the leader fights: an enemy near the leader, not the leader's own.
  follower.m_roleStep = 3;
  follower.m_roleFlag = 0;
  follower.m_roleTime = 6.0f;
  follower.m_rolePoint = CKVector3{1.0f, 0.0f, 1.0f};
  leader.m_actionCode = 16;
  update(6.5f);
  EXPECT_EQ(follower.m_roleStep, 4);
  EXPECT_EQ(follower.m_wantedTarget, &near);
  // The chase time over at the point: a restart.
  follower.m_wantedTarget = nullptr;
  follower.m_roleStep = 3;
  leader.m_actionCode = 0;
  update(8.6f);
  EXPECT_EQ(follower.m_roleStep, 1);

  zqfight::RoleFightingFollower(&follower, &m_Clock, kStateLeave, 20);
  EXPECT_EQ(follower.m_roleStep, 0);
  EXPECT_EQ(follower.m_wantedTarget, nullptr);
  leader.m_wantedTarget = nullptr;
  m_pTeam->m_u32Flags2 = 0;
}

}  // namespace

namespace {

// Accessory nodes follow the animation that starts, by kind; between starts they stay as they are.
TEST_F(FightTest, AccessoryNodesFollowTheStartedAnimationByKind) {
  CKHkZqHero& hero = Hero();
  ASSERT_GE(hero.CountExtraRefs(), 5);
  TestParticles nodes[5];
  for (int i = 0; i < 5; ++i) hero.m_extraRefs[i] = &nodes[i];
  struct Case {
    const char* name;
    std::int32_t kind;
    std::uint16_t anim;
    std::uint8_t speedClass;
    bool shown[5];
  };
  const Case cases[] = {
      {"kind 0, 53", 0, 53, 0, {true, true, false, false, false}},
      {"kind 1, 53", 1, 53, 0, {false, false, false, false, false}},
      {"kind 0, 37", 0, 37, 0, {false, true, false, false, false}},
      {"kind 1, 44 running", 1, 44, 3, {true, false, true, false, false}},
      {"air attack 41", 0, 41, 0, {false, false, false, true, false}},
      {"strike 48", 3, 48, 0, {false, false, false, false, true}},
  };
  for (const Case& k : cases) {
    hero.m_kind = k.kind;
    hero.m_currentAnim = k.anim;
    hero.m_speedClass = k.speedClass;
    hero.W(0) = kW0AnimationStarted;
    hero.EffectStep2(&m_Clock);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(nodes[i].Shown(), k.shown[i]) << k.name << ", node " << i;
  }
  hero.W(0) = 0;
  hero.m_currentAnim = 5;
  hero.EffectStep2(&m_Clock);
  EXPECT_TRUE(nodes[4].Shown()) << "no animation started: left as it is";
  // Kind 2 has node 1 only: on while running.
  hero.m_kind = 2;
  hero.m_speedClass = 3;
  hero.W(0) = kW0AnimationStarted;
  hero.EffectStep2(&m_Clock);
  EXPECT_TRUE(nodes[1].Shown());
  EXPECT_TRUE(nodes[4].Shown()) << "kind 2 leaves the others";
  hero.OnFreeze();
  EXPECT_FALSE(nodes[1].Shown());
  hero.m_kind = 0;
  hero.OnFreeze();
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(nodes[i].Shown()) << "frozen, node " << i;
  for (int i = 0; i < 5; ++i) hero.m_extraRefs[i] = nullptr;
  hero.W(0) = 0;
}

struct TestLineData : CKLightningObjectFxData {
  void DeletingDestructor(std::uint32_t) override {}
};
struct TestLine : CKLightningObjectNodeFx {
  void DeletingDestructor(std::uint32_t) override {}
};
constexpr std::uint32_t kParryLength = 9, kParryHeight = 10, kParryAngle = 5;

// A parry draws two lines from above the hero, a quarter turn either side of the attacker's
// direction, opened by the line angle; nothing for kind 2 or without a parry.
TEST_F(FightTest, AParryDrawsTwoMirroredLinesAcrossTheAttackersDirection) {
  CKHkZqHero& hero = Hero();
  CKSrvFx fx;
  g_pYellowPages->m_pSrvFx = &fx;
  TestLineData line;
  line.m_fDuration = 1.0f;
  CNode bolts[3];
  TestLine lines[3];
  playcore_test::FxTable table;
  for (int i = 0; i < 3; ++i) {
    lines[i].SetSceneObject(&bolts[i]);
    table.Add(line.GetNodeType(), 0, &lines[i]);
  }
  ASSERT_TRUE(table.LoadInto(&fx));
  hero.m_lineFxData = &line;
  hero.m_afTuningFloats[kParryLength] = 2.0f;
  hero.m_afTuningFloats[kParryHeight] = 1.0f;
  hero.m_au16TuningAngles[kParryAngle] = 30;
  FightEnemy attacker;
  hero.m_hitSource = &attacker;
  hero.m_position = CKVector3{1.0f, 0.0f, 0.0f};
  attacker.m_Position = {1.0f, 0.0f, 5.0f};
  hero.StartParryLines();
  EXPECT_TRUE(lines[0].IsIdle()) << "no parry";
  hero.m_actionFlags = B(12);
  hero.m_kind = 2;
  hero.StartParryLines();
  EXPECT_TRUE(lines[0].IsIdle()) << "kind 2";
  hero.m_kind = 0;
  hero.StartParryLines();
  ASSERT_FALSE(lines[0].IsIdle());
  ASSERT_FALSE(lines[1].IsIdle());
  EXPECT_TRUE(lines[2].IsIdle()) << "two lines";
  EXPECT_FALSE(lines[0].IsTaken()) << "given back at once: the bolt plays on by itself";
  EXPECT_TRUE(line.m_u8Options & CKLightningObjectFxData::kTwoPoints);
  for (int i = 0; i < 2; ++i) {
    const CKVector3& from = lines[i].GetStartPoint();
    const CKVector3& to = lines[i].GetEndPoint();
    EXPECT_FLOAT_EQ(from.x, 1.0f);
    EXPECT_FLOAT_EQ(from.y, 1.0f);
    EXPECT_FLOAT_EQ(to.y, 1.0f);
    // Across z (the attacker's direction), opened by 30 degrees: 2 cos 30 aside, 2 sin 30 along.
    EXPECT_NEAR(std::fabs(to.x - 1.0f), 1.7320508f, 1e-4f);
    EXPECT_NEAR(std::fabs(to.z), 1.0f, 1e-4f);
  }
  EXPECT_NEAR(lines[0].GetEndPoint().x - 1.0f, -(lines[1].GetEndPoint().x - 1.0f), 1e-4f) << "mirrored";
  EXPECT_NEAR(lines[0].GetEndPoint().z, lines[1].GetEndPoint().z, 1e-4f);
  for (TestLine& node : lines) node.SetSceneObject(nullptr);
  hero.m_actionFlags = 0;
  hero.m_hitSource = nullptr;
  hero.m_lineFxData = nullptr;
  g_pYellowPages->m_pSrvFx = nullptr;
}

struct CompassTest : FightTest {
  CompassTest() { m_u8Heroes = 3; }
};

// Hero 1 asks for the compass while its call value passes hero 2's threshold, standing free in
// phase 0; any other state hides it again.
TEST_F(CompassTest, HeroOneAsksForTheCompassAboveHeroTwosCallThreshold) {
  CKHkZqHero& hero = *m_Heroes[1];
  m_Heroes[2]->m_afTuningFloats[28] = 0.5f;
  m_Game.m_pCompass = &m_Group;
  struct Case {
    const char* name;
    float call;
    std::uint8_t phase;
    std::uint32_t w3;
    bool shown;
  };
  const Case cases[] = {
      {"above the threshold", 0.6f, 0, 0, true},
      {"at it", 0.5f, 0, 0, false},
      {"above again", 0.9f, 0, 0, true},
      {"in a fight phase", 0.9f, 16, 0, false},
      {"W3 bit 2", 0.9f, 0, B(2), false},
  };
  for (const Case& k : cases) {
    hero.m_callValue = k.call;
    hero.m_actionCode = k.phase;
    hero.W(3) = k.w3;
    hero.RequestCompass();
    EXPECT_EQ(m_Game.m_bCompass, k.shown) << k.name;
  }
  // Hero 0 never asks.
  m_Heroes[0]->m_callValue = 0.9f;
  m_Heroes[0]->RequestCompass();
  EXPECT_FALSE(m_Game.m_bCompass);
  hero.m_actionCode = 0;
  hero.W(3) = 0;
  m_Game.m_pCompass = nullptr;
}

}  // namespace

#include "render/sg_hierarchy.h"

namespace {

// The aim marker (entry 0 of the hero's node list) stands on the screen at the cursor, facing +z
// with its right along -x, sized by the marker scale (the width by the display's horizontal
// factor, 1 without a renderer); hiding it leaves the cursor where it was.
TEST_F(FightTest, TheAimMarkerStandsAtTheCursorSizedByTheMarkerScale) {
  CKHkZqHero& hero = Hero();
  CSGLeaf marker;
  hero.m_extraRefs[0] = &marker;
  hero.m_afTuningFloats[20] = 0.1f;
  const float cursor[2] = {0.3f, 0.6f};
  hero.UpdateAimMarker(true, cursor);
  EXPECT_FALSE(marker.IsFrozen());
  const CKMatrix* m = marker.GetModellingMatrix();
  ASSERT_NE(m, nullptr);
  const float expected[4][3] = {{-0.1f, 0.0f, 0.0f}, {0.0f, 0.1f, 0.0f}, {0.0f, 0.0f, 0.1f}, {0.3f, 0.6f, 0.0f}};
  const GfxV3d rows[4] = {m->right, m->up, m->at, m->pos};
  for (int r = 0; r < 4; ++r) {
    EXPECT_NEAR(rows[r].x, expected[r][0], 1e-6f) << "row " << r;
    EXPECT_NEAR(rows[r].y, expected[r][1], 1e-6f) << "row " << r;
    EXPECT_NEAR(rows[r].z, expected[r][2], 1e-6f) << "row " << r;
  }
  hero.UpdateAimMarker(false, nullptr);
  EXPECT_TRUE(marker.IsFrozen());
  EXPECT_FLOAT_EQ(marker.GetModellingMatrix()->pos.x, 0.3f) << "the cursor kept";
  EXPECT_NEAR(marker.GetModellingMatrix()->right.x, -0.1f, 1e-6f) << "placed again, not scaled twice";
  hero.m_extraRefs[0] = nullptr;
}

}  // namespace

#include "game/mechanisms/enemy_target.h"
#include "game/mechanisms/meca_group.h"

namespace {

// A target at a place of its own, with a fixed priority for every requester.
struct TestTarget : CKHkEnemyTarget {
  TestTarget() { m_pNode = &m_Node; }
  std::uint32_t GetFamily() const override { return kFamilyHook; }
  std::uint32_t GetClassId() const override { return 122; }
  void DeletingDestructor(std::uint32_t) override {}
  std::int32_t GetTargetPriority(CKObject* requester, const CKVector3& position) override {
    (void)requester;
    (void)position;
    return m_i32Priority;
  }
  void Place(const CKVector3& at) {
    CKMatrix matrix{};
    MatrixSetIdentity(&matrix);
    SetMatrixPos(&matrix, &at);
    m_Node.SetMatrix(&matrix);
    m_Node.RefreshWorldMatrix(true);
  }
  CNode m_Node;
  std::int32_t m_i32Priority = 0;
};
struct TestCursorData : playcore_test::FxTestData {
  TestCursorData() { m_u32NodeType = CKTargetCursorNodeFx::kTypeId; }
  void DeletingDestructor(std::uint32_t) override {}
};
struct TestIconData : CKInputIconFxData {
  void DeletingDestructor(std::uint32_t) override {}
};
struct TestCursor : CKTargetCursorNodeFx {
  void DeletingDestructor(std::uint32_t) override {}
};
struct TestIcon : CKInputIconNodeFx {
  void DeletingDestructor(std::uint32_t) override {}
};

// The aim search takes active enemy targets in the cone that interest the hero: the most
// interesting, or the best in line.
TEST_F(FightTest, TheAimSearchTakesTheMostInterestingTargetInTheCone) {
  CKHkZqHero& hero = Hero();
  hero.m_au16TuningAngles[4] = 90;  // aim cone
  TestTarget ahead, aside, behind, dull;
  ahead.Place(CKVector3{0.0f, 0.0f, 5.0f});
  aside.Place(CKVector3{3.0f, 0.0f, 3.5f});
  behind.Place(CKVector3{0.0f, 0.0f, -5.0f});
  dull.Place(CKVector3{0.1f, 0.0f, 5.0f});
  ahead.m_i32Priority = aside.m_i32Priority = behind.m_i32Priority = 1;
  EXPECT_EQ(hero.FindAimTarget(), nullptr) << "no mechanism group";
  CKGrpZqMeca mechanisms;
  mechanisms.AfterLoad(kModeLevel);
  m_Game.m_apGroups[CKGrpMeca::kGameManagerSlot] = &mechanisms;
  EXPECT_EQ(hero.FindAimTarget(), nullptr) << "none active";
  for (TestTarget* t : {&ahead, &aside, &behind, &dull}) t->Activate();
  EXPECT_EQ(hero.FindAimTarget(), &ahead) << "the best in line; the dull one and the one behind are not taken";
  aside.m_i32Priority = 3;
  EXPECT_EQ(hero.FindAimTarget(), &aside) << "more interest wins";
  aside.Place(CKVector3{5.0f, 0.0f, 1.0f});
  EXPECT_EQ(hero.FindAimTarget(), &ahead) << "outside the cone";
  for (TestTarget* t : {&ahead, &aside, &behind, &dull}) t->Deactivate();
  EXPECT_EQ(mechanisms.CountListed(), 0u);
  m_Game.m_apGroups[CKGrpMeca::kGameManagerSlot] = nullptr;
}

// The cursor follows a carrying leader's enemy target; of two leaders aiming at one target only
// one shows the partner icon, with its player slot.
TEST_F(FightTest, TheCursorFollowsTheAimTargetAndTwoLeadersShowOnePartnerIcon) {
  CKSrvFx fx;
  g_pYellowPages->m_pSrvFx = &fx;
  TestCursorData cursorData;
  TestIconData iconData;
  TestCursor cursors[2];
  CNode cursorNodes[2];
  for (int i = 0; i < 2; ++i) cursors[i].SetCursorNode(&cursorNodes[i]);
  TestIcon icons[2];
  playcore_test::FxTable table;
  for (int i = 0; i < 2; ++i) {
    table.Add(cursorData.GetNodeType(), 0, &cursors[i]);
    table.Add(iconData.GetNodeType(), 0, &icons[i]);
  }
  ASSERT_TRUE(table.LoadInto(&fx));
  TestTarget target;
  target.Place(CKVector3{1.0f, 2.0f, 3.0f});
  for (CKHkZqHero* hero : m_Heroes) {
    hero->m_cursorFxData = &cursorData;
    hero->m_markerFxData = &iconData;
    hero->m_aimTarget = &target;
    hero->m_actionCode = 10;
  }
  CKHkZqHero& first = *m_Heroes[0];
  CKHkZqHero& second = *m_Heroes[1];
  first.UpdateCursorAndIcon();
  ASSERT_EQ(first.m_cursorFx, &cursors[0]);
  EXPECT_EQ(first.m_cursorTarget, &target);
  EXPECT_FLOAT_EQ(cursors[0].GetCursorMatrix().pos.y, 2.0f);
  EXPECT_EQ(first.m_markerFx, &icons[0]);
  EXPECT_EQ(iconData.m_u32Player, first.m_playerSlot);
  second.UpdateCursorAndIcon();
  EXPECT_EQ(second.m_cursorFx, &cursors[1]) << "each leader its cursor";
  EXPECT_EQ(second.m_markerFx, nullptr) << "one icon for the target";
  first.UpdateCursorAndIcon();
  EXPECT_EQ(first.m_markerFx, &icons[0]) << "kept";
  EXPECT_FALSE(icons[1].m_u8Flags & CKNodeFx::kFlagTaken);
  // Out of the carry: the cursor and the icon go back.
  first.m_actionCode = 0;
  first.UpdateCursorAndIcon();
  EXPECT_EQ(first.m_cursorFx, nullptr);
  EXPECT_EQ(first.m_cursorTarget, nullptr);
  EXPECT_EQ(first.m_markerFx, nullptr);
  EXPECT_TRUE((cursors[0].GetState() == FxNodeState::kFree));
  EXPECT_FALSE(icons[0].m_u8Flags & CKNodeFx::kFlagTaken);
  // Now the second leader shows it.
  second.UpdateCursorAndIcon();
  EXPECT_NE(second.m_markerFx, nullptr);
  EXPECT_EQ(iconData.m_u32Player, second.m_playerSlot);
  for (CKHkZqHero* hero : m_Heroes) {
    hero->m_actionCode = 0;
    hero->UpdateCursorAndIcon();
    hero->m_aimTarget = nullptr;
    hero->m_cursorFxData = hero->m_markerFxData = nullptr;
  }
  g_pYellowPages->m_pSrvFx = nullptr;
}

}  // namespace
