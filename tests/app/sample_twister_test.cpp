// The sample's twister preview: T runs the hero team's twister around hero 0
// of level 1 for its five seconds; Space presses climb its levels, and the
// levels fall back once the presses stop.
#include <string>

#include "game/flow/sample_twister.h"
#include "game/flow/zq_game_manager.h"
#include "game/hero/twister.h"
#include "platform/os/log.h"
#include "render/screen_fx.h"
#include "render/sg_node.h"
#include "tests/app/scripted_sample.h"
#include "tools/samplegame/twister.h"

namespace {

struct Seen {
  std::uint32_t runningFrames = 0;
  std::uint32_t maxLevel = 0;
  bool tinted = false;
  bool spinShown = false;
  bool spinHiddenAfter = false;
  float orbitAngle = 0.0f;
  float elapsed = 0.0f;
} g_seen;

class TwisterGame : public CKZqGameManager {
  K_CLASS(TwisterGame, CKZqGameManager, kFamilyLogic, 335)
 public:
  void Update(CKClock* frame) override {
    CKZqGameManager::Update(frame);
    CKZqHeroTwisterCpnt* twister = CKSampleTwister::Find(this);
    if (!twister) return;
    if (SampleRules().GetTwister().IsRunning()) {
      ++g_seen.runningFrames;
      if (twister->GetLevel() > g_seen.maxLevel) g_seen.maxLevel = twister->GetLevel();
      g_seen.tinted = g_seen.tinted || (twister->m_pScreenTint && twister->m_pScreenTint->IsActive());
      g_seen.spinShown = g_seen.spinShown || (twister->m_pSpinA && !twister->m_pSpinA->IsFrozen());
      g_seen.orbitAngle = twister->GetOrbitAngle();
      g_seen.elapsed = twister->GetElapsed();
    } else if (g_seen.runningFrames > 0) {
      g_seen.spinHiddenAfter = twister->m_pSpinA && twister->m_pSpinA->IsFrozen();
    }
  }
};

using SampleTwister = playcore_test::ScriptedSample;

TEST_F(SampleTwister, TRunsTheTwisterAndSpaceClimbsItsLevels) {
  g_seen = Seen{};
  // T at frame 31; Space every ten frames from 40 to 80 (within the windows), then nothing.
  std::string script = "31 key down T\n33 key up T\n";
  for (int f = 40; f <= 80; f += 10)
    script += std::to_string(f) + " key down Space\n" + std::to_string(f + 1) + " key up Space\n";
  os::SetLogConfigForTest("warn,hero=info");
  ::testing::internal::CaptureStderr();
  Play<TwisterGame>(script.c_str(), 420);
  const std::string log = ::testing::internal::GetCapturedStderr();
  os::SetLogConfigForTest(nullptr);
  const auto at = [&](const char* line, std::size_t from = 0) { return log.find(line, from); };
  const std::size_t start = at("twister: start");
  ASSERT_NE(start, std::string::npos) << log;
  const std::size_t two = at("twister: level 2", start), three = at("twister: level 3", start);
  ASSERT_NE(two, std::string::npos) << log;
  ASSERT_NE(three, std::string::npos) << log;
  EXPECT_LT(two, three);
  // After the presses stop, the levels fall back one window at a time.
  const std::size_t down = at("twister: level 2", three), one = at("twister: level 1", three);
  EXPECT_NE(down, std::string::npos) << log;
  EXPECT_NE(one, std::string::npos) << log;
  EXPECT_NE(at("twister: stop", three), std::string::npos) << log;
  EXPECT_EQ(g_seen.maxLevel, sample::kTwisterLevels);
  // Five seconds of the game's clock: it stops in the frame that passes the duration.
  EXPECT_GT(g_seen.elapsed, sample::kTwisterSeconds - 0.1f);
  EXPECT_LE(g_seen.elapsed, sample::kTwisterSeconds);
  EXPECT_TRUE(g_seen.tinted);
  EXPECT_TRUE(g_seen.spinShown);
  EXPECT_TRUE(g_seen.spinHiddenAfter);
  EXPECT_GT(g_seen.orbitAngle, 10.0f) << "the nodes circled hero 0";
}

}  // namespace
