// The hammer's arithmetic: the swing and the power, the release window and the foul line, the
// flight arc, the landing box, the distance, the points, the best attempt, the turn order and the
// camera helpers.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "game/events/hammer_rules.h"

namespace {

// The stage behind both swing tests, in round numbers so that expected values can be worked out by
// hand: a swing speed of 90 plus one for each point of power, 30 power a tap and a loss of 20 a
// second.
hammer::Stage HammerTestStage() {
  hammer::Stage s;
  s.m_fSwingSpeed = 90.0f;
  s.m_fSwingPerPoint = 100.0f;
  s.m_fWindowHalfAngle = 15.0f;
  s.m_fPowerPerTap = 30.0f;
  s.m_fPowerLossPerSecond = 20.0f;
  s.m_fStrongThreshold = 50.0f;
  return s;
}

TEST(HammerRules, TheWindowIsStrictAndAFoulOrAMissKeepsNoAccuracy) {
  struct Case {
    float m_fAngle, m_fHandX;
    bool m_bFoul, m_bInHand;
    float m_fError;
  };
  // Half angle 15, foul line at x = 2.
  const Case cases[] = {
      {0.0f, 5.0f, false, true, 0.0f},           {-9.0f, 5.0f, false, true, 0.2f},
      {14.99f, 2.0f, false, true, 14.99f / 45},  {15.0f, 5.0f, false, false, 1.0f},  // exactly at the edge: outside
      {-15.0f, 5.0f, false, false, 1.0f},        {40.0f, 5.0f, false, false, 1.0f},
      {0.0f, 1.99f, true, false, 1.0f},  // past the line
  };
  // Inside the window the error is the size of the angle over three half angles: 9 / 45 = 0.2, so
  // a throw in hand stays below a third. Outside it, or on a foul, the error jumps to 1. A hand
  // exactly on the line at 2 is no foul; 1.99 is one, even at a perfect angle of 0.
  for (const Case& c : cases) {
    const hammer::Release r = hammer::ReleaseAt(c.m_fAngle, 15.0f, c.m_fHandX, 2.0f);
    EXPECT_EQ(r.m_bFoul, c.m_bFoul) << c.m_fAngle << " at " << c.m_fHandX;
    EXPECT_EQ(r.m_bInHand, c.m_bInHand) << c.m_fAngle;
    EXPECT_NEAR(r.m_fErrorRatio, c.m_fError, 1e-5f) << c.m_fAngle;
  }
}

TEST(HammerRules, PowerStaysWithinItsBoundsAndDrainsOneSecondAfterTheLastTap) {
  const hammer::Stage stage = HammerTestStage();
  hammer::Swing swing;
  swing.Begin(stage);
  float time = 0.0f, progress = 0.0f;
  // Four taps (a rising progress each) in four frames: 30, 60, 90, then capped at 100.
  for (int tap = 0; tap < 4; ++tap) {
    // Step recognises a tap by the progress having risen since the call before, so it has to grow
    // for each one.
    progress += 1.0f;
    time += 0.1f;
    EXPECT_TRUE(swing.Step(stage, progress, time, 0.1f));
  }
  EXPECT_EQ(swing.m_fPower, 100.0f);
  EXPECT_FALSE(swing.Step(stage, progress, time + 0.1f, 0.1f)) << "the same progress is no tap";
  struct Case {
    float m_fTime, m_fPower;
  };
  // The last tap at 0.4: nothing drains up to 1.4, then 20 a second (2 a frame of 0.1).
  const Case drain[] = {{0.9f, 100.0f}, {1.35f, 100.0f}, {1.5f, 98.0f}, {1.6f, 96.0f}};
  // The time argument only decides whether draining has begun; the amount comes from the frame
  // length. The jump from 0.9 to 1.35 therefore costs nothing, and the calls at 1.5 and 1.6 take
  // 20 x 0.1 = 2 each.
  for (const Case& c : drain) {
    swing.Step(stage, progress, c.m_fTime, 0.1f);
    EXPECT_NEAR(swing.m_fPower, c.m_fPower, 1e-4f) << "at " << c.m_fTime;
  }
  // From 96, a loss of 20 a call reaches the floor on the fifth call; the others check that the
  // power is held there.
  for (int f = 0; f < 100; ++f) swing.Step(stage, progress, 2.0f + f, 1.0f);
  EXPECT_EQ(swing.m_fPower, 0.0f) << "never below 0";
}

TEST(HammerRules, TheSwingSpeedChangesAtMostOncePerSecondAndTheAngleTurnsAtItsBounds) {
  const hammer::Stage stage = HammerTestStage();
  hammer::Swing swing;
  swing.m_fAngle = 0.0f;
  swing.Begin(stage);
  EXPECT_EQ(swing.m_fSpeed, 90.0f);
  swing.m_fPower = 50.0f;
  // Frames of 0.25 s: the speed is recomputed at 1.25 (past 0 + 1) and at 2.5 (past 1.25 + 1) only.
  std::vector<float> speeds;
  float progress = 0.0f;
  // Multiples of a quarter are exact in binary, so the strict comparison can be seen: 1.0 is not
  // past 0 + 1 and keeps 90, and 2.25 is not past 1.25 + 1. The zero frame length keeps the drain
  // out of the result.
  for (int f = 1; f <= 10; ++f) {
    swing.m_fPower = 50.0f + f;  // a power that changes every frame
    swing.Step(stage, progress, 0.25f * f, 0.0f);
    speeds.push_back(swing.m_fSpeed);
  }
  // A recompute uses the power of its own frame, 55 on the fifth and 60 on the tenth; the powers
  // in between leave no trace.
  const std::vector<float> expected{90, 90, 90, 90, 90 + 55, 145, 145, 145, 145, 90 + 60};
  EXPECT_EQ(speeds, expected);

  hammer::Swing edge;
  edge.m_fAngle = 44.0f;
  edge.m_fSpeed = 60.0f;
  edge.m_fLastSpeedTime = 100.0f;  // no recompute
  // 44 + 60 x 0.1 = 50 passes the bound, so the angle is set to 45 and the direction flips. The
  // overshoot of 5 is dropped, not reflected, which is why the next step gives 45 - 6 = 39.
  edge.Step(stage, 0.0f, 1.0f, 0.1f);
  EXPECT_EQ(edge.m_fAngle, 45.0f) << "held at the bound it passed";
  EXPECT_EQ(edge.m_fDirection, -1.0f);
  edge.Step(stage, 0.0f, 1.1f, 0.1f);
  EXPECT_NEAR(edge.m_fAngle, 39.0f, 1e-4f);
}

TEST(HammerRules, TheFlightArcOfAWeakThrowIsOneFifthAsHighAndDriftsOnlyWithAnError) {
  hammer::FlightShape shape;
  shape.m_fSpeed = 10.0f;
  shape.m_fArcPeak = 1.0f;   // c
  shape.m_fArcFactor = 2.0f;  // k
  shape.m_fDriftPeak = 0.5f;
  shape.m_fDriftFactor = 4.0f;
  const CKVector3 start{0.0f, 1.0f, 0.0f};
  const CKVector3 strongTop = hammer::FlightPoint(shape, start, 1.0f, true, 0.0f);
  EXPECT_FLOAT_EQ(strongTop.x, -10.0f);
  EXPECT_FLOAT_EQ(strongTop.y, 1.0f + 2.0f);  // c^2 k
  EXPECT_EQ(strongTop.z, 0.0f) << "no drift without an error";
  // The weak throw peaks at a fifth of the time. With k unchanged its height would be 0.2 x 0.2 x
  // 2 = 0.08, so the factor has to be five times larger to reach 0.4.
  const CKVector3 weakTop = hammer::FlightPoint(shape, start, 0.2f, false, 0.0f);
  EXPECT_NEAR(weakTop.y - 1.0f, 2.0f / 5.0f, 1e-5f) << "c' = 0.2 c, one fifth as high";
  EXPECT_NEAR(hammer::FlightPoint(shape, start, 0.4f, false, 0.0f).y, 1.0f, 1e-5f) << "down at 0.4 of the time";
  // Half a second is the drift's own peak here: 0.5 squared times 4, scaled by the error of 0.5,
  // moves the hammer 0.5 towards negative z.
  const CKVector3 drift = hammer::FlightPoint(shape, start, 0.5f, true, 0.5f);
  EXPECT_FLOAT_EQ(drift.z, -(0.25f * 4.0f * 0.5f));
}

TEST(HammerRules, TheLandingBoxIncludesItsEdgesAndTheDistanceFollowsPowerAndError) {
  const hammer::LandingBox box{4.0f, 2.0f, 6.0f};  // depth z, height y, width x
  const CKVector3 marker{-30.0f, 5.0f, 0.0f};
  // Height and depth reach half the box to either side of the marker, edges included: 5 + 1 = 6
  // and 0 + 2 = 2 are inside, 6.01 and -2.01 are not. In x only the near side is limited, as the
  // throw flies towards negative x.
  EXPECT_TRUE(hammer::InLandingBox(CKVector3{-26.9f, 6.0f, 2.0f}, marker, box)) << "on the height and depth edges";
  EXPECT_FALSE(hammer::InLandingBox(CKVector3{-26.7f, 5.0f, 0.0f}, marker, box)) << "before the box";
  EXPECT_TRUE(hammer::InLandingBox(CKVector3{-80.0f, 5.0f, 0.0f}, marker, box)) << "anything beyond it in x";
  EXPECT_FALSE(hammer::InLandingBox(CKVector3{-30.0f, 6.01f, 0.0f}, marker, box));
  EXPECT_FALSE(hammer::InLandingBox(CKVector3{-30.0f, 5.0f, -2.01f}, marker, box));

  // Full power without error gives the whole range, 10 + 50 = 60. A full error costs half of the
  // gain here, 10 + 25 = 35, and no power leaves the base of 10.
  EXPECT_FLOAT_EQ(hammer::ThrowDistance(10.0f, 60.0f, 50.0f, 0.0f, 100.0f), 60.0f);
  EXPECT_FLOAT_EQ(hammer::ThrowDistance(10.0f, 60.0f, 50.0f, 1.0f, 100.0f), 35.0f);
  EXPECT_FLOAT_EQ(hammer::ThrowDistance(10.0f, 60.0f, 50.0f, 0.0f, 0.0f), 10.0f);
}

TEST(HammerRules, PointsTruncateEachProductAndTheTargetNeedsMore) {
  float items[hammer::kItems];
  // The last argument is an error ratio, stored as a percentage of accuracy: (1 - 0.25) x 100 =
  // 75.
  hammer::FillItems(items, 1, 12.75f, 66.6f, 0.25f);
  EXPECT_EQ(items[0], 1.0f);
  EXPECT_EQ(items[3], 75.0f);
  const std::uint32_t weights[hammer::kItems] = {10, 3, 3, 2};
  // 10 + trunc(38.25) + trunc(199.8) + 150 = 397: the sum of truncations, not 398.05 cut.
  EXPECT_EQ(hammer::Points(items, weights), 397u);
  struct Case {
    std::uint32_t m_u32Points;
    float m_fTarget;
    bool m_bReached;
  };
  // Equal points do not reach the target, and a target of 0 is not reached even with 500 points.
  const Case cases[] = {{100, 100.0f, false}, {101, 100.0f, true}, {99, 100.0f, false}, {500, 0.0f, false}};
  for (const Case& c : cases) EXPECT_EQ(hammer::TargetReached(c.m_u32Points, c.m_fTarget), c.m_bReached) << c.m_u32Points;
}

TEST(HammerRules, ATieReplacesTheBestItems) {
  hammer::Best best;
  const float first[hammer::kItems] = {0, 10, 50, 40};
  const float tie[hammer::kItems] = {0, 12, 30, 20};
  const float worse[hammer::kItems] = {0, 1, 1, 1};
  EXPECT_TRUE(best.Offer(first, 80));
  // An offer wins with at least the best points, so of two equal attempts the later one supplies
  // the items.
  EXPECT_TRUE(best.Offer(tie, 80));
  EXPECT_EQ(best.m_afItems[1], 12.0f) << "the tie's items";
  EXPECT_FALSE(best.Offer(worse, 79));
  EXPECT_EQ(best.m_afItems[1], 12.0f);
  EXPECT_EQ(best.m_u32Points, 80u);
}

TEST(HammerRules, OnePlayerPlaysItsAttemptsAndTwoAlternate) {
  const auto play = [](bool two, std::uint8_t attempts) {
    std::vector<int> order;  // player x 10 + attempt
    hammer::Turn turn;
    // The guard bounds the loop, so a turn order that fails to finish gives a wrong list instead
    // of a hang.
    for (int guard = 0; guard < 20 && !turn.m_bDone; ++guard) {
      order.push_back(turn.m_u8Player * 10 + turn.m_u8Attempt);
      turn = hammer::NextTurn(two, turn.m_u8Player, turn.m_u8Attempt, attempts);
    }
    return order;
  };
  EXPECT_EQ(play(false, 3), (std::vector<int>{1, 2, 3}));
  // With two players the attempt rises only after the second one has thrown; 11 is player 1 on
  // attempt 1.
  EXPECT_EQ(play(true, 2), (std::vector<int>{1, 11, 2, 12}));
  EXPECT_EQ(play(true, 1), (std::vector<int>{1, 11}));
}

TEST(HammerRules, CameraPointsSnapWithinOneStepAndTheTiltStaysWithinItsLimits) {
  CKVector3 at{0.0f, 0.0f, 0.0f};
  hammer::MoveTowards(&at, CKVector3{10.0f, 0.0f, 0.0f}, 4.0f, 1.0f);
  EXPECT_FLOAT_EQ(at.x, 4.0f);
  hammer::MoveTowards(&at, CKVector3{10.0f, 0.0f, 0.0f}, 4.0f, 1.0f);
  // After 4 and 8 only 2 are left, less than the step of 4, so the point is set to the goal rather
  // than carried to 12.
  hammer::MoveTowards(&at, CKVector3{10.0f, 0.0f, 0.0f}, 4.0f, 1.0f);
  EXPECT_EQ(at.x, 10.0f) << "within one step: set to the goal";
  hammer::MoveTowards(&at, CKVector3{10.0f, 0.0f, 0.0f}, 4.0f, 1.0f);
  EXPECT_EQ(at.x, 10.0f) << "at the goal: no move";

  // The ramp covers 1000 x 0.1 = 100 a step, so ten steps are enough for a target of 500. What is
  // checked is the settled value: limited to 80 either way, with 30 passing unchanged.
  for (float target : {500.0f, -500.0f, 30.0f}) {
    CKRamp tilt{target, 1000.0f, 0.0f};
    float last = 0.0f;
    for (int f = 0; f < 10; ++f) last = hammer::StepTilt(&tilt, 0.1f);
    EXPECT_EQ(last, std::max(-80.0f, std::min(80.0f, target))) << target;
  }
}

TEST(HammerRules, TheGaugeTrailsThePowerAtThirtyPointsASecond) {
  CKRamp gauge{100.0f, hammer::kGaugeRate, 0.0f};
  EXPECT_FLOAT_EQ(gauge.Step(1.0f), 30.0f);
  EXPECT_FLOAT_EQ(gauge.Step(2.0f), 90.0f);
  // Only 10 are left of a possible 30, so the gauge stops on its target. Falling uses the same
  // rate: half a second takes 15 off.
  EXPECT_FLOAT_EQ(gauge.Step(1.0f), 100.0f);
  gauge.m_fTarget = 0.0f;
  EXPECT_FLOAT_EQ(gauge.Step(0.5f), 85.0f);
}

}  // namespace
