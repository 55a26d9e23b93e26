// Level 1's follow camera behind the walking hero: a golden per-frame trace of
// the camera over the scripted hero walk (eye, look-at, distance, height and
// the current camera's class), the eye never farther from the hero than the
// farthest zoom stop, and two pictures on both devices (the software device
// exactly, OpenGL within 4 levels a channel on 99.9% of the pixels): behind
// hero 0 at rest, and after holding E for a second (a quarter turn), both
// without subtitles.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <string>
#include <vector>

#include "audio/sekens.h"
#include "camera/camera_service.h"
#include "camera/follow_camera.h"
#include "core/objects/yellow_pages.h"
#include "game/flow/zq_game_manager.h"
#include "game/hero/hk_hero.h"
#include "gfx/core/d3d9/driver.h"
#include "platform/d3d9/d3d9_test.h"
#include "platform/os/log.h"
#include "platform/os/system.h"
#include "tests/app/scripted_sample.h"
#include "tests/support/gl_required.h"
#include "tests/support/golden.h"
#include "tests/support/golden_trace.h"
#include "tools/samplegame/cameras.h"
#include "tools/samplegame/hero_walk.h"

namespace {

// The pictures' runs step a fixed 16 ms a frame, so that they repeat exactly.
constexpr std::uint32_t kFrameClockMs = 16;

struct Seen {
  std::string trace;
  std::uint32_t frame = 0;
  float farthest = 0.0f;  // the eye's largest horizontal distance from the hero under the follow camera
  std::uint32_t followFrames = 0;
  std::uint32_t captureFrame = 0;  // 0: no picture; the pictures' runs place hero 0 in the hole first
  std::vector<std::uint32_t> pixels;
  int width = 0, height = 0;
} g_seen;

class FollowGame : public CKZqGameManager {
  K_CLASS(FollowGame, CKZqGameManager, kFamilyLogic, 335)
 public:
  void Update(CKClock* frame) override {
    // No subtitles: the speech moves on real time under the frame clock, so the
    // line in view at a given frame does not repeat.
    if (auto* speech = static_cast<CKSrvSekensor*>(g_pYellowPages->m_pSrvSekensor)) speech->SetSubtitles(0);
    CKZqGameManager::Update(frame);
    CKHkHero* hero = playcore_test::HeroZero(this);
    const CKSrvCamera* service = CKSrvCamera::Get();
    if (hero == nullptr || service == nullptr) return;
    const std::uint32_t n = g_seen.frame++;
    const CKCameraBase* camera = service->m_pCurrentCamera;
    if (g_seen.captureFrame != 0 && n == 1) playcore_test::PlaceHeroZero(this, playcore_test::kContentViewPlace);
    if (g_seen.captureFrame != 0 && n == g_seen.captureFrame && camera) {
      g_seen.pixels =
          playcore_test::ReadDeviceBackBuffer(GfxD3D9GetDriver()->m_pDevice, &g_seen.width, &g_seen.height);
    }
    if (camera == nullptr) return;
    float distance = 0.0f, height = 0.0f;
    if (camera->IsKindOf(CKCameraClassicTrack2::kTypeId)) {
      const auto* follow = static_cast<const CKCameraClassicTrack2*>(camera);
      distance = follow->m_fCurrentDistance;
      height = follow->m_fCurrentHeight;
      const float dx = camera->m_vEye.x - hero->m_position.x, dz = camera->m_vEye.z - hero->m_position.z;
      g_seen.farthest = std::max(g_seen.farthest, std::sqrt(dx * dx + dz * dz));
      ++g_seen.followFrames;
    }
    char line[320];
    std::snprintf(line, sizeof line,
                  "frame=%u eye=%.4f,%.4f,%.4f look=%.4f,%.4f,%.4f distance=%.4f height=%.4f class=%u\n", n,
                  static_cast<double>(camera->m_vEye.x), static_cast<double>(camera->m_vEye.y),
                  static_cast<double>(camera->m_vEye.z), static_cast<double>(camera->m_vLookAt.x),
                  static_cast<double>(camera->m_vLookAt.y), static_cast<double>(camera->m_vLookAt.z),
                  static_cast<double>(distance), static_cast<double>(height),
                  static_cast<unsigned>(camera->GetClassId()));
    g_seen.trace += line;
  }
};

struct SampleFollowCamera : playcore_test::ScriptedSample {
  void SetUp() override {
    WalkHero();
    ScriptedSample::SetUp();
    FollowCamera();
    g_seen = Seen{};
  }
  void TearDown() override {
    ScriptedSample::TearDown();
    d3d9::SetDeviceBackend(d3d9::DeviceBackend::Software);
  }
  // The picture at `capture` of a run of `frames` frames of `script`.
  ::testing::AssertionResult Picture(const char* script, std::uint32_t capture, std::uint32_t frames,
                                     const char* golden, bool gl) {
    g_seen = Seen{};
    g_seen.captureFrame = capture;
    os::SetFrameClockForTest(kFrameClockMs);
    Play<FollowGame>(script, frames);
    os::SetFrameClockForTest(0);
    if (g_seen.pixels.empty()) return ::testing::AssertionFailure() << golden << ": no picture was read";
    return gl ? playcore_test::MatchesGolden(golden, g_seen.pixels, g_seen.width, g_seen.height, 4, 0.001)
              : playcore_test::MatchesGolden(golden, g_seen.pixels, g_seen.width, g_seen.height, 0, 0.0);
  }
};

TEST_F(SampleFollowCamera, TheScriptedWalkMatchesTheGoldenTraceAndStaysWithinTheFarthestStop) {
  os::SetLogConfigForTest("warn,camera=debug");
  ::testing::internal::CaptureStderr();
  Play<FollowGame>(sample::HeroWalkScript(), sample::kHeroWalkFrames);
  const std::string log = ::testing::internal::GetCapturedStderr();
  os::SetLogConfigForTest(nullptr);
  // The follow camera's box is the second sector of the walking hero's mode, after the light room's.
  EXPECT_NE(log.find("camera: sector 1 camera CKCameraClassicTrack2"), std::string::npos) << log;
  EXPECT_GT(g_seen.followFrames, sample::kHeroWalkFrames / 2);
  const float farthest = std::max(sample::kFollowStops[1][0], sample::kFollowStops[2][0]);
  EXPECT_LE(g_seen.farthest, farthest + 1e-4f);
  EXPECT_TRUE(playcore_test::MatchesGoldenTrace("camera_follow", g_seen.trace));
}

// Hero 0 placed in the hole looking north over the level's content: behind it at rest, then after a
// second of E (62 frames of 16 ms) a quarter turn round it, looking east. Each device in a test of its
// own: every test starts the engine's generator afresh, and the runs draw from it.
void RestingAndTurned(SampleFollowCamera* test, bool gl) {
  constexpr const char* kTurn = "10 key down E\n72 key up E\n";
  const char* device = gl ? "OpenGL" : "software";
  d3d9::SetDeviceBackend(gl ? d3d9::DeviceBackend::Gl : d3d9::DeviceBackend::Software);
  EXPECT_TRUE(test->Picture("", 60, 62, "sample_follow_rest", gl)) << device;
  EXPECT_TRUE(test->Picture(kTurn, 80, 82, "sample_follow_turned", gl)) << device;
  d3d9::SetDeviceBackend(d3d9::DeviceBackend::Software);
}

TEST_F(SampleFollowCamera, RestingAndTurnedPictures) { RestingAndTurned(this, false); }

TEST_F(SampleFollowCamera, TheGlDeviceDrawsTheSamePictures) {
  // The goldens are the software device's pictures: a rewrite leaves this run out.
  if (playcore_test::UpdatingGoldens())
    GTEST_SKIP() << "the goldens are rewritten from the software device";
  PLAYCORE_REQUIRE_GL();
  RestingAndTurned(this, true);
}

}  // namespace
