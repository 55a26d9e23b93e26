// The sample's ledge: hero 0 of level 1 jumps at the south wall, catches its
// grabbable top, hangs, shimmies both ways (stopping short of the ledge's
// end), climbs up on top, walks off it and grabs the edge it walked off, then
// jumps off backwards (the sample writer's hero_ledge.script). The golden per-frame trace holds the movement state,
// the main animation's number and the ledge sub-state.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "audio/sekens.h"
#include "core/objects/yellow_pages.h"
#include "gfx/core/d3d9/driver.h"
#include "game/flow/zq_game_manager.h"
#include "game/hero/grp_hero.h"
#include "game/hero/hk_hero.h"
#include "platform/d3d9/d3d9_test.h"
#include "platform/os/log.h"
#include "tests/app/scripted_sample.h"
#include "tests/support/gl_required.h"
#include "tests/support/golden.h"
#include "tests/support/golden_trace.h"
#include "tools/samplegame/hero_ledge.h"

namespace {

struct Seen {
  std::string trace;
  std::uint32_t frame = 0;
  int maxState = 0;
  bool statesSeen[12] = {};
  float highest = -100.0f;  // the feet's highest point while not hanging
  float eastmost = -100.0f;  // while hanging
  bool jumpedOff = false;
  std::uint32_t captureFrame = 0;  // 0: no picture; else the first frame from it that hangs (sub-state 2)
  std::vector<std::uint32_t> pixels;
  int width = 0, height = 0;
} g_seen;

class LedgeGame : public CKZqGameManager {
  K_CLASS(LedgeGame, CKZqGameManager, kFamilyLogic, 335)
 public:
  void Update(CKClock* frame) override {
    // No subtitles: the speech moves on real time while the frames are the script's, so the line
    // in view at a given frame does not repeat.
    if (auto* speech = static_cast<CKSrvSekensor*>(g_pYellowPages->m_pSrvSekensor)) speech->SetSubtitles(0);
    CKZqGameManager::Update(frame);
    CKBase* group = m_apGroups[1];
    if (GetCurrentLevel() != 1 || !group || !group->IsKindOf(CKGrpHero::kTypeId)) return;
    CKHkHero* hero = static_cast<CKGrpHero*>(group)->GetHero(0);
    if (hero == nullptr) return;
    const std::uint32_t n = g_seen.frame++;
    char line[256];
    std::snprintf(line, sizeof line,
                  "frame=%u hero=0 x=%.4f y=%.4f z=%.4f heading=%.4f state=%u anim=%u ledge=%d w2=0x%08X\n", n,
                  static_cast<double>(hero->m_position.x), static_cast<double>(hero->m_position.y),
                  static_cast<double>(hero->m_position.z), static_cast<double>(hero->m_heading),
                  static_cast<unsigned>(hero->m_movement.GetCurrent()), static_cast<unsigned>(hero->m_currentAnim),
                  hero->m_ledgeState, hero->W(2));
    g_seen.trace += line;
    if (hero->m_ledgeState >= 0 && hero->m_ledgeState < 12) g_seen.statesSeen[hero->m_ledgeState] = true;
    if (hero->m_ledgeState == 0 && !hero->IsAirborne()) g_seen.highest = std::max(g_seen.highest, hero->m_position.y);
    if (hero->m_ledgeState != 0) g_seen.eastmost = std::max(g_seen.eastmost, hero->m_position.x);
    if (hero->W(2) & heroflag::kW2WallJump) g_seen.jumpedOff = true;
    if (g_seen.captureFrame != 0 && n >= g_seen.captureFrame && g_seen.pixels.empty() && hero->m_ledgeState == 2) {
      g_seen.pixels = playcore_test::ReadDeviceBackBuffer(GfxD3D9GetDriver()->m_pDevice, &g_seen.width, &g_seen.height);
    }
  }
};

struct SampleHeroLedge : playcore_test::ScriptedSample {
  void SetUp() override {
    WalkHero();
    ScriptedSample::SetUp();
    g_seen = Seen{};
  }
  void TearDown() override {
    ScriptedSample::TearDown();
    d3d9::SetDeviceBackend(d3d9::DeviceBackend::Software);
  }
  // Hero 0 hanging from the wall's top (the first hanging frame from frame 140
  // of the ledge script, at the runs' sixtieth of a second a frame, as the
  // trace), on one device. (At a fixed 16 or 17 ms a frame the script's jump
  // misses the wall's top.)
  void HangingPicture(bool gl) {
    d3d9::SetDeviceBackend(gl ? d3d9::DeviceBackend::Gl : d3d9::DeviceBackend::Software);
    g_seen = Seen{};
    g_seen.captureFrame = 140;
    Play<LedgeGame>(sample::HeroLedgeScript(), 190);
    d3d9::SetDeviceBackend(d3d9::DeviceBackend::Software);
    ASSERT_FALSE(g_seen.pixels.empty()) << "hero 0 did not hang from frame 140 on";
    EXPECT_TRUE(gl ? playcore_test::MatchesGolden("sample_hero_hangs", g_seen.pixels, g_seen.width, g_seen.height, 4, 0.001)
                   : playcore_test::MatchesGolden("sample_hero_hangs", g_seen.pixels, g_seen.width, g_seen.height, 0, 0.0));
  }
};

TEST_F(SampleHeroLedge, HangsShimmiesClimbsUpAndJumpsOff) {
  os::SetLogConfigForTest("warn,hero=debug");
  ::testing::internal::CaptureStderr();
  Play<LedgeGame>(sample::HeroLedgeScript(), sample::kHeroLedgeFrames);
  const std::string log = ::testing::internal::GetCapturedStderr();
  os::SetLogConfigForTest(nullptr);
  for (const char* line : {"hero 0: grabs the ledge", "movement walk -> ledge", "leaves the ledge from sub-state 10"})
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  // The heroes' sound bank: the take-off (kind 2) and landing (kind 1) tones are heard.
  for (const char* line : {"hero 0: sound kind 2, bank 2", "hero 0: sound kind 1, bank 4"})
    EXPECT_NE(log.find(line), std::string::npos) << line;
  for (int state : {1, 2, 3, 10, 11}) EXPECT_TRUE(g_seen.statesSeen[state]) << "sub-state " << state;
  // A radius (0.4) short of the end, give or take one frame's shimmy (1.5 a second).
  EXPECT_LT(g_seen.eastmost, sample::kLedgeX1 - 0.4f + 0.05f) << "the shimmy stops short of the end";
  EXPECT_GT(g_seen.eastmost, sample::kLedgeX1 - 0.4f - 0.05f) << "it reached the end";
  EXPECT_TRUE(g_seen.jumpedOff) << "a jump off backwards";
  EXPECT_NEAR(g_seen.highest, sample::kLedgeTopY, 0.01f) << "it stood on the wall's top";
  EXPECT_TRUE(playcore_test::MatchesGoldenTrace("hero_ledge", g_seen.trace));
}

TEST_F(SampleHeroLedge, HangingPicture) { HangingPicture(false); }

TEST_F(SampleHeroLedge, TheGlDeviceDrawsTheHangingPicture) {
  // The golden is the software device's picture: a rewrite leaves this run out.
  if (playcore_test::UpdatingGoldens()) GTEST_SKIP() << "the golden is rewritten from the software device";
  PLAYCORE_REQUIRE_GL();
  HangingPicture(true);
}

}  // namespace
