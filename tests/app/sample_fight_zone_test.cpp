// The courtyard's fight zone in level 1: hero 0 walks through the courtyard door and on into the
// courtyard (the sample writer's hero_door.script, on the fixed 16 ms frame clock). The zone wakes
// ("logic: courtyard fight started"), its squad takes the two box enemies from its pool at the
// spawn points behind the north wall's gap, and they walk to their placements. A golden trace
// keeps, per frame, the zone's state bits, the squad's step and key and both enemies' positions;
// the last picture shows the boxes in the courtyard on both devices.
#include <gtest/gtest.h>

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
#include "gfx/core/d3d9/driver.h"
#include "platform/d3d9/d3d9_test.h"
#include "tests/app/scripted_sample.h"
#include "tests/support/gl_required.h"
#include "tests/support/golden.h"
#include "tests/support/golden_trace.h"
#include "tools/samplegame/courtyard.h"
#include "tools/samplegame/hero_walk.h"
#include "tools/samplegame/sample_arena.h"

namespace {

// Where the test puts the heroes at the start, as the door's test does.
const CKVector3 kStart[3] = {{8.0f, 0.0f, 5.0f}, {7.0f, 0.0f, 3.5f}, {9.0f, 0.0f, 3.5f}};
constexpr std::uint32_t kPictureFrame = sample::kHeroDoorFrames - 10;

struct ZoneSeen {
  std::uint32_t frame = 0;
  bool placed = false;
  bool running = false;  // the enemy group's IsZoneRunning at the picture's frame
  std::string trace;
  std::vector<std::uint32_t> pixels;
  int width = 0, height = 0;
} g_zone;

template <class T>
T* FightZoneObject(std::uint32_t family, std::uint32_t classId, std::uint32_t index) {
  CKBase* object = SampleLevelObject(family, classId, index);
  return object && object->IsKindOf(T::kTypeId) ? static_cast<T*>(object) : nullptr;
}

class FightZoneGame : public CKZqGameManager {
  K_CLASS(FightZoneGame, CKZqGameManager, kFamilyLogic, 335)
 public:
  void Update(CKClock* frame) override {
    CKZqGameManager::Update(frame);
    if (GetCurrentLevel() != 1 || !GetCurrentPlayer()) return;
    CKBase* group = m_apGroups[1];
    if (!group || !group->IsKindOf(CKGrpHero::kTypeId)) return;
    auto* team = static_cast<CKGrpHero*>(group);
    if (!g_zone.placed) {
      for (std::uint8_t i = 0; i < 3; ++i)
        if (CKHkHero* hero = team->GetHero(i)) playcore_test::PlaceHero(hero, kStart[i]);
      g_zone.placed = true;
      return;
    }
    auto* zone = FightZoneObject<CKGrpFightZone>(kFamilyGroup, 95, 0);
    auto* squad = FightZoneObject<CKGrpSquad>(kFamilyGroup, 24, 0);
    if (zone == nullptr || squad == nullptr) return;
    ++g_zone.frame;
    const CKSquadStep* step = squad->GetCurrentStep();
    const int key = step && step->m_pChoreography ? step->m_pChoreography->m_u8CurrentKey : -1;
    char line[256];
    int at = std::snprintf(line, sizeof(line), "%u zone %03x step %u key %d", g_zone.frame,
                           zone->m_u32Flags & (CKGrpFightZone::kActive | CKGrpFightZone::kArmed |
                                               CKGrpFightZone::kHeroInside),
                           squad->m_u8CurrentStep, key);
    for (std::uint32_t i = 0; i < 2; ++i) {
      const auto* enemy = FightZoneObject<CKHkZqEnemy>(kFamilyHook, sample::kArenaEnemyClass, sample::kArenaEnemies + i);
      if (enemy == nullptr || at < 0 || at >= static_cast<int>(sizeof(line))) continue;
      at += std::snprintf(line + at, sizeof(line) - static_cast<std::size_t>(at), " | %.3f %.3f %.3f%s",
                          enemy->m_Position.x, enemy->m_Position.y, enemy->m_Position.z,
                          enemy->m_pSquad != nullptr ? " in" : "");
    }
    g_zone.trace += line;
    g_zone.trace += '\n';
    if (g_zone.frame == kPictureFrame) {
      auto* enemies = m_apGroups[0] && m_apGroups[0]->IsKindOf(CKGrpZqEnemy::kTypeId)
                          ? static_cast<CKGrpZqEnemy*>(m_apGroups[0])
                          : nullptr;
      g_zone.running = enemies != nullptr && enemies->IsZoneRunning();
      g_zone.pixels = playcore_test::ReadDeviceBackBuffer(GfxD3D9GetDriver()->m_pDevice, &g_zone.width, &g_zone.height);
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

TEST_P(SampleFightZone, HeroZeroWakesTheCourtyardZoneAndItsSquadTakesItsPlaces) {
  const std::string log = PlayLogged<FightZoneGame>(sample::HeroDoorScript(), sample::kHeroDoorFrames,
                                                    "warn,logic=info,enemies=debug");
  playcore_test::ExpectLinesInOrder(log, {"enemies: 1 fight zones, 1 squads, 2 in squad pools",
                                          "logic: courtyard fight started"});
  EXPECT_EQ(log.find("logic: courtyard fight cleared"), std::string::npos) << "no hero can beat the boxes yet";
  EXPECT_TRUE(g_zone.running);
  EXPECT_TRUE(playcore_test::MatchesGoldenTrace("fight_zone", g_zone.trace));
  ASSERT_FALSE(g_zone.pixels.empty());
  EXPECT_TRUE(playcore_test::MatchesDeviceGolden("sample_fight_zone", g_zone.pixels, g_zone.width, g_zone.height,
                                                 GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Devices, SampleFightZone, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "OpenGL" : "Software"; });

}  // namespace
