// The sample's level data drives the game manager: each entry into the detector box sends it
// one damage, which lowers the player record's health and, without a HUD panel, is logged.
#include <gtest/gtest.h>

#include <string>

#include "core/runtime/clock.h"
#include "game/flow/zq_game_manager.h"
#include "platform/os/log.h"
#include "tests/app/scripted_sample.h"

namespace {

std::int32_t g_health = -1;
std::int32_t g_maxHealth = -1;

class HudGame : public CKZqGameManager {
  K_CLASS(HudGame, CKZqGameManager, kFamilyLogic, 335)
 public:
  void Update(CKClock* frame) override {
    CKZqGameManager::Update(frame);
    if (GetCurrentLevel() == 1 && GetCurrentPlayer()) {
      g_health = GetHealth();
      g_maxHealth = GetMaxHealth();
    }
  }
};

struct SampleHud : playcore_test::ScriptedSample {
  void SetUp() override {
    g_health = g_maxHealth = -1;
    WalkHero();
    ScriptedSample::SetUp();
  }
};

// One visit: Up walks hero 0 north from its start into the box, Down walks it out again.
TEST_F(SampleHud, EnteringTheBoxDamagesThePlayerThroughTheLevelData) {
  os::SetLogConfigForTest("warn,hud=debug");
  ::testing::internal::CaptureStderr();
  Play<HudGame>("20 key down Up\n50 key up Up\n51 key down Down\n81 key up Down\n", 120);
  const std::string log = ::testing::internal::GetCapturedStderr();
  os::SetLogConfigForTest(nullptr);
  EXPECT_EQ(g_maxHealth, 12);
  EXPECT_EQ(g_health, 11);
  EXPECT_NE(log.find("hud: health 11/12"), std::string::npos) << log.substr(0, 2000);
}

TEST_F(SampleHud, AHeroStandingAtItsStartKeepsFullHealth) {
  Play<HudGame>("", 120);
  EXPECT_EQ(g_health, 12);
}

}  // namespace
