// Level 1's swinging bar and bonus distributor, played by the sample writer's bar.script on the
// fixed 16 ms frame clock. The test wakes the bar (it sleeps in every other run, its swing drawing
// on the shared random generator) and places the heroes: hero 0 on the pit's west rim runs and
// jumps at the bar, winds it to completion with the pull button and lets go; hero 1, placed on the
// rim, jumps at the complete bar and breaks it (the repair counter shows), and, standing by it and
// using it, pays its repair a coin a second; placed north of the distributor, it walks into it
// (its prompt shows) and buys an item. The log lines come in order, the trace (a line a frame)
// matches tests/golden/bar.trace and the picture of hero 0 mid-swing with the rope half wound
// matches on both devices.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "camera/camera_service.h"
#include "camera/camera_tracks.h"
#include "fx/counter_gauge.h"
#include "game/flow/zq_game_manager.h"
#include "game/hero/grp_hero.h"
#include "game/hero/hk_hero.h"
#include "game/mechanisms/bar.h"
#include "game/mechanisms/bonus_distributor.h"
#include "game/mechanisms/bonus_hook.h"
#include "game/mechanisms/door.h"
#include "platform/d3d9/d3d9_test.h"
#include "render/sg_movable.h"
#include "tests/app/scripted_sample.h"
#include "tests/support/gl_required.h"
#include "tests/support/golden.h"
#include "tests/support/golden_trace.h"
#include "tools/samplegame/coins.h"
#include "tools/samplegame/sample_bar.h"

namespace {

struct BarSeen {
  std::uint32_t frame = 0;
  bool placed = false, placedForBreak = false, placedForBuy = false;
  // The gate shut until the bar is complete, and fully open by the break.
  bool completed = false, gateShutBeforeComplete = true, gateOpenAtBreak = false;
  std::int32_t moneyAtStart = -1, money = -1;
  std::uint32_t caughtBy = 255;
  float shortestRope = 100.0f;
  // The repair counter showed while the bar was broken; the distributor's prompt while the buyer was near.
  bool counterShown = false, prompted = false;
  // A bonus (the sold potion) showed within 3 m of the distributor after the purchase.
  bool potionDropped = false;
  std::string trace;
  playcore_test::DevicePicture swing;
} g_bar;

// The view: from high south of the pit, looking north (the controls follow it: Left is east).
constexpr float kBarEye[3] = {49.0f, 5.5f, -27.0f};
constexpr float kBarLook[3] = {54.5f, 1.5f, -16.0f};

void BarLookFrom(CKObject* asker) {
  // Outlives the run: the service may still name it while the program ends.
  static CKCamera s_Camera;
  CKSrvCamera* service = CKSrvCamera::Get();
  if (service == nullptr) return;
  s_Camera.m_vEye = CKVector3(kBarEye[0], kBarEye[1], kBarEye[2]);
  s_Camera.m_vLookAt = CKVector3(kBarLook[0], kBarLook[1], kBarLook[2]);
  if (service->m_pCurrentCamera != &s_Camera) service->RequestCameraSwitch(asker, &s_Camera, 0.0f);
}

bool BarStandsAt(const CKHkHero* hero, const CKVector3& want) {
  return std::fabs(hero->m_position.x - want.x) < 0.1f && std::fabs(hero->m_position.z - want.z) < 0.1f;
}

// Places `hero` at `at` until it stands there; answers whether it does.
bool BarPlace(CKHkHero* hero, const CKVector3& at) {
  playcore_test::PlaceHero(hero, at);
  return BarStandsAt(hero, at);
}

// True when a bonus hook of level 1 shows within 3 m of the distributor.
bool BarBonusByDistributor() {
  for (std::uint32_t i = 0;; ++i) {
    CKBase* object = SampleLevelObject(kFamilyHook, sample::kBonusHookClass, i);
    if (object == nullptr) return false;
    if (!object->IsKindOf(CKHkBonus::kTypeId)) continue;
    auto* bonus = static_cast<CKHkBonus*>(object);
    if (bonus->IsGone() || bonus->m_pNode == nullptr || !bonus->m_pNode->IsKindOf(CSGMovable::kTypeId)) continue;
    const CKMatrix* world = static_cast<CSGMovable*>(bonus->m_pNode)->GetWorldMatrix();
    const float dx = world->pos.x - sample::kDistributorAt[0], dz = world->pos.z - sample::kDistributorAt[2];
    if (dx * dx + dz * dz < 9.0f) return true;
  }
}

class BarGame : public CKZqGameManager {
  K_CLASS(BarGame, CKZqGameManager, kFamilyLogic, 335)
 public:
  void Update(CKClock* frame) override {
    CKZqGameManager::Update(frame);
    CKGrpHero* team = playcore_test::LevelOneHeroTeam(this);
    auto* bar = playcore_test::SampleHookAs<CKHkBar>(sample::kBarClass);
    auto* distributor = playcore_test::SampleHookAs<CKHkBonusDistributor>(sample::kDistributorClass);
    CKHkHero* zero = team ? team->GetHero(0) : nullptr;
    CKHkHero* one = team ? team->GetHero(1) : nullptr;
    if (bar == nullptr || distributor == nullptr || zero == nullptr || one == nullptr) return;
    const CKVector3 rim{51.2f, 0.0f, -16.0f}, aside{46.0f, 0.0f, -12.0f}, shop{47.0f, 0.0f, -17.6f};
    if (!g_bar.placed) {
      // Hero 0 on the rim; the followers wait west of it.
      bool placed = BarPlace(zero, rim);
      placed = BarPlace(one, aside) && placed;
      if (CKHkHero* two = team->GetHero(2)) placed = BarPlace(two, CKVector3{45.0f, 0.0f, -12.0f}) && placed;
      one->SetFollowerWaiting(true);
      if (CKHkHero* two = team->GetHero(2)) two->SetFollowerWaiting(true);
      if (!placed) return;
      g_bar.placed = true;
      g_bar.moneyAtStart = GetMoney();
      // The bar sleeps in the level's other runs: this one wakes it.
      bar->OnOwnerActivated(sample::kBarOwner);
    }
    const std::uint32_t n = ++g_bar.frame;
    BarLookFrom(this);
    if (n >= sample::kBarBreakPlaceFrame && !g_bar.placedForBreak) {
      // Hero 1 on the rim, hero 0 aside: both wait there (hero 1 leads once the game switches to it).
      g_bar.placedForBreak = BarPlace(one, rim) && BarPlace(zero, aside);
      zero->SetFollowerWaiting(true);
    }
    if (n >= sample::kBarBuyPlaceFrame && !g_bar.placedForBuy) g_bar.placedForBuy = BarPlace(one, shop);
    if (bar->m_u32HoldPhase == CKHkBar::kCatching && g_bar.caughtBy == 255 && bar->m_pHero)
      g_bar.caughtBy = bar->m_pHero->GetTeamIndex();
    if (CKHkDoor* gate = playcore_test::SampleHookAs<CKHkDoor>(sample::kDoorClass, sample::kBarGateDoor)) {
      g_bar.completed = g_bar.completed || bar->m_u32WindingState == CKHkBar::kComplete;
      if (!g_bar.completed && !gate->IsClosed()) g_bar.gateShutBeforeComplete = false;
      if (n == sample::kBarBreakPlaceFrame) g_bar.gateOpenAtBreak = gate->m_fOpening >= gate->m_fMaxOpening;
    }
    if (bar->m_u32HoldPhase == CKHkBar::kHanging) g_bar.shortestRope = std::fmin(g_bar.shortestRope, bar->m_fRopeLength);
    if (g_bar.swing.pixels.empty() && bar->m_u32HoldPhase == CKHkBar::kHanging &&
        bar->m_fRopeLength <= 0.5f * (sample::kBarRestLength + sample::kBarCompleteLength))
      g_bar.swing.Read();
    if (bar->m_u32HoldPhase == CKHkBar::kBroken && bar->m_pCounter && bar->m_pCounter->GetNode() != nullptr)
      g_bar.counterShown = true;
    if (distributor->m_pPrompt != nullptr) g_bar.prompted = true;
    if (g_bar.placedForBuy && !g_bar.potionDropped) g_bar.potionDropped = BarBonusByDistributor();
    g_bar.money = GetMoney();
    char line[256];
    std::snprintf(line, sizeof line,
                  "frame=%u hold=%u winding=%u rope=%.4f a0=%.4f a1=%.4f remaining=%u items=%u\n", n,
                  bar->m_u32HoldPhase, bar->m_u32WindingState, bar->m_fRopeLength, bar->m_afAngles[0],
                  bar->m_afAngles[1], bar->m_u32Remaining, distributor->m_u8Remaining);
    g_bar.trace += line;
  }
};

struct SampleBar : playcore_test::FixedClockSample, ::testing::WithParamInterface<bool> {
  void SetUp() override {
    if (GetParam()) PLAYCORE_REQUIRE_GL();
    if (GetParam() && playcore_test::UpdatingGoldens()) GTEST_SKIP() << "the goldens are the software device's";
    WalkHero();
    FixedClockSample::SetUp();
    g_bar = BarSeen{};
    d3d9::SetDeviceBackend(GetParam() ? d3d9::DeviceBackend::Gl : d3d9::DeviceBackend::Software);
  }
};

TEST_P(SampleBar, TheHeroWindsTheBarHeroOneBreaksItTheRepairIsPaidAndTheDistributorSells) {
  const std::string log = PlayLogged<BarGame>(sample::BarScript(), sample::kBarFrames, "info,meca=info");
  ASSERT_TRUE(g_bar.placed) << "the heroes never stood in place\n" << log;
  ASSERT_GE(g_bar.frame, sample::kBarBuyPlaceFrame) << "the run ended early";
  playcore_test::ExpectLinesInOrder(log, {"bar 0: caught", "bar 0: complete", "bar 0: caught", "bar 0: broken",
                                          "bar 0: repaired", "distributor 0: item 2 sold"});
  EXPECT_TRUE(g_bar.gateShutBeforeComplete);
  EXPECT_TRUE(g_bar.gateOpenAtBreak) << "the completed list opens the gate";
  EXPECT_TRUE(g_bar.placedForBreak);
  EXPECT_TRUE(g_bar.placedForBuy);
  EXPECT_EQ(g_bar.caughtBy, 0u);
  EXPECT_TRUE(g_bar.counterShown);
  EXPECT_TRUE(g_bar.prompted);
  EXPECT_TRUE(g_bar.potionDropped) << "the sold item drops its potion";
  EXPECT_NEAR(g_bar.shortestRope, sample::kBarCompleteLength, 1e-4f);
  EXPECT_EQ(g_bar.moneyAtStart - g_bar.money,
            static_cast<std::int32_t>(sample::kBarRepairCost + sample::kDistributorPrice));
  EXPECT_TRUE(playcore_test::MatchesPicture("sample_bar_swing", g_bar.swing, GetParam()));
  if (!GetParam()) EXPECT_TRUE(playcore_test::MatchesGoldenTrace("bar", g_bar.trace));
}

INSTANTIATE_TEST_SUITE_P(Devices, SampleBar, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "OpenGL" : "Software"; });

}  // namespace
