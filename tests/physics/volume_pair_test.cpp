// The bounding-volume pair tests, reached through the collision service's
// table: one case per table entry at least, and the tests' edge cases.

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>

#include "physics/collision/volume_tests.h"
#include "tests/physics/volume_test_fixture.h"

namespace collision_test {
namespace {

// What a test leaves in the record: bits 4-31 and every field it does not name keep these.
constexpr std::uint32_t kUpperBits = 0xABC00;
// The kept values differ from each other and from the results the tests compute, so a field
// written by mistake stands out.
const CKVector3 kKeptNormal(5.0f, 6.0f, 7.0f);
const CKVector3 kKeptPoint(-8.0f, -9.0f, -10.0f);
constexpr float kKeptTime = 77.0f, kKeptDepth = 88.0f;

// The low four bits say which fields a test wrote: 1 the time, 2 the depth, 4 the normal and 8 the
// point. So 14 is an overlap with depth, normal and point, and 13 a swept contact with time,
// normal and point. A hit with 0 reports the overlap and nothing more.
struct Expect {
  bool hit;
  std::uint32_t fields = 0;
  float time = 0.0f, depth = 0.0f;
  CKVector3 normal{0.0f, 0.0f, 0.0f};
  CKVector3 point{0.0f, 0.0f, 0.0f};
};

Expect Miss() { return {false}; }
// The normal and the point are compared in each hit case, even when their bits are not in the
// fields, so a case has to list the kept values for them. An unwritten time or depth is not read
// from the case.
Expect Hit(std::uint32_t fields, float time, float depth, CKVector3 normal, CKVector3 point) {
  return {true, fields, time, depth, normal, point};
}

struct Case {
  const char* name;
  Shape first, second;
  Expect expect;
};

constexpr float N = 0.0f;  // a field the combination leaves alone
// A real zero vector, used where the contact point is expected at the origin. It does not mean
// that the point is left alone.
const CKVector3 kNone(0.0f, 0.0f, 0.0f);
const CKVector3 X(1.0f, 0.0f, 0.0f), MinusX(-1.0f, 0.0f, 0.0f);

using PairTests = CollisionWorld;

// Runs each pair through the table and checks the answer, the field bits and the values. The
// normal points from the first volume to the second. An entry named as exchanged runs the test of
// the opposite order and turns the normal round, so swapping the two volumes gives the same
// contact with the opposite sign.
TEST_F(PairTests, EveryTableEntryAnswersAsItsTest) {
  // The OBB h (1, 1, 2) turned 90 degrees about y reaches 2 along x: only its axes put a
  // sphere at x = 2.5 within reach.
  const Shape turned = Obb(0, 0, 0, 1, 1, 2, 3, 90);
  // Half a unit cube's width is 1, so a box or cube of the same size at x = 2 only touches it. The
  // oriented box tests count that as an overlap, while the box-box test does not.
  const Shape cube = Obb(0, 0, 0, 1, 1, 1, 2, 0);
  // Turned by 45 degrees, the cube reaches 1.414 along x, so from 2.3 it comes to 0.886 and
  // overlaps the unit box. Its test writes no field, yet the exchange still negates the normal in
  // the record. That is why the cases with this cube expect (-5, -6, -7) and not the kept normal.
  const Shape leaning = Obb(2.3f, 0, 0, 1, 1, 1, 2, 45);
  // Radius 1 and half height 1: a sphere of radius 1 centred at y = 1.5 sinks 0.5 into the cap,
  // and one at 2.5 misses.
  const Shape cyl = Cylinder(0, 0, 0, 1, 1, 1.5f);
  // The radii add up to 2, so the centre travels from 5 to 2 at a speed of 4: 3 / 4 = 0.75. The
  // surfaces then meet at x = 1.
  const Shape incoming = MovingSphere(5, 0, 0, 1, -4, 0, 0);     // reaches x = 2 at t = 0.75
  // The centre stays at y = 1.5, beyond the box's half width of 1. The contact point is therefore
  // pulled back to y = 1, which gives (1, 1, 0).
  const Shape grazing = MovingSphere(5, 1.5f, 0, 1, -4, 0, 0);   // meets the unit box's face near its edge
  // A sweep that begins in contact has no time of entry, so the static test answers with a depth
  // instead: 1 + 1 - 1.5 = 0.5.
  const Shape startsIn = MovingSphere(1.5f, 0, 0, 1, 5, 0, 0);    // starts inside the unit box grown by 1
  // The length of (1, 0.5), the cylinder's radius and the height of the sphere that sits on its
  // axis. With no sideways direction to go by, that case expects this vector scaled to length 1 as
  // its normal, and this length plus the sphere's radius as its depth.
  const float root = std::sqrt(1.25f);
  const Case cases[] = {
      // 0: sphere first.
      {"sphere-sphere", Sphere(0, 0, 0, 1), Sphere(1.5f, 0, 0, 1), Hit(14, N, 0.5f, X, {0.75f, 0, 0})},
      {"sphere-sphere same centre", Sphere(0, 0, 0, 1), Sphere(0, 0, 0, 0.5f), Hit(10, N, 1.5f, kKeptNormal, kNone)},
      {"sphere-sphere apart on y", Sphere(0, 0, 0, 1), Sphere(0, 2.1f, 0, 1), Miss()},
      {"sphere-obb, exchanged", Sphere(1.5f, 0, 0, 1), cube, Hit(14, N, 0.5f, MinusX, {0.75f, 0, 0})},
      {"sphere-moving sphere", Sphere(0, 0, 0, 1), incoming, Hit(13, 0.75f, N, X, {1, 0, 0})},
      {"sphere-moving sphere overlapping at the start", Sphere(0, 0, 0, 1), MovingSphere(1, 0, 0, 1, 5, 0, 0),
       Hit(14, N, 1.0f, X, {0.5f, 0, 0})},
      {"sphere-box, exchanged", Sphere(0, 2.5f, 0, 1), Box(0, 0, 0, 2, 3.5f),
       Hit(14, N, 0.5f, {0, -1, 0}, {0, 1.75f, 0})},
      {"sphere-moving box taken at rest, exchanged", Sphere(2.5f, 0, 0, 1), MovingBox(0, 0, 0, 2, 3.5f, 10, 0, 0),
       Hit(14, N, 0.5f, MinusX, {1.75f, 0, 0})},
      {"sphere-cylinder, exchanged", Sphere(1.5f, 0, 0, 1), cyl, Hit(14, N, 0.5f, MinusX, {0.75f, 0, 0})},
      // 1: oriented box first.
      {"obb-sphere along the box's own axes", turned, Sphere(2.5f, 0, 0, 1), Hit(14, N, 0.5f, X, {1.75f, 0, 0})},
      {"obb-obb", Obb(0, 0, 0, 1, 1, 1, 2, 45), Obb(2.3f, 0, 0, 1, 1, 1, 2, 0), Hit(0, N, N, kKeptNormal, kKeptPoint)},
      {"obb-obb apart", Obb(0, 0, 0, 1, 1, 1, 2, 45), Obb(2.5f, 0, 0, 1, 1, 1, 2, 0), Miss()},
      {"obb-obb touching faces overlap", cube, Obb(2, 0, 0, 1, 1, 1, 2, 0), Hit(0, N, N, kKeptNormal, kKeptPoint)},
      {"obb-moving sphere", cube, incoming, Hit(13, 0.75f, N, X, {1, 0, 0})},
      {"obb-moving sphere: the point pulled onto the box", cube, grazing, Hit(13, 0.75f, N, X, {1, 1, 0})},
      {"obb-box touching faces overlap", cube, Box(2, 0, 0, 1, 2), Hit(0, N, N, kKeptNormal, kKeptPoint)},
      {"obb-moving box taken at rest", Obb(0, 0, 0, 1, 1, 1, 2, 45), MovingBox(2.5f, 0, 0, 1, 2, -5, 0, 0), Miss()},
      {"obb-cylinder, exchanged", Obb(1.5f, 0, 0, 0.5f, 0.5f, 0.5f, 1, 0), cyl,
       Hit(14, N, 0.5f, MinusX, {0.75f, 0, 0})},
      // 2: moving sphere first.
      {"moving sphere-sphere, exchanged", incoming, Sphere(0, 0, 0, 1), Hit(13, 0.75f, N, MinusX, {1, 0, 0})},
      {"moving sphere-obb, exchanged", grazing, cube, Hit(13, 0.75f, N, MinusX, {1, 1, 0})},
      {"moving sphere-moving sphere", MovingSphere(0, 0, 0, 1, 2, 0, 0), MovingSphere(5, 0, 0, 1, -2, 0, 0),
       Hit(13, 0.75f, N, X, {2.5f, 0, 0})},
      {"moving sphere-box, exchanged", incoming, Box(0, 0, 0, 1, 2), Hit(13, 0.75f, N, MinusX, {1, 0, 0})},
      {"moving sphere starting inside-moving box: the static test", startsIn,
       MovingBox(0, 0, 0, 1, 2, 9, 9, 9), Hit(14, N, 0.5f, MinusX, {0.75f, 0, 0})},
      {"moving sphere-cylinder taken at rest, exchanged", MovingSphere(1.5f, 0, 0, 1, 100, 0, 0), cyl,
       Hit(14, N, 0.5f, MinusX, {0.75f, 0, 0})},
      // 3: box first.
      {"box-sphere", Box(0, 0, 0, 2, 3.5f), Sphere(0, 2.5f, 0, 1), Hit(14, N, 0.5f, {0, 1, 0}, {0, 1.75f, 0})},
      {"box-sphere centred on a face: depth only", Box(0, 0, 0, 2, 3.5f), Sphere(0, 2, 0, 1),
       Hit(2, N, 1.0f, kKeptNormal, kKeptPoint)},
      {"box-sphere centre inside: the nearest face", Box(0, 0, 0, 2, 3.5f), Sphere(0, 1.5f, 0, 1),
       Hit(6, N, 1.5f, {0, 1, 0}, kKeptPoint)},
      {"box-obb, exchanged", Box(0, 0, 0, 1, 2), leaning, Hit(0, N, N, {-5, -6, -7}, kKeptPoint)},
      {"box-moving sphere", Box(0, 0, 0, 1, 2), incoming, Hit(13, 0.75f, N, X, {1, 0, 0})},
      {"box-box", Box(0, 0, 0, 1, 2), Box(1.5f, 0.5f, 0, 1, 2), Hit(8, N, N, kKeptNormal, {0.75f, 0.25f, 0})},
      {"box-box touching faces do not touch", Box(0, 0, 0, 1, 2), Box(2, 0, 0, 1, 2), Miss()},
      {"box-moving box", Box(0, 0, 0, 1, 2), MovingBox(5, 0, 0, 1, 2, -4, 0, 0), Hit(5, 0.75f, N, X, kKeptPoint)},
      {"box-moving box edge-on: x before y", Box(0, 0, 0, 1, 2), MovingBox(5, 5, 0, 1, 2, -4, -4, 0),
       Hit(5, 0.75f, N, X, kKeptPoint)},
      {"box-moving box overlapping at the start", Box(0, 0, 0, 1, 2), MovingBox(1.5f, 0, 0, 1, 2, -1, 0, 0), Miss()},
      {"box-moving box stopping short", Box(0, 0, 0, 1, 2), MovingBox(5, 0, 0, 1, 2, -2, 0, 0), Miss()},
      {"box-cylinder, exchanged", Box(1.5f, 0, 0, 0.5f, 1), cyl, Hit(14, N, 0.5f, MinusX, {0.75f, 0, 0})},
      // 4: moving box first.
      {"moving box-sphere", MovingBox(0, 0, 0, 2, 3.5f, 50, 0, 0), Sphere(0, 2.5f, 0, 1),
       Hit(14, N, 0.5f, {0, 1, 0}, {0, 1.75f, 0})},
      {"moving box-obb, exchanged", MovingBox(0, 0, 0, 1, 2, 0, 0, 0), leaning, Hit(0, N, N, {-5, -6, -7}, kKeptPoint)},
      {"moving box-moving sphere", MovingBox(0, 0, 0, 1, 2, 7, 7, 7), incoming, Hit(13, 0.75f, N, X, {1, 0, 0})},
      {"moving box-box, exchanged", MovingBox(5, 0, 0, 1, 2, -4, 0, 0), Box(0, 0, 0, 1, 2),
       Hit(5, 0.75f, N, MinusX, kKeptPoint)},
      {"moving box-moving box", MovingBox(0, 0, 0, 1, 2, 2, 0, 0), MovingBox(5, 0, 0, 1, 2, -2, 0, 0),
       Hit(5, 0.75f, N, X, kKeptPoint)},
      {"moving box-cylinder, exchanged", MovingBox(1.5f, 0, 0, 0.5f, 1, 40, 0, 0), cyl,
       Hit(14, N, 0.5f, MinusX, {0.75f, 0, 0})},
      // 5: cylinder first.
      {"cylinder-sphere", cyl, Sphere(1.5f, 0, 0, 1), Hit(14, N, 0.5f, X, {0.75f, 0, 0})},
      {"cylinder-sphere over the cap", cyl, Sphere(0, 1.5f, 0, 1), Hit(14, N, 0.5f, {0, 1, 0}, {0, 0.75f, 0})},
      {"cylinder-sphere beyond the cap", cyl, Sphere(0, 2.5f, 0, 1), Miss()},
      {"cylinder-sphere on the axis: normal in the x-y plane", cyl, Sphere(0, 0.5f, 0, 0.25f),
       Hit(14, N, root + 0.25f, {1 / root, 0.5f / root, 0}, {0, 0.5f, 0})},
      {"zero-radius cylinder, sphere on its cap: no normal", Cylinder(0, 0, 0, 0, 1, 1), Sphere(0, 1, 0, 0.5f),
       Hit(10, N, 0.5f, kKeptNormal, {0, 1, 0})},
      {"cylinder-obb", cyl, Obb(1.5f, 0, 0, 0.5f, 0.5f, 0.5f, 1, 30), Hit(14, N, 0.5f, X, {0.75f, 0, 0})},
      {"cylinder-moving sphere taken at rest", cyl, MovingSphere(1.5f, 0, 0, 1, -100, 0, 0),
       Hit(14, N, 0.5f, X, {0.75f, 0, 0})},
      {"cylinder-box", cyl, Box(1.5f, 0, 0, 0.5f, 1), Hit(14, N, 0.5f, X, {0.75f, 0, 0})},
      {"cylinder-moving box", cyl, MovingBox(1.5f, 0, 0, 0.5f, 1, 0, 9, 0), Hit(14, N, 0.5f, X, {0.75f, 0, 0})},
      {"cylinder-cylinder", cyl, Cylinder(1.5f, 0.5f, 0, 1, 1, 1.5f), Hit(6, N, 0.5f, X, kKeptPoint)},
      {"cylinder-cylinder on one axis: depth only", cyl, Cylinder(0, 1, 0, 1, 1, 1.5f),
       Hit(2, N, 2.0f, kKeptNormal, kKeptPoint)},
      {"cylinder-cylinder above", cyl, Cylinder(0, 2.5f, 0, 1, 1, 1.5f), Miss()},
      // Sweeps from the previous centre, and two points meeting.
      {"sphere-tracked moving sphere sweeps from its previous centre", Sphere(0, 0, 0, 1),
       [] {
         // The volume itself already stands at x = 1, overlapping the other sphere, and a static
         // test would report a depth.
         Shape s = MovingSphere(1, 0, 0, 1, -4, 0, 0);
         // With tracking on, the sweep starts from the previous centre at x = 5, so the answer is
         // the same as for the sphere that starts there: time 0.75.
         s.tracked = true;
         s.previous = {5, 0, 0};
         return s;
       }(),
       Hit(13, 0.75f, N, X, {1, 0, 0})},
      {"two points meet: no normal", Sphere(0, 0, 0, 0), MovingSphere(2, 0, 0, 0, -4, 0, 0),
       Hit(9, 0.5f, N, kKeptNormal, kNone)},
  };
  CKPairTest table[kPairTestCount];
  FillPairTestTable(table);
  // Collects the entries that ran, so that a pair without a case makes the last check fail.
  std::set<std::int32_t> reached;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CKBoundingVolume* first = MakeVolume(m_pWorld.get(), c.first);
    CKBoundingVolume* second = MakeVolume(m_pWorld.get(), c.second);
    // The table is laid out by rows of six, the first volume's type choosing the row: a cylinder
    // (5) against a box (3) is entry 33. The groups of cases above follow the same numbering.
    const std::int32_t entry = first->GetShapeType() * 6 + second->GetShapeType();
    reached.insert(entry);
    CKVolumeContact contact;
    // The time and normal bits are set beforehand. A hit has to clear those it does not write, and
    // a miss has to leave them as they are.
    contact.m_u32Flags = kUpperBits | 0x5;
    contact.m_fTime = kKeptTime;
    contact.m_fDepth = kKeptDepth;
    contact.m_vNormal = kKeptNormal;
    contact.m_vPoint = kKeptPoint;
    // The two volumes go in as listed; any exchange happens behind the table entry. A wrong answer
    // ends the test here, because the checks below differ for a hit and a miss.
    ASSERT_EQ(table[entry](first, second, &contact), c.expect.hit);
    if (!c.expect.hit) {
      EXPECT_EQ(contact.m_u32Flags, kUpperBits | 0x5) << "nothing is written on false";
      EXPECT_EQ(contact.m_fTime, kKeptTime);
      EXPECT_EQ(contact.m_vNormal.x, kKeptNormal.x);
      continue;
    }
    const Expect& e = c.expect;
    EXPECT_EQ(contact.m_u32Flags, kUpperBits | e.fields) << "bits 0-3 exactly, the upper bits kept";
    constexpr float tol = 0.002f;  // FastSqrt serves the sphere distances and swept roots
    // When the bit is not set, the kept value is expected and not the one in the case, which lets
    // the cases write N there.
    EXPECT_NEAR(contact.m_fTime, (e.fields & kContactTime) ? e.time : kKeptTime, tol);
    EXPECT_NEAR(contact.m_fDepth, (e.fields & kContactDepth) ? e.depth : kKeptDepth, tol);
    // No bit is consulted here: the case itself names the kept vector, or its negative after an
    // exchange, when the normal is not written.
    EXPECT_NEAR(contact.m_vNormal.x, e.normal.x, tol);
    EXPECT_NEAR(contact.m_vNormal.y, e.normal.y, tol);
    EXPECT_NEAR(contact.m_vNormal.z, e.normal.z, tol);
    EXPECT_NEAR(contact.m_vPoint.x, e.point.x, tol);
    EXPECT_NEAR(contact.m_vPoint.y, e.point.y, tol);
    EXPECT_NEAR(contact.m_vPoint.z, e.point.z, tol);
  }
  EXPECT_EQ(reached.size(), kPairTestCount) << "every table entry is reached";
}

// A computed distance equal to the sum of the radii is no contact (the equality
// is the test's, on its own square root).
TEST_F(PairTests, SpheresAtExactlyTheirRadiiDoNotTouch) {
  // The radius is taken from the same square root that the test uses, so the distance and the sum
  // of the radii are the same float. A literal 1.5 could differ from it in the last digits.
  const float reach = FastSqrt(2.25f);
  CKBoundingVolume* a = MakeVolume(m_pWorld.get(), Sphere(0, 0, 0, 0));
  CKBoundingVolume* b = MakeVolume(m_pWorld.get(), Sphere(1.5f, 0, 0, reach));
  CKVolumeContact contact;
  // If the root came out below 1.5, the spheres would really be apart and the miss below would say
  // nothing about equality.
  ASSERT_GE(reach * reach, 2.25f) << "the table root of 2.25 is not below 1.5";
  EXPECT_FALSE(CollideSphereSphere(a, b, &contact));
  // One percent more radius is enough for contact, which shows that the miss before came from the
  // equality alone.
  b->m_fRadius = reach * 1.01f;
  EXPECT_TRUE(CollideSphereSphere(a, b, &contact));
}

// Swept contact times are accepted down to -0.000001 and up to 1.000001.
TEST_F(PairTests, SweptTimesHaveTheirTolerance) {
  struct Sweep {
    float motion;
    bool hit;
  };
  // The sphere at x = 3 with radius 1 reaches the unit box grown by 1 at x = 2: time 1 / |m|.
  const Sweep sweeps[] = {{-1.0f, true}, {-0.9999995f, true}, {-0.999f, false}};
  for (const Sweep& s : sweeps) {
    // The volumes and the contact are made anew for each motion, so no sweep sees what an earlier
    // one wrote.
    CKBoundingVolume* moving = MakeVolume(m_pWorld.get(), MovingSphere(3, 0, 0, 1, s.motion, 0, 0));
    CKVolumeContact contact;
    EXPECT_EQ(CollideBoxMovingSphere(MakeVolume(m_pWorld.get(), Box(0, 0, 0, 1, 2)), moving, &contact), s.hit)
        << "motion " << s.motion;
  }
}

}  // namespace
}  // namespace collision_test
