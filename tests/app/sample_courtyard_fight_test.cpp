// The courtyard fight won in level 1 (the sample writer's hero_courtyard_fight.script, on the
// fixed 16 ms frame clock): hero 0 walks through the courtyard door into the courtyard, which
// starts the fight zone and shuts the door behind the heroes; the soldiers come in, chase hero 0
// and strike, and hero 0 fights them with ground combinations through its attack volume until
// every soldier is down. The zone is then cleared, logs so and opens the door again; the coins
// the soldiers dropped are collected. The enemy group runs each frame (its attack spacing counts
// down between attacks) and counts both kills. A golden trace keeps, per frame, each soldier's state, hit
// points, guard points and position and hero 0's action phase; the pictures of a soldier
// mid-strike and of the won courtyard are compared on both devices.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "game/enemies/enemy_group.h"
#include "game/enemies/zq_enemy.h"
#include "game/flow/sample_hook.h"
#include "game/flow/zq_game_manager.h"
#include "game/hero/grp_hero.h"
#include "game/hero/hk_zq_hero.h"
#include "game/mechanisms/door.h"
#include "platform/d3d9/d3d9_test.h"
#include "tests/app/scripted_sample.h"
#include "tests/support/gl_required.h"
#include "tests/support/golden.h"
#include "tests/support/golden_trace.h"
#include "tools/samplegame/courtyard.h"
#include "tools/samplegame/hero_courtyard_fight.h"
#include "tools/samplegame/sample_arena.h"

namespace {

// Where the test puts the heroes at the start, as the door's test does.
const CKVector3 kFightStart[3] = {{8.0f, 0.0f, 5.0f}, {7.0f, 0.0f, 3.5f}, {9.0f, 0.0f, 3.5f}};
constexpr std::uint8_t kStrikeState = 13;
// The frames into a soldier's first strike the picture is taken at.
constexpr std::uint32_t kStrikePictureDelay = 6;
// The frames after the zone was cleared the last picture is taken at (hero 0 done fighting).
constexpr std::uint32_t kWonPictureDelay = 300;

struct FightSeen {
  bool placed = false;
  std::uint32_t frame = 0;
  std::uint32_t strikeFrame = 0;  // the first frame a soldier struck
  std::uint32_t clearedFrame = 0;  // the first frame the zone had ended with every kill counted
  std::uint32_t kills = 0;  // soldiers knocked out or killed
  bool down[sample::kCourtyardFightEnemies + sample::kCrossbowSoldiers] = {};
  std::int32_t moneyAtStart = -1, money = -1;
  bool doorShut = false;  // the door was shut (closed, not wanted open) while the fight ran
  bool doorOpen = false;  // wanted open and moving or open at the end
  float spacing = 0.0f;  // the enemy group's attack spacing in the frame before
  bool spacingRanDown = false;  // the spacing an attack set came down in a later frame
  std::uint32_t countedKills = 0;  // the enemy group's count at the end
  std::string trace;
  playcore_test::DevicePicture strikes, won;
} g_fight;

CKHkZqEnemy* FightSoldier(std::uint32_t i) {
  CKBase* object = SampleLevelObject(kFamilyHook, sample::kArenaEnemyClass, sample::kArenaEnemies + i);
  return object && object->IsKindOf(CKHkZqEnemy::kTypeId) ? static_cast<CKHkZqEnemy*>(object) : nullptr;
}

CKHkDoor* FightDoor() {
  CKBase* object = SampleLevelObject(kFamilyHook, sample::kDoorClass, 0);
  return object && object->IsKindOf(CKHkDoor::kTypeId) ? static_cast<CKHkDoor*>(object) : nullptr;
}

class CourtyardFightGame : public CKZqGameManager {
  K_CLASS(CourtyardFightGame, CKZqGameManager, kFamilyLogic, 335)
 public:
  void Update(CKClock* frame) override {
    CKZqGameManager::Update(frame);
    CKGrpHero* team = playcore_test::LevelOneHeroTeam(this);
    if (team == nullptr) return;
    if (!g_fight.placed) {
      for (std::uint8_t i = 0; i < 3; ++i)
        if (CKHkHero* hero = team->GetHero(i)) playcore_test::PlaceHero(hero, kFightStart[i]);
      g_fight.placed = true;
      g_fight.moneyAtStart = GetMoney();
      return;
    }
    CKHkHero* hero = team->GetHero(0);
    CKHkDoor* door = FightDoor();
    auto* enemies = m_apGroups[0] && m_apGroups[0]->IsKindOf(CKGrpZqEnemy::kTypeId)
                        ? static_cast<CKGrpZqEnemy*>(m_apGroups[0])
                        : nullptr;
    if (hero == nullptr || door == nullptr || enemies == nullptr) return;
    ++g_fight.frame;
    g_fight.money = GetMoney();
    const bool running = enemies->IsZoneRunning();
    // The group runs from its own bundle: the spacing an attack start set counts down.
    if (enemies->m_fAttackTimer > 0.0f && enemies->m_fAttackTimer < g_fight.spacing) g_fight.spacingRanDown = true;
    g_fight.spacing = enemies->m_fAttackTimer;
    g_fight.countedKills = enemies->m_u32CountedKills;
    if (running && door->IsClosed() && !door->IsOpenWanted()) g_fight.doorShut = true;
    g_fight.doorOpen = door->IsOpenWanted() && !door->IsClosed();
    char line[512];
    int at = std::snprintf(line, sizeof(line), "frame=%u hero=%u", g_fight.frame,
                           static_cast<unsigned>(static_cast<CKHkZqHero*>(hero)->m_actionCode));
    for (std::uint32_t i = 0; i < sample::kCourtyardFightEnemies + sample::kCrossbowSoldiers; ++i) {
      const CKHkZqEnemy* e = FightSoldier(i);
      if (e == nullptr || at < 0 || at >= static_cast<int>(sizeof(line))) break;
      at += std::snprintf(line + at, sizeof(line) - static_cast<std::size_t>(at),
                          " e%u: s=%d hp=%u gp=%u p=(%.3f,%.3f,%.3f)", i, e->GetState() == CKHkZqEnemy::kNoState ? -1 : int{e->GetState()},
                          e->m_u32HitPoints, e->m_u32GuardPoints, e->m_Position.x, e->m_Position.y, e->m_Position.z);
      // A kill: a soldier knocked out or dead (each once).
      const bool down = e->GetState() == 10 || e->GetState() == 11;
      if (down && !g_fight.down[i]) ++g_fight.kills;
      if (down) g_fight.down[i] = true;
      if (g_fight.strikeFrame == 0 && e->GetState() == kStrikeState && e->m_pSquad != nullptr) g_fight.strikeFrame = g_fight.frame;
    }
    g_fight.trace += line;
    g_fight.trace += '\n';
    if (g_fight.strikeFrame != 0 && g_fight.frame == g_fight.strikeFrame + kStrikePictureDelay) g_fight.strikes.Read();
    if (g_fight.clearedFrame == 0 && g_fight.kills >= sample::kCourtyardFightKills && !running)
      g_fight.clearedFrame = g_fight.frame;
    if (g_fight.clearedFrame != 0 && g_fight.frame == g_fight.clearedFrame + kWonPictureDelay) g_fight.won.Read();
  }
};

struct SampleCourtyardFight : playcore_test::FixedClockSample, ::testing::WithParamInterface<bool> {
  void SetUp() override {
    if (GetParam()) PLAYCORE_REQUIRE_GL();
    if (GetParam() && playcore_test::UpdatingGoldens()) GTEST_SKIP() << "the goldens are the software device's";
    WalkHero();
    FixedClockSample::SetUp();
    g_fight = FightSeen{};
    d3d9::SetDeviceBackend(GetParam() ? d3d9::DeviceBackend::Gl : d3d9::DeviceBackend::Software);
  }
};

TEST_P(SampleCourtyardFight, HeroZeroBeatsTheSoldiersAndTheDoorOpensAgain) {
  const std::string log = PlayLogged<CourtyardFightGame>(sample::HeroCourtyardFightScript(),
                                                         sample::kHeroCourtyardFightFrames, "warn,logic=info,enemies=debug");
  playcore_test::ExpectLinesInOrder(log, {"logic: courtyard fight started", "enemies: soldier 1 enters play",
                                          "enemies: soldier 1 state 1 -> 12", "enemies: soldier 1 dies",
                                          "logic: courtyard fight cleared"});
  EXPECT_NE(log.find("enemies: soldier 2 dies"), std::string::npos);
  EXPECT_EQ(log.find("logic: courtyard fight cleared"), log.rfind("logic: courtyard fight cleared"));
  EXPECT_EQ(g_fight.kills, sample::kCourtyardFightKills);
  EXPECT_EQ(g_fight.countedKills, sample::kCourtyardFightKills) << "the enemy group counts both kills";
  EXPECT_TRUE(g_fight.spacingRanDown) << "the attack spacing counts down between attacks";
  EXPECT_GT(g_fight.money, g_fight.moneyAtStart) << "the dropped coins are collected";
  EXPECT_TRUE(g_fight.doorShut) << "the door shuts behind the heroes while the fight runs";
  EXPECT_TRUE(g_fight.doorOpen) << "the cleared zone opens the door again";
  ASSERT_NE(g_fight.strikeFrame, 0u) << "no soldier struck";
  ASSERT_NE(g_fight.clearedFrame, 0u) << "the fight was not won";
  EXPECT_TRUE(playcore_test::MatchesGoldenTrace("courtyard_fight", g_fight.trace));
  EXPECT_TRUE(playcore_test::MatchesPicture("sample_soldier_strikes", g_fight.strikes, GetParam()));
  EXPECT_TRUE(playcore_test::MatchesPicture("sample_courtyard_won", g_fight.won, GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Devices, SampleCourtyardFight, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "OpenGL" : "Software"; });

}  // namespace
