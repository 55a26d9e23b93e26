// The tug of war's rules on plain values: saturating forces, the computer's force, periods and
// poses, the evaluation's states, slide and marker points, the shout pitch, the win's points and
// the commentary choices.
#include <gtest/gtest.h>

#include "game/events/rope_rules.h"

namespace {

// Checks the rope rules as plain functions: values go in, results come out, and no game object or
// engine is set up. Random draws are passed in as integers such as 0, 16384 and 32767, so each
// expected result is fixed. The cases sit on both sides of the limits where a rule changes its
// answer, and the table-driven tests print the failing input with the assertion.
TEST(RopeRules, ForcesSaturateInsteadOfWrapping) {
  EXPECT_EQ(rope::AddForce(120, 20), 127);
  EXPECT_EQ(rope::AddForce(-120, -20), -128);
  EXPECT_EQ(rope::AddForce(10, 5), 15);
  EXPECT_EQ(rope::ForceDifference(127, -128), 127) << "a strong pull stays a pull the same way";
  EXPECT_EQ(rope::ForceDifference(-128, 127), -128);
  EXPECT_EQ(rope::ComputerForce(20, 40, 0), 20);
  EXPECT_EQ(rope::ComputerForce(20, 40, 16384), 30);
  // The top draw stays just under the maximum: 20 + 20 * 32767 / 32768 is 39.99, cut to 39.
  EXPECT_EQ(rope::ComputerForce(20, 40, 32767), 39);
  EXPECT_EQ(rope::ComputerForce(100, 400, 32767), 127) << "held within the byte";
  EXPECT_EQ(rope::ComputerForce(40, 20, 32767), 40) << "a maximum below the minimum gives the minimum";
}

TEST(RopeRules, PeriodsShrinkToTheirMinimumAndPosesChangeWithTheirBlocks) {
  // 3.0 - 10 * 0.1 gives 2.0. With 40 in the next case the result would be -1.0, so the minimum of
  // 1.0 is returned.
  EXPECT_FLOAT_EQ(rope::PeriodLength(3.0f, 10.0f, 0.1f, 1.0f), 2.0f);
  EXPECT_FLOAT_EQ(rope::PeriodLength(3.0f, 40.0f, 0.1f, 1.0f), 1.0f);
  EXPECT_EQ(rope::DrawPose(0, 3 << 13, 1 << 13), 3);
  // The first draw gives 3 again, the pose already held, so the second draw decides and gives 1.
  EXPECT_EQ(rope::DrawPose(3, 3 << 13, 1 << 13), 1) << "drawn again when it repeats";
  const std::uint32_t expected[4][2] = {{10, 11}, {12, 13}, {16, 17}, {14, 15}};
  for (std::uint8_t pose = 0; pose < 4; ++pose) {
    std::uint32_t blocks[2];
    rope::PoseBlocks(pose, blocks);
    EXPECT_EQ(blocks[0], expected[pose][0]) << int{pose};
    EXPECT_EQ(blocks[1], expected[pose][1]) << int{pose};
  }
}

TEST(RopeRules, TheEvaluationSetsWhoPullsAndHowFastTheRopeSlides) {
  struct Case {
    std::int8_t d;
    std::uint8_t state1, state2;
    float target, rate;
  };
  // Both start pulled/pulling the other way round; strong pull above 10, k 0.5.
  const Case cases[] = {
      {0, rope::kPulled, rope::kPulling, 0.0f, 0.25f},   // equal forces leave the states
      {10, rope::kPulling, rope::kPulled, 5.0f, 0.25f},  // exactly the threshold: half rate
      {11, rope::kPulling, rope::kPulled, 5.5f, 0.5f},
      {-12, rope::kPulled, rope::kPulling, -6.0f, 0.5f},
  };
  for (const Case& c : cases) {
    std::uint8_t s1 = rope::kPulled, s2 = rope::kPulling;
    // The states are passed in and out, which is how a difference of 0 can leave them as they
    // were.
    rope::ApplyDifference(c.d, &s1, &s2);
    EXPECT_EQ(s1, c.state1) << int{c.d};
    EXPECT_EQ(s2, c.state2) << int{c.d};
    // The target is the difference times 0.5, sign kept; the rate depends on the size alone, so
    // -12 is as fast as 11.
    const CKRamp ramp = rope::SlideRamp(c.d, 10, 0.5f);
    EXPECT_FLOAT_EQ(ramp.m_fTarget, c.target) << int{c.d};
    EXPECT_FLOAT_EQ(ramp.m_fRate, c.rate) << int{c.d};
    EXPECT_EQ(ramp.m_fValue, 0.0f);
  }
}

TEST(RopeRules, TheMarkersOffsetScoresSmallAndBigPointsForTheSideItLeansTo) {
  struct Case {
    float offset;
    std::int8_t scorer;
    bool big;
  };
  // A positive offset scores for side 0 and a negative one for side 1. Small points start between
  // 0.33 and 0.34, and 0.67 is already big.
  const Case cases[] = {{0.0f, -1, false},  {0.33f, -1, false}, {0.34f, 0, false}, {0.5f, 0, false},
                        {-0.5f, 1, false},  {0.67f, 0, true},   {0.7f, 0, true},   {-0.7f, 1, true}};
  for (const Case& c : cases) {
    const rope::MarkerPoint point = rope::ScoreMarker(c.offset);
    EXPECT_EQ(point.m_s8Scorer, c.scorer) << c.offset;
    EXPECT_EQ(point.m_bBig, c.big) << c.offset;
  }
}

TEST(RopeRules, ShoutsWinsHoldsAndCommentary) {
  EXPECT_FLOAT_EQ(rope::ShoutPitch(0.2f, 0), 1.2f);
  EXPECT_FLOAT_EQ(rope::ShoutPitch(0.2f, 32767), 0.8f);
  // The product is taken before the cut: 100 + 10 * 12.7 is 227, where cutting 12.7 first would
  // give 220.
  EXPECT_EQ(rope::WinPoints(100, 10, 12.7f), 227u) << "cut to an integer";
  EXPECT_EQ(rope::WinPoints(100, 10, -1.0f), 100u);
  EXPECT_FLOAT_EQ(rope::EndHoldTime(0), 0.42f);
  EXPECT_FLOAT_EQ(rope::EndHoldTime(1), 0.74f);
  EXPECT_FLOAT_EQ(rope::EndHoldTime(2), 0.62f);
  for (std::int32_t random : {0, 10000, 20000, 32767}) {
    const std::int32_t won = rope::WinCommentary(false, false, true, random);
    EXPECT_TRUE(won >= 0 && won <= 2) << won;
    const std::int32_t lostFree = rope::WinCommentary(false, true, false, random);
    EXPECT_TRUE(lostFree == 4 || lostFree == 6) << lostFree;
    const std::int32_t two = rope::WinCommentary(true, false, true, random);
    EXPECT_TRUE(two >= 0 && two <= 6) << two;
  }
}

}  // namespace
