// Level 1's intro blocs: after its pause the intro fires its event, bursts the
// smoke and walks its actor (the spinning cube's hook) along its flagged path,
// whose flags log through their triggers; the scene then ends.
#include <string>

#include "camera/cinematic/cinematic_node.h"
#include "camera/cinematic/cinematic_scene.h"
#include "camera/cinematic/cinematic_service.h"
#include "camera/curve.h"
#include "camera/flagged_path.h"
#include "game/flow/sample_hook.h"
#include "game/flow/zq_game_manager.h"
#include "platform/os/log.h"
#include "render/sg_movable.h"
#include "tests/app/scripted_sample.h"
#include "tools/samplegame/intro_moves.h"

namespace {

struct Seen {
  std::uint32_t frame = 0;
  std::uint32_t burstFrame = 0;       // the first frame the smoke was bursting
  std::uint32_t walkEndFrame = 0;     // the first frame the walk bloc was no longer listed after it ran
  bool walked = false;
  CKVector3 cubeAtEnd{0.0f, 0.0f, 0.0f};
  CKVector3 pathEnd{1e9f, 1e9f, 1e9f};
} g_seen;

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
    if (listed) g_seen.walked = true;
    if (g_seen.walked && !listed && !g_seen.walkEndFrame) {
      g_seen.walkEndFrame = g_seen.frame;
      if (CSGMovable* cube = Cube()) g_seen.cubeAtEnd = *CKVector3::From(&cube->GetModellingMatrix()->pos);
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
};

TEST_F(SampleIntroBlocs, TheIntroPausesFiresItsEventBurstsTheSmokeAndWalksItsActor) {
  g_seen = Seen{};
  os::SetLogConfigForTest("warn,cinematic=info,logic=info");
  ::testing::internal::CaptureStderr();
  Play<IntroBlocsGame>("", 260);  // the camera flight (about 5.3 s) and the bars' 1 s fade-out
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
  EXPECT_LT(g_seen.walkEndFrame, 90u);
  const CKVector3& end = g_seen.pathEnd;
  // Its last step left it within one frame's walk (3 units a second) of the end.
  const float step = sample::kIntroWalkSpeed / 30.0f + 1e-3f;
  EXPECT_NEAR(g_seen.cubeAtEnd.x, end.x, step);
  EXPECT_NEAR(g_seen.cubeAtEnd.y, end.y, step);
  EXPECT_NEAR(g_seen.cubeAtEnd.z, end.z, step);
}

}  // namespace
