// Level 1's projectile service: listed by the level with its projectile types, it
// logs its type count at the play start (projectiles=debug), and is the
// directory's projectile service while the level plays.
#include <gtest/gtest.h>

#include <string>

#include "core/objects/yellow_pages.h"
#include "game/enemies/srv_projectiles.h"
#include "game/flow/zq_game_manager.h"
#include "tests/app/scripted_sample.h"

namespace {

struct ProjectilesSeen {
  bool listed = false;
  std::uint32_t types = 255;
};
ProjectilesSeen g_projectiles;

class ProjectilesGame : public CKZqGameManager {
  K_CLASS(ProjectilesGame, CKZqGameManager, kFamilyLogic, 335)
 public:
  void Update(CKClock* frame) override {
    CKZqGameManager::Update(frame);
    if (const CKSrvProjectiles* service = CKSrvProjectiles::Get()) {
      g_projectiles.listed = true;
      g_projectiles.types = service->GetTypeCount();
    }
  }
};

class SampleProjectiles : public playcore_test::FixedClockSample {};

TEST_F(SampleProjectiles, LevelOneListsTheServiceWithItsTypesAndItLogsAtThePlayStart) {
  g_projectiles = ProjectilesSeen{};
  const std::string log = PlayLogged<ProjectilesGame>("", 30, "warn,projectiles=debug");
  EXPECT_TRUE(g_projectiles.listed);
  EXPECT_EQ(g_projectiles.types, 1u) << "the crossbow bolts";
  const std::size_t line = log.find("projectiles: 1 types");
  ASSERT_NE(line, std::string::npos) << log;
  EXPECT_EQ(log.find("projectiles: 1 types", line + 1), std::string::npos) << "one play start, one line";
  EXPECT_EQ(log.find("[warn] projectiles"), std::string::npos) << "the list loads cleanly";
}

}  // namespace
