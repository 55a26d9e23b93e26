// The sample's fights: the fight walk (the sample writer's hero_fight.script)
// has hero 0 of level 1 strike a ground combination with Left Ctrl (a strike
// and, pressed again, the finisher, hitting nothing), jump and dash in the air
// with it, guard with C, drink the level potion with P (the script waits for the drinking
// animation to end) and press Left Ctrl twice: the power sequence starts the twister with hero 1. A golden trace of
// hero 0 per frame: position, animation, action phase, combination level and
// the flag words D0 and D1.
#include <cstdio>
#include <string>

#include "core/runtime/clock.h"
#include "game/flow/zq_game_manager.h"
#include "game/hero/grp_hero.h"
#include "game/hero/hk_hero.h"
#include "game/hero/hk_zq_hero.h"
#include "platform/os/log.h"
#include "tests/app/scripted_sample.h"
#include "tests/support/golden_trace.h"
#include "tools/samplegame/hero_fight.h"

namespace {

struct FightSeen {
  std::string trace;
  std::uint32_t frame = 0;
  std::string phases;  // each phase change, in order
  std::uint32_t lastPhase = 0;
} g_fight;

class FightGame : public CKZqGameManager {
  K_CLASS(FightGame, CKZqGameManager, kFamilyLogic, 335)
 public:
  void Update(CKClock* frame) override {
    CKZqGameManager::Update(frame);
    CKBase* group = m_apGroups[1];
    if (GetCurrentLevel() != 1 || !group || !group->IsKindOf(CKGrpHero::kTypeId)) return;
    const CKHkHero* hero = static_cast<CKGrpHero*>(group)->GetHero(0);
    if (hero == nullptr || !hero->IsKindOf(CKHkZqHero::kTypeId)) return;
    const auto* fighter = static_cast<const CKHkZqHero*>(hero);
    if (hero->m_actionCode != g_fight.lastPhase) {
      g_fight.phases += std::to_string(hero->m_actionCode) + " ";
      g_fight.lastPhase = hero->m_actionCode;
    }
    char line[260];
    std::snprintf(line, sizeof line, "frame=%u x=%.4f y=%.4f z=%.4f anim=%u phase=%u combo=%d d0=%08x d1=%08x\n",
                  g_fight.frame++, static_cast<double>(hero->m_position.x), static_cast<double>(hero->m_position.y),
                  static_cast<double>(hero->m_position.z), static_cast<unsigned>(hero->GetCurrentAnimation()),
                  static_cast<unsigned>(hero->m_actionCode), static_cast<int>(fighter->m_comboLevel),
                  fighter->m_actionFlags, fighter->m_statusFlags);
    g_fight.trace += line;
  }
};

struct SampleHeroFight : playcore_test::ScriptedSample {
  void SetUp() override {
    WalkHero();
    ScriptedSample::SetUp();
    g_fight = FightSeen{};
  }
};

TEST_F(SampleHeroFight, CombinationFinisherAirDashGuardAndTheTwisterUnderThePotion) {
  os::SetLogConfigForTest("warn,hero=debug,sample=info,meca=debug");
  ::testing::internal::CaptureStderr();
  Play<FightGame>(sample::HeroFightScript(), sample::kHeroFightFrames);
  const std::string log = ::testing::internal::GetCapturedStderr();
  os::SetLogConfigForTest(nullptr);
  // Strike 16, its end 17, the finisher 18; the air dash 15; the guard 4; a strike cut short by
  // the twister's start 27 and its run 28.
  EXPECT_EQ(g_fight.phases, "16 17 18 0 15 0 4 0 16 27 28 ");
  std::size_t at = 0;
  for (const char* line : {"hero 0: action phase 0 -> 16", "hero 0: action phase 17 -> 18", "hero 0: action phase 0 -> 15",
                           "hero 0: action phase 0 -> 4", "potion: on", "potion: the hero drinks",
                           "potion: the hero has drunk", "twister: start",
                           "hero 1: action phase 0 -> 27"}) {
    const std::size_t next = log.find(line, at);
    ASSERT_NE(next, std::string::npos) << line << "\n" << log;
    at = next;
  }
  EXPECT_TRUE(playcore_test::MatchesGoldenTrace("hero_fight", g_fight.trace));
}

}  // namespace
