// The game hero on a small world with a collision service: its volumes
// switched on and off in the service, the attack volume armed by the
// animation that started, volume 5 moved above a bar, and the hang time taken
// from the player's gauge in the frame update.
#include <memory>

#include "core/objects/yellow_pages.h"
#include "game/flow/zq_game_manager.h"
#include "game/mechanisms/bar.h"
#include "hero_world_fixture.h"
#include "render/bounding_volume.h"
#include "render/sg_hierarchy.h"
#include "tests/support/collision_world.h"

using collision_world::Box;
using collision_world::Flat;
using herotest::HeroWorldFixture;
using kwn::MeshKind;
using namespace heroflag;

namespace {

class GaugeShareGame : public CKZqGameManager {
 public:
  float GetSharedGauge() override { return m_fGauge; }
  float m_fGauge = 0.0f;
};

struct StandingBar : CKHkBar {
  void DeletingDestructor(std::uint32_t) override {}
};

struct ConcreteWorldTest : HeroWorldFixture {
  void SetUp() override {
    HeroWorldFixture::SetUp();
    ASSERT_FALSE(HasFatalFailure());
    CGround* floor = m_pWorld->Mesh<CGround>(Flat(-10, -10, 10, 10, 0), MeshKind::Ground);
    ASSERT_TRUE(floor);
    CKMeshKluster* cluster = m_pWorld->Cluster(Box(-20, -20, -20, 20, 20, 20), {floor});
    m_pWorld->Level({m_pWorld->Sector(0, Box(-20, -20, -20, 20, 20, 20), cluster)});
    StartHero();
    m_Former = g_pYellowPages->m_pGameManager;
    g_pYellowPages->m_pGameManager = &m_Game;
  }
  void TearDown() override {
    g_pYellowPages->m_pGameManager = m_Former;
    for (std::uint8_t i = 0; i < Hero().CountVolumes(); ++i) Hero().m_volumes[i] = nullptr;
    Hero().m_attackVolume = nullptr;
    HeroWorldFixture::TearDown();
  }
  // The hero's volumes: spheres of the test, then the run-time reset that takes the attack volume.
  void GiveSpheres() {
    for (std::uint8_t i = 0; i < Hero().CountVolumes() && i < 8; ++i) {
      m_Spheres[i] = std::make_unique<CKBoundingSphere>();
      Hero().m_volumes[i] = m_Spheres[i].get();
    }
    Hero().OnRestart();
  }
  bool On(std::uint32_t i) const { return m_Spheres[i] && (m_Spheres[i]->m_u8VolumeFlags & kVolumeColliding) != 0; }

  GaugeShareGame m_Game;
  CKObject* m_Former = nullptr;
  std::unique_ptr<CKBoundingSphere> m_Spheres[8];
};

TEST_F(ConcreteWorldTest, VolumesSwitchedOnByKindAndTheAttackVolumeArmedForTheNextFrame) {
  CKHkZqHero& hero = Hero();
  ASSERT_GE(hero.CountVolumes(), 7);
  GiveSpheres();
  ASSERT_EQ(hero.m_attackVolume, m_Spheres[6].get());
  hero.ResetVolumes();
  for (std::uint32_t i = 0; i <= 5; ++i) EXPECT_TRUE(On(i)) << "volume " << i;
  EXPECT_FALSE(On(6)) << "the attack volume waits to be armed";

  // Kind 0 starting animation 34 arms it: active from the next frame on.
  hero.m_currentAnim = 34;
  hero.W(0) |= kW0AnimationStarted;
  hero.PostVolumeUpdate();
  EXPECT_FALSE(On(6));
  EXPECT_NE(hero.m_actionFlags & (1u << 30), 0u);
  hero.W(0) &= ~kW0AnimationStarted;
  hero.PostVolumeUpdate();
  EXPECT_TRUE(On(6));
  EXPECT_EQ(hero.m_actionFlags & (1u << 30), 0u);
  // A combination step that hit disarms it.
  hero.m_actionFlags |= 1u << 28;
  hero.PostVolumeUpdate();
  EXPECT_FALSE(On(6));

  // Kind 2: volumes 0 and 1 on, 2 off; its attack volume (2) only in phases 31 and 32.
  for (auto& sphere : m_Spheres)
    if (sphere) sphere->m_u8VolumeFlags = 0;
  hero.m_kind = 2;
  hero.OnRestart();
  ASSERT_EQ(hero.m_attackVolume, m_Spheres[2].get());
  hero.ResetVolumes();
  EXPECT_TRUE(On(0) && On(1));
  EXPECT_FALSE(On(2));
  for (std::uint8_t phase : {31, 32, 33}) {
    hero.m_actionCode = phase;
    hero.PostVolumeUpdate();
    EXPECT_EQ(On(2), phase != 33) << "phase " << int(phase);
  }
}

TEST_F(ConcreteWorldTest, AttachedToABarVolumeFiveHangsAboveIt) {
  CKHkZqHero& hero = Hero();
  GiveSpheres();
  CSGBranch root, barNode;
  CKObject* formerRoot = g_pYellowPages->m_pSector0Root;
  g_pYellowPages->m_pSector0Root = &root;
  root.AddChild(&barNode);
  CKMatrix place{};
  GfxMatrixSetIdentityRows(&place);
  place.pos = GfxV3d{2.0f, 3.0f, -1.0f};
  barNode.SetMatrix(&place);
  barNode.RefreshWorldMatrix(true);
  StandingBar bar;
  bar.m_pNode = &barNode;
  const auto unhang = [&] {
    if (m_Spheres[5]->GetParent() == &root) root.RemoveChild(m_Spheres[5].get());
  };
  for (const std::int32_t kind : {0, 2}) {
    unhang();
    hero.m_kind = kind;
    hero.m_attachedObject = &bar;
    hero.OnAttached();
    const bool moved = m_Spheres[5]->GetParent() == &root;
    EXPECT_EQ(moved, kind == 0) << "kind " << kind;
    if (moved) {
      const CKMatrix* m = m_Spheres[5]->GetModellingMatrix();
      EXPECT_FLOAT_EQ(m->pos.x, 2.0f);
      EXPECT_FLOAT_EQ(m->pos.y, 4.0f) << "1.0 above the bar";
      EXPECT_FLOAT_EQ(m->pos.z, -1.0f);
    }
  }
  hero.m_attachedObject = nullptr;
  unhang();
  root.RemoveChild(&barNode);
  bar.m_pNode = nullptr;
  g_pYellowPages->m_pSector0Root = formerRoot;
}

TEST_F(ConcreteWorldTest, TheHangTimeOfKindsZeroAndOneIsThePlayersGauge) {
  CKHkZqHero& hero = Hero();
  m_Game.m_fGauge = 3.5f;
  for (const std::int32_t kind : {0, 1, 2}) {
    hero.m_hangLimit = 0.25f;
    hero.m_kind = kind;
    m_Clock.At(1.0f + kind, 0.02f);
    hero.Update(&m_Clock);
    EXPECT_FLOAT_EQ(hero.m_hangLimit, kind == 2 ? 0.25f : 3.5f) << "kind " << kind;
  }
}

}  // namespace
