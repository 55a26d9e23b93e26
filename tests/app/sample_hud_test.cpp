// The sample's level data drives the game manager: each entry into the detector box sends it
// one damage, which lowers the player record's health and shows it in the HUD's left panel.
#include <gtest/gtest.h>

#include <string>

#include "core/runtime/clock.h"
#include "game/flow/zq_game_manager.h"
#include "platform/os/log.h"
#include "tests/app/scripted_sample.h"

namespace {

std::int32_t g_health = -1;
// The panels level 1's manager names (right, centre, both rhythm panels), and the wave
// overlay's last rung.
bool g_panelsLoaded = false;
std::uint32_t g_wavePattern = 99;
std::int32_t g_maxHealth = -1;
// The left panel's health display: shown, and its current element's target scale.
bool g_healthShown = false;
float g_currentScale = 0.0f;

class HudGame : public CKZqGameManager {
  K_CLASS(HudGame, CKZqGameManager, kFamilyLogic, 335)
 public:
  void Update(CKClock* frame) override {
    CKZqGameManager::Update(frame);
    if (GetCurrentLevel() == 1 && GetCurrentPlayer()) {
      g_health = GetHealth();
      g_maxHealth = GetMaxHealth();
      g_panelsLoaded = RightPanel() != nullptr && CenterPanel() != nullptr &&
                         KindAs<CKZqInGameDDRLeftInterface>(m_apHudPanels[11]) != nullptr &&
                         KindAs<CKZqInGameDDRRightInterface>(m_apHudPanels[12]) != nullptr;
      if (CKZqInGameInterfaceHola* hola = HolaPanel(); hola != nullptr && hola->m_u8Running != 0)
        g_wavePattern = hola->m_u32Pattern;
      if (CKZqInGameInterfaceLeft* left = LeftPanel()) {
        g_healthShown = (left->m_u16Flags & CKZqInGameInterfaceLeft::kHealthShown) != 0;
        g_currentScale = left->m_aRamps[(g_health + 3) / 4 - 1].m_fTarget;
      }
    }
  }
};

struct SampleHud : playcore_test::ScriptedSample {
  void SetUp() override {
    g_health = g_maxHealth = -1;
    g_healthShown = false;
    g_currentScale = 0.0f;
    g_panelsLoaded = false;
    g_wavePattern = 99;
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
  EXPECT_NE(log.find("hud: panel: health 1 0 0"), std::string::npos) << log.substr(0, 2000);
  // 11 of 12: the third element is the current one, scaled up.
  EXPECT_TRUE(g_healthShown);
  EXPECT_FLOAT_EQ(g_currentScale, 1.3f);
}

TEST_F(SampleHud, AHeroStandingAtItsStartKeepsFullHealth) {
  Play<HudGame>("", 120);
  EXPECT_EQ(g_health, 12);
  EXPECT_FALSE(g_healthShown);
}

// Walking east into sector 1 celebrates once with wave rung 2.
TEST_F(SampleHud, ReachingSectorOneStartsTheWaveOnce) {
  os::SetLogConfigForTest("warn,hud=info");
  ::testing::internal::CaptureStderr();
  Play<HudGame>("20 key down Left\n", 340);
  const std::string log = ::testing::internal::GetCapturedStderr();
  os::SetLogConfigForTest(nullptr);
  EXPECT_TRUE(g_panelsLoaded);
  const std::size_t first = log.find("hud: wave rung 2");
  ASSERT_NE(first, std::string::npos) << log.substr(0, 2000);
  EXPECT_EQ(log.find("hud: wave rung", first + 1), std::string::npos);
  EXPECT_EQ(g_wavePattern, 2u);
}

}  // namespace
