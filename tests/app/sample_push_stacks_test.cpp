// Level 1's push stacks: three blocks of size 1 on node B's grid east of the start (A alone, B
// standing on C). Hero 0 is placed south-west of A facing north, heroes 1 and 2 behind it; the blocks
// take their start placements and B stands on C; the play core's command {1, 1} and a restart
// put A at its alternate placement; C hides and shows again (0x996, 0x997). The log lines and
// the placements are checked on both devices, on the fixed 16 ms frame clock.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "core/game/playcore.h"
#include "game/flow/sample_hook.h"
#include "game/flow/zq_game_manager.h"
#include "game/hero/grp_hero.h"
#include "game/hero/hk_hero.h"
#include "game/mechanisms/push_stack.h"
#include "platform/d3d9/d3d9_test.h"
#include "tests/app/scripted_sample.h"
#include "tests/support/gl_required.h"
#include "tools/samplegame/sample_push_stacks.h"

namespace {

// Hero 0 south-west of A, facing north (A and the stack in view to its right); heroes 1 and 2 behind it.
const CKVector3 kPushStackHeroPlaces[3] = {{24.5f, 0.0f, -3.5f}, {23.5f, 0.0f, -5.5f}, {25.5f, 0.0f, -5.5f}};
// Frames after the heroes stand in place: the stacked check, A's switch, its check, C's hide
// and show, the end.
constexpr std::uint32_t kPushStackedShot = 40, kPushSwitchA = 45, kPushMovedShot = 80, kPushHideC = 85,
                        kPushShowC = 95, kPushStacksEnd = 100;
constexpr std::uint32_t kPushStacksFrames = 400;

struct PushStacksSeen {
  std::uint32_t frame = 0, placedAt = 0;
  bool placed = false;
  bool bOnC = false;           // B stood on C, its node over C's, at the stacked shot
  CKVector3 stackedB{}, stackedC{};
  CKVector3 movedA{};          // A's node at the moved shot
  bool cHiddenSeen = false, cShownAgain = false;
} g_pushStacks;

CKHkPushStack* PushStackAt(std::uint32_t i) { return playcore_test::SampleHookAs<CKHkPushStack>(sample::kPushStackClass, i); }

class PushStacksGame : public CKZqGameManager {
  K_CLASS(PushStacksGame, CKZqGameManager, kFamilyLogic, 335)
 public:
  void Update(CKClock* frame) override {
    CKZqGameManager::Update(frame);
    CKGrpHero* team = playcore_test::LevelOneHeroTeam(this);
    if (team == nullptr) return;
    CKHkPushStack* a = PushStackAt(0);
    CKHkPushStack* b = PushStackAt(1);
    CKHkPushStack* c = PushStackAt(2);
    if (a == nullptr || b == nullptr || c == nullptr) return;
    if (!g_pushStacks.placed) {
      // Sector 1's floor streams in once hero 0 stands in its box: hero 0 waits at the airlock
      // (x = 11, sector 0's floor) and the heroes are placed again until hero 0 stands there.
      for (std::uint8_t i = 0; i < 3; ++i)
        if (CKHkHero* hero = team->GetHero(i)) playcore_test::PlaceHero(hero, kPushStackHeroPlaces[i]);
      CKHkHero* zero = team->GetHero(0);
      const CKVector3& want = kPushStackHeroPlaces[0];
      if (zero && std::fabs(zero->m_position.x - want.x) < 0.5f && std::fabs(zero->m_position.z - want.z) < 0.5f) {
        g_pushStacks.placed = true;
        g_pushStacks.placedAt = g_pushStacks.frame;
      } else if (zero) {
        playcore_test::PlaceHero(zero, CKVector3{11.0f, 0.0f, 0.0f});
      }
      ++g_pushStacks.frame;
      return;
    }
    const std::uint32_t n = ++g_pushStacks.frame - g_pushStacks.placedAt;
    if (n == kPushStackedShot) {
      g_pushStacks.bOnC = b->m_pBelow == c && c->m_pCarried == b;
      g_pushStacks.stackedB = b->GetWorldPosition();
      g_pushStacks.stackedC = c->GetWorldPosition();
    }
    if (n == kPushSwitchA) {
      // What the level's play core does when its switch is on (command {1, 1}), then a restart.
      CKPlaycoreCommandRecord command{1, 1};
      a->ExecuteCommand(&command);
      a->OnRestart();
    }
    if (n == kPushMovedShot) g_pushStacks.movedA = a->GetWorldPosition();
    if (n == kPushHideC) c->HandleMessage(CKHkPushStack::kMsgHide, nullptr);
    if (n == kPushHideC + 1) g_pushStacks.cHiddenSeen = c->IsHidden();
    if (n == kPushShowC) c->HandleMessage(CKHkPushStack::kMsgShow, nullptr);
    if (n == kPushShowC + 1) g_pushStacks.cShownAgain = !c->IsHidden();
  }
};

struct SamplePushStacks : playcore_test::FixedClockSample, ::testing::WithParamInterface<bool> {
  void SetUp() override {
    if (GetParam()) PLAYCORE_REQUIRE_GL();
    WalkHero();
    FixedClockSample::SetUp();
    g_pushStacks = PushStacksSeen{};
    d3d9::SetDeviceBackend(GetParam() ? d3d9::DeviceBackend::Gl : d3d9::DeviceBackend::Software);
  }
};

TEST_P(SamplePushStacks, TheBlocksStandStackedAndAMovesToItsAlternatePlacement) {
  const std::string log = PlayLogged<PushStacksGame>("", kPushStacksFrames, "info,mechanisms=debug");
  ASSERT_TRUE(g_pushStacks.placed) << "hero 0 never stood south of A\n" << log;
  ASSERT_GE(g_pushStacks.frame - g_pushStacks.placedAt, kPushStacksEnd) << "the run ended early";
  playcore_test::ExpectLinesInOrder(log, {"push stack 0: placement A", "push stack 0: placement B"});
  playcore_test::ExpectLinesInOrder(log, {"push stack 1: placement A"});
  playcore_test::ExpectLinesInOrder(log, {"push stack 2: placement A", "push stack 2: hidden", "push stack 2: shown"});
  EXPECT_TRUE(g_pushStacks.bOnC) << "B stands on C";
  EXPECT_NEAR(g_pushStacks.stackedB.x, g_pushStacks.stackedC.x, 1e-4f);
  EXPECT_NEAR(g_pushStacks.stackedB.z, g_pushStacks.stackedC.z, 1e-4f);
  EXPECT_NEAR(g_pushStacks.stackedB.y, g_pushStacks.stackedC.y + 1.0f, 1e-4f) << "B's node stands on C's top";
  EXPECT_NEAR(g_pushStacks.movedA.x, sample::kPushStackAlternateA[0], 1e-4f);
  EXPECT_NEAR(g_pushStacks.movedA.z, sample::kPushStackAlternateA[2], 1e-4f);
  EXPECT_TRUE(g_pushStacks.cHiddenSeen);
  EXPECT_TRUE(g_pushStacks.cShownAgain);
}

INSTANTIATE_TEST_SUITE_P(Devices, SamplePushStacks, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "OpenGL" : "Software"; });

}  // namespace
