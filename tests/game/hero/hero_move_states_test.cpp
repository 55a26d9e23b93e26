// The movement states beside walk, driven by setting the hero's fields and
// flag bits directly, on a loaded team without a collision world.
#include <cmath>

#include "game/common/game_utils.h"
#include "game/hero/hero_move_states.h"
#include "hero_fixture.h"
#include "physics/collision/collision_object.h"

using herotest::HeroFixture;
using herotest::TestClock;
using namespace heroflag;
using namespace heromove;

namespace {

// Fixture with one loaded hero, restarted and given known speed bands and gravity, so the tests
// can work out results by hand. Tests set the hero's fields and flag bits, then go one of two
// ways: Step runs a whole movement update, in which the table picks, enters and leaves states,
// while Handle sends a single event to one handler. Both use the shared clock, which has to be set
// before a handler or condition reads it.
struct HeroStatesTest : HeroFixture {
  void SetUp() override {
    HeroFixture::SetUp();
    MakeTeam(0, 1, {true});
    StartAll();
    CKHkZqHero& hero = Hero();
    hero.OnRestart();
    // Bands 0 to 2 are enabled and the rest disabled, none of them locked. The swim test relies on
    // this start to show what entering and leaving the water change.
    for (std::uint8_t b = 0; b < hero.CountSpeedBands(); ++b) {
      CKHeroSpeedBand& band = hero.m_speedBands[b];
      band.m_u8Enabled = b < 3 ? 1 : 0;
      band.m_u8Locked = 0;
      band.m_au16TurnRates[0] = band.m_au16TurnRates[1] = 360;
    }
    hero.m_gravity = 10.0f;
    Value(TuningValue::PropelVerticalSpeed) = -15.0f;
  }
  CKHkZqHero& Hero() { return *m_Heroes[0]; }
  // The tuning enumerators count from 1 and the arrays from 0, hence the minus 1 here and in the
  // two accessors below. Each returns a reference, so a test can assign through it.
  float& Value(TuningValue v) { return Hero().m_afTuningValues[static_cast<int>(v) - 1]; }
  std::uint8_t& Byte(TuningByte b) { return Hero().m_au8TuningBytes[static_cast<int>(b) - 1]; }
  std::uint16_t& Word(TuningWord w) { return Hero().m_au16TuningWords[static_cast<int>(w) - 1]; }
  // The priority of the current movement state; 255 for none.
  std::uint32_t Current() {
    // The table works with slot indices, while the tests compare priorities, which name a state
    // wherever it sits. kNoState is no slot and must not reach GetPriority.
    const std::uint8_t i = Hero().m_movement.GetCurrent();
    return i == kNoState ? 255u : Hero().m_movement.GetPriority(i);
  }
  // Asks the table which state its conditions choose at the clock's present time, without running
  // a movement update as Step does.
  std::uint32_t Selected() {
    const std::uint8_t i = Hero().m_movement.Select(&Hero(), &m_Clock);
    return i == kNoState ? 255u : Hero().m_movement.GetPriority(i);
  }
  // Frame k of a clock stepping `dt`.
  void Step(int k, float dt = 0.02f) {
    // The time is a product, not a running sum, so rounding does not build up: 25 * 0.02f rounds
    // to exactly 0.5f, which the tests of time limits depend on.
    m_Clock.At(static_cast<float>(k) * dt, dt);
    Hero().UpdateMovement(&m_Clock);
  }
  // Goes past the table: no condition is checked and no state is switched. The caller sends
  // kStateEnter before kStateUpdate where the state needs it, and applies the resulting move
  // itself if the position matters.
  void Handle(CKFrameStateHandler handler, std::uint8_t event) { handler(&Hero(), &m_Clock, event, 3); }

  TestClock m_Clock;
};

TEST_F(HeroStatesTest, TheTableChecksLedgeSwimCurveBounceSlideTeeterDashPropelledThenWalk) {
  CKHkZqHero& hero = Hero();
  // Slots are held in falling priority, and the first state whose condition holds wins, which is
  // why swim at 60 hides slide at 30 below.
  const std::uint32_t order[] = {70, 60, 50, 40, 30, 20, 11, 10, 0};
  for (std::uint8_t i = 0; i < 9; ++i) EXPECT_EQ(hero.m_movement.GetPriority(i), order[i]);
  m_Clock.At(5.0f);
  EXPECT_EQ(Selected(), 0u) << "walk only when nothing else holds";
  // Swim (diving) and slide both hold: swim wins; then slide; then the propelled kinds.
  hero.W(2) |= kW2Swimming;
  hero.W(0) |= kW0Steep;
  // The steep bit alone is not enough, as the slide also looks at how long the ground has been
  // steep. With the clock at 5 s this makes it 5 s.
  hero.m_steepSince = 0.0f;
  EXPECT_EQ(Selected(), 60u);
  hero.W(2) &= ~kW2Swimming;
  EXPECT_EQ(Selected(), 30u);
  hero.W(0) &= ~kW0Steep;
  // Each pair is a flag word's index and one bit in it. The bit is cleared again after its check,
  // so every request is shown to select the propelled state by itself.
  for (auto [word, bit] : {std::pair{0u, kW0Special}, {2u, kW2WallJump}, {3u, kW3HopBack}, {3u, kW3ActionPropelled},
                           {3u, kW3LetGo}}) {
    hero.W(word) |= bit;
    EXPECT_EQ(Selected(), 10u) << word << " " << bit;
    hero.W(word) &= ~bit;
  }
  // Two requests at once: the curve at 50 goes before the bounce at 40.
  hero.W(1) |= kW1Bouncing | kW1CurveMove;
  EXPECT_EQ(Selected(), 50u);
}

TEST_F(HeroStatesTest, SteepGroundSlidesOnlyAfterTheSteepTime) {
  CKHkZqHero& hero = Hero();
  Byte(TuningByte::SteepTest) = 1;
  Byte(TuningByte::SteepAngle) = 30;
  Value(TuningValue::SteepTime) = 0.5f;
  const float a = 35.0f * game::kRadiansPerDegree;
  int k = 0;
  for (; k <= 25; ++k) {  // 0.5 s exactly is not more than the steep time
    // A unit normal leaning 35 degrees from straight up, over the limit of 30. It is written
    // before each step so that the frame sees this slope whatever the last step left in the field.
    hero.m_groundNormal = CKVector3{-std::sin(a), std::cos(a), 0.0f};
    Step(k);
    ASSERT_EQ(Current(), 0u) << "frame " << k;
  }
  // k is 26 here, so the ground has been steep for 0.52 s, the first frame past the limit of 0.5
  // s.
  hero.m_groundNormal = CKVector3{-std::sin(a), std::cos(a), 0.0f};
  Step(k);
  EXPECT_EQ(Current(), 30u);
  EXPECT_TRUE(hero.W(1) & kW1Sliding);
  // Flat again: the slide ends.
  hero.m_groundNormal = CKVector3{0.0f, 1.0f, 0.0f};
  Step(++k);
  EXPECT_EQ(Current(), 0u);
  // A normal a rounding above straight up is at angle 0, not NaN: steep at a limit of 0 degrees.
  Byte(TuningByte::SteepAngle) = 0;
  // The arc cosine of a value above 1 is NaN, and comparing NaN with the limit would be false,
  // leaving the steep bit clear. The check also shows that an angle equal to the limit counts as
  // steep.
  hero.m_groundNormal = CKVector3{0.0f, 1.0000001f, 0.0f};
  Step(++k);
  EXPECT_TRUE(hero.W(0) & kW0Steep);
}

TEST_F(HeroStatesTest, ADashRunsItsThreePhasesForTheirSumAndClearsItsRequest) {
  CKHkZqHero& hero = Hero();
  CKHeroDash& dash = hero.m_dash;
  // The phases end at 0.09, 0.29 and 0.39 s, each between two frames of 0.02 s, so rounding of the
  // clock cannot move a frame into the neighbouring phase.
  dash.m_afDurations[0] = 0.09f;  // phase 0 for frames 0-4, 1 for 5-14, 2 for 15-19
  dash.m_afDurations[1] = 0.2f;
  dash.m_afDurations[2] = 0.1f;
  dash.m_fStartSpeed = 2.0f;
  dash.m_fAcceleration = 50.0f;
  dash.m_fBraking = 40.0f;
  // Direction, target direction and facing agree, so no turn takes part and the speeds follow from
  // the phases alone.
  dash.m_vDirection = dash.m_vTargetDirection = CKVector3{1.0f, 0.0f, 0.0f};
  hero.m_facing = dash.m_vDirection;
  hero.m_heading = 0.0f;
  hero.W(4) |= kW4DashRequested;
  float speeds[20];
  const float x0 = hero.m_position.x;
  for (int k = 0; k < 20; ++k) {
    Step(k);
    ASSERT_EQ(Current(), 11u) << "frame " << k;
    EXPECT_TRUE(hero.W(0) & kW0NoTurnBraking);
    speeds[k] = hero.m_speed;
  }
  // One frame of acceleration adds 50 * 0.02 = 1, giving 2 + 1 = 3 in frame 0 and 7 in frame 4.
  // One frame of braking takes 40 * 0.02 = 0.8, so frame 15 has 6.2.
  EXPECT_FLOAT_EQ(speeds[0], 3.0f) << "the start speed, accelerating";
  EXPECT_FLOAT_EQ(speeds[4], 7.0f);
  EXPECT_FLOAT_EQ(speeds[5], 7.0f) << "held";
  EXPECT_FLOAT_EQ(speeds[14], 7.0f);
  EXPECT_FLOAT_EQ(speeds[15], 6.2f) << "braking";
  // A loose bound: the frame speeds add up to about 118, which at 0.02 s each is some 2.36 units.
  EXPECT_GT(hero.m_position.x, x0 + 1.5f);
  Step(20);  // 0.4 s after the start: over
  EXPECT_EQ(Current(), 0u);
  EXPECT_EQ(hero.W(4) & kW4DashRequested, 0u);
  EXPECT_EQ(hero.W(0) & kW0NoTurnBraking, 0u);
  EXPECT_EQ(hero.m_dash.m_fStartTime, CKHkHero::kNoTime);
}

// A hero refused at an edge whose normal points to -z, and facing over it. Headings run from +x
// towards +z, so -z is 1.5 pi; facing and heading have to be set together to agree.
struct TeeterTest : HeroStatesTest {
  void SetUp() override {
    HeroStatesTest::SetUp();
    Value(TuningValue::TeeterTime) = 0.5f;
    Value(TuningValue::TeeterHopSpeed) = 3.0f;
    Value(TuningValue::TeeterHopLift) = 4.0f;
    Value(TuningValue::TeeterHopDeceleration) = 10.0f;
    CKHkZqHero& hero = Hero();
    hero.m_edgeNormal = CKVector3{0.0f, 0.0f, -1.0f};
    hero.m_facing = hero.m_edgeNormal;
    hero.m_heading = 1.5f * game::kPi;
    hero.m_edgeStamp = CKHkHero::kNoTime;
    hero.W(3) |= kW3EdgeRefused;
  }
};

TEST_F(TeeterTest, WithoutInputTheHeroHopsBackOverTheEdgeAfterTheTeeterTime) {
  CKHkZqHero& hero = Hero();
  int k = 0;
  // Frames 0 to 24 reach 0.48 s. Frame 25, at exactly 0.5 s, already ends the teeter, unlike the
  // steep time, which has to be exceeded.
  for (; k < 25; ++k) {
    Step(k);
    ASSERT_EQ(Current(), 20u) << "frame " << k;
    ASSERT_EQ(hero.W(3) & kW3HopBack, 0u) << "frame " << k;
  }
  Step(k);  // 0.5 s: time over, a hop is wanted
  EXPECT_TRUE(hero.W(3) & kW3TeeterOver);
  EXPECT_TRUE(hero.W(3) & kW3HopBack);
  // The hop request was raised during the teeter's own update, so the table acts on it only in
  // this next frame, when it leaves the teeter and enters the propelled state.
  Step(++k);
  EXPECT_EQ(Current(), 10u) << "the propelled state takes over";
  EXPECT_EQ(hero.W(3) & kW3Teetering, 0u);
  EXPECT_EQ(hero.m_teeterSince, CKHkHero::kNoTime);
  const CKHeroPropel& propel = hero.m_propel;
  EXPECT_EQ(propel.m_vDirection.z, 1.0f) << "back over the edge";
  EXPECT_EQ(propel.m_vTargetDirection.z, -1.0f);
  EXPECT_EQ(propel.m_fDeceleration, 10.0f);
  EXPECT_EQ(propel.m_fTurnRate, 360.0f);
  EXPECT_EQ(propel.m_u8FollowGround, 1);
  EXPECT_FLOAT_EQ(hero.m_speed, 3.0f - 10.0f * 0.02f) << "the hop speed, decelerating";
  EXPECT_GT(hero.m_position.z, 2.0f);
  EXPECT_TRUE(hero.W(2) & kW2NoLean);
}

TEST_F(TeeterTest, PushingOverTheEdgeRenewsTheEdgeStampAndWalksOn) {
  CKHkZqHero& hero = Hero();
  hero.m_speedBand = 1;
  hero.m_controlDirection = hero.m_edgeNormal;
  for (int k = 0; k <= 25; ++k) Step(k);
  // Exact equality holds because the stamp is the clock time of frame 25, and that product rounds
  // to 0.5f.
  EXPECT_EQ(hero.m_edgeStamp, 0.5f);
  EXPECT_EQ(hero.W(3) & kW3HopBack, 0u);
  Step(26);
  EXPECT_EQ(Current(), 0u);
  // A wall touch (not head-on) ends the teeter the same way.
  hero.W(3) |= kW3EdgeRefused;
  Step(40);
  ASSERT_EQ(Current(), 20u);
  hero.W(0) |= kW0TouchingWall;
  // Without a speed band there is no push, and the clock still stands at the 0.8 s of the last
  // step, so neither the push nor the teeter time can be what ends the teeter here.
  hero.m_speedBand = 0;
  MoveTeeter(&hero, &m_Clock, kStateUpdate, 0);
  EXPECT_TRUE(hero.W(3) & kW3TeeterOver);
  EXPECT_FLOAT_EQ(hero.m_edgeStamp, 0.8f);
}

struct SlideTest : HeroStatesTest {
  void SetUp() override {
    HeroStatesTest::SetUp();
    Value(TuningValue::SlideSpeed) = 5.0f;
    Value(TuningValue::SideSlideFactor) = 1.0f;
    Value(TuningValue::SlideAcceleration) = 100.0f;
    // Over a frame of 0.02 s this rate allows 720 degrees, more than any turn needs. Only the
    // facing is then left to turn gradually.
    Word(TuningWord::SlideTurnRate) = 36000;  // the sliding direction turns at once
    CKHkZqHero& hero = Hero();
    hero.m_facing = CKVector3{1.0f, 0.0f, 0.0f};
    hero.m_heading = 0.0f;
    m_Clock.At(1.0f, 0.02f);
    // Entered directly, so no steep ground or steep time is needed. The clock then stays at 1 s,
    // and each later update counts as another frame of 0.02 s.
    Handle(MoveSlide, kStateEnter);
  }
};

TEST_F(SlideTest, TheFacingTurnsToANewSlidingDirectionOverTenFrames) {
  CKHkZqHero& hero = Hero();
  const float a = 35.0f * game::kRadiansPerDegree;
  // The normal leans towards +z, so the ground falls that way. The heading therefore has to go
  // from 0 to pi / 2.
  hero.m_groundNormal = CKVector3{0.0f, std::cos(a), std::sin(a)};  // downhill is +z
  float previous = 0.0f;
  for (int k = 1; k <= 10; ++k) {
    // Cleared before each update so that the checks below see this frame's move and nothing left
    // from earlier ones.
    hero.m_ownMove = hero.m_extraMove = CKVector3{0.0f, 0.0f, 0.0f};
    Handle(MoveSlide, kStateUpdate);
    EXPECT_GT(hero.m_extraMove.z, 0.0f);
    EXPECT_LT(hero.m_extraMove.y, 0.0f) << "down the slope";
    // The heading has to grow in each frame yet stay short of pi / 2 before the tenth, which rules
    // out both a snap and an early finish.
    if (k < 10) {
      EXPECT_GT(hero.m_heading, previous) << "frame " << k;
      EXPECT_LT(hero.m_heading, game::kPi / 2.0f - 0.01f) << "frame " << k;
    }
    previous = hero.m_heading;
  }
  EXPECT_NEAR(hero.m_heading, game::kPi / 2.0f, 1e-4f) << "the tenth frame faces downhill";
  EXPECT_EQ(hero.m_slideHeadingIndex, 0);
  EXPECT_EQ(hero.m_slideUp.z, hero.m_groundNormal.z);
  // A flat normal has no downhill: zero, not NaN.
  hero.m_groundNormal = CKVector3{0.0f, 1.0f, 0.0f};
  // The remaining slide velocity is removed too, since it would move the hero even where the
  // ground gives no direction.
  hero.m_slideVelocity = CKVector3{0.0f, 0.0f, 0.0f};
  hero.m_extraMove = CKVector3{0.0f, 0.0f, 0.0f};
  Handle(MoveSlide, kStateUpdate);
  EXPECT_EQ(hero.m_extraMove.x, 0.0f);
  EXPECT_EQ(hero.m_extraMove.z, 0.0f);
  EXPECT_FALSE(std::isnan(hero.m_heading));
}

TEST_F(SlideTest, LeavingSubtractsTheHorizontalSpeedFromTheVerticalFirst) {
  CKHkZqHero& hero = Hero();
  hero.m_speed = 3.0f;
  hero.m_verticalSpeed = -1.0f;
  Handle(MoveSlide, kStateLeave);
  // -1 - 3 = -4. The horizontal speed must be read before it is cleared; in the other order the
  // vertical speed would stay at -1.
  EXPECT_EQ(hero.m_verticalSpeed, -4.0f);
  EXPECT_EQ(hero.m_speed, 0.0f);
  EXPECT_EQ(hero.W(1) & kW1Sliding, 0u);
  EXPECT_EQ(hero.W(3) & (kW3SlidePose | kW3StoppedAfterFall), 0u) << "on the ground";
  EXPECT_EQ(hero.W(0) & (kW0NoJump | kW0Bumped), 0u);
  // Left while airborne: stopped after the fall, no jump until landing.
  Handle(MoveSlide, kStateEnter);
  hero.W(0) |= kW0Airborne;
  Handle(MoveSlide, kStateLeave);
  EXPECT_TRUE(hero.W(3) & kW3StoppedAfterFall);
  EXPECT_TRUE(hero.W(0) & kW0Bumped);
}

TEST_F(HeroStatesTest, ABounceEndsInTheFrameItsVelocityIsUsedUp) {
  CKHkZqHero& hero = Hero();
  hero.m_bounceVelocity = CKVector3{3.0f, 4.0f, 0.0f};  // 5 long; used up at 10 a second in 0.5 s
  hero.W(1) |= kW1Bouncing;
  // Each frame of 0.04 s takes 0.4 off the length, so twelve frames leave 5 - 4.8 = 0.2.
  for (int k = 0; k < 12; ++k) {  // 0.48 s
    Step(k, 0.04f);
    ASSERT_EQ(Current(), 40u) << "frame " << k;
    ASSERT_TRUE(hero.W(1) & kW1Bouncing) << "frame " << k;
  }
  EXPECT_TRUE(hero.W(2) & kW2Bounced);
  EXPECT_NEAR(game::Length(hero.m_bounceVelocity), 0.2f, 1e-4f);
  EXPECT_NEAR(hero.m_bounceVelocity.x / hero.m_bounceVelocity.y, 0.75f, 1e-4f) << "used up along its own direction";
  // This frame could take 0.4 but only 0.2 is left, so the velocity must stop at zero and not turn
  // round. The bit falls here, and the table leaves the state in the next step.
  Step(12, 0.04f);
  EXPECT_EQ(hero.W(1) & kW1Bouncing, 0u);
  EXPECT_TRUE(game::IsZero(hero.m_bounceVelocity));
  Step(13, 0.04f);
  EXPECT_EQ(Current(), 0u);
  EXPECT_EQ(hero.W(0) & kW0NoJump, 0u);
  // A zero velocity decrements by zero.
  hero.m_bounceVelocity = CKVector3{0.0f, 0.0f, 0.0f};
  hero.m_ownMove = CKVector3{0.0f, 0.0f, 0.0f};
  // With no length there is no direction to shorten along; dividing by the length would put NaN
  // into the move and the speed.
  Handle(MoveBounce, kStateUpdate);
  EXPECT_TRUE(game::IsZero(hero.m_ownMove));
  EXPECT_FALSE(std::isnan(hero.m_speed));
}

// An object a hero hangs on, counting the let-go messages (0x940) it is sent.
struct CurveHolder : CKObject {
  std::uint32_t GetFamily() const override { return kFamilyHook; }
  std::uint32_t GetClassId() const override { return 8; }
  // Empty because the holder is a local variable of the test, and its storage must not be freed
  // through this call.
  void DeletingDestructor(std::uint32_t) override {}
  std::int32_t HandleMessage(std::uint16_t id, void*) override {
    if (id == 0x940) ++m_LetGo;
    return 0;
  }
  int m_LetGo = 0;
};

TEST_F(HeroStatesTest, ACurvePlacedAtItsEndStopsOnTheLastPointWithItsStateLeft) {
  CKHkZqHero& hero = Hero();
  // The object that asked for the move keeps the hero: the placement at the end is no let-go.
  CurveHolder holder;
  ASSERT_TRUE(hero.AttachToObject(&holder, 3));
  CKHeroCurveMove& curve = hero.m_curveMove;
  curve.m_avPoints[0] = hero.m_position;
  curve.m_avPoints[1] = CKVector3{1.0f, 2.0f, 2.0f};
  curve.m_avPoints[2] = CKVector3{3.0f, 2.0f, 2.0f};
  curve.m_avPoints[3] = CKVector3{4.0f, 0.5f, 2.0f};
  // 1/32 and 1/8 are exact in binary, so progress grows by exactly 0.25 a frame and reaches 1 in
  // the fourth, with no rounding to add a fifth.
  curve.m_fDuration = 0.125f;  // four frames of 1/32 s
  curve.m_fTurnStart = 0.5f;
  curve.m_vEndDirection = CKVector3{0.0f, 0.0f, -1.0f};
  curve.m_u8PlaceAtEnd = 1;
  hero.W(1) |= kW1CurveMove;
  int k = 0;
  for (; hero.W(1) & kW1CurveMove; ++k) {
    // Keeps the test from looping forever if the curve never clears its bit.
    ASSERT_LT(k, 10);
    Step(k, 0.03125f);
    EXPECT_EQ(Current(), 50u);
  }
  EXPECT_EQ(k, 4);
  EXPECT_NEAR(hero.m_heading, 1.5f * game::kPi, 1e-4f) << "the end direction at progress 1";
  // The last curve frame only cleared the bit. The state is left in this step, and the checks that
  // follow compare exactly, as the hero is put on the last point itself.
  Step(k, 0.03125f);
  EXPECT_EQ(Current(), 0u);
  EXPECT_EQ(hero.m_position.x, 4.0f);
  EXPECT_EQ(hero.m_position.y, 0.5f);
  EXPECT_EQ(hero.m_position.z, 2.0f);
  EXPECT_EQ(hero.m_speed, 0.0f);
  EXPECT_EQ(hero.m_verticalSpeed, 0.0f);
  EXPECT_EQ(holder.m_LetGo, 0);
  // The hero outlives the local holder, so it has to let go before the holder goes out of scope.
  hero.DetachFromObject();
}

TEST_F(HeroStatesTest, ACurveOfNoDurationOrATurnStartOfOneEndsAtOnce) {
  CKHkZqHero& hero = Hero();
  CKHeroCurveMove& curve = hero.m_curveMove;
  for (CKVector3& p : curve.m_avPoints) p = CKVector3{2.0f, 0.0f, 2.0f};
  // Both values put a zero under a division if used plainly: the frame time over the duration, and
  // the turn's share over 1 minus its start. The curve has to count as complete instead.
  curve.m_fDuration = 0.0f;
  curve.m_fTurnStart = 1.0f;
  curve.m_vEndDirection = CKVector3{-1.0f, 0.0f, 0.0f};
  hero.W(1) |= kW1CurveMove;
  m_Clock.At(1.0f, 0.0f);  // and a zero frame keeps the speeds
  hero.m_speed = 2.0f;
  Handle(MoveCurve, kStateEnter);
  Handle(MoveCurve, kStateUpdate);
  EXPECT_EQ(curve.m_fProgress, 1.0f);
  EXPECT_EQ(hero.W(1) & kW1CurveMove, 0u);
  EXPECT_NEAR(hero.m_heading, game::kPi, 1e-5f) << "the end direction directly";
  EXPECT_EQ(hero.m_speed, 2.0f);
}

struct SwimTest : HeroStatesTest {
  void SetUp() override {
    HeroStatesTest::SetUp();
    Value(TuningValue::SwimDepth) = 0.4f;
    Value(TuningValue::SwimBuoyancy) = 5.0f;
    Value(TuningValue::SwimVerticalFactor) = 1.0f;
    Byte(TuningByte::CanSwim) = 1;
    m_Water.m_u16Flags = kCollisionActive | kCollisionWater;
    m_Water.m_fWaterHeight = 0.0f;
    CKHkZqHero& hero = Hero();
    // The hero borrows the fixture's own ground: water surface at 0, bottom at -1.5, feet at -1.
    // TearDown takes the pointer back before the base fixture tears the hero down.
    hero.m_ground.m_pGround = &m_Water;
    hero.m_ground.m_u32State = kGroundAtOrBelow;
    hero.m_groundPoint = hero.m_ground.m_vPoint = CKVector3{0.0f, -1.5f, 0.0f};
    hero.m_position.y = -1.0f;
    m_Clock.At(1.0f, 0.02f);
  }
  void TearDown() override {
    Hero().m_ground.m_pGround = nullptr;
    HeroStatesTest::TearDown();
  }
  // A frame of the swim state with its own move applied.
  void Swim() {
    // The handler is called directly, so its move is cleared first and only the vertical part is
    // added to the position.
    CKHkZqHero& hero = Hero();
    hero.m_ownMove = CKVector3{0.0f, 0.0f, 0.0f};
    Handle(MoveSwim, kStateUpdate);
    hero.m_position.y += hero.m_ownMove.y;
  }
  CGround m_Water;
};

TEST_F(SwimTest, TheConditionsStepsInOrder) {
  CKHkZqHero& hero = Hero();
  EXPECT_TRUE(CanSwim(&hero, &m_Clock, 0));
  // Each change departs from one swimming baseline. The depth limit is strict: a bottom at -0.4
  // under a surface at 0 is 0.4 deep, which does not pass a swim depth of 0.4. The lambdas capture
  // nothing and cannot call Byte, so they write the tuning slot by number; 14 must stay the slot
  // of TuningByte::CanSwim.
  struct Case {
    const char* name;
    void (*change)(CKHkHero&, CGround&);
    bool swims;
  } cases[] = {
      {"rising in the air", [](CKHkHero& h, CGround&) { h.W(0) |= kW0Airborne; h.m_verticalSpeed = 1.0f; }, false},
      {"falling in", [](CKHkHero& h, CGround&) { h.W(0) |= kW0Airborne; h.m_verticalSpeed = -1.0f; }, true},
      {"no water flag", [](CKHkHero&, CGround& g) { g.m_u16Flags = kCollisionActive; }, false},
      {"no ground", [](CKHkHero& h, CGround&) { h.m_ground.m_u32State = kGroundNone; }, false},
      {"not deeper than the swim depth", [](CKHkHero& h, CGround&) { h.m_ground.m_vPoint.y = -0.4f; }, false},
      {"floating at the swim depth", [](CKHkHero& h, CGround&) { h.m_groundPoint.y = h.m_position.y = -0.4f; }, true},
      {"the water below the feet", [](CKHkHero& h, CGround&) { h.m_position.y = 0.1f; }, false},
      {"cannot swim", [](CKHkHero& h, CGround&) { h.m_au8TuningBytes[14] = 0; }, false},
      {"diving goes on out of water",
       [](CKHkHero& h, CGround& g) { g.m_u16Flags = kCollisionActive; h.W(2) |= kW2Swimming; }, true},
      {"floating does not",
       [](CKHkHero& h, CGround& g) { g.m_u16Flags = kCollisionActive; h.W(2) |= kW2Swimming | kW2Floating; }, false},
  };
  const CKVector3 position = hero.m_position, groundPoint = hero.m_groundPoint, floor = hero.m_ground.m_vPoint;
  for (const Case& c : cases) {
    // Puts back whatever any case may have altered, flag words included, so the order of cases
    // does not matter. A new case that changes another field needs its reset here.
    for (std::uint32_t& w : hero.m_u32W) w = 0;
    hero.m_verticalSpeed = 0.0f;
    hero.m_position = position;
    hero.m_groundPoint = groundPoint;
    hero.m_ground.m_vPoint = floor;
    hero.m_ground.m_u32State = kGroundAtOrBelow;
    hero.m_au8TuningBytes[14] = 1;
    m_Water.m_u16Flags = kCollisionActive | kCollisionWater;
    c.change(hero, m_Water);
    EXPECT_EQ(CanSwim(&hero, &m_Clock, 0), c.swims) << c.name;
  }
}

TEST_F(SwimTest, ASwimmerLocksItsBandsAndFloatsAtTheSwimDepth) {
  CKHkZqHero& hero = Hero();
  Handle(MoveSwim, kStateEnter);
  EXPECT_TRUE(hero.W(2) & kW2Floating) << "entered on the ground";
  EXPECT_TRUE(hero.W(2) & (kW2Swimming | kW2SwimState));
  // The team's swim band is 0: bands 0 and 1 enabled and free, the rest locked.
  for (std::uint8_t b = 0; b < hero.CountSpeedBands(); ++b) {
    EXPECT_EQ(hero.m_speedBands[b].m_u8Locked, b < 2 ? 0 : 1) << int(b);
    if (b < 2) {
      EXPECT_EQ(hero.m_speedBands[b].m_u8Enabled, 1) << int(b);
    }
  }
  // One update lifts the feet from -1 to 0.4 below the surface at 0. The second adds nothing, so
  // the depth holds without bobbing.
  Swim();
  EXPECT_NEAR(hero.m_position.y, -0.4f, 1e-6f);
  Swim();
  EXPECT_NEAR(hero.m_position.y, -0.4f, 1e-6f);
  Handle(MoveSwim, kStateLeave);
  for (std::uint8_t b = 0; b < hero.CountSpeedBands(); ++b) {
    EXPECT_EQ(hero.m_speedBands[b].m_u8Locked, 0) << int(b);
    if (b < 2) {
      // Leaving does not bring back the earlier setting: the fixture had enabled bands 0 and 1,
      // and they end up disabled.
      EXPECT_EQ(hero.m_speedBands[b].m_u8Enabled, 0) << int(b);
    }
  }
  EXPECT_EQ(hero.W(2) & (kW2Swimming | kW2SwimState | kW2Floating), 0u);
}

TEST_F(SwimTest, ADiverRisesToTheSurfaceAndFloats) {
  CKHkZqHero& hero = Hero();
  hero.m_position.y = -2.0f;
  hero.m_groundPoint.y = hero.m_ground.m_vPoint.y = -3.0f;
  hero.m_verticalSpeed = -3.0f;
  hero.W(0) |= kW0Airborne;
  Handle(MoveSwim, kStateEnter);
  EXPECT_EQ(hero.W(2) & kW2Floating, 0u) << "entered in the air: diving";
  EXPECT_TRUE(hero.W(0) & kW0NoJump);
  // The feet just under a ground surface: no sinking further.
  hero.m_ground.m_u32State = kGroundNear;
  Swim();
  EXPECT_GE(hero.m_verticalSpeed, 0.0f);
  hero.m_ground.m_u32State = kGroundAtOrBelow;
  hero.m_verticalSpeed = -3.0f;
  Swim();
  EXPECT_LT(hero.m_verticalSpeed, 0.0f) << "still sinking, buoyancy pulling up";
  int frames = 0;
  // The limit of 500 updates, 10 s of swimming, ends the test if the hero never surfaces. Buoyancy
  // alone would cancel a sinking speed of 3 in 0.6 s, about 30 updates.
  while ((hero.W(2) & kW2Floating) == 0 && frames < 500) {
    Swim();
    ++frames;
  }
  ASSERT_LT(frames, 500);
  EXPECT_FALSE(hero.IsAirborne()) << "landed on the surface";
  EXPECT_EQ(hero.m_verticalSpeed, 0.0f);
  EXPECT_EQ(hero.W(0) & kW0NoJump, 0u);
  EXPECT_GT(hero.m_position.y, -0.4f - 0.1f);
}

}  // namespace
