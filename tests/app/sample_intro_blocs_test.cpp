// Level 1's intro blocs: after its pause the intro fires its event, bursts the
// smoke and walks its actor (the spinning cube's hook) along its flagged path,
// whose flags log through their triggers; a teleport and a path-finding walk
// through the graph bring it to a pickup's beacon; the scene then ends and the
// cube is back in its clump.
#include <cmath>
#include <string>
#include <vector>

#include "camera/cinematic/cinematic_node.h"
#include "camera/cinematic/cinematic_scene.h"
#include "camera/cinematic/cinematic_service.h"
#include "camera/curve.h"
#include "camera/flagged_path.h"
#include "game/flow/sample_hook.h"
#include "game/flow/zq_game_manager.h"
#include "camera/cinematic/movement_blocs.h"
#include "gfx/core/d3d9/driver.h"
#include "platform/d3d9/d3d9_test.h"
#include "platform/os/system.h"
#include "render/sg_hierarchy.h"
#include "tests/support/gl_required.h"
#include "tests/support/golden.h"
#include "platform/os/log.h"
#include "render/sg_movable.h"
#include "tests/app/scripted_sample.h"
#include "tools/samplegame/intro_moves.h"
#include "tools/samplegame/structure.h"

namespace {

struct Seen {
  std::uint32_t frame = 0;
  std::uint32_t burstFrame = 0;       // the first frame the smoke was bursting
  std::uint32_t walkEndFrame = 0;     // the first frame the walk bloc was no longer listed after it ran
  bool walked = false;
  std::uint32_t animationsResolved = 0;
  CKVector3 cubeAtEnd{0.0f, 0.0f, 0.0f};
  CKVector3 pathEnd{1e9f, 1e9f, 1e9f};
  // The path-finding walk: the first frame it was no longer listed after it ran; the cube's
  // position and facing then.
  bool pathWalked = false;
  std::uint32_t pathWalkEndFrame = 0;
  CKVector3 cubeAtArrival{0.0f, 0.0f, 0.0f}, atArrival{0.0f, 0.0f, 0.0f};
  // The cube's parent and local position while the scene runs and after it.
  CSGBranch* parentWhileRunning = nullptr;
  CSGBranch* parentAfter = nullptr;
  CKVector3 cubeAfter{0.0f, 0.0f, 0.0f};
  // The picture when the walk along the flagged path first reaches half its length (0: none asked).
  bool capture = false;
  std::vector<std::uint32_t> pixels;
  int width = 0, height = 0;
} g_seen;

bool IsListed(CKBase* node) {
  return node && node->IsKindOf(CKCinematicNode::kTypeId) && static_cast<CKCinematicNode*>(node)->IsListed();
}

CSGBranch* ParentOf(CSGMovable* node) {
  return node && node->IsKindOf(CSGLeaf::kTypeId) ? static_cast<CSGLeaf*>(node)->GetParent() : nullptr;
}

CSGMovable* Cube() {
  CKBase* hook = SampleLevelObject(kFamilyHook, 2000, 1);
  CKObject* node = hook && hook->IsKindOf(CKHook::kTypeId) ? static_cast<CKHook*>(hook)->m_pNode : nullptr;
  return node && node->IsKindOf(CSGMovable::kTypeId) ? static_cast<CSGMovable*>(node) : nullptr;
}

class IntroBlocsGame : public CKZqGameManager {
  K_CLASS(IntroBlocsGame, CKZqGameManager, kFamilyLogic, 335)
 public:
  void Update(CKClock* frame) override {
    CKZqGameManager::Update(frame);
    ++g_seen.frame;
    // The particle bloc bursts the smoke and finishes at once.
    CKBase* particles = SampleLevelObject(kFamilyCinematic, 12, 0);
    if (!g_seen.burstFrame && particles && particles->IsKindOf(CKCinematicNode::kTypeId) &&
        (static_cast<CKCinematicNode*>(particles)->m_u32Flags & CKCinematicNode::kFinished))
      g_seen.burstFrame = g_seen.frame;
    CKBase* walk = SampleLevelObject(kFamilyCinematic, 5, 0);
    const bool listed = walk && walk->IsKindOf(CKCinematicNode::kTypeId) &&
                        static_cast<CKCinematicNode*>(walk)->IsListed();
    if (listed && !g_seen.walked) {
      // The actor's table resolves the walk's three animations; the cube, a plain node, plays none.
      const auto* bloc = static_cast<CKFlaggedPathCinematicBloc*>(walk);
      for (std::uint32_t i = 0; i < 3; ++i)
        g_seen.animationsResolved += bloc->GetActorAnimation(bloc->GetAnimationIndex(i)) != nullptr ? 1 : 0;
    }
    if (listed) g_seen.walked = true;
    if (g_seen.capture && g_seen.pixels.empty() && listed &&
        static_cast<CKFlaggedPathCinematicBloc*>(walk)->m_fParameter >= sample::kIntroLineLength * 0.5f)
      g_seen.pixels = playcore_test::ReadDeviceBackBuffer(GfxD3D9GetDriver()->m_pDevice, &g_seen.width, &g_seen.height);
    CSGMovable* cube = Cube();
    CKBase* pathWalk = SampleLevelObject(kFamilyCinematic, 4, 0);
    if (IsListed(pathWalk)) {
      g_seen.pathWalked = true;
      if (cube) g_seen.parentWhileRunning = ParentOf(cube);
    } else if (g_seen.pathWalked && !g_seen.pathWalkEndFrame && cube) {
      g_seen.pathWalkEndFrame = g_seen.frame;
      g_seen.cubeAtArrival = *CKVector3::From(&cube->GetModellingMatrix()->pos);
      g_seen.atArrival = *CKVector3::From(&cube->GetModellingMatrix()->at);
    }
    if (g_seen.pathWalkEndFrame && cube) {
      g_seen.parentAfter = ParentOf(cube);
      g_seen.cubeAfter = *CKVector3::From(&cube->GetModellingMatrix()->pos);
    }
    if (g_seen.walked && !listed && !g_seen.walkEndFrame) {
      g_seen.walkEndFrame = g_seen.frame;
      if (cube) g_seen.cubeAtEnd = *CKVector3::From(&cube->GetModellingMatrix()->pos);
      CKBase* path = SampleLevelObject(kFamilyLogic, CKFlaggedPath::kClassId, sample::kIntroPathIndex);
      CKCurve* curve = path && path->IsKindOf(CKFlaggedPath::kTypeId) ? static_cast<CKFlaggedPath*>(path)->GetCurve() : nullptr;
      if (curve) curve->GetPositionAt(&g_seen.pathEnd, curve->GetLength());
    }
  }
};

struct SampleIntroBlocs : playcore_test::ScriptedSample {
  void SetUp() override {
    WithIntro();
    ScriptedSample::SetUp();
  }
  void TearDown() override {
    os::SetFrameClockForTest(0);
    ScriptedSample::TearDown();
  }
};

TEST_F(SampleIntroBlocs, TheIntroPausesFiresItsEventBurstsTheSmokeAndWalksItsActor) {
  g_seen = Seen{};
  os::SetLogConfigForTest("warn,cinematic=info,logic=info");
  ::testing::internal::CaptureStderr();
  // 30 frames a second on the fixed frame clock, so every frame count below repeats whatever the load.
  os::SetFrameClockForTest(33);
  Play<IntroBlocsGame>("", 260);  // the camera flight (4 s) and the bars' 1 s fade-out
  const std::string log = ::testing::internal::GetCapturedStderr();
  os::SetLogConfigForTest(nullptr);
  const std::size_t event = log.find("logic: intro event");
  const std::size_t flag0 = log.find("logic: intro flag 0");
  const std::size_t flag1 = log.find("logic: intro flag 1");
  const std::size_t ended = log.find("cinematic: scene 0 ended");
  ASSERT_NE(event, std::string::npos) << log;
  ASSERT_NE(flag0, std::string::npos) << log;
  ASSERT_NE(flag1, std::string::npos) << log;
  ASSERT_NE(ended, std::string::npos) << log;
  EXPECT_LT(event, flag0);
  EXPECT_LT(flag0, flag1);
  EXPECT_LT(flag1, ended);
  // The smoke bursts after the 0.5 s pause (15 frames at 30 a second), in the group with the event.
  EXPECT_GE(g_seen.burstFrame, 15u);
  EXPECT_LE(g_seen.burstFrame, 20u);
  // The walk ends on the path's end, within its first 3 s, long before the camera flight ends.
  ASSERT_GT(g_seen.walkEndFrame, 0u);
  EXPECT_EQ(g_seen.animationsResolved, 3u);
  EXPECT_LT(g_seen.walkEndFrame, 90u);
  const CKVector3& end = g_seen.pathEnd;
  // Its last step left it within one frame's walk (3 units a second) of the end.
  const float step = sample::kIntroWalkSpeed / 30.0f + 1e-3f;
  EXPECT_NEAR(g_seen.cubeAtEnd.x, end.x, step);
  EXPECT_NEAR(g_seen.cubeAtEnd.y, end.y, step);
  EXPECT_NEAR(g_seen.cubeAtEnd.z, end.z, step);

  // Then the path-finding walk brings it from hero placement beacon 1 to pickup beacon 0 through the
  // graph, turns it to the beacon's facing (byte 0: +z) and finishes, before the scene ends.
  const sample::SampleBeacon& from = sample::kPlacementBeacons[sample::kIntroTeleportBeacon];
  const sample::SampleBeacon& to = sample::kPickupBeacons[sample::kIntroWalkBeacon];
  ASSERT_GT(g_seen.pathWalkEndFrame, g_seen.walkEndFrame);
  // 12.2 units at its walking speed and a quarter turn, at 30 frames a second.
  const float walk = std::hypot(0.1f * (to.m_i16X - from.m_i16X), 0.1f * (to.m_i16Z - from.m_i16Z));
  EXPECT_GE(g_seen.pathWalkEndFrame - g_seen.walkEndFrame,
            static_cast<std::uint32_t>(walk / sample::kIntroPathWalkSpeed * 30.0f));
  EXPECT_LT(g_seen.pathWalkEndFrame, 200u);
  EXPECT_LT(std::hypot(g_seen.cubeAtArrival.x - 0.1f * to.m_i16X, g_seen.cubeAtArrival.z - 0.1f * to.m_i16Z),
            sample::kIntroArrival)
      << g_seen.cubeAtArrival.x << ", " << g_seen.cubeAtArrival.z;
  EXPECT_NEAR(g_seen.cubeAtArrival.y, 0.0f, 0.01f) << "on the floor";
  EXPECT_NEAR(g_seen.atArrival.x, 0.0f, 1e-3f);
  EXPECT_NEAR(g_seen.atArrival.z, 1.0f, 1e-3f);
  // The cube hung under sector 0's root while the scene ran; the scene's end gave it back to its clump,
  // where it was.
  ASSERT_NE(g_seen.parentWhileRunning, nullptr);
  EXPECT_NE(g_seen.parentAfter, g_seen.parentWhileRunning);
  EXPECT_NEAR(g_seen.cubeAfter.x, -3.8f, 1e-4f);
  EXPECT_NEAR(g_seen.cubeAfter.y, 0.3f, 1e-4f);
  EXPECT_NEAR(g_seen.cubeAfter.z, -2.2f, 1e-4f);
}

struct SampleIntroActor : SampleIntroBlocs {
  void TearDown() override {
    SampleIntroBlocs::TearDown();
    d3d9::SetDeviceBackend(d3d9::DeviceBackend::Software);
  }
  // The intro's actor halfway along its flagged path, between the cinema bars, seen by the camera's flight.
  void HalfwayPicture(bool gl) {
    d3d9::SetDeviceBackend(gl ? d3d9::DeviceBackend::Gl : d3d9::DeviceBackend::Software);
    g_seen = Seen{};
    g_seen.capture = true;
    os::SetFrameClockForTest(16);
    Play<IntroBlocsGame>("", 90);
    os::SetFrameClockForTest(0);
    ASSERT_FALSE(g_seen.pixels.empty()) << "the walk never reached half its path";
    EXPECT_TRUE(playcore_test::MatchesDeviceGolden("sample_intro_actor", g_seen.pixels, g_seen.width, g_seen.height, gl))
        << (gl ? "OpenGL" : "software");
  }
};

TEST_F(SampleIntroActor, HalfwayAlongItsPathMatchesTheGolden) { HalfwayPicture(false); }

TEST_F(SampleIntroActor, TheGlDeviceDrawsTheSameHalfwayPicture) {
  // The golden is the software device's picture: a rewrite leaves this run out.
  if (playcore_test::UpdatingGoldens()) GTEST_SKIP() << "the goldens are rewritten from the software device";
  PLAYCORE_REQUIRE_GL();
  HalfwayPicture(true);
}

}  // namespace

