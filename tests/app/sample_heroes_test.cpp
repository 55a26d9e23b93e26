// Level 1's hero team: three heroes load with their team, hero 0 leads, is
// current and stands on the ground below its start; heroes 1 and 2 start enabled, as its followers.
// Each hero's figure has its kind's layers, hot spots on its bones, a footstep
// puff and one shadow cast from a shadow hot spot.
#include <gtest/gtest.h>

#include <string>

#include "game/flow/zq_game_manager.h"
#include "game/hero/grp_hero.h"
#include "game/hero/hk_hero.h"
#include "game/hero/hk_zq_hero.h"
#include "platform/os/log.h"
#include "render/anim_controller.h"
#include "render/node_fx.h"
#include "render/shadow.h"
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
  // Per hero: layers bound to a blender, hot-spot kinds with a node (bit k),
  // a particle node as the footstep effect, the game layer's shadows registered.
  std::uint8_t m_au8BoundLayers[3] = {};
  std::uint8_t m_au8HotSpotKinds[3] = {};
  bool m_abFootstepParticles[3] = {};
  std::uint8_t m_au8Shadows[3] = {};
  bool m_abBaseShadow[3] = {};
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
    for (std::uint8_t i = 0; i < 3; ++i) {
      CKHkHero* base = team->GetHero(i);
      if (base == nullptr || !base->IsKindOf(CKHkZqHero::kTypeId)) continue;
      auto* hero = static_cast<CKHkZqHero*>(base);
      g_seen.m_au8BoundLayers[i] = 0;
      for (std::uint8_t l = 0; l < hero->m_u8LayerCount; ++l)
        if (hero->GetLayer(l) && hero->GetLayer(l)->m_pBlender) ++g_seen.m_au8BoundLayers[i];
      g_seen.m_au8HotSpotKinds[i] = 0;
      for (std::uint8_t k = 0; k < 6; ++k)
        if (hero->m_hotSpotIndices[k] != 255) g_seen.m_au8HotSpotKinds[i] |= static_cast<std::uint8_t>(1u << k);
      CKObject* footstep = hero->EffectNodeAt(0);
      g_seen.m_abFootstepParticles[i] = footstep && footstep->IsKindOf(CParticlesNodeFx::kTypeId);
      g_seen.m_au8Shadows[i] = 0;
      for (const CKShadowCaster& record : hero->m_shadowRecords) g_seen.m_au8Shadows[i] += record.m_u8Registered;
      g_seen.m_abBaseShadow[i] = hero->m_shadowData.m_u8Registered != 0;
    }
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
  // The figures' layers, hot spots, footstep puffs and shadows are wired in.
  const std::uint8_t layers[3] = {2, 3, 1};
  const std::uint8_t kinds[3] = {0x3F, 0x3F, 0x0F};  // hero 2's small table has no hands
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(g_seen.m_au8BoundLayers[i], layers[i]) << "hero " << i;
    EXPECT_EQ(g_seen.m_au8HotSpotKinds[i], kinds[i]) << "hero " << i;
    EXPECT_TRUE(g_seen.m_abFootstepParticles[i]) << "hero " << i;
    EXPECT_EQ(g_seen.m_au8Shadows[i], 1) << "hero " << i << " casts one shadow";
    EXPECT_FALSE(g_seen.m_abBaseShadow[i]) << "hero " << i << ": the base blob stays off";
  }
}

}  // namespace
