// The dynamic object: its slide modes, commanded turns (absolute the shorter way, relative,
// non-finite), starting a motion while it runs, facing the hero within its distance and maximum
// turn, and the angle condition.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

#include "core/objects/class_registry.h"
#include "core/objects/yellow_pages.h"
#include "game/flow/zq_game_manager.h"
#include "game/mechanisms/dynamic_object.h"
#include "game/mechanisms/mechanism_classes.h"
#include "input_logic/bind_request.h"
#include "render/sg_hierarchy.h"
#include "tests/game/hero/hero_fixture.h"
#include "tests/support/dynamic_object_writer.h"

namespace {

constexpr float kDynPi = 3.14159265f;
constexpr float kDynDeg = kDynPi / 180.0f;

struct DynamicObjectTest : herotest::HeroFixture {
  void SetUp() override {
    HeroFixture::SetUp();
    m_pNode = std::make_unique<CSGBranch>();  // after the graphics engine
    m_pNode->RefreshWorldMatrix(true);
  }
  void TearDown() override {
    m_Object.m_pNode = nullptr;
    m_pNode.reset();
    HeroFixture::TearDown();
  }
  void Make(const kwn::DynamicObjectSpec& spec) {
    kwn::KwnBytes b;
    b.Append(kwn::HookRecord({}, kKwnNullRef, kKwnNullRef, m_Refs.Name(m_pNode.get())));
    kwn::DynamicObjectRecord(b, spec);
    ASSERT_EQ(LoadFrom(m_Object, b.Take()), 1);
    ASSERT_EQ(m_Object.m_pNode, m_pNode.get());
    m_Object.AfterLoad(kModeLevel);
    m_Object.OnPlayStart(0);
    m_Object.OnStart();
    m_Object.Activate();
  }
  void Run(int frames, float step = 0.1f) {
    for (int i = 0; i < frames; ++i) {
      m_Clock.At(static_cast<float>(i) * step, step);
      m_Object.Update(&m_Clock);
    }
  }
  float X() const { return m_pNode->GetModellingMatrix()->pos.x; }
  void Turn(std::uint16_t id, float degrees) { m_Object.HandleMessage(id, &degrees); }
  std::int32_t Degrees() { return m_Object.GetAngleDegrees(0); }

  std::unique_ptr<CSGBranch> m_pNode;
  CKHkDynamicObject m_Object;
  herotest::TestClock m_Clock;
};

TEST(DynamicObjectRegistration, ItIsRegisteredByNameWithItsKinds) {
  RegisterMechanismClasses();
  CKBase* object = GetClassRegistry()->Create(kFamilyHook, 231);
  ASSERT_NE(object, nullptr);
  for (TypeId kind : {14786u, 2u, 766u, 12u}) EXPECT_TRUE(object->IsKindOf(kind)) << kind;
  GetClassRegistry()->Destroy(object);
}

TEST(DynamicObjectAxes, TheAxisCodes) {
  const float h = 0.7071068f, t = 0.5773505f;
  const CKVector3 expected[] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {h, h, 0}, {0, h, h}, {h, 0, h}, {t, t, t}, {0, 1, 0}};
  for (std::uint32_t code = 0; code < 8; ++code) {
    const CKVector3 a = CKHkDynamicObject::AxisOfCode(code);
    EXPECT_EQ(a.x, expected[code].x) << code;
    EXPECT_EQ(a.y, expected[code].y) << code;
    EXPECT_EQ(a.z, expected[code].z) << code;
  }
}

// Speed 1, length 2, frames of 0.5 s: without 13 and 14 it stops at the far end; 13 goes back
// and forth; 14 starts over from the base position.
TEST_F(DynamicObjectTest, TheSlideModes) {
  struct Case {
    const char* name;
    std::uint32_t bits;
    float x[8];
  } cases[] = {
      {"stays", 0, {0.5f, 1.0f, 1.5f, 2.0f, 2.0f, 2.0f, 2.0f, 2.0f}},
      {"ping-pong", CKHkDynamicObject::kSlidePingPong, {0.5f, 1.0f, 1.5f, 2.0f, 1.5f, 1.0f, 0.5f, 0.0f}},
      {"restart", CKHkDynamicObject::kSlideRestart, {0.5f, 1.0f, 1.5f, 0.0f, 0.5f, 1.0f, 1.5f, 0.0f}},
  };
  for (const Case& c : cases) {
    kwn::DynamicObjectSpec spec;
    spec.m_u32Mode = CKHkDynamicObject::kSlide | c.bits;
    Make(spec);
    for (int i = 0; i < 8; ++i) {
      Run(1, 0.5f);
      EXPECT_FLOAT_EQ(X(), c.x[i]) << c.name << " frame " << i;
    }
  }
}

// 0x496 from 170 degrees to -170 turns 20 degrees through 180; at 1 rad/s it takes about 0.35 s
// and ends with its events and the log line; the condition then reads -170.
TEST_F(DynamicObjectTest, AnAbsoluteTurnTakesTheShorterWayThroughPi) {
  kwn::DynamicObjectSpec spec;
  spec.m_u32Mode = CKHkDynamicObject::kTurnTo;
  spec.m_fPause = 0.25f;
  Make(spec);
  Turn(CKHkDynamicObject::kMsgTurnTo, 170.0f);
  Run(40);
  ASSERT_EQ(Degrees(), 170);
  EXPECT_EQ(m_Object.m_TurnEndEvents.GetFireCount(), 1u);
  Run(3);
  EXPECT_EQ(m_Object.m_PauseEndEvents.GetFireCount(), 1u) << "after the pause";
  Turn(CKHkDynamicObject::kMsgTurnTo, -170.0f);
  int frames = 0;
  while (m_Object.m_TurnEndEvents.GetFireCount() < 2 && frames < 100) {
    Run(1, 0.05f);
    ++frames;
  }
  EXPECT_EQ(frames, 7) << "20 degrees (0.349 rad) at 1 rad/s in frames of 0.05 s";
  EXPECT_EQ(Degrees(), -170);
}

TEST_F(DynamicObjectTest, ARelativeTurnAddsAndBit18MakesItAbsolute) {
  for (bool absolute : {false, true}) {
    kwn::DynamicObjectSpec spec;
    spec.m_u32Mode = CKHkDynamicObject::kTurnTo | (absolute ? CKHkDynamicObject::kTurnCurve : 0);
    Make(spec);
    m_Object.m_fAngle = 30.0f * kDynDeg;
    m_Object.m_fTarget = m_Object.m_fAngle;
    const std::uint32_t fired = m_Object.m_PauseEndEvents.GetFireCount();
    Turn(CKHkDynamicObject::kMsgTurnBy, 40.0f);
    EXPECT_NEAR(m_Object.m_fTarget, (absolute ? 40.0f : 70.0f) * kDynDeg, 1e-5f) << absolute;
    EXPECT_EQ(m_Object.m_PauseEndEvents.GetFireCount(), fired + 1) << "no pause running";
  }
}

// A non-finite 0x496 is ignored; any turn message without bit 4 is too (both answer 0).
TEST_F(DynamicObjectTest, ANonFiniteTurnIsIgnored) {
  kwn::DynamicObjectSpec spec;
  spec.m_u32Mode = CKHkDynamicObject::kTurnTo;
  Make(spec);
  for (float v : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
    EXPECT_EQ(m_Object.HandleMessage(CKHkDynamicObject::kMsgTurnTo, &v), 0);
    EXPECT_EQ(m_Object.m_fTarget, 0.0f);
  }
  Run(2);
  EXPECT_EQ(m_Object.m_fAngle, 0.0f);
  EXPECT_EQ(m_Object.m_TurnEndEvents.GetFireCount(), 0u);
  EXPECT_EQ(m_Object.HandleMessage(CKHkDynamicObject::kMsgTurnToOff, nullptr), 1) << "acts, answers 1";
  Turn(CKHkDynamicObject::kMsgTurnTo, 45.0f);
  EXPECT_EQ(m_Object.m_fTarget, 0.0f) << "turn-to is off";
}

// 0x499 while sliding changes nothing; 0x49B keeps the base position while the spin takes the
// node's orientation.
TEST_F(DynamicObjectTest, StartingAMotionThatRunsOrASpinKeepsThePosition) {
  kwn::DynamicObjectSpec spec;
  spec.m_u32Mode = CKHkDynamicObject::kSlide | (1u << CKHkDynamicObject::kSpinAxisShift);  // spin about up
  Make(spec);
  Run(2, 0.5f);
  ASSERT_FLOAT_EQ(X(), 1.0f);
  EXPECT_EQ(m_Object.HandleMessage(CKHkDynamicObject::kMsgStartSlide, nullptr), 1);
  EXPECT_FLOAT_EQ(m_Object.m_fDistance, 1.0f);
  EXPECT_EQ(m_Object.m_Base.pos.x, 0.0f) << "the base stays";
  m_Object.HandleMessage(CKHkDynamicObject::kMsgSlideOff, nullptr);
  EXPECT_EQ(m_Object.HandleMessage(CKHkDynamicObject::kMsgStartSpin, nullptr), 1);
  EXPECT_EQ(m_Object.m_Base.pos.x, 0.0f) << "the base position kept";
  Run(1, 1.0f);
  EXPECT_FLOAT_EQ(X(), 1.0f) << "the node spins where it stands";
  EXPECT_NEAR(m_Object.m_fAngle, 90.0f, 1e-4f);
  EXPECT_NEAR(m_pNode->GetModellingMatrix()->at.x, 1.0f, 1e-5f) << "turned 90 degrees about up";
}

// The hero at (5, 0, 5) of the object at the origin, forward +z, right +x: 45 degrees to the
// right. A maximum turn of 30 degrees holds it there; beyond the face distance nothing turns.
TEST_F(DynamicObjectTest, FacingTheHeroKeepsToTheDistanceAndTheMaximumTurn) {
  MakeTeam(0, 1);
  StartAll();
  CKZqGameManager game;
  game.m_apGroups[1] = m_pTeam;
  CKObject* former = g_pYellowPages->m_pGameManager;
  g_pYellowPages->m_pGameManager = &game;
  m_pTeam->SetCurrentIndex(0);
  CKHkHero* hero = m_pTeam->GetCurrentHero();
  ASSERT_NE(hero, nullptr);
  m_Heroes[0]->m_position = CKVector3{5.0f, 0.0f, 5.0f};
  struct Case {
    float distance, maxTurn;
    std::int32_t degrees;
  } cases[] = {{10.0f, 60.0f * kDynDeg, 45}, {10.0f, 30.0f * kDynDeg, 30}, {7.0f, 60.0f * kDynDeg, 0}};
  for (const Case& c : cases) {
    kwn::DynamicObjectSpec spec;
    spec.m_u32Mode = CKHkDynamicObject::kFaceHero;
    spec.m_fFaceDistance = c.distance;
    spec.m_fMaxTurn = c.maxTurn;
    spec.m_fFaceTurnSpeed = 1.0f;
    Make(spec);
    Run(20);
    EXPECT_EQ(Degrees(), c.degrees) << c.distance << " " << c.maxTurn;
  }
  game.m_apGroups[1] = nullptr;
  g_pYellowPages->m_pGameManager = former;
}

// Condition 16 reads 90 after a commanded turn of 90 degrees; a command onto the second rest
// matrix measures from the rest direction through the angle offset.
TEST_F(DynamicObjectTest, TheAngleConditionReadsWholeDegrees) {
  kwn::DynamicObjectSpec spec;
  spec.m_u32Mode = CKHkDynamicObject::kTurnTo;
  spec.m_fTurnSpeed = 2.0f;
  Make(spec);
  CKBindRequest request(CKHkDynamicObject::kConditionAngle);
  ASSERT_EQ(m_Object.BindCondition(&request, 0), 0);
  CKBindRequest other(17);
  EXPECT_EQ(m_Object.BindCondition(&other, 0), 1);
  Turn(CKHkDynamicObject::kMsgTurnTo, 90.0f);
  Run(20);
  EXPECT_EQ(Degrees(), 90);
  EXPECT_EQ(m_Object.m_TurnEndEvents.GetFireCount(), 1u);
  EXPECT_NEAR(m_pNode->GetModellingMatrix()->at.x, 1.0f, 1e-5f);
}

}  // namespace
