// The sprint's rules on plain values: the speed step, the runner behind, the computer's rolls,
// the scoring with false starts, the hero-claim answer and the run-cycle blend.
#include <gtest/gtest.h>

#include "game/events/race_rules.h"

namespace {

// The expected values show the order of work: a tap adds gain times dt to the target, the speed
// closes a third of the gap, and only then are both slowed and clamped. For the tap case, 5 + 30 *
// 0.1 makes the target 8, the speed goes to 5 + 3 / 3 = 6, and the loss of 0.2 leaves 5.8 and 7.8.
// With the dive flag set that loss is skipped, so 5 toward 8 gives exactly 6.
TEST(RaceRules, SpeedsFallRiseTowardTheTargetAndStayWithinTheirBounds) {
  struct Case {
    const char* what;
    race::Speeds start;
    bool tapped, dived;
    float speed, target;
  };
  // dt 0.1, gain 30, deceleration 2, minimum 1, maximum 10.
  const Case cases[] = {
      {"decelerates", {5.0f, 5.0f}, false, false, 4.8f, 4.8f},
      {"a tap raises the target, the speed follows by a third", {5.0f, 5.0f}, true, false, 5.8f, 7.8f},
      {"no deceleration after a dive", {5.0f, 8.0f}, false, true, 6.0f, 8.0f},
      {"raised to the minimum", {1.1f, 1.1f}, false, false, 1.0f, 1.0f},
      {"cut to the maximum", {9.9f, 12.0f}, true, false, 10.0f, 10.0f},
  };
  for (const Case& c : cases) {
    race::Speeds s = c.start;
    race::StepSpeeds(&s, 0.1f, c.tapped, c.dived, 30.0f, 2.0f, 1.0f, 10.0f);
    EXPECT_NEAR(s.m_fSpeed, c.speed, 1e-5f) << c.what;
    EXPECT_NEAR(s.m_fTarget, c.target, 1e-5f) << c.what;
  }
}

// The bonus grows with the size of the gap, whoever leads: 2 behind gives 2 * 0.5 = 1, while 10
// ahead is cut to 5 and gives 2.5.
TEST(RaceRules, CompetitorOneIsBehindWhenLevelAndTheBonusIsCapped) {
  EXPECT_TRUE(race::FirstIsBehind(20.0f, 20.0f)) << "level counts as behind for competitor 1";
  EXPECT_TRUE(race::FirstIsBehind(19.0f, 20.0f));
  EXPECT_FALSE(race::FirstIsBehind(20.5f, 20.0f));
  EXPECT_FLOAT_EQ(race::CatchUpBonus(18.0f, 20.0f, 0.5f, 5.0f), 1.0f);
  EXPECT_FLOAT_EQ(race::CatchUpBonus(30.0f, 20.0f, 0.5f, 5.0f), 2.5f) << "the gap capped";
}

TEST(RaceRules, TheComputersTapChanceFallsOnATapAndRisesOnAMissWithinItsBounds) {
  // The chance carries over from call to call, so the order of the next checks matters. A roll
  // below the chance taps and costs 2 (80 to 78); a roll equal to it misses and gives back 1 (78
  // to 79).
  std::uint8_t chance = 80;
  EXPECT_TRUE(race::ComputerTap(&chance, 80, 79));
  EXPECT_EQ(chance, 78);
  EXPECT_FALSE(race::ComputerTap(&chance, 80, 78));
  EXPECT_EQ(chance, 79);
  chance = 80;
  EXPECT_FALSE(race::ComputerTap(&chance, 80, 99));
  EXPECT_EQ(chance, 80) << "not above the maximum";
  chance = 21;
  EXPECT_TRUE(race::ComputerTap(&chance, 80, 0));
  EXPECT_EQ(chance, 20) << "not below 100 - maximum";
  // 32767 must map to the top of each range, which shows the roll is scaled and not reduced by a
  // remainder: 32767 % 100 would give 67.
  EXPECT_EQ(race::Percent(32767), 99u);
  EXPECT_EQ(race::PerMille(32767), 999u);
  EXPECT_EQ(race::PerTenThousand(32767), 9999u);
}

// The two rolls compare in opposite directions: a false start needs a roll at or above its
// threshold, a dive needs one strictly below its chance. The dive window includes both ends, 93
// and 99.
TEST(RaceRules, TheComputerFalseStartsOnlyWhileFewerThanTwoHappenedAndDivesInItsWindow) {
  EXPECT_TRUE(race::ComputerFalseStarts(0, 500, 500)) << "at the threshold";
  EXPECT_FALSE(race::ComputerFalseStarts(0, 499, 500));
  EXPECT_TRUE(race::ComputerFalseStarts(1, 999, 0));
  EXPECT_FALSE(race::ComputerFalseStarts(2, 999, 0)) << "never a third by itself";
  EXPECT_FALSE(race::ComputerDives(92.9f, 0, 10000));
  EXPECT_TRUE(race::ComputerDives(93.0f, 0, 1));
  EXPECT_TRUE(race::ComputerDives(99.0f, 9998, 9999));
  EXPECT_FALSE(race::ComputerDives(99.1f, 0, 10000));
  EXPECT_FALSE(race::ComputerDives(95.0f, 5000, 5000)) << "strictly below the chance";
}

TEST(RaceRules, ScoringGivesTheWinTimesSpeedsDivesAndChargesFalseStarts) {
  // Item n is multiplied by w[n]. The weights differ, so an item paired with the wrong weight
  // changes the sum.
  const std::uint32_t w[race::kItems] = {100, 50, 10, 2, 20, 30};
  race::Result r;
  r.m_afFinishTime[0] = 11.5f;
  r.m_afFinishTime[1] = 12.0f;
  r.m_afTopSpeed[0] = 9.5f;
  r.m_afTopSpeed[1] = 8.0f;
  r.m_abDived[1] = true;
  r.m_au8FalseStarts[1] = 1;
  r.m_u8FalseStarts = 1;
  r.m_u8Level = 2;
  r.m_fWorstTime = 20.0f;
  race::Score s = race::ScoreRace(r, w);
  EXPECT_EQ(s.m_afItems[0][0], 2.0f);
  EXPECT_EQ(s.m_afItems[0][1], 1.0f);
  EXPECT_EQ(s.m_afItems[1][1], 0.0f);
  // The time item is the worst time less the runner's own, 20 - 11.5 = 8.5, so a faster run scores
  // more.
  EXPECT_FLOAT_EQ(s.m_afItems[0][2], 8.5f);
  EXPECT_EQ(s.m_afItems[0][3], 9.5f);
  EXPECT_EQ(s.m_afItems[1][4], 1.0f);
  EXPECT_EQ(s.m_afItems[1][5], -1.0f);
  EXPECT_EQ(s.m_ai32Points[0], 200 + 50 + 85 + 19) << "cut to an integer";
  // Level 2 * 100, time 8 * 10, top speed 8 * 2, one dive at 20, less one false start at 30; no
  // win term.
  EXPECT_EQ(s.m_ai32Points[1], 200 + 80 + 16 + 20 - 30);
  // Equal times: nobody wins; two humans score item 0 as 1.
  r.m_afFinishTime[1] = 11.5f;
  r.m_bTwoHumans = true;
  s = race::ScoreRace(r, w);
  EXPECT_EQ(s.m_afItems[0][1] + s.m_afItems[1][1], 0.0f);
  EXPECT_EQ(s.m_afItems[0][0], 1.0f);
  // The third false start, by competitor 1: its items cleared, 0 points less its false starts;
  // the opponent wins with w1 less its own.
  r.m_u8FalseStarts = 3;
  // The finish times are still equal here, so competitor 2's win can only come from the
  // false-start rule. Its dive flag is still set too, yet the expected 50 - 30 leaves no room for
  // the dive's 20 or for the level.
  r.m_au8FalseStarts[0] = 2;
  r.m_bLastFalseStartByFirst = true;
  s = race::ScoreRace(r, w);
  // Stops before item 5, which keeps the false starts. The index is printed as an int because a
  // std::uint8_t would be streamed as a character.
  for (std::uint8_t i = 0; i < 5; ++i) EXPECT_EQ(s.m_afItems[0][i], 0.0f) << int{i};
  EXPECT_EQ(s.m_afItems[0][5], -2.0f);
  EXPECT_EQ(s.m_afItems[1][1], 1.0f);
  EXPECT_EQ(s.m_afItems[1][3], 0.0f);
  EXPECT_EQ(s.m_ai32Points[0], -60);
  EXPECT_EQ(s.m_ai32Points[1], 50 - 30);
}

// A runner qualifies when its speed is above the dive minimum and its distance is not too large:
// 50 passes, 101 does not. The answer is 0 or 1 for the single runner that qualifies, 2 for both
// and -1 for neither.
TEST(RaceRules, TheClaimAnswerFollowsTheRunnersSpeedsAndDistances) {
  struct Case {
    float s1, s2, d1, d2;
    std::int32_t index;
  };
  // Dive minimum 5.
  const Case cases[] = {
      {6, 4, 50, 50, 0},   {4, 6, 50, 50, 1},  {6, 4, 101, 50, -1}, {4, 4, 50, 50, -1},
      {6, 6, 50, 101, 0},  {6, 6, 101, 50, 1}, {6, 6, 50, 50, 2},   {6, 6, 101, 101, -1},
      {5, 6, 50, 50, 1},  // exactly the minimum is not faster
  };
  for (const Case& c : cases)
    EXPECT_EQ(race::ClaimIndex(c.s1, c.s2, c.d1, c.d2, 5.0f), c.index) << c.s1 << " " << c.s2 << " " << c.d1 << " " << c.d2;
}

TEST(RaceRules, RunCyclesBlendByTheTwoThresholds) {
  const float lengths[3] = {1.0f, 0.8f, 0.5f};
  race::RunCycle cycle;
  // A dt of 0 leaves the time alone, so only the pair and the weight are under test.
  race::StepRunCycle(&cycle, 6.0f, 8.0f, 12.0f, 0.0f, lengths);
  EXPECT_EQ(cycle.m_u8Pair, 0);
  EXPECT_FLOAT_EQ(cycle.m_fWeight, 0.5f);
  cycle.m_fTime = 0.5f;
  // Changing pair keeps the phase: 0.5 of a cycle 1.0 long is halfway, which is 0.4 of the medium
  // cycle's 0.8.
  race::StepRunCycle(&cycle, 8.0f, 8.0f, 12.0f, 0.0f, lengths);
  EXPECT_EQ(cycle.m_u8Pair, 1) << "exactly t1 is the medium-fast pair";
  EXPECT_EQ(cycle.m_fWeight, 0.0f);
  EXPECT_FLOAT_EQ(cycle.m_fTime, 0.4f) << "rescaled to the medium cycle's length";
  race::StepRunCycle(&cycle, 10.0f, 8.0f, 12.0f, 0.1f, lengths);
  EXPECT_FLOAT_EQ(cycle.m_fWeight, 0.5f);
  EXPECT_FLOAT_EQ(cycle.m_fTime, 0.4f + (0.5f * 10.0f / 8.0f + 0.5f * 10.0f / 12.0f) * 0.1f);
  // The time would reach about 0.504 + 1.042 = 1.546, well past the medium length of 0.8, so it
  // has to wrap.
  race::StepRunCycle(&cycle, 10.0f, 8.0f, 12.0f, 1.0f, lengths);
  EXPECT_LT(cycle.m_fTime, 0.8f) << "wrapped at the cycle's length";
  // A zero divisor skips its pair: t1 = 4 gives the medium-fast pair; t2 = t1 the fast cycle alone.
  race::RunCycle skipped;
  race::StepRunCycle(&skipped, 3.0f, 4.0f, 12.0f, 0.1f, lengths);
  EXPECT_EQ(skipped.m_u8Pair, 1);
  race::StepRunCycle(&skipped, 9.0f, 8.0f, 8.0f, 0.1f, lengths);
  EXPECT_EQ(skipped.m_fWeight, 1.0f);
}

// The first argument is the time before the step. From 0.45 a step of 0.1 passes the half at 0.5,
// and from 0.95 it passes the end at 1.0; from 0.1 to 0.2 it passes neither.
TEST(RaceRules, AFootstepFallsOnTheHalfAndTheEndOfTheCycle) {
  EXPECT_TRUE(race::FootstepDue(0.45f, 0.1f, 1.0f));
  EXPECT_TRUE(race::FootstepDue(0.95f, 0.1f, 1.0f));
  EXPECT_FALSE(race::FootstepDue(0.1f, 0.1f, 1.0f));
  EXPECT_FALSE(race::FootstepDue(0.45f, 0.1f, 0.0f)) << "no animation";
}

}  // namespace
