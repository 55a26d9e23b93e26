// The sample's hero team: heroes 1 and 2 follow hero 0 of level 1 in
// formation over the path graph, and Tab makes the next hero current. The
// scripted team walk (the sample writer's hero_team.script: east, two
// switches, then the new leader off the drop into the hole, the followers
// after it) gives a golden per-frame trace of all three heroes: position,
// role code and leader index. The followers keep out of the cells the graph
// walls (the slope's and the platform's) on their way. On the walk that leaves
// hero 0 riding the moving platform, the followers jump up onto it, keep off
// the floor while it is more than the team's slot height above it, and come
// down again when it sinks.
#include <cmath>
#include <cstdio>
#include <string>

#include "camera/camera_service.h"
#include "game/flow/zq_game_manager.h"
#include "game/hero/grp_hero.h"
#include "game/hero/hk_hero.h"
#include "platform/os/log.h"
#include "tests/app/scripted_sample.h"
#include "tests/support/golden_trace.h"
#include "tools/samplegame/hero_walk.h"
#include "tools/samplegame/navigation.h"

namespace {

struct Seen {
  std::string trace;
  std::uint32_t frame = 0;
  std::int8_t current = -1;
  CKVector3 last[3] = {};
  std::uint8_t leaders[3] = {};
  float farthest = 0.0f;  // the largest follower distance to its leader after the first second
  bool cameraOnCurrent = false;  // the camera's target is the current hero's own node
  // Followers on the floor inside a square the path graph walls (the slope's, the platform's).
  std::string inWalled;
  bool roundSlope[3] = {};  // the hero, following, passed north of the slope's walled cells
} g_seen;

// The squares the sample's path graph walls on the floor: the slope (x -20..-15,
// z 6..10) and the platform (x -11..-9, z 7..9).
bool InWalledSquare(const CKVector3& p) {
  const bool slope = p.x > -20.0f && p.x < -15.0f && p.z > 6.0f && p.z < 10.0f;
  const bool platform = p.x > -11.0f && p.x < -9.0f && p.z > 7.0f && p.z < 9.0f;
  return p.y < 0.25f && (slope || platform);
}

CKGrpHero* TeamOf(CKZqGameManager* game) {
  CKBase* group = game->m_apGroups[1];
  if (game->GetCurrentLevel() != 1 || !group || !group->IsKindOf(CKGrpHero::kTypeId)) return nullptr;
  return static_cast<CKGrpHero*>(group);
}

class TeamGame : public CKZqGameManager {
  K_CLASS(TeamGame, CKZqGameManager, kFamilyLogic, 335)
 public:
  void Update(CKClock* frame) override {
    CKZqGameManager::Update(frame);
    CKGrpHero* team = TeamOf(this);
    if (team == nullptr || team->GetHero(2) == nullptr) return;
    const std::uint32_t n = g_seen.frame++;
    std::string line = "frame=" + std::to_string(n) + " current=" + std::to_string(team->GetCurrentIndex());
    for (std::uint8_t i = 0; i < 3; ++i) {
      const CKHkHero* hero = team->GetHero(i);
      char part[160];
      std::snprintf(part, sizeof part, " | hero=%u x=%.4f y=%.4f z=%.4f role=%u leader=%u", static_cast<unsigned>(i),
                    static_cast<double>(hero->m_position.x), static_cast<double>(hero->m_position.y),
                    static_cast<double>(hero->m_position.z), static_cast<unsigned>(hero->m_roleCode),
                    static_cast<unsigned>(hero->m_leaderIndex));
      line += part;
      const bool following = hero->m_leaderIndex != i;
      if (following && InWalledSquare(hero->m_position)) g_seen.inWalled += line + "\n";
      if (following && hero->m_position.x > -20.0f && hero->m_position.x < -15.0f && hero->m_position.z > 10.0f)
        g_seen.roundSlope[i] = true;
      g_seen.last[i] = hero->m_position;
      g_seen.leaders[i] = hero->m_leaderIndex;
      const CKHkHero* leader = team->GetHero(hero->m_leaderIndex);
      if (n > 60 && leader && leader != hero) {
        const float dx = hero->m_position.x - leader->m_position.x, dz = hero->m_position.z - leader->m_position.z;
        g_seen.farthest = std::fmax(g_seen.farthest, std::sqrt(dx * dx + dz * dz));
      }
    }
    g_seen.trace += line + "\n";
    g_seen.current = team->GetCurrentIndex();
    const CKSrvCamera* camera = CKSrvCamera::Get();
    g_seen.cameraOnCurrent = camera && team->GetCurrentHeroNode() && camera->m_pTargetNode == team->GetCurrentHeroNode();
  }
};

struct SampleHeroTeam : playcore_test::ScriptedSample {
  void SetUp() override {
    WalkHero();
    ScriptedSample::SetUp();
    g_seen = Seen{};
  }
};

TEST_F(SampleHeroTeam, TheScriptedTeamWalkMatchesTheGoldenTrace) {
  os::SetLogConfigForTest("warn,hero=info");
  ::testing::internal::CaptureStderr();
  Play<TeamGame>(sample::HeroTeamScript(), sample::kHeroTeamFrames);
  const std::string log = ::testing::internal::GetCapturedStderr();
  os::SetLogConfigForTest(nullptr);
  // Two hand-overs: hero 1, then hero 2; each old leader follows the new one.
  const std::size_t first = log.find("hero team: hero 1 is current");
  ASSERT_NE(first, std::string::npos) << log;
  EXPECT_NE(log.find("hero team: hero 2 is current", first), std::string::npos) << log;
  EXPECT_EQ(g_seen.current, 2);
  // Each hero has a node of its own: the view went with the switches to hero 2.
  EXPECT_TRUE(g_seen.cameraOnCurrent);
  for (std::uint8_t leader : g_seen.leaders) EXPECT_EQ(leader, 2);
  // The whole team went down the drop and gathered behind its leader on the
  // drawn ground of the hole (x -4..4, z 2.5..8.5, 2.8 below the floor).
  for (const CKVector3& p : g_seen.last) {
    EXPECT_NEAR(p.y, -2.8f, 0.01f) << p.x << " " << p.z;
    EXPECT_TRUE(p.x > -4.0f && p.x < 4.0f && p.z > 2.5f && p.z < 8.5f) << p.x << " " << p.z;
    const float dx = p.x - g_seen.last[2].x, dz = p.z - g_seen.last[2].z;
    EXPECT_LT(std::sqrt(dx * dx + dz * dz), 4.0f) << p.x << " " << p.z;
  }
  EXPECT_LT(g_seen.farthest, 8.0f) << "a follower lost its leader";
  // The followers find their way round the graph's walls: never on the floor
  // inside the slope's or the platform's walled cells, and heroes 0 and 2 went
  // round the slope's north side behind hero 1.
  EXPECT_EQ(g_seen.inWalled, "");
  EXPECT_TRUE(g_seen.roundSlope[0]);
  EXPECT_TRUE(g_seen.roundSlope[2]);
  EXPECT_TRUE(playcore_test::MatchesGoldenTrace("hero_team", g_seen.trace));
}

// The same walk timed otherwise: each follower still crosses the drop and
// gathers round hero 2 in the hole. The first timing leaves a follower facing
// along the edge when its path turns to the passage (it has to turn while it
// crosses); in the second one walks off the edge before it reaches the
// passage's far side (the crossing is a drop, not a walk to be put back from).
struct TeamTiming {
  unsigned secondSwitch, eastFrom, stopAt;
};

struct SampleHeroTeamTimed : SampleHeroTeam, ::testing::WithParamInterface<TeamTiming> {};

TEST_P(SampleHeroTeamTimed, TheFollowersGatherInTheHole) {
  const TeamTiming t = GetParam();
  const std::string script = sample::HeroTeamScriptTimed(t.secondSwitch, t.eastFrom, t.stopAt);
  Play<TeamGame>(script.c_str(), 600);
  ASSERT_EQ(g_seen.current, 2);
  for (std::uint8_t i = 0; i < 3; ++i) {
    const CKVector3& p = g_seen.last[i];
    EXPECT_EQ(g_seen.leaders[i], 2);
    EXPECT_NEAR(p.y, -2.8f, 0.01f) << "hero " << int(i) << " at " << p.x << " " << p.z;
    const float dx = p.x - g_seen.last[2].x, dz = p.z - g_seen.last[2].z;
    EXPECT_LT(std::sqrt(dx * dx + dz * dz), 4.0f) << "hero " << int(i) << " at " << p.x << " " << p.z;
  }
}

INSTANTIATE_TEST_SUITE_P(Timings, SampleHeroTeamTimed,
                         ::testing::Values(TeamTiming{240, 285, 450}, TeamTiming{240, 280, 340}));

// Hero 0 rides the moving platform (its top 0.5 to 1.5 above the floor) from
// about frame 290 of the ride; its followers are watched while it stands there.
struct PlatformSeen {
  bool up[3] = {};    // the follower stood on the platform's top
  bool down[3] = {};  // ...and later on the floor again, the leader still on the platform
  bool leaderHigh = false;
  std::string floorWhileHigh;  // a follower sent to the floor while the leader stood high above it
} g_platformSeen;

bool OnPlatformSquare(const CKVector3& p) { return p.x > -11.0f && p.x < -9.0f && p.z > 7.0f && p.z < 9.0f; }

class PlatformGame : public CKZqGameManager {
  K_CLASS(PlatformGame, CKZqGameManager, kFamilyLogic, 335)
 public:
  void Update(CKClock* frame) override {
    CKZqGameManager::Update(frame);
    CKGrpHero* team = TeamOf(this);
    const CKHkHero* leader = team ? team->GetHero(0) : nullptr;
    if (leader == nullptr || team->GetHero(2) == nullptr) return;
    const std::uint32_t n = m_frames++;
    const bool standing = leader->m_pathFinder.m_Position.m_u16Node == sample::kNavNodeD && !leader->IsAirborne() &&
                          leader->m_speed == 0.0f && OnPlatformSquare(leader->m_position);
    if (!standing) return;
    // The team's slots keep within 1.0 of the leader's height; the floor is at 0.
    const bool high = leader->m_position.y > 1.05f;
    g_platformSeen.leaderHigh = g_platformSeen.leaderHigh || high;
    for (std::uint8_t i = 1; i < 3; ++i) {
      const CKHkHero* hero = team->GetHero(i);
      if (hero->m_leaderIndex != 0) continue;
      const CKVector3& p = hero->m_position;
      if (!hero->IsAirborne() && OnPlatformSquare(p) && p.y > 0.45f) g_platformSeen.up[i] = true;
      if (g_platformSeen.up[i] && !hero->IsAirborne() && p.y < 0.05f) g_platformSeen.down[i] = true;
      const CKVector3& t = hero->m_followTarget;
      // A follower without a slot aims at where it stood this frame.
      const bool walking = std::fabs(t.x - p.x) > 0.25f || std::fabs(t.z - p.z) > 0.25f;
      if (high && walking && t.y < 0.4f) {
        char line[160];
        std::snprintf(line, sizeof line, "frame %u: hero %u sent to (%.2f %.2f %.2f), the leader at height %.2f\n", n,
                      static_cast<unsigned>(i), static_cast<double>(t.x), static_cast<double>(t.y),
                      static_cast<double>(t.z), static_cast<double>(leader->m_position.y));
        g_platformSeen.floorWhileHigh += line;
      }
    }
  }

 private:
  std::uint32_t m_frames = 0;
};

TEST_F(SampleHeroTeam, TheFollowersJumpOntoTheMovingPlatformAndComeDownWhenItSinks) {
  g_platformSeen = PlatformSeen{};
  Play<PlatformGame>(sample::HeroRideScript(), 1000);
  ASSERT_TRUE(g_platformSeen.leaderHigh) << "hero 0 never stood on the platform high above the floor";
  // Each follower gets onto the platform's top over the jump passages, and
  // walks down off it again while the platform is low.
  for (std::uint8_t i = 1; i < 3; ++i) {
    EXPECT_TRUE(g_platformSeen.up[i]) << "hero " << int(i) << " never got onto the platform";
  }
  EXPECT_TRUE(g_platformSeen.down[1] || g_platformSeen.down[2]) << "no follower came down off the sinking platform";
  EXPECT_EQ(g_platformSeen.floorWhileHigh, "");
}

}  // namespace
