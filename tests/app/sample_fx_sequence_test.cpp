// Level 1's fountain on the fixed 16 ms frame clock, the generator seeded. The sample hook plays
// the fountain sequencer's spray from play's start; hero 0 waits on the fountain's ground beside
// the detector box, and the test sends the sample hook the box trigger's message, which plays
// the burst; once the burst has ended the spray plays again. The test's own camera looks at the
// fountain for the spray's picture and the burst's; both are goldens on both devices.
#include <gtest/gtest.h>

#include <string>

#include "camera/camera_service.h"
#include "camera/camera_tracks.h"
#include "fx/particles_sequencer.h"
#include "game/flow/sample_fountain.h"
#include "game/flow/sample_hook.h"
#include "game/flow/zq_game_manager.h"
#include "platform/d3d9/d3d9_test.h"
#include "tests/app/scripted_sample.h"
#include "tests/support/gl_required.h"
#include "tests/support/golden.h"
#include "tools/samplegame/sample_fountain.h"

namespace {

constexpr std::uint32_t kFountainFrames = 260;
// The spray's picture, then hero 0 into the box and the burst's picture a little after.
constexpr std::uint32_t kSprayPictureFrame = 100;
constexpr std::uint32_t kIntoBoxFrame = 120;
constexpr std::uint32_t kBurstPictureDelay = 12;
// Hero 0 waits north of the box on the fountain's ground.
const CKVector3 kFountainWait{kSampleFountainAt[0], kSampleFountainAt[1], kSampleFountainAt[2] + 5.0f};
// The view: from the south-east, over the fountain, looking at the top of the spray.
constexpr float kFountainEye[3] = {3.5f, 2.5f, -4.5f};  // from the fountain
constexpr float kFountainLook[3] = {0.0f, 0.9f, 0.0f};

struct FountainSeen {
  std::uint32_t frame = 0;
  std::int32_t stepAtStart = -2;  // the step after the hook's first update
  std::uint32_t burstFrame = 0, sprayAgainFrame = 0;
  std::uint32_t bursts = 0;
  playcore_test::DevicePicture spray, burst;
} g_fountain;

class FountainGame : public CKZqGameManager {
  K_CLASS(FountainGame, CKZqGameManager, kFamilyLogic, 335)
 public:
  void Update(CKClock* frame) override {
    CKZqGameManager::Update(frame);
    if (GetCurrentLevel() != 1) return;
    ++g_fountain.frame;
    playcore_test::PlaceHeroZero(this, kFountainWait);
    SteerCamera();
    CKBase* sampleHook = SampleLevelObject(kFamilyHook, CKHkZqSample::kClassId, 0);
    // The detector box's trigger message, sent as the trigger sends it.
    if (g_fountain.frame == kIntoBoxFrame && sampleHook != nullptr && sampleHook->IsKindOf(CKHkZqSample::kTypeId))
      static_cast<CKHkZqSample*>(sampleHook)->HandleMessage(kMsgSampleFountainBurst, nullptr);
    CKParticlesSequencerCpnt* sequencer = SampleFountainSequencer();
    if (sequencer == nullptr) return;
    const std::int32_t step = sequencer->GetCurrentStep();
    if (g_fountain.frame == 2) g_fountain.stepAtStart = step;
    if (step == static_cast<std::int32_t>(kSampleFountainBurst) && g_fountain.burstFrame == 0)
      g_fountain.burstFrame = g_fountain.frame;
    if (g_fountain.burstFrame != 0 && g_fountain.sprayAgainFrame == 0 &&
        step == static_cast<std::int32_t>(kSampleFountainSpray))
      g_fountain.sprayAgainFrame = g_fountain.frame;
    if (sampleHook != nullptr && sampleHook->IsKindOf(CKHkZqSample::kTypeId))
      g_fountain.bursts = static_cast<CKHkZqSample*>(sampleHook)->GetFountain().GetBursts();
    if (g_fountain.frame == kSprayPictureFrame) g_fountain.spray.Read();
    if (g_fountain.burstFrame != 0 && g_fountain.frame == g_fountain.burstFrame + kBurstPictureDelay)
      g_fountain.burst.Read();
  }

 private:
  void SteerCamera() {
    CKSrvCamera* service = CKSrvCamera::Get();
    if (service == nullptr) return;
    const float* at = kSampleFountainAt;
    s_Camera.m_vEye = CKVector3(at[0] + kFountainEye[0], at[1] + kFountainEye[1], at[2] + kFountainEye[2]);
    s_Camera.m_vLookAt = CKVector3(at[0] + kFountainLook[0], at[1] + kFountainLook[1], at[2] + kFountainLook[2]);
    if (service->m_pCurrentCamera != &s_Camera) service->RequestCameraSwitch(this, &s_Camera, 0.0f);
  }
  // Outlives the run: the service may still name it while the program ends.
  static inline CKCamera s_Camera;
};

struct SampleFxSequence : playcore_test::FixedClockSample, ::testing::WithParamInterface<bool> {
  void SetUp() override {
    if (GetParam()) PLAYCORE_REQUIRE_GL();
    if (GetParam() && playcore_test::UpdatingGoldens()) GTEST_SKIP() << "the goldens are the software device's";
    g_fountain = FountainSeen{};
    WalkHero();
    FixedClockSample::SetUp();
    d3d9::SetDeviceBackend(GetParam() ? d3d9::DeviceBackend::Gl : d3d9::DeviceBackend::Software);
  }
};

TEST_P(SampleFxSequence, TheFountainSpraysBurstsOnItsBoxMessageAndSpraysAgain) {
  const std::string log = PlayLogged<FountainGame>("", kFountainFrames, "info,fx=debug");

  EXPECT_EQ(g_fountain.stepAtStart, static_cast<std::int32_t>(kSampleFountainSpray)) << "the spray plays from the start";
  ASSERT_EQ(g_fountain.burstFrame, kIntoBoxFrame) << "the box's message plays the burst";
  EXPECT_EQ(g_fountain.bursts, 1u);
  // The burst ends on the first frame past its length; the hook plays the spray in that update.
  ASSERT_GT(g_fountain.sprayAgainFrame, 0u) << "the spray comes back after the burst";
  const auto burstFrames = static_cast<float>(g_fountain.sprayAgainFrame - g_fountain.burstFrame);
  EXPECT_NEAR(burstFrames, sample::kFountainBurstLength / 0.016f, 3.0f);
  playcore_test::ExpectLinesInOrder(log, {"fx: sequence step 0", "fx: sequence step 1", "fx: sequence step 0"});

  EXPECT_TRUE(playcore_test::MatchesPicture("sample_fx_sequence_spray", g_fountain.spray, GetParam()));
  EXPECT_TRUE(playcore_test::MatchesPicture("sample_fx_sequence_burst", g_fountain.burst, GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Devices, SampleFxSequence, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "OpenGL" : "Software"; });

}  // namespace
