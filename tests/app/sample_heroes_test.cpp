// Level 1's hero team: three heroes load with their team, hero 0 leads, is
// current and stands on the ground below its start; heroes 1 and 2 start enabled, as its followers.
#include <gtest/gtest.h>

#include <string>

#include "game/flow/zq_game_manager.h"
#include "game/hero/grp_hero.h"
#include "game/hero/hk_hero.h"
#include "platform/os/log.h"
#include "tests/app/scripted_sample.h"

namespace {

struct Seen {
  bool m_bTeam = false;
  std::uint8_t m_u8Heroes = 0;
  std::uint8_t m_u8Mode = 255;
  std::int8_t m_i8Current = -2;
  std::uint32_t m_u32Ground = 99;
  bool m_abDisabled[3] = {};
  bool m_bHeroNodeIsHeros = false;
} g_seen;

class HeroGame : public CKZqGameManager {
  K_CLASS(HeroGame, CKZqGameManager, kFamilyLogic, 335)
 public:
  void Update(CKClock* frame) override {
    CKZqGameManager::Update(frame);
    CKBase* group = m_apGroups[1];
    if (GetCurrentLevel() != 1 || !group || !group->IsKindOf(CKGrpZqHero::kTypeId)) return;
    auto* team = static_cast<CKGrpZqHero*>(group);
    g_seen.m_bTeam = true;
    g_seen.m_u8Heroes = team->GetHeroCount();
    g_seen.m_u8Mode = team->GetMode();
    g_seen.m_i8Current = team->GetCurrentIndex();
    if (CKHkHero* hero = team->GetHero(0)) {
      g_seen.m_u32Ground = hero->m_ground.m_u32State;

      g_seen.m_bHeroNodeIsHeros = GetCurrentHeroNode() == hero->m_pNode;
    }
    for (std::uint8_t i = 0; i < 3; ++i)
      if (CKHkHero* hero = team->GetHero(i)) g_seen.m_abDisabled[i] = hero->IsDisabled();
  }
};

using SampleHeroes = playcore_test::ScriptedSample;

TEST_F(SampleHeroes, LevelOneLoadsItsTeamOfThreeWithHeroZeroCurrent) {
  g_seen = Seen{};
  os::SetLogConfigForTest("warn,hero=info");
  ::testing::internal::CaptureStderr();
  Play<HeroGame>("", 40);
  const std::string log = ::testing::internal::GetCapturedStderr();
  os::SetLogConfigForTest(nullptr);
  EXPECT_NE(log.find("hero team: 3 heroes (adventure), hero 0 current"), std::string::npos) << log;
  ASSERT_TRUE(g_seen.m_bTeam);
  EXPECT_EQ(g_seen.m_u8Heroes, 3);
  EXPECT_EQ(g_seen.m_u8Mode, 0);
  EXPECT_EQ(g_seen.m_i8Current, 0);
  EXPECT_EQ(g_seen.m_u32Ground, 0u) << "hero 0 stands on the floor below its start";
  EXPECT_TRUE(g_seen.m_bHeroNodeIsHeros);
  EXPECT_FALSE(g_seen.m_abDisabled[0]);
  EXPECT_FALSE(g_seen.m_abDisabled[1]);
  EXPECT_FALSE(g_seen.m_abDisabled[2]);
}

}  // namespace
