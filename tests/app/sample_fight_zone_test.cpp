// The courtyard's fight zone in level 1: hero 0 walks through the courtyard door and on into the
// courtyard (the sample writer's hero_door.script, on the fixed 16 ms frame clock), and the run
// goes on with the hero standing there long enough for the squad's choreography to change key
// twice. The zone wakes only once hero 0 is over the courtyard ("logic: courtyard fight
// started"), its squad takes the two box enemies from its pool at the spawn points behind the
// north wall's opening, and they are given their placements either side of the courtyard's
// centre, swapped at each key (they walk there: sample_enemy_walk_test.cpp follows the walk). A golden trace keeps, per frame, the zone's state bits, the squad's
// step and key and both enemies' positions; the picture, with both boxes in view, is compared on
// both devices.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "core/objects/yellow_pages.h"
#include "game/enemies/choreography.h"
#include "game/enemies/enemy_group.h"
#include "game/enemies/fight_zone.h"
#include "game/enemies/squad.h"
#include "game/enemies/zq_enemy.h"
#include "game/flow/sample_hook.h"
#include "game/flow/zq_game_manager.h"
#include "game/hero/grp_hero.h"
#include "game/hero/hk_hero.h"
#include "platform/d3d9/d3d9_test.h"
#include "tests/app/scripted_sample.h"
#include "tests/support/gl_required.h"
#include "tests/support/golden.h"
#include "tests/support/golden_trace.h"
#include "tools/samplegame/courtyard.h"
#include "tools/samplegame/courtyard_fight.h"
#include "tools/samplegame/hero_walk.h"
#include "tools/samplegame/sample_arena.h"

namespace {

// Where the test puts the heroes at the start, as the door's test does.
const CKVector3 kStart[3] = {{8.0f, 0.0f, 5.0f}, {7.0f, 0.0f, 3.5f}, {9.0f, 0.0f, 3.5f}};
// The door walk, then hero 0 standing in the courtyard: two swaps of 4 s (250 frames each) after
// the zone started.
constexpr std::uint32_t kFrames = sample::kHeroDoorFrames + 400;
constexpr std::uint32_t kFightZoneClass = 95, kSquadClass = 24;

struct ZoneSeen {
  std::uint32_t frame = 0;
  bool placed = false;
  std::uint32_t startFrame = 0;    // the first frame the zone was active
  CKVector3 heroAtStart{};         // hero 0's position then
  std::uint32_t keyChanges = 0;
  bool swappedSeen = false;        // a key change exchanged the two members' placements
  bool inSquad = false;            // at the last frame both members were in the squad
  bool running = false;            // the enemy group's IsZoneRunning at the last frame
  float spread = 0.0f;             // the members' placements apart at the last frame
  int lastKey = -1;
  CKVector3 before[2]{};           // the members' placements in the frame before
  std::string trace;
  playcore_test::DevicePicture picture;
} g_zone;

template <class T>
T* LevelObject(std::uint32_t family, std::uint32_t classId, std::uint32_t index) {
  CKBase* object = SampleLevelObject(family, classId, index);
  return object && object->IsKindOf(T::kTypeId) ? static_cast<T*>(object) : nullptr;
}

float Distance(const CKVector3& a, const CKVector3& b) {
  return std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) + (a.z - b.z) * (a.z - b.z));
}

class FightZoneGame : public CKZqGameManager {
  K_CLASS(FightZoneGame, CKZqGameManager, kFamilyLogic, 335)
 public:
  void Update(CKClock* frame) override {
    CKZqGameManager::Update(frame);
    CKGrpHero* team = playcore_test::LevelOneHeroTeam(this);
    if (team == nullptr) return;
    if (!g_zone.placed) {
      for (std::uint8_t i = 0; i < 3; ++i)
        if (CKHkHero* hero = team->GetHero(i)) playcore_test::PlaceHero(hero, kStart[i]);
      g_zone.placed = true;
      return;
    }
    auto* zone = LevelObject<CKGrpFightZone>(kFamilyGroup, kFightZoneClass, 0);
    auto* squad = LevelObject<CKGrpSquad>(kFamilyGroup, kSquadClass, 0);
    CKHkHero* hero = team->GetHero(0);
    CKHkZqEnemy* members[2] = {};
    for (std::uint32_t i = 0; i < 2; ++i)
      members[i] = LevelObject<CKHkZqEnemy>(kFamilyHook, sample::kArenaEnemyClass, sample::kArenaEnemies + i);
    if (zone == nullptr || squad == nullptr || hero == nullptr || members[0] == nullptr || members[1] == nullptr) return;
    ++g_zone.frame;
    if (g_zone.startFrame == 0 && zone->IsActive()) {
      g_zone.startFrame = g_zone.frame;
      g_zone.heroAtStart = hero->m_position;
    }
    const CKSquadStep* step = squad->GetCurrentStep();
    const int key = step && step->m_pChoreography ? step->m_pChoreography->m_u8CurrentKey : -1;
    const bool bothIn = members[0]->m_pSquad == squad && members[1]->m_pSquad == squad;
    if (g_zone.lastKey >= 0 && key != g_zone.lastKey && bothIn) {
      ++g_zone.keyChanges;
      if (Distance(members[0]->m_MemberRecord.m_vTargetPosition, g_zone.before[1]) < 1e-3f &&
          Distance(members[1]->m_MemberRecord.m_vTargetPosition, g_zone.before[0]) < 1e-3f)
        g_zone.swappedSeen = true;
    }
    g_zone.lastKey = key;
    char line[320];
    int at = std::snprintf(line, sizeof(line), "frame=%u zone=0x%03x step=%u key=%d", g_zone.frame,
                           zone->m_u32Flags & (CKGrpFightZone::kActive | CKGrpFightZone::kArmed |
                                               CKGrpFightZone::kHeroInside),
                           static_cast<unsigned>(squad->m_u8CurrentStep), key);
    for (std::uint32_t i = 0; i < 2; ++i) {
      const CKHkZqEnemy* e = members[i];
      if (at < 0 || at >= static_cast<int>(sizeof(line))) break;
      at += std::snprintf(line + at, sizeof(line) - static_cast<std::size_t>(at), " e%u_in=%d e%u_x=%.3f e%u_y=%.3f e%u_z=%.3f",
                          i, e->m_pSquad != nullptr ? 1 : 0, i, e->m_Position.x, i, e->m_Position.y, i, e->m_Position.z);
      g_zone.before[i] = e->m_MemberRecord.m_vTargetPosition;
    }
    g_zone.trace += line;
    g_zone.trace += '\n';
    if (g_zone.frame == kFrames - 1) {
      auto* enemies = m_apGroups[0] && m_apGroups[0]->IsKindOf(CKGrpZqEnemy::kTypeId)
                          ? static_cast<CKGrpZqEnemy*>(m_apGroups[0])
                          : nullptr;
      g_zone.running = enemies != nullptr && enemies->IsZoneRunning();
      g_zone.inSquad = bothIn;
      g_zone.spread =
          Distance(members[0]->m_MemberRecord.m_vTargetPosition, members[1]->m_MemberRecord.m_vTargetPosition);
      g_zone.picture.Read();
    }
  }
};

struct SampleFightZone : playcore_test::FixedClockSample, ::testing::WithParamInterface<bool> {
  void SetUp() override {
    if (GetParam()) PLAYCORE_REQUIRE_GL();
    if (GetParam() && playcore_test::UpdatingGoldens()) GTEST_SKIP() << "the goldens are the software device's";
    WalkHero();
    FixedClockSample::SetUp();
    g_zone = ZoneSeen{};
    d3d9::SetDeviceBackend(GetParam() ? d3d9::DeviceBackend::Gl : d3d9::DeviceBackend::Software);
  }
};

TEST_P(SampleFightZone, HeroZeroWakesTheCourtyardZoneAndItsSquadSwapsItsPlaces) {
  const std::string log = PlayLogged<FightZoneGame>(sample::HeroDoorScript(), kFrames, "warn,logic=info,enemies=debug");
  playcore_test::ExpectLinesInOrder(log, {"enemies: 1 fight zones, 1 squads, 2 in squad pools",
                                          "logic: courtyard door opened", "logic: courtyard fight started"});
  EXPECT_EQ(log.find("logic: courtyard fight started"), log.rfind("logic: courtyard fight started"))
      << "the fight starts once, when hero 0 comes in";
  EXPECT_EQ(log.find("past its arrays"), std::string::npos);
  EXPECT_EQ(log.find("logic: courtyard fight cleared"), std::string::npos) << "no hero can beat the boxes yet";
  ASSERT_NE(g_zone.startFrame, 0u) << "the zone never started";
  EXPECT_GT(g_zone.heroAtStart.z, sample::kCourtyardZ0) << "the zone starts once hero 0 is over the courtyard";
  EXPECT_TRUE(g_zone.running) << "the HUD's rows stay while the zone runs";
  EXPECT_GE(g_zone.keyChanges, 2u);
  EXPECT_TRUE(g_zone.swappedSeen) << "a key change exchanges the two boxes' places";
  EXPECT_TRUE(g_zone.inSquad);
  EXPECT_NEAR(g_zone.spread, 2.0f * sample::kCourtyardFightPlacementOffset, 1e-3f);
  EXPECT_TRUE(playcore_test::MatchesGoldenTrace("fight_zone", g_zone.trace));
  EXPECT_TRUE(playcore_test::MatchesPicture("sample_fight_zone", g_zone.picture, GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Devices, SampleFightZone, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "OpenGL" : "Software"; });

}  // namespace
