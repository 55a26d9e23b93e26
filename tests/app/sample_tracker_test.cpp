// Level 1's tracker manager on the fixed 16 ms frame clock: hero 0 stands in the first zone of
// the pair with hero 1 free beside it, and hero 1 is sent to the west marker and walks there;
// hero 0 steps over to the second zone and hero 1 is sent on to the east marker.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "game/flow/zq_game_manager.h"
#include "game/hero/grp_hero.h"
#include "game/hero/hk_hero.h"
#include "game/mechanisms/tracker_manager.h"
#include "tests/app/scripted_sample.h"
#include "tools/samplegame/sample_tracker.h"

namespace {

// Frames of the run: hero 0 moves to the second zone at kTrackerSwitch.
constexpr std::uint32_t kTrackerSwitch = 300, kTrackerRunFrames = 600;
constexpr float kTrackerLeaderAt[2][3] = {{30.0f, 0.0f, -22.0f}, {40.0f, 0.0f, -22.0f}};
constexpr float kTrackerArrived = 1.0f;

struct TrackerSeen {
  std::uint32_t frame = 0;
  bool placed = false;
  bool atMarker[2] = {false, false};  // hero 1 came within kTrackerArrived of the marker
} g_tracker;

CKVector3 TrackerPoint(const float* p) { return CKVector3{p[0], p[1], p[2]}; }

class TrackerGame : public CKZqGameManager {
  K_CLASS(TrackerGame, CKZqGameManager, kFamilyLogic, 335)
 public:
  void Update(CKClock* frame) override {
    CKZqGameManager::Update(frame);
    CKGrpHero* team = playcore_test::LevelOneHeroTeam(this);
    CKHkHero* leader = team ? team->GetHero(0) : nullptr;
    CKHkHero* follower = team ? team->GetHero(1) : nullptr;
    if (leader == nullptr || follower == nullptr) return;
    if (!g_tracker.placed) {
      // Hero 1 free beside hero 0 in the first zone; hero 2 waits out of the way.
      playcore_test::PlaceHero(leader, TrackerPoint(kTrackerLeaderAt[0]));
      playcore_test::PlaceHero(follower, CKVector3{32.0f, 0.0f, -22.0f});
      if (CKHkHero* third = team->GetHero(2)) {
        playcore_test::PlaceHero(third, CKVector3{26.0f, 0.0f, -10.0f});
        third->SetFollowerWaiting(true);
      }
      g_tracker.placed = true;
      return;
    }
    const std::uint32_t n = ++g_tracker.frame;
    if (n == kTrackerSwitch) playcore_test::PlaceHero(leader, TrackerPoint(kTrackerLeaderAt[1]));
    const std::uint32_t phase = n < kTrackerSwitch ? 0 : 1;
    const float* marker = sample::kTrackerMarkers[phase];
    const float dx = follower->m_position.x - marker[0], dz = follower->m_position.z - marker[2];
    if (std::sqrt(dx * dx + dz * dz) < kTrackerArrived) g_tracker.atMarker[phase] = true;
  }
};

struct SampleTracker : playcore_test::FixedClockSample {
  void SetUp() override {
    FixedClockSample::SetUp();
    g_tracker = TrackerSeen{};
  }
};

TEST_F(SampleTracker, TheFreeFollowerGoesToTheMarkerNearestTheLeadersZone) {
  const std::string log = PlayLogged<TrackerGame>("", kTrackerRunFrames, "info,mechanisms=debug");
  ASSERT_TRUE(g_tracker.placed) << log;
  ASSERT_GE(g_tracker.frame, kTrackerRunFrames - 10) << "the run ended early";
  playcore_test::ExpectLinesInOrder(log, {"tracker: hero 1 to marker 0", "tracker: hero 1 to marker 1"});
  EXPECT_EQ(log.find("tracker: hero 0"), std::string::npos) << "the leader is never sent";
  EXPECT_EQ(log.find("tracker: hero 2"), std::string::npos) << "hero 2 is past the manager's slots";
  EXPECT_TRUE(g_tracker.atMarker[0]) << "hero 1 walked to the west marker";
  EXPECT_TRUE(g_tracker.atMarker[1]) << "hero 1 walked on to the east marker";
}

}  // namespace
