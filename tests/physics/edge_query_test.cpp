// The collision service's edge queries over small worlds drawn as edge lists:
// gathers (long motions cut in pieces, boxes, stamps), the height test, the
// first crossing, the point and cylinder sweeps with their slide, and the
// push-out of a standing cylinder.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "physics/collision/srv_collision.h"
#include "tests/physics/collision_fixture.h"

namespace {

using collision_test::Box;
using collision_test::CollisionWorld;
using collision_test::Flat;
using kwn::MeshKind;

constexpr float kRadius = 0.5f;
constexpr float kTall = 1.8f;

// One edge from (x0, z0) at height y0 to (x1, z1) at y1. Its normal
// (dz, -dx) points to the side it faces. With `extent` it is a height
// record spanning e0 and e1 from its heights.
struct Edge {
  float x0, z0, x1, z1;
  float y0 = 0.0f, y1 = 0.0f;
  bool extent = false;
  float e0 = 0.0f, e1 = 0.0f;
};

class EdgeQueryTest : public CollisionWorld {
 protected:
  // One sector and cluster over [-300, 300] holding a floor at 0 whose
  // outline edges and height records are `edges`, in that order.
  CGround* Build(const std::vector<Edge>& edges, float edgeBase = 0.0f) {
    kwn::MeshRecord floor = Flat(-20, -20, 20, 20, 0);
    for (const Edge& e : edges) {
      const auto a = static_cast<std::uint16_t>(floor.vertices.size());
      floor.vertices.push_back({e.x0, e.y0, e.z0});
      floor.vertices.push_back({e.x1, e.y1, e.z1});
      if (e.extent)
        floor.heights.push_back({a, static_cast<std::uint16_t>(a + 1), e.e0, e.e1});
      else
        floor.edges.push_back({a, static_cast<std::uint16_t>(a + 1)});
    }
    floor.edgeBase = edgeBase;
    CGround* ground = Mesh<CGround>(floor, MeshKind::Ground);
    const auto box = Box(-300, -300, -300, 300, 300, 300);
    Level({Sector(0, box, Cluster(box, {ground}))});
    Refresh();
    return ground;
  }

  std::int32_t Sweep(const CKVector3& from, const CKVector3& motion, CKSweepHit* hit, CKSweepHit* stop = nullptr,
                     float height = kTall) {
    const CKCollisionRay ray{from, motion};
    return m_pService->SweepCylinder(&ray, kRadius, height, hit, stop, nullptr, true);
  }

  // Where a sweep leaves the shape: origin + motion + correction (free: origin + motion).
  static CKVector3 After(const CKVector3& from, const CKVector3& motion, std::int32_t code, const CKSweepHit& hit) {
    CKVector3 at{from.x + motion.x, from.y + motion.y, from.z + motion.z};
    if (code != kSweepFree) at = {at.x + hit.m_vCorrection.x, at.y + hit.m_vCorrection.y, at.z + hit.m_vCorrection.z};
    return at;
  }
};

// Walls along z = 0 (facing +z) and x = 0 (facing +x), meeting at the origin.
const std::vector<Edge> kInnerCorner = {{10, 0, 0, 0}, {0, 0, 0, 10}};

TEST_F(EdgeQueryTest, LongMotionsAreGatheredInPiecesEachWithItsOwnStamp) {
  Build({{150, -5, 150, 5}});
  const struct {
    const char* name;
    CKVector3 motion;
    std::uint16_t stamps;
  } cases[] = {
      {"exactly 25: one piece", {25, 0, 0}, 1},
      {"25 along a diagonal: one piece", {15, 0, 20}, 1},
      {"25.0001: cut into 20 and the rest", {25.0001f, 0, 0}, 2},
      {"a vertical 26 counts its full length", {0, 26, 0}, 2},
      {"200: cut five times, the sixth piece whole", {200, 0, 0}, 6},
  };
  for (const auto& c : cases) {
    const std::uint16_t before = m_pService->GetQueryStamp();
    const CKCollisionRay ray{{0, 0, 0}, c.motion};
    m_pService->GatherGroundEdges(&ray, 0.0f, false, nullptr, nullptr, 0);
    EXPECT_EQ(m_pService->GetQueryStamp() - before, c.stamps) << c.name;
  }

  // The pieces of a long motion build their own boxes; a short one keeps the given box.
  CKBox nearOrigin;
  nearOrigin.min = CKVector3(-1, -1, -1);
  nearOrigin.max = CKVector3(1, 1, 1);
  const CKCollisionRay longRay{{0, 0, 0}, {200, 0, 0}};
  m_pService->GatherGroundEdges(&longRay, 0.0f, false, nullptr, &nearOrigin, 0);
  EXPECT_EQ(m_pService->GetEdgeCount(), 1) << "the edge at x = 150 lies in a piece's own box";
  const CKCollisionRay shortRay{{145, 0, 0}, {10, 0, 0}};
  m_pService->GatherGroundEdges(&shortRay, 0.0f, false, nullptr, &nearOrigin, 0);
  EXPECT_EQ(m_pService->GetEdgeCount(), 0) << "the given box holds no edge";
}

TEST_F(EdgeQueryTest, GatherBoxesFiltersAndTheEdgeBase) {
  // The floor's box is [-20, 20] on x and z, its bottom at 0; its edges need a query top of 1.
  CGround* ground = Build({{-5, 0, 20, 0}}, 1.0f);
  const CKCollisionFilter excludeAll{1, 1};
  const struct {
    const char* name;
    CKVector3 origin, motion;
    float height;
    const CKCollisionFilter* filter;
    std::uint16_t edges;
  } cases[] = {
      {"the query top below the bottom raised by the edge base", {0, 0, 0}, {1, 0, 0}, 0.9f, nullptr, 0},
      {"the query top at the raised bottom", {0, 0, 0}, {1, 0, 0}, 1.0f, nullptr, 1},
      {"a query box touching the ground's box on x", {20, 1, 0}, {5, 0, 0}, 0.0f, nullptr, 1},
      {"a filter that leaves the ground out", {0, 0, 0}, {1, 0, 0}, 1.0f, &excludeAll, 0},
  };
  for (const auto& c : cases) {
    const CKCollisionRay ray{c.origin, c.motion};
    m_pService->GatherGroundEdges(&ray, c.height, false, c.filter, nullptr, 0);
    EXPECT_EQ(m_pService->GetEdgeCount(), c.edges) << c.name;
  }
  // The cylinder gather widens the box by the radius (and the ground by 0.1): an edge 0.55 beside the motion is taken.
  const CKCollisionRay past{{-10, 1, 0.55f}, {5, 0, 0}};
  ground->m_fEdgeBaseHeight = 0.0f;
  m_pService->GatherGroundEdges(&past, 0.0f, false, nullptr, nullptr, 0);
  EXPECT_EQ(m_pService->GetEdgeCount(), 0);
  m_pService->GatherGroundEdgesForCylinder(&past, kRadius, 0.0f, false, nullptr, nullptr, 0);
  EXPECT_EQ(m_pService->GetEdgeCount(), 1);
}

TEST_F(EdgeQueryTest, CrossingsFollowTheHeightTest) {
  // A plain edge at 5 along z = 0, then a height record at z = 10 spanning
  // [0, 2] downward from 2 (a negative extent).
  Build({{5, 0, -5, 0, 5, 5}, {5, 10, -5, 10, 2, 2, true, -2, -2}});
  const struct {
    const char* name;
    float y, height, z1;  // the shape's bottom and height; the motion runs from z = -5 to z1
    bool crosses;
    float fraction, aboveBottom, toTop;
    std::uint8_t flags;
  } cases[] = {
      {"the top reaches the plain edge from far below", -100, 105, 5, true, 0.5f, -105, 0, 0},
      {"the top stays under the plain edge", -100, 104.9f, 5, false, 2, 0, 0, 0},
      {"far above a plain edge still meets it", 100, 0, 5, true, 0.5f, 95, 0, 0},
      {"under the span's bottom passes under", -3, 2.9f, 15, false, 2, 0, 0, 0},
      {"the top at the span's bottom meets it", -3, 3, 15, true, 0.75f, -3, 5, CKEdgeHit::kExtent},
      {"the bottom at the span's top meets it", 2, 0, 15, true, 0.75f, 2, 0, CKEdgeHit::kExtent},
      {"above the span passes over", 2.001f, 0, 15, false, 2, 0, 0, 0},
  };
  for (const auto& c : cases) {
    // From z = -5: the plain edge at half of a 10 motion, the span at three quarters of a 20 one.
    const CKCollisionRay ray{{0, c.y, -5}, {0, 0, c.z1 + 5}};
    CKEdgeHit hit;
    const bool crossed = m_pService->FindEdgeCrossing(&ray, c.height, &hit, false, nullptr, true);
    EXPECT_EQ(crossed, c.crosses) << c.name;
    if (c.crosses && crossed) {
      // Those that reach the span first cross the plain edge at 5.
      EXPECT_NEAR(hit.m_fFraction, c.fraction, 1e-6f) << c.name;
      EXPECT_NEAR(hit.m_fAboveBottom, c.aboveBottom, 1e-4f) << c.name;
      EXPECT_NEAR(hit.m_fToTop, c.toTop, 1e-4f) << c.name;
      EXPECT_EQ(hit.m_u8Flags, c.flags) << c.name;
      EXPECT_NEAR(hit.m_fEdgeParameter, 0.5f, 1e-6f) << c.name;
      EXPECT_EQ(hit.m_vNormal.z, 1.0f) << c.name;
    } else {
      EXPECT_EQ(hit.m_fFraction, CKEdgeHit::kNone) << c.name;
    }
  }
}

TEST_F(EdgeQueryTest, CrossingTiesGoToTheEarlierEdgeAndVerticesSetTheirFlag) {
  // Two edges on one line, the second one higher: a tie at the same fraction.
  Build({{5, 0, -5, 0, 1, 1}, {5, 0, -5, 0, 3, 3}});
  const CKCollisionRay ray{{0, 0, -1}, {0, 0, 2}};
  CKEdgeHit hit;
  ASSERT_TRUE(m_pService->FindEdgeCrossing(&ray, 10, &hit, false, nullptr, true));
  EXPECT_EQ(hit.m_vEdgeStart.y, 1.0f) << "the first edge in the buffer wins the tie";
  EXPECT_EQ(hit.m_vEdgeVector.x, -10.0f);

  // The cylinder's axis passes 0.3 beyond the edges' start vertex (5, 0): a circle contact.
  const CKCollisionRay past{{5.3f, 0, -3}, {0, 0, 6}};
  ASSERT_TRUE(m_pService->FindEdgeCrossingCylinder(&past, kRadius, 10, &hit, false, nullptr, true));
  EXPECT_EQ(hit.m_u8Flags, CKEdgeHit::kVertex);
  EXPECT_EQ(hit.m_fEdgeParameter, 0.0f) << "the start vertex";
  EXPECT_NEAR(hit.m_fFraction, (3 - 0.4f) / 6, 1e-5f);
  EXPECT_NEAR(hit.m_vNormal.x, 0.6f, 1e-5f);
  EXPECT_NEAR(hit.m_vNormal.z, -0.8f, 1e-5f);
  // Reusing the gather: the point query answers from the same buffer.
  const CKCollisionRay still{{0, 0, -1}, {0, 0, 0}};
  EXPECT_FALSE(m_pService->FindEdgeCrossing(&still, 10, &hit, false, nullptr, false)) << "a zero motion crosses nothing";
  EXPECT_EQ(hit.m_fFraction, CKEdgeHit::kNone);
}

TEST_F(EdgeQueryTest, SweepCases) {
  const struct {
    const char* name;
    std::vector<Edge> edges;
    CKVector3 from, motion;
    std::int32_t code;
    CKVector3 at;  // where the cylinder ends
    std::uint8_t flags;
  } cases[] = {
      {"a wall met head-on: stop 0.002 before the moved-out line", {{10, 0, -10, 0}},
       {0, 0, 5}, {0, 0, -10}, kSweepContact, {0, 0, 0.502f}, CKSweepHit::kContact},
      {"a wall met at a grazing angle: slide along it", {{10, 0, -10, 0}},
       {0, 0, 5}, {8, 0, -10}, kSweepContact, {8, 0, 0.502f}, CKSweepHit::kContact},
      {"moving away from a wall", {{10, 0, -10, 0}}, {0, 0, 1}, {0, 0, 5}, kSweepFree, {0, 0, 6}, 0},
      {"a right-angled inner corner: the slide stops at the second wall", kInnerCorner,
       {5, 0, 5}, {-10, 0, -8}, kSweepContact, {0.50165f, 0, 0.502f}, CKSweepHit::kContact | CKSweepHit::kSecond},
      {"an outer corner met at its vertex", {{1, 1, -1, 1}, {-1, 1, -1, -1}, {-1, -1, 1, -1}, {1, -1, 1, 1}},
       {3, 0, 3}, {-3, 0, -3}, kSweepContact,
       {1 + (kRadius + 0.002f) * 0.70710678f, 0, 1 + (kRadius + 0.002f) * 0.70710678f}, CKSweepHit::kContact},
      {"a span passed under", {{10, 0, -10, 0, 2, 2, true, 2, 2}}, {0, 0, 5}, {0, 0, -10}, kSweepFree, {0, 0, -5}, 0},
      {"a span passed over", {{10, 0, -10, 0, 0, 0, true, -1, -1}}, {0, 0.01f, 5}, {0, 0, -10}, kSweepFree,
       {0, 0.01f, -5}, 0},
      {"a span met", {{10, 0, -10, 0, 2, 2, true, -2, -2}}, {0, 1, 5}, {0, 0, -10}, kSweepContact, {0, 1, 0.502f},
       CKSweepHit::kContact | CKSweepHit::kExtent},
      {"a zero-length edge is passed over", {{0, 0, 0, 0}}, {0, 0, 5}, {0, 0, -10}, kSweepFree, {0, 0, -5}, 0},
      {"starting inside the radius, moving in: pushed out, the motion cancelled", {{10, 0, -10, 0}},
       {0, 0, 0.3f}, {0, 0, -1}, kSweepOverlap, {0, 0, 0.502f}, CKSweepHit::kContact},
      {"starting inside the radius, moving away: a free sweep", {{10, 0, -10, 0}},
       {0, 0, 0.3f}, {0, 0, 1}, kSweepFree, {0, 0, 1.3f}, 0},
      {"a slide that meets a second wall within 0.002: the first stop", kInnerCorner,
       {1.5f, 0, 0.5015f}, {-2, 0, -0.002f}, kSweepContact, {0.502f, 0, 0.5005f},
       CKSweepHit::kContact | CKSweepHit::kSecond},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Build(c.edges);
    CKSweepHit hit, stop;
    const std::int32_t code = Sweep(c.from, c.motion, &hit, &stop);
    EXPECT_EQ(code, c.code);
    const CKVector3 at = After(c.from, c.motion, code, hit);
    EXPECT_NEAR(at.x, c.at.x, 1e-4f);
    EXPECT_NEAR(at.y, c.at.y, 1e-4f);
    EXPECT_NEAR(at.z, c.at.z, 1e-4f);
    EXPECT_EQ(hit.m_u8Flags, c.flags);
    if (code == kSweepContact && !(c.flags & CKSweepHit::kSecond)) {
      // The first stop ends 0.002 before the contact along the motion.
      EXPECT_TRUE(stop.m_u8Flags & CKSweepHit::kContact);
      EXPECT_NEAR(std::hypot(hit.m_vNormal.x, hit.m_vNormal.z), 1.0f, 1e-5f);
    }
  }
}

TEST_F(EdgeQueryTest, TheFirstStopEndsBeforeTheContactAlongTheMotion) {
  Build({{10, 0, -10, 0}});
  CKSweepHit hit, stop;
  ASSERT_EQ(Sweep({0, 0, 5}, {3, 0, -6}, &hit, &stop), kSweepContact);
  // The axis meets z = 0.5 at t = 0.75; the motion is 6.7082 long.
  const float length = std::hypot(3.0f, 6.0f);
  const float back = (0.25f * length + 0.002f) / length;
  EXPECT_NEAR(stop.m_vCorrection.x, -3 * back, 1e-5f);
  EXPECT_NEAR(stop.m_vCorrection.z, 6 * back, 1e-5f);
  EXPECT_EQ(stop.m_u8Flags, CKSweepHit::kContact);
  // A contact within 0.002 of the origin cancels the motion.
  ASSERT_EQ(Sweep({0, 0, 0.5015f}, {0, 0, -1}, &hit, &stop), kSweepContact);
  EXPECT_EQ(stop.m_vCorrection.z, 1.0f);
}

TEST_F(EdgeQueryTest, AnAcuteCornerKeepsTheCylinderOutOfBothWalls) {
  // Walls from the tip at the origin, 30 degrees apart, both facing into the wedge between them.
  const float c = std::cos(0.5235988f) * 10, s = std::sin(0.5235988f) * 10;
  Build({{10, 0, 0, 0}, {0, 0, c, s}});
  CKSweepHit hit;
  const CKVector3 from{8, 0, 2};
  const CKVector3 motion{-10, 0, 0};
  const std::int32_t code = Sweep(from, motion, &hit);
  EXPECT_EQ(code, kSweepContact);
  EXPECT_TRUE(hit.m_u8Flags & CKSweepHit::kSecond);
  const CKVector3 at = After(from, motion, code, hit);
  EXPECT_GE(at.z, kRadius) << "in front of the wall along z = 0";
  const float inFront = (at.x * s - at.z * c) / 10;  // distance in front of the slanted wall
  EXPECT_GE(inFront, kRadius);
  EXPECT_LE(inFront, kRadius + 0.003f);
}

TEST_F(EdgeQueryTest, PointSweeps) {
  Build(kInnerCorner);
  CKSweepHit hit;
  const CKCollisionRay vertical{{5, 0, 5}, {0, 3, 0}};
  EXPECT_EQ(m_pService->SweepPoint(&vertical, 1, &hit, nullptr, nullptr, true), kSweepFree);
  EXPECT_FALSE(hit.m_u8Flags & CKSweepHit::kContact);

  // Into the corner, rising: the slide stops 0.002 before the wall along z = 0,
  // and the second contact's height is taken along the requested motion.
  const CKCollisionRay ray{{5, 0, 5}, {-10, 4, -8}};
  ASSERT_EQ(m_pService->SweepPoint(&ray, 1, &hit, nullptr, nullptr, true), kSweepContact);
  const CKVector3 at = After(ray.m_vOrigin, ray.m_vMotion, kSweepContact, hit);
  // The first stop lies 0.002 back along the motion, at (0.00156, 1.00125); the
  // slide from there to (0.002, -3) meets z = 0 at 1.00125 / 4.00125 of its length.
  EXPECT_NEAR(at.x, 0.00167f, 1e-5f);
  EXPECT_NEAR(at.z, 0.002f, 1e-5f);
  EXPECT_EQ(hit.m_u8Flags, CKSweepHit::kContact | CKSweepHit::kSecond);
  EXPECT_NEAR(hit.m_fContactHeight, 4 * (1.00125f / 4.00125f), 1e-5f);
  EXPECT_EQ(hit.m_vNormal.z, 1.0f);
  // A point has no overlap: starting 0.001 before a wall and moving into it, it stops 0.002 before it.
  const CKCollisionRay onWall{{5, 0, 0.001f}, {0, 0, -1}};
  ASSERT_EQ(m_pService->SweepPoint(&onWall, 1, &hit, nullptr, nullptr, true), kSweepContact);
  EXPECT_NEAR(After(onWall.m_vOrigin, onWall.m_vMotion, kSweepContact, hit).z, 0.002f, 1e-6f);
}

TEST_F(EdgeQueryTest, PushOutPrefersLinesAndAddsTheClearance) {
  // The block [-1, 1] x [-1, 1] with outward normals, and a wall along z = 1.8 facing -z.
  Build({{1, 1, -1, 1}, {-1, 1, -1, -1}, {-1, -1, 1, -1}, {1, -1, 1, 1}, {-5, 1.8f, 5, 1.8f}});
  const CKCollisionRay around{{-1, 0, -1}, {2, 0, 3}};
  m_pService->GatherGroundEdgesForCylinder(&around, kRadius, kTall, false, nullptr, nullptr, 0);
  ASSERT_EQ(m_pService->GetEdgeCount(), 5);
  const struct {
    const char* name;
    CKVector3 at;
    bool overlaps;
    CKVector3 push;
  } cases[] = {
      {"clear of everything", {0, 0, 2}, false, {0, 0, 0}},
      {"inside the top side's band", {0.5f, 0, 1.2f}, true, {0, 0, 0.302f}},
      {"near a corner vertex only", {1.24f, 0, -1.32f}, true, {0.6f * 0.102f, 0, -0.8f * 0.102f}},
      {"a line beats a deeper vertex", {1.24f, 0, 1.32f}, true, {0, 0, -0.022f}},
      {"in the top side's band and the wall's: the deeper line", {0, 0, 1.45f}, true, {0, 0, -0.152f}},
  };
  for (const auto& c : cases) {
    CKSweepHit hit;
    EXPECT_EQ(m_pService->PushOutCylinder(&c.at, kRadius, kTall, &hit), c.overlaps) << c.name;
    EXPECT_EQ((hit.m_u8Flags & CKSweepHit::kContact) != 0, c.overlaps) << c.name;
    if (!c.overlaps) continue;
    EXPECT_NEAR(hit.m_vCorrection.x, c.push.x, 1e-5f) << c.name;
    EXPECT_NEAR(hit.m_vCorrection.z, c.push.z, 1e-5f) << c.name;
    EXPECT_EQ(hit.m_vCorrection.y, 0.0f) << c.name;
  }
}

TEST_F(EdgeQueryTest, NonFiniteInputMeetsNothing) {
  Build({{10, 0, -10, 0}});
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  CKSweepHit hit;
  hit.m_u8Flags = CKSweepHit::kContact;
  EXPECT_EQ(Sweep({0, 0, 5}, {0, 0, nan}, &hit), kSweepFree);
  EXPECT_FALSE(hit.m_u8Flags & CKSweepHit::kContact);
  const CKCollisionRay ray{{0, 0, 5}, {0, 0, -10}};
  EXPECT_EQ(m_pService->SweepCylinder(&ray, inf, kTall, &hit, nullptr, nullptr, true), kSweepFree);
  CKEdgeHit edge;
  const CKCollisionRay far{{inf, 0, 5}, {0, 0, -10}};
  EXPECT_FALSE(m_pService->FindEdgeCrossing(&far, kTall, &edge, false, nullptr, true));
  EXPECT_EQ(edge.m_fFraction, CKEdgeHit::kNone);
  EXPECT_EQ(m_pService->GetEdgeCount(), 0);
}

}  // namespace
