// A hero's restart, messages and frame update on a loaded team of three.
#include <cstring>
#include <string>
#include <vector>

#include "core/objects/yellow_pages.h"
#include "core/runtime/clock.h"
#include "fx/fx_service.h"
#include "tests/support/fx_table.h"
#include "game/flow/zq_game_manager.h"
#include "render/anim_controller.h"
#include "game/mechanisms/marker_beacon.h"
#include "hero_fixture.h"

using herotest::HeroFixture;
using herotest::TestClock;
using namespace heroflag;

namespace {

std::vector<std::string> g_trace;

// Records the frame's sub-updates and the machines' hooks in the order they run.
class TraceHero : public CKHkZqHero {
 public:
  void ProcessContacts(CKClock*) override { g_trace.push_back("contacts"); }
  void CheckGroundDamage(CKClock*) override { g_trace.push_back("ground damage"); }
  void RolePreUpdate(CKClock*) override { g_trace.push_back("role"); }
  void CheckClaim() override { g_trace.push_back("claim"); }
  void ActionPreUpdate(CKClock*) override { g_trace.push_back("action"); }
  void UpdateMovement(CKClock*) override { g_trace.push_back("movement"); }
  void RelocateNearCamera(bool, bool) override { g_trace.push_back("relocate"); }
  void UpdateNodePose(CKClock*) override { g_trace.push_back("pose"); }
  void AnimationPostUpdate(CKClock*) override { g_trace.push_back("animation"); }
  void UpdateVolumeRadius(CKClock*) override { g_trace.push_back("volumes"); }
  void UpdateFeedback(CKClock*) override { g_trace.push_back("feedback"); }
  bool QuerySpecialState() override {
    g_trace.push_back("special");
    return false;
  }
};

struct HeroTest : HeroFixture {
  void Start(std::vector<bool> leaders = {true, false, false}) {
    MakeTeam(0, 3, leaders);
    StartAll();
  }
  CKHkZqHero& Hero(std::size_t i) { return *m_Heroes[i]; }
  TestClock m_Clock;
};

}  // namespace

TEST_F(HeroTest, RestartPutsTheStartRecordIntoEffect) {
  MakeTeam(0, 3);
  // Hero 2 starts disabled and waits at its point.
  herow::HeroSpec spec = Spec(0, 2, 0);
  spec.m_Start.m_u32WaitsAtPoint = 1;
  spec.m_Start.m_u8StartsDisabled = 1;
  spec.m_u8BandDefault = 0;
  kwn::KwnBytes bytes;
  herow::WriteHero(bytes, spec);
  ASSERT_EQ(LoadFrom(Hero(2), bytes.Take()), 1);
  StartAll();

  const CKHkZqHero& leader = Hero(0);
  EXPECT_TRUE(leader.IsLeader());
  EXPECT_EQ(m_pTeam->GetCurrentIndex(), 0);
  EXPECT_FLOAT_EQ(leader.m_gravity, -9.8f);
  EXPECT_FLOAT_EQ(leader.m_wallRadius, 0.4f);
  EXPECT_FLOAT_EQ(leader.m_height, 1.6f);
  EXPECT_NEAR(leader.m_heading, 1.5707963f, 1e-5f);
  EXPECT_EQ(leader.m_speedBands[0].m_u8Enabled, 1);
  EXPECT_EQ(leader.m_jumps[1].m_u8Available, 1);
  EXPECT_EQ(leader.m_ground.m_u32State, kGroundNone);  // no collision service: nothing below
  EXPECT_NE(leader.W(0) & kW0CutAnimations, 0u);

  const CKHkZqHero& waiting = Hero(2);
  EXPECT_FALSE(waiting.IsLeader());
  EXPECT_NE(waiting.W(2) & kW2WaitAtPoint, 0u);
  EXPECT_NE(waiting.W(1) & kW1StartsDisabled, 0u);
  EXPECT_TRUE(waiting.IsDisabled());
  EXPECT_EQ(waiting.m_speedBands[0].m_u8Enabled, 0);
  // Hot spots without a node keep no index.
  for (std::uint8_t index : waiting.m_hotSpotIndices) EXPECT_EQ(index, 255);
  EXPECT_FALSE(m_pTeam->IsHeroSwitchable(2));
}

TEST_F(HeroTest, FirstFrameEntersTheDefaultStates) {
  Start();
  Hero(0).m_roleCode = 7;
  Hero(0).m_actionCode = 7;
  m_Clock.At(1.0f);
  Hero(1).m_roleCode = 7;
  Hero(0).Update(&m_Clock);
  Hero(1).Update(&m_Clock);
  // A leader takes the leader role (priority 5, second last); a follower the follower role (priority 10).
  EXPECT_EQ(Hero(0).m_roleCode, 1);
  EXPECT_EQ(Hero(0).m_roleMachine.GetCurrent(), 5);
  EXPECT_EQ(Hero(1).m_roleCode, 3);
  EXPECT_EQ(Hero(1).m_roleMachine.GetCurrent(), 3);
  EXPECT_EQ(Hero(0).m_actionCode, 0);
  // The priority-0 records are last in each sorted table.
  EXPECT_EQ(Hero(0).m_actionMachine.GetCurrent(), 16);
  EXPECT_EQ(Hero(0).m_animMachine.GetCurrent(), 25);
  // The first frame selected the action state: that is a switch of this frame, cleared at its end.
  EXPECT_EQ(Hero(0).W(4) & kW4ActionChanged, 0u);
}

TEST_F(HeroTest, FrameRunsItsStepsInOrderAndNothingWhileDisabled) {
  m_MakeHero = []() -> CKHkZqHero* { return new TraceHero(); };
  Start();
  g_trace.clear();
  m_Clock.At(1.0f);
  Hero(0).Update(&m_Clock);
  EXPECT_EQ(g_trace, (std::vector<std::string>{"contacts", "ground damage", "role", "claim", "action", "movement",
                                               "relocate", "pose", "animation", "volumes", "feedback", "special"}));
  g_trace.clear();
  EXPECT_EQ(Hero(0).HandleMessage(0xC47, nullptr), 0);
  Hero(0).W(1) |= kW1JumpRequested;
  Hero(0).Update(&m_Clock);
  EXPECT_TRUE(g_trace.empty());
  EXPECT_NE(Hero(0).W(1) & kW1JumpRequested, 0u);  // not even the end-of-frame clears
  EXPECT_EQ(Hero(0).HandleMessage(0xC48, nullptr), 0);
  Hero(0).Update(&m_Clock);
  EXPECT_EQ(Hero(0).W(1) & kW1JumpRequested, 0u);
}

TEST_F(HeroTest, EndOfFrameClearsOneFrameBitsAndCopiesGroundFlags) {
  Start();
  CGround ground;
  ground.m_u16Flags = kCollisionActive | kCollisionNoShadow;
  ground.m_u16Flags2 = kGroundSlide | kGroundDeadly | kGroundReturn;
  CKHkZqHero& hero = Hero(0);
  hero.m_ground.m_pGround = &ground;
  hero.m_ground.m_u32State = kGroundAtOrBelow;
  hero.W(4) |= kW4FrameBits | kW4ActionsWhileAttached;
  hero.W(3) |= kW3TeeterOver | kW3ObjectPlayedAnimation;
  hero.m_pushMoves[1] = CKVector3{1.0f, 2.0f, 3.0f};
  m_Clock.At(1.0f);
  hero.Update(&m_Clock);
  EXPECT_EQ(hero.W(4) & kW4FrameBits, 0u);
  EXPECT_NE(hero.W(4) & kW4ActionsWhileAttached, 0u);
  EXPECT_EQ(hero.W(3) & (kW3TeeterOver | kW3ObjectPlayedAnimation), 0u);
  EXPECT_EQ(hero.W(1) & (kW1GroundNoShadow | kW1GroundSlide | kW1GroundRepelling | kW1GroundDeadly |
                         kW1GroundDamaging),
            kW1GroundNoShadow | kW1GroundSlide | kW1GroundDeadly);
  EXPECT_NE(hero.W(3) & kW3GroundReturn, 0u);
  EXPECT_FLOAT_EQ(hero.m_pushMoves[1].y, 0.0f);
  // A ground far above (state 2) counts as none for the flags.
  hero.m_ground.m_u32State = kGroundFar;
  hero.Update(&m_Clock);
  EXPECT_EQ(hero.W(1) & (kW1GroundNoShadow | kW1GroundSlide | kW1GroundDeadly), 0u);
  EXPECT_EQ(hero.W(3) & kW3GroundReturn, 0u);
  hero.m_ground.m_pGround = nullptr;
}

TEST_F(HeroTest, SecondLeaderOffScreenTooLongWantsToRegroup) {
  Start({true, true, false});
  CKHkZqHero& other = Hero(1);
  ASSERT_TRUE(other.IsLeader());
  // Each leader's restart names itself current; the team's first frame makes the first leader current.
  EXPECT_EQ(m_pTeam->GetCurrentHero(), &Hero(1));
  m_pTeam->Update(&m_Clock);
  ASSERT_EQ(m_pTeam->GetCurrentHero(), &Hero(0));
  // Close to the current hero, never drawn (no node): hidden since the first frame.
  m_Clock.At(10.0f);
  other.Update(&m_Clock);
  EXPECT_EQ(other.W(4) & kW4RegroupWanted, 0u);
  m_Clock.At(11.9f);
  other.Update(&m_Clock);
  EXPECT_EQ(other.W(4) & kW4RegroupWanted, 0u);
  m_Clock.At(12.0f);
  other.Update(&m_Clock);
  // Set in step 8 for the rest of the frame (the role states read it); the next frame starts without it.
  EXPECT_NE(other.W(4) & kW4RegroupWanted, 0u);
  // The current hero itself never does.
  m_Clock.At(30.0f);
  Hero(0).Update(&m_Clock);
  EXPECT_EQ(Hero(0).W(4) & kW4RegroupWanted, 0u);
}

namespace {

bool g_otherWanted = false;
std::uint8_t g_idleAnswer = 255;
std::vector<bool> g_changedSeen;
std::uint32_t g_animationCalls = 0;

class ActionHero : public CKHkZqHero {
 public:
  void UpdateMovement(CKClock*) override { g_changedSeen.push_back((W(4) & kW4ActionChanged) != 0); }
};

std::uint8_t Idle(void*, CKClock*, std::uint8_t event, std::uint8_t parameter) {
  if (event != kStateUpdate) return 0;
  return g_idleAnswer == 255 ? parameter : g_idleAnswer;
}
std::uint8_t OtherState(void*, CKClock*, std::uint8_t event, std::uint8_t parameter) {
  return event == kStateUpdate ? parameter : 0;
}
std::uint8_t CountingAnimation(void*, CKClock*, std::uint8_t, std::uint8_t parameter) {
  ++g_animationCalls;
  return parameter;
}
bool Always(void*, CKClock*, std::uint8_t) { return true; }
bool OtherWanted(void*, CKClock*, std::uint8_t) { return g_otherWanted; }

}  // namespace

TEST_F(HeroTest, ActionChangedOnlyForSelectionSwitches) {
  m_MakeHero = []() -> CKHkZqHero* { return new ActionHero(); };
  Start();
  const CKHeroStateRecord table[] = {{Idle, Always, 0}, {OtherState, OtherWanted, 10}};
  CKHkZqHero& hero = Hero(0);
  ASSERT_TRUE(hero.m_actionMachine.Build(table, 2, CKHeroStateMachine::Priority::LowByte, "action"));
  g_changedSeen.clear();
  g_otherWanted = false;
  g_idleAnswer = 255;
  m_Clock.At(1.0f);
  hero.Update(&m_Clock);  // selected: idle entered
  hero.Update(&m_Clock);  // stays
  g_idleAnswer = 0;       // idle's handler answers the other state (sorted first)
  hero.Update(&m_Clock);
  g_idleAnswer = 255;
  hero.Update(&m_Clock);  // the other state's condition is false: the selection goes back to idle
  EXPECT_EQ(g_changedSeen, (std::vector<bool>{true, false, false, true}));
  // While attached without actions allowed, the action state is left and the code cleared.
  hero.W(1) |= kW1Attached;
  hero.m_actionCode = 5;
  hero.Update(&m_Clock);
  EXPECT_EQ(hero.m_actionMachine.GetCurrent(), kNoState);
  EXPECT_EQ(hero.m_actionCode, 0);
  hero.W(1) &= ~kW1Attached;
}

TEST_F(HeroTest, AnimationMachineRunsNoStateWhileAnObjectDrivesIt) {
  Start();
  const CKHeroStateRecord table[] = {{CountingAnimation, Always, 5}};
  CKHkZqHero& hero = Hero(0);
  ASSERT_TRUE(hero.m_animMachine.Build(table, 1, CKHeroStateMachine::Priority::AnimationByte, "animation"));
  g_animationCalls = 0;
  m_Clock.At(1.0f);
  hero.Update(&m_Clock);
  EXPECT_EQ(g_animationCalls, 2u);  // enter, update
  hero.W(1) |= kW1ObjectAnimates;
  hero.W(3) |= kW3ObjectPlayedAnimation;
  hero.Update(&m_Clock);
  EXPECT_EQ(g_animationCalls, 3u);  // leave only
  EXPECT_EQ(hero.m_animMachine.GetCurrent(), kNoState);
  hero.W(1) &= ~kW1ObjectAnimates;
}

namespace {

class ClaimHero : public CKHkZqHero {
 public:
  bool CanAttachTo(CKObject* object, std::uint32_t kind) override { return object != nullptr && kind != 9; }
};

struct ClaimPayload {
  CKObject* m_pObject;
  std::uint8_t m_u8Kind;
};

}  // namespace

namespace {

class GaugeGame : public CKZqGameManager {
 public:
  void EndHeroGauge(std::uint8_t teamIndex) override { m_Ended.push_back(teamIndex); }
  std::vector<std::uint8_t> m_Ended;
};

class WakeFx : public playcore_test::FxRecordingNode<85> {
 public:
  void DeletingDestructor(std::uint32_t) override {}
};

// A hero's animation layers bound to blenders of two keyframe sides each.
struct Layers {
  explicit Layers(CKHkHero& hero) {
    for (std::uint8_t i = 0; i < hero.m_u8LayerCount && i < 3; ++i) {
      m_Blenders[i].SetSides(&m_Sides[i][0], &m_Sides[i][1]);
      hero.m_animLayers[i].Init(&m_Blenders[i]);
    }
  }
  CKAnmKeyFrameController m_Sides[3][2];
  CKBlenderController m_Blenders[3];
};

}  // namespace

TEST_F(HeroTest, FreezeLetsGoOfEverythingRunning) {
  Start();
  GaugeGame game;
  g_pYellowPages->m_pGameManager = &game;
  CKHkZqHero& hero = Hero(1);
  ASSERT_GE(hero.m_u8LayerCount, 2);
  Layers layers(hero);
  // Every layer plays an animation (never evaluated here).
  auto* animation = reinterpret_cast<GfxAnimation*>(std::uintptr_t{0x1000});
  for (std::uint8_t i = 0; i < hero.m_u8LayerCount; ++i) hero.m_animLayers[i].SetBoth(animation, animation, 0, 0, 0);
  WakeFx wake;
  wake.m_u8Flags = CKNodeFx::kFlagTaken;
  wake.m_pOwner = &hero;
  hero.m_wakeFx = &wake;
  hero.m_hangTimer = 2.0f;
  hero.m_leanAngle = 0.3f;
  hero.m_controlMagnitude = 200;

  hero.Freeze();
  const std::uint8_t talk = m_pTeam->GetTalkLayer(hero.m_teamIndex);
  EXPECT_NE(layers.m_Sides[0][0].GetAnimation(), nullptr) << "the main layer keeps its animation";
  for (std::uint8_t i = 1; i < hero.m_u8LayerCount; ++i)
    EXPECT_EQ(layers.m_Sides[i][0].GetAnimation() == nullptr, i != talk) << "layer " << int(i);
  EXPECT_TRUE((wake.GetState() == FxNodeState::kFree));
  EXPECT_EQ(hero.m_wakeFx, nullptr);
  EXPECT_EQ(game.m_Ended, std::vector<std::uint8_t>{hero.m_teamIndex});
  EXPECT_EQ(hero.m_hangTimer, CKHkHero::kNoTime);
  EXPECT_EQ(hero.m_leanAngle, 0.0f);
  EXPECT_EQ(hero.m_controlMagnitude, 0);

  // A second freeze has no gauge to end.
  hero.Freeze();
  EXPECT_EQ(game.m_Ended.size(), 1u);
  // A restart stops the secondary layers the same way.
  for (std::uint8_t i = 0; i < hero.m_u8LayerCount; ++i) hero.m_animLayers[i].SetBoth(animation, animation, 0, 0, 0);
  hero.OnRestart();
  for (std::uint8_t i = 1; i < hero.m_u8LayerCount; ++i)
    EXPECT_EQ(layers.m_Sides[i][0].GetAnimation() == nullptr, i != talk) << "restart, layer " << int(i);
  g_pYellowPages->m_pGameManager = nullptr;
}

TEST_F(HeroTest, ClaimRequests) {
  m_MakeHero = []() -> CKHkZqHero* { return new ClaimHero(); };
  Start();
  CKHkZqHero& hero = Hero(0);
  CKMarkerBeacon first, second;
  ClaimPayload refused{&first, 9}, asked{&first, 1}, another{&second, 1};
  EXPECT_EQ(hero.HandleMessage(0x93E, nullptr), 2);
  EXPECT_EQ(hero.HandleMessage(0x93E, &refused), 0);
  EXPECT_EQ(hero.m_claimObject, nullptr);
  EXPECT_EQ(hero.HandleMessage(0x93E, &asked), 0);
  EXPECT_EQ(hero.m_claimObject, &first);
  EXPECT_NE(hero.W(1) & kW1ClaimPending, 0u);
  // A second claim while one is pending is ignored.
  EXPECT_EQ(hero.HandleMessage(0x93E, &another), 0);
  EXPECT_EQ(hero.m_claimObject, &first);
  // The end of the update forgets the claim.
  m_Clock.At(1.0f);
  hero.Update(&m_Clock);
  EXPECT_EQ(hero.m_claimObject, nullptr);
  EXPECT_EQ(hero.W(1) & kW1ClaimPending, 0u);
}

TEST_F(HeroTest, PlacementAndFollowerMessages) {
  Start();
  CKHkZqHero& leader = Hero(0);
  CKHkZqHero& follower = Hero(1);
  CKMarkerBeacon marker;
  marker.m_afPosition[0] = 4.0f;
  marker.m_afPosition[2] = -2.0f;
  CKMarkerBeacon* holder = &marker;
  CKMarkerBeacon* none = nullptr;
  struct Case {
    std::uint16_t m_u16Id;
    std::uint32_t m_u32Word;
    std::uint32_t m_u32Bit;
  } placements[] = {{0xC3A, 2, kW2GoToPoint}, {0xC49, 3, kW3GoKeepFacing}, {0xC4A, 2, kW2GoFacingLeader}};
  for (const Case& c : placements) {
    follower.W(2) = kW2WaitAtPoint;
    follower.W(3) = 0;
    EXPECT_EQ(follower.HandleMessage(c.m_u16Id, nullptr), 2) << std::hex << c.m_u16Id;
    EXPECT_EQ(follower.HandleMessage(c.m_u16Id, &none), 0);
    EXPECT_EQ(follower.W(2), kW2WaitAtPoint) << "a null placement is ignored";
    EXPECT_EQ(follower.HandleMessage(c.m_u16Id, &holder), 0);
    EXPECT_NE(follower.W(c.m_u32Word) & c.m_u32Bit, 0u);
    EXPECT_EQ(follower.W(2) & kW2WaitAtPoint, 0u);
    EXPECT_FLOAT_EQ(follower.m_followTarget.x, 4.0f);
    // A zero direction keeps the hero's facing.
    EXPECT_FLOAT_EQ(follower.m_followDirection.z, follower.m_facing.z);
    // A leader is not placed.
    const std::uint32_t before = leader.W(c.m_u32Word);
    EXPECT_EQ(leader.HandleMessage(c.m_u16Id, &holder), 0);
    EXPECT_EQ(leader.W(c.m_u32Word), before);
  }
  // A direction from the marker's values, made horizontal and unit.
  const float direction[3] = {0.0f, 5.0f, 2.0f};
  std::memcpy(marker.m_au32Values, direction, sizeof(direction));
  follower.HandleMessage(0xC3A, &holder);
  EXPECT_FLOAT_EQ(follower.m_followDirection.z, 1.0f);
  EXPECT_FLOAT_EQ(follower.m_followDirection.y, 0.0f);

  // Stop, wait here, relocate, stop/resume, gauge.
  follower.W(2) |= kW2GoToPoint | kW2GoFacingLeader;
  follower.W(3) |= kW3GoKeepFacing;
  EXPECT_EQ(follower.HandleMessage(0xC3B, nullptr), 0);
  EXPECT_EQ(follower.W(2) & (kW2GoToPoint | kW2GoFacingLeader | kW2WaitAtPoint), 0u);
  EXPECT_EQ(follower.W(3) & kW3GoKeepFacing, 0u);
  EXPECT_EQ(follower.HandleMessage(0xC41, nullptr), 0);
  EXPECT_NE(follower.W(2) & kW2WaitAtPoint, 0u);
  EXPECT_EQ(leader.HandleMessage(0xC41, nullptr), 0);
  EXPECT_EQ(leader.W(2) & kW2WaitAtPoint, 0u);
  EXPECT_EQ(follower.HandleMessage(0xC44, nullptr), 0);
  EXPECT_NE(follower.W(2) & kW2RelocateNearCamera, 0u);
  EXPECT_EQ(leader.HandleMessage(0xC44, nullptr), 0);
  EXPECT_EQ(leader.W(2) & kW2RelocateNearCamera, 0u);
  EXPECT_EQ(follower.HandleMessage(0xC0B, nullptr), 0);
  EXPECT_NE(follower.W(4) & kW4FollowerStopped, 0u);
  EXPECT_EQ(follower.HandleMessage(0xC0C, nullptr), 0);
  EXPECT_EQ(follower.W(4) & kW4FollowerStopped, 0u);
  EXPECT_EQ(leader.HandleMessage(0xC4B, nullptr), 0);
  EXPECT_NE(leader.W(4) & kW4GaugePaused, 0u);
  EXPECT_EQ(leader.HandleMessage(0xC4C, nullptr), 0);
  EXPECT_EQ(leader.W(4) & kW4GaugePaused, 0u);
  EXPECT_EQ(leader.HandleMessage(0x1234, nullptr), 1);
  // The concrete hero's own: targetable, position.
  std::uint8_t targetable = 0;
  EXPECT_EQ(leader.HandleMessage(0x403, &targetable), 0);
  EXPECT_EQ(targetable, 1);
  EXPECT_EQ(leader.HandleMessage(0x403, nullptr), 2);
}
