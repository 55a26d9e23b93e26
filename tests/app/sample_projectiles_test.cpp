// Level 1's projectile service: listed by the level with its projectile types (the crumbly
// wall's rubble the last), it
// logs its type count at the play start (projectiles=debug), and is the
// directory's projectile service while the level plays.
#include <gtest/gtest.h>

#include <string>

#include "core/objects/yellow_pages.h"
#include "game/enemies/projectile_ballistic.h"
#include "game/enemies/projectile_bomb.h"
#include "game/enemies/projectile_lock.h"
#include "game/enemies/projectile_scrap.h"
#include "game/enemies/srv_projectiles.h"
#include "game/flow/zq_game_manager.h"
#include "tests/app/scripted_sample.h"
#include "tools/samplegame/sample_crumbly_wall.h"

namespace {

struct ProjectilesSeen {
  bool listed = false;
  std::uint32_t types = 255;
  bool bolts = false;       // a ballistic type of pool 8
  bool bombs = false;       // a bomb type of pool 4 with a 3 s fuse and an explosion
  bool rubble = false;      // a scrap type of pool 24
  bool wallRubble = false;  // the crumbly wall's own scrap type, a piece a pool entry
  bool coins = false;       // the right panel's coins: a spline-lock type in screen mode, pool 8
  bool nothingFlies = true;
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
      for (std::uint32_t i = 0; i < service->GetTypeCount(); ++i) {
        CKProjectileType* type = service->GetType(i);
        if (type == nullptr) continue;
        if (type->GetActiveCount() != 0) g_projectiles.nothingFlies = false;
        if (type->IsKindOf(CKProjectileTypeSplineLock::kTypeId)) {
          g_projectiles.coins = type->GetPoolSize() == 8 &&
                                (type->GetFlags() & CKProjectileTypeSplineLock::kScreenMode) != 0;
        } else if (type->IsKindOf(CKProjectileTypeBallisticPFX::kTypeId)) {
          g_projectiles.bolts = type->GetPoolSize() == 8;
        } else if (type->IsKindOf(CKBomb::kTypeId)) {
          const auto* bomb = static_cast<const CKBomb*>(type);
          g_projectiles.bombs = bomb->GetPoolSize() == 4 && bomb->GetFuseTime() == 3.0f &&
                                bomb->GetExplosionData() != nullptr;
        } else if (type->IsKindOf(CKProjectileTypeScrap::kTypeId)) {
          const std::uint32_t pool = type->GetPoolSize();
          g_projectiles.rubble = g_projectiles.rubble || pool == 24;
          g_projectiles.wallRubble = g_projectiles.wallRubble || pool == sample::kCrumblyWallRubblePieces;
        }
      }
    }
  }
};

class SampleProjectiles : public playcore_test::FixedClockSample {};

TEST_F(SampleProjectiles, LevelOneListsTheBoltsTheThrownTypesAndTheCoinsAndTheServiceLogsThemAtThePlayStart) {
  g_projectiles = ProjectilesSeen{};
  const std::string log = PlayLogged<ProjectilesGame>("", 30, "warn,projectiles=debug");
  EXPECT_TRUE(g_projectiles.listed);
  EXPECT_EQ(g_projectiles.types, 5u);
  EXPECT_TRUE(g_projectiles.bolts);
  EXPECT_TRUE(g_projectiles.bombs);
  EXPECT_TRUE(g_projectiles.rubble);
  EXPECT_TRUE(g_projectiles.wallRubble);
  EXPECT_TRUE(g_projectiles.coins);
  EXPECT_TRUE(g_projectiles.nothingFlies) << "nobody throws them yet";
  const std::size_t line = log.find("projectiles: 5 types");
  ASSERT_NE(line, std::string::npos) << log;
  EXPECT_EQ(log.find("projectiles: 5 types", line + 1), std::string::npos) << "one play start, one line";
  EXPECT_EQ(log.find("[warn] projectiles"), std::string::npos) << "the list loads cleanly";
}

}  // namespace
