// Level 1's path-finding graph: hero 0, placed at x = -14 and walking east
// (Left), locates in node A, then in B past x = -10; the lift from the drawn
// ground opens when sector 1 becomes active. The platform's top is a node of its
// own over the floor's walled cells.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/objects/yellow_pages.h"
#include "game/flow/sample_hook.h"
#include "game/flow/zq_game_manager.h"
#include "physics/navigation/srv_path_finding.h"
#include "platform/os/log.h"
#include "tests/app/scripted_sample.h"

namespace {

struct NavFrame {
  float x;
  std::uint16_t node;
  bool liftOpen;
};
std::vector<NavFrame> g_frames;

// The platform in the graph, probed once: its top locates in D, the floor under it
// is walled in A and B, and D links both ways with A and with B.
struct PlatformProbe {
  bool probed = false;
  std::uint16_t top = 0xFFFF, floorWest = 0xFFFF, floorEast = 0xFFFF;
  bool westWalkable = true, eastWalkable = true, beside = false, linked = false;
} g_platform;

void ProbePlatform(CKSrvPathFinding* service) {
  const auto at = [&](float x, float y, float z) {
    CKPFPosition p;
    p.m_vPoint = CKVector3{x, y, z};
    service->LocateNode(&p);
    return p;
  };
  const CKPFMover mover;
  const CKPFPosition top = at(-10.0f, 1.0f, 8.0f), west = at(-10.5f, 0.0f, 8.0f), east = at(-9.5f, 0.0f, 8.0f);
  g_platform.top = top.m_u16Node;
  g_platform.floorWest = west.m_u16Node;
  g_platform.floorEast = east.m_u16Node;
  g_platform.westWalkable = service->IsWalkable(west, mover);
  g_platform.eastWalkable = service->IsWalkable(east, mover);
  g_platform.beside = service->IsWalkable(at(-11.5f, 0.0f, 8.0f), mover) && service->IsWalkable(at(-8.5f, 0.0f, 8.0f), mover);
  g_platform.linked = service->FindTransition(0, 3) && service->FindTransition(3, 0) && service->FindTransition(1, 3) &&
                      service->FindTransition(3, 1);
  g_platform.probed = true;
}

class NavigatingGame : public CKZqGameManager {
  K_CLASS(NavigatingGame, CKZqGameManager, kFamilyLogic, 335)
 public:
  void Update(CKClock* frame) override {
    CKZqGameManager::Update(frame);
    if (GetUpdateCount() == 5) playcore_test::PlaceHeroZero(this, CKVector3{-14.0f, 0.1f, 0.0f});
    CKSrvPathFinding* service = CKSrvPathFinding::Get();
    if (service && !g_platform.probed && service->GetNode(3)) ProbePlatform(service);
    CKBase* lift = SampleLevelObject(kFamilyLogic, CKPFGraphTransition::kClassId, 3);
    const CKVector3* at = GetCurrentHeroNodePosition();
    if (!service || !at || !lift || !lift->IsKindOf(CKPFGraphTransition::kTypeId)) return;
    CKPFPosition position;
    position.m_vPoint = *at;
    service->LocateNode(&position);
    g_frames.push_back({at->x, position.m_u16Node, static_cast<CKPFGraphTransition*>(lift)->IsOpen()});
  }
};

struct SampleNavigation : playcore_test::ScriptedSample {
  void SetUp() override {
    WalkHero();
    ScriptedSample::SetUp();
  }
};

TEST_F(SampleNavigation, TheWalkLocatesInAThenBAndSectorOneOpensTheLift) {
  g_frames.clear();
  g_platform = PlatformProbe{};
  os::SetLogConfigForTest("warn,navigation=debug");
  ::testing::internal::CaptureStderr();
  Play<NavigatingGame>("20 key down Left\n", 170);
  const std::string log = ::testing::internal::GetCapturedStderr();
  os::SetLogConfigForTest(nullptr);
  ASSERT_FALSE(g_frames.empty()) << "the graph and the lift are loaded";
  EXPECT_FALSE(g_frames.front().liftOpen) << "closed by default";
  bool sawA = false, sawB = false;
  for (const NavFrame& f : g_frames) {
    if (f.x < -10.0f) {
      sawA = true;
      EXPECT_EQ(f.node, 0) << "A at x " << f.x;
    } else if (f.x > -10.0f && f.x < 60.0f) {
      sawB = true;
      EXPECT_EQ(f.node, 1) << "B at x " << f.x;
    }
  }
  EXPECT_TRUE(sawA);
  EXPECT_TRUE(sawB);
  EXPECT_TRUE(g_frames.back().liftOpen) << "sector 1 reached at x " << g_frames.back().x;
  const std::size_t inA = log.find("navigation: tracked position in node 0");
  const std::size_t inB = log.find("navigation: tracked position in node 1");
  ASSERT_NE(inA, std::string::npos) << log;
  ASSERT_NE(inB, std::string::npos) << log;
  EXPECT_LT(inA, inB);
  // The platform: its top is node D (3), the floor under it walled in A (0) and B (1)
  // but not beside it, where the passages onto it start.
  ASSERT_TRUE(g_platform.probed);
  EXPECT_EQ(g_platform.top, 3);
  EXPECT_EQ(g_platform.floorWest, 0);
  EXPECT_EQ(g_platform.floorEast, 1);
  EXPECT_FALSE(g_platform.westWalkable);
  EXPECT_FALSE(g_platform.eastWalkable);
  EXPECT_TRUE(g_platform.beside);
  EXPECT_TRUE(g_platform.linked);
}

}  // namespace
