// Level 1's floor mechanisms: hero 0, placed south of them, walks onto the gate's stone (the gate
// opens), east off it (the stone rises and the gate closes) onto one stone of the pair, where
// hero 1 joins it on the other (the pair's gate opens, hero 1 is let go after the hold), then
// onto the bridge's stone, waits while the bridge slides out over the pit and crosses it (the sample writer's floor.script, on the fixed
// 16 ms frame clock). The log's stone and bridge lines come in order; a trace a frame holds the
// stones' depths, the moving platform's height and tilt, the gate's opening and the bridge's
// state and segment; the picture shows the opened bridge with hero 0 on it, on both devices.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "game/flow/sample_hook.h"
#include "game/flow/zq_game_manager.h"
#include "game/hero/grp_hero.h"
#include "game/hero/hk_hero.h"
#include "game/mechanisms/bridge.h"
#include "game/mechanisms/door.h"
#include "game/mechanisms/platform.h"
#include "game/mechanisms/pression_stone.h"
#include "platform/d3d9/d3d9_test.h"
#include "tests/app/scripted_sample.h"
#include "tests/support/gl_required.h"
#include "tests/support/golden.h"
#include "tests/support/golden_trace.h"
#include "tools/samplegame/courtyard.h"
#include "tools/samplegame/floor.h"
#include "tools/samplegame/sample_floor_meca.h"

namespace {

// Hero 0 south of the gate's stone; hero 1 south of the pair, hero 2 west of the walk line.
const CKVector3 kFloorStart[3] = {{sample::kFloorMecaLineX, 0.0f, 13.0f}, {27.5f, 0.0f, 13.0f}, {15.0f, 0.0f, 13.0f}};

struct FloorSeen {
  bool placed = false;
  std::uint32_t frame = 0;
  bool gateOpenedOnStone = false;  // the gate stood fully open while hero 0 stood on its stone
  bool gateClosedAfter = false;    // and was closed again once hero 0 had left it
  bool onBridge = false;           // hero 0 stood on the second segment of the extended bridge
  bool pairHeld = false;           // heroes 0 and 1 stood on the pair's stones together
  bool pairGateOpen = false;       // the pair's gate stood fully open
  bool followerLetGo = false;      // hero 1 was no longer held by the group after the success
  float heroZ = 0.0f;
  std::string trace;
  playcore_test::DevicePicture bridgeOpen;
} g_floor;

class FloorGame : public CKZqGameManager {
  K_CLASS(FloorGame, CKZqGameManager, kFamilyLogic, 335)
 public:
  void Update(CKClock* frame) override {
    CKZqGameManager::Update(frame);
    CKGrpHero* team = playcore_test::LevelOneHeroTeam(this);
    if (team == nullptr) return;
    if (!g_floor.placed) {
      for (std::uint8_t i = 0; i < 3; ++i)
        if (CKHkHero* hero = team->GetHero(i)) playcore_test::PlaceHero(hero, kFloorStart[i]);
      g_floor.placed = true;
      return;
    }
    auto* stone0 = playcore_test::SampleHookAs<CKHkPressionStone>(sample::kPressionStoneClass, 0);
    auto* stone1 = playcore_test::SampleHookAs<CKHkPressionStone>(sample::kPressionStoneClass, 1);
    auto* bridge = playcore_test::SampleHookAs<CKHkButterflyBridge>(sample::kButterflyBridgeClass, 0);
    auto* gate = playcore_test::SampleHookAs<CKHkDoor>(sample::kDoorClass, sample::kFloorMecaGateDoor);
    auto* pairGate = playcore_test::SampleHookAs<CKHkDoor>(sample::kDoorClass, sample::kFloorMecaPairGateDoor);
    auto* pair0 = playcore_test::SampleHookAs<CKHkPressionStone>(sample::kPressionStoneClass, 2);
    auto* pair1 = playcore_test::SampleHookAs<CKHkPressionStone>(sample::kPressionStoneClass, 3);
    auto* pair = playcore_test::SampleHookAs<CKHkPressionStoneGroup>(sample::kPressionStoneGroupClass, 0);
    auto* platform = playcore_test::SampleHookAs<CKHkPlatform>(sample::kPlatformClass, 0);
    CKHkHero* hero = team->GetHero(0);
    CKHkHero* follower = team->GetHero(1);
    if (!stone0 || !stone1 || !bridge || !gate || !pairGate || !pair0 || !pair1 || !pair || !platform || !hero ||
        !follower)
      return;
    const std::uint32_t n = g_floor.frame++;
    g_floor.heroZ = hero->m_position.z;
    const bool gateOpen = gate->m_fOpening >= gate->m_fMaxOpening && (gate->m_u32Flags & CKHkDoor::kFlagAtRest);
    if (gateOpen && stone0->IsPressed()) g_floor.gateOpenedOnStone = true;
    if (g_floor.gateOpenedOnStone && !stone0->IsPressed() && gate->IsClosed()) g_floor.gateClosedAfter = true;
    const bool held = pair0->IsPressed() && pair1->IsPressed();
    if (held && ((pair0->m_pHero == hero && pair1->m_pHero == follower) ||
                 (pair0->m_pHero == follower && pair1->m_pHero == hero)))
      g_floor.pairHeld = true;
    if (pairGate->m_fOpening >= pairGate->m_fMaxOpening) g_floor.pairGateOpen = true;
    if (g_floor.pairGateOpen && pair->HasSucceeded() && follower->GetAttachedObject() == nullptr)
      g_floor.followerLetGo = true;
    char line[400];
    std::snprintf(line, sizeof line,
                  "frame=%u hero0=%.3f,%.3f hero1=%.3f,%.3f stone0=%.4f stone1=%.4f pair=%.4f,%.4f platform=%.4f "
                  "tilt=%.4f,%.4f gate=%.4f pairgate=%.4f bridge=%u segment=%u\n",
                  n, hero->m_position.x, hero->m_position.z, follower->m_position.x, follower->m_position.z,
                  stone0->m_fDepth, stone1->m_fDepth, pair0->m_fDepth, pair1->m_fDepth, platform->m_vPosition.y,
                  platform->m_fTiltAngle[0], platform->m_fTiltAngle[1], gate->m_fOpening, pairGate->m_fOpening,
                  bridge->GetState(), bridge->m_u8Segment);
    g_floor.trace += line;
    if (!g_floor.onBridge && bridge->IsExtended() && bridge->m_SegmentGrounds.size() == 2 &&
        hero->GetSupportingObject() == bridge->m_SegmentGrounds[1]) {
      g_floor.onBridge = true;
      g_floor.bridgeOpen.Read();
    }
  }
};

struct SampleFloorMeca : playcore_test::FixedClockSample, ::testing::WithParamInterface<bool> {
  void SetUp() override {
    if (GetParam()) PLAYCORE_REQUIRE_GL();
    if (GetParam() && playcore_test::UpdatingGoldens()) GTEST_SKIP() << "the goldens are the software device's";
    WalkHero();
    FixedClockSample::SetUp();
    g_floor = FloorSeen{};
    d3d9::SetDeviceBackend(GetParam() ? d3d9::DeviceBackend::Gl : d3d9::DeviceBackend::Software);
  }
};

TEST_P(SampleFloorMeca, TheStoneOpensItsGateAndTheBridgeOpensForHeroZero) {
  const std::string log = PlayLogged<FloorGame>(sample::FloorScript(), sample::kFloorFrames, "warn,meca=info");
  playcore_test::ExpectLinesInOrder(
      log, {"stone 0: pressed", "stone 0: released", "stone group 0: solved", "stone 1: pressed", "bridge 0: extended"});
  EXPECT_TRUE(g_floor.gateOpenedOnStone) << "the gate opened while hero 0 stood on its stone";
  EXPECT_TRUE(g_floor.gateClosedAfter) << "the gate closed once hero 0 had left the stone";
  EXPECT_TRUE(g_floor.pairHeld) << "heroes 0 and 1 held the stone pair together";
  EXPECT_TRUE(g_floor.pairGateOpen) << "the pair's gate opened";
  EXPECT_TRUE(g_floor.followerLetGo) << "hero 1 was let go after the hold";
  EXPECT_TRUE(g_floor.onBridge) << "hero 0 stood on the opened bridge's far segment";
  EXPECT_GT(g_floor.heroZ, sample::kFloorMecaPitZ1) << "hero 0 crossed the pit";
  EXPECT_TRUE(playcore_test::MatchesGoldenTrace("floor", g_floor.trace));
  EXPECT_TRUE(playcore_test::MatchesPicture("sample_bridge_open", g_floor.bridgeOpen, GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Devices, SampleFloorMeca, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "OpenGL" : "Software"; });

}  // namespace
