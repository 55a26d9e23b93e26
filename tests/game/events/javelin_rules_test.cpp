// The javelin's arithmetic as tables: the aim swing and its points, the landing solve, the drift,
// the rings and their collection, the icon row, the flash fade and the run camera's limits.
#include <gtest/gtest.h>

#include <cmath>

#include "core/runtime/random.h"
#include "game/events/javelin_rules.h"
#include "game/events/jump_rules.h"

namespace {

TEST(JavelinRules, TheAimSwingsAtRealTimeSpeedWhateverTheSlowMotion) {
  // Half a second of real time at 40 degrees a second: 20 degrees, the game clock's frames being
  // percent / 100 of the real ones.
  for (const std::uint8_t percent : {100, 50, 25, 0}) {
    javelin::Swing swing{10.0f, 1};
    const float scale = (percent == 0 ? 100.0f : percent) * 0.01f;
    for (int f = 0; f < 30; ++f) swing.Step(scale / 60.0f, percent, 40.0f, 0.0f, 90.0f);
    EXPECT_NEAR(swing.m_fAngle, 30.0f, 1e-3f) << "percent " << int(percent);
  }
  javelin::Swing high{29.0f, 1};
  high.Step(0.1f, 100, 40.0f, 20.0f, 30.0f);
  EXPECT_EQ(high.m_fAngle, 30.0f);
  EXPECT_EQ(high.m_s8Direction, -1) << "turns at the high limit";
  javelin::Swing low{21.0f, -1};
  low.Step(0.1f, 100, 40.0f, 20.0f, 30.0f);
  EXPECT_EQ(low.m_fAngle, 20.0f);
  EXPECT_EQ(low.m_s8Direction, 1);
}

TEST(JavelinRules, AnglePointsFromTheErrorAgainstTheTolerance) {
  struct Case {
    float error;
    std::uint8_t tolerance;
    float points;
  };
  const Case cases[] = {
      {0.0f, 10, 100.0f},   // exactly at the best angle
      {10.0f, 10, 0.0f},    // at either limit
      {2.5f, 10, 75.0f},
      {3.33f, 10, 67.0f},   // rounded to the nearest
      {0.0f, 0, 100.0f},    // a zero tolerance: full points at the best angle
      {0.5f, 0, 0.0f},      // and none elsewhere
  };
  for (const Case& c : cases)
    EXPECT_EQ(javelin::AnglePoints(c.error, c.tolerance, 100), c.points) << c.error << " / " << int(c.tolerance);
}

TEST(JavelinRules, TheLandingSolveTakesItsRootOrNone) {
  struct Case {
    float height, vy, gravity, time;
  };
  const Case cases[] = {
      {2.0f, 0.0f, 10.0f, std::sqrt(0.4f)},  // dropped from 2
      {0.0f, 10.0f, 10.0f, 2.0f},            // thrown up from the ground: the second root
      {-1.0f, 10.0f, 10.0f, (10.0f - std::sqrt(80.0f)) / 10.0f},  // from below: the first root is positive
      {-10.0f, 1.0f, 10.0f, 0.0f},           // never reaches the ground: no flight
      {3.0f, -1.5f, 0.0f, 2.0f},             // no gravity: the straight line
      {3.0f, 0.0f, 0.0f, 0.0f},              // no gravity and flat: none
      {3.0f, 1.0f, 0.0f, 0.0f},              // no gravity and rising: never lands
  };
  for (const Case& c : cases)
    EXPECT_NEAR(javelin::LandingTime(c.height, c.vy, c.gravity), c.time, 1e-5f) << c.height << " " << c.vy;
}

TEST(JavelinRules, TheDriftStopsAtTheLaneWidth) {
  javelin::Stage stage;
  stage.m_fDriftFactor = 10.0f;
  stage.m_fDriftRate = 100.0f;
  javelin::Drift drift;
  drift.Step(0.1f, 255.0f, stage, 1.5f);
  EXPECT_FLOAT_EQ(drift.m_fSpeed, 10.0f) << "255 of the action: the full drift factor";
  EXPECT_FLOAT_EQ(drift.m_fDrift, 1.0f);
  drift.Step(0.1f, 255.0f, stage, 1.5f);
  EXPECT_EQ(drift.m_fDrift, 1.5f) << "held at the lane width";
  EXPECT_EQ(drift.m_fSpeed, 0.0f) << "the drift speed drops at the limit";
  for (int f = 0; f < 20; ++f) drift.Step(0.1f, -255.0f, stage, 1.5f);
  EXPECT_EQ(drift.m_fDrift, -1.5f);
  javelin::Drift slow;
  stage.m_fDriftRate = 20.0f;
  slow.Step(0.1f, 255.0f, stage, 1.5f);
  EXPECT_FLOAT_EQ(slow.m_fSpeed, 2.0f) << "ramped at the drift rate";
}

TEST(JavelinRules, RingsTakeALaneUnlikeThePreviousOneWithObstaclesInTheOthers) {
  const CKVector3 launch{0.0f, 2.0f, 0.0f}, velocity{20.0f, 10.0f, 0.0f}, d{1.0f, 0.0f, 0.0f};
  for (std::uint32_t seed = 1; seed < 40; ++seed) {
    SeedRandom(seed);
    javelin::Course course;
    course.Place(launch, velocity, 10.0f, d, 1.9f, 0.25f, 2.0f);
    ASSERT_EQ(course.m_u8Rings, 7) << "floor(1.9 / 0.25)";
    ASSERT_EQ(course.m_u8Obstacles, 14);
    for (std::uint8_t k = 0; k < course.m_u8Rings; ++k) {
      if (k > 0) EXPECT_NE(course.m_as8Lanes[k], course.m_as8Lanes[k - 1]) << "seed " << seed << " ring " << int(k);
      const float s = (k + 1) * 0.25f;
      const CKVector3 p = javelin::PointAt(launch, velocity, 10.0f, s);
      // Side axis of +x is (0, 0, 1): the ring stands lane x 2 to the side, its obstacles in the others.
      EXPECT_FLOAT_EQ(course.m_avRings[k].x, p.x);
      EXPECT_FLOAT_EQ(course.m_avRings[k].z, course.m_as8Lanes[k] * 2.0f);
      const float a = course.m_avObstacles[2 * k].z, b = course.m_avObstacles[2 * k + 1].z;
      EXPECT_NE(a, course.m_avRings[k].z);
      EXPECT_NE(b, course.m_avRings[k].z);
      EXPECT_NE(a, b);
    }
  }
  javelin::Course many;
  many.Place(launch, velocity, 10.0f, d, 100.0f, 0.25f, 2.0f);
  EXPECT_EQ(many.m_u8Rings, javelin::kMaxRings) << "at most 20 rings are stored";
  EXPECT_EQ(many.m_u8Obstacles, javelin::kMaxObstacles);
  for (const float spacing : {0.0f, -1.0f}) {
    javelin::Course none;
    none.Place(launch, velocity, 10.0f, d, 2.0f, spacing, 2.0f);
    EXPECT_EQ(none.m_u8Rings, 0) << spacing;
    EXPECT_EQ(none.m_u8Obstacles, 0);
  }
}

TEST(JavelinRules, ARingIsCollectedOneAFrameAndTheLastTakesItsPlace) {
  javelin::Course course;
  course.m_u8Rings = 3;
  course.m_u8Obstacles = 6;
  for (int i = 0; i < 3; ++i) course.m_avRings[i] = CKVector3{static_cast<float>(i), 0.0f, 0.0f};
  for (int i = 0; i < 6; ++i) course.m_avObstacles[i] = CKVector3{static_cast<float>(10 + i), 0.0f, 0.0f};
  EXPECT_FALSE(course.Collect(CKVector3{0.5f, 0.0f, 0.0f}, 0.35f)) << "0.5 from both, beyond 0.35 + 0.1";
  EXPECT_TRUE(course.Collect(CKVector3{0.5f, 0.0f, 0.0f}, 0.45f)) << "within radius + 0.1 of rings 0 and 1";
  EXPECT_EQ(course.m_u8Rings, 2) << "one a call";
  EXPECT_EQ(course.m_avRings[0].x, 2.0f) << "the last ring took the first's place";
  EXPECT_EQ(course.m_avRings[1].x, 1.0f);
  ASSERT_EQ(course.m_u8Obstacles, 4);
  EXPECT_EQ(course.m_avObstacles[0].x, 12.0f) << "obstacles 0 and 1 left, the later ones moved down";
  EXPECT_EQ(course.m_avObstacles[3].x, 15.0f);
}

TEST(JavelinRules, IconRowsAreCentredOddOrEven) {
  struct Case {
    std::uint32_t count;
    float first;
  };
  // Centre 0, spacing 1: odd rows centre their middle icon; even ones straddle the centre.
  const Case cases[] = {{1, 0.0f}, {3, -1.0f}, {5, -2.0f}, {2, -0.5f}, {4, -1.5f}, {0, 0.5f}};
  for (const Case& c : cases) {
    const float first = javelin::IconRowStart(0.0f, c.count, 1.0f);
    EXPECT_FLOAT_EQ(first, c.first) << c.count;
    if (c.count > 0) EXPECT_FLOAT_EQ(first + (c.count - 1) * 1.0f, -c.first) << "symmetric about the centre";
  }
}

TEST(JavelinRules, TheFlashFadesOverItsFadeTime) {
  // 60 frames a second over half a second: trunc(8.5) = 8 a frame, out after 32 frames.
  std::int16_t flash = 255;
  int frames = 0;
  for (; flash > 0 && frames < 100; ++frames) flash = javelin::FadeFlash(flash, 1.0f / 60.0f, 0.5f);
  EXPECT_EQ(frames, 32);
  EXPECT_EQ(javelin::FadeFlash(255, 1.0f / 60.0f, 0.5f), 247);
  EXPECT_EQ(javelin::FadeFlash(3, 1.0f / 60.0f, 0.5f), 0) << "never below 0";
  EXPECT_EQ(javelin::FadeFlash(255, 0.016f, 0.0f), 0) << "no fade time: out at once";
}

TEST(JavelinRules, TheRunCameraTravelAndTiltLimits) {
  const CKVector3 start{0.0f, 0.0f, 0.0f}, d{0.0f, 0.0f, 1.0f};
  EXPECT_FLOAT_EQ(javelin::TravelLimit(20.0f, CKVector3{5.0f, 3.0f, -4.0f}, start, d, 2.0f), 14.0f);
  struct Case {
    float tilt, foul, travelled, roll;
  };
  const Case cases[] = {
      {30.0f, 20.0f, 0.0f, -30.0f},  {30.0f, 20.0f, 10.0f, 0.0f},  {30.0f, 20.0f, 20.0f, 30.0f},
      {200.0f, 20.0f, 0.0f, -80.0f},  // limited below
      {200.0f, 20.0f, 20.0f, 80.0f},  // and above
      {30.0f, 0.0f, 5.0f, 0.0f},      // a zero foul distance: no tilt
  };
  for (const Case& c : cases) EXPECT_FLOAT_EQ(javelin::RunTilt(c.tilt, c.foul, c.travelled), c.roll) << c.tilt;
}

TEST(JavelinRules, TheMeasuredDistanceIsCutToHundredths) {
  for (const auto& [in, out] : {std::pair{2.349f, 2.34f}, std::pair{2.34f, 2.34f}, std::pair{0.009f, 0.0f},
                                std::pair{12.999f, 12.99f}})
    EXPECT_FLOAT_EQ(jump::CutToHundredths(in), out) << in;
}

TEST(JavelinRules, CommentariesFollowTheThrowAndTheResult) {
  javelin::Judging j;
  j.m_fBadAngle = 10.0f;
  j.m_fGoodAngle = 2.0f;
  j.m_fSlowRun = 5.0f;
  j.m_fFastRun = 9.0f;
  j.m_fFreeDistance = 30.0f;
  EXPECT_EQ(javelin::ThrowCommentary(j, 12.0f, 10.0f, true), 5) << "a bad angle";
  EXPECT_EQ(javelin::ThrowCommentary(j, 1.0f, 4.0f, true), 5) << "a slow run";
  EXPECT_EQ(javelin::ThrowCommentary(j, 1.0f, 10.0f, false), 2) << "good, without a target";
  EXPECT_EQ(javelin::ThrowCommentary(j, 5.0f, 7.0f, true), 0) << "neither";
  SeedRandom(3);
  for (int i = 0; i < 20; ++i) {
    const std::uint8_t good = javelin::ThrowCommentary(j, 1.0f, 10.0f, true);
    EXPECT_TRUE(good == 7 || good == 2) << int(good);
    const std::uint8_t won = javelin::EndCommentary(j, 50.0f, 40.0f, 0.0f);
    EXPECT_TRUE(won == 6 || won == 0 || won == 1) << int(won);
    const std::uint8_t lost = javelin::EndCommentary(j, 30.0f, 40.0f, 0.0f);
    EXPECT_TRUE(lost == 8 || lost == 3 || lost == 4) << int(lost);
    EXPECT_LE(javelin::EndCommentary(j, 0.0f, 0.0f, 31.0f), 1) << "free event, far";
    const std::uint8_t near = javelin::EndCommentary(j, 0.0f, 0.0f, 10.0f);
    EXPECT_TRUE(near == 3 || near == 4) << int(near);
  }
}

}  // namespace
