// The guided follower of level 1 (the sample writer's guides.script, on the fixed 16 ms frame
// clock): hero 0 starts west of the chain of linked beacons and hero 1 on its first beacon, which
// takes it; as hero 0 walks east past each beacon the held hero is handed on to the next, and the
// last lets it go. The log lines come in that order, and a picture of hero 1 held at the second
// beacon, turned towards hero 0, matches sample_linked_beacons.png on both devices.
#include <gtest/gtest.h>

#include <string>

#include "game/flow/sample_hook.h"
#include "game/flow/zq_game_manager.h"
#include "game/hero/grp_hero.h"
#include "game/hero/hk_hero.h"
#include "game/mechanisms/linked_beacon.h"
#include "platform/d3d9/d3d9_test.h"
#include "tests/app/scripted_sample.h"
#include "tests/support/gl_required.h"
#include "tests/support/golden.h"
#include "tools/samplegame/sample_linked_beacons.h"

namespace {

// The picture is taken this many frames after the second beacon took hero 1.
constexpr std::uint32_t kGuidesPictureDelay = 60;

struct GuidesSeen {
  bool placed = false;
  std::uint32_t frame = 0;
  std::uint32_t secondAt = 0;  // frame + 1 of the second beacon's capture, 0 before it
  bool heldAtSecond = false;   // hero 1 stood on the second beacon's point while it held it
  bool letGo = false;          // hero 1 was free after the last beacon
  playcore_test::DevicePicture picture;
} g_guides;

CKVector3 GuidesPoint(const float* p) { return CKVector3{p[0], p[1], p[2]}; }

class GuidesGame : public CKZqGameManager {
  K_CLASS(GuidesGame, CKZqGameManager, kFamilyLogic, 335)
 public:
  void Update(CKClock* frame) override {
    CKZqGameManager::Update(frame);
    CKGrpHero* team = playcore_test::LevelOneHeroTeam(this);
    if (team == nullptr) return;
    CKHkHero* leader = team->GetHero(0);
    CKHkHero* guided = team->GetHero(1);
    if (leader == nullptr || guided == nullptr) return;
    if (!g_guides.placed) {
      playcore_test::PlaceHero(leader, GuidesPoint(sample::kGuidesLeaderStart));
      playcore_test::PlaceHero(guided, GuidesPoint(sample::kLinkedBeaconPoints[0]));
      g_guides.placed = true;
      return;
    }
    auto* second = playcore_test::SampleHookAs<CKHkLinkedBeacon>(sample::kLinkedBeaconHookClass, 1);
    auto* last = playcore_test::SampleHookAs<CKHkLinkedBeacon>(sample::kLinkedBeaconHookClass, 2);
    if (second == nullptr || last == nullptr) return;
    const std::uint32_t n = g_guides.frame++;
    if (second->IsActive()) {
      if (g_guides.secondAt == 0) g_guides.secondAt = n + 1;
      const float dx = guided->m_position.x - second->m_vPosition.x, dz = guided->m_position.z - second->m_vPosition.z;
      if (dx * dx + dz * dz < 0.01f && guided->GetAttachedObject() == second) g_guides.heldAtSecond = true;
    }
    if (g_guides.secondAt != 0 && n + 1 == g_guides.secondAt + kGuidesPictureDelay) g_guides.picture.Read();
    if (g_guides.secondAt != 0 && !last->IsActive() && !second->IsActive() && guided->GetAttachedObject() == nullptr)
      g_guides.letGo = true;
  }
};

struct SampleLinkedBeacons : playcore_test::FixedClockSample, ::testing::WithParamInterface<bool> {
  void SetUp() override {
    if (GetParam()) PLAYCORE_REQUIRE_GL();
    if (GetParam() && playcore_test::UpdatingGoldens()) GTEST_SKIP() << "the goldens are the software device's";
    WalkHero();
    FixedClockSample::SetUp();
    g_guides = GuidesSeen{};
    d3d9::SetDeviceBackend(GetParam() ? d3d9::DeviceBackend::Gl : d3d9::DeviceBackend::Software);
  }
};

TEST_P(SampleLinkedBeacons, TheChainLeadsTheFollowerAheadOfTheLeader) {
  const std::string log =
      PlayLogged<GuidesGame>(sample::GuidesScript(), sample::kGuidesFrames, "warn,mechanisms=debug");
  playcore_test::ExpectLinesInOrder(
      log, {"linked beacon 0: captured hero 1", "linked beacon 0: released", "linked beacon 1: captured hero 1",
            "linked beacon 1: released", "linked beacon 2: captured hero 1", "linked beacon 2: released"});
  EXPECT_TRUE(g_guides.heldAtSecond) << "hero 1 stood held on the second beacon's point";
  EXPECT_TRUE(g_guides.letGo) << "the last beacon let hero 1 go";
  EXPECT_TRUE(playcore_test::MatchesPicture("sample_linked_beacons", g_guides.picture, GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Devices, SampleLinkedBeacons, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "OpenGL" : "Software"; });

}  // namespace
