// Level 1's bird cages (the sample writer's birds.script, on the fixed 16 ms frame clock): hero 0
// is placed south of the first cage (3 birds) and strikes twice, is placed at the second cage
// (which sends the first cage's hook back to the pool) and back at the first, which comes back
// with the one bird it still holds; then it empties the first, second and third cages. Each
// release logs the freed count, the last the emptied zone; a freed bird rises from the cage and
// flies off along the zone's path. A line a frame (each cage hook's beacon and birds, each flying
// bird's state and position) matches tests/golden/birds.trace, and a picture of the first freed
// bird rising matches sample_bird_freed.png on both devices.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "core/objects/updatable.h"
#include "game/flow/zq_game_manager.h"
#include "game/hero/grp_hero.h"
#include "game/hero/hk_hero.h"
#include "game/mechanisms/bird_cage.h"
#include "platform/d3d9/d3d9_test.h"
#include "render/sg_hierarchy.h"
#include "tests/app/scripted_sample.h"
#include "tests/support/gl_required.h"
#include "tests/support/golden.h"
#include "tests/support/golden_trace.h"
#include "tools/samplegame/sample_bird_cages.h"

namespace {

// Where hero 0 is placed (at the frame given): south of a cage, facing it, and again shortly before
// each strike (a strike may turn him towards another target).
struct BirdsStand {
  std::uint32_t from;
  std::uint32_t cage;
};
constexpr BirdsStand kBirdsStands[] = {{0, 0},   {80, 0},  {200, 1}, {300, 0}, {400, 0},
                                       {500, 1}, {600, 1}, {660, 1}, {800, 2}, {860, 2}};
// The picture is taken this many frames after the first bird took wing.
constexpr std::uint32_t kBirdsPictureDelay = 24;

struct BirdsSeen {
  std::uint32_t frame = 0;
  std::uint32_t firstFlight = 0;     // frame + 1 of the first flying bird's wake, 0 before it
  std::uint32_t backWithOne = 0;     // the first cage came back holding its one bird
  std::uint32_t maxFlying = 0;       // flying birds awake at once
  float highestBird = 0.0f;          // the highest a flying bird flew
  std::string trace;
  playcore_test::DevicePicture picture;
} g_birds;

bool BirdsAwake(const CKLifeObject* hook) { return (hook->m_u32Flags & kLifeAsleep) == 0; }

class BirdsGame : public CKZqGameManager {
  K_CLASS(BirdsGame, CKZqGameManager, kFamilyLogic, 335)
 public:
  void Update(CKClock* frame) override {
    CKZqGameManager::Update(frame);
    CKGrpHero* team = playcore_test::LevelOneHeroTeam(this);
    CKHkHero* hero = team ? team->GetHero(0) : nullptr;
    if (hero == nullptr) return;
    const std::uint32_t n = g_birds.frame++;
    for (const BirdsStand& stand : kBirdsStands)
      if (n == stand.from) {
        const float* at = sample::kBirdCagePoints[stand.cage];
        playcore_test::PlaceHero(hero, CKVector3{at[0], 0.0f, at[1] - 0.9f});
      }
    char line[160];
    std::snprintf(line, sizeof line, "frame=%u", n);
    g_birds.trace += line;
    for (std::uint32_t i = 0; i < sample::kBirdCageCount; ++i) {
      auto* cage = playcore_test::SampleHookAs<CKHkZqBirdCage>(sample::kBirdCageHookClass, i);
      if (cage == nullptr) continue;
      const int beacon = BirdsAwake(cage) ? static_cast<int>(cage->m_BeaconRef.m_u16Index) : -1;
      std::snprintf(line, sizeof line, " cage%u=%d birds%u=%u", i, beacon, i, cage->m_u8BirdCount);
      g_birds.trace += line;
      if (n > 300 && n < 400 && beacon == 0 && cage->m_u8BirdCount == 1) g_birds.backWithOne = n;
    }
    std::uint32_t flying = 0;
    for (std::uint32_t i = 0; i < sample::kFlyingBirdCount; ++i) {
      auto* bird = playcore_test::SampleHookAs<CKHkZqBird>(sample::kBirdHookClass, i);
      if (bird == nullptr) continue;
      const CKVector3 at = bird->NodePosition();
      const bool awake = BirdsAwake(bird);
      std::snprintf(line, sizeof line, " bird%u=%d x%u=%.3f y%u=%.3f z%u=%.3f", i, awake ? bird->m_u8State : -1, i,
                    at.x, i, at.y, i, at.z);
      g_birds.trace += line;
      if (!awake) continue;
      ++flying;
      if (at.y > g_birds.highestBird) g_birds.highestBird = at.y;
      if (g_birds.firstFlight == 0) g_birds.firstFlight = n + 1;
    }
    g_birds.trace += "\n";
    if (flying > g_birds.maxFlying) g_birds.maxFlying = flying;
    if (g_birds.firstFlight != 0 && n + 1 == g_birds.firstFlight + kBirdsPictureDelay) g_birds.picture.Read();
  }
};

struct SampleBirdCages : playcore_test::FixedClockSample, ::testing::WithParamInterface<bool> {
  void SetUp() override {
    if (GetParam()) PLAYCORE_REQUIRE_GL();
    if (GetParam() && playcore_test::UpdatingGoldens()) GTEST_SKIP() << "the goldens are the software device's";
    WalkHero();
    FixedClockSample::SetUp();
    g_birds = BirdsSeen{};
    d3d9::SetDeviceBackend(GetParam() ? d3d9::DeviceBackend::Gl : d3d9::DeviceBackend::Software);
  }
};

TEST_P(SampleBirdCages, TheHeroFreesEveryBirdAndTheCountsSurviveWalkingAway) {
  const std::string log = PlayLogged<BirdsGame>(sample::BirdsScript(), sample::kBirdsFrames, "warn,meca=info");
  playcore_test::ExpectLinesInOrder(log, {"birds: freed 1 of 6", "birds: freed 2 of 6", "birds: freed 3 of 6",
                                          "birds: freed 4 of 6", "birds: freed 5 of 6", "birds: freed 6 of 6",
                                          "birds: zone 0 emptied"});
  EXPECT_NE(g_birds.backWithOne, 0u) << "the first cage came back with the bird it still held";
  EXPECT_GT(g_birds.highestBird, 6.0f) << "the freed birds flew up along the path";
  EXPECT_EQ(g_birds.maxFlying, sample::kFlyingBirdCount) << "both flying birds were out at once";
  EXPECT_TRUE(playcore_test::MatchesPicture("sample_bird_freed", g_birds.picture, GetParam()));
  EXPECT_TRUE(playcore_test::MatchesGoldenTrace("birds", g_birds.trace));
}

INSTANTIATE_TEST_SUITE_P(Devices, SampleBirdCages, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "OpenGL" : "Software"; });

}  // namespace
