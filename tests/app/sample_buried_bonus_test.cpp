// Level 1's buried bonuses: hero 0, placed beside the middle one of the three on the fixed 16 ms
// frame clock, wakes the two within reach and is put in its slam phase with the slam point 1.5
// from the beacon, inside the inner dig radius: the bonus rises. Hero 0 then steps onto it and
// collects it. The log lines, the bonus's state and the picture of the risen bonus are checked on
// both devices.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "camera/camera_service.h"
#include "camera/camera_tracks.h"
#include "game/flow/zq_game_manager.h"
#include "game/hero/grp_hero.h"
#include "game/hero/hk_zq_hero.h"
#include "game/mechanisms/buried_bonus.h"
#include "platform/d3d9/d3d9_test.h"
#include "render/sg_hierarchy.h"
#include "tests/app/scripted_sample.h"
#include "tests/support/gl_required.h"
#include "tests/support/golden.h"
#include "tools/samplegame/sample_buried_bonus.h"

namespace {

// Frames of the run (the game's update count): the slam, the picture once the rise is over, and
// hero 0 stepping onto the risen bonus.
constexpr std::uint32_t kBuriedSlamFrame = 60, kBuriedSlamFrames = 3, kBuriedShot = 120, kBuriedTouch = 125,
                        kBuriedRunFrames = 160;
constexpr float kBuriedHero[3] = {35.5f, 0.0f, -16.0f};
constexpr float kBuriedEye[3] = {34.0f, 5.0f, -24.0f};
constexpr float kBuriedLook[3] = {34.5f, 0.3f, -16.0f};

struct BuriedSeen {
  std::uint32_t frame = 0;
  bool placed = false, buriedBefore = false, risenAfter = false, shown = false, takenBack = false;
  float height = -10.0f;
  playcore_test::DevicePicture risen;
} g_buried;

void BuriedLookFrom(CKObject* asker) {
  static CKCamera s_Camera;  // outlives the run: the service may still name it while the program ends
  CKSrvCamera* service = CKSrvCamera::Get();
  if (service == nullptr) return;
  s_Camera.m_vEye = CKVector3(kBuriedEye[0], kBuriedEye[1], kBuriedEye[2]);
  s_Camera.m_vLookAt = CKVector3(kBuriedLook[0], kBuriedLook[1], kBuriedLook[2]);
  if (service->m_pCurrentCamera != &s_Camera) service->RequestCameraSwitch(asker, &s_Camera, 0.0f);
}

// The hook standing at beacon `index`, or null.
CKHkZqBurriedBonus* BuriedAt(std::uint16_t index) {
  for (std::uint32_t i = 0; i < sample::kBuriedBonusCount; ++i) {
    auto* hook = playcore_test::SampleHookAs<CKHkZqBurriedBonus>(sample::kBuriedBonusHookClass, i);
    if (hook && !hook->m_BeaconRef.IsNone() && hook->m_BeaconRef.m_u16Index == index) return hook;
  }
  return nullptr;
}

class BuriedBonusGame : public CKZqGameManager {
  K_CLASS(BuriedBonusGame, CKZqGameManager, kFamilyLogic, 335)
 public:
  void Update(CKClock* frame) override {
    CKZqGameManager::Update(frame);
    ++g_buried.frame;
    CKGrpHero* team = playcore_test::LevelOneHeroTeam(this);
    CKHkHero* zero = team ? team->GetHero(0) : nullptr;
    if (zero == nullptr || !zero->IsKindOf(CKHkZqHero::kTypeId)) return;
    auto* hero = static_cast<CKHkZqHero*>(zero);
    if (!g_buried.placed) {
      // Hero 0 beside the middle bonus, heroes 1 and 2 out of the way west of the row.
      const CKVector3 places[3] = {CKVector3{kBuriedHero[0], kBuriedHero[1], kBuriedHero[2]},
                                   CKVector3{26.0f, 0.0f, -22.0f}, CKVector3{27.0f, 0.0f, -22.0f}};
      for (std::uint8_t i = 0; i < 3; ++i)
        if (CKHkHero* h = team->GetHero(i)) {
          playcore_test::PlaceHero(h, places[i]);
          if (i > 0) h->SetFollowerWaiting(true);
        }
      g_buried.placed = std::fabs(hero->m_position.x - places[0].x) < 0.5f && std::fabs(hero->m_position.z - places[0].z) < 0.5f;
      return;
    }
    BuriedLookFrom(this);
    CKHkZqBurriedBonus* bonus = BuriedAt(1);
    if (g_buried.frame == kBuriedSlamFrame - 1 && bonus)
      g_buried.buriedBefore = (CKGrpZqBurriedBonus::ReadState(bonus->m_BeaconRef) & CKGrpZqBurriedBonus::kBuried) != 0;
    // The slam: the action phase 22 with its point on the ground in front of hero 0.
    if (g_buried.frame >= kBuriedSlamFrame && g_buried.frame < kBuriedSlamFrame + kBuriedSlamFrames) {
      hero->m_actionCode = 22;
      hero->m_slamPoint = CKVector3{kBuriedHero[0], 0.0f, kBuriedHero[2]};
    } else if (g_buried.frame == kBuriedSlamFrame + kBuriedSlamFrames) {
      hero->m_actionCode = 0;
    }
    if (g_buried.frame == kBuriedShot) {
      if (bonus) {
        g_buried.risenAfter = (CKGrpZqBurriedBonus::ReadState(bonus->m_BeaconRef) & CKGrpZqBurriedBonus::kBuried) == 0;
        const auto* node = bonus->m_pNode && bonus->m_pNode->IsKindOf(CSGLeaf::kTypeId) ? static_cast<CSGLeaf*>(bonus->m_pNode) : nullptr;
        g_buried.shown = node && !node->IsFrozen();
        if (node) g_buried.height = node->GetModellingMatrix()->pos.y;
      }
      g_buried.risen.Read();
    }
    if (g_buried.frame == kBuriedTouch) playcore_test::PlaceHero(hero, CKVector3{34.0f, 0.0f, -16.0f});
    if (g_buried.frame > kBuriedTouch && bonus == nullptr) g_buried.takenBack = true;
  }
};

struct SampleBuriedBonus : playcore_test::FixedClockSample, ::testing::WithParamInterface<bool> {
  void SetUp() override {
    if (GetParam()) PLAYCORE_REQUIRE_GL();
    if (GetParam() && playcore_test::UpdatingGoldens()) GTEST_SKIP() << "the goldens are the software device's";
    FixedClockSample::SetUp();
    g_buried = BuriedSeen{};
    d3d9::SetDeviceBackend(GetParam() ? d3d9::DeviceBackend::Gl : d3d9::DeviceBackend::Software);
  }
};

TEST_P(SampleBuriedBonus, HeroZerosSlamBesideABuriedBonusBringsItUp) {
  const std::string log = PlayLogged<BuriedBonusGame>("", kBuriedRunFrames, "info,mechanisms=debug");
  ASSERT_TRUE(g_buried.placed) << "hero 0 never stood beside the bonus\n" << log;
  ASSERT_GE(g_buried.frame, kBuriedShot) << "the run ended early";
  EXPECT_TRUE(g_buried.buriedBefore) << "the bonus lay buried before the slam";
  playcore_test::ExpectLinesInOrder(log, {"buried bonus 1: revealed", "buried bonus 1: collected"});
  EXPECT_EQ(log.find("buried bonus 0: revealed"), std::string::npos) << "the others lie beyond the outer radius";
  EXPECT_TRUE(g_buried.risenAfter);
  EXPECT_TRUE(g_buried.shown);
  EXPECT_GT(g_buried.height, -sample::kBuriedBonusRiseHeight + 0.9f * sample::kBuriedBonusRiseHeight) << "risen";
  EXPECT_TRUE(g_buried.takenBack) << "the collected bonus's hook went back to the group";
  EXPECT_TRUE(playcore_test::MatchesPicture("sample_buried_bonus", g_buried.risen, GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Devices, SampleBuriedBonus, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "OpenGL" : "Software"; });

}  // namespace
