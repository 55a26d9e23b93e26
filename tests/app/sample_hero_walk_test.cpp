// The sample's playable hero: hero 0 of level 1 walks with the arrows and
// jumps with Space. The scripted walk (the sample writer's hero_walk.script:
// the wall, the step, two jumps, the platform, the slope, the pool, the pit
// and the drop) gives a golden per-frame trace (with the movement state's
// index), through the slide, swim, teeter and hop-back states; holding Right
// moves the hero right on the
// screen and holding Up moves it away from the camera.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/objects/yellow_pages.h"
#include "game/flow/zq_game_manager.h"
#include "game/hero/grp_hero.h"
#include "game/hero/hk_hero.h"
#include "platform/os/log.h"
#include "render/sg_movable.h"
#include "render/viewport.h"
#include "tests/app/scripted_sample.h"
#include "tests/support/golden_trace.h"
#include "tools/samplegame/hero_walk.h"

namespace {

struct Seen {
  std::string trace;
  std::uint32_t frame = 0;
  CKVector3 positions[2] = {};  // at the frames asked for
  std::uint32_t askFrames[2] = {0, 0};
  float screen[2][2] = {};
  CKVector3 cameraAt{0.0f, 0.0f, 0.0f};
  CKVector3 last{0.0f, 0.0f, 0.0f};  // the hero's position at the last frame
} g_seen;

CKHkHero* HeroZero(CKZqGameManager* game) {
  CKBase* group = game->m_apGroups[1];
  if (game->GetCurrentLevel() != 1 || !group || !group->IsKindOf(CKGrpHero::kTypeId)) return nullptr;
  return static_cast<CKGrpHero*>(group)->GetHero(0);
}

class WalkGame : public CKZqGameManager {
  K_CLASS(WalkGame, CKZqGameManager, kFamilyLogic, 335)
 public:
  void Update(CKClock* frame) override {
    CKZqGameManager::Update(frame);
    CKHkHero* hero = HeroZero(this);
    if (hero == nullptr) return;
    const std::uint32_t n = g_seen.frame++;
    char line[256];
    std::snprintf(line, sizeof line,
                  "frame=%u hero=0 x=%.4f y=%.4f z=%.4f heading=%.4f speed=%.4f vspeed=%.4f state=%u w0=0x%08X "
                  "anim=%u ledge=%d\n",
                  n, static_cast<double>(hero->m_position.x), static_cast<double>(hero->m_position.y),
                  static_cast<double>(hero->m_position.z), static_cast<double>(hero->m_heading),
                  static_cast<double>(hero->m_speed), static_cast<double>(hero->m_verticalSpeed),
                  static_cast<unsigned>(hero->m_movement.GetCurrent()), hero->W(0),
                  static_cast<unsigned>(hero->m_currentAnim), hero->m_ledgeState);
    g_seen.trace += line;
    g_seen.last = hero->m_position;
    for (int i = 0; i < 2; ++i)
      if (n == g_seen.askFrames[i]) g_seen.positions[i] = hero->m_position;
    // At the end both positions are seen through the same (last drawn) view.
    if (n == g_seen.askFrames[1]) {
      CKViewport* viewport = g_pYellowPages ? g_pYellowPages->m_pViewport : nullptr;
      for (int i = 0; viewport && i < 2; ++i) {
        const float point[3] = {g_seen.positions[i].x, g_seen.positions[i].y, g_seen.positions[i].z};
        viewport->ProjectToScreen(point, g_seen.screen[i], false);
      }
      if (CSGMovable* camera = viewport ? viewport->GetCameraNode() : nullptr)
        g_seen.cameraAt = *CKVector3::From(&camera->GetModellingMatrix()->at);
    }
  }
};

struct SampleHeroWalk : playcore_test::ScriptedSample {
  void SetUp() override {
    WalkHero();
    ScriptedSample::SetUp();
    g_seen = Seen{};
  }
};

TEST_F(SampleHeroWalk, TheScriptedWalkMatchesTheGoldenTrace) {
  os::SetLogConfigForTest("warn,hero=debug");
  ::testing::internal::CaptureStderr();
  Play<WalkGame>(sample::HeroWalkScript(), sample::kHeroWalkFrames);
  const std::string log = ::testing::internal::GetCapturedStderr();
  os::SetLogConfigForTest(nullptr);
  EXPECT_NE(log.find("hero 0: take-off at"), std::string::npos) << log;
  EXPECT_NE(log.find("hero 0: landed at"), std::string::npos) << log;
  // The other movement states: the slope, the pool and the pit.
  for (const char* line : {"movement walk -> slide", "movement walk -> swim", "movement walk -> teeter",
                           "movement teeter -> propelled", "movement propelled -> walk"})
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  // The figure's walk and run put a foot down twice a cycle: the step tone
  // (kind 0, the bank's first surface) is heard.
  EXPECT_NE(log.find("hero 0: sound kind 0, bank 0"), std::string::npos) << "no step is heard";
  EXPECT_TRUE(playcore_test::MatchesGoldenTrace("hero_walk", g_seen.trace));
}

TEST_F(SampleHeroWalk, TheScriptedDropEndsInTheHole) {
  Play<WalkGame>(sample::HeroDropScript(), sample::kHeroDropFrames);
  // The floor's edges over the hole let the walk off the drop: it ends on the drawn ground 2.8 lower.
  // The red flask waiting in the hole is taken there and the hero drinks the level potion (whose
  // arc and sounds draw random numbers: the idle fidget after it follows from them).
  EXPECT_NEAR(g_seen.last.y, -2.8f, 0.01f) << "the walk ends in the hole";
  EXPECT_TRUE(playcore_test::MatchesGoldenTrace("hero_drop", g_seen.trace));
}

TEST_F(SampleHeroWalk, RightMovesRightOnTheScreen) {
  g_seen.askFrames[0] = 30;
  g_seen.askFrames[1] = 60;
  Play<WalkGame>("31 key down Right\n", 70);
  // Seen from behind along +z, east (+x) is on the screen's left: Right walks west.
  EXPECT_LT(g_seen.positions[1].x, g_seen.positions[0].x - 1.0f) << "Right walks west";
  EXPECT_GT(g_seen.screen[1][0], g_seen.screen[0][0]) << "and the hero moves right on the screen";
}

TEST_F(SampleHeroWalk, UpMovesAwayFromTheCamera) {
  g_seen.askFrames[0] = 30;
  g_seen.askFrames[1] = 60;
  Play<WalkGame>("31 key down Up\n", 70);
  const CKVector3 d{g_seen.positions[1].x - g_seen.positions[0].x, 0.0f, g_seen.positions[1].z - g_seen.positions[0].z};
  EXPECT_GT(d.x * g_seen.cameraAt.x + d.z * g_seen.cameraAt.z, 1.0f) << "Up walks away from the camera";
}

}  // namespace
