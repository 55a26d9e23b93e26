// Level 1's projectile service: listed by the level with its projectile types (the sandal
// type among them, which no sample object throws, and the crumbly wall's rubble), it logs its
// type count at the play start (projectiles=debug), and is the
// directory's projectile service while the level plays. In the courtyard fight
// (the sample's courtyard fight script, fixed 16 ms clock) the crossbow soldier
// shoots bolts that stick in the walls or strike the hero, and drops a bomb when it
// is knocked out, whose fuse sparkles until it explodes; a golden trace keeps each
// flying bolt and bomb per frame, and pictures of a bolt in flight and of the
// sparkling fuse are compared on both devices.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "core/objects/yellow_pages.h"
#include "game/enemies/projectile_ballistic.h"
#include "game/enemies/projectile_bomb.h"
#include "game/enemies/projectile_lock.h"
#include "game/enemies/projectile_scrap.h"
#include "game/enemies/srv_projectiles.h"
#include "game/flow/zq_game_manager.h"
#include "game/mechanisms/sandal.h"
#include "game/hero/grp_hero.h"
#include "platform/d3d9/d3d9_test.h"
#include "tests/app/scripted_sample.h"
#include "tests/support/gl_required.h"
#include "tests/support/golden.h"
#include "tests/support/golden_trace.h"
#include "tools/samplegame/hero_courtyard_fight.h"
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
  bool sandals = false;     // a sandal type of pool 2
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
        } else if (type->IsKindOf(CKSandal::kTypeId)) {
          g_projectiles.sandals = type->GetPoolSize() == 2;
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
  EXPECT_EQ(g_projectiles.types, 6u);
  EXPECT_TRUE(g_projectiles.bolts);
  EXPECT_TRUE(g_projectiles.bombs);
  EXPECT_TRUE(g_projectiles.rubble);
  EXPECT_TRUE(g_projectiles.wallRubble);
  EXPECT_TRUE(g_projectiles.coins);
  EXPECT_TRUE(g_projectiles.sandals);
  EXPECT_TRUE(g_projectiles.nothingFlies) << "nobody throws them yet";
  const std::size_t line = log.find("projectiles: 6 types");
  ASSERT_NE(line, std::string::npos) << log;
  EXPECT_EQ(log.find("projectiles: 6 types", line + 1), std::string::npos) << "one play start, one line";
  EXPECT_EQ(log.find("[warn] projectiles"), std::string::npos) << "the list loads cleanly";
}

// ---- the crossbow soldier's bolts and bomb in the courtyard fight

// The frames after the first bolt's launch, and after the bomb's fuse reached its third
// quarter, the pictures are taken at.
constexpr std::uint32_t kBoltPictureDelay = 8;
constexpr float kBombPictureFuse = 1.6f;

struct CrossbowSeen {
  std::uint32_t frame = 0;
  std::uint32_t bolts = 0;     // bolts launched (a rise of the active count)
  std::uint32_t stuck = 0;     // frames with a bolt stuck (not moving)
  std::uint32_t boltFrame = 0;  // the first frame a bolt flew
  std::uint32_t bombs = 0;     // bombs seen in flight at once, at most
  std::uint32_t fuseNodes = 0;  // a bit per fuse node a burning bomb sparkled through
  bool bombPictured = false;
  std::uint8_t lastBolts = 0;
  std::string trace;
  playcore_test::DevicePicture bolt, fuse;
} g_crossbow;

class CrossbowGame : public CKZqGameManager {
  K_CLASS(CrossbowGame, CKZqGameManager, kFamilyLogic, 335)
 public:
  void Update(CKClock* frame) override {
    CKZqGameManager::Update(frame);
    CKGrpHero* team = playcore_test::LevelOneHeroTeam(this);
    const CKSrvProjectiles* service = CKSrvProjectiles::Get();
    if (team == nullptr || service == nullptr) return;
    if (g_crossbow.frame == 0) {
      // Where the courtyard fight's test puts the heroes at the start.
      const CKVector3 start[3] = {{8.0f, 0.0f, 5.0f}, {7.0f, 0.0f, 3.5f}, {9.0f, 0.0f, 3.5f}};
      for (std::uint8_t i = 0; i < 3; ++i)
        if (CKHkHero* hero = team->GetHero(i)) playcore_test::PlaceHero(hero, start[i]);
    }
    ++g_crossbow.frame;
    std::string line;
    for (std::uint32_t t = 0; t < service->GetTypeCount(); ++t) {
      CKProjectileType* type = service->GetType(t);
      if (type == nullptr || type->IsKindOf(CKProjectileTypeSplineLock::kTypeId)) continue;
      char item[160];
      if (type->IsKindOf(CKProjectileTypeBallisticPFX::kTypeId)) {
        auto* bolts = static_cast<CKProjectileTypeBallisticPFX*>(type);
        if (bolts->GetActiveCount() > g_crossbow.lastBolts) {
          g_crossbow.bolts += bolts->GetActiveCount() - g_crossbow.lastBolts;
          if (g_crossbow.boltFrame == 0) g_crossbow.boltFrame = g_crossbow.frame;
        }
        g_crossbow.lastBolts = bolts->GetActiveCount();
        for (std::uint8_t i = 0; i < bolts->GetActiveCount(); ++i) {
          const CKProjectileTypeBallisticPFX::Entry* e = bolts->GetEntry(i);
          if (e == nullptr) continue;
          if (e->m_fSpeed == 0.0f) ++g_crossbow.stuck;
          std::snprintf(item, sizeof(item), " t%u.%u p=(%.3f,%.3f,%.3f) f=%02x", t, i, e->m_vPosition.x,
                        e->m_vPosition.y, e->m_vPosition.z, e->m_u8Flags);
          line += item;
        }
      } else if (type->IsKindOf(CKBomb::kTypeId)) {
        auto* bombs = static_cast<CKBomb*>(type);
        if (bombs->GetActiveCount() > g_crossbow.bombs) g_crossbow.bombs = bombs->GetActiveCount();
        for (std::uint8_t i = 0; i < bombs->GetActiveCount(); ++i) {
          const CKBomb::Entry* e = bombs->GetEntry(i);
          if (e == nullptr) continue;
          if (e->m_fFuse > 0.0f) g_crossbow.fuseNodes |= 1u << CKBomb::FuseNodeIndex(e->m_fFuse, bombs->GetFuseTime());
          std::snprintf(item, sizeof(item), " t%u.%u p=(%.3f,%.3f,%.3f) f=%02x", t, i, e->m_vPosition.x,
                        e->m_vPosition.y, e->m_vPosition.z, e->m_u8Flags);
          line += item;
          if (!g_crossbow.bombPictured && e->m_fFuse >= kBombPictureFuse) {
            g_crossbow.fuse.Read();
            g_crossbow.bombPictured = true;
          }
        }
      }
    }
    if (g_crossbow.boltFrame != 0 && g_crossbow.frame == g_crossbow.boltFrame + kBoltPictureDelay) g_crossbow.bolt.Read();
    if (line.empty()) return;
    g_crossbow.trace += "frame=" + std::to_string(g_crossbow.frame) + line + "\n";
  }
};

struct SampleProjectilesFight : playcore_test::FixedClockSample, ::testing::WithParamInterface<bool> {
  void SetUp() override {
    if (!sample::kCrossbowJoinsCourtyard) GTEST_SKIP() << "the crossbow soldier stays out of the courtyard's fight";
    if (GetParam()) PLAYCORE_REQUIRE_GL();
    if (GetParam() && playcore_test::UpdatingGoldens()) GTEST_SKIP() << "the goldens are the software device's";
    WalkHero();
    FixedClockSample::SetUp();
    g_crossbow = CrossbowSeen{};
    d3d9::SetDeviceBackend(GetParam() ? d3d9::DeviceBackend::Gl : d3d9::DeviceBackend::Software);
  }
};

TEST_P(SampleProjectilesFight, TheCrossbowSoldiersBoltsStickAndItsBombSparklesAndExplodesOnce) {
  const std::string log = PlayLogged<CrossbowGame>(sample::HeroCourtyardFightScript(), sample::kHeroCourtyardFightFrames,
                                                   "warn,logic=info,enemies=debug,projectiles=debug");
  playcore_test::ExpectLinesInOrder(log, {"logic: courtyard fight started", "enemies: soldier 3 enters play",
                                          "projectiles: bomb explodes at (", "logic: courtyard fight cleared"});
  const std::size_t blast = log.find("projectiles: bomb explodes at (");
  EXPECT_EQ(blast, log.rfind("projectiles: bomb explodes at (")) << "one bomb, one explosion";
  EXPECT_GE(g_crossbow.bolts, 1u) << "the crossbow soldier shot no bolt";
  EXPECT_GT(g_crossbow.stuck, 0u) << "no bolt stuck";
  EXPECT_EQ(g_crossbow.bombs, 1u);
  EXPECT_EQ(g_crossbow.fuseNodes, 0xFu) << "the fuse sparkles through its four nodes";
  ASSERT_TRUE(g_crossbow.bombPictured);
  EXPECT_TRUE(playcore_test::MatchesGoldenTrace("projectiles", g_crossbow.trace));
  EXPECT_TRUE(playcore_test::MatchesPicture("sample_bolts_in_flight", g_crossbow.bolt, GetParam()));
  EXPECT_TRUE(playcore_test::MatchesPicture("sample_bomb_fuse", g_crossbow.fuse, GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Devices, SampleProjectilesFight, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "OpenGL" : "Software"; });

}  // namespace
