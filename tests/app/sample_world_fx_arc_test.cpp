// Level 1's pylons on the fixed 16 ms frame clock, the generator seeded. Hero 0 stands south of
// the pylons, then walks north with Up into the detector box between them: the box's trigger
// tells the sample hook, which takes an electric-arc node, sets its ends at the pylons' tops
// (logged at debug) and lets it flicker for its lifetime. The hook requests a lightning bolt over
// the taller pylon every few seconds, hanging along the camera's up axis down to its top, and
// keeps a glowing quad spinning over the red corner's light. The test's own camera looks at the
// pylons for the arc's and the bolt's picture, then at the corner for the glow's; both are
// goldens on both devices.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "camera/camera_service.h"
#include "camera/camera_tracks.h"
#include "fx/electric_arc.h"
#include "fx/lightning_object.h"
#include "fx/quad.h"
#include "game/flow/sample_hook.h"
#include "game/flow/sample_pylons.h"
#include "game/flow/zq_game_manager.h"
#include "platform/d3d9/d3d9_test.h"
#include "render/sg_light.h"
#include "render/sg_node.h"
#include "tests/app/scripted_sample.h"
#include "tests/support/gl_required.h"
#include "tests/support/golden.h"
#include "tools/samplegame/pylons.h"

namespace {

// Hero 0 waits south of the box between the pylons, then Up walks it in. It waits east of the
// middle, clear of the potion flask the spawner keeps at (2.5, 6.0) in the hole (taking it would
// start the level potion, whose drinking holds the hero through the walk).
constexpr std::uint32_t kWalkFrom = 60;
constexpr const char* kIntoTheBox = "60 key down Up\n100 key up Up\n";
const CKVector3 kArcStartPlace{2.9f, -2.7f, 6.9f};
constexpr std::uint32_t kFrames = 260;
// The glow's picture, long after the arc.
constexpr std::uint32_t kGlowFrame = 250;
constexpr std::uint32_t kGlowViewFrom = 230;
// The arc's view: from north of the pylons, a little under their tops, looking back at them.
constexpr float kPylonEye[3] = {0.0f, 2.2f, 3.2f};  // from the pylons' middle at their feet
constexpr float kPylonLook[3] = {0.0f, 3.7f, 0.0f};
// The glow's view: south-east of the corner's light, looking at the glow.
constexpr float kGlowEye[3] = {0.9f, 0.5f, -1.7f};  // from the glow
constexpr float kGlowLook[3] = {0.0f, 0.3f, 0.0f};

struct PylonsSeen {
  std::uint32_t frame = 0;
  std::uint32_t arcRunningFrames = 0, arcOpaqueFrames = 0, arcFirstFrame = 0;
  std::uint32_t boltRunningFrames = 0, boltStarts = 0;  // the first bolt's frames
  bool boltWasRunning = false;
  CKVector3 arcStart{0.0f, 0.0f, 0.0f}, arcEnd{0.0f, 0.0f, 0.0f};
  CKVector3 boltStart{0.0f, 0.0f, 0.0f}, boltEnd{0.0f, 0.0f, 0.0f};
  CKVector3 glow{0.0f, 0.0f, 0.0f}, light{0.0f, 0.0f, 0.0f};
  std::uint32_t glowShown = 0;
  float spinFirst = 0.0f, spinLast = 0.0f;
  playcore_test::DevicePicture arc, quad;
} g_pylons;

template <class T>
T* PylonObject(std::uint32_t family, std::uint32_t classId, std::uint32_t index) {
  CKBase* object = SampleLevelObject(family, classId, index);
  return object != nullptr && object->IsKindOf(T::kTypeId) ? static_cast<T*>(object) : nullptr;
}

bool Shown(CKNodeFx* node) {
  CKObject* scene = node->GetSceneObject();
  return scene != nullptr && scene->IsKindOf(CNode::kTypeId) && (static_cast<CNode*>(scene)->GetFlags() & 0x4) == 0;
}

class PylonsGame : public CKZqGameManager {
  K_CLASS(PylonsGame, CKZqGameManager, kFamilyLogic, 335)
 public:
  void Update(CKClock* frame) override {
    CKZqGameManager::Update(frame);
    if (GetCurrentLevel() != 1) return;
    ++g_pylons.frame;
    if (g_pylons.frame < kWalkFrom) playcore_test::PlaceHeroZero(this, kArcStartPlace);
    WatchArc();
    WatchBolt();
    WatchGlow();
    SteerCamera();
  }

 private:
  void SteerCamera() {
    CKSrvCamera* service = CKSrvCamera::Get();
    if (service == nullptr) return;
    if (g_pylons.frame >= kGlowViewFrom) {
      const CKVector3 glow = g_pylons.glow;
      s_Camera.m_vEye = CKVector3(glow.x + kGlowEye[0], glow.y + kGlowEye[1], glow.z + kGlowEye[2]);
      s_Camera.m_vLookAt = CKVector3(glow.x + kGlowLook[0], glow.y + kGlowLook[1], glow.z + kGlowLook[2]);
    } else if (g_pylons.arcRunningFrames > 0) {
      // Only once the walk is over: the directions walk the hero along the chase camera's view.
      const float mid[3] = {0.5f * (kSamplePylonFeet[0][0] + kSamplePylonFeet[1][0]), kSamplePylonFeet[0][1],
                            kSamplePylonFeet[0][2]};
      s_Camera.m_vEye = CKVector3(mid[0] + kPylonEye[0], mid[1] + kPylonEye[1], mid[2] + kPylonEye[2]);
      s_Camera.m_vLookAt = CKVector3(mid[0] + kPylonLook[0], mid[1] + kPylonLook[1], mid[2] + kPylonLook[2]);
    } else {
      return;
    }
    if (service->m_pCurrentCamera != &s_Camera) service->RequestCameraSwitch(this, &s_Camera, 0.0f);
  }
  // Outlives the run: the service may still name it while the program ends.
  static inline CKCamera s_Camera;

  void WatchArc() {
    auto* arc = PylonObject<CKElectricArcNodeFx>(kFamilyLogic, sample::kPylonArcNodeClass, 0);
    if (arc == nullptr || arc->IsIdle()) return;
    if (g_pylons.arcRunningFrames++ == 0) g_pylons.arcFirstFrame = g_pylons.frame;
    g_pylons.arcStart = arc->GetStartPoint();
    g_pylons.arcEnd = arc->GetEndPoint();
    if (arc->GetAlpha() == 255 && Shown(arc)) ++g_pylons.arcOpaqueFrames;
  }

  void WatchBolt() {
    // The pylons' bolt is the first lightning node (the hero sequence's follow it).
    auto* bolt = PylonObject<CKLightningObjectNodeFx>(kFamilyLogic, sample::kPylonLightningNodeClass, 0);
    if (bolt == nullptr) return;
    const bool running = !bolt->IsIdle();
    if (running && !g_pylons.boltWasRunning) ++g_pylons.boltStarts;
    g_pylons.boltWasRunning = running;
    if (!running) return;
    if (g_pylons.boltStarts == 1) ++g_pylons.boltRunningFrames;
    g_pylons.boltStart = bolt->GetStartPoint();
    g_pylons.boltEnd = bolt->GetEndPoint();
    // The picture: the bolt a little way into its time while the arc still flickers.
    auto* arc = PylonObject<CKElectricArcNodeFx>(kFamilyLogic, sample::kPylonArcNodeClass, 0);
    if (g_pylons.arc.pixels.empty() && bolt->GetElapsed() > 0.15f && arc != nullptr && !arc->IsIdle() &&
        arc->GetAlpha() == 255)
      g_pylons.arc.Read();
  }

  void WatchGlow() {
    auto* hook = PylonObject<CKHkZqSample>(kFamilyHook, CKHkZqSample::kClassId, 0);
    auto* light = PylonObject<CSGLight>(kFamilySceneNode, CSGLight::kClassId, kSampleCornerLightLeaf);
    if (hook == nullptr || light == nullptr || light->GetWorldMatrix() == nullptr) return;
    const CKMatrix* world = light->GetWorldMatrix();
    g_pylons.light = CKVector3(world->pos.x, world->pos.y, world->pos.z);
    g_pylons.glow = hook->GetPylons().GetGlowPosition();
    auto* quad = PylonObject<CKQuadNodeFx>(kFamilyLogic, sample::kPylonQuadNodeClass, 0);
    if (quad == nullptr || quad->IsIdle() || !Shown(quad)) return;
    if (g_pylons.glowShown++ == 0) g_pylons.spinFirst = quad->GetSpinAngle();
    g_pylons.spinLast = quad->GetSpinAngle();
    if (g_pylons.frame == kGlowFrame) g_pylons.quad.Read();
  }
};

struct SampleWorldFxArc : playcore_test::FixedClockSample, ::testing::WithParamInterface<bool> {
  void SetUp() override {
    if (GetParam()) PLAYCORE_REQUIRE_GL();
    if (GetParam() && playcore_test::UpdatingGoldens()) GTEST_SKIP() << "the goldens are the software device's";
    g_pylons = PylonsSeen{};
    WalkHero();
    FixedClockSample::SetUp();
    d3d9::SetDeviceBackend(GetParam() ? d3d9::DeviceBackend::Gl : d3d9::DeviceBackend::Software);
  }
};

void ExpectNear(const CKVector3& got, const CKVector3& want, const char* what) {
  EXPECT_NEAR(got.x, want.x, 1e-4f) << what;
  EXPECT_NEAR(got.y, want.y, 1e-4f) << what;
  EXPECT_NEAR(got.z, want.z, 1e-4f) << what;
}

TEST_P(SampleWorldFxArc, TheBoxBetweenThePylonsStrikesTheArcTheBoltFallsAndTheGlowSpins) {
  const std::string log = PlayLogged<PylonsGame>(kIntoTheBox, kFrames, "info,fx=debug");

  // The arc: once, between the pylons' tops, from the walk on, for its lifetime.
  ASSERT_GT(g_pylons.arcRunningFrames, 0u) << "walking into the box strikes the arc";
  EXPECT_GT(g_pylons.arcFirstFrame, kWalkFrom);
  ExpectNear(g_pylons.arcStart, SamplePylonTop(0), "the arc starts at the shorter pylon's top");
  ExpectNear(g_pylons.arcEnd, SamplePylonTop(1), "and ends at the taller one's");
  const float lifeFrames = sample::kPylonArcLife / 0.016f;
  EXPECT_NEAR(static_cast<float>(g_pylons.arcRunningFrames), lifeFrames, 3.0f) << "it flickers for its lifetime";
  EXPECT_GT(g_pylons.arcOpaqueFrames, 40u);
  char line[96];
  const CKVector3 a = SamplePylonTop(0), b = SamplePylonTop(1);
  std::snprintf(line, sizeof line, "fx: arc (%.2f, %.2f, %.2f) to (%.2f, %.2f, %.2f)", static_cast<double>(a.x),
                static_cast<double>(a.y), static_cast<double>(a.z), static_cast<double>(b.x), static_cast<double>(b.y),
                static_cast<double>(b.z));
  playcore_test::ExpectLinesInOrder(log, {line});

  // The bolt: every period, hanging along the camera's up axis down to the taller pylon's top.
  const float seconds = static_cast<float>(kFrames) * 0.016f;
  EXPECT_EQ(g_pylons.boltStarts, static_cast<std::uint32_t>(seconds / kSamplePylonBoltPeriod));
  EXPECT_NEAR(static_cast<float>(g_pylons.boltRunningFrames), sample::kPylonBoltSeconds / 0.016f, 2.0f)
      << "the first bolt plays for its time";
  const CKVector3 top = SamplePylonTop(1);
  EXPECT_NEAR(g_pylons.boltEnd.x, top.x, 0.05f);
  EXPECT_NEAR(g_pylons.boltEnd.y, top.y, 0.05f);
  EXPECT_NEAR(g_pylons.boltEnd.z, top.z, 0.05f);
  EXPECT_GT(g_pylons.boltStart.y, top.y + 0.9f * sample::kPylonBoltLength) << "from a point over the pylon";

  // The glow: over the corner's light, shown all along, spinning.
  ExpectNear(g_pylons.glow, CKVector3(g_pylons.light.x, g_pylons.light.y + kSampleGlowLift, g_pylons.light.z),
             "the glow stands over the corner's light");
  EXPECT_GT(g_pylons.glowShown, kFrames - 10);
  EXPECT_GT(g_pylons.spinLast - g_pylons.spinFirst, 3.0f) << "half a turn a second for four seconds";

  EXPECT_TRUE(playcore_test::MatchesPicture("sample_fx_arc", g_pylons.arc, GetParam()));
  EXPECT_TRUE(playcore_test::MatchesPicture("sample_fx_quad", g_pylons.quad, GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Devices, SampleWorldFxArc, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "OpenGL" : "Software"; });

}  // namespace
