/*
 * Checks quaternions made from matrices and from an axis and angle, the order in which rotations
 * are combined, and the way back to an axis and angle. Results from one route are compared with
 * another: a matrix rotation against GfxQuatRotate, and the combine modes against GfxQuatMultiply.
 * Bad modes and null arguments are checked through the return value and, for the rotation calls,
 * through the error record, which reading empties.
 */
#include <gtest/gtest.h>

#include "engine_fixture.h"

#include <cmath>
#include <cstdint>

#include "gfx/core/math_matrix.h"
#include "gfx/core/math_quat.h"
#include "gfx/core/vector.h"

namespace {

struct QuatFixture : gfxtest::EngineFixture {
  void SetUp() override {
    EngineFixture::SetUp();
    StartEngine();
    gfxtest::TakeError();
  }
};

void ExpectQuat(const GfxQuat& q, float x, float y, float z, float w, float tol, const char* what) {
  EXPECT_NEAR(q.x, x, tol) << what;
  EXPECT_NEAR(q.y, y, tol) << what;
  EXPECT_NEAR(q.z, z, tol) << what;
  EXPECT_NEAR(q.w, w, tol) << what;
}

TEST_F(QuatFixture, FromMatrixEachBranch) {
  GfxMatrix* created = GfxMatrixCreate();
  ASSERT_NE(created, nullptr);
  // A copy on the stack is enough from here on, so the allocated matrix can go at once.
  GfxMatrix m = *created;
  GfxMatrixDestroy(created);
  GfxQuat q{};
  ASSERT_EQ(GfxQuatFromMatrix(&q, &m), 1);
  EXPECT_EQ(q.x, 0.0f);
  EXPECT_EQ(q.y, 0.0f);
  EXPECT_EQ(q.z, 0.0f);
  EXPECT_EQ(q.w, 1.0f);
  // 180 degrees about each axis reaches each largest-diagonal branch.
  const GfxV3d axes[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  for (int i = 0; i < 3; ++i) {
    // A half turn has w = 0 and a trace of -1. About x the diagonal is (1, -1, -1), so the largest
    // element names the axis to solve for first.
    GfxMatrixRotate(&m, &axes[i], 180.0f, 0);
    GfxQuatFromMatrix(&q, &m);
    ExpectQuat(q, i == 0, i == 1, i == 2, 0, 2e-4f, "half turn");
  }
  // An axis that is not of unit length and an angle without special values, so that no component
  // of the result is 0.
  const GfxV3d tilt{1, 2, 3};
  GfxMatrixRotate(&m, &tilt, 50.0f, 0);
  GfxQuatFromMatrix(&q, &m);
  GfxQuat r{};
  GfxQuatRotate(&r, &tilt, 50.0f, 0);
  ExpectQuat(q, r.x, r.y, r.z, r.w, 2e-4f, "matches the rotation");
  EXPECT_EQ(GfxQuatFromMatrix(nullptr, &m), 0);
  EXPECT_EQ(GfxQuatFromMatrix(&q, nullptr), 0);
}

TEST_F(QuatFixture, RotateModes) {
  GfxQuat q{};
  const GfxV3d z2{0, 0, 2};
  ASSERT_EQ(GfxQuatRotate(&q, &z2, 180.0f, 0), &q);
  // Half the angle goes in: sin 90 = 1 for z and cos 90 = 0 for w, with the axis brought to unit
  // length.
  ExpectQuat(q, 0, 0, 1, 0, 1e-6f, "half turn about z");

  const GfxV3d x{1, 0, 0};
  const GfxV3d z{0, 0, 1};
  GfxQuat pre{}, post{};
  GfxQuatRotate(&pre, &x, 90.0f, 0);
  GfxQuatRotate(&pre, &z, 90.0f, 1);  // pre (x) Rz
  GfxQuatRotate(&post, &x, 90.0f, 0);
  GfxQuatRotate(&post, &z, 90.0f, 2);  // Rz (x) post
  const float h = std::sqrt(0.5f);
  // In both orders x, z and w come out as 0.5 and y as 0.5 in size; only the sign of y tells the
  // orders apart.
  GfxQuat rx{h, 0, 0, h}, rz{0, 0, h, h}, e{};
  GfxQuatMultiply(&e, &rx, &rz);
  ExpectQuat(pre, e.x, e.y, e.z, e.w, 1e-6f, "mode 1");
  GfxQuatMultiply(&e, &rz, &rx);
  ExpectQuat(post, e.x, e.y, e.z, e.w, 1e-6f, "mode 2");
}

// A refused mode leaves the quaternion as it was. Null arguments have a code of their own,
// 0x80000016.
TEST_F(QuatFixture, RotateErrors) {
  GfxQuat q{0, 0, 0, 1};
  const GfxV3d z{0, 0, 1};
  EXPECT_EQ(GfxQuatRotate(&q, &z, 10.0f, 3), nullptr);
  EXPECT_EQ(gfxtest::TakeError().m_i32Code, static_cast<std::int32_t>(0x80000003u));
  EXPECT_EQ(q.w, 1.0f);
  EXPECT_EQ(GfxQuatRotate(nullptr, &z, 10.0f, 0), nullptr);
  EXPECT_EQ(gfxtest::TakeError().m_i32Code, static_cast<std::int32_t>(0x80000016u));
  EXPECT_EQ(GfxQuatRotate(&q, nullptr, 10.0f, 0), nullptr);
  EXPECT_EQ(gfxtest::TakeError().m_i32Code, static_cast<std::int32_t>(0x80000016u));
}

TEST_F(QuatFixture, GetRotation) {
  struct Case {
    GfxQuat q;
    GfxV3d axis;
    float degrees;
  };
  const float h = std::sqrt(0.5f);
  const Case cases[] = {
      {{0, 0, -1, 0}, {0, 0, -1}, 180.0f},
      {{0, h, 0, h}, {0, 1, 0}, 90.0f},
      {{0, -h, 0, -h}, {0, 1, 0}, 90.0f},  // the long way round is folded back
      {{0, 0, 0, 1}, {0, 0, 0}, 0.0f},
  };
  for (const Case& c : cases) {
    GfxQuat q = c.q;
    GfxV3d axis{};
    // Starting at -1 shows that the angle is written even when the answer is 0, as for the
    // identity, which has no axis.
    float degrees = -1.0f;
    ASSERT_EQ(GfxQuatGetRotation(&q, &axis, &degrees), &q);
    EXPECT_NEAR(axis.x, c.axis.x, 2e-4f);
    EXPECT_NEAR(axis.y, c.axis.y, 2e-4f);
    EXPECT_NEAR(axis.z, c.axis.z, 2e-4f);
    EXPECT_NEAR(degrees, c.degrees, 1e-3f);
  }
  GfxV3d axis;
  float degrees;
  EXPECT_EQ(GfxQuatGetRotation(nullptr, &axis, &degrees), nullptr);
  EXPECT_EQ(gfxtest::TakeError().m_i32Code, static_cast<std::int32_t>(0x80000016u));
}

}  // namespace
