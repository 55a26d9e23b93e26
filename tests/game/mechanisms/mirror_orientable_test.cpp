// The orientable mirror's steering: both input modes and their limits, the
// speed ramp and recentring, the aligned events and sticky aim.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <optional>
#include <vector>

#include "camera/camera_sector.h"
#include "camera/camera_service.h"
#include "camera/camera_tracks.h"
#include "core/objects/app_shell.h"
#include "game/flow/zq_game_manager.h"
#include "game/hero/grp_hero.h"
#include "game/hero/hk_zq_hero.h"
#include "gfx/world/anim.h"
#include "render/anim_controller.h"
#include "tests/game/hero/hero_fixture.h"
#include "tests/game/hero/one_node_graph.h"
#include "game/mechanisms/mirror_orientable.h"
#include "core/objects/yellow_pages.h"
#include "core/runtime/clock.h"
#include "core/runtime/memory.h"
#include "gfx/core/frame.h"
#include "physics/navigation/cell_grid.h"
#include "physics/navigation/path_graph.h"
#include "physics/navigation/srv_path_finding.h"
#include "render/hot_spot.h"
#include "render/sg_hierarchy.h"
#include "tests/support/byte_stream.h"
#include "tests/support/gfx_engine_scope.h"
#include "tests/support/kwn_writer.h"
#include "tests/support/light_kwn_writer.h"
#include "tests/support/list_refs.h"

namespace {

// The base fixture gives the mirror round numbers from which the expected values below are worked
// out. The mirror is built without a record or a scene, so each test sets just the state, targets
// and links it needs and calls the mirror's methods directly.
struct OrientableTest : ::testing::Test {
  // A power of two, so the products with the speeds and accelerations below are exact floats: 80 *
  // 1/32 = 2.5 and 64 * 1/32 = 2. Tests that compare with == or count frames lean on this.
  static constexpr float kDt = 1.0f / 32.0f;

  void SetUp() override {
    // The steering mode and the speed ramp are switches on the component, not on the mirror; tests
    // change them through m_Cpnt.
    m_Mirror.m_pComponent = &m_Cpnt;
    // The ranges are full widths centred on zero: 90 allows yaw from -45 to 45, and 20 allows tilt
    // from -10 to 10.
    m_Mirror.m_fYawRange = 90.0f;
    m_Mirror.m_fTiltRange = 20.0f;
    m_Mirror.m_fMaxTurnSpeed = 40.0f;
    m_Mirror.m_fMaxRecentreSpeed = 30.0f;
    m_Mirror.m_fTurnAcceleration = 80.0f;
    m_Mirror.m_fRecentreAcceleration = 64.0f;
    // Leaves 255 - 55 = 200 stick steps above the dead zone, which keeps the fractions in the
    // stick and action cases simple.
    m_Mirror.m_u8DeadZone = 55;
    m_Mirror.m_fStickMinSpeed = 8.0f;
    m_Mirror.m_fStickMaxSpeed = 48.0f;
    m_Mirror.m_fAlignedTolerance = 0.5f;
    m_Mirror.m_fStickyTime = 1.0f;
  }

  // Members are constructed in order of declaration, so this wrapper has the engine initialised
  // before the graphics scope, the component and the mirror below it are built.
  struct Engine {
    Engine() { InitEngineOnce(); }
  } m_Engine;
  playcore_test::GfxEngineScope m_Gfx;
  CKLightMecaCpnt m_Cpnt;
  CKHkOrientableMirror m_Mirror;
};

// The record after the light base's: team size `team`, `keys` blink keys.
kwn::Bytes OrientableRecord(playcore_test::ListRefs& refs, CKBase* hand, std::uint8_t team, std::uint32_t keys) {
  kwn::LightMecaFields base;
  base.flags = 0x02;
  base.targetRadius = 0.4f;
  base.rayLength = 30.0f;
  base.lightDelay = 1.0f;
  kwn::OrientableMirrorFields f;
  // Each team slot names the same spot, so a team of two must load as two equal pointers.
  f.handSpots.assign(team, refs.Name(hand));
  // Key k sits at time 0.25 * k with value 1; the third of three keys is therefore at 0.5, which
  // the load test checks.
  for (std::uint32_t k = 0; k < keys; ++k) f.blinkKeys.push_back({0.25f * static_cast<float>(k), 1.0f});
  return kwn::OrientableMirrorRecordBytes(kwn::HookRecord({0, 0, kKwnNullRef}, kKwnNullRef, kKwnNullRef, kKwnNullRef),
                                          base, f);
}

TEST_F(OrientableTest, TheRecordReadsBackAndBadCountsFailTheLoad) {
  playcore_test::ListRefs refs;
  CSGHotSpot hand;
  // A new stream for each load starts at the first byte, while the shared refs let the name
  // written into the record resolve to the same hot spot. The check inside is an EXPECT because a
  // gtest ASSERT needs a function that returns void.
  const auto load = [&refs](CKHkOrientableMirror& mirror, const kwn::Bytes& bytes) {
    playcore_test::ByteStream in;
    EXPECT_TRUE(in.Open(bytes, &refs));
    return mirror.Load(&in.m_Stream, kModeLevel);
  };
  CKHkOrientableMirror mirror;
  ASSERT_EQ(load(mirror, OrientableRecord(refs, &hand, 2, 3)), 1);
  EXPECT_EQ(mirror.m_u8TeamSize, 2);
  EXPECT_EQ(mirror.m_HandSpots, (std::vector<CSGHotSpot*>{&hand, &hand}));
  EXPECT_EQ(mirror.m_AnimSets.size(), 2u);
  EXPECT_FLOAT_EQ(mirror.m_fGrabRadius, 1.5f);
  EXPECT_FLOAT_EQ(mirror.m_fYawRange, 90.0f);
  EXPECT_FLOAT_EQ(mirror.m_fLookDistance, 12.0f);
  EXPECT_EQ(mirror.m_u8DeadZone, 55);
  // An ASSERT, since the next line indexes the third key and would read past the end of a shorter
  // list.
  ASSERT_EQ(mirror.m_BlinkKeys.size(), 3u);
  EXPECT_FLOAT_EQ(mirror.m_BlinkKeys[2].m_fX, 0.5f);
  EXPECT_FLOAT_EQ(mirror.m_fMarkerOffset, 0.3f);
  EXPECT_EQ(mirror.m_u8RecentreOnRelease, 1);
  EXPECT_FLOAT_EQ(mirror.m_fYawPreset, 15.0f);

  kwn::Bytes cut = OrientableRecord(refs, &hand, 2, 3);
  // The blink keys are followed by further fields, so losing two bytes breaks the record after its
  // keys. The failed load must still leave both lists empty, not filled with what was read before
  // the cut.
  cut.resize(cut.size() - 2);
  CKHkOrientableMirror shortened;
  EXPECT_EQ(load(shortened, cut), 0);
  EXPECT_TRUE(shortened.m_BlinkKeys.empty());
  EXPECT_TRUE(shortened.m_HandSpots.empty());
  // A blink key count beyond the record: nothing allocated.
  kwn::Bytes keys = OrientableRecord(refs, &hand, 1, 0);
  // The four count bytes and the 29 bytes after them make 33. This offset holds just because the
  // record was built with no keys; keys would sit between the count and the tail and shift it.
  keys[keys.size() - 33] = 0xFF;  // 255 keys: the count's low byte, 29 bytes before the end
  CKHkOrientableMirror huge;
  EXPECT_EQ(load(huge, keys), 0);
  EXPECT_TRUE(huge.m_BlinkKeys.empty());
}

TEST_F(OrientableTest, TheInteractMessageWithoutAHeroStillApproachesAndIsIgnoredWhileTurning) {
  m_Mirror.m_u8State = CKHkOrientableMirror::kTurn;
  // The answer is 0 both here and when the approach starts, so the return value can't tell an
  // ignored message from an accepted one; the state has to be checked.
  EXPECT_EQ(m_Mirror.HandleMessage(CKHkOrientableMirror::kMsgInteract, nullptr), 0);
  EXPECT_EQ(m_Mirror.GetState(), CKHkOrientableMirror::kTurn) << "ignored while turning";
  m_Mirror.m_u8State = CKHkOrientableMirror::kIdle;
  EXPECT_EQ(m_Mirror.HandleMessage(CKHkOrientableMirror::kMsgInteract, nullptr), 0);
  EXPECT_EQ(m_Mirror.GetState(), CKHkOrientableMirror::kApproach);
}

TEST_F(OrientableTest, AHeroBeyondTheRecordsTeamSizeCannotGrab) {
  m_Mirror.m_u8TeamSize = 2;
  // Both lists get one slot per team member, as after a load. Null entries will do, because this
  // test ends at the approach and doesn't reach the grab.
  m_Mirror.m_HandSpots.assign(2, nullptr);
  m_Mirror.m_AnimSets.assign(2, nullptr);
  m_Mirror.m_u8State = CKHkOrientableMirror::kIdle;
  // Team indices count from 0, so a team size of 2 admits 0 and 1. Index 2 is the first one
  // refused, with answer 1 and the state left at idle; index 1 is the last one accepted, with
  // answer 0.
  struct Case {
    std::uint8_t index;
    std::int32_t answer;
    std::uint8_t state;
  } cases[] = {{2, 1, CKHkOrientableMirror::kIdle}, {3, 1, CKHkOrientableMirror::kIdle},
               {1, 0, CKHkOrientableMirror::kApproach}};
  for (const Case& c : cases) {
    CKHkZqHero hero;
    hero.m_teamIndex = c.index;
    EXPECT_EQ(m_Mirror.HandleMessage(CKHkOrientableMirror::kMsgInteract, &hero), c.answer) << int(c.index);
    EXPECT_EQ(m_Mirror.GetState(), c.state) << int(c.index);
    EXPECT_EQ(m_Mirror.GetHolder(0), c.answer == 0 ? c.index : -1);
    // Sent in every round, also after a refusal, where it must leave the mirror idle. After an
    // accepted hero it matters more: the hero is a local of the loop body, so the mirror has to
    // let go of it before the round ends.
    m_Mirror.HandleMessage(CKHkOrientableMirror::kMsgLetGo, nullptr);
    EXPECT_FALSE(m_Mirror.IsHeld());
    EXPECT_EQ(m_Mirror.GetState(), CKHkOrientableMirror::kIdle);
  }
}

TEST_F(OrientableTest, OneBeamInOneBeamOutAndTheLeaveUndoesIt) {
  CSGBranch node;
  CSGHotSpot spot;
  spot.m_pNode = &node;
  CKHkLightRay out, in, other;
  out.m_pLinked = &m_Mirror;
  m_Mirror.m_pOutgoing = &out;
  m_Mirror.m_pTargetHotSpot = &spot;
  m_Mirror.m_fTargetRadius = 0.5f;
  // The target spot's node is at the origin and the radius is 0.5. An end point 0.6 up lies
  // outside, and 0.4 lies inside. The second beam keeps its 0.6 to the end of the test.
  in.m_vBeamEnd = other.m_vBeamEnd = CKVector3{0.0f, 0.6f, 0.0f};
  // The events hold the address of a beam, so moving the beam's end later changes what the same
  // arrive event reports.
  CKLightRayEvent arrive{CKLightRayEvent::kArrive, &in}, force{CKLightRayEvent::kForceArrive, &other};
  EXPECT_EQ(m_Mirror.HandleMessage(CKHkLightMeca::kMsgRayEvent, &arrive), 1) << "beyond the target radius";
  in.m_vBeamEnd = CKVector3{0.0f, 0.4f, 0.0f};
  EXPECT_EQ(m_Mirror.HandleMessage(CKHkLightMeca::kMsgRayEvent, &arrive), 0);
  EXPECT_TRUE(out.IsOn());
  EXPECT_TRUE(m_Mirror.IsOn());
  EXPECT_TRUE(m_Mirror.IsReceiving());
  EXPECT_EQ(m_Mirror.m_pIncoming, &in);
  // A forced arrival doesn't displace the beam already held; it is refused while another one is
  // in.
  EXPECT_EQ(m_Mirror.HandleMessage(CKHkLightMeca::kMsgRayEvent, &force), 1) << "one beam at a time";
  CKLightRayEvent strangerLeaves{CKLightRayEvent::kLeave, &other};
  // A leave counts just for the beam that is held. This one names the other beam, so the mirror
  // stays lit, and the single count on m_OffEvents further down shows that it fired nothing.
  m_Mirror.HandleMessage(CKHkLightMeca::kMsgRayEvent, &strangerLeaves);
  EXPECT_EQ(m_Mirror.m_pIncoming, &in);
  CKLightRayEvent leave{CKLightRayEvent::kLeave, &in};
  EXPECT_EQ(m_Mirror.HandleMessage(CKHkLightMeca::kMsgRayEvent, &leave), 0);
  EXPECT_FALSE(out.IsOn());
  EXPECT_FALSE(m_Mirror.IsOn());
  EXPECT_FALSE(m_Mirror.IsReceiving());
  EXPECT_EQ(m_Mirror.m_OffEvents.GetFireCount(), 1u);
  // The other beam still ends 0.6 from the spot, outside the radius of 0.5, yet it is accepted: a
  // forced arrival skips the distance test once the mirror is free.
  EXPECT_EQ(m_Mirror.HandleMessage(CKHkLightMeca::kMsgRayEvent, &force), 0) << "free again: forced in";

  // The prompt object's pair: the first value, the second while turning; without a pair its single value.
  CKTeamValueObject promptObject;
  const std::uint32_t pair[2] = {21, 34};
  promptObject.m_pValues = pair;
  promptObject.m_u32Value = 55;
  m_Mirror.m_pPrompt = &promptObject;
  struct PromptCase {
    const std::uint32_t* values;
    std::uint8_t state;
    std::uint32_t expected;
  } prompts[] = {{pair, CKHkOrientableMirror::kTurn, 34},
                 {pair, CKHkOrientableMirror::kIdle, 21},
                 {nullptr, CKHkOrientableMirror::kTurn, 55}};
  for (const PromptCase& c : prompts) {
    // 7 is none of the expected values, so a query that left the prompt untouched would fail the
    // check.
    std::uint32_t prompt = 7;
    promptObject.m_pValues = c.values;
    m_Mirror.m_u8State = c.state;
    EXPECT_EQ(m_Mirror.HandleMessage(CKHkOrientableMirror::kMsgPromptQuery, &prompt), 0);
    EXPECT_EQ(prompt, c.expected);
  }
  // The beam, the spot and the prompt object are locals that are destroyed before the fixture's
  // mirror, so these pointers to them are cleared first.
  m_Mirror.m_u8State = CKHkOrientableMirror::kIdle;
  m_Mirror.m_pPrompt = nullptr;
  m_Mirror.m_pOutgoing = nullptr;
  m_Mirror.m_pTargetHotSpot = nullptr;
}

TEST_F(OrientableTest, StickStepsAndActionRequests) {
  // With dt = 1 the step equals the speed. Any deflection inside the dead zone, such as 30, gives
  // the minimum of 8, and 0 gives no step. Above it the speed grows linearly: 155 is 100 of the
  // 200 remaining steps, so 8 + 0.5 * 40 = 28. The sign of the stick carries over.
  struct StickCase {
    std::int32_t s;
    float step;
  } sticks[] = {{0, 0.0f}, {30, 8.0f}, {-55, -8.0f}, {155, 8.0f + 100.0f / 200.0f * 40.0f}, {-255, -48.0f}};
  for (const StickCase& c : sticks)
    EXPECT_NEAR(CKHkOrientableMirror::StickStep(c.s, 55, 8.0f, 48.0f, 1.0f), c.step, 1e-4f) << c.s;
  // A dead zone of 255 leaves a span of 255 - 255 = 0 to divide by; the result falls back to the
  // minimum speed.
  EXPECT_FLOAT_EQ(CKHkOrientableMirror::StickStep(255, 255, 8.0f, 48.0f, 1.0f), 8.0f) << "no division by 0";

  // The request is a share of half the range, 45 here. The rest value shortens the span to 255 -
  // 55 = 200. With reduce it is also taken off the input: (155 - 55) / 200 * 45 = 22.5. Without
  // reduce the input stays whole: 155 / 200 * 45 = 34.875. A rest of 255 leaves no span, and both
  // ways then give 0.
  struct ActionCase {
    std::uint8_t plus, minus, restPlus, restMinus;
    bool reduce;
    float request;
  } actions[] = {
      {255, 0, 0, 0, true, 45.0f},      {0, 255, 0, 0, true, -45.0f},    {0, 0, 0, 0, true, 0.0f},
      {155, 0, 55, 0, true, 22.5f},     {55, 0, 55, 0, true, 0.0f},      {255, 0, 255, 0, true, 0.0f},
      {255, 0, 255, 0, false, 0.0f},    {155, 0, 55, 0, false, 155.0f / 200.0f * 45.0f},
  };
  for (const ActionCase& c : actions)
    EXPECT_NEAR(CKHkOrientableMirror::ActionRequest(c.plus, c.minus, c.restPlus, c.restMinus, 90.0f, c.reduce),
                c.request, 1e-4f)
        << int(c.plus) << " " << int(c.minus) << " rest " << int(c.restPlus) << " reduce " << c.reduce;
}

// Runs each pairing of input mode and speed ramp in both directions, with full input held down,
// and checks the limits on every frame as well as at the end.
TEST_F(OrientableTest, YawAndTiltStayWithinHalfTheirRangesInBothModes) {
  struct Case {
    bool stick, speedRamp;
  } cases[] = {{true, false}, {true, true}, {false, false}, {false, true}};
  for (const Case& c : cases) {
    for (int sign : {1, -1}) {
      m_Cpnt.m_u8StickSteering = c.stick;
      m_Cpnt.m_u8SpeedRamp = c.speedRamp;
      // Toggle(false) puts the ramps back to zero between runs. The two speeds are reset by hand,
      // so that a run doesn't start with the motion of the one before.
      m_Mirror.Toggle(false);
      m_Mirror.m_fYawSpeed = m_Mirror.m_fTiltSpeed = 0.0f;
      CKHkOrientableMirror::TurnInput input;
      // Stick and actions are both filled in on every run; the component's switch decides which of
      // them steers. The action bytes come in pairs for opposite directions: 0 and 1 for one axis,
      // 2 and 3 for the other.
      input.m_i32StickA = input.m_i32StickB = 255 * sign;
      input.m_au8Actions[sign > 0 ? 0 : 1] = 255;
      input.m_au8Actions[sign > 0 ? 2 : 3] = 255;
      float maxYaw = 0.0f, maxTilt = 0.0f;
      // 400 frames are 12.5 s, far more than the 45 / 40 = 1.125 s that the yaw needs at its
      // maximum turn speed, so the ramped runs have time to arrive too.
      for (int i = 0; i < 400; ++i) {
        // TurnControl sets the targets and UpdateRotation then moves the values towards them, so
        // this order lets the input act within the same frame.
        m_Mirror.TurnControl(input, kDt, static_cast<float>(i) * kDt);
        m_Mirror.UpdateRotation(kDt);
        // The running maximum catches a brief overshoot that the final value would hide.
        maxYaw = std::max(maxYaw, std::fabs(m_Mirror.m_YawRamp.m_fValue));
        maxTilt = std::max(maxTilt, std::fabs(m_Mirror.m_TiltRamp.m_fValue));
      }
      const char* what = c.stick ? (c.speedRamp ? "stick, ramp" : "stick") : (c.speedRamp ? "actions, ramp" : "actions");
      EXPECT_LE(maxYaw, 45.0f) << what << " " << sign;
      EXPECT_LE(maxTilt, 10.0f) << what << " " << sign;
      // Without this check a mirror that didn't move at all would pass the two limits above.
      EXPECT_NEAR(std::fabs(m_Mirror.m_YawRamp.m_fValue), 45.0f, 1e-3f) << what << " reaches the limit";
      EXPECT_NEAR(std::fabs(m_Mirror.m_TiltRamp.m_fValue), 10.0f, 1e-3f) << what;
    }
  }
}

TEST_F(OrientableTest, WithTheSpeedRampARecentringMirrorFirstStopsThenSpeedsUp) {
  // The speed runs against the way back and must first drop to zero. At 64 * 1/32 = 2 per frame,
  // 40 takes 20 frames, during which the value stands still. Without the ramp, or in the release
  // state, the mirror moves on the first frame.
  struct Case {
    bool speedRamp;
    std::uint8_t state;
    int stillFrames;  // frames without movement after the release
  } cases[] = {{true, CKHkOrientableMirror::kTurn, 20}, {false, CKHkOrientableMirror::kTurn, 0},
               {true, CKHkOrientableMirror::kRelease, 0}};
  for (const Case& c : cases) {
    m_Cpnt.m_u8SpeedRamp = c.speedRamp;
    m_Mirror.m_u8State = c.state;
    // The first number of a ramp is its target and the last its current value.
    m_Mirror.m_YawRamp = CKRamp{0.0f, 0.0f, 40.0f};  // released at 40: the target is 0
    m_Mirror.m_fYawSpeed = 40.0f;                     // turning at full speed
    std::vector<float> values;
    for (int i = 0; i < 80; ++i) {
      m_Mirror.UpdateRotation(kDt);
      values.push_back(m_Mirror.m_YawRamp.m_fValue);
    }
    // Exact comparison works here because the value isn't touched while the mirror stands still.
    int still = 0;
    while (still < 80 && values[static_cast<std::size_t>(still)] == 40.0f) ++still;
    EXPECT_EQ(still, c.stillFrames) << "ramp " << c.speedRamp << " state " << int(c.state);
    if (c.speedRamp && c.state == CKHkOrientableMirror::kTurn) {
      EXPECT_FLOAT_EQ(m_Mirror.m_fYawSpeed, -30.0f) << "down to minus the recentring maximum";
      // The first sum covers the two frames after the standstill, at speeds 2 and 4: 6/32 =
      // 0.1875. The later one is a single frame at the cap of 30: 30/32 = 0.9375.
      const float first = 40.0f - values[21], later = values[40] - values[41];
      EXPECT_LT(first, later) << "speed grows while recentring";
    } else {
      EXPECT_NEAR(40.0f - values[0], 40.0f * kDt, 1e-4f) << "the maximum turn speed at once";
    }
  }
}

TEST_F(OrientableTest, RecentreOnReleaseTargetsZero) {
  m_Mirror.m_u8RecentreOnRelease = 1;
  m_Mirror.m_YawRamp = CKRamp{20.0f, 0.0f, 20.0f};
  m_Mirror.m_TiltRamp = CKRamp{-5.0f, 0.0f, -5.0f};
  // Calls the state's handler directly with the leave phase and the release as the next state, so
  // nothing but the leave step is tested.
  m_Mirror.StateTurn(nullptr, CKHkOrientableMirror::kLeave, CKHkOrientableMirror::kRelease);
  EXPECT_EQ(m_Mirror.m_YawRamp.m_fTarget, 0.0f);
  EXPECT_EQ(m_Mirror.m_TiltRamp.m_fTarget, 0.0f);
  m_Mirror.m_u8RecentreOnRelease = 0;
  // The first leave has set this target to 0; it is put back to 20 so the second leave can show
  // that it keeps the target when the option is off.
  m_Mirror.m_YawRamp.m_fTarget = 20.0f;
  m_Mirror.StateTurn(nullptr, CKHkOrientableMirror::kLeave, CKHkOrientableMirror::kRelease);
  EXPECT_EQ(m_Mirror.m_YawRamp.m_fTarget, 20.0f);
}

TEST_F(OrientableTest, AlignedAndUnalignedEventsFireOnceEach) {
  m_Cpnt.m_u8StickSteering = 1;
  // The hit reports only look at whether a hero is held; this one is never called.
  alignas(16) static unsigned char heroStandIn[16];
  // Stands for a held hero by its address alone; the pointer is cleared at the end so that the
  // mirror isn't destroyed while holding it.
  m_Mirror.m_pHero = reinterpret_cast<CKHkHero*>(heroStandIn);
  m_Mirror.m_u8State = CKHkOrientableMirror::kTurn;
  // A report with a point means the beam hit; a null report means it didn't.
  CKVector3 point{0, 5, 0};
  // Three reports in a row must fire once, since the events mark the change into or out of
  // alignment and not each report.
  for (int i = 0; i < 3; ++i) m_Mirror.HandleMessage(CKHkLightMeca::kMsgHitReport, &point);
  EXPECT_EQ(m_Mirror.m_AlignedEvents.GetFireCount(), 1u);
  for (int i = 0; i < 3; ++i) m_Mirror.HandleMessage(CKHkLightMeca::kMsgHitReport, nullptr);
  EXPECT_EQ(m_Mirror.m_UnalignedEvents.GetFireCount(), 1u);
  // Losing the hit clears both bits, the alignment and the automatic aim.
  EXPECT_EQ(m_Mirror.m_u8Aim & (CKHkOrientableMirror::kAimAligned | CKHkOrientableMirror::kAimAuto), 0);
  m_Mirror.m_pHero = nullptr;
}

TEST_F(OrientableTest, StickyAimHoldsStillWithoutInputForItsTime) {
  CKHkLightRay out;
  CKHkLightRay candidate;
  out.m_pCandidate = &candidate;
  m_Mirror.m_pOutgoing = &out;
  m_Mirror.m_u8Aim = CKHkOrientableMirror::kAimAuto;
  m_Mirror.m_YawRamp = CKRamp{12.0f, 0.0f, 12.0f};
  m_Mirror.m_TiltRamp = CKRamp{-3.0f, 0.0f, -3.0f};
  CKHkOrientableMirror::TurnInput released;
  // With a sticky time of 1 s, input last seen at 2.0 holds the aim up to and including 3.0, the
  // last time in the loop.
  m_Mirror.m_fLastInput = 2.0f;
  for (float now : {2.0f, 2.5f, 3.0f}) {
    m_Mirror.TurnControl(released, kDt, now);
    EXPECT_EQ(m_Mirror.m_YawRamp.m_fTarget, 12.0f) << now << ": the auto-aim targets stay";
  }
  // 2.9 is 0.9 s after the last input and within the hold; the two zeros mean that no new turn is
  // requested.
  EXPECT_TRUE(m_Mirror.StickyAimTest(0.0f, 0.0f, 2.9f));
  // Past the time, without a node to predict from, the hold ends and the request (0) is taken.
  m_Mirror.TurnControl(released, kDt, 3.5f);
  EXPECT_EQ(m_Mirror.m_YawRamp.m_fTarget, 0.0f);
  // No candidate: never a hold.
  out.m_pCandidate = nullptr;
  // 2.1 is just 0.1 s after the last input, so it isn't the elapsed time that refuses the hold.
  EXPECT_FALSE(m_Mirror.StickyAimTest(0.0f, 0.0f, 2.1f));
}

TEST_F(OrientableTest, ToggleSetsThePresetsAndTheBlinkCurve) {
  m_Mirror.m_fYawPreset = 15.0f;
  m_Mirror.m_fTiltPreset = -4.0f;
  // Toggle sets value and target together, so the mirror stands at its preset at once and has
  // nothing left to turn. Yaw is checked by its value and tilt by its target.
  m_Mirror.Toggle(true);
  EXPECT_EQ(m_Mirror.m_YawRamp.m_fValue, 15.0f);
  EXPECT_EQ(m_Mirror.m_TiltRamp.m_fTarget, -4.0f);
  m_Mirror.Toggle(false);
  EXPECT_EQ(m_Mirror.m_YawRamp.m_fValue, 0.0f);

  m_Mirror.m_BlinkKeys = {{0.0f, 0.0f}, {0.5f, 1.0f}};
  // 0.25 is halfway between the keys at 0 and 0.5, so the curve gives half of 1. Past the last key
  // its value holds, and a curve without keys gives 1.
  EXPECT_FLOAT_EQ(m_Mirror.BlinkAt(0.25f), 0.5f);
  EXPECT_FLOAT_EQ(m_Mirror.BlinkAt(0.75f), 1.0f);
  m_Mirror.m_BlinkKeys.clear();
  EXPECT_FLOAT_EQ(m_Mirror.BlinkAt(0.25f), 1.0f);
}

// One 16 x 16 cell node of the path graph at the origin, cells 1 m.
struct OrientableGridTest : OrientableTest {
  void SetUp() override {
    OrientableTest::SetUp();
    m_pGraph = std::make_unique<herotest::OneNodeGraph>(CKVector3{0.0f, 0.0f, 0.0f}, CKVector3{16.0f, 2.0f, 16.0f}, 16,
                                                        16);
  }
  // The graph goes before the fixture's members are destroyed, while the mirror and its node still
  // exist.
  void TearDown() override { m_pGraph.reset(); }
  // Places the node at the middle height of 0.5 and then asks for its world matrix; the result
  // isn't used, the call just comes ahead of the mirror's next Update.
  void MoveMirror(float x, float z) {
    CKMatrix m;
    MatrixSetIdentity(&m);
    const CKVector3 p{x, 0.5f, z};
    SetMatrixPos(&m, &p);
    m_MirrorNode.SetMatrix(&m);
    GfxFrameGetWorldMatrix(m_MirrorNode.GetFrame());
  }
  // Lists the obstacle columns of one grid row in ascending order, so a test can compare them with
  // a plain list.
  std::vector<int> MarkedColumns(std::uint32_t z) const {
    std::vector<int> xs;
    for (std::uint32_t x = 0; x < 16; ++x)
      if (m_pGraph->m_pNode->m_Grid.GetCell(x, z) & CKCellGrid::kObstacleBit) xs.push_back(static_cast<int>(x));
    return xs;
  }

  std::unique_ptr<herotest::OneNodeGraph> m_pGraph;
  CSGBranch m_MirrorNode;
};

class OrientableClock : public CKClock {
 public:
  OrientableClock() {
    // Every channel gets the same step of 1/32 s, so it makes no difference which channel the
    // mirror reads.
    for (std::uint32_t i = 0; i < kClockChannelCount; ++i) m_afTotal[i] = m_afPrevious[i] = m_afStep[i] = 0.03125f;
    m_fLastTime = -1.0f;
  }
  float GetTime() override { return 0.0f; }
};

TEST_F(OrientableGridTest, TheObstacleSquareMovesWithTheMirrorAndOverlapsStayMarked) {
  m_Mirror.m_pNode = &m_MirrorNode;
  // A 2 m square around 5.5 spans 4.5 to 6.5 and so touches cells 4, 5 and 6. One metre further on
  // it touches 5, 6 and 7.
  m_Mirror.m_fObstacleSize = 2.0f;
  MoveMirror(5.5f, 5.5f);
  m_Mirror.Activate();
  OrientableClock clock;
  m_Mirror.Update(&clock);
  EXPECT_EQ(MarkedColumns(5), (std::vector<int>{4, 5, 6}));
  MoveMirror(6.5f, 5.5f);  // the new square overlaps the old one on columns 5 and 6
  // The order inside Update shows here: marking the new square before clearing the old one would
  // wipe the shared columns 5 and 6 and leave just 7.
  m_Mirror.Update(&clock);
  EXPECT_EQ(MarkedColumns(5), (std::vector<int>{5, 6, 7})) << "old cleared first, then the new set";
  EXPECT_EQ(MarkedColumns(3), std::vector<int>{}) << "rows outside the square stay free";
  m_Mirror.Deactivate();
  EXPECT_EQ(MarkedColumns(5), std::vector<int>{}) << "a deactivated mirror leaves no obstacle";
}

TEST_F(OrientableGridTest, TheVolumesHangUnderTheMirrorOnlyWhileItIsActiveAndTheSectorGoesOff) {
  m_Mirror.m_pNode = &m_MirrorNode;
  CKCameraSector sector;
  m_Mirror.m_pCameraSector = &sector;
  // One volume starts under a foreign node and the other without a parent, so Activate has to
  // handle both.
  CSGBranch elsewhere, volumes[2];
  elsewhere.AddChild(&volumes[0]);  // the level may leave a volume under another node
  m_Mirror.m_apVolumes[0] = &volumes[0];
  m_Mirror.m_apVolumes[1] = &volumes[1];
  m_Mirror.Activate();
  EXPECT_EQ(volumes[0].GetParent(), &m_MirrorNode);
  EXPECT_EQ(volumes[1].GetParent(), &m_MirrorNode);
  m_Mirror.OnRestart();
  EXPECT_EQ(volumes[0].GetParent(), &m_MirrorNode) << "a restart keeps them, once each";
  // The sector is switched on by hand; otherwise the check after Deactivate would pass with
  // nothing to switch off.
  sector.HandleMessage(CKCameraSector::kMsgActivate, nullptr);
  m_Mirror.Deactivate();
  EXPECT_FALSE(sector.m_u8Flags & CKCameraSector::kActive) << "no camera sector outlives the mirror";
  m_Mirror.m_pCameraSector = nullptr;
  // Deactivate leaves the volumes without a parent; the first one isn't handed back to the node it
  // came from.
  EXPECT_EQ(volumes[0].GetParent(), nullptr);
  EXPECT_EQ(volumes[1].GetParent(), nullptr);
  m_Mirror.m_apVolumes[0] = m_Mirror.m_apVolumes[1] = nullptr;
}

}  // namespace

// A held hero of a real team on its blend layer: one animation set (grab 0.3 s, release 0.25 s,
// hold 1 s, the two turns 0.5 s), a hand spot and a grab spot on nodes of their own, and the
// sector-0 root the released hero goes back to.
struct OrientableHeroTest : herotest::HeroFixture {
  static constexpr float kDt = 0.05f;
  void SetUp() override {
    HeroFixture::SetUp();
    // The nodes are built after the base SetUp has opened the engine, and before the globals and
    // the hero are pointed at them.
    m_Nodes.emplace();
    g_pYellowPages->m_pGameManager = &m_Game;
    g_pYellowPages->m_pSector0Root = &m_Nodes->m_Root;
    MakeTeam(0, 1, {true});
    StartAll();
    m_Game.m_apGroups[1] = m_pTeam;
    m_pHero = m_Heroes[0];
    m_pHero->m_pNode = &m_Nodes->m_HeroNode;
    m_Nodes->m_Root.AddChild(&m_Nodes->m_HeroNode);
    // The order follows the mirror's animation entries, which is why Playing() can be compared
    // directly with the kAnim constants.
    const float durations[5] = {0.3f, 0.25f, 1.0f, 0.5f, 0.5f};
    for (int e = 0; e < 5; ++e) {
      m_aAnims[e].m_fDuration = durations[e];
      m_apEntries[e] = &m_aAnims[e];
    }
    m_Set.SetRow(5, m_apEntries);
    // The layer is indexed two lines below, so a hero without layers has to stop the test here.
    ASSERT_GT(m_pHero->m_u8LayerCount, 0);
    m_Blender.SetSides(&m_aSides[0], &m_aSides[1]);
    m_pHero->m_animLayers[0].Init(&m_Blender);

    m_Mirror.m_pComponent = &m_Cpnt;
    m_Mirror.m_u8TeamSize = 1;
    m_HandSpot.m_pNode = &m_Nodes->m_HandNode;
    m_Mirror.m_HandSpots.assign(1, &m_HandSpot);
    m_Mirror.m_AnimSets.assign(1, &m_Set);
    CKMatrix m;
    MatrixSetIdentity(&m);
    // An off-centre place, so the release test can tell the grab spot's position from the origin
    // of the root.
    const CKVector3 grabAt{3.0f, 0.0f, -2.0f};
    SetMatrixPos(&m, &grabAt);
    m_Nodes->m_GrabNode.SetMatrix(&m);
    m_GrabSpot.m_pNode = &m_Nodes->m_GrabNode;
    m_Mirror.m_pGrabSpot = &m_GrabSpot;
    m_Mirror.m_fMaxTurnSpeed = 40.0f;
    m_Mirror.m_fYawRange = 90.0f;
    m_Mirror.m_fTiltRange = 20.0f;
    m_Mirror.m_u8State = CKHkOrientableMirror::kIdle;
    // Attaches the hero and fills in the holder by hand, which skips the approach; tests can then
    // switch straight to the state they need.
    ASSERT_TRUE(m_pHero->AttachToObject(&m_Mirror, 3));
    m_Mirror.m_pHero = m_pHero;
    m_Mirror.m_u8HeroIndex = 0;
  }
  // Undoes SetUp from the hero outwards: the links to hero and nodes go first, then the global
  // pointers, then the nodes, and the base closes the rest last. Destroying the nodes earlier
  // would leave the hero and the globals pointing at them.
  void TearDown() override {
    m_Mirror.m_pHero = nullptr;
    // The release test has already detached the hero, so this depends on the state the test left
    // behind.
    if (m_pHero->IsAttached()) m_pHero->DetachFromObject();
    // The hero's node may hang under the root, the hand or the grab spot, depending on how far the
    // test got.
    if (CSGBranch* parent = m_Nodes->m_HeroNode.GetParent()) parent->RemoveChild(&m_Nodes->m_HeroNode);
    m_pHero->m_pNode = nullptr;
    m_Mirror.m_HandSpots.clear();
    m_Mirror.m_AnimSets.clear();
    m_Game.m_apGroups[1] = nullptr;
    g_pYellowPages->m_pGameManager = nullptr;
    g_pYellowPages->m_pSector0Root = nullptr;
    m_Nodes.reset();
    HeroFixture::TearDown();
  }
  // Compares by address and gives the entry's index, or -1 when the applied animation isn't one of
  // the five.
  int Playing() const {
    const GfxAnimation* applied = m_pHero->GetAppliedAnimation();
    for (int e = 0; e < 5; ++e)
      if (applied == &m_aAnims[e]) return e;
    return -1;
  }
  // The layer blends between two sides; the time is read from the one it is blending towards,
  // which carries the animation started last.
  float PlayingTime() const {
    const CKBlendDriver* layer = m_pHero->GetLayer(0);
    return layer->GetSideController(layer->m_i32TargetSide)->GetTime();
  }
  void Frames(int count) {
    for (int f = 0; f < count; ++f) {
      // The clock moves on before the mirror updates, so each frame sees its own time and step.
      m_Clock.At(m_fTime += kDt, kDt);
      m_Mirror.Update(&m_Clock);
    }
  }

  CKZqGameManager m_Game;
  // Scene nodes need the graphics engine the fixture opens.
  struct Nodes {
    CSGBranch m_Root, m_HeroNode, m_HandNode, m_GrabNode;
  };
  // Optional, because members are constructed before SetUp runs; this lets SetUp create the nodes
  // and TearDown destroy them at chosen moments.
  std::optional<Nodes> m_Nodes;
  CSGHotSpot m_HandSpot, m_GrabSpot;
  GfxAnimation m_aAnims[5] = {};
  GfxAnimation* m_apEntries[5] = {};
  CAnimationDictionary m_Set;
  CKAnmKeyFrameController m_aSides[2];
  CKBlenderController m_Blender;
  CKLightMecaCpnt m_Cpnt;
  CKHkOrientableMirror m_Mirror;
  CKHkZqHero* m_pHero = nullptr;
  herotest::TestClock m_Clock;
  float m_fTime = 0.0f;
};

TEST_F(OrientableHeroTest, TheGrabPlaysThroughOnTheHandThenTheHoldRunsWhileTurning) {
  m_Mirror.SwitchState(&m_Clock, CKHkOrientableMirror::kGrab);
  EXPECT_EQ(Playing(), CKHkOrientableMirror::kAnimGrab);
  EXPECT_EQ(m_Nodes->m_HeroNode.GetParent(), &m_Nodes->m_HandNode) << "the hero hangs on its hand spot";
  // The event fires on entering the grab, before any frame has run.
  EXPECT_EQ(m_Mirror.m_GrabbedEvents.GetFireCount(), 1u);
  int frames = 0;
  // The bound of 20 turns a grab that doesn't end into a failed check instead of an endless loop.
  for (; frames < 20 && m_Mirror.GetState() == CKHkOrientableMirror::kGrab; ++frames) Frames(1);
  EXPECT_EQ(m_Mirror.GetState(), CKHkOrientableMirror::kTurn);
  EXPECT_EQ(frames, 6) << "the 0.3 s grab ends within its sixth frame of 0.05 s";
  EXPECT_EQ(Playing(), CKHkOrientableMirror::kAnimHold);
  const float before = PlayingTime();
  Frames(2);
  EXPECT_EQ(Playing(), CKHkOrientableMirror::kAnimHold) << "no input: the hold goes on";
  // The hold must advance by real time without being restarted; a restart on each frame would keep
  // the time near zero.
  EXPECT_NEAR(PlayingTime() - before, 2 * kDt, 1e-5f);
}

TEST_F(OrientableHeroTest, ATurnAnimationTurnsItsOwnHandleForwardsOrBackwards) {
  CSGBranch handleSpotNodes[2], handles[2];
  CSGHotSpot handleSpots[2];
  for (int i = 0; i < 2; ++i) {
    handleSpots[i].m_pNode = &handleSpotNodes[i];
    m_Mirror.m_apHandleSpots[i] = &handleSpots[i];
    m_Mirror.m_apHandles[i] = &handles[i];
  }
  m_pHero->SetObjectDrivesAnimation(true);
  // One frame moves the time by 0.05 and the handle turns 720 degrees per second of animation, a
  // full circle over the 0.5 s. Forwards 0.1 becomes 0.15, or 108 degrees, negative for the first
  // handle. Backwards 0.35 becomes 0.3, or 216 degrees.
  struct Case {
    int entry;
    bool backwards;
    float start;
    float expected;  // degrees about the handle's up axis after one frame
  } cases[] = {{CKHkOrientableMirror::kAnimTurnFirst, false, 0.1f, -(0.15f * 720.0f)},
               {CKHkOrientableMirror::kAnimTurnSecond, false, 0.1f, 0.15f * 720.0f},
               {CKHkOrientableMirror::kAnimTurnSecond, true, 0.35f, 0.3f * 720.0f}};
  for (const Case& c : cases) {
    m_pHero->PlayObjectAnimationB(&m_aAnims[c.entry], c.start);
    m_Mirror.m_u8Aim = c.backwards ? CKHkOrientableMirror::kAimBackwards : 0;
    m_Mirror.HeroTurnAnimation(kDt);
    EXPECT_EQ(Playing(), c.entry);
    EXPECT_EQ(handles[0].GetParent(), &handleSpotNodes[0]);
    EXPECT_EQ(handles[1].GetParent(), &handleSpotNodes[1]);
    const int turned = c.entry == CKHkOrientableMirror::kAnimTurnFirst ? 0 : 1;
    const CKMatrix* m = handles[turned].GetModellingMatrix();
    const float radians = c.expected / 57.29578f;
    // A turn about up moves the at axis within the x-z plane; the other handle stays square.
    EXPECT_NEAR(m->at.x, std::sin(radians), 1e-4f) << c.entry;
    EXPECT_NEAR(m->at.z, std::cos(radians), 1e-4f) << c.entry;
    // Handle 0 was turned by the first case and must be square again in the second, so an idle
    // handle is reset and doesn't keep its last angle.
    EXPECT_NEAR(handles[1 - turned].GetModellingMatrix()->at.z, 1.0f, 1e-5f) << c.entry;
  }
  // A backwards turn that would pass its start gives way to the hold.
  m_pHero->PlayObjectAnimationB(&m_aAnims[CKHkOrientableMirror::kAnimTurnFirst], 0.03f);
  m_Mirror.m_u8Aim = CKHkOrientableMirror::kAimBackwards;
  m_Mirror.HeroTurnAnimation(kDt);
  EXPECT_EQ(Playing(), CKHkOrientableMirror::kAnimHold);
  EXPECT_FALSE(m_Mirror.m_u8Aim & CKHkOrientableMirror::kAimBackwards);
  // The handles now hang under nodes that are locals of this test, so they are unlinked and the
  // mirror's pointers cleared before those nodes go.
  for (int i = 0; i < 2; ++i) {
    if (CSGBranch* parent = handles[i].GetParent()) parent->RemoveChild(&handles[i]);
    m_Mirror.m_apHandleSpots[i] = nullptr;
    m_Mirror.m_apHandles[i] = nullptr;
  }
}

TEST_F(OrientableHeroTest, TheReleaseWaitsForTheMirrorToSettleThenLetsGoAtTheGrabSpot) {
  m_Mirror.SwitchState(&m_Clock, CKHkOrientableMirror::kGrab);
  m_Mirror.SwitchState(&m_Clock, CKHkOrientableMirror::kRelease);
  // Set after the switch, so the release begins with the mirror still off its target. At 40 per
  // second a distance of 4 takes two frames, and the third frame starts the release animation.
  m_Mirror.m_YawRamp.m_fTarget = 4.0f;  // 0.1 s at the maximum turn speed
  Frames(1);
  EXPECT_EQ(Playing(), CKHkOrientableMirror::kAnimHold) << "still settling";
  Frames(1);
  EXPECT_FLOAT_EQ(m_Mirror.m_YawRamp.m_fValue, 4.0f);
  Frames(1);
  EXPECT_EQ(Playing(), CKHkOrientableMirror::kAnimRelease);
  EXPECT_EQ(m_Nodes->m_HeroNode.GetParent(), &m_Nodes->m_GrabNode) << "the release plays from the grab spot";
  // The grab node isn't rotated, so an unturned hero would have 1 here; -1 is half a turn.
  EXPECT_NEAR(m_Nodes->m_HeroNode.GetModellingMatrix()->at.z, -1.0f, 1e-5f) << "turned to face away";
  EXPECT_EQ(m_Mirror.m_ReleasedEvents.GetFireCount(), 0u);
  int frames = 0;
  for (; frames < 20 && m_Mirror.GetState() == CKHkOrientableMirror::kRelease; ++frames) Frames(1);
  EXPECT_EQ(m_Mirror.GetState(), CKHkOrientableMirror::kIdle);
  // 0.25 s is five frames of 0.05 s. The frame that started the animation has already used one,
  // which leaves four.
  EXPECT_EQ(frames, 4) << "the 0.25 s release, advanced once as it starts";
  EXPECT_EQ(m_Mirror.m_ReleasedEvents.GetFireCount(), 1u);
  EXPECT_FALSE(m_Mirror.IsHeld());
  EXPECT_FALSE(m_pHero->IsAttached());
  EXPECT_EQ(m_Nodes->m_HeroNode.GetParent(), &m_Nodes->m_Root) << "back under the scene root";
  const CKMatrix* m = m_Nodes->m_HeroNode.GetModellingMatrix();
  // Under the root the hero has the grab spot's coordinates as its own, so changing the parent
  // kept its place in the world.
  EXPECT_FLOAT_EQ(m->pos.x, 3.0f);
  EXPECT_FLOAT_EQ(m->pos.z, -2.0f);
}

TEST_F(OrientableHeroTest, TheSectorCameraGlidesAlongTheBeamNoFasterThanTwentyUnitsASecond) {
  CSGBranch tilt, rayNode;
  CKHkLightRay ray;
  ray.m_pNode = &rayNode;
  ray.m_fRayLength = 25.0f;
  // Three lengths compete: the beam ends at 30, the ray is 25 long and the look distance is 10.
  // The shortest sets the camera's goal at z = 10.
  ray.m_vBeamEnd = CKVector3{0.0f, 0.0f, 30.0f};
  m_Mirror.m_pOutgoing = &ray;
  m_Mirror.m_pTiltNode = &tilt;
  m_Mirror.m_fLookDistance = 10.0f;
  CKCameraSector sector, other;
  CKCamera camera, stranger;
  sector.m_Cameras.push_back(&camera);
  m_Mirror.m_pCameraSector = &sector;
  CKSrvCamera service;
  g_pYellowPages->m_pSrvCamera = &service;
  // At 20 units per second a frame of 0.05 s allows 1 unit, from -5 to -4. The camera stays put
  // when another sector is current, or when the camera shown isn't one of this sector's.
  struct Case {
    CKCameraSector* current;
    CKCamera* shown;
    float eyeZ;  // after one frame of 0.05 s from z = -5
  } cases[] = {{&sector, &camera, -4.0f}, {&other, &camera, -5.0f}, {&sector, &stranger, -5.0f}};
  for (const Case& c : cases) {
    const CKVector3 start{0.0f, 0.0f, -5.0f};
    c.shown->SetPosition(&start);
    service.m_pCurrentSector = c.current;
    service.m_pCurrentCamera = c.shown;
    m_Mirror.UpdateCamera(kDt);
    EXPECT_NEAR(c.shown->m_vEye.z, c.eyeZ, 1e-5f);
  }
  service.m_pCurrentSector = &sector;
  service.m_pCurrentCamera = &camera;
  // From -5 to 10 takes 15 frames at 1 unit each; the other 15 show that the camera stops there.
  for (int f = 0; f < 30; ++f) m_Mirror.UpdateCamera(kDt);
  EXPECT_NEAR(camera.m_vEye.z, 10.0f, 1e-5f) << "the look distance caps the point; no overshoot";
  // Service, sector, cameras and beam are all locals, so the global and the mirror must drop them
  // before the test returns.
  service.m_pCurrentSector = nullptr;
  service.m_pCurrentCamera = nullptr;
  g_pYellowPages->m_pSrvCamera = nullptr;
  m_Mirror.m_pOutgoing = nullptr;
  m_Mirror.m_pTiltNode = nullptr;
  m_Mirror.m_pCameraSector = nullptr;
}

TEST_F(OrientableHeroTest, TheVerticalInversionSettingComesFirstTheHorizontalSecond) {
  // At most one option is set per case, so swapped options would fail: m_u8Option29 must reach
  // m_bInvertFirst and m_u8Option30 must reach m_bInvertSecond.
  struct Case {
    std::uint8_t zoom, turn;
  } cases[] = {{1, 0}, {0, 1}, {0, 0}};
  for (const Case& c : cases) {
    m_Game.m_CommittedSettings.m_u8Option29 = c.zoom;
    m_Game.m_CommittedSettings.m_u8Option30 = c.turn;
    // Read again for each case, so a changed setting has to take effect on the next call.
    const CKHkOrientableMirror::TurnInput input = m_Mirror.ReadTurnInput();
    EXPECT_EQ(input.m_bInvertFirst, c.zoom != 0);
    EXPECT_EQ(input.m_bInvertSecond, c.turn != 0);
    EXPECT_EQ(input.m_i32StickA, 0) << "a hero standing still gives no stick";
  }
}
