// The scenery that gives way in level 1 (the sample writer's zones.script, on the fixed 16 ms
// frame clock): hero 0 walks west to the crumbly wall and strikes it twice, the wall shakes and
// crumbles (rubble, the explosion, a coin), then the hero walks back east to the crumbling ledge,
// hangs from it until it falls and waits for it to come back. The log lines come in that order;
// a line a frame (the wall's hit points, the ledge's state and alpha) matches
// tests/golden/zones.trace, and a picture of the rubble flying off the crumbled wall matches
// sample_crumbly_wall.png on both devices.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "game/flow/sample_hook.h"
#include "game/flow/zq_game_manager.h"
#include "game/mechanisms/crumbly_zone.h"
#include "game/mechanisms/ledge.h"
#include "platform/d3d9/d3d9_test.h"
#include "tests/app/scripted_sample.h"
#include "tests/support/gl_required.h"
#include "tests/support/golden.h"
#include "tests/support/golden_trace.h"
#include "tools/samplegame/sample_crumbling_ledge.h"
#include "tools/samplegame/sample_crumbly_wall.h"

namespace {

// The wall's picture is taken this many frames after it crumbled, with its rubble in the air.
constexpr std::uint32_t kZonesPictureDelay = 4;

struct ZonesSeen {
  std::uint32_t frame = 0;
  std::string trace;
  std::int32_t wallLogIndex = -1;
  std::uint32_t crumbledAt = 0;  // frame + 1 of the crumble, 0 before it
  std::uint16_t lowestWall = 0xFFFF;
  bool fell = false, back = false;
  playcore_test::DevicePicture picture;
} g_zones;

CKHkCrumblyZone* ZonesWall() {
  // The wall is the zone with its own hit points among the level's zones (the chariot race's come first).
  for (std::uint32_t i = 0; i < 16; ++i) {
    CKBase* object = SampleLevelObject(kFamilyHook, sample::kCrumblyZoneHookClass, i);
    if (object == nullptr) break;
    if (!object->IsKindOf(CKHkCrumblyZone::kTypeId)) continue;
    auto* zone = static_cast<CKHkCrumblyZone*>(object);
    if (zone->m_u16MaxHitPoints == sample::kCrumblyWallHitPoints) return zone;
  }
  return nullptr;
}

CKHkLedge* ZonesLedge() {
  CKBase* object = SampleLevelObject(kFamilyHook, sample::kLedgeHookClass, 0);
  return object && object->IsKindOf(CKHkLedge::kTypeId) ? static_cast<CKHkLedge*>(object) : nullptr;
}

class ZonesGame : public CKZqGameManager {
  K_CLASS(ZonesGame, CKZqGameManager, kFamilyLogic, 335)
 public:
  void Update(CKClock* frame) override {
    CKZqGameManager::Update(frame);
    if (GetCurrentLevel() != 1 || !GetCurrentPlayer()) return;
    CKHkCrumblyZone* wall = ZonesWall();
    CKHkLedge* ledge = ZonesLedge();
    if (wall == nullptr || ledge == nullptr) return;
    const std::uint32_t n = g_zones.frame++;
    g_zones.wallLogIndex = static_cast<std::int32_t>(wall->m_u32LogIndex);
    if (wall->m_u16HitPoints < g_zones.lowestWall) g_zones.lowestWall = wall->m_u16HitPoints;
    if (wall->m_u16HitPoints == 0 && g_zones.crumbledAt == 0) g_zones.crumbledAt = n + 1;
    if (g_zones.crumbledAt != 0 && n + 1 == g_zones.crumbledAt + kZonesPictureDelay) g_zones.picture.Read();
    const bool fallen = ledge->IsFallen();
    if (fallen) g_zones.fell = true;
    if (g_zones.fell && !fallen) g_zones.back = true;
    const int state = fallen ? 2 : ledge->m_fShakeTimer > 0.0f ? 1 : 0;
    char line[160];
    std::snprintf(line, sizeof line, "frame=%u wall=%u ledge=%d shake=%.4f alpha=%u\n", n,
                  static_cast<unsigned>(wall->m_u16HitPoints), state, ledge->m_fShakeTimer,
                  static_cast<unsigned>(ledge->m_u8Alpha));
    g_zones.trace += line;
  }
};

struct SampleZones : playcore_test::FixedClockSample, ::testing::WithParamInterface<bool> {
  void SetUp() override {
    if (GetParam()) PLAYCORE_REQUIRE_GL();
    if (GetParam() && playcore_test::UpdatingGoldens()) GTEST_SKIP() << "the goldens are the software device's";
    WalkHero();
    FixedClockSample::SetUp();
    g_zones = ZonesSeen{};
    d3d9::SetDeviceBackend(GetParam() ? d3d9::DeviceBackend::Gl : d3d9::DeviceBackend::Software);
  }
};

TEST_P(SampleZones, TheWallCrumblesUnderTwoBlowsAndTheLedgeFallsAndComesBack) {
  const std::string log = PlayLogged<ZonesGame>(sample::ZonesScript(), sample::kZonesFrames, "warn,meca=info");
  ASSERT_GE(g_zones.wallLogIndex, 0) << "the wall was never seen";
  const std::string crumbled = "zone " + std::to_string(g_zones.wallLogIndex) + ": crumbled";
  playcore_test::ExpectLinesInOrder(log, {crumbled.c_str(), "ledge 0: fell", "ledge 0: back"});
  EXPECT_EQ(g_zones.lowestWall, 0u);
  EXPECT_TRUE(g_zones.fell);
  EXPECT_TRUE(g_zones.back);
  EXPECT_TRUE(playcore_test::MatchesGoldenTrace("zones", g_zones.trace));
  EXPECT_TRUE(playcore_test::MatchesPicture("sample_crumbly_wall", g_zones.picture, GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Devices, SampleZones, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "OpenGL" : "Software"; });

}  // namespace
