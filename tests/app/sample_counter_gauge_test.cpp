// Level 1's pressure plate on the fixed 16 ms frame clock. Hero 0 stands at the content view,
// then is placed on the plate: the hero activator turns true (logged), its true list shows the
// gauge of the counter with display and the 10 s time counter runs; the pie fills with the
// counter. Pictures from south of the plate just after the gauge has faded in and once the
// counter passes 5 s are goldens on both devices. The hero then steps off: the activator turns
// false (logged), the counter stops and the gauge fades out and gives its node back.
// Beside the start the potion spawner places its potion at once; hero 0 walks into it and takes
// it: the key-6 bonus starts the level potion, during which the spawner places nothing. The game
// manager ends the potion (its message 0x26D2's end) and the spawner places it again once its
// 3 s delay has passed (all logged).
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "camera/camera_service.h"
#include "camera/camera_tracks.h"
#include "fx/counter_gauge.h"
#include "game/flow/sample_hook.h"
#include "game/flow/zq_game_manager.h"
#include "game/hero/hk_hero.h"
#include "game/mechanisms/counter_display.h"
#include "game/mechanisms/hero_activator.h"
#include "input_logic/counter.h"
#include "platform/d3d9/d3d9_test.h"
#include "tests/app/scripted_sample.h"
#include "tests/support/gl_required.h"
#include "tests/support/golden.h"
#include "tools/samplegame/pressure_plate.h"
#include "tools/samplegame/sample_potion.h"

namespace {

// Held at the content view, then on the plate from kOnFrom, off it again from kOffFrom.
constexpr std::uint32_t kOnFrom = 40;
constexpr std::uint32_t kOffFrom = 380;
constexpr std::uint32_t kFrames = 460;
// The view: the eye above the gauge and north-west of it, looking down at it (clear of the
// blocs south of the plate and below the title banner).
constexpr float kGaugeEye[3] = {-1.5f, sample::kPlateGaugeHeight + 2.0f, 2.2f};  // from the plate's centre
constexpr float kGaugeLook[3] = {0.0f, sample::kPlateGaugeHeight + 0.5f, 0.0f};

struct GaugeSeen {
  std::uint32_t frame = 0;
  std::uint32_t heldFrom = 0;      // the first frame the gauge's node was taken
  float elapsedOn = 0.0f;          // the counter's time when the hero stepped off
  float elapsedAfter = -1.0f;      // and at the end
  bool runningAfter = true;
  float fractionHigh = 0.0f;
  bool fadedOut = false;           // the node went through its fade-out
  bool givenBack = false;          // and was free again at the end
  std::uint8_t alphaSteady = 0;
  playcore_test::DevicePicture start, half;
} g_gauge;

CKHkCounterWithDisplay* PlateCounter() {
  CKBase* object = SampleLevelObject(kFamilyHook, sample::kCounterDisplayClass, 0);
  return object != nullptr && object->IsKindOf(CKHkCounterWithDisplay::kTypeId) ? static_cast<CKHkCounterWithDisplay*>(object)
                                                                                 : nullptr;
}

CKCounterNodeFx* PlateGaugeNode() {
  CKBase* object = SampleLevelObject(kFamilyLogic, sample::kCounterNodeFxClass, 0);
  return object != nullptr && object->IsKindOf(CKCounterNodeFx::kTypeId) ? static_cast<CKCounterNodeFx*>(object)
                                                                          : nullptr;
}

class GaugeGame : public CKZqGameManager {
  K_CLASS(GaugeGame, CKZqGameManager, kFamilyLogic, 335)
 public:
  void Update(CKClock* frame) override {
    CKZqGameManager::Update(frame);
    if (GetCurrentLevel() != 1) return;
    ++g_gauge.frame;
    const float* plate = sample::kPlateAt;
    if (g_gauge.frame < kOnFrom || g_gauge.frame >= kOffFrom) {
      playcore_test::HoldHeroAtContentView(this);
    } else if (CKHkHero* hero = playcore_test::HeroZero(this)) {
      const CKVector3 on(plate[0], plate[1] + 0.1f, plate[2]);
      const CKVector3* at = hero->GetPosition();
      if (at == nullptr || std::fabs(at->x - on.x) > 0.3f || std::fabs(at->z - on.z) > 0.3f)
        playcore_test::PlaceHeroZero(this, on);
    }
    Watch();
    SteerCamera();
  }

 private:
  void Watch() {
    CKHkCounterWithDisplay* counter = PlateCounter();
    CKCounterNodeFx* node = PlateGaugeNode();
    if (counter == nullptr || node == nullptr || counter->m_pCounter == nullptr || counter->m_pGauge == nullptr ||
        !counter->m_pCounter->IsKindOf(CKTimeCounter::kTypeId))
      return;
    const auto* time = static_cast<const CKTimeCounter*>(counter->m_pCounter);
    const CKCounterFxData* data = counter->m_pGauge;
    if (g_gauge.heldFrom == 0 && data->GetNode() == node) g_gauge.heldFrom = g_gauge.frame;
    if (data->GetNode() == node) g_gauge.fractionHigh = std::fmax(g_gauge.fractionHigh, data->GetFraction());
    if (g_gauge.frame == kOffFrom - 1) {
      g_gauge.elapsedOn = time->GetElapsed();
      g_gauge.alphaSteady = node->GetAlpha();
    }
    if (g_gauge.frame > kOffFrom && node->GetState() == CKCounterNodeFx::kFadeOut && node->IsTaken())
      g_gauge.fadedOut = true;
    if (g_gauge.frame == kFrames - 1) {
      g_gauge.elapsedAfter = time->GetElapsed();
      g_gauge.runningAfter = time->IsRunning();
      g_gauge.givenBack = !node->IsTaken() && data->GetNode() == nullptr;
    }
    // The start picture once the 0.3 s fade-in is over, the half picture past 5 s.
    if (g_gauge.heldFrom != 0 && g_gauge.frame == g_gauge.heldFrom + 25) g_gauge.start.Read();
    if (g_gauge.half.pixels.empty() && g_gauge.frame < kOffFrom && time->GetElapsed() >= 5.0f) g_gauge.half.Read();
  }

  void SteerCamera() {
    CKSrvCamera* service = CKSrvCamera::Get();
    if (service == nullptr || g_gauge.frame < kOnFrom) return;
    const float* plate = sample::kPlateAt;
    s_Camera.m_vEye = CKVector3(plate[0] + kGaugeEye[0], plate[1] + kGaugeEye[1], plate[2] + kGaugeEye[2]);
    s_Camera.m_vLookAt = CKVector3(plate[0] + kGaugeLook[0], plate[1] + kGaugeLook[1], plate[2] + kGaugeLook[2]);
    if (service->m_pCurrentCamera != &s_Camera) service->RequestCameraSwitch(this, &s_Camera, 0.0f);
  }
  // Outlives the run: the service may still name it while the program ends.
  static inline CKCamera s_Camera;
};

struct SampleCounterGauge : playcore_test::FixedClockSample, ::testing::WithParamInterface<bool> {
  void SetUp() override {
    if (GetParam()) PLAYCORE_REQUIRE_GL();
    if (GetParam() && playcore_test::UpdatingGoldens()) GTEST_SKIP() << "the goldens are the software device's";
    g_gauge = GaugeSeen{};
    WalkHero();
    FixedClockSample::SetUp();
    d3d9::SetDeviceBackend(GetParam() ? d3d9::DeviceBackend::Gl : d3d9::DeviceBackend::Software);
  }
};

TEST_P(SampleCounterGauge, StandingOnThePlateRunsTheGaugeAndSteppingOffFadesItOut) {
  const std::string log = PlayLogged<GaugeGame>("", kFrames, "warn,mechanisms=debug");
  playcore_test::ExpectLinesInOrder(log, {"hero activator 0: true", "hero activator 0: false"});
  ASSERT_GT(g_gauge.heldFrom, kOnFrom) << "the gauge shows once the hero stands on the plate";
  EXPECT_LT(g_gauge.heldFrom, kOnFrom + 10);
  // The counter ran while the hero stood there (about 5.3 s of 16 ms frames), and stopped.
  EXPECT_GT(g_gauge.elapsedOn, 5.0f);
  EXPECT_LT(g_gauge.elapsedOn, 5.6f);
  EXPECT_FALSE(g_gauge.runningAfter);
  EXPECT_GT(g_gauge.fractionHigh, 0.5f) << "the pie fills with the counter";
  EXPECT_EQ(g_gauge.alphaSteady, 255);
  EXPECT_TRUE(g_gauge.fadedOut);
  EXPECT_TRUE(g_gauge.givenBack) << "the node is free again after its fade-out";
  EXPECT_TRUE(playcore_test::MatchesPicture("sample_counter_gauge_start", g_gauge.start, GetParam()));
  EXPECT_TRUE(playcore_test::MatchesPicture("sample_counter_gauge_half", g_gauge.half, GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Devices, SampleCounterGauge, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "OpenGL" : "Software"; });

// The potion: hero 0 is held at the content view, stands on the potion from kTakeFrom to
// kTakeUntil, then is held at the content view again (2.5 from the potion, beyond its reach).
constexpr std::uint32_t kTakeFrom = 60, kTakeUntil = 70, kPotionEndAt = 120, kPotionFrames = 300;
std::uint32_t g_potionFrame = 0;

class PotionGame : public CKZqGameManager {
  K_CLASS(PotionGame, CKZqGameManager, kFamilyLogic, 335)
 public:
  void Update(CKClock* frame) override {
    CKZqGameManager::Update(frame);
    if (GetCurrentLevel() != 1) return;
    ++g_potionFrame;
    if (g_potionFrame == kPotionEndAt) EndPotion();
    if (g_potionFrame >= kTakeFrom && g_potionFrame < kTakeUntil)
      playcore_test::PlaceHeroZero(this, CKVector3(sample::kPotionAt[0], -2.7f, sample::kPotionAt[2]));
    else
      playcore_test::HoldHeroAtContentView(this);
  }
};

struct SamplePotionSpawner : playcore_test::FixedClockSample {
  void SetUp() override {
    g_potionFrame = 0;
    WalkHero();
    FixedClockSample::SetUp();
  }
};

TEST_F(SamplePotionSpawner, TheTakenPotionIsPlacedAgainAfterItsDelay) {
  const std::string log = PlayLogged<PotionGame>("", kPotionFrames, "warn,mechanisms=debug,meca=info");
  playcore_test::ExpectLinesInOrder(
      log, {"potion spawner 0: spawned", "potion: on", "potion: off", "potion spawner 0: spawned"});
  std::size_t lines = 0;
  for (std::size_t at = log.find("potion spawner 0: spawned"); at != std::string::npos;
       at = log.find("potion spawner 0: spawned", at + 1))
    ++lines;
  EXPECT_EQ(lines, 2u) << "once at the start, once after the potion was taken";
}

}  // namespace
