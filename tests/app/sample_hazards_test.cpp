// Level 1's hazard yard: the ram (a push kill object) comes down from its parked height at play
// start and cycles back and forth along x across the yard. The log's cycle lines, the ram's place
// and a picture of the yard in mid-cycle are checked on both devices, on the fixed 16 ms clock.
#include <gtest/gtest.h>

#include <string>

#include "camera/camera_service.h"
#include "camera/camera_tracks.h"
#include "game/flow/zq_game_manager.h"
#include "game/mechanisms/push_kill_object.h"
#include "platform/d3d9/d3d9_test.h"
#include "render/sg_movable.h"
#include "tests/app/scripted_sample.h"
#include "tests/support/gl_required.h"
#include "tests/support/golden.h"
#include "tools/samplegame/sample_hazards.h"

namespace {

// Frames of the run: the picture in the ram's second cycle, and the end.
constexpr std::uint32_t kRamShot = 300, kRamFrames = 420;

struct RamSeen {
  std::uint32_t frame = 0;
  bool found = false;
  bool runningAtShot = false;
  float approachAtShot = -1.0f;
  CKVector3 at{};
  playcore_test::DevicePicture picture;
} g_ram;

// The view: from high south of the yard, looking north over the ram's track.
constexpr float kRamEye[3] = {59.0f, 7.0f, 12.5f};
constexpr float kRamLook[3] = {59.0f, 0.5f, 21.0f};

void LookAtTheRam(CKObject* asker) {
  // Outlives the run: the service may still name it while the program ends.
  static CKCamera s_Camera;
  CKSrvCamera* service = CKSrvCamera::Get();
  if (service == nullptr) return;
  s_Camera.m_vEye = CKVector3(kRamEye[0], kRamEye[1], kRamEye[2]);
  s_Camera.m_vLookAt = CKVector3(kRamLook[0], kRamLook[1], kRamLook[2]);
  if (service->m_pCurrentCamera != &s_Camera) service->RequestCameraSwitch(asker, &s_Camera, 0.0f);
}

class RamGame : public CKZqGameManager {
  K_CLASS(RamGame, CKZqGameManager, kFamilyLogic, 335)
 public:
  void Update(CKClock* frame) override {
    CKZqGameManager::Update(frame);
    CKHkPushKillObject* ram = playcore_test::SampleHookAs<CKHkPushKillObject>(sample::kPushKillObjectClass);
    if (ram == nullptr) return;
    g_ram.found = true;
    LookAtTheRam(this);
    if (++g_ram.frame != kRamShot) return;
    g_ram.runningAtShot = ram->IsRunning();
    g_ram.approachAtShot = ram->m_fApproachOffset;
    if (const CKMatrix* m = ram->Node() ? ram->Node()->GetModellingMatrix() : nullptr)
      g_ram.at = CKVector3{m->pos.x, m->pos.y, m->pos.z};
    g_ram.picture.Read();
  }
};

struct SampleHazards : playcore_test::FixedClockSample, ::testing::WithParamInterface<bool> {
  void SetUp() override {
    if (GetParam()) PLAYCORE_REQUIRE_GL();
    if (GetParam() && playcore_test::UpdatingGoldens()) GTEST_SKIP() << "the goldens are the software device's";
    WalkHero();
    FixedClockSample::SetUp();
    g_ram = RamSeen{};
    d3d9::SetDeviceBackend(GetParam() ? d3d9::DeviceBackend::Gl : d3d9::DeviceBackend::Software);
  }
};

TEST_P(SampleHazards, TheRamComesDownAndCyclesAcrossTheYard) {
  const std::string log = PlayLogged<RamGame>("", kRamFrames, "info,mechanisms=debug");
  ASSERT_TRUE(g_ram.found) << "no ram in the level\n" << log;
  ASSERT_GE(g_ram.frame, kRamShot) << "the run ended early";
  playcore_test::ExpectLinesInOrder(log, {"ram: cycle 1", "ram: cycle 2"});
  EXPECT_TRUE(g_ram.runningAtShot);
  EXPECT_EQ(g_ram.approachAtShot, 0.0f) << "down at its working height";
  EXPECT_GE(g_ram.at.x, sample::kRamStart[0]);
  EXPECT_LE(g_ram.at.x, sample::kRamStart[0] + sample::kRamCycle[1][1]);
  EXPECT_FLOAT_EQ(g_ram.at.y, sample::kRamStart[1]);
  EXPECT_FLOAT_EQ(g_ram.at.z, sample::kRamStart[2]);
  EXPECT_TRUE(playcore_test::MatchesPicture("sample_ram", g_ram.picture, GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Devices, SampleHazards, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "OpenGL" : "Software"; });

}  // namespace
