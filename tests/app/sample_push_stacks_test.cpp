// Level 1's push stacks: three blocks of size 1 on node B's grid east of the start (A alone, B
// standing on C). Hero 0 is placed south-west of A facing north, heroes 1 and 2 behind it; the blocks
// take their start placements and B stands on C; the play core's command {1, 1} and a restart
// put A at its alternate placement; C hides and shows again (0x996, 0x997). The log lines, the
// placements and two pictures (the stack, A moved) are checked on both devices, on the fixed
// 16 ms frame clock. A second run plays the sample writer's push_stacks.script (below).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "camera/camera_service.h"
#include "camera/camera_tracks.h"
#include "core/game/playcore.h"
#include "game/flow/sample_hook.h"
#include "game/flow/zq_game_manager.h"
#include "game/hero/grp_hero.h"
#include "game/hero/hk_hero.h"
#include "game/mechanisms/push_stack.h"
#include "platform/d3d9/d3d9_test.h"
#include "tests/app/scripted_sample.h"
#include "tests/support/gl_required.h"
#include "tests/support/golden.h"
#include "tests/support/golden_trace.h"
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
  playcore_test::DevicePicture stacked, moved;
} g_pushStacks;

CKHkPushStack* PushStackAt(std::uint32_t i) { return playcore_test::SampleHookAs<CKHkPushStack>(sample::kPushStackClass, i); }

// The pictures' view, from the heroes' placement on: from high south of the blocks, looking north
// over A and the stack (the controls follow it: Up is north).
constexpr float kPushStacksEye[3] = {28.5f, 3.5f, -4.0f};
constexpr float kPushStacksLook[3] = {28.5f, 1.2f, 3.0f};

void LookAtThePushStacks(CKObject* asker) {
  // Outlives the run: the service may still name it while the program ends.
  static CKCamera s_Camera;
  CKSrvCamera* service = CKSrvCamera::Get();
  if (service == nullptr) return;
  s_Camera.m_vEye = CKVector3(kPushStacksEye[0], kPushStacksEye[1], kPushStacksEye[2]);
  s_Camera.m_vLookAt = CKVector3(kPushStacksLook[0], kPushStacksLook[1], kPushStacksLook[2]);
  if (service->m_pCurrentCamera != &s_Camera) service->RequestCameraSwitch(asker, &s_Camera, 0.0f);
}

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
    LookAtThePushStacks(this);
    const std::uint32_t n = ++g_pushStacks.frame - g_pushStacks.placedAt;
    if (n == kPushStackedShot) {
      g_pushStacks.bOnC = b->m_pBelow == c && c->m_pCarried == b;
      g_pushStacks.stackedB = b->GetWorldPosition();
      g_pushStacks.stackedC = c->GetWorldPosition();
      g_pushStacks.stacked.Read();
    }
    if (n == kPushSwitchA) {
      // What the level's play core does when its switch is on (command {1, 1}), then a restart.
      CKPlaycoreCommandRecord command{1, 1};
      a->ExecuteCommand(&command);
      a->OnRestart();
    }
    if (n == kPushMovedShot) {
      g_pushStacks.movedA = a->GetWorldPosition();
      g_pushStacks.moved.Read();
    }
    if (n == kPushHideC) c->HandleMessage(CKHkPushStack::kMsgHide, nullptr);
    if (n == kPushHideC + 1) g_pushStacks.cHiddenSeen = c->IsHidden();
    if (n == kPushShowC) c->HandleMessage(CKHkPushStack::kMsgShow, nullptr);
    if (n == kPushShowC + 1) g_pushStacks.cShownAgain = !c->IsHidden();
  }
};

struct SamplePushStacks : playcore_test::FixedClockSample, ::testing::WithParamInterface<bool> {
  void SetUp() override {
    if (GetParam()) PLAYCORE_REQUIRE_GL();
    if (GetParam() && playcore_test::UpdatingGoldens()) GTEST_SKIP() << "the goldens are the software device's";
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
  EXPECT_TRUE(playcore_test::MatchesPicture("sample_push_stacks", g_pushStacks.stacked, GetParam()));
  EXPECT_TRUE(playcore_test::MatchesPicture("sample_push_stack_moved", g_pushStacks.moved, GetParam()));
}

// ---- Played (push_stacks.script): hero 0, placed south of A facing it, grabs A (the grab icon
// over A before), pushes it a cell north, pulls it back, lets go and walks north against it.

// Frames of the run (the game's update count) at which the test looks: the icon over A before the
// grab, A one cell on, A pulled back, and the end of the walk against A.
constexpr std::uint32_t kPushIconShot = 290, kPushPushedShot = 400, kPushPulledShot = 480, kPushWalkedShot = 590;

struct PushPlaySeen {
  std::uint32_t frame = 0;
  bool placed = false;
  bool iconOverA = false;
  CKVector3 pushedA{}, pushedHero{}, pulledA{}, pulledHero{}, walkedA{}, walkedHero{};
  std::uint8_t pushedState = 255, walkedState = 255;
  bool attachedAtEnd = true;
  std::string trace;
  playcore_test::DevicePicture icon, pushed;
} g_pushPlay;

class PushStacksPlayGame : public CKZqGameManager {
  K_CLASS(PushStacksPlayGame, CKZqGameManager, kFamilyLogic, 335)
 public:
  void Update(CKClock* frame) override {
    CKZqGameManager::Update(frame);
    ++g_pushPlay.frame;
    CKGrpHero* team = playcore_test::LevelOneHeroTeam(this);
    CKHkPushStack* a = PushStackAt(0);
    CKHkHero* zero = team ? team->GetHero(0) : nullptr;
    if (a == nullptr || zero == nullptr) return;
    if (!g_pushPlay.placed) {
      for (std::uint8_t i = 0; i < 3; ++i) {
        const float* at = sample::kPushStackPlayHeroes[i];
        if (CKHkHero* hero = team->GetHero(i)) playcore_test::PlaceHero(hero, CKVector3{at[0], at[1], at[2]});
      }
      const float* want = sample::kPushStackPlayHeroes[0];
      g_pushPlay.placed = std::fabs(zero->m_position.x - want[0]) < 0.5f && std::fabs(zero->m_position.z - want[2]) < 0.5f;
      // Sector 1's floor streams in once hero 0 stands in its box: until then hero 0 waits at the
      // airlock (x = 11, sector 0's floor).
      if (!g_pushPlay.placed) playcore_test::PlaceHero(zero, CKVector3{11.0f, 0.0f, 0.0f});
      return;
    }
    LookAtThePushStacks(this);
    const CKVector3 at = a->GetWorldPosition();
    const CKVector3& hero = zero->m_position;
    char line[160];
    std::snprintf(line, sizeof line, "frame=%u state=%s a=(%.3f %.3f %.3f) hero0=(%.3f %.3f %.3f)\n", g_pushPlay.frame,
                  CKHkPushStack::StateName(a->GetState()), static_cast<double>(at.x), static_cast<double>(at.y),
                  static_cast<double>(at.z), static_cast<double>(hero.x), static_cast<double>(hero.y),
                  static_cast<double>(hero.z));
    g_pushPlay.trace += line;
    switch (g_pushPlay.frame) {
      case kPushIconShot:
        g_pushPlay.iconOverA = a->m_pGrabIcon != nullptr && a->m_pIconHero == zero;
        g_pushPlay.icon.Read();
        break;
      case kPushPushedShot:
        g_pushPlay.pushedA = at;
        g_pushPlay.pushedHero = hero;
        g_pushPlay.pushedState = a->GetState();
        g_pushPlay.pushed.Read();
        break;
      case kPushPulledShot:
        g_pushPlay.pulledA = at;
        g_pushPlay.pulledHero = hero;
        break;
      case kPushWalkedShot:
        g_pushPlay.walkedA = at;
        g_pushPlay.walkedHero = hero;
        g_pushPlay.walkedState = a->GetState();
        g_pushPlay.attachedAtEnd = zero->GetAttachedObject() == a;
        break;
      default:
        break;
    }
  }
};

TEST_P(SamplePushStacks, HeroZeroGrabsPushesAndPullsAAndWalksAgainstIt) {
  g_pushPlay = PushPlaySeen{};
  const std::string log = PlayLogged<PushStacksPlayGame>(sample::PushStacksScript(), sample::kPushStacksScriptFrames,
                                                         "info,mechanisms=debug");
  ASSERT_TRUE(g_pushPlay.placed) << "hero 0 never stood south of A\n" << log;
  ASSERT_GT(g_pushPlay.frame, kPushWalkedShot) << "the run ended early";
  playcore_test::ExpectLinesInOrder(log, {"push stack 0: Idle -> Grab", "push stack 0: Grab -> Hold",
                                          "push stack 0: Hold -> Move", "push stack 0: Move -> Hold",
                                          "push stack 0: Hold -> Move", "push stack 0: Move -> Hold",
                                          "push stack 0: Hold -> Idle"});
  EXPECT_TRUE(g_pushPlay.iconOverA) << "hero 0 beside A is offered the grab icon";
  // Pushed a cell north, still held; the holder stands its grab distance behind the block.
  const float* start = sample::kPushStackStart[0];
  EXPECT_EQ(g_pushPlay.pushedState, CKHkPushStack::kHold);
  EXPECT_NEAR(g_pushPlay.pushedA.x, start[0], 1e-4f);
  EXPECT_NEAR(g_pushPlay.pushedA.z, start[2] + 1.0f, 1e-4f);
  EXPECT_NEAR(g_pushPlay.pushedHero.z, start[2] + 1.0f - 0.95f, 0.01f);
  // Pulled back: the holder stepped back with it (not left inside the block).
  EXPECT_NEAR(g_pushPlay.pulledA.z, start[2], 1e-4f);
  EXPECT_NEAR(g_pushPlay.pulledHero.x, start[0], 0.01f);
  EXPECT_NEAR(g_pushPlay.pulledHero.z, start[2] - 0.95f, 0.01f);
  // Let go, hero 0 walks north against A: A stays, the hero stops at its south face, on the floor.
  EXPECT_EQ(g_pushPlay.walkedState, CKHkPushStack::kIdle);
  EXPECT_FALSE(g_pushPlay.attachedAtEnd);
  EXPECT_NEAR(g_pushPlay.walkedA.z, start[2], 1e-4f);
  EXPECT_LT(g_pushPlay.walkedHero.z, start[2] - 0.5f) << "hero 0 walked into A";
  EXPECT_NEAR(g_pushPlay.walkedHero.y, 0.0f, 0.05f) << "hero 0 stands on the floor";
  EXPECT_TRUE(playcore_test::MatchesGoldenTrace("push_stacks", g_pushPlay.trace));
  EXPECT_TRUE(playcore_test::MatchesPicture("sample_push_stack_icon", g_pushPlay.icon, GetParam()));
  EXPECT_TRUE(playcore_test::MatchesPicture("sample_push_stack_pushed", g_pushPlay.pushed, GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Devices, SamplePushStacks, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "OpenGL" : "Software"; });

}  // namespace
