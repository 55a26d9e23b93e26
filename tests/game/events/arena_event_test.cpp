// The arena hook on the real game manager and a hero team: its record, the protocol, the reports of
// enemies in arena mode (hits, kills, the totem's combo), falls, both players out, the ending and
// the computer fighter taking player 2's hero.
#include <gtest/gtest.h>

#include <algorithm>

#include "core/objects/yellow_pages.h"
#include "core/runtime/random.h"
#include "game/enemies/enemy_group.h"
#include "game/enemies/fight_zone_cpnt.h"
#include "game/events/arena_event.h"
#include "game/flow/sample_hook.h"
#include "game/flow/zq_game_manager.h"
#include "physics/collision/contact_report.h"
#include "physics/collision/volume_tests.h"
#include "render/bounding_volume.h"
#include "render/sg_node.h"
#include "tests/game/hero/hero_fixture.h"
#include "tests/support/test_event.h"

namespace {

// The record after the hook's: every reference null, eight empty event lists.
kwn::Bytes ArenaRecord() {
  kwn::KwnBytes b;
  b.U32(0).U32(0).NullRef().NullRef().NullRef().NullRef();  // the hook's record
  b.F32(1.0f).F32(-2.0f).F32(3.0f);                         // floor point
  b.F32(90.0f).U8(2).F32(0.0f);                             // time limit, special bonus, reserved
  for (float d : {3.0f, 4.0f, 5.0f, 6.0f}) b.F32(d);
  b.NullRef().NullRef().NullRef().NullRef();  // totem, its collision, node, part
  b.U8(3).F32(5.0f);                          // combo step and time
  for (int p = 0; p < 8; ++p) b.F32(static_cast<float>(p)).F32(0.0f).F32(10.0f);
  b.F32(8.0f).F32(2.0f).F32(4.0f);          // interval mean, spread, stay
  b.F32(0.0f).F32(2.5f).F32(0.0f);          // centre
  b.F32(1.0f).F32(3.0f);                    // move time, depth
  for (int t = 0; t < 34; ++t) b.U16(static_cast<std::uint16_t>(10 * t));
  for (int c = 0; c < 5; ++c) b.U8(static_cast<std::uint8_t>(c)).U8(static_cast<std::uint8_t>(10 + c)).U8(20);
  for (int c = 0; c < 4; ++c) b.U8(1).U8(2).U8(static_cast<std::uint8_t>(30 + c));
  for (int d = 0; d < 3; ++d)
    b.U8(static_cast<std::uint8_t>(40 + d)).U8(50).F32(6.0f).U8(60).U8(70).U8(80).F32(0.5f + d).F32(0.25f);
  for (int list = 0; list < 8; ++list) b.U32(0);
  b.NullRef().U16(500);
  return b.Take();
}

struct ArenaEvent : herotest::HeroFixture {
  static constexpr std::uint32_t kIndex = 4;
  void SetUp() override {
    HeroFixture::SetUp();
    SeedRandom(11);
    g_pYellowPages->m_pGameManager = &m_Game;
    m_Game.m_apHudPanels[CKZqGameManager::kPanelEventCenter] = &m_Centre;
    const std::uint32_t row = m_Game.GetEventRowOffset(kIndex);
    for (std::uint32_t i = 0; i < 8; ++i) m_Game.m_aReferenceRows[row + i] = 0x10000u + i + 1;  // weights 1..8
    m_Game.m_apEventHooks[kIndex] = &m_Arena;
    m_Game.m_u8EventIndex = kIndex;
    CKHkZendraGameArena& a = m_Arena;
    a.m_vFloor = CKVector3{0.0f, -5.0f, 0.0f};
    a.m_fTimeLimit = 60.0f;
    a.m_u8SpecialBonus = 2;
    a.m_u8ComboStep = 3;
    a.m_fComboTime = 1.0f;
    for (std::uint16_t t = 0; t < arena::kHitTypes; ++t) a.m_au16HitValues[t] = static_cast<std::uint16_t>(10 + t);
  }
  void TearDown() override {
    m_Arena.Deactivate();
    m_Game.m_apGroups[1] = nullptr;
    m_Game.m_apEventHooks[kIndex] = nullptr;
    m_Game.m_apHudPanels[CKZqGameManager::kPanelEventCenter] = nullptr;
    g_pYellowPages->m_pGameManager = nullptr;
    SeedRandom(1);
    HeroFixture::TearDown();
  }
  // A team, the event activated, prepared and started.
  void Play(std::vector<bool> leaders) {
    MakeTeam(0, 3, leaders);
    StartAll();
    m_Game.m_apGroups[1] = m_pTeam;
    m_Arena.Activate();
    ASSERT_EQ(m_Arena.HandleMessage(CKHkZendraGame::kMsgPrepare, nullptr), 0);
    ASSERT_EQ(m_Arena.HandleMessage(CKHkZendraGame::kMsgGo, nullptr), 0);
    ASSERT_TRUE(m_Arena.m_u16Flags & CKHkZendraGameArena::kFlagRunning);
  }
  void Drop(std::uint8_t player) {
    CKHkHero* hero = m_Arena.m_apHeroes[player];
    hero->m_position.y = m_Arena.m_vFloor.y;  // at the floor height: out
  }
  CKHkZqHero* Hero(std::uint8_t player) { return static_cast<CKHkZqHero*>(m_Arena.m_apHeroes[player]); }

  CKZqGameManager m_Game;
  playcore_test::TestEventCentre m_Centre{&m_Game};
  CKHkZendraGameArena m_Arena;
};

TEST_F(ArenaEvent, ReadsItsRecordFieldByFieldWritesItBackAndRefusesACutRecord) {
  for (const TypeId type : {8642u, 9474u, 3458u, 1022u, 766u, 12u, 2u}) EXPECT_TRUE(m_Arena.IsKindOf(type)) << type;
  EXPECT_EQ(m_Arena.GetClassId(), 135);
  CKHkZendraGameArena arena;
  const kwn::Bytes record = ArenaRecord();
  ASSERT_EQ(LoadFrom(arena, record), 1);
  EXPECT_EQ(arena.m_vFloor.y, -2.0f);
  EXPECT_EQ(arena.m_fTimeLimit, 90.0f);
  EXPECT_EQ(arena.m_u8SpecialBonus, 2);
  EXPECT_EQ(arena.m_afApproach[3], 6.0f);
  EXPECT_EQ(arena.m_u8ComboStep, 3);
  EXPECT_EQ(arena.m_avSpawnPoints[7].x, 7.0f);
  EXPECT_EQ(arena.m_fTotemStay, 4.0f);
  EXPECT_EQ(arena.m_vCentre.y, 2.5f);
  EXPECT_EQ(arena.m_fTotemDepth, 3.0f);
  EXPECT_EQ(arena.m_au16HitValues[33], 330);
  // Choice by choice: choice 4's weights for difficulties 0, 1, 2.
  EXPECT_EQ(arena.m_au8AttackWeights[4][0], 4);
  EXPECT_EQ(arena.m_au8AttackWeights[4][1], 14);
  EXPECT_EQ(arena.m_au8CarryWeights[3][2], 33);
  // Difficulty by difficulty.
  EXPECT_EQ(arena.m_aChances[2].m_u8Grab, 42);
  EXPECT_EQ(arena.m_aChances[2].m_u8ThrowNear, 80);
  EXPECT_EQ(arena.m_aChances[2].m_fDelayBase, 2.5f);
  EXPECT_EQ(arena.m_aChances[1].m_fDelaySpread, 0.25f);
  EXPECT_EQ(arena.m_u16LeadStep, 500);

  // Saved: the same fields without the hook's part and the eight event lists (4 bytes each when empty).
  const kwn::Bytes saved = SaveOf(arena);
  ASSERT_EQ(saved.size(), record.size() - herotest::kHookBase - 8 * 4);
  const std::size_t head = record.size() - 8 * 4 - 6 - herotest::kHookBase;  // up to the lists
  EXPECT_TRUE(std::equal(saved.begin(), saved.begin() + head, record.begin() + herotest::kHookBase));
  EXPECT_TRUE(std::equal(saved.begin() + head, saved.end(), record.end() - 6));

  for (const std::size_t keep : {record.size() - 1, std::size_t{herotest::kHookBase + 40}}) {
    kwn::Bytes cut(record.begin(), record.begin() + keep);
    CKHkZendraGameArena shorter;
    EXPECT_EQ(LoadFrom(shorter, cut), 0) << "cut to " << keep << " bytes";
  }
}

TEST_F(ArenaEvent, HitsScoreByTypeWithTheComboAndTheSpecialBonus) {
  Play({true, true, false});
  CKHkHero* p1 = m_Arena.m_apHeroes[0];
  m_Arena.ScoreBlow(p1, 2, false);  // item 4, weight 5, value 12
  EXPECT_EQ(m_Arena.GetScoreItem(0, 4), 12.0f);
  EXPECT_EQ(m_Arena.m_au16Totals[0], 5 * 12) << "the weight's low 16 bits";
  m_Arena.ScoreBlow(p1, 9, false);
  m_Arena.ScoreBlow(p1, 40, false);
  EXPECT_EQ(m_Arena.m_au16Totals[0], 5 * 12) << "types outside the ranges score nothing";
  m_Arena.AddComboHit(p1);
  EXPECT_EQ(m_Arena.m_au8Combo[0], 3) << "the first strike sets the step";
  m_Arena.AddComboHit(p1);
  EXPECT_EQ(m_Arena.m_au8Combo[0], 6) << "later strikes add it";
  m_Arena.ScoreBlow(p1, 23, true);  // item 7, weight 8, value 33, multiplier 6 + 2
  EXPECT_EQ(m_Arena.GetScoreItem(0, 7), 8.0f * 33.0f);
  EXPECT_EQ(m_Arena.m_au16Totals[0], 5 * 12 + 8 * 33 * 8);
  m_Arena.RegisterKill(m_Arena.m_apHeroes[1], 1);
  m_Arena.RegisterKill(m_Arena.m_apHeroes[1], 0);
  EXPECT_EQ(m_Arena.GetScoreItem(1, 2), 1.0f);
  EXPECT_EQ(m_Arena.GetScoreItem(1, 1), 1.0f);
  EXPECT_EQ(m_Arena.m_au16Totals[1], 3 + 2);
  m_Arena.Step(1.01f);
  EXPECT_EQ(m_Arena.m_au8Combo[0], 1) << "the combo runs out after its time";
  m_Arena.RegisterKill(nullptr, 0);
  m_Arena.ScoreBlow(nullptr, 2, false);  // a hero that is not a competitor scores nothing
  EXPECT_EQ(m_Arena.m_au16Totals[1], 5);
}

TEST_F(ArenaEvent, AnEnemyInArenaModeReportsItsBlowsAndItsDeath) {
  Play({true, true, false});
  struct ArenaEnemy : CKHkZqEnemy {
    std::uint32_t GetFamily() const override { return kFamilyHook; }
    std::uint32_t GetClassId() const override { return 25; }
    void DeletingDestructor(std::uint32_t) override {}
  } enemy;
  enemy.SetArena(&m_Arena);
  for (int blow = 0; blow < 3; ++blow) enemy.TakeBlow(m_Arena.m_apHeroes[0]);
  EXPECT_FALSE(enemy.CanBeHit()) << "the third blow kills";
  EXPECT_EQ(m_Arena.GetScoreItem(0, 1), 1.0f) << "the kill is the hero's";
  enemy.TakeBlow(m_Arena.m_apHeroes[0]);
  EXPECT_EQ(m_Arena.GetScoreItem(0, 1), 1.0f) << "a dead enemy reports nothing";
}

// The level's enemy group keeps its enemies on the bench until the go, then they fight in arena
// mode, walk up to arm's length, and at the end go back to the bench where they started, unhurt.
TEST_F(ArenaEvent, TheBenchedEnemiesFightFromTheGoAndGoBackAtTheEnd) {
  struct BenchEnemy : CKHkZqEnemy {
    void DeletingDestructor(std::uint32_t) override {}
  } first, second;
  CKGrpZqEnemy group;
  first.m_pNextHook = &second;
  group.m_pBench = &first;
  first.m_Position = first.m_vHome = CKVector3{0.0f, 0.0f, 5.0f};
  first.m_fWalkSpeed = 2.0f;
  m_Game.m_apGroups[0] = &group;
  Play({true, true, false});
  EXPECT_EQ(group.m_pMembers, &first);
  EXPECT_EQ(first.m_pNextHook, &second);
  EXPECT_EQ(group.m_pBench, nullptr);
  for (const CKHkZqEnemy* enemy : {&first, &second}) {
    EXPECT_EQ(enemy->m_u8Mode, CKHkZqEnemy::kModeArena);
    EXPECT_EQ(enemy->m_pArena, &m_Arena);
  }
  first.WalkTowards(CKVector3{0.0f, 0.0f, 0.0f}, 1.0f);
  EXPECT_FLOAT_EQ(first.m_Position.z, 3.0f);
  first.WalkTowards(CKVector3{0.0f, 0.0f, 0.0f}, 10.0f);
  EXPECT_FLOAT_EQ(first.m_Position.z, first.m_fRadius + 0.6f) << "it stops at arm's length";
  first.TakeBlow(m_Arena.m_apHeroes[0]);
  EXPECT_EQ(first.m_u8Blows, 1);
  Drop(0);
  Drop(1);
  for (int frame = 0; frame < 3; ++frame) m_Arena.Step(0.02f);
  ASSERT_TRUE(m_Arena.m_u16Flags & CKHkZendraGameArena::kFlagEnded);
  EXPECT_EQ(group.m_pMembers, nullptr);
  EXPECT_EQ(group.m_pBench, &first);
  EXPECT_EQ(first.m_u8Mode, 0);
  EXPECT_EQ(first.m_u8Blows, 0);
  EXPECT_FLOAT_EQ(first.m_Position.z, 5.0f);
  m_Game.m_apGroups[0] = nullptr;
}

// A level's hooks load switched off until their sector is announced; the arena's may never be
// (it shares the level with other play): once prepared it runs all the same.
TEST_F(ArenaEvent, APreparedArenaRunsInASectorNeverAnnounced) {
  m_Arena.m_u32Flags |= kLifeOwnerOff;
  Play({true, false, false});
  EXPECT_EQ(m_Arena.m_u32Flags & kLifeStateMask, 0u) << "the bundle's walk updates it";
}

// Such an arena is never activated either: its preparation hangs the totem object's node (its
// volume) under the totem node, where the activation would have, so the heroes can strike it.
TEST_F(ArenaEvent, APreparedArenaNeverActivatedHangsTheTotemsVolume) {
  CNode totemNode;
  struct StackTotem : CKSampleTotem {
    void DeletingDestructor(std::uint32_t) override {}
  } totem;
  CKBoundingSphere volume;
  totem.m_pNode = &volume;
  m_Arena.m_pTotem = &totem;
  m_Arena.m_pTotemNode = &totemNode;
  m_Arena.m_u32Flags |= kLifeOwnerOff;
  MakeTeam(0, 3, {true, true, false});
  StartAll();
  m_Game.m_apGroups[1] = m_pTeam;
  ASSERT_EQ(m_Arena.HandleMessage(CKHkZendraGame::kMsgPrepare, nullptr), 0);
  EXPECT_EQ(volume.GetParent(), &totemNode);
  EXPECT_TRUE(totemNode.IsFrozen()) << "hidden until the totem rises";
  totemNode.RemoveChild(&volume);
  totem.m_pNode = nullptr;
  m_Arena.m_pTotem = nullptr;
  m_Arena.m_pTotemNode = nullptr;
}

// An arena in a level shared with other play names its platform's node: each stage puts the
// heroes 1.5 either side of it along its side axis, 0.5 above it, facing its forward axis (here a
// quarter turn: side -z, forward +x), and a follower put there stays instead of walking off.
TEST_F(ArenaEvent, AnArenaWithANodePutsBothHeroesRoundIt) {
  CNode platform;
  GfxMatrix* matrix = platform.GetModellingMatrix();
  matrix->right = GfxV3d{0.0f, 0.0f, -1.0f};
  matrix->at = GfxV3d{1.0f, 0.0f, 0.0f};
  matrix->pos = GfxV3d{10.0f, 2.0f, -4.0f};
  m_Arena.m_pNode = &platform;
  Play({true, true, false});
  const CKVector3 expected[2] = {{10.0f, 2.5f, -2.5f}, {10.0f, 2.5f, -5.5f}};
  for (std::uint8_t p = 0; p < 2; ++p) {
    SCOPED_TRACE(p);
    const CKVector3& at = *m_Arena.m_apHeroes[p]->GetPosition();
    EXPECT_NEAR(at.x, expected[p].x, 1e-5f);
    EXPECT_NEAR(at.y, expected[p].y, 1e-5f);
    EXPECT_NEAR(at.z, expected[p].z, 1e-5f);
    EXPECT_NEAR(m_Arena.m_apHeroes[p]->GetFacingDirection()->x, 1.0f, 1e-5f);
    EXPECT_NEAR(m_Arena.m_aStarts[p].m_vPosition.z, expected[p].z, 1e-5f) << "the restart's places too";
  }
  m_Arena.m_pNode = nullptr;
}

TEST_F(ArenaEvent, BothPlayersOutFireListSevenAndEndTheEvent) {
  Play({true, true, false});
  m_Centre.m_fClock = 20.5f;  // 39.5 s into the countdown
  Drop(0);
  m_Arena.Step(0.02f);
  EXPECT_TRUE(m_Arena.m_u16Flags & CKHkZendraGameArena::kFlagPlayer1Out);
  EXPECT_EQ(m_Arena.m_aLists[CKHkZendraGameArena::kListPlayer1Out].GetFireCount(), 1u);
  EXPECT_FALSE(m_Arena.m_u16Flags & CKHkZendraGameArena::kFlagEnded) << "two players: the other fights on";
  EXPECT_EQ(m_Arena.GetScoreItem(0, 3), 39.0f) << "the time lasted, truncated";
  EXPECT_EQ(m_Arena.m_au16Totals[0], 4 * 39);
  Drop(1);
  m_Arena.Step(0.02f);
  EXPECT_EQ(m_Arena.m_aLists[CKHkZendraGameArena::kListPlayer2Out].GetFireCount(), 1u);
  m_Arena.Step(0.02f);
  EXPECT_EQ(m_Arena.m_aLists[CKHkZendraGameArena::kListBothOut].GetFireCount(), 1u);
  EXPECT_TRUE(m_Arena.m_u16Flags & CKHkZendraGameArena::kFlagEnded);
  EXPECT_EQ(m_Arena.m_aLists[CKHkZendraGameArena::kListEnd].GetFireCount(), 1u);
  EXPECT_EQ(m_Arena.m_aLists[CKHkZendraGameArena::kListEqual].GetFireCount(), 1u);
  EXPECT_EQ(m_Arena.GetScoreItem(0, 0), 1.0f) << "two players: item 0 is 1";
  m_Arena.ScoreBlow(m_Arena.m_apHeroes[0], 2, false);
  EXPECT_EQ(m_Arena.GetScoreItem(0, 4), 0.0f) << "reports after the end are ignored";
}

TEST_F(ArenaEvent, TheComputerTakesPlayerTwoAndAOnePlayerFallEndsTheEventAtOnce) {
  m_Game.m_u8ZendraMode = 2;
  Play({true, false, false});
  EXPECT_TRUE(m_Arena.m_u16Flags & CKHkZendraGameArena::kFlagHoldsHero) << "player 2's hero follows: the computer";
  EXPECT_EQ(Hero(1)->GetAttachedObject(), &m_Arena);
  m_Arena.ScoreBlow(m_Arena.m_apHeroes[0], 1, false);
  m_Arena.ScoreBlow(m_Arena.m_apHeroes[1], 1, false);
  Drop(0);
  m_Arena.Step(0.02f);
  EXPECT_TRUE(m_Arena.m_u16Flags & CKHkZendraGameArena::kFlagEnded) << "ends at once";
  EXPECT_EQ(m_Arena.GetScoreItem(0, 4), 0.0f) << "player 1's items cleared";
  EXPECT_EQ(m_Arena.m_au16Totals[0], 0);
  EXPECT_EQ(m_Arena.GetScoreItem(0, 0), 2.0f) << "one player: item 0 is the difficulty";
  EXPECT_EQ(m_Arena.GetScoreItem(1, 3), 60.0f) << "player 2 lasted the whole time";
  EXPECT_EQ(m_Arena.m_aLists[CKHkZendraGameArena::kListPlayer2Ahead].GetFireCount(), 1u);
  EXPECT_EQ(m_Game.m_u8EventFailed, 1) << "player 1 lost";
  EXPECT_NE(Hero(1)->GetAttachedObject(), &m_Arena) << "the hero is given back";
  EXPECT_FALSE(m_Arena.m_u16Flags & CKHkZendraGameArena::kFlagHoldsHero);
}

TEST_F(ArenaEvent, TimeUpEndsWithFloatTotals) {
  Play({true, true, false});
  m_Arena.ScoreBlow(m_Arena.m_apHeroes[1], 4, false);  // item 6 (weight 7): 14
  EXPECT_EQ(m_Arena.HandleMessage(CKHkZendraGame::kMsgTimeUp, nullptr), 0);
  EXPECT_TRUE(m_Arena.m_u16Flags & CKHkZendraGameArena::kFlagEnded);
  EXPECT_EQ(m_Arena.GetScoreItem(0, 3), 60.0f);
  EXPECT_EQ(m_Arena.GetScoreItem(1, 3), 60.0f);
  EXPECT_EQ(m_Arena.m_aLists[CKHkZendraGameArena::kListPlayer2Ahead].GetFireCount(), 1u);
  EXPECT_EQ(m_Game.m_u8EventFailed, 1);
  EXPECT_EQ(m_Arena.HandleMessage(CKHkZendraGame::kMsgTimeUp, nullptr), 0);
  EXPECT_EQ(m_Arena.m_aLists[CKHkZendraGameArena::kListEnd].GetFireCount(), 1u) << "the end runs once";
}

TEST_F(ArenaEvent, TheTotemRisesStaysSinksAndWaits) {
  CNode totemNode;
  struct TotemHook : CKHook {
    std::uint32_t GetFamily() const override { return kFamilyHook; }
    std::uint32_t GetClassId() const override { return 2013; }
    void DeletingDestructor(std::uint32_t) override {}
  } totem;
  m_Arena.m_pTotem = &totem;
  m_Arena.m_pTotemNode = &totemNode;
  m_Arena.m_fTotemMean = 1.0f;
  m_Arena.m_fTotemSpread = 0.0f;
  m_Arena.m_fTotemMoveTime = 0.5f;
  m_Arena.m_fTotemStay = 1.0f;
  m_Arena.m_fTotemDepth = 2.0f;
  m_Arena.m_vCentre = CKVector3{0.0f, 3.0f, 0.0f};
  Play({true, true, false});
  EXPECT_TRUE(m_Arena.m_u16Flags & CKHkZendraGameArena::kFlagTotemWaiting);
  EXPECT_FALSE(m_Arena.IsTotemUp());
  for (int f = 0; f < 4; ++f) m_Arena.Step(0.25f);  // 1 s
  EXPECT_TRUE(m_Arena.m_u16Flags & CKHkZendraGameArena::kFlagTotemRising);
  EXPECT_FLOAT_EQ(m_Arena.m_fTotemHeight, 1.0f) << "starts its depth below the top";
  EXPECT_TRUE(m_Arena.IsTotemUp()) << "a rising totem can be struck";
  m_Arena.Step(0.25f);
  EXPECT_FLOAT_EQ(m_Arena.m_fTotemHeight, 2.0f);
  m_Arena.Step(0.25f);
  EXPECT_FALSE(m_Arena.m_u16Flags & CKHkZendraGameArena::kFlagTotemRising);
  EXPECT_FLOAT_EQ(m_Arena.m_fTotemHeight, 3.0f) << "at the top";
  m_Arena.AddComboHit(m_Arena.m_apHeroes[0]);  // the totem's own hit test found a hero's attack volume
  EXPECT_EQ(m_Arena.m_au8Combo[0], 3) << "the combo step";
  EXPECT_TRUE(m_Arena.m_u16Flags & CKHkZendraGameArena::kFlagTotemSinking) << "a strike sends it down";
  EXPECT_FALSE(m_Arena.IsTotemUp()) << "a sinking totem takes no strike";
  m_Arena.Step(0.25f);
  m_Arena.Step(0.25f);
  EXPECT_TRUE(m_Arena.m_u16Flags & CKHkZendraGameArena::kFlagTotemWaiting);
  EXPECT_FLOAT_EQ(m_Arena.m_fTotemTimer, 1.0f) << "the mean again";
  m_Arena.m_pTotem = nullptr;
  m_Arena.m_pTotemNode = nullptr;
}

// The enemies of an arena zone (type 6, the arena named by its component) report through the enemy
// group: every hit the group hears scores the striking hero's blow (a strike with an enemy the
// hero holds is special), and a member leaving play is the credited hero's kill (kind 1 its own
// item).
TEST_F(ArenaEvent, AnArenaZonesEnemiesScoreTheirBlowsAndKillsThroughItsComponent) {
  struct ArenaZone : CKZqFightZoneCpnt {
    void DeletingDestructor(std::uint32_t) override {}
  } zone;
  struct ZoneGroup : CKGrpZqEnemy {
    void DeletingDestructor(std::uint32_t) override {}
  } group;
  struct ZoneEnemy : CKHkZqEnemy {
    void DeletingDestructor(std::uint32_t) override {}
  } soldier, carried;
  zone.m_u32ZoneType = CKZqFightZoneCpnt::kZoneArena;
  zone.m_pArena = &m_Arena;
  group.m_pComponent = &zone;
  m_Game.m_apGroups[0] = &group;
  Play({true, true, false});
  CKHkHero* p1 = m_Arena.m_apHeroes[0];
  CKHkHero* p2 = m_Arena.m_apHeroes[1];
  soldier.m_pLastAttacker = p1;
  soldier.m_u32LastAttackId = 2;  // item 4, value 12
  group.OnEnemyHit(&soldier);
  EXPECT_EQ(m_Arena.GetScoreItem(0, 4), 12.0f);
  carried.m_pHolder = p2;
  soldier.m_pLastAttacker = &carried;  // player 2 strikes with the enemy it holds
  group.OnEnemyHit(&soldier);
  EXPECT_EQ(m_Arena.GetScoreItem(1, 4), 36.0f) << "12 x (combo 1 + the special bonus 2)";
  soldier.m_u8Kind = 1;
  group.OnEnemyRemoved(&soldier);
  EXPECT_EQ(m_Arena.GetScoreItem(1, 2), 1.0f) << "a kind-1 kill for the holder";
  soldier.m_u8Kind = 0;
  soldier.m_pLastAttacker = p1;
  group.OnEnemyRemoved(&soldier);
  EXPECT_EQ(m_Arena.GetScoreItem(0, 1), 1.0f);
  soldier.m_pLastAttacker = &group;  // struck by nothing a hero answers for
  group.OnEnemyHit(&soldier);
  group.OnEnemyRemoved(&soldier);
  EXPECT_EQ(m_Arena.GetScoreItem(0, 1) + m_Arena.GetScoreItem(1, 1), 1.0f);
  group.m_pComponent = nullptr;
  m_Game.m_apGroups[0] = nullptr;
}

// A contact report the test fills.
class ArenaContact final : public CKContactReport {
 public:
  CKBoundingVolume* GetFirstVolume() const override { return m_pFirst; }
  CKBoundingVolume* GetSecondVolume() const override { return m_pSecond; }
  std::int32_t IsProjectileContact() const override { return 0; }
  CKBoundingVolume* m_pFirst = nullptr;
  CKBoundingVolume* m_pSecond = nullptr;

 protected:
  std::uint8_t GetContactIndex() const override { return kNoContact; }
};

// The sample's totem takes the strike of a hero's attack volume touching its own volume while it is
// up: the arena's combo for that hero, once a rise; other volumes, other owners and a totem that is
// waiting or sinking take nothing.
TEST_F(ArenaEvent, TheSampleTotemTakesAHerosAttackVolumeWhileItIsUp) {
  CNode totemNode;
  struct StackTotem : CKSampleTotem {
    void DeletingDestructor(std::uint32_t) override {}
  } totem;
  CKBoundingSphere own, attack, body;
  m_Arena.m_pTotem = &totem;
  m_Arena.m_pTotemNode = &totemNode;
  m_Arena.m_fTotemMean = 1.0f;
  m_Arena.m_fTotemSpread = 0.0f;
  m_Arena.m_fTotemMoveTime = 0.5f;
  m_Arena.m_fTotemStay = 1.0f;
  m_Arena.m_fTotemDepth = 2.0f;
  Play({true, true, false});
  // The totem's volume comes with its record (a null one strikes nothing).
  kwn::KwnBytes record;
  record.U32(0).U32(0).NullRef().NullRef().NullRef().NullRef().NullRef();
  kwn::Bytes bytes = record.Take();
  ASSERT_EQ(LoadFrom(totem, bytes), 1);
  EXPECT_EQ(totem.GetVolume(), nullptr);
  bytes.resize(bytes.size() - 2);
  EXPECT_EQ(LoadFrom(totem, bytes), 0) << "a record cut short";
  totem.SetVolume(&own);
  CKHkHero* hero = m_Arena.m_apHeroes[0];
  attack.m_pOwner = hero;
  attack.m_u16VolumeWord = CKSampleTotem::kAttackVolumeBit;
  body.m_pOwner = hero;
  body.m_u16VolumeWord = 0x100;
  ArenaContact touchBody, touchAttack;
  touchBody.m_pFirst = &body;
  touchBody.m_pSecond = &own;
  touchAttack.m_pFirst = &own;
  touchAttack.m_pSecond = &attack;
  touchBody.m_pNext = &touchAttack;
  own.m_pCollisionLink = &touchBody;
  EXPECT_FALSE(m_Arena.IsTotemUp()) << "waiting";
  EXPECT_EQ(totem.StrikeByContacts(), nullptr);
  for (int f = 0; f < 4; ++f) m_Arena.Step(0.25f);  // 1 s: rising
  ASSERT_TRUE(m_Arena.IsTotemUp());
  touchAttack.m_pNext = nullptr;
  own.m_pCollisionLink = &touchBody;
  body.m_u16VolumeWord = 0x100;
  touchBody.m_pNext = nullptr;
  EXPECT_EQ(totem.StrikeByContacts(), nullptr) << "a body volume does not strike";
  attack.m_pOwner = &totem;
  touchBody.m_pNext = &touchAttack;
  EXPECT_EQ(totem.StrikeByContacts(), nullptr) << "an attack volume that no hero owns";
  attack.m_pOwner = hero;
  totem.Update(nullptr);
  EXPECT_EQ(m_Arena.m_au8Combo[0], 3) << "the combo step for the striking hero";
  EXPECT_TRUE(m_Arena.m_u16Flags & CKHkZendraGameArena::kFlagTotemSinking);
  EXPECT_EQ(totem.StrikeByContacts(), nullptr) << "a sinking totem takes no second strike";
  EXPECT_EQ(m_Arena.m_au8Combo[0], 3);
  own.m_pCollisionLink = nullptr;
  totem.SetVolume(nullptr);
  m_Arena.m_pTotem = nullptr;
  m_Arena.m_pTotemNode = nullptr;
}

}  // namespace
