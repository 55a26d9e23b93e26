/*
 * Checks quaternion normalising, products, matrix conversion, interpolation, Euler angles and
 * axis-angle form against values worked out by hand. Most cases build their input with Quat, call
 * one operation and compare through ExpectQuat, while the product case goes through matrices so
 * that two separate routes must agree. The tests share no state of their own beyond the fixture.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "core/math/math.h"
#include "gfx/core/math_matrix.h"
#include "tests/support/gfx_math_fixture.h"

namespace {

using QuaternionFixture = playcore_test::GfxMathTest;

CKQuaternion Quat(float x, float y, float z, float w) {
  CKQuaternion q;
  q.x = x;
  q.y = y;
  q.z = z;
  q.w = w;
  return q;
}

// Compares component by component, so q and -q count as different even though they describe the
// same rotation. A tolerance of 0 demands the exact value.
void ExpectQuat(const GfxQuat& q, float x, float y, float z, float w, float tol, const char* what) {
  EXPECT_NEAR(q.x, x, tol) << what;
  EXPECT_NEAR(q.y, y, tol) << what;
  EXPECT_NEAR(q.z, z, tol) << what;
  EXPECT_NEAR(q.w, w, tol) << what;
}

TEST_F(QuaternionFixture, NormalizeAndNearZero) {
  CKQuaternion q = Quat(0, 0, 0, 2);
  q.Normalize();
  ExpectQuat(q, 0, 0, 0, 1, 2e-4f, "scaled to unit");
  q = Quat(0.01f, 0.01f, 0.01f, 0.01f);  // squared length 0.0004
  q.Normalize();
  ExpectQuat(q, 0, 0, 0, 1, 0, "near zero becomes the identity");
}

TEST_F(QuaternionFixture, MultiplyMatchesMatrixProduct) {
  const CKVector3 x{1, 0, 0};
  const CKVector3 z{0, 0, 1};
  CKQuaternion a = Quat(0, 0, 0, 1), b = Quat(0, 0, 0, 1);
  a.RotateAxisAngle(&x, 90.0f);
  b.RotateAxisAngle(&z, 90.0f);
  CKQuaternion ab;
  ab.Multiply(&a, &b);
  const CKQuaternion id = Quat(0, 0, 0, 1);
  ab.Multiply(&ab, &id);  // aliasing the output
  CKMatrix ma{}, mb{};
  a.ToMatrix(&ma);
  b.ToMatrix(&mb);
  CKMatrix qm{};
  ab.ToMatrixUnit(&qm);
  // Quaternion a * b rotates by b first, then a: the matrix product mb x ma.
  CKMatrix expected{};
  GfxMatrixMultiplyGeneric(&expected, &mb, &ma);
  // By hand: x turns to y and then z, y turns to -x and stays, z stays and then turns to -y. So
  // right.x and up.z are 0 and at.y is -1.
  EXPECT_NEAR(qm.right.x, expected.right.x, 1e-5f);
  EXPECT_NEAR(qm.up.z, expected.up.z, 1e-5f);
  EXPECT_NEAR(qm.at.y, expected.at.y, 1e-5f);
  EXPECT_EQ(qm.type, 3u);
}

TEST_F(QuaternionFixture, ToMatrixDividesBySquaredLength) {
  const CKQuaternion q = Quat(0, 0, 2, 2);  // 90 degrees about z, length 2 * sqrt 2
  CKMatrix m{};
  m.pos = CKVector3{1, 1, 1};
  q.ToMatrix(&m);
  // 2 * (x*y + z*w) / squared length = 2 * 4 / 8 = 1. Without the division it would be 4.
  EXPECT_NEAR(m.right.y, 1.0f, 1e-6f);
  EXPECT_NEAR(m.up.x, -1.0f, 1e-6f);
  EXPECT_EQ(m.pos.x, 0.0f);
  CKQuaternion back;
  back.SetFromMatrixNormalized(&m);
  const float h = std::sqrt(0.5f);
  ExpectQuat(back, 0, 0, h, h, 2e-4f, "from matrix");
}

TEST_F(QuaternionFixture, SlerpShortArcAndEnds) {
  const float h = std::sqrt(0.5f);
  const CKQuaternion id = Quat(0, 0, 0, 1);
  const CKQuaternion quarter = Quat(0, 0, h, h);
  CKQuaternion q;
  q.Slerp(&id, &quarter, 0.5f);
  const float s = std::sin(static_cast<float>(M_PI) / 8), c = std::cos(static_cast<float>(M_PI) / 8);
  ExpectQuat(q, 0, 0, s, c, 1e-6f, "halfway");
  // Negating gives the same quarter turn, but its dot product with the identity is negative, so
  // Slerp has to flip one end to reach the same halfway value.
  const CKQuaternion flipped = Quat(0, 0, -h, -h);
  q.Slerp(&id, &flipped, 0.5f);
  ExpectQuat(q, 0, 0, s, c, 1e-6f, "the short way round");
  const CKQuaternion p = Quat(0.5f, 0.5f, 0.5f, 0.5f);
  const CKQuaternion neg = Quat(-0.5f, -0.5f, -0.5f, -0.5f);
  for (const float t : {0.0f, 0.3f, 1.0f}) {
    q.Slerp(&p, &neg, t);
    ExpectQuat(q, 0.5f, 0.5f, 0.5f, 0.5f, 1e-6f, "q and -q");
  }
}

TEST_F(QuaternionFixture, EulerRoundTripAndPole) {
  struct Case {
    CKVector3 degrees;
  };
  const Case cases[] = {{{30, 0, 0}}, {{0, 40, 0}}, {{0, 0, -50}}, {{10, 20, 30}}};
  for (const Case& c : cases) {
    CKQuaternion q;
    q.SetFromEulerDegrees(&c.degrees);
    CKVector3 out{};
    EXPECT_EQ(q.ToEulerDegrees(&out), &out);
    EXPECT_NEAR(out.x, c.degrees.x, 0.05f);
    EXPECT_NEAR(out.y, c.degrees.y, 0.05f);
    EXPECT_NEAR(out.z, c.degrees.z, 0.05f);
  }
  CKQuaternion q = Quat(0, 0, 0, 1);
  const CKVector3 y{0, 1, 0};
  // At the pole the x and z angles turn about the same line, so z can be fixed at 0.
  q.RotateAxisAngle(&y, -90.0f);
  CKVector3 out{};
  q.ToEulerDegrees(&out);
  EXPECT_EQ(out.y, 90.0f) << "either pole answers +90";
  EXPECT_EQ(out.z, 0.0f);
}

TEST_F(QuaternionFixture, AxisAngle) {
  CKQuaternion q = Quat(0, 0, 0, 1);
  // The axis has length 3; it must come back with length 1 and leave the angle unscaled.
  const CKVector3 axis{0, 0, 3};
  q.RotateAxisAngle(&axis, 60.0f);
  CKVector3 a{};
  float degrees = 0;
  q.GetAxisAngle(&a, &degrees);
  EXPECT_NEAR(a.z, 1.0f, 2e-4f);
  EXPECT_NEAR(degrees, 60.0f, 1e-3f);
}

}  // namespace
