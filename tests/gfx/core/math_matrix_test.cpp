/*
 * Checks the matrix operations against results worked out by hand: products, error measures,
 * rotation, translation, scaling, inversion and orthonormalising. Two threads run through the
 * tests. One is the combine mode, where 0 replaces the matrix, 1 applies the new transform before
 * it and 2 after it. The other is the type word, whose bits 0x3 mark orthonormal rows and 0x20000
 * an identity; the operations trust these bits to take shortcuts and must keep them true.
 */
#include <gtest/gtest.h>

#include "engine_fixture.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "gfx/core/math_cpu.h"
#include "gfx/core/math_matrix.h"
#include "gfx/core/vector.h"

namespace {

// Empties the error record after the start, so that the code a test reads is one it caused itself.
struct MatrixFixture : gfxtest::EngineFixture {
  void SetUp() override {
    EngineFixture::SetUp();
    StartEngine();
    gfxtest::TakeError();
  }
};

// The position is zero from the value initialisation; the type word has to be set by hand, or the
// identity shortcuts would not be taken.
GfxMatrix Identity() {
  GfxMatrix m{};
  m.right = {1, 0, 0};
  m.up = {0, 1, 0};
  m.at = {0, 0, 1};
  m.type = kGfxMatrixIdentityType;
  return m;
}

// The rows are neither unit length nor perpendicular, and the type word of 0 claims nothing, so
// operations have to take their general path. The determinant is 25.
GfxMatrix General() {
  GfxMatrix m{};
  m.right = {2, 1, 0};
  m.up = {0, 3, 1};
  m.at = {1, 0, 4};
  m.pos = {5, -6, 7};
  m.type = 0;
  return m;
}

// A tolerance of 0 demands equal values, for results that are copied or exact in float.
void ExpectRow(const GfxV3d& row, float x, float y, float z, float tol, const char* what) {
  EXPECT_NEAR(row.x, x, tol) << what;
  EXPECT_NEAR(row.y, y, tol) << what;
  EXPECT_NEAR(row.z, z, tol) << what;
}

TEST_F(MatrixFixture, CreateGivesIdentityAndDestroyAnswersOne) {
  GfxMatrix* m = GfxMatrixCreate();
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->type, 0x20003u);
  ExpectRow(m->right, 1, 0, 0, 0, "right");
  ExpectRow(m->pos, 0, 0, 0, 0, "pos");
  EXPECT_EQ(GfxMatrixDestroy(m), 1);
}

// The identity bit on either side makes the product a plain copy of the other operand. The pad
// word proves it: the ordinary path leaves pads unwritten, so 0xDEADBEEF could not reach the
// zeroed dst that way.
TEST_F(MatrixFixture, MultiplyIdentityShortcutCopiesOtherOperandWhole) {
  const GfxMatrix a = Identity();
  GfxMatrix b = General();
  b.type = 0x3;  // lies about its rows: copied as is
  b.pad2 = 0xDEADBEEFu;
  GfxMatrix dst{};
  GfxMatrixMultiply(&dst, &a, &b);
  EXPECT_EQ(std::memcmp(&dst, &b, sizeof(dst)), 0);
  GfxMatrixMultiply(&dst, &b, &a);
  EXPECT_EQ(std::memcmp(&dst, &b, sizeof(dst)), 0);
}

// Rows of a go through b: right (2, 1, 0) gives 2 * (0, 1, 0) + 1 * (-1, 0, 0) = (-1, 2, 0), and
// pos (5, -6, 7) gives (6, 5, 7) plus b.pos = (7, 7, 10). The type words are combined with a
// bitwise and, 0x3 & 0x1 = 0x1, so a property survives only if both factors have it.
TEST_F(MatrixFixture, MultiplyComputesRowsAndAndsTypeWords) {
  GfxMatrix a = General();
  a.type = 0x3;
  GfxMatrix b{};
  b.right = {0, 1, 0};
  b.up = {-1, 0, 0};
  b.at = {0, 0, 1};
  b.pos = {1, 2, 3};
  b.type = 0x1;
  for (GfxMatrixMultiplyFn fn : {&GfxMatrixMultiplyGeneric, &GfxX87MatrixMultiply}) {
    GfxMatrixSetMultiplyFunction(fn);
    GfxMatrix dst{};
    dst.pad1 = 0x1234u;
    GfxMatrixMultiply(&dst, &a, &b);
    ExpectRow(dst.right, -1, 2, 0, 0, "right");
    ExpectRow(dst.up, -3, 0, 1, 0, "up");
    ExpectRow(dst.at, 0, 1, 4, 0, "at");
    ExpectRow(dst.pos, 7, 7, 10, 0, "pos = a.pos through b");
    EXPECT_EQ(dst.type, 0x1u);
    EXPECT_EQ(dst.pad1, 0x1234u) << "pads are not written";
  }
  // The installed routine would otherwise stay the x87 one after this test.
  GfxMatrixSetMultiplyFunction(nullptr);
}

// Measuring sets or clears the bits of 0x20003 and keeps the others: 0x40000 becomes 0x60003 for
// an identity. Moving the position costs the identity bit but not the orthonormal ones, hence
// 0x40003.
TEST_F(MatrixFixture, UpdateFlagsMeasuresBits) {
  GfxMatrix m = Identity();
  m.type = 0x40000u;  // unrelated bit stays
  GfxMatrixUpdateFlags(&m, nullptr);
  EXPECT_EQ(m.type, 0x60003u);
  m.pos = {1, 0, 0};
  GfxMatrixUpdateFlags(&m, nullptr);
  EXPECT_EQ(m.type, 0x40003u);
  m = General();
  GfxMatrixUpdateFlags(&m, nullptr);
  EXPECT_EQ(m.type, 0u);
  // The errors of this matrix are 29 for orthogonality, 353 for normality and 127 against the
  // identity. Limits of 1000 let it pass as an identity, so a caller's tolerances decide what the
  // bits mean.
  const float loose[3] = {1000.0f, 1000.0f, 1000.0f};
  GfxMatrixUpdateFlags(&m, loose);
  EXPECT_EQ(m.type, 0x20003u);
  GfxMatrixMarkChanged(&m);
  EXPECT_EQ(m.type, 0u);
}

TEST_F(MatrixFixture, Measures) {
  const GfxMatrix m = General();
  EXPECT_FLOAT_EQ(GfxMatrixDeterminant(&m), 25.0f);  // 2*(12-0) - 1*(0-1) + 0
  // Sum of the squared dot products of the row pairs: right . at = 2, up . at = 4, right . up = 3.
  EXPECT_FLOAT_EQ(GfxMatrixOrthogonalityError(&m), 4.0f + 16.0f + 9.0f);
  // Sum of the squares of (squared length - 1): the squared lengths are 5, 10 and 17, giving 4, 9
  // and 16 before squaring.
  EXPECT_FLOAT_EQ(GfxMatrixNormalityError(&m), 16.0f + 81.0f + 256.0f);
  // Sum of the squared differences from the identity, row by row; right differs by (1, 1, 0) and
  // at by (1, 0, 3).
  EXPECT_FLOAT_EQ(GfxMatrixIdentityError(&m), (1 + 1) + (4 + 1) + (1 + 9) + (25 + 36 + 49));
}

// An axis of length 2 must give the same rotation as a unit one. The result is orthonormal but no
// identity, so the type word ends as 3.
TEST_F(MatrixFixture, RotateNinetyAboutUnnormalisedZ) {
  GfxMatrix m = Identity();
  const GfxV3d axis{0, 0, 2};
  EXPECT_EQ(GfxMatrixRotate(&m, &axis, 90.0f, 0), &m);
  ExpectRow(m.right, 0, 1, 0, 1e-6f, "right");
  ExpectRow(m.up, -1, 0, 0, 1e-6f, "up");
  ExpectRow(m.at, 0, 0, 1, 1e-6f, "at");
  EXPECT_EQ(m.type, 3u);
}

TEST_F(MatrixFixture, RotateCombineOrder) {
  const GfxV3d z{0, 0, 1};
  // Translate then rotate (post): the position turns with the rotation.
  GfxMatrix post = Identity();
  const GfxV3d t{1, 0, 0};
  GfxMatrixTranslate(&post, &t, 0);
  GfxMatrixRotate(&post, &z, 90.0f, 2);
  ExpectRow(post.pos, 0, 1, 0, 1e-6f, "post-concatenated rotation moves the position");
  EXPECT_EQ(post.type, 3u);
  // Pre: the rotation applies first, the position stays.
  GfxMatrix pre = Identity();
  GfxMatrixTranslate(&pre, &t, 0);
  GfxMatrixRotate(&pre, &z, 90.0f, 1);
  ExpectRow(pre.pos, 1, 0, 0, 1e-6f, "pre-concatenated rotation keeps the position");
  ExpectRow(pre.right, 0, 1, 0, 1e-6f, "right");
}

// The two entry points answer a bad mode differently: GfxMatrixRotate still returns the matrix,
// GfxMatrixRotateUnitAxis returns null. A caller of the first can tell the failure only from the
// error record.
TEST_F(MatrixFixture, RotateInvalidModeAnswersMatrixUnchanged) {
  GfxMatrix m = General();
  const GfxMatrix before = m;
  const GfxV3d z{0, 0, 1};
  EXPECT_EQ(GfxMatrixRotate(&m, &z, 30.0f, 3), &m);
  EXPECT_EQ(std::memcmp(&m, &before, sizeof(m)), 0);
  EXPECT_EQ(gfxtest::TakeError().m_i32Code, static_cast<std::int32_t>(0x80000003u));
  const GfxV3d unit{0, 0, 1};
  EXPECT_EQ(GfxMatrixRotateUnitAxis(&m, &unit, 1.0f, 1.0f, -1), nullptr);
  EXPECT_EQ(gfxtest::TakeError().m_i32Code, static_cast<std::int32_t>(0x80000003u));
}

// The record keeps its first error until it is read, so it is emptied after each call; otherwise a
// later call that recorded nothing would go unnoticed.
TEST_F(MatrixFixture, InvalidCombineModeLeavesMatrixUntouched) {
  GfxMatrix m = General();
  const GfxMatrix before = m;
  const GfxV3d v{1, 2, 3};
  const GfxMatrix t = General();
  EXPECT_EQ(GfxMatrixScale(&m, &v, 3), nullptr);
  EXPECT_EQ(gfxtest::TakeError().m_i32Code, static_cast<std::int32_t>(0x80000003u));
  EXPECT_EQ(GfxMatrixTranslate(&m, &v, 3), nullptr);
  EXPECT_EQ(gfxtest::TakeError().m_i32Code, static_cast<std::int32_t>(0x80000003u));
  EXPECT_EQ(GfxMatrixTransform(&m, &t, 3), nullptr);
  EXPECT_EQ(gfxtest::TakeError().m_i32Code, static_cast<std::int32_t>(0x80000003u));
  EXPECT_EQ(std::memcmp(&m, &before, sizeof(m)), 0);
}

TEST_F(MatrixFixture, TranslateModes) {
  const GfxV3d z{0, 0, 1};
  const GfxV3d t{1, 2, 3};
  GfxMatrix m = Identity();
  GfxMatrixRotate(&m, &z, 90.0f, 0);
  // Writing the position directly leaves the type word at 3, which is still true because those
  // bits speak of the rows alone.
  m.pos = {10, 0, 0};
  GfxMatrix local = m;
  // The offset goes through the rows first: 1 * (0, 1, 0) + 2 * (-1, 0, 0) + 3 * (0, 0, 1) = (-2,
  // 1, 3), then the old position (10, 0, 0) is added.
  GfxMatrixTranslate(&local, &t, 1);
  ExpectRow(local.pos, 10 - 2, 1, 3, 1e-6f, "mode 1 moves along the rotated axes");
  EXPECT_EQ(local.type, 3u);
  GfxMatrix world = m;
  GfxMatrixTranslate(&world, &t, 2);
  ExpectRow(world.pos, 11, 2, 3, 0, "mode 2 adds t unchanged");
  GfxMatrix fresh = General();
  // A stale identity bit, to show that mode 0 rewrites the type word along with the rows and does
  // not merely add bits.
  fresh.type = 0x20000u;
  GfxMatrixTranslate(&fresh, &t, 0);
  ExpectRow(fresh.right, 1, 0, 0, 0, "mode 0 identity rows");
  ExpectRow(fresh.pos, 1, 2, 3, 0, "mode 0 position");
  EXPECT_EQ(fresh.type, 3u);
}

// Scaled rows are no longer of unit length, so 0x60003 drops to 0x40000 and only the unrelated bit
// stays.
TEST_F(MatrixFixture, ScaleModesClearTypeBits) {
  const GfxV3d s{2, 3, 4};
  for (std::int32_t mode = 0; mode < 3; ++mode) {
    GfxMatrix m = Identity();
    m.type = 0x60003u;
    m.pos = {1, 1, 1};
    ASSERT_EQ(GfxMatrixScale(&m, &s, mode), &m);
    EXPECT_EQ(m.type, 0x40000u) << "mode " << mode;
    ExpectRow(m.right, 2, 0, 0, 0, "right");
    ExpectRow(m.at, 0, 0, 4, 0, "at");
    // Mode 0 throws the old position away, mode 1 scales before the matrix and leaves it at 1,
    // mode 2 scales it to 1 * 2 = 2.
    const float px = mode == 0 ? 0.0f : mode == 1 ? 1.0f : 2.0f;
    EXPECT_EQ(m.pos.x, px) << "mode " << mode;
  }
}

TEST_F(MatrixFixture, TransformModesAndShortcuts) {
  const GfxMatrix id = Identity();
  const GfxMatrix g = General();
  GfxMatrix m = Identity();
  GfxMatrixTransform(&m, &g, 1);
  EXPECT_EQ(std::memcmp(&m, &g, sizeof(m)), 0) << "identity m takes t";
  GfxMatrixTransform(&m, &id, 2);
  EXPECT_EQ(std::memcmp(&m, &g, sizeof(m)), 0) << "identity t leaves m";

  GfxMatrix rot = Identity();
  const GfxV3d z{0, 0, 1};
  GfxMatrixRotate(&rot, &z, 90.0f, 0);
  GfxMatrix post = g;
  GfxMatrixTransform(&post, &rot, 2);
  GfxMatrix expected{};
  // The portable product serves as reference with tolerance 0, so the operand order and the
  // arithmetic both have to match.
  GfxMatrixMultiplyGeneric(&expected, &g, &rot);
  ExpectRow(post.pos, expected.pos.x, expected.pos.y, expected.pos.z, 0, "post = m x t");
  EXPECT_EQ(post.type, 0u);
  GfxMatrix pre = g;
  GfxMatrixTransform(&pre, &rot, 1);
  GfxMatrixMultiplyGeneric(&expected, &rot, &g);
  ExpectRow(pre.right, expected.right.x, expected.right.y, expected.right.z, 0, "pre = t x m");
}

TEST_F(MatrixFixture, InvertOrthonormalIsTranspose) {
  GfxMatrix m = Identity();
  const GfxV3d z{0, 0, 1};
  GfxMatrixRotate(&m, &z, 90.0f, 0);
  m.pos = {1, 2, 3};
  GfxMatrix inv{};
  // Type 3 allows the transpose in place of a division by the determinant. With rows (0, 1, 0),
  // (-1, 0, 0), (0, 0, 1) and pos (1, 2, 3) the new position has to be (-2, 1, -3), which brings
  // pos back to the origin.
  GfxMatrixInvert(&inv, &m);
  EXPECT_EQ(inv.type, 3u);
  ExpectRow(inv.right, m.right.x, m.up.x, m.at.x, 0, "transpose");
  GfxV3d p = m.pos;
  GfxV3dTransformPoint(&p, &p, &inv);
  ExpectRow(p, 0, 0, 0, 1e-6f, "inverse maps the position to the origin");
}

TEST_F(MatrixFixture, InvertGeneralAndSingular) {
  const GfxMatrix g = General();
  GfxMatrix inv{};
  GfxMatrixInvert(&inv, &g);
  EXPECT_EQ(inv.type, 0u);
  GfxMatrix product{};
  GfxMatrixMultiplyGeneric(&product, &g, &inv);
  ExpectRow(product.right, 1, 0, 0, 1e-6f, "right");
  ExpectRow(product.up, 0, 1, 0, 1e-6f, "up");
  ExpectRow(product.pos, 0, 0, 0, 1e-5f, "pos");

  // The second row is twice the first, so the determinant is 0 and there is no inverse; the result
  // is then left undivided.
  GfxMatrix s{};
  s.right = {1, 2, 3};
  s.up = {2, 4, 6};
  s.at = {0, 0, 1};
  s.type = 0;
  ASSERT_EQ(GfxMatrixDeterminant(&s), 0.0f);
  GfxMatrixInvert(&inv, &s);
  // Adjugate unscaled: column 0 = up x at = (4, -2, 0).
  ExpectRow(inv.right, 4, -2, 0, 0, "right");
  // Column 1 is at x right = (-2, 1, 0); column 2 is right x up, which is 0 because the two are
  // parallel.
  ExpectRow(inv.up, -2, 1, 0, 0, "up");
  ExpectRow(inv.at, 0, 0, 0, 0, "at");
  EXPECT_EQ(inv.type, 0u);

  GfxMatrix idIn = Identity();
  idIn.pos = {9, 9, 9};  // the identity bit wins over the rows
  GfxMatrixInvert(&inv, &idIn);
  EXPECT_EQ(std::memcmp(&inv, &idIn, sizeof(inv)), 0);
}

// One row keeps its direction and the others are rebuilt from cross products. Here right is zero,
// so up is kept: up x at = (1, 0, -0.5), which scales to (2, 0, -1) / sqrt 5. Source and
// destination are the same matrix.
TEST_F(MatrixFixture, OrthoNormalizeChoosesKeptRow) {
  GfxMatrix m{};
  m.right = {0, 0, 0};
  m.up = {0, 2, 0};
  m.at = {0.5f, 0, 1};
  m.pos = {4, 5, 6};
  m.type = 0x20000u;
  GfxMatrixOrthoNormalize(&m, &m);
  ExpectRow(m.up, 0, 1, 0, 1e-4f, "up kept");
  const float c = 2.0f / std::sqrt(5.0f), s = 1.0f / std::sqrt(5.0f);
  ExpectRow(m.right, c, 0, -s, 2e-4f, "right = up x at");
  ExpectRow(m.at, s, 0, c, 2e-4f, "at = right x up");
  ExpectRow(m.pos, 4, 5, 6, 0, "position copied");
  EXPECT_EQ(m.type, 3u);

  // All rows present: at . up is the smallest product, so up is kept.
  GfxMatrix skew{};
  skew.right = {1, 0, 0};
  skew.up = {0.1f, 1, 0};
  skew.at = {0.1f, 0, 1};
  GfxMatrix out{};
  GfxMatrixOrthoNormalize(&out, &skew);
  const float k = 1.0f / std::sqrt(1.01f);
  ExpectRow(out.up, 0.1f * k, k, 0, 2e-4f, "up kept");
  EXPECT_NEAR(GfxMatrixOrthogonalityError(&out), 0.0f, 1e-6f);

  // Right and up already perpendicular, at leaning on both equally: keep right.
  GfxMatrix lean{};
  // The products are right . up = 0 and 0.3 for the other two pairs, so the perpendicular pair
  // wins and its first row stays.
  lean.right = {1, 0, 0};
  lean.up = {0, 1, 0};
  lean.at = {0.3f, 0.3f, 1};
  GfxMatrixOrthoNormalize(&out, &lean);
  ExpectRow(out.right, 1, 0, 0, 2e-4f, "right kept");
  ExpectRow(out.at, 0, 0, 1, 2e-4f, "at = right x up");
}

}  // namespace
