// The game layer's hero team: one or two players, the competitors, marked
// targets and shots, the twister's icons and claims, bonuses, and the value
// query 0x2666.
#include <bit>
#include <cmath>
#include <vector>

#include "core/objects/yellow_pages.h"
#include "core/runtime/random.h"
#include "fx/fx_service.h"
#include "tests/support/fx_table.h"
#include "fx/fx_node.h"
#include "fx/target_cursor.h"
#include "fx/input_icon.h"
#include "game/enemies/projectile.h"
#include "game/enemies/projectile_lock.h"
#include "game/enemies/enemy_group.h"
#include "game/enemies/zq_enemy.h"
#include "game/flow/zq_game_manager.h"
#include "game/mechanisms/bar.h"
#include "game/mechanisms/bonus_data.h"
#include "game/mechanisms/meca_group.h"
#include "game/mechanisms/srv_bonus.h"
#include "hero_fixture.h"
#include "render/sg_hierarchy.h"
#include "tests/support/byte_stream.h"
#include "tests/support/lock_kwn_writer.h"
#include "tests/support/recording_projectile_type.h"

using herotest::HeroFixture;
using herotest::TestClock;
using namespace heroflag;

namespace {

class TestEnemy : public CKHkZqEnemy {
 public:
  std::uint32_t GetFamily() const override { return kFamilyHook; }
  std::uint32_t GetClassId() const override { return 25; }
  void DeletingDestructor(std::uint32_t) override {}
  bool m_bOnScreen = true;
};

struct TestBar : CKHkBar {
  void DeletingDestructor(std::uint32_t) override {}
};

class TestFxData : public playcore_test::FxTestData {
 public:
  void DeletingDestructor(std::uint32_t) override {}
};

class TestEnemyGroup : public CKGrpZqEnemy {
 public:
  std::uint32_t GetFamily() const override { return kFamilyGroup; }
  std::uint32_t GetClassId() const override { return 94; }
  void DeletingDestructor(std::uint32_t) override {}
};

// The readiness test and the screen are the test's: an enemy's screen point is its (x, z).
class TestTeam : public CKGrpZqHero {
 public:
  bool m_bReady = false;
  std::vector<std::uint32_t> m_Markers;

 protected:
  bool IsTwisterReady(const CKHkHero*) const override { return m_bReady; }
  bool ScreenPointOf(CKHkZqEnemy* enemy, float out[2]) override {
    if (!static_cast<TestEnemy*>(enemy)->m_bOnScreen) return false;
    out[0] = enemy->m_Position.x;
    out[1] = enemy->m_Position.z;
    return true;
  }
  void GiveHeroPointerMarker(CKHkHero* hero, std::uint32_t markerValue, const float* position) override {
    m_Markers.push_back(markerValue);
    CKGrpZqHero::GiveHeroPointerMarker(hero, markerValue, position);
  }
};

// Every hero of a slot may be claimed.
class TeamGame : public CKZqGameManager {
 protected:
  bool GetSlotHeroAttachment(std::uint8_t, CKBase** attached) override {
    *attached = nullptr;
    return true;
  }
  bool CanSlotHeroAttach(std::uint8_t, CKBase*, std::uint8_t) override { return true; }
};

struct TeamPlayers : HeroFixture {
  void SetUp() override {
    HeroFixture::SetUp();
    m_MakeTeam = [] { return static_cast<CKGrpZqHero*>(new TestTeam()); };
    g_pYellowPages->m_pGameManager = &m_Game;
    g_pYellowPages->m_pSrvFx = &m_Fx;
    g_pYellowPages->m_pSrvBonus = &m_Bonus;
    // One bonus of key 1, due half a second later, two units along the drop's heading.
    m_Star.m_fFirstRadius = m_Star.m_fSecondRadius = 2.0f;
    m_Star.m_fVerticalSpeed = 5.0f;
    m_Star.m_u8Arms = 1;
    CKBonusConfigType* types[] = {&m_Star};
    ASSERT_TRUE(m_Bonus.SetConfigTypes(types, 1));
    const CKBonusEntry entry{1, 1, 1, 0};
    ASSERT_TRUE(m_BonusData.SetEntries(&entry, 1));
    m_BonusData.m_fInterval = 0.5f;
  }
  void TearDown() override {
    g_pYellowPages->m_pGameManager = nullptr;
    g_pYellowPages->m_pSrvFx = nullptr;
    g_pYellowPages->m_pSrvBonus = nullptr;
    HeroFixture::TearDown();
  }
  TestTeam& Team() { return *static_cast<TestTeam*>(m_pTeam); }

  void BuildAdventure() {
    MakeTeam(0, 3);
    StartAll();
    m_pTeam->OnRestart();
    m_pTeam->SortLeaders();
    m_pTeam->MakeCurrentHero(nullptr, false);
  }

  // Enemies at screen points (x, y): all valid, drawn and members of the group.
  void AddEnemies(std::initializer_list<std::pair<float, float>> points) {
    for (auto [x, y] : points) {
      m_Enemies.push_back(std::make_unique<TestEnemy>());
      m_Enemies.back()->m_Position = CKVector3{x, 0.0f, y};
    }
    m_Group.m_u32ActiveCount = 0;
    for (auto& enemy : m_Enemies) m_Group.AddActiveEnemy(enemy.get());
    m_Game.m_apGroups[0] = &m_Group;
  }

  // The shooting set-up: a projectile type, cursor nodes, a one-second shot interval.
  void Arm(std::uint8_t shots) {
    m_Game.m_u8ShotsLeft = shots;
    m_Accessor.OperationB(&m_Type);
    m_pTeam->m_pProjectileAccessor = &m_Accessor;
    m_CursorData.m_u32NodeType = CKTargetCursorNodeFx::kTypeId;
    m_pTeam->m_pCursorFxData = &m_CursorData;
    playcore_test::FxTable table;
    for (CKTargetCursorNodeFx& cursor : m_Cursors) table.Add(CKTargetCursorNodeFx::kTypeId, 0, &cursor);
    ASSERT_TRUE(table.LoadInto(&m_Fx));
    m_pTeam->m_fShotInterval = 1.0f;
    m_pTeam->m_fShotHeight = 0.5f;
    m_pTeam->m_u32ShotValue = 77;
  }

  void Frame(float time) {
    m_Clock.At(time);
    m_pTeam->Update(&m_Clock);
  }

  TeamGame m_Game;
  CKSrvFx m_Fx;
  CKSrvBonus m_Bonus;
  CKBonusConfigTypeStar m_Star;
  CKBonusData m_BonusData;
  TestEnemyGroup m_Group;
  std::vector<std::unique_ptr<TestEnemy>> m_Enemies;
  playcore_test::RecordingProjectileType m_Type;
  CKProjectileAccessor m_Accessor;
  TestFxData m_CursorData;
  CKTargetCursorNodeFx m_Cursors[4];
  TestClock m_Clock;
};

}  // namespace

TEST_F(TeamPlayers, TwoPlayersMakeHeroOneALeaderAndOnePlayerRejoinsThem) {
  BuildAdventure();
  for (auto* hero : m_Heroes) hero->W(1) &= ~kW1RoleReset;
  m_Game.m_u8TwoPlayers = 1;
  m_pTeam->ArrangeAdventureTeam();
  // Hero 1 leads player 2 with hero 2 behind it; only hero 1's leading changed.
  EXPECT_EQ(m_Heroes[1]->m_leaderIndex, 1);
  EXPECT_EQ(m_Heroes[1]->m_playerSlot, 1);
  EXPECT_EQ(m_Heroes[2]->m_leaderIndex, 1);
  EXPECT_EQ(m_Heroes[0]->W(1) & kW1RoleReset, 0u);
  EXPECT_NE(m_Heroes[1]->W(1) & kW1RoleReset, 0u);
  EXPECT_EQ(m_Heroes[2]->W(1) & kW1RoleReset, 0u);
  EXPECT_EQ(m_pTeam->GetLeaderCount(), 2);
  EXPECT_EQ(m_pTeam->GetCurrentIndex(), 0);
  EXPECT_EQ(m_pTeam->GetLeaders()[1], m_Heroes[1]);
  // Nothing more while the count holds.
  m_Heroes[1]->W(1) &= ~kW1RoleReset;
  m_pTeam->ArrangeAdventureTeam();
  EXPECT_EQ(m_Heroes[1]->W(1) & kW1RoleReset, 0u);
  // Back to one player: everyone follows hero 0, which is current.
  m_Game.m_u8TwoPlayers = 0;
  m_pTeam->ArrangeAdventureTeam();
  for (auto* hero : m_Heroes) EXPECT_EQ(hero->m_leaderIndex, 0);
  EXPECT_NE(m_Heroes[1]->W(1) & kW1RoleReset, 0u);
  EXPECT_EQ(m_pTeam->GetLeaderCount(), 1);
  EXPECT_EQ(m_pTeam->GetCurrentIndex(), 0);
}

TEST_F(TeamPlayers, CompetitorsThreeAndSevenWithThePartnerLeading) {
  MakeTeam(1, 12);
  StartAll();
  m_pTeam->OnRestart();
  // Adventure-only operations do nothing here.
  m_Game.m_u8TwoPlayers = 1;
  m_pTeam->ArrangeAdventureTeam();
  m_pTeam->m_apBonusData[0] = &m_BonusData;
  m_pTeam->SpawnBonusA(CKVector3{}, CKVector3{});
  EXPECT_EQ(m_Bonus.GetRequestCount(), 0u);

  m_pTeam->SetCompetitors(3, 7, true);
  for (std::uint8_t i = 0; i < 12; ++i) {
    SCOPED_TRACE(i);
    const bool chosen = i == 3 || i == 7;
    EXPECT_EQ(m_Heroes[i]->IsDisabled(), !chosen);
    EXPECT_EQ(m_Heroes[i]->m_leaderIndex, i == 7 ? 7 : 3);
    EXPECT_EQ((m_Heroes[i]->W(2) & kW2WaitAtPoint) != 0, !chosen);
  }
  EXPECT_EQ(m_Heroes[3]->m_playerSlot, 0);
  EXPECT_EQ(m_Heroes[7]->m_playerSlot, 1);
  EXPECT_EQ(m_pTeam->GetCurrentIndex(), 3);
  EXPECT_EQ(m_pTeam->m_u8CompetitionLeader, 3);
  EXPECT_EQ(m_pTeam->m_u8CompetitionPartner, 7);

  // The pointer of player 0 or 1 is stored once and the hero's marker given; player 2 does nothing.
  m_pTeam->BindPlayerPointer(5, 1);
  EXPECT_NE(m_Game.m_u32StateWord & IKCommonGameManager::kStatePointer1Taken, 0u);
  m_pTeam->BindPlayerPointer(6, 2);
  EXPECT_EQ(Team().m_Markers, (std::vector<std::uint32_t>{5}));
}

// A competitor's pointer marker is its aim marker (entry 0 of its node list): a marker value
// shows it at the player's stored pointer position, 0 hides it there; the other hero's stays.
TEST_F(TeamPlayers, TheBoundPointerShowsOrHidesThePlayersHeroMarkerAtThePointer) {
  MakeTeam(1, 12);
  StartAll();
  m_pTeam->OnRestart();
  CSGLeaf marker, other;
  m_Heroes[1]->m_extraRefs[0] = &marker;
  m_Heroes[0]->m_extraRefs[0] = &other;
  other.SetFrozen(true);
  m_Heroes[1]->m_afTuningFloats[20] = 1.0f;  // the marker scale
  // Player 2's pointer was taken this frame: the stored position serves.
  m_Game.m_u32StateWord |= IKCommonGameManager::kStatePointer1Taken;
  m_Game.m_aPointerPos[1][0] = 0.25f;
  m_Game.m_aPointerPos[1][1] = 0.75f;
  marker.SetFrozen(true);
  m_pTeam->BindPlayerPointer(5, 1);
  EXPECT_FALSE(marker.IsFrozen()) << "a marker value shows it";
  EXPECT_FLOAT_EQ(m_Heroes[1]->m_cursor[0], 0.25f);
  EXPECT_FLOAT_EQ(m_Heroes[1]->m_cursor[1], 0.75f);
  ASSERT_NE(marker.GetModellingMatrix(), nullptr);
  EXPECT_FLOAT_EQ(marker.GetModellingMatrix()->pos.x, 0.25f);
  EXPECT_FLOAT_EQ(marker.GetModellingMatrix()->pos.y, 0.75f);
  m_Game.m_aPointerPos[1][0] = 0.5f;
  m_pTeam->BindPlayerPointer(0, 1);
  EXPECT_TRUE(marker.IsFrozen()) << "0 hides it";
  EXPECT_FLOAT_EQ(m_Heroes[1]->m_cursor[0], 0.5f) << "hidden where the pointer is";
  EXPECT_TRUE(other.IsFrozen()) << "player 1's hero is not touched";
  m_Heroes[1]->m_extraRefs[0] = m_Heroes[0]->m_extraRefs[0] = nullptr;
}

TEST_F(TeamPlayers, ThreeShotsLeftFireInTurnAtTheMarkedTargets) {
  BuildAdventure();
  Arm(3);
  // Four enemies near the pointer (0.5, 0.5 from the bottom); one far away, one held.
  AddEnemies({{0.5f, 0.5f}, {0.55f, 0.5f}, {0.9f, 0.9f}, {0.5f, 0.55f}, {0.45f, 0.5f}});
  m_Enemies[1]->m_u8GrabPending = 1;
  const float pointer[2] = {0.5f, 0.5f};
  m_pTeam->HoldTargets(true);
  m_pTeam->MarkTargetsNearPointer(9, pointer, 0.1f);
  // The third valid enemy fills the list up to the shots left and starts the fire at once.
  ASSERT_EQ(m_pTeam->GetTargetCount(), 3u);
  EXPECT_EQ(m_pTeam->GetTarget(0)->m_pEnemy, m_Enemies[0].get());
  EXPECT_EQ(m_pTeam->GetTarget(1)->m_pEnemy, m_Enemies[3].get());
  EXPECT_EQ(m_pTeam->GetTarget(2)->m_pEnemy, m_Enemies[4].get());
  EXPECT_EQ(m_pTeam->GetTarget(3), nullptr);
  EXPECT_TRUE(m_pTeam->IsFiring());
  // Holding and clearing do nothing while firing.
  m_pTeam->HoldTargets(false);
  EXPECT_EQ(m_pTeam->GetTargetCount(), 3u);

  // One shot per interval, in turn; each has its cursor; the shot lowers the shots left.
  Frame(10.0f);
  ASSERT_EQ(m_Type.GetLaunchCount(), 1u);
  EXPECT_EQ(m_Game.m_u8ShotsLeft, 2);
  EXPECT_EQ(m_pTeam->GetTarget(0)->m_pCursor, &m_Cursors[0]);
  Frame(10.5f);
  EXPECT_EQ(m_Type.GetLaunchCount(), 1u);
  // The second target dies: it leaves the list and its cursor goes back.
  m_Enemies[3]->Kill();
  Frame(11.0f);
  EXPECT_EQ(m_pTeam->GetTargetCount(), 2u);
  EXPECT_FALSE(m_Cursors[1].m_u8Flags & CKNodeFx::kFlagTaken);
  ASSERT_EQ(m_Type.GetLaunchCount(), 2u);
  Frame(12.0f);
  ASSERT_EQ(m_Type.GetLaunchCount(), 3u);
  const CKHkZqEnemy* expected[3] = {m_Enemies[0].get(), m_Enemies[4].get(), m_Enemies[0].get()};
  for (std::uint32_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const playcore_test::RecordingProjectileType::Shot* launch = m_Type.GetLaunch(i);
    EXPECT_EQ(launch->m_Lock.m_pTarget, expected[i]);
    ASSERT_TRUE(launch->m_bLocked);
    EXPECT_EQ(launch->m_Lock.m_pAimHotSpot, nullptr);
    EXPECT_EQ(launch->m_Lock.m_u32Word, 0u);
    EXPECT_EQ(launch->m_Lock.m_u8AimIndex, 0u);
    EXPECT_EQ(launch->m_Lock.m_u32OwnerWord, 21u);
    EXPECT_EQ(std::bit_cast<std::uint32_t>(launch->m_fSpeed), 77u) << "the shot value's four bytes";
    EXPECT_EQ(launch->m_pShooter, nullptr);
    EXPECT_FALSE(launch->m_bOriented);
    EXPECT_FLOAT_EQ(launch->m_vPoint.y, 0.5f);
    EXPECT_FLOAT_EQ(launch->m_vDirection.y, -1.0f);
  }
  // No shot left: the fire stops.
  EXPECT_EQ(m_Game.m_u8ShotsLeft, 0);
  Frame(13.0f);
  EXPECT_FALSE(m_pTeam->IsFiring());
  EXPECT_EQ(m_Type.GetLaunchCount(), 3u);
}

// With a target-lock type behind the accessor, a shot flies locked on its marked enemy.
TEST_F(TeamPlayers, AShotThroughATargetLockTypeFliesLockedOnItsEnemy) {
  BuildAdventure();
  Arm(1);
  kwn::BallisticRecord record;
  record.groundTest = 0;
  record.nodes.assign(2, kKwnNullRef);
  CKProjectileTypeTargetLock locked;
  playcore_test::ByteStream stream;
  ASSERT_TRUE(stream.Open(kwn::TargetLockRecordBytes(record, {}), nullptr));
  ASSERT_EQ(locked.Load(&stream.m_Stream, kModeLevel), 1);
  m_Accessor.OperationB(&locked);
  AddEnemies({{0.5f, 0.5f}});
  const float pointer[2] = {0.5f, 0.5f};
  m_pTeam->MarkTargetsNearPointer(1, pointer, 0.1f);
  ASSERT_TRUE(m_pTeam->IsFiring());
  Frame(1.0f);
  ASSERT_EQ(locked.GetActiveCount(), 1);
  const CKProjectileLockEntry* entry = locked.GetLockEntry(0);
  EXPECT_EQ(entry->m_pTarget, m_Enemies[0].get());
  EXPECT_FLOAT_EQ(entry->m_vPosition.y, 0.5f);
  EXPECT_EQ(m_Game.m_u8ShotsLeft, 0);
}

TEST_F(TeamPlayers, WithoutTargetsTheShotsGoAroundTheCurrentHero) {
  BuildAdventure();
  Arm(2);
  m_pTeam->m_fShotSpread = 3.0f;
  AddEnemies({{0.5f, 0.5f}});
  const float pointer[2] = {0.5f, 0.5f};
  m_pTeam->MarkTargetsNearPointer(1, pointer, 0.1f);
  // One target for two shots: the fire starts on request.
  EXPECT_FALSE(m_pTeam->IsFiring());
  m_pTeam->StartFiring(true);
  ASSERT_TRUE(m_pTeam->IsFiring());
  // The enemy leaves with its sector: removed before any use, and the shot goes to a random point.
  m_Group.m_u32ActiveCount = 0;  // out of play
  Frame(1.0f);
  EXPECT_EQ(m_pTeam->GetTargetCount(), 0u);
  Frame(2.0f);
  ASSERT_EQ(m_Type.GetLaunchCount(), 2u);
  const CKVector3 hero = m_pTeam->GetCurrentHero()->m_position;
  for (std::uint32_t i = 0; i < 2; ++i) {
    const playcore_test::RecordingProjectileType::Shot* launch = m_Type.GetLaunch(i);
    EXPECT_EQ(launch->m_Lock.m_pTarget, nullptr);
    const float dx = launch->m_vPoint.x - hero.x, dz = launch->m_vPoint.z - hero.z;
    EXPECT_LE(std::sqrt(dx * dx + dz * dz), 3.0f + 1e-4f);
    EXPECT_FLOAT_EQ(launch->m_vPoint.y, hero.y + 0.5f);
  }
}

TEST_F(TeamPlayers, TheRandomShotPointDrawsTheDistanceThenTheAngle) {
  SeedRandom(7);
  const int r1 = RandomInt(), r2 = RandomInt();
  SeedRandom(7);
  const CKVector3 point = CKGrpZqHero::RandomShotPoint(CKVector3{1.0f, 2.0f, 3.0f}, 4.0f);
  const float d = static_cast<float>(r1) / 32767.0f * 4.0f;
  const float a = static_cast<float>(r2) / 32767.0f * 6.28318530718f;
  EXPECT_NEAR(point.x, 1.0f + d * std::sin(a), 1e-5f);
  EXPECT_FLOAT_EQ(point.y, 2.0f);
  EXPECT_NEAR(point.z, 3.0f + d * std::cos(a), 1e-5f);
}

TEST_F(TeamPlayers, TheValueQueryDuringTheTwisterAndTheIconsAndClaims) {
  BuildAdventure();
  CKTeamValueObject value;
  const std::uint32_t words[2] = {11, 22};
  value.m_pValues = words;
  CKTeamValueObject base;
  base.m_u32Value = 5;
  m_pTeam->m_pValueObject = &base;
  std::uint32_t word = 0;
  // Without the competition value object the base value object's answer stands.
  EXPECT_EQ(m_pTeam->HandleMessage(0x2666, &word), 0);
  EXPECT_EQ(word, 5u);
  m_pTeam->m_pCompetitionValue = &value;
  // Both in the twister: its second value, even when the base value object answers too.
  m_Heroes[0]->m_actionCode = m_Heroes[1]->m_actionCode = CKGrpZqHero::kTwisterPhase;
  EXPECT_EQ(m_pTeam->HandleMessage(0x2666, &word), 0);
  EXPECT_EQ(word, 22u);
  // Ready for it: the first.
  m_Heroes[1]->m_actionCode = 0;
  Team().m_bReady = true;
  EXPECT_EQ(m_pTeam->HandleMessage(0x2666, &word), 0);
  EXPECT_EQ(word, 11u);
  // Value objects without a value are no answer: the word stays.
  value.m_pValues = nullptr;
  value.m_u8HasValue = 0;
  base.m_u8HasValue = 0;
  word = 3;
  EXPECT_EQ(m_pTeam->HandleMessage(0x2666, &word), 0);
  EXPECT_EQ(word, 3u);

  // Ready: one icon per step of hero 0's sequence, centred on the row; the team claims hero 0.
  CKInputIconFxData iconData[4];
  CKInputIconNodeFx icons[4];
  for (int i = 0; i < 4; ++i) m_pTeam->m_apIconData[i] = &iconData[i];
  playcore_test::FxTable table;
  table.Add(CKInputIconNodeFx::kTypeId, 0, &icons[0]);
  ASSERT_TRUE(table.LoadInto(&m_Fx));
  m_pTeam->m_afIconRow[0] = 0.5f;
  m_pTeam->m_fIconSize = 0.1f;
  m_pTeam->m_fIconSize2 = 0.2f;
  m_pTeam->UpdateTwisterIcons();
  // Hero 0 has no input sequence: no icon, but the claim of kind 0 is made.
  EXPECT_EQ(m_pTeam->m_apIconNodes[0], nullptr);
  EXPECT_EQ(m_Game.m_aHeroClaims[0].m_pObject, m_pTeam);
  EXPECT_EQ(m_Game.m_aHeroClaims[0].m_u8Kind, 0);
  // Not ready: the icons go back with the team as owner.
  m_pTeam->m_apIconNodes[0] = &icons[0];
  icons[0].m_pOwner = m_pTeam;
  icons[0].m_u8Flags = CKNodeFx::kFlagTaken;
  Team().m_bReady = false;
  m_pTeam->UpdateTwisterIcons();
  EXPECT_EQ(m_pTeam->m_apIconNodes[0], nullptr);
  EXPECT_EQ(icons[0].m_pOwner, nullptr);
  EXPECT_TRUE((icons[0].GetState() == FxNodeState::kFree));
}

TEST_F(TeamPlayers, BonusesAndBars) {
  BuildAdventure();
  TestFxData notBonusData;
  m_pTeam->m_apBonusData[1] = &notBonusData;
  m_pTeam->m_apBonusData[2] = &m_BonusData;
  // Without bonus data, or with an object of another kind, nothing is queued.
  m_pTeam->SpawnBonusA(CKVector3{1.0f, 0.0f, 0.0f}, CKVector3{});
  m_pTeam->SpawnBonusB(CKVector3{1.0f, 0.0f, 0.0f}, CKVector3{});
  EXPECT_EQ(m_Bonus.GetRequestCount(), 0u);
  // A throw's velocity straight up has no x-z part: its angle from +x is then a quarter turn,
  // and the single arm lands 2 along +z.
  m_pTeam->SpawnBonusC(CKVector3{1.0f, 2.0f, 3.0f}, CKVector3{0.0f, 4.0f, 0.0f});
  ASSERT_EQ(m_Bonus.GetRequestCount(), 1u);
  const CKSrvTimedQueue::Request* request = m_Bonus.GetRequest(0);
  EXPECT_EQ(request->m_u32Key, 1u);
  EXPECT_EQ(request->m_fDueTime, 0.0f);
  EXPECT_FLOAT_EQ(request->m_vPosition.z, 3.0f);
  EXPECT_NEAR(request->m_vVector.x, 0.0f, 1e-5f);
  EXPECT_NEAR(request->m_vVector.z, 2.0f, 1e-5f);
  EXPECT_FLOAT_EQ(request->m_vVector.y, 5.0f);
  // No enemy group: no bar search.
  EXPECT_EQ(m_pTeam->FindBarNearLeader(), nullptr);

  // The bar search walks the mechanism group's active list: the first bar within 5 of the leader.
  m_Game.m_apGroups[0] = &m_Group;
  CKGrpZqMeca mechanisms;
  mechanisms.AfterLoad(kModeLevel);
  m_Game.m_apGroups[CKGrpMeca::kGameManagerSlot] = &mechanisms;
  const CKVector3 leaderAt = m_pTeam->m_ppLeaders[0]->m_position;
  CSGBranch nodes[2];
  TestBar bars[2];
  for (int i = 0; i < 2; ++i) {
    CKMatrix place{};
    GfxMatrixSetIdentityRows(&place);
    place.pos = GfxV3d{leaderAt.x + (i == 0 ? 6.0f : 3.0f), leaderAt.y, leaderAt.z};
    nodes[i].SetMatrix(&place);
    nodes[i].RefreshWorldMatrix(true);
    bars[i].m_pNode = &nodes[i];
  }
  bars[1].Activate();
  bars[0].Activate();
  EXPECT_EQ(m_pTeam->FindBarNearLeader(), &bars[1]) << "the far bar is passed over";
  bars[1].Deactivate();
  EXPECT_EQ(m_pTeam->FindBarNearLeader(), nullptr) << "an inactive bar is not looked at";
  m_Game.m_apGroups[CKGrpMeca::kGameManagerSlot] = nullptr;
  m_Game.m_apGroups[0] = nullptr;
}

TEST_F(TeamPlayers, TheGameManagerHoldsTheTeamAndMasksItsHeroesInvulnerable) {
  BuildAdventure();
  // Without a hero team nothing is held and nobody is invulnerable.
  m_Game.SetTeamOnHold(true);
  m_Game.SetAllInvulnerable(true);
  EXPECT_FALSE(m_Game.IsTeamOnHold());
  EXPECT_EQ(m_Game.GetInvulnerableMask(), 0u);
  m_Game.m_apGroups[1] = m_pTeam;
  m_Game.SetTeamOnHold(true);
  EXPECT_TRUE(m_pTeam->IsTeamOnHold());
  EXPECT_TRUE(m_Game.IsTeamOnHold());
  m_Game.SetAllInvulnerable(true);
  EXPECT_EQ(m_Game.GetInvulnerableMask(), 7u);
  // A saved mask gives every hero its own flag back.
  m_Game.SetInvulnerableMask(1u << 1);
  EXPECT_EQ(m_Heroes[0]->W(2) & (1u << 2), 0u);
  EXPECT_NE(m_Heroes[1]->W(2) & (1u << 2), 0u);
  EXPECT_EQ(m_Game.GetInvulnerableMask(), 2u);
  m_Game.SetTeamOnHold(false);
  EXPECT_FALSE(m_Game.IsTeamOnHold());
  m_Game.m_apGroups[1] = nullptr;
}
