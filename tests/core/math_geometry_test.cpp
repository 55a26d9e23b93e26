/*
 * Checks the geometry helpers for boxes, segments, circles, distances and planar angles against
 * values worked out by hand. Each test builds its own inputs and shares no state with the others.
 * Segments are given as a start and an extent, not as two end points, so a hit counts only for a
 * parameter from 0 to 1. Many cases sit on a boundary, which fixes whether touching counts.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "core/math/math.h"
#include "tests/support/gfx_math_fixture.h"

namespace {

struct GeometryFixture : playcore_test::GfxMathTest {
  GeometryFixture() : GfxMathTest(false) {}
};

constexpr float kPi = 3.1415927f;

// Takes the maximum corner first, so swapped arguments would give an inverted box.
CKBox Box(CKVector3 max, CKVector3 min) {
  CKBox b;
  b.max = max;
  b.min = min;
  return b;
}

TEST_F(GeometryFixture, BoxBuilding) {
  CKBox box;
  const CKVector3 c{1, 2, 3}, h{1, 1, 1};
  // Centre plus and minus half extents: z runs from 3 - 1 = 2 to 3 + 1 = 4.
  MakeBoxFromCenterExtents(&box, &c, &h);
  EXPECT_EQ(box.max.x, 2.0f);
  EXPECT_EQ(box.max.z, 4.0f);
  EXPECT_EQ(box.min.x, 0.0f);
  EXPECT_EQ(box.min.z, 2.0f);
  // Equal faces count as inside.
  EXPECT_TRUE(BoxIsInside(&box, &box));
  MakeBoxEmpty(&box);
  // An empty box has its maximum at the lowest float, so the first point added sets every bound.
  EXPECT_EQ(box.max.y, -3.4028235e38f);
  const CKVector3 p{5, -6, 7};
  GrowBoxByPoints(&box, &p, 1);
  EXPECT_EQ(box.max.y, -6.0f);
  EXPECT_EQ(box.min.y, -6.0f);
  EXPECT_TRUE(box.Contains(&p));

  const CKBox unit = Box({1, 1, 1}, {-1, -1, -1});
  const CKVector3 outside{3, 0.5f, -4};
  CKVector3 clamped;
  // Each axis is clamped alone: 3 becomes 1, 0.5 stays and -4 becomes -1.
  ClampPointToBox(&unit, &outside, &clamped);
  EXPECT_EQ(clamped.x, 1.0f);
  EXPECT_EQ(clamped.y, 0.5f);
  EXPECT_EQ(clamped.z, -1.0f);
  EXPECT_FALSE(unit.Contains(&outside));
  const CKBox big = Box({2, 2, 2}, {-2, -2, -2});
  EXPECT_TRUE(BoxIsInside(&unit, &big));
  EXPECT_FALSE(BoxIsInside(&big, &unit));
}

TEST_F(GeometryFixture, TransformBoxEnclosesRotatedBox) {
  CKMatrix m{};
  m.SetAxisRotation(0, kPi / 4);
  m.pos = CKVector3{10, 0, 0};
  const CKBox in = Box({1, 1, 1}, {-1, -1, -1});
  CKBox out;
  // The corner (1, 1) turned by 45 degrees reaches 2 * 0.7071 = 1.4142 along an axis. So x and y
  // widen to that, z keeps 1, and the translation then shifts x by 10.
  TransformBox(&out, &in, &m);
  const float r = std::sqrt(2.0f);
  EXPECT_NEAR(out.max.x, 10 + r, 1e-5f);
  EXPECT_NEAR(out.min.x, 10 - r, 1e-5f);
  EXPECT_NEAR(out.max.y, r, 1e-5f);
  EXPECT_NEAR(out.max.z, 1, 1e-6f);
}

TEST_F(GeometryFixture, SegmentAgainstBox) {
  const CKBox box = Box({1, 1, 1}, {-1, -1, -1});
  struct Case {
    CKSegment3 seg;
    bool hit;
    const char* what;
  };
  // In the corner case the segment ends at (0.5, 0, 3). Its ranges overlap the box on every axis,
  // but at x = -1 it is already at z = 1.5, so comparing extents alone would report a hit.
  const Case cases[] = {
      {{{-5, 0, 0}, {10, 0, 0}}, true, "through the middle"},
      {{{2, 0, 0}, {-1, 0, 0}}, true, "touches a face"},
      {{{-5, 1.01f, 0}, {10, 0, 0}}, false, "parallel just outside"},
      {{{2, 2, 0}, {1, 1, 0}}, false, "extent misses"},
      {{{-3, 0, 3}, {6, 0, -6}}, true, "diagonal through the centre"},
      {{{-2, 0, 0.5f}, {2.5f, 0, 2.5f}}, false, "extents overlap, diagonal passes the corner"},
      {{{0, 0, 0}, {0, 0, 0}}, true, "a point inside"},
  };
  for (const Case& c : cases) EXPECT_EQ(SegmentIntersectsBox(&box, &c.seg), c.hit) << c.what;
}

TEST_F(GeometryFixture, Segments2D) {
  const CKSegment2 d1{0, 0, 1, 1}, d2{0, 1, 1, -1};
  float t = -1, u = -1;
  EXPECT_TRUE(IntersectSegments2D(&d1, &d2, &t, &u));
  EXPECT_EQ(t, 0.5f);
  EXPECT_EQ(u, 0.5f);
  const CKSegment2 p1{0, 0, 1, 0}, p2{0, 1, 1, 0};
  EXPECT_FALSE(IntersectSegments2D(&p1, &p2, &t, &u));
  const CKSegment2 shortSeg{0, 0, 0.25f, 0.25f};
  // Reset so that the 2 checked below must come from this call: 0.25 * 2 = 0.5 is where the lines
  // cross, beyond the segment's end.
  t = -1;
  EXPECT_FALSE(IntersectSegments2D(&shortSeg, &d2, &t, &u));
  EXPECT_EQ(t, 2.0f) << "t is written even when false";
}

TEST_F(GeometryFixture, SegmentCircle2D) {
  const CKVector2 origin{0, 0};
  struct Case {
    CKSegment2 seg;
    float radius;
    int count;
    float t1, t2;
  };
  // The parameters solve start + t * extent = +-radius: -2 + 4t = +-1 gives 0.25 and 0.75. With
  // only one hit, t2 is not compared.
  const Case cases[] = {
      {{-2, 0, 4, 0}, 1, 2, 0.25f, 0.75f},
      {{0, 0, 4, 0}, 1, 1, 0.25f, -0.25f},   // starts inside: one exit
      {{-2, 0, 1.5f, 0}, 1, 1, 0.66666669f, 0.66666669f},  // enters only
      {{-2, 5, 4, 0}, 1, 0, 0, 0},           // misses
      {{3, 0, 1, 0}, 1, 0, 0, 0},            // both roots behind
  };
  for (const Case& c : cases) {
    float t1 = 0, t2 = 0;
    EXPECT_EQ(IntersectSegmentCircle2D(&c.seg, &origin, c.radius, &t1, &t2), c.count) << c.seg.x << "," << c.seg.y;
    if (c.count > 0) {
      EXPECT_NEAR(t1, c.t1, 1e-4f);
    }
    if (c.count == 2) {
      EXPECT_NEAR(t2, c.t2, 1e-4f);
    }
  }
  // A segment without length gives 0 hits, even at the circle's centre.
  const CKSegment2 still{0, 0, 0, 0};
  float t1, t2;
  EXPECT_EQ(IntersectSegmentCircle2D(&still, &origin, 1, &t1, &t2), 0);
}

TEST_F(GeometryFixture, DistanceTests) {
  const CKVector3 a{0, 0, 0};
  // The offsets 3 and 4 make the distance exactly 5, so the first check shows that the limit
  // itself is included.
  const CKVector3 b{3, 0, 4};
  const CKVector3 high{3, 10, 4};
  EXPECT_TRUE(PointsWithinDistance(&a, &b, 5.0f));
  EXPECT_FALSE(PointsWithinDistance(&a, &b, 4.99f));
  EXPECT_FALSE(PointsWithinDistance(&a, &high, 5.0f));
  EXPECT_TRUE(PointsWithinDistanceXZ(&a, &high, 5.0f)) << "height ignored";
  EXPECT_TRUE(PointsWithinDistanceSq(&a, &b, 5.0f, 25.0f));
  // The squared distance 25 is below 100, but the z offset 4 exceeds 3.5.
  EXPECT_FALSE(PointsWithinDistanceSq(&a, &b, 3.5f, 100.0f)) << "per-axis rejection uses d";
  EXPECT_TRUE(PointsWithinDistanceSqXZ(&a, &high, 4.0f, 25.0f));
  EXPECT_FALSE(PointsWithinDistanceSqXZ(&a, &high, 4.0f, 24.9f));
}

TEST_F(GeometryFixture, PlanarAngles) {
  struct Case {
    float (*fn)(const CKVector3*);
    CKVector3 v;
    float angle;
    const char* what;
  };
  // Angles run from 0 up to a full turn, so -z gives 3/2 pi and not -pi/2. A vector with only
  // height gives pi/2, while the null vector gives 0.
  const Case cases[] = {
      {AngleXZFromX, {0, 0, -1}, 3 * kPi / 2, "XZ from x, -z"},
      {AngleXZFromX, {0, 5, 0}, kPi / 2, "h is 0: a = 0"},
      {AngleXZFromX, {1, 0, 0}, 0, "along x"},
      {AngleXZFromX, {-2, 0, 0}, kPi, "against x"},
      {AngleXZFromX, {0, 0, 0}, 0, "null vector"},
      {AngleXZFromZ, {1, 0, 0}, kPi / 2, "XZ from z"},
      {AngleXYFromX, {0, -1, 0}, 3 * kPi / 2, "XY from x"},
      {AngleYZFromY, {0, 1, 1}, kPi / 4, "YZ from y"},
  };
  for (const Case& c : cases) EXPECT_NEAR(c.fn(&c.v), c.angle, 2e-4f) << c.what;
}

}  // namespace
