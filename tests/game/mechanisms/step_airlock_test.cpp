// The step-platform airlock: its record, the step targets and end events, the level messages,
// the bounce curve and its restart, the warning light, the stomp rule and its window, and the
// gathering of the team on a platform.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "game/mechanisms/step_airlock.h"
#include "physics/collision/collision_object.h"
#include "render/sg_hierarchy.h"
#include "tests/game/mechanisms/floor_fixture.h"
#include "tests/support/collision_world.h"

namespace {

using floortest::FloorFixture;
using floortest::kStep;
using Airlock = CKHkZqStepPlatformAirlock;

struct AirlockSetup {
  std::int32_t steps = 4;
  std::uint8_t required = 1;
  float acceleration = 100.0f, maxSpeed = 8.0f, fullDepth = 2.0f, window = 0.5f;
  float wait = 0.5f, phase2 = 1.0f, fade = 0.25f, pulse = 0.25f, gap = 0.1f;
  std::vector<Airlock::Key> keys{{0.0f, 0.0f}, {0.1f, 0.3f}, {0.2f, -0.2f}, {0.3f, 0.1f}, {0.4f, 0.0f}};
  std::uint8_t bounce[4] = {0, 0, 0, 0};  // rise, sink, leave, land
};

struct AirlockTest : FloorFixture {
  kwn::Bytes Record(const AirlockSetup& s) {
    kwn::KwnBytes out;
    HookBase(out, 0, nullptr);
    out.NullRef();  // sounds
    out.Ref(m_Refs.Name(&m_aNodes[0])).Ref(m_Refs.Name(&m_aNodes[1]));
    out.Ref(m_Refs.Name(&m_Light));
    out.Ref(m_Refs.Name(&m_aGround[0])).Ref(m_Refs.Name(&m_aGround[1]));
    out.I32(s.steps);
    for (std::uint8_t b : s.bounce) out.U8(b);
    out.U8(1).U8(0);  // off layout: platform 0 up; on layout: platform 1 up
    out.U8(s.required);
    out.F32(s.acceleration).F32(s.maxSpeed).F32(s.fullDepth).F32(s.window);
    out.F32(s.wait).F32(s.phase2).F32(s.fade).F32(s.pulse).F32(s.gap);
    out.U32(static_cast<std::uint32_t>(s.keys.size()));
    for (const Airlock::Key& k : s.keys) out.F32(k.time).F32(k.value);
    for (int i = 0; i < 9; ++i) out.U32(0);  // event lists
    out.NullRef();                           // remarks
    return out.Take();
  }
  void Make(const AirlockSetup& setup = AirlockSetup{}) {
    Drop();
    m_pAirlock = std::make_unique<Airlock>();
    ASSERT_EQ(LoadFrom(*m_pAirlock, Record(setup)), 1);
    ASSERT_EQ(m_pAirlock->AfterLoad(kModeLevel), 1);
    m_pAirlock->m_u32Flags &= ~kLifeOwnerOff;
    m_pAirlock->OnStart();
    m_pAirlock->Activate();
    m_pAirlock->OnPlayStart(0);
  }
  void Run(int frames) {
    for (int i = 0; i < frames; ++i) Frame({m_pAirlock.get()});
  }
  // Runs until both platforms stop (at most `limit` frames).
  void Settle(int limit = 2000) {
    for (int i = 0; i < limit && (m_pAirlock->m_u32Flags & Airlock::kMoveBits); ++i) Run(1);
  }
  // The airlock in its ready state on platform 0 with hero 0 standing there, about to stomp.
  void ReadyToStomp(std::uint32_t lightBits) {
    m_pAirlock->m_i32State = Airlock::kReady;
    m_pAirlock->m_i8LeaderPlatform = 0;
    m_pAirlock->m_au8HeroCount[0] = 1;
    m_pAirlock->m_u32Flags = (m_pAirlock->m_u32Flags & ~(Airlock::kLightOn | Airlock::kLightFirstPhase)) | lightBits;
    Stand(0, &m_aGround[0]);
    Stomp(0);
  }
  void Stomp(std::uint8_t hero) {
    m_Heroes[hero]->m_actionCode = 22;
    m_pAirlock->m_HeroFlags[hero] |= Airlock::kHeroStompPending;
  }
  // The previous airlock lets its heroes go and its light leaves the platform node.
  void Drop() {
    if (m_pAirlock) m_pAirlock->ReleaseHeroes();
    m_pAirlock.reset();
    if (CSGBranch* parent = m_Light.GetParent()) parent->RemoveChild(&m_Light);
  }
  void TearDown() override {
    Drop();
    FloorFixture::TearDown();
  }

  std::unique_ptr<Airlock> m_pAirlock;
  CSGBranch m_aNodes[2];
  CSGBranch m_Light;
  CGround m_aGround[2];
};

TEST_F(AirlockTest, TheRecordLoadsAndACutOrOversizedOneIsRefused) {
  Make();
  EXPECT_EQ(m_pAirlock->m_i32StepCount, 4);
  EXPECT_EQ(m_pAirlock->m_BounceKeys.size(), 5u);
  EXPECT_EQ(m_pAirlock->GetGround(1), &m_aGround[1]);
  EXPECT_EQ(m_pAirlock->m_HeroFlags.size(), m_pTeam->GetHeroCount()) << "one flags word per hero slot";
  EXPECT_TRUE(m_pAirlock->IsKindOf(CKHkMeca::kTypeId));

  const kwn::Bytes bytes = Record(AirlockSetup{});
  Airlock cut;
  EXPECT_EQ(LoadFrom(cut, kwn::Bytes(bytes.begin(), bytes.end() - 6)), 0);
  AirlockSetup many;
  many.keys.clear();
  kwn::Bytes oversized = Record(many);
  // The key count claims more keys than the record holds.
  const std::size_t countAt = oversized.size() - 9 * 4 - 4 - 4;
  oversized[countAt] = 0xFF;
  oversized[countAt + 1] = 0xFF;
  Airlock big;
  EXPECT_EQ(LoadFrom(big, oversized), 0);
  EXPECT_TRUE(big.m_BounceKeys.empty());
}

// Four steps of a 2.0 deep lock: each targets a multiple of 0.5, the coupled platform rises by
// as much, the third fires "one step above the bottom" and the fourth arrives at exactly 2.0.
TEST_F(AirlockTest, FourStepsReachTheBottomWithTheOtherPlatformCoupled) {
  Make();
  for (int step = 1; step <= 4; ++step) {
    SCOPED_TRACE(testing::Message() << "step " << step);
    m_pAirlock->SinkOneStep(0);
    EXPECT_EQ(m_pAirlock->m_afTargetDepth[0], 0.5f * static_cast<float>(step));
    EXPECT_EQ(m_pAirlock->m_ai32Steps[1], 4 - step);
    Settle();
    EXPECT_EQ(m_pAirlock->m_afDepth[0], 0.5f * static_cast<float>(step));
    EXPECT_EQ(m_pAirlock->m_afDepth[1], 2.0f - 0.5f * static_cast<float>(step));
    EXPECT_EQ(m_pAirlock->m_aEvents[Airlock::kEventNearBottom].GetFireCount(), step >= 3 ? 1u : 0u);
    EXPECT_EQ(m_pAirlock->m_aEvents[Airlock::kEventBottom].GetFireCount(), step == 4 ? 1u : 0u);
  }
  EXPECT_EQ(m_pAirlock->m_aEvents[Airlock::kEventStep].GetFireCount(), 4u);
  EXPECT_EQ(m_pAirlock->m_aEvents[Airlock::kEventSinkStart].GetFireCount(), 1u) << "only leaving the top";
  EXPECT_TRUE(m_pAirlock->IsBottom0());
  EXPECT_EQ(m_pAirlock->GetSteps1(0), 0);
  EXPECT_EQ(m_pAirlock->m_au32Sounds[Airlock::kSoundArrival], 4u);
  const std::uint32_t bounces = m_pAirlock->m_au32Sounds[Airlock::kSoundBounce];
  m_pAirlock->SinkOneStep(0);
  EXPECT_EQ(m_pAirlock->m_au32Sounds[Airlock::kSoundBounce], bounces + 1) << "at the bottom a step only bounces";
  EXPECT_TRUE(m_pAirlock->IsBouncing(0));
}

// 0x997 sinks platform 0; 0x999 stops both where they are; 0x996 then takes them to the
// opposite ends with the coupling kept.
TEST_F(AirlockTest, StopThenTheOppositeEnds) {
  Make();
  ASSERT_TRUE(m_pAirlock->IsCoupled());
  EXPECT_EQ(m_pAirlock->HandleMessage(Airlock::kMsgFirstUp, nullptr), 0);
  Run(10);
  EXPECT_EQ(m_pAirlock->HandleMessage(Airlock::kMsgStop, nullptr), 0);
  const float stopped = m_pAirlock->m_afDepth[0];
  ASSERT_GT(stopped, 0.0f);
  ASSERT_LT(stopped, 2.0f);
  Run(10);
  EXPECT_EQ(m_pAirlock->m_afDepth[0], stopped);
  EXPECT_EQ(m_pAirlock->m_afDepth[1], 2.0f - stopped);

  EXPECT_EQ(m_pAirlock->HandleMessage(Airlock::kMsgFirstDown, nullptr), 0);
  Settle();
  EXPECT_EQ(m_pAirlock->m_afDepth[0], 0.0f);
  EXPECT_EQ(m_pAirlock->m_afDepth[1], 2.0f);
  EXPECT_TRUE(m_pAirlock->IsCoupled());
  EXPECT_EQ(m_pAirlock->m_aEvents[Airlock::kEventBottom + 1].GetFireCount(), 1u);
  EXPECT_EQ(m_pAirlock->m_ai32Steps[1], 4);
  EXPECT_EQ(m_pAirlock->m_u32Flags & Airlock::kMoving, 0u);

  // Both up uncouples them; a later 0x996 sinks one platform only, never both ways at once.
  EXPECT_EQ(m_pAirlock->HandleMessage(Airlock::kMsgBothUp, nullptr), 0);
  Settle();
  EXPECT_EQ(m_pAirlock->m_afDepth[1], 0.0f);
  EXPECT_EQ(m_pAirlock->HandleMessage(Airlock::kMsgFirstDown, nullptr), 0);
  Settle();
  EXPECT_EQ(m_pAirlock->m_afDepth[1], 2.0f);
  EXPECT_EQ(m_pAirlock->HandleMessage(0x9A5, nullptr), 1);
}

TEST_F(AirlockTest, ABounceRestartedMidCurveGoesOnFromTheMatchingPoint) {
  Make();
  m_pAirlock->StartBounce(0);
  EXPECT_EQ(m_pAirlock->m_afBounceTime[0], 0.0f);
  m_pAirlock->StepBounce(0.25f, 0);
  EXPECT_NEAR(m_pAirlock->m_afBounceOffset[0], -0.05f, 1e-6f);
  EXPECT_NEAR(m_pAirlock->m_afBounceOffset[1], 0.05f, 1e-6f) << "the still platform takes the opposite offset";
  m_pAirlock->StartBounce(0);
  // The first passed segment falling through -0.05 is 0.3 -> -0.2 at 0.1 .. 0.2: 70 % along.
  EXPECT_NEAR(m_pAirlock->m_afBounceTime[0], 0.17f, 1e-6f);
  m_pAirlock->StepBounce(1.0f, 0);
  EXPECT_FALSE(m_pAirlock->IsBouncing(0));
  EXPECT_EQ(m_pAirlock->m_afBounceOffset[0], 0.0f);

  AirlockSetup flat;
  flat.keys.clear();
  Make(flat);
  m_pAirlock->StartBounce(1);
  EXPECT_FALSE(m_pAirlock->IsBouncing(1)) << "no key, no bounce";
}

TEST_F(AirlockTest, TheWarningLightPulsesTwiceThenFades) {
  Make();
  Airlock& a = *m_pAirlock;
  a.LightOn(0);
  EXPECT_FALSE(m_Light.IsFrozen());
  EXPECT_EQ(m_Light.GetParent(), &m_aNodes[0]) << "the light moves onto the platform it warns";
  struct Sample {
    float dt;
    std::uint8_t level;
    std::uint32_t pulses, phase2;
    bool firstPhase;
  } samples[] = {
      {0.125f, 155, 1, 0, true},  // the middle of the first pulse
      {0.175f, 0, 1, 0, true},    // in the gap (T 0.3)
      {0.175f, 155, 2, 0, true},  // the middle of the second pulse (T 0.475)
      {0.25f, 0, 2, 1, false},    // past 2 x (pulse + gap): the second phase
      {0.125f, 127, 2, 1, false}, // fading in
      {0.5f, 254, 2, 1, false},   // held
      {0.25f, 127, 2, 1, false},  // fading out (T 0.875 of 1.0)
  };
  for (const Sample& s : samples) {
    a.UpdateLight(s.dt);
    SCOPED_TRACE(testing::Message() << "T " << a.m_fLightTimer);
    EXPECT_NEAR(a.m_u8LightLevel, s.level, 1);
    EXPECT_EQ(a.m_au32Sounds[Airlock::kSoundPulse], s.pulses);
    EXPECT_EQ(a.m_au32Sounds[Airlock::kSoundPhase2], s.phase2);
    EXPECT_EQ((a.m_u32Flags & Airlock::kLightFirstPhase) != 0, s.firstPhase);
  }
  a.UpdateLight(0.2f);
  EXPECT_EQ(a.m_u32Flags & Airlock::kLightOn, 0u);
  EXPECT_TRUE(m_Light.IsFrozen());

  AirlockSetup instant;
  instant.pulse = 0.0f;
  instant.fade = 0.0f;
  Make(instant);
  m_pAirlock->LightOn(0);
  m_pAirlock->UpdateLight(0.1f);
  EXPECT_EQ(m_pAirlock->m_u8LightLevel, 0);
  m_pAirlock->UpdateLight(0.15f);
  EXPECT_EQ(m_pAirlock->m_u32Flags & Airlock::kLightFirstPhase, 0u);
  m_pAirlock->UpdateLight(0.1f);
  EXPECT_EQ(m_pAirlock->m_u8LightLevel, 254) << "a fade of no length holds the light without dividing";
}

// A stomp is refused unless the light shows its second phase.
TEST_F(AirlockTest, AStompOutsideTheSecondPhaseIsRefused) {
  struct Case {
    const char* name;
    std::uint32_t light;
    bool sinks;
  } cases[] = {
      {"light off", 0, false},
      {"first phase", Airlock::kLightOn | Airlock::kLightFirstPhase, false},
      {"second phase", Airlock::kLightOn, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Make();
    ReadyToStomp(c.light);
    Run(1);
    EXPECT_EQ(m_pAirlock->m_ai32Steps[0], c.sinks ? 1 : 0);
    EXPECT_EQ(m_pAirlock->m_aEvents[Airlock::kEventRefused].GetFireCount(), c.sinks ? 0u : 1u);
    EXPECT_EQ(m_pAirlock->m_au32Remarks[Airlock::kRemarkRefused], c.sinks ? 0u : 1u);
    EXPECT_EQ(m_pAirlock->m_HeroFlags[0] & Airlock::kHeroStompPending, 0u);
    m_Heroes[0]->m_actionCode = 0;
  }
}

// Two required heroes stomping in one update: the window loses one frame for the second stomp.
TEST_F(AirlockTest, TheStompWindowCountsOnlyLaterStomps) {
  struct Case {
    float window;
    bool sinks;
  } cases[] = {{0.02f, true}, {0.01f, false}, {0.0f, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "window " << c.window);
    AirlockSetup setup;
    setup.required = 2;
    setup.window = c.window;
    Make(setup);
    ReadyToStomp(Airlock::kLightOn);
    m_pAirlock->m_au8HeroCount[0] = 2;
    Stand(1, &m_aGround[0]);
    Stomp(1);
    Run(1);
    EXPECT_EQ(m_pAirlock->m_ai32Steps[0], c.sinks ? 1 : 0);
    EXPECT_EQ(m_pAirlock->m_u8StompCount, 2);
    EXPECT_EQ(m_pAirlock->m_aEvents[Airlock::kEventRefused].GetFireCount(), 0u);
    if (!c.sinks) {
      EXPECT_TRUE(m_pAirlock->IsBouncing(0)) << "a missed window wobbles the platform";
    }
    for (CKHkZqHero* hero : m_Heroes) hero->m_actionCode = 0;
  }
}

TEST_F(AirlockTest, TheLeaderOnAPlatformGathersTheTeamAndTheLightComesOn) {
  Make();
  Stand(0, &m_aGround[0]);
  Stand(2, &m_aGround[0]);
  std::uint8_t counts[2];
  EXPECT_EQ(m_pAirlock->CountHeroes(true, counts), 0);
  EXPECT_EQ(counts[0], 1) << "the follower of team index 2 is not counted";
  Run(1);
  EXPECT_EQ(m_pAirlock->m_i32State, Airlock::kGathering);
  EXPECT_EQ(m_Heroes[1]->GetAttachedObject(), m_pAirlock.get());
  EXPECT_EQ(m_pAirlock->m_HeroFlags[1] & Airlock::kHeroHeld, Airlock::kHeroHeld);
  EXPECT_EQ(m_Heroes[0]->GetAttachedObject(), nullptr) << "the leader is never held";
  Run(1);
  EXPECT_EQ(m_pAirlock->m_i32State, Airlock::kReady);
  EXPECT_EQ(m_pAirlock->m_au32Remarks[Airlock::kRemarkGathered], 1u);
  EXPECT_NE(m_pAirlock->m_u32Flags & Airlock::kLightOn, 0u);

  Stand(0, nullptr);
  Run(1);
  EXPECT_EQ(m_pAirlock->m_i32State, Airlock::kIdle) << "the leader left the platform";
  EXPECT_EQ(m_Heroes[1]->GetAttachedObject(), nullptr);
}

TEST_F(AirlockTest, PrepareStartSnapsToTheNearerEndByIntegerDivision) {
  struct Case {
    std::int32_t steps0;
    bool bottom;
  } cases[] = {{2, false}, {3, true}, {5, true}, {0, false}};
  AirlockSetup setup;
  setup.steps = 5;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "steps " << c.steps0);
    Make(setup);
    m_pAirlock->m_ai32Steps[0] = c.steps0;
    m_pAirlock->OnPlayStart(1);
    EXPECT_EQ(m_pAirlock->m_ai32Steps[0], c.bottom ? 5 : 0);
    EXPECT_EQ(m_pAirlock->m_afDepth[0], c.bottom ? 2.0f : 0.0f);
    EXPECT_EQ(m_pAirlock->m_afDepth[1], c.bottom ? 0.0f : 2.0f);
  }
  m_pAirlock->Toggle(true);
  EXPECT_EQ(m_pAirlock->m_ai32Steps[0], 5) << "the on layout puts platform 1 at the top";
}

}  // namespace
