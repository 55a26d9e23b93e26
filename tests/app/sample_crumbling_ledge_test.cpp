// The sample's crumbling ledge: hero 0 of level 1 walks east of its start,
// jumps at the south wall below the crumbling stretch and hangs from it; the
// stretch shakes for 2 s and falls with three drops of rubble, the hero drops
// to the floor, and the stretch is back 5 s later (the sample writer's
// crumbling_ledge.script). The log keeps the run's frames as they are: more
// log lines would read the counter more often and move the script's timing.
#include <algorithm>
#include <string>

#include "core/runtime/clock.h"
#include "game/flow/zq_game_manager.h"
#include "game/hero/grp_hero.h"
#include "game/hero/hero_flags.h"
#include "game/hero/hk_hero.h"
#include "platform/os/log.h"
#include "tests/app/scripted_sample.h"
#include "tools/samplegame/sample_crumbling_ledge.h"

namespace {

struct Seen {
  std::uint32_t frame = 0;
  std::uint32_t hungFrom = 0, lastHung = 0;  // frames while hero 0 hung from the crumbling stretch
  std::uint32_t hungFrames = 0;
  float hungSeconds = 0.0f;
  float lowestAfter = 100.0f;                // hero 0's feet after it let go
} g_crumbling;

class CrumblingGame : public CKZqGameManager {
  K_CLASS(CrumblingGame, CKZqGameManager, kFamilyLogic, 335)
 public:
  void Update(CKClock* frame) override {
    CKZqGameManager::Update(frame);
    CKBase* group = m_apGroups[1];
    if (GetCurrentLevel() != 1 || !group || !group->IsKindOf(CKGrpHero::kTypeId)) return;
    CKHkHero* hero = static_cast<CKGrpHero*>(group)->GetHero(0);
    if (hero == nullptr) return;
    const std::uint32_t n = g_crumbling.frame++;
    const bool hangs = (hero->W(2) & heroflag::kW2OnLedge) != 0 && hero->m_position.x > sample::kCrumblingLedgeX0 &&
                       hero->m_position.x < sample::kCrumblingLedgeX1;
    if (hangs) {
      if (g_crumbling.hungFrom == 0) g_crumbling.hungFrom = n;
      g_crumbling.lastHung = n;
      ++g_crumbling.hungFrames;
      g_crumbling.hungSeconds += frame ? frame->GetStep(0) : 0.0f;
    } else if (g_crumbling.lastHung != 0) {
      g_crumbling.lowestAfter = std::min(g_crumbling.lowestAfter, hero->m_position.y);
    }
  }
};

struct SampleCrumblingLedge : playcore_test::ScriptedSample {
  void SetUp() override {
    WalkHero();
    ScriptedSample::SetUp();
    g_crumbling = Seen{};
  }
};

TEST_F(SampleCrumblingLedge, TheHangingHeroFallsWithTheLedgeWhichComesBack) {
  os::SetLogConfigForTest("warn,meca=debug");
  ::testing::internal::CaptureStderr();
  Play<CrumblingGame>(sample::CrumblingLedgeScript(), sample::kCrumblingLedgeFrames);
  const std::string log = ::testing::internal::GetCapturedStderr();
  os::SetLogConfigForTest(nullptr);
  playcore_test::ExpectLinesInOrder(log, {"ledge 0: 3 debris dropped", "ledge 0: fell", "ledge 0: back"});
  ASSERT_NE(g_crumbling.hungFrom, 0u) << "hero 0 never hung from the crumbling stretch\n" << log;
  // It hangs for the 2 s of shaking, give or take a frame, then drops with the ledge.
  EXPECT_NEAR(g_crumbling.hungSeconds, sample::kCrumblingShakeSeconds, 0.07f);
  EXPECT_EQ(g_crumbling.lastHung - g_crumbling.hungFrom + 1, g_crumbling.hungFrames) << "it hung without a break";
  EXPECT_LT(g_crumbling.lowestAfter, 0.1f) << "hero 0 reached the floor";
}

}  // namespace
