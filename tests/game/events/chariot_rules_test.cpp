// The chariot race's rules on plain values: looks, blocks, the spring, the contact judgement,
// damage, the lash timing, the animation tables, the piece sequence, the edge snap, the results,
// the lead commentary, the leap bands and the target buttons.
#include <gtest/gtest.h>

#include "game/events/chariot_rules.h"

namespace {

using namespace chariot;

// Hero 255 lies outside the fourteen-entry table and must fall back to look 0. The input blocks of
// the two players interleave: slots 0 to 5 give 38, 40 up to 48 for player 0 and 39, 41 up to 49
// for player 1, so no block is shared.
TEST(ChariotRules, LooksByHeroAndInputBlocksByPlayer) {
  const std::uint8_t looks[14] = {5, 1, 2, 1, 5, 1, 3, 0, 1, 4, 5, 5, 0, 0};
  for (std::uint8_t hero = 0; hero < 14; ++hero) EXPECT_EQ(LookOfHero(hero), looks[hero]) << "hero " << int{hero};
  EXPECT_EQ(LookOfHero(255), 0);
  for (std::uint8_t slot = 0; slot < 6; ++slot) {
    EXPECT_EQ(InputBlockNumber(0, slot), 38u + 2u * slot);
    EXPECT_EQ(InputBlockNumber(1, slot), 39u + 2u * slot);
  }
}

TEST(ChariotRules, SteeringLeanAndTheSpringThatSnaps) {
  EXPECT_FLOAT_EQ(SteeringValue(255, 0), 1.0f);
  EXPECT_FLOAT_EQ(SteeringValue(0, 255), -1.0f);
  // Equal bytes must cancel to exactly zero, so this compares without a tolerance.
  EXPECT_EQ(SteeringValue(128, 128), 0.0f);
  EXPECT_EQ(LeanAngle(40.0f, 20.0f), 20.0f);
  EXPECT_EQ(LeanAngle(-40.0f, 20.0f), -20.0f);
  // Below the limit the lean is 1.5 times the input, so 4 gives 6; an input of 40 would pass 20
  // and is held there with its sign kept.
  EXPECT_FLOAT_EQ(LeanAngle(4.0f, 20.0f), 6.0f);

  Spring still{2.0f, 0.0f};
  StepSpring(&still, 2.0f, 50.0f, 5.0f, 0.02f);
  EXPECT_EQ(still.m_fPosition, 2.0f);
  EXPECT_EQ(still.m_fVelocity, 0.0f) << "at rest on its target nothing changes";
  Spring s{0.0f, 0.0f};
  // The order of integration matters: velocity becomes 50 * 0.02 = 1 first, and the position then
  // moves by that new velocity, 1 * 0.02 = 0.02. Moving the position first would leave it at 0
  // after this step.
  StepSpring(&s, 1.0f, 50.0f, 5.0f, 0.02f);
  EXPECT_FLOAT_EQ(s.m_fVelocity, 1.0f);  // a = 50
  EXPECT_FLOAT_EQ(s.m_fPosition, 0.02f);
  // Damping alone only approaches the target, so the exact comparisons below rely on the step
  // setting position and velocity outright once both are close.
  for (int i = 0; i < 2000; ++i) StepSpring(&s, 1.0f, 50.0f, 5.0f, 0.02f);
  EXPECT_EQ(s.m_fPosition, 1.0f) << "snapped exactly";
  EXPECT_EQ(s.m_fVelocity, 0.0f);
}

TEST(ChariotRules, RamGapAndDodgeWindowBounds) {
  EXPECT_FALSE(RamAllowed(2.5f, 2.0f)) << "exactly minimum gap + 0.5 is refused";
  EXPECT_TRUE(RamAllowed(2.51f, 2.0f));
  // The window opens at 3 and is 2 long, and both ends are excluded: 3 and 5 fail while 4 passes.
  EXPECT_FALSE(InDodgeWindow(3.0f, 3.0f, 2.0f));
  EXPECT_TRUE(InDodgeWindow(4.0f, 3.0f, 2.0f));
  EXPECT_FALSE(InDodgeWindow(5.0f, 3.0f, 2.0f));
}

TEST(ChariotRules, TheSlowerChariotLosesAContactAndEqualSpeedsLoseForNeither) {
  struct Case {
    float own, other;
    bool ownRam, otherRam;
    std::uint8_t state;
    bool clash, loses, wins;
    std::uint8_t damage, crash;
  };
  // With a threshold of 5, the absolute speeds are added: 1 + 1 = 2 is no clash, 3 + 3 = 6 is one.
  // A ram clashes even below the threshold, as the fourth row shows with a sum of 2. State 3 rules
  // out a clash whatever the speeds.
  const Case cases[] = {
      {1.0f, 1.0f, false, false, 1, false, false, false, 0, 0},  // slow touch: no clash
      {2.0f, 5.0f, false, false, 1, true, true, false, kDamageClash, 1},
      {-5.0f, 2.0f, false, false, 1, true, false, true, 0, 0},   // absolute speeds
      {1.0f, 1.0f, false, true, 1, true, true, false, kDamageRammed, 2},  // equal, then the rammer's speed is larger below
      {3.0f, 3.0f, false, false, 1, true, false, false, 0, 0},   // equal: neither
      {1.0f, 4.0f, true, false, 2, true, true, false, kDamageClash, 1},  // ramming itself
      {1.0f, 6.0f, false, false, 4, true, true, false, kDamageClash, 0},  // dodging
      {1.0f, 9.0f, false, true, 3, false, false, false, 0, 0},   // crashed: never a clash
  };
  for (const Case& c : cases) {
    const ContactOutcome out = JudgeContact(c.own, c.other, c.ownRam, c.otherRam, c.state, 5.0f);
    SCOPED_TRACE(testing::Message() << c.own << " vs " << c.other << " state " << int{c.state});
    EXPECT_EQ(out.m_bClash, c.clash);
    // Equal speeds with the other ramming: neither loses either.
    if (c.own == c.other) {
      // For equal speeds these two checks replace the row's loses, wins, damage and crash columns,
      // which are not read.
      EXPECT_FALSE(out.m_bLoses);
      EXPECT_FALSE(out.m_bWins);
      continue;
    }
    EXPECT_EQ(out.m_bLoses, c.loses);
    EXPECT_EQ(out.m_bWins, c.wins);
    // Damage and crash kinds are compared for a loser only; the zeros in the other rows are
    // fillers.
    if (c.loses) {
      EXPECT_EQ(out.m_u8DamageKind, c.damage);
      EXPECT_EQ(out.m_u8CrashKind, c.crash);
    }
  }
  // The sum of 9 is far below the threshold of 50, so the loss here comes from the other chariot's
  // ram.
  const ContactOutcome rammed = JudgeContact(1.0f, 8.0f, false, true, 1, 50.0f);
  EXPECT_TRUE(rammed.m_bLoses);
  EXPECT_EQ(rammed.m_u8DamageKind, kDamageRammed);
  EXPECT_EQ(rammed.m_u8CrashKind, 2);
}

TEST(ChariotRules, DamageUsesTheDifficultyFactorsAndKeepsHealthWithin0And100) {
  // Indexed by damage kind, so the order must match the kDamage constants. An obstacle costs 10 *
  // 2 = 20, which leaves 80 of 100.
  const float damage[kDamageKinds] = {10.0f, 20.0f, 5.0f, 8.0f, 15.0f, 30.0f, 25.0f};
  DriverLevel level;
  level.m_fDamageFactor = 2.0f;
  level.m_fDodgeDamageFactor = 0.5f;
  level.m_fHealFactor = 1.0f;
  EXPECT_EQ(DamagedHealth(100.0f, kDamageObstacle, damage, level, false), 80.0f);
  // The dodging factor replaces the normal one instead of multiplying it: 20 * 0.5 = 10 is lost,
  // where both factors together would take 20.
  EXPECT_EQ(DamagedHealth(100.0f, kDamageRammed, damage, level, true), 90.0f) << "the dodging factor";
  EXPECT_EQ(DamagedHealth(50.0f, kDamageHeal, damage, level, false), 75.0f) << "kind 6 heals";
  EXPECT_EQ(DamagedHealth(90.0f, kDamageHeal, damage, level, false), 100.0f) << "up to 100";
  EXPECT_EQ(DamagedHealth(20.0f, kDamageThrown, damage, level, false), 0.0f) << "down to 0";
  EXPECT_EQ(DamagedHealth(0.0f, kDamageHeal, damage, level, false), 0.0f) << "a wreck heals no more";
  EXPECT_EQ(DamagedHealth(40.0f, 7, damage, level, false), 40.0f) << "no kind 7";
}

TEST(ChariotRules, TheLashGoesOutOverHalfItsTimeAndBackOverTheOther) {
  // Half of the lash time is 0.5, so 0.25 is halfway out. At 0.75 the remaining 0.25 over 0.5
  // gives the same reach, and only the retracting flag tells the two apart.
  LashReach r = LashAt(0.25f, 1.0f);
  EXPECT_FLOAT_EQ(r.m_fFraction, 0.5f);
  EXPECT_FALSE(r.m_bRetracting);
  r = LashAt(0.75f, 1.0f);
  EXPECT_FLOAT_EQ(r.m_fFraction, 0.5f);
  EXPECT_TRUE(r.m_bRetracting);
  EXPECT_TRUE(LashAt(1.0f, 1.0f).m_bDone);
  EXPECT_TRUE(LashAt(0.0f, 0.0f).m_bDone) << "a zero lash time ends at once";
}

TEST(ChariotRules, AnimationTables) {
  EXPECT_EQ(HarnessAnimation(0), 0);
  EXPECT_EQ(HarnessAnimation(3), 1);
  EXPECT_EQ(HarnessAnimation(10), 2);
  struct Body {
    std::uint8_t state;
    std::int8_t dir;
    std::uint8_t crash, anim;
  };
  for (const Body& b : {Body{0, 1, 0, 0}, Body{1, -1, 0, 1}, Body{2, -1, 0, 3}, Body{2, 1, 0, 2}, Body{3, -1, 0, 8},
                        Body{3, -1, 1, 4}, Body{3, -1, 2, 6}, Body{3, 1, 0, 9}, Body{3, 1, 1, 5}, Body{3, 1, 2, 7},
                        Body{4, 1, 0, 1}, Body{5, 1, 0, 10}, Body{6, 1, 0, 1}, Body{10, 1, 0, 11}})
    EXPECT_EQ(BodyAnimation(b.state, b.dir, b.crash), b.anim) << int{b.state} << "/" << int{b.dir} << "/" << int{b.crash};
  // Columns are steer -1, 0 and 1, hence the steer + 1 index.
  const std::uint8_t horses[4][3] = {{0, 0, 0}, {3, 1, 2}, {5, 4, 4}, {6, 6, 6}};
  for (std::uint8_t s = 0; s < 4; ++s)
    for (std::int8_t steer = -1; steer <= 1; ++steer)
      EXPECT_EQ(HorseAnimation(s, steer), horses[s][steer + 1]) << int{s} << "/" << int{steer};
  // One row per driver state, with the column for direction -1 first and for 1 second. The loop
  // passes the same direction in both arguments, so it can't tell which of them a state reads.
  const std::uint8_t drivers[11][2] = {{0, 0}, {3, 2}, {3, 2}, {4, 5}, {6, 6}, {7, 7}, {1, 1}, {10, 10}, {11, 11}, {12, 13}, {14, 14}};
  for (std::uint8_t s = 0; s <= 10; ++s)
    for (std::int8_t d : {std::int8_t{-1}, std::int8_t{1}})
      EXPECT_EQ(DriverAnimation(s, d, d, 0).m_u8Animation, drivers[s][d > 0]) << int{s} << "/" << int{d};
  // With the two directions different, state 1 follows the second argument: 0 gives animation 1,
  // although the third is 1.
  EXPECT_EQ(DriverAnimation(1, 0, 1, 0).m_u8Animation, 1);
  EXPECT_TRUE(DriverAnimation(9, 0, 1, 0).m_bCut);
  EXPECT_TRUE(DriverAnimation(10, 0, 1, 0).m_bHold);
  EXPECT_EQ(DriverAnimation(1, 0, 1, 1).m_u8Animation, 9) << "the leaper in the second band";
  EXPECT_EQ(DriverAnimation(1, 0, 1, 2).m_u8Animation, 8) << "the other chariot";
}

TEST(ChariotRules, TheSequenceIsCheckedAndLoops) {
  const std::uint32_t seq[8] = {0, 1, 2, 1, 0, 2, 1, 0};
  // A null result means the sequence is valid; otherwise the pointer is non-null. Each call below
  // breaks one rule of this valid setup.
  EXPECT_EQ(CheckSequence(seq, 8, 3, 2, 7), nullptr);
  EXPECT_NE(CheckSequence(seq, 8, 2, 2, 7), nullptr) << "piece 2 of 2";
  EXPECT_NE(CheckSequence(seq, 8, 3, 2, 8), nullptr) << "loop end at the length";
  // The end of 5 is itself long enough, so only the order of start and end can fail here.
  EXPECT_NE(CheckSequence(seq, 8, 3, 6, 5), nullptr) << "start above end";
  EXPECT_NE(CheckSequence(seq, 8, 3, 0, 4), nullptr) << "loop end below 5";
  EXPECT_EQ(NextPosition(6, 2, 7), 7u);
  EXPECT_EQ(NextPosition(7, 2, 7), 2u);
  EXPECT_EQ(PositionAfter(0, 6, 2, 7), 6u);
  // The loop from 2 to 7 has six positions, so six steps lead back to the same one.
  EXPECT_EQ(PositionAfter(5, 6, 2, 7), 5u) << "6 7 2 3 4 5";
}

TEST(ChariotRules, ObstaclesSnapToTheTrackEdges) {
  bool snapped = false;
  // The edge on this side is at 6. The inward variant stops 3.2 short of it, at 2.8, and the
  // negative side mirrors this with -6 and -2.8.
  EXPECT_FLOAT_EQ(SnapToEdge(5.0f, 0.0f, 1.0f, 1, false, &snapped), 6.0f);
  EXPECT_TRUE(snapped);
  EXPECT_FLOAT_EQ(SnapToEdge(5.0f, 0.0f, 1.0f, 1, true, &snapped), 2.8f) << "3.2 inwards";
  EXPECT_FLOAT_EQ(SnapToEdge(-4.0f, 0.0f, 1.0f, -1, true, &snapped), -2.8f);
  // This position is 4 from the edge and stays put. The flag is still true from the earlier calls,
  // so the function must write false itself and not just leave it alone.
  EXPECT_FLOAT_EQ(SnapToEdge(2.0f, 0.0f, 1.0f, 1, true, &snapped), 2.0f);
  EXPECT_FALSE(snapped) << "more than 3.2 from the edge";
}

TEST(ChariotRules, ResultsCommentaryBandsAndButtons) {
  const float items[5] = {1.0f, 12.7f, 3.0f, 1.0f, 55.9f};
  const std::uint32_t weights[5] = {10, 3, 5, 100, 2};
  // 12.7 * 3 = 38.1 counts as 38 and 55.9 * 2 = 111.8 as 111, for a total of 274; rounding would
  // give 275.
  EXPECT_EQ(TruncatedTotal(items, weights, 5), 10 + 38 + 15 + 100 + 111) << "each product truncated";

  const float thresholds[3] = {10.0f, 30.0f, 60.0f};
  // A gap of 5 is under the first threshold, so there is no comment.
  EXPECT_EQ(LeadCommentary(50.0f, 55.0f, thresholds), -1);
  EXPECT_EQ(LeadCommentary(40.0f, 55.0f, thresholds), 0) << "player 1 behind";
  EXPECT_EQ(LeadCommentary(90.0f, 50.0f, thresholds), 4) << "player 1 ahead by more than 30";
  // A lead of 80 passes the last threshold of 60 and gives 3, while the lead of 40 above gives 4:
  // for player 1 ahead, the number falls as the lead grows.
  EXPECT_EQ(LeadCommentary(100.0f, 20.0f, thresholds), 3);

  // These are band lengths, not limits: added up, the bands end at 0.5, 1.5 and 2.0. A time
  // exactly on a limit belongs to the next band, and 2.0 is past them all.
  const float bands[3] = {0.5f, 1.0f, 0.5f};
  EXPECT_EQ(LeapBand(bands, 0.0f), 0);
  EXPECT_EQ(LeapBand(bands, 0.5f), 1);
  EXPECT_EQ(LeapBand(bands, 1.9f), 2);
  EXPECT_EQ(LeapBand(bands, 2.0f), -1);

  EXPECT_EQ(PickFreeButton(0, 0), 1);
  EXPECT_EQ(PickFreeButton(0, 32767), 4);
  // Bit n of the mask marks button n as taken. With 1 and 3 gone, the random value is spread over
  // the free buttons 2 and 4, so the lowest picks 2 and the highest 4.
  EXPECT_EQ(PickFreeButton((1 << 1) | (1 << 3), 32767), 4);
  EXPECT_EQ(PickFreeButton((1 << 1) | (1 << 3), 0), 2);
  EXPECT_EQ(PickFreeButton(0x1E, 0), 0) << "all four taken";
  EXPECT_TRUE(ChancePasses(1, 0));
  EXPECT_FALSE(ChancePasses(0, 0));
  // The random value 32767 scales to 99 and must be strictly below the chance, so 100 passes even
  // at the top and 0 fails even at the bottom.
  EXPECT_FALSE(ChancePasses(99, 32767)) << "the percentage 99 is not below 99";
  EXPECT_TRUE(ChancePasses(100, 32767));

  EXPECT_EQ(TargetAnimation(0, kTargetCaught), 0);
  EXPECT_EQ(TargetAnimation(0, kTargetTaken), 2);
  EXPECT_EQ(TargetAnimation(0, kTargetSwung), 3);
  EXPECT_EQ(TargetAnimation(0, kTargetFlying), 1);
  // The first argument selects its own table: flying is 1 for 0, but 0 for 1.
  EXPECT_EQ(TargetAnimation(1, kTargetFlying), 0);
  EXPECT_EQ(TargetAnimation(1, kTargetReleased), 1);
  EXPECT_EQ(TargetAnimation(2, kTargetFlying), 0xFF);
}

}  // namespace
