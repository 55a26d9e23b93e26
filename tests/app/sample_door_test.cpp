// The courtyard door of level 1: the heroes stand on the east floor south of the door; hero 0
// walks up to it (the door's outside detector opens it), waits, walks in and on to the
// courtyard's middle with heroes 1 and 2 behind it, and the door closes behind them (the sample
// writer's hero_door.script, on the fixed 16 ms frame clock). The opened and closed lists log
// through the sample hook; hero 0 stays south of the wall until the door stands open; the
// pictures show the door closed, half open and open on both devices.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/objects/yellow_pages.h"
#include "game/flow/sample_hook.h"
#include "game/flow/zq_game_manager.h"
#include "game/hero/grp_hero.h"
#include "game/hero/hk_hero.h"
#include "game/mechanisms/door.h"
#include "gfx/core/d3d9/driver.h"
#include "platform/d3d9/d3d9_test.h"
#include "platform/os/log.h"
#include "tests/app/scripted_sample.h"
#include "tests/support/gl_required.h"
#include "tests/support/golden.h"
#include "tools/samplegame/courtyard.h"
#include "tools/samplegame/hero_walk.h"

namespace {

// Where the test puts the heroes at the start: hero 0 in front, 1 and 2 behind it.
const CKVector3 kStart[3] = {{8.0f, 0.0f, 5.0f}, {7.0f, 0.0f, 3.5f}, {9.0f, 0.0f, 3.5f}};

struct Picture {
  std::vector<std::uint32_t> pixels;
  int width = 0, height = 0;
  void Take() { pixels = playcore_test::ReadDeviceBackBuffer(GfxD3D9GetDriver()->m_pDevice, &width, &height); }
};

struct DoorSeen {
  std::uint32_t frame = 0;
  bool placed = false;
  bool openedOnce = false;     // the door stood fully open at least once
  float southmostBeforeOpen = -100.0f;  // hero 0's largest z before that
  Picture closed, halfOpen, open;
  float heroes[3][3] = {};
} g_door;

CKHkDoor* Door() {
  CKBase* object = SampleLevelObject(kFamilyHook, sample::kDoorClass, 0);
  return object && object->IsKindOf(CKHkDoor::kTypeId) ? static_cast<CKHkDoor*>(object) : nullptr;
}

class DoorGame : public CKZqGameManager {
  K_CLASS(DoorGame, CKZqGameManager, kFamilyLogic, 335)
 public:
  void Update(CKClock* frame) override {
    CKZqGameManager::Update(frame);
    CKGrpHero* team = playcore_test::LevelOneHeroTeam(this);
    if (team == nullptr) return;
    if (!g_door.placed) {
      for (std::uint8_t i = 0; i < 3; ++i)
        if (CKHkHero* hero = team->GetHero(i)) playcore_test::PlaceHero(hero, kStart[i]);
      g_door.placed = true;
      return;
    }
    CKHkDoor* door = Door();
    CKHkHero* hero = team->GetHero(0);
    if (door == nullptr || hero == nullptr) return;
    ++g_door.frame;
    const bool fullyOpen = door->m_fOpening >= door->m_fMaxOpening && (door->m_u32Flags & CKHkDoor::kFlagAtRest);
    if (fullyOpen) g_door.openedOnce = true;
    if (!g_door.openedOnce) g_door.southmostBeforeOpen = std::max(g_door.southmostBeforeOpen, hero->m_position.z);
    for (std::uint8_t i = 0; i < 3; ++i)
      if (CKHkHero* h = team->GetHero(i)) {
        g_door.heroes[i][0] = h->m_position.x;
        g_door.heroes[i][1] = h->m_position.y;
        g_door.heroes[i][2] = h->m_position.z;
      }
    // Closed: hero 0 has come up to the door, not yet into its detector.
    if (g_door.closed.pixels.empty() && hero->m_position.z >= kClosedShotZ && door->m_fOpening == 0.0f) g_door.closed.Take();
    if (g_door.halfOpen.pixels.empty() && door->m_fOpening >= 0.5f * door->m_fMaxOpening) g_door.halfOpen.Take();
    if (g_door.open.pixels.empty() && fullyOpen) g_door.open.Take();
  }
  static constexpr float kClosedShotZ = 10.0f;
};

struct SampleDoor : playcore_test::FixedClockSample, ::testing::WithParamInterface<bool> {
  void SetUp() override {
    if (GetParam()) PLAYCORE_REQUIRE_GL();
    if (GetParam() && playcore_test::UpdatingGoldens()) GTEST_SKIP() << "the goldens are the software device's";
    WalkHero();
    FixedClockSample::SetUp();
    g_door = DoorSeen{};
    d3d9::SetDeviceBackend(GetParam() ? d3d9::DeviceBackend::Gl : d3d9::DeviceBackend::Software);
  }
};

TEST_P(SampleDoor, HeroZeroWalksInAndTheDoorClosesBehindTheTeam) {
  const std::string log =
      PlayLogged<DoorGame>(sample::HeroDoorScript(), sample::kHeroDoorFrames, "warn,logic=info,meca=debug");
  playcore_test::ExpectLinesInOrder(log, {"logic: courtyard door opened", "logic: courtyard door closed"});
  EXPECT_TRUE(g_door.openedOnce);
  EXPECT_LT(g_door.southmostBeforeOpen, sample::kCourtyardZ0) << "hero 0 stayed outside until the door stood open";
  for (int i = 0; i < 3; ++i)
    EXPECT_GT(g_door.heroes[i][2], sample::kCourtyardZ0 + 0.5f) << "hero " << i << " ends in the courtyard";
  ASSERT_FALSE(g_door.closed.pixels.empty());
  ASSERT_FALSE(g_door.halfOpen.pixels.empty());
  ASSERT_FALSE(g_door.open.pixels.empty());
  const bool gl = GetParam();
  EXPECT_TRUE(playcore_test::MatchesDeviceGolden("sample_door_closed", g_door.closed.pixels, g_door.closed.width,
                                                 g_door.closed.height, gl));
  EXPECT_TRUE(playcore_test::MatchesDeviceGolden("sample_door_half_open", g_door.halfOpen.pixels,
                                                 g_door.halfOpen.width, g_door.halfOpen.height, gl));
  EXPECT_TRUE(playcore_test::MatchesDeviceGolden("sample_door_open", g_door.open.pixels, g_door.open.width,
                                                 g_door.open.height, gl));
}

INSTANTIATE_TEST_SUITE_P(Devices, SampleDoor, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "OpenGL" : "Software"; });

}  // namespace
