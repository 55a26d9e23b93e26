// The frog event's arithmetic: the zone test, placements, the start's split, the balance
// commentary and marker, the camera's balance fraction, the outcome; the opponent's throw bands,
// band edges, waypoints and turn.
#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "core/runtime/random.h"
#include "game/events/frog_rules.h"
#include "tests/game/hero/hero_fixture.h"

namespace {

// Each offset from the origin is measured along the zone's own axes and compared with the half
// size of that axis. With this turn m_vHalf.x limits z and m_vHalf.z limits x.
TEST(FrogRules, TheZoneTestUsesTheBoxAxesAndCountsItsEdgesInside) {
  frog::Zone zone;
  zone.m_vOrigin = CKVector3{10.0f, 0.0f, 0.0f};
  zone.m_vHalf = CKVector3{2.0f, 1.0f, 4.0f};
  // Turned a quarter about y: right is +z, at is -x.
  zone.m_vRight = CKVector3{0.0f, 0.0f, 1.0f};
  zone.m_vAt = CKVector3{-1.0f, 0.0f, 0.0f};
  struct Case {
    CKVector3 m_vPoint;
    bool m_bInside;
  };
  // The points are world positions, so the origin's x = 10 comes off first. (12.5, 0, 1.5) is 2.5
  // away along x and 1.5 along z: 1.5 fits the right half of 2, and 2.5 fits the at half of 4.
  // Without the turn, 2.5 would be held against 2 and fail.
  const Case cases[] = {
      {{10.0f, 0.0f, 0.0f}, true},  {{10.0f, 0.0f, 2.0f}, true},   // right edge (z) exactly
      {{10.0f, 0.0f, 2.01f}, false}, {{14.0f, 0.0f, 0.0f}, true},  // at edge (x) exactly
      {{14.01f, 0.0f, 0.0f}, false}, {{10.0f, 1.0f, 0.0f}, true},
      {{10.0f, -1.01f, 0.0f}, false}, {{12.5f, 0.0f, 1.5f}, true},  // inside turned, outside unturned
  };
  for (const Case& c : cases)
    EXPECT_EQ(frog::IsInsideZone(zone, c.m_vPoint), c.m_bInside)
        << c.m_vPoint.x << ", " << c.m_vPoint.y << ", " << c.m_vPoint.z;
}

TEST(FrogRules, PlacementsStayInsideTheZoneLessTheRadius) {
  // The draw runs backwards: 32767 gives the low corner and 0 the high one. Along x the reach is 3
  // - 0.5 = 2.5 either side of 5, along z it is 2 - 0.5 = 1.5 either side of -5. The height comes
  // from the fourth argument, not from the centre.
  const CKVector3 centre{5.0f, 0.0f, -5.0f}, half{3.0f, 1.0f, 2.0f};
  const CKVector3 low = frog::PlacementPoint(centre, half, 0.5f, 4.0f, 32767, 32767);
  EXPECT_FLOAT_EQ(low.x, 2.5f);
  EXPECT_FLOAT_EQ(low.z, -6.5f);
  EXPECT_EQ(low.y, 4.0f) << "the drop height";
  const CKVector3 high = frog::PlacementPoint(centre, half, 0.5f, 4.0f, 0, 0);
  EXPECT_FLOAT_EQ(high.x, 7.5f);
  EXPECT_FLOAT_EQ(high.z, -3.5f);
  EXPECT_FLOAT_EQ(frog::PlacementTurn(32767), 360.0f);
  // Unlike the placements, the fuse rises with the draw: 0 gives the lower limit and 32767 the
  // upper one, both exactly.
  EXPECT_FLOAT_EQ(frog::FuseTime(2.0f, 6.0f, 32767), 6.0f);
  EXPECT_FLOAT_EQ(frog::FuseTime(2.0f, 6.0f, 0), 2.0f);
}

TEST(FrogRules, TheStartsHalfIsTheLowerInteger) {
  // The two arguments are added and halved in whole numbers: (4 + 3) / 2 drops its remainder and
  // gives 3, and a single ball gives 0.
  EXPECT_EQ(frog::StartHalf(4, 2), 3u);
  EXPECT_EQ(frog::StartHalf(4, 3), 3u) << "odd: the second zone gets the extra ball";
  EXPECT_EQ(frog::StartHalf(0, 1), 0u);
  EXPECT_EQ(frog::StartHalf(0, 0), 0u);
}

TEST(FrogRules, WithoutAnOpponentTheCommentaryIsZeroOrOneAndWithOneItFollowsTheSwing) {
  // The fixed seed repeats the same draws on every run, so the set comparisons below cannot pass
  // once and fail the next time.
  SeedRandom(7);
  struct Case {
    std::int16_t m_i16Diff, m_i16Marker;
    std::uint8_t m_u8Index;
  };
  // Without an opponent the sizes decide, not the signs: -4 against 2 is larger and gives 0, while
  // 2 against -2 is only equal and gives 1. The free event flag changes nothing here.
  const Case alone[] = {{3, 0, 0}, {-3, 0, 0}, {0, 3, 1}, {2, -2, 1}, {-4, 2, 0}};
  for (const Case& c : alone)
    for (const bool freeEvent : {false, true})
      EXPECT_EQ(frog::BalanceCommentary(c.m_i16Diff, c.m_i16Marker, false, freeEvent), c.m_u8Index)
          << c.m_i16Diff << " against " << c.m_i16Marker;
  // Each set keeps the distinct answers of 200 draws, so a comparison fails both on an answer that
  // never came up and on one that should not exist.
  std::set<int> below, belowFree, above, aboveFree;
  for (int draw = 0; draw < 200; ++draw) {
    below.insert(frog::BalanceCommentary(-2, 0, true, false));
    belowFree.insert(frog::BalanceCommentary(-2, 0, true, true));
    above.insert(frog::BalanceCommentary(2, 0, true, false));
    // A difference equal to the marker counts as above, not below. The free event also narrows the
    // choice: 4 drops out of the lower set and 3 out of the upper one.
    aboveFree.insert(frog::BalanceCommentary(0, 0, true, true));
  }
  EXPECT_EQ(below, (std::set<int>{1, 2, 4}));
  EXPECT_EQ(belowFree, (std::set<int>{1, 2}));
  EXPECT_EQ(above, (std::set<int>{0, 3}));
  EXPECT_EQ(aboveFree, (std::set<int>{0}));
  // Without an opponent the end commentary is 0 even at 3 against 5; nothing is drawn from the
  // sets below.
  EXPECT_EQ(frog::EndCommentary(3, 5, false, false), 0);
  std::set<int> lost, won;
  for (int draw = 0; draw < 200; ++draw) {
    lost.insert(frog::EndCommentary(3, 5, true, false));
    // Equal counts draw from the same set as a win, so only a first count below the second gives
    // the losing lines.
    won.insert(frog::EndCommentary(5, 5, true, false));
  }
  EXPECT_EQ(lost, (std::set<int>{1, 2, 4}));
  EXPECT_EQ(won, (std::set<int>{0, 3}));
}

TEST(FrogRules, TheMarkerMovesOneStepTowardsTheBalance) {
  // The change has to reach the full step of 2 in either direction; a difference of 1 leaves the
  // balance as it was.
  EXPECT_FALSE(frog::BalanceChanged(1, 0, 2));
  EXPECT_TRUE(frog::BalanceChanged(2, 0, 2));
  EXPECT_TRUE(frog::BalanceChanged(-2, 0, 2));
  // The marker goes one step and does not jump to the balance: from 0 towards 5 it stops at 2.
  // With no difference it still goes down, so a marker that should rest depends on BalanceChanged
  // being asked first.
  EXPECT_EQ(frog::MoveMarker(5, 0, 2), 2);
  EXPECT_EQ(frog::MoveMarker(-5, 0, 2), -2);
  EXPECT_EQ(frog::MoveMarker(0, 0, 2), -2) << "not above: down";
}

TEST(FrogRules, TheBalanceFractionMovesOnlyBeyondOneBallAndKeepsToItsLimits) {
  // d is the second count's share of both, and one ball is 1 / total. For 3 and 7, d = 0.7 lies
  // 0.2 from 0.5, more than the 0.1 of one ball, so the fraction moves to the limit of 0.8 and not
  // to 0.7. With no balls there is no share to divide out, and the old fraction stays.
  struct Case {
    float m_fFraction;
    std::uint32_t m_u32First, m_u32Second;
    float m_fExpected;
  };
  // Limits 20% and 80%.
  const Case cases[] = {
      {0.5f, 5, 5, 0.5f},    // no change
      {0.5f, 4, 6, 0.5f},    // d = 0.6: |0.5 - 0.6| - 0.1 < 0.001: within one ball
      {0.5f, 3, 7, 0.8f},    // d = 0.7: beyond, inside the limits, above a half: the high limit
      {0.5f, 7, 3, 0.2f},    // d = 0.3: the low limit
      {0.5f, 1, 9, 0.9f},    // d = 0.9 beyond the high limit: d itself
      {0.5f, 10, 0, 0.0f},   // d = 0 at or below the low limit
      {0.35f, 0, 0, 0.35f},  // no ball in play: unchanged
  };
  for (const Case& c : cases)
    EXPECT_FLOAT_EQ(frog::BalanceFraction(c.m_fFraction, c.m_u32First, c.m_u32Second, 20.0f, 80.0f), c.m_fExpected)
        << c.m_u32First << " / " << c.m_u32Second;
}

TEST(FrogRules, TheOutcomeGoesByCountsThenWeightedItemsAndATieIsADrawNotFailed) {
  struct Case {
    std::uint32_t m_u32A, m_u32B, m_u32S1, m_u32S2;
    bool m_bOpponentSecond;
    std::uint8_t m_u8List;
    bool m_bFailed;
    // The winner goes by the counts alone: it is -1 on equal counts even where the weighted sums
    // pick a list and set the failed flag.
    std::int8_t m_i8Winner;
  };
  // The opponent flag turns only m_bFailed round. The list and the winner are the same for 5:3
  // with the flag set or clear.
  const Case cases[] = {
      {5, 3, 0, 0, false, frog::kListSecondZoneFewer, false, 0},
      {5, 3, 0, 0, true, frog::kListSecondZoneFewer, true, 0},
      {3, 5, 0, 0, false, frog::kListFirstZoneFewer, true, 1},
      {3, 5, 0, 0, true, frog::kListFirstZoneFewer, false, 1},
      {4, 4, 9, 2, false, frog::kListFirstZoneFewer, false, -1},
      {4, 4, 2, 9, false, frog::kListSecondZoneFewer, true, -1},
      {4, 4, 6, 6, false, frog::kListDraw, false, -1},
      {4, 4, 6, 6, true, frog::kListDraw, false, -1},
  };
  for (const Case& c : cases) {
    const frog::Outcome o = frog::Decide(c.m_u32A, c.m_u32B, c.m_u32S1, c.m_u32S2, c.m_bOpponentSecond);
    EXPECT_EQ(o.m_u8List, c.m_u8List) << c.m_u32A << ":" << c.m_u32B << " " << c.m_u32S1 << ":" << c.m_u32S2;
    EXPECT_EQ(o.m_bFailed, c.m_bFailed) << c.m_u32A << ":" << c.m_u32B;
    EXPECT_EQ(o.m_i8Winner, c.m_i8Winner);
  }
  // Items are multiplied as fractions: 2.5 x 4 gives 10, where cutting 2.5 to 2 first would give
  // 8. The negative item takes 3 off, so the sum is 10 + 0 + 10 - 3 + 6 = 23.
  const float items[frog::kItems] = {1.0f, 0.0f, 2.5f, -1.0f, 3.0f};
  const std::uint32_t weights[frog::kItems] = {10, 5, 4, 3, 2};
  EXPECT_EQ(frog::WeightedItems(items, weights), 10u + 10u - 3u + 6u);
}

TEST(FrogRules, ThrowBandsClearTheNetAndABandWithoutSolutionKeepsItsValues) {
  // 45 degrees at 10: vx = vy = 7.071; h = 0.5 + 1.3 + 0.2 = 2; c = 50 - 40 = 10.
  frog::Band band{1.0f, 2.0f};
  // The band is the stretch in which the ball is above h: c is vy squared less 2 x gravity x h,
  // and its two roots are the times of rising and falling through h. Here that gives about 2.76 to
  // 7.24.
  ASSERT_TRUE(frog::ThrowBand(45.0f, 10.0f, 0.5f, 1.3f, 10.0f, &band));
  EXPECT_NEAR(band.m_fNear, (7.0710678f - 3.1622777f) / 10.0f * 7.0710678f, 1e-3f);
  EXPECT_NEAR(band.m_fFar, (7.0710678f + 3.1622777f) / 10.0f * 7.0710678f, 1e-3f);
  struct Case {
    float m_fSpeed, m_fGravity;
  };
  // At speed 5, vy squared is 12.5 and c is -27.5, so h is never reached. Without gravity c is
  // still positive, so the root alone would not stop the division by gravity; that needs its own
  // check.
  const Case none[] = {{5.0f, 10.0f}, {10.0f, 0.0f}, {10.0f, -9.8f}};  // too weak; no gravity
  for (const Case& c : none) {
    frog::Band kept{1.0f, 2.0f};
    EXPECT_FALSE(frog::ThrowBand(45.0f, c.m_fSpeed, 0.5f, 1.3f, c.m_fGravity, &kept));
    EXPECT_EQ(kept.m_fNear, 1.0f);
    EXPECT_EQ(kept.m_fFar, 2.0f);
  }
  frog::Band bands[2] = {{1.0f, 2.0f}, {3.0f, 9.0f}};
  const float angles[2] = {45.0f, 60.0f}, speeds[2] = {10.0f, 3.0f};  // the second too weak
  // The edges are shifted for unsolved bands too. Such a band starts from what the array holds, so
  // a second call on the same array would raise 3.5 again to 4.
  frog::ComputeThrowBands(angles, speeds, 0.5f, 1.3f, 10.0f, bands);
  EXPECT_NEAR(bands[0].m_fNear, band.m_fNear + 0.5f, 1e-4f) << "near raised by the radius";
  EXPECT_NEAR(bands[0].m_fFar, band.m_fFar, 1e-4f) << "the first far edge is not lowered";
  EXPECT_EQ(bands[1].m_fNear, 3.5f) << "kept, then raised";
  EXPECT_EQ(bands[1].m_fFar, 8.0f) << "kept, then lowered by 1";
}

TEST(FrogRules, TheNearestBandEdgeGoesToTheEarlierEdgeOnATie) {
  const frog::Band bands[2] = {{2.0f, 6.0f}, {4.0f, 10.0f}};
  struct Case {
    float m_fU;
    std::uint8_t m_u8Band;
    bool m_bNear;
  };
  // The second band's near edge wins its ties and the second far edge beats the first far one. At
  // 5 the distances are 3 and 3 short of nothing nearer than 1: edges 4 and 6 both lie 1 away, and
  // 4 is taken.
  const Case cases[] = {
      {0.0f, 0, true},    // first near (2) is nearest
      {3.0f, 1, true},    // second near (4) and first near (2) tie: the second near comes first
      {5.0f, 1, true},    // second near 4 and first far 6 tie
      {8.0f, 1, false},   // second far 10 and first far 6 tie: the second far comes first
      {7.0f, 0, false},   // first far
      {12.0f, 1, false},
  };
  for (const Case& c : cases) {
    const frog::Edge e = frog::NearestEdge(bands, c.m_fU);
    EXPECT_EQ(e.m_u8Band, c.m_u8Band) << c.m_fU;
    EXPECT_EQ(e.m_bNear, c.m_bNear) << c.m_fU;
  }
}

TEST(FrogRules, TheWaypointGridRunsByRowsOfZAndTheBestWaypointWeighsBallsAgainstDistance) {
  CKVector3 grid[16];
  // Four columns and four rows share the box, each point in the middle of its cell: x runs -3, -1,
  // 1, 3 and z runs 6, 2, -2, -6. The index is row x 4 + column, and the centre's height of 3 is
  // not carried over.
  frog::WaypointGrid(CKVector3{0.0f, 3.0f, 0.0f}, CKVector3{4.0f, 1.0f, 8.0f}, grid);
  EXPECT_EQ(grid[0].x, -3.0f);
  EXPECT_EQ(grid[0].z, 6.0f);
  EXPECT_EQ(grid[3].x, 3.0f);
  EXPECT_EQ(grid[4].z, 2.0f);
  EXPECT_EQ(grid[15].z, -6.0f);
  EXPECT_EQ(grid[5].y, 0.0f) << "height 0";
  EXPECT_EQ(frog::NearestWaypoint(grid, CKVector3{2.9f, 0.0f, -5.0f}), 15u);
  std::uint32_t counts[16] = {};
  EXPECT_EQ(frog::BestWaypoint(grid, counts, CKVector3{}, 1.0f, 1.0f), -1) << "no ball";
  counts[0] = 1;   // 6.7 away
  counts[15] = 3;  // 6.7 away, three balls
  counts[5] = 1;   // 2.2 away
  // The last two arguments weigh balls and distance. At 10 to 1 the three balls at 15 win over the
  // single near one; at 1 to 2 the short way to 5 counts for more.
  EXPECT_EQ(frog::BestWaypoint(grid, counts, CKVector3{}, 10.0f, 1.0f), 15);
  EXPECT_EQ(frog::BestWaypoint(grid, counts, CKVector3{}, 1.0f, 2.0f), 5);
  counts[12] = 3;  // (-3, -6): as far as 15, so the first of equal scores
  EXPECT_EQ(frog::BestWaypoint(grid, counts, CKVector3{}, 10.0f, 1.0f), 12);
}

// The planar angles use the graphics engine's roots.
struct FrogTurn : herotest::HeroFixture {};

TEST_F(FrogTurn, GoesByItsDurationAndAZeroDurationTurnsAtOnce) {
  EXPECT_FLOAT_EQ(frog::TurnFraction(0.5f, 2.0f), 0.25f);
  // A duration of zero or less counts as a finished turn, which also keeps the division away from
  // zero.
  EXPECT_EQ(frog::TurnFraction(0.0f, 0.0f), 1.0f);
  EXPECT_EQ(frog::TurnFraction(0.3f, -1.0f), 1.0f);
  const float quarter = frog::TurnAngle(CKVector3{1.0f, 0.0f, 0.0f}, CKVector3{0.0f, 0.0f, 1.0f});
  // The angle is not brought down to the shortest turn: +x to +z answers 4.712, three quarters,
  // while +x to -z answers below zero. Its size alone does not tell how far apart the directions
  // are.
  EXPECT_NEAR(quarter, 3.0f * 1.5707964f, 1e-4f);
  EXPECT_LT(frog::TurnAngle(CKVector3{1.0f, 0.0f, 0.0f}, CKVector3{0.0f, 0.0f, -1.0f}), 0.0f) << "the other side";
}

}  // namespace
