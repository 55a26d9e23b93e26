// Level 1's cable car on the fixed 16 ms frame clock: the test puts the heroes west of the
// boarding detector once sector 1's floor is in; the sample writer's cable_car.script walks
// hero 0 east into it. The car leads the hero into the cabin, shuts gate 1, seats it, opens
// gate 2 and crosses the ravine with a swaying cabin; at the far end hero 0 jumps off onto the
// far side and the empty car runs back to its start. The state lines come in order and the
// pictures (boarded, midway, landed) match on both devices. The towed car beside it: hero 0
// boards, the game switches to hero 1, which grabs the rope with the action control and pulls
// the car up its cable walking east (the sample writer's towed_car.script); when it lets go the
// car rolls back to its departure mark. The picture with the rope stretched matches on both
// devices.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "game/flow/sample_hook.h"
#include "game/flow/zq_game_manager.h"
#include "game/hero/grp_hero.h"
#include "game/hero/hk_hero.h"
#include "game/mechanisms/telepher.h"
#include "gfx/core/d3d9/driver.h"
#include "platform/d3d9/d3d9_test.h"
#include "tests/app/scripted_sample.h"
#include "tests/support/gl_required.h"
#include "tests/support/golden.h"
#include "tools/samplegame/sample_cable_car.h"

namespace {

// Where the test puts heroes 1 and 2, behind hero 0; the airlock, where they wait for sector 1.
const CKVector3 kCableCarTeamStart[3] = {{sample::kCableCarHeroStart[0], sample::kCableCarHeroStart[1],
                                          sample::kCableCarHeroStart[2]},
                                         {47.5f, 0.1f, 2.5f},
                                         {47.5f, 0.1f, 5.5f}};
const CKVector3 kCableCarAirlock{11.0f, 0.1f, 0.0f};

struct CableCarPicture {
  std::vector<std::uint32_t> pixels;
  int width = 0, height = 0;
  void Take() { pixels = playcore_test::ReadDeviceBackBuffer(GfxD3D9GetDriver()->m_pDevice, &width, &height); }
};

struct CableCarSeen {
  std::uint32_t frame = 0, placedAt = 0;
  bool placed = false;
  bool rode = false;             // hero 0 was seated on the car
  float swayMax = 0.0f;          // the cabin's largest tilt from upright while travelling (1 - up.y)
  float heroAtEnd[3] = {};
  float carAtEnd = -1.0f;        // the car's parameter at the end
  std::uint8_t stateAtEnd = 255;
  std::uint32_t arrivalSounds = 0;
  CableCarPicture boarded, midway, landed;
} g_cableCar;

CKHkTelepher* CableCar() { return playcore_test::SampleHookAs<CKHkTelepher>(sample::kCableCarHookClass); }

bool CableCarNear(const CKHkHero* hero, const CKVector3& at) {
  const float dx = hero->m_position.x - at.x, dz = hero->m_position.z - at.z;
  return dx * dx + dz * dz <= 0.25f;
}

class CableCarGame : public CKZqGameManager {
  K_CLASS(CableCarGame, CKZqGameManager, kFamilyLogic, 335)
 public:
  void Update(CKClock* frame) override {
    CKZqGameManager::Update(frame);
    CKGrpHero* team = playcore_test::LevelOneHeroTeam(this);
    if (team == nullptr) return;
    CKHkHero* hero = team->GetHero(0);
    CKHkTelepher* car = CableCar();
    if (hero == nullptr || car == nullptr) return;
    const std::uint32_t n = g_cableCar.frame++;
    if (!g_cableCar.placed) {
      // Sector 1's floor streams in with the sector: until it is there the team waits in the airlock.
      for (std::uint8_t i = 0; i < 3; ++i)
        if (CKHkHero* h = team->GetHero(i)) playcore_test::PlaceHero(h, kCableCarTeamStart[i]);
      if (CableCarNear(hero, kCableCarTeamStart[0])) {
        g_cableCar.placed = true;
        g_cableCar.placedAt = n;
      } else {
        for (std::uint8_t i = 0; i < 3; ++i)
          if (CKHkHero* h = team->GetHero(i)) playcore_test::PlaceHero(h, kCableCarAirlock);
      }
      return;
    }
    if (car->m_pRider == hero && car->RiderOnCar()) g_cableCar.rode = true;
    const float length = car->GetCurveLength();
    if (car->GetState() == CKHkTelepher::kTravel) {
      g_cableCar.swayMax = std::max(g_cableCar.swayMax, 1.0f - car->GetCarAxis(1).y);
      if (g_cableCar.boarded.pixels.empty()) g_cableCar.boarded.Take();
      if (g_cableCar.midway.pixels.empty() && car->m_fParameter >= 0.5f * length) g_cableCar.midway.Take();
    }
    // Landed: the first frame hero 0 stands free on the far side.
    if (g_cableCar.landed.pixels.empty() && g_cableCar.rode && car->m_pRider == nullptr &&
        hero->m_position.x > sample::kCableCarRavineX1)
      g_cableCar.landed.Take();
    g_cableCar.heroAtEnd[0] = hero->m_position.x;
    g_cableCar.heroAtEnd[1] = hero->m_position.y;
    g_cableCar.heroAtEnd[2] = hero->m_position.z;
    g_cableCar.carAtEnd = car->m_fParameter;
    g_cableCar.stateAtEnd = car->GetState();
    g_cableCar.arrivalSounds = car->m_u32ArrivalSounds;
  }
};

struct SampleCableCar : playcore_test::FixedClockSample, ::testing::WithParamInterface<bool> {
  void SetUp() override {
    if (GetParam()) PLAYCORE_REQUIRE_GL();
    if (GetParam() && playcore_test::UpdatingGoldens()) GTEST_SKIP() << "the goldens are the software device's";
    WalkHero();
    FixedClockSample::SetUp();
    g_cableCar = CableCarSeen{};
    d3d9::SetDeviceBackend(GetParam() ? d3d9::DeviceBackend::Gl : d3d9::DeviceBackend::Software);
  }
};

TEST_P(SampleCableCar, HeroZeroRidesOverTheRavineAndTheEmptyCarRunsBack) {
  const std::string log =
      PlayLogged<CableCarGame>(sample::CableCarScript(), sample::kCableCarFrames, "warn,mechanisms=debug");
  ASSERT_TRUE(g_cableCar.placed) << "sector 1's floor never came in";
  playcore_test::ExpectLinesInOrder(log, {"cable car 0: idle -> boarding", "cable car 0: boarding -> travel",
                                          "cable car 0: travel -> arrival", "cable car 0: arrival -> idle"});
  EXPECT_TRUE(g_cableCar.rode) << "hero 0 was never seated on the car\n" << log;
  EXPECT_GT(g_cableCar.swayMax, 0.01f) << "the cabin hung straight all the way";
  EXPECT_EQ(g_cableCar.arrivalSounds, 1u);
  // Hero 0 stands on the far side, at the landing point; the car is back at its start.
  EXPECT_GT(g_cableCar.heroAtEnd[0], sample::kCableCarRavineX1);
  EXPECT_NEAR(g_cableCar.heroAtEnd[0], sample::kCableCarLanding[0], 0.3f);
  EXPECT_NEAR(g_cableCar.heroAtEnd[1], 0.0f, 0.1f) << "on the far side's ground";
  EXPECT_NEAR(g_cableCar.heroAtEnd[2], sample::kCableCarLanding[2], 0.3f);
  EXPECT_EQ(g_cableCar.stateAtEnd, CKHkTelepher::kIdle);
  EXPECT_EQ(g_cableCar.carAtEnd, 0.0f);
  ASSERT_FALSE(g_cableCar.boarded.pixels.empty());
  ASSERT_FALSE(g_cableCar.midway.pixels.empty());
  ASSERT_FALSE(g_cableCar.landed.pixels.empty());
  const bool gl = GetParam();
  for (const auto& [name, picture] : {std::pair{"sample_cable_car_boarded", &g_cableCar.boarded},
                                      std::pair{"sample_cable_car_midway", &g_cableCar.midway},
                                      std::pair{"sample_cable_car_landed", &g_cableCar.landed}})
    EXPECT_TRUE(playcore_test::MatchesDeviceGolden(name, picture->pixels, picture->width, picture->height, gl));
}

struct TowedCarSeen {
  bool placed = false;
  std::uint32_t pulledFrames = 0;  // frames hero 1 held the rope
  float highest = 0.0f;            // the car's largest parameter
  float atEnd = -1.0f;
  bool riderAboard = false;        // hero 0 still in the car at the end
  CableCarPicture pull;
} g_towed;

CKHkTelepherTowed* TowedCar() {
  return playcore_test::SampleHookAs<CKHkTelepherTowed>(sample::kTowedCarHookClass);
}

class TowedCarGame : public CKZqGameManager {
  K_CLASS(TowedCarGame, CKZqGameManager, kFamilyLogic, 335)
 public:
  void Update(CKClock* frame) override {
    CKZqGameManager::Update(frame);
    CKGrpHero* team = playcore_test::LevelOneHeroTeam(this);
    if (team == nullptr) return;
    CKHkHero* rider = team->GetHero(0);
    CKHkTelepherTowed* car = TowedCar();
    if (rider == nullptr || car == nullptr) return;
    if (!g_towed.placed) {
      const CKVector3 starts[3] = {{sample::kTowedCarRiderStart[0], sample::kTowedCarRiderStart[1], sample::kTowedCarRiderStart[2]},
                                   {sample::kTowedCarPullerStart[0], sample::kTowedCarPullerStart[1], sample::kTowedCarPullerStart[2]},
                                   {45.0f, 0.1f, -7.0f}};
      for (std::uint8_t i = 0; i < 3; ++i)
        if (CKHkHero* h = team->GetHero(i)) playcore_test::PlaceHero(h, starts[i]);
      if (CableCarNear(rider, starts[0])) {
        g_towed.placed = true;
      } else {
        for (std::uint8_t i = 0; i < 3; ++i)
          if (CKHkHero* h = team->GetHero(i)) playcore_test::PlaceHero(h, kCableCarAirlock);
      }
      return;
    }
    if (car->m_pPuller != nullptr) {
      ++g_towed.pulledFrames;
      if (g_towed.pull.pixels.empty() && car->m_fLastPitch > 1.3f) g_towed.pull.Take();
    }
    g_towed.highest = std::max(g_towed.highest, car->m_fParameter);
    g_towed.atEnd = car->m_fParameter;
    g_towed.riderAboard = car->m_pRider == rider && car->RiderOnCar();
  }
};

struct SampleTowedCar : playcore_test::FixedClockSample, ::testing::WithParamInterface<bool> {
  void SetUp() override {
    if (GetParam()) PLAYCORE_REQUIRE_GL();
    if (GetParam() && playcore_test::UpdatingGoldens()) GTEST_SKIP() << "the goldens are the software device's";
    WalkHero();
    FixedClockSample::SetUp();
    g_towed = TowedCarSeen{};
    d3d9::SetDeviceBackend(GetParam() ? d3d9::DeviceBackend::Gl : d3d9::DeviceBackend::Software);
  }
};

// Hero 0 boards with the action control (which also strikes) and the game switches to hero 1 at
// the handle: hero 1 grabs the rope on its own press, not on hero 0's, pulls the car up and lets go.
TEST_P(SampleTowedCar, HeroOnePullsTheCarUpAndItRollsBackWhenLetGo) {
  const std::string log =
      PlayLogged<TowedCarGame>(sample::TowedCarScript(), sample::kTowedCarFrames, "warn,mechanisms=debug");
  ASSERT_TRUE(g_towed.placed) << "sector 1's floor never came in";
  playcore_test::ExpectLinesInOrder(log, {"towed car 1: idle -> boarding", "towed car 1: boarding -> travel",
                                          "towed car 1: puller hero 1", "towed car 1: let go"});
  const float mark = 0.3f + CKHkTelepher::kDepartureOffset;
  EXPECT_GT(g_towed.pulledFrames, 60u) << log;
  EXPECT_GT(g_towed.highest, mark + 2.0f) << "hero 1 pulled the car up its cable";
  EXPECT_FLOAT_EQ(g_towed.atEnd, mark) << "let go, the car rolled back to its departure mark";
  EXPECT_TRUE(g_towed.riderAboard);
  ASSERT_FALSE(g_towed.pull.pixels.empty()) << "the rope was never stretched";
  EXPECT_TRUE(playcore_test::MatchesDeviceGolden("sample_towed_car_pull", g_towed.pull.pixels, g_towed.pull.width,
                                                 g_towed.pull.height, GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Devices, SampleTowedCar, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "OpenGL" : "Software"; });

INSTANTIATE_TEST_SUITE_P(Devices, SampleCableCar, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "OpenGL" : "Software"; });

}  // namespace
