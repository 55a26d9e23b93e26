// Level 1's follower: it walks after the tracked position around the obstacle
// box it marked in node A, and never steps into the marked cells.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "game/flow/sample_hook.h"
#include "game/flow/zq_game_manager.h"
#include "physics/navigation/path_finding.h"
#include "platform/os/log.h"
#include "tests/app/scripted_sample.h"

namespace {

// Plays level 1 under a game manager that, after its base update, samples the follower's position,
// the tracked position and the path finder's status into a shared list. The test judges the walk
// once the run is over, reading that list from its first entry to its last. Sampling begins only
// when the follower has started, so the first entry shows the side it sets out from.
struct FollowFrame {
  CKVector3 follower;
  CKVector3 tracked;
  std::uint32_t status;
};
std::vector<FollowFrame> g_frames;

class FollowedGame : public CKZqGameManager {
  K_CLASS(FollowedGame, CKZqGameManager, kFamilyLogic, 335)
 public:
  void Update(CKClock* frame) override {
    CKZqGameManager::Update(frame);
    CKBase* hook = SampleLevelObject(kFamilyHook, CKHkZqSample::kClassId, 2);
    const CKVector3* tracked = GetCurrentHeroNodePosition();
    if (!hook || !tracked || !hook->IsKindOf(CKHkZqSample::kTypeId)) return;
    const auto* sample = static_cast<CKHkZqSample*>(hook);
    // The linked object's kind is checked before the cast below, and a follower that has not
    // started adds no entry.
    if (!sample->m_pLinked || !sample->m_pLinked->IsKindOf(CKPathFindingCpnt::kTypeId) ||
        !sample->GetFollower().IsStarted())
      return;
    const auto* finder = static_cast<const CKPathFindingCpnt*>(sample->m_pLinked);
    g_frames.push_back({sample->GetFollower().GetPosition(), *tracked, finder->m_u32Status});
  }
};

using SampleFollower = playcore_test::ScriptedSample;

TEST_F(SampleFollower, WalksAfterTheTrackedPositionAroundTheObstacle) {
  // The list is global, so entries from an earlier run in the same process would otherwise be
  // judged too.
  g_frames.clear();
  os::SetLogConfigForTest("warn,navigation=debug");
  ::testing::internal::CaptureStderr();
  // Hero 0 (the tracked position) walks east from x = -50 past the obstacle.
  Play<FollowedGame>("1 key down Left\n121 key up Left\n", 300);
  const std::string log = ::testing::internal::GetCapturedStderr();
  os::SetLogConfigForTest(nullptr);
  // Stops on an empty list, because back() and front() below need at least one entry.
  ASSERT_FALSE(g_frames.empty()) << "the follower, its component and the tracked position are in place";
  const FollowFrame& last = g_frames.back();
  EXPECT_EQ(last.status, 130u);
  // Distance on the ground plane, with height left out: offsets of 0.3 and 0.4 give 0.5, right at
  // the limit.
  const float dx = last.follower.x - last.tracked.x, dz = last.follower.z - last.tracked.z;
  EXPECT_LE(std::sqrt(dx * dx + dz * dz), 0.5f) << "follower at " << last.follower.x << ", " << last.follower.z
                                                 << "; tracked at " << last.tracked.x << ", " << last.tracked.z;
  EXPECT_GT(last.tracked.x, kFollowerObstacleMax[0]) << "the tracked position ends east of the obstacle";
  EXPECT_LT(g_frames.front().follower.x, kFollowerObstacleMin[0]) << "the follower starts west of it";
  bool wentAround = false;
  for (const FollowFrame& f : g_frames) {
    const bool inBox = f.follower.x >= kFollowerObstacleMin[0] && f.follower.x <= kFollowerObstacleMax[0] &&
                       f.follower.z >= kFollowerObstacleMin[2] && f.follower.z <= kFollowerObstacleMax[2];
    EXPECT_FALSE(inBox) << "in the marked cells at " << f.follower.x << ", " << f.follower.z;
    // Frames inside the box fail above, so a passing frame strictly within the x span lies beside
    // the box in z. With a span of -2 to 2, a jump from -3 to 3 in one frame would leave this
    // false.
    if (f.follower.x > kFollowerObstacleMin[0] && f.follower.x < kFollowerObstacleMax[0]) wentAround = true;
  }
  EXPECT_TRUE(wentAround) << "the follower passed the obstacle's span";
  EXPECT_NE(log.find("navigation: follower status 130"), std::string::npos) << log;
}

}  // namespace
