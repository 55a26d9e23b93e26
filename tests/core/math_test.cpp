/*
 * Checks the scalar, vector, matrix and bit helpers of the math core against small hand-computed
 * values. Vector results go through ExpectVec, and most matrix cases start from IdentityMatrix, so
 * the rows after one call show that call's effect directly. Many cases also read the matrix type
 * word, which records what is known about the rows and has to be lowered whenever a change makes
 * such a claim untrue. The save case sends a matrix through a memory stream and back.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "core/math/math.h"
#include "core/math/math_convert.h"
#include "core/io/stream_memory.h"
#include "gfx/core/math_matrix.h"
#include "gfx/core/vector.h"
#include "tests/support/gfx_math_fixture.h"

namespace {

using MathFixture = playcore_test::GfxMathTest;

// A tolerance of 0 asks for exact equality, which suits small integers and copied values;
// rotations pass a small tolerance because sine and cosine round.
void ExpectVec(const GfxV3d& v, float x, float y, float z, float tol, const char* what) {
  EXPECT_NEAR(v.x, x, tol) << what;
  EXPECT_NEAR(v.y, y, tol) << what;
  EXPECT_NEAR(v.z, z, tol) << what;
}

CKMatrix IdentityMatrix() {
  CKMatrix m{};
  MatrixSetIdentity(&m);
  return m;
}

TEST(FloatToInt32, DefinedForEveryInput) {
  struct Case {
    float in;
    std::int32_t out;
  };
  // In-range values lose their fraction toward zero. 2147483520 is the largest float below 2^31;
  // the next one, 2^31 itself, is out of range and answers INT32_MIN, as do the infinities and
  // NaN.
  const Case cases[] = {
      {0.0f, 0},
      {2.9f, 2},
      {-2.9f, -2},
      {2147483520.0f, 2147483520},
      {-2147483648.0f, INT32_MIN},
      {2147483648.0f, INT32_MIN},
      {-3e9f, INT32_MIN},
      {std::numeric_limits<float>::infinity(), INT32_MIN},
      {-std::numeric_limits<float>::infinity(), INT32_MIN},
      {std::numeric_limits<float>::quiet_NaN(), INT32_MIN},
  };
  for (const Case& c : cases) EXPECT_EQ(FloatToInt32(c.in), c.out) << c.in;
  // As doubles these two still fit once the fraction is dropped, so they give the limits by
  // truncation and not through the out-of-range answer.
  EXPECT_EQ(FloatToInt32(-2147483648.9), INT32_MIN);
  EXPECT_EQ(FloatToInt32(2147483647.9), INT32_MAX);
  EXPECT_EQ(FloatToInt32(std::numeric_limits<double>::quiet_NaN()), INT32_MIN);
  // 300 is 256 + 44, so the low byte is 44.
  EXPECT_EQ(static_cast<std::uint8_t>(FloatToInt32(300.0f)), 44) << "narrow results keep the low bits";
}

TEST_F(MathFixture, VectorOperations) {
  CKVector3 v{1, 2, 3};
  const CKVector3 w{4, 5, 6};
  EXPECT_EQ(AccumulateVector3(&v, &w), &v);
  ExpectVec(v, 5, 7, 9, 0, "accumulate");
  AddScaledVector3(&v, &w, -1.0f);
  ExpectVec(v, 1, 2, 3, 0, "add scaled");
  CKVector3 out;
  // The factor applies to the last vector, not to v: 1 + 2 * 4 = 9, 2 + 2 * 5 = 12, 3 + 2 * 6 =
  // 15.
  MultiplyAddVector3(&out, &v, 2.0f, &w);
  ExpectVec(out, 9, 12, 15, 0, "multiply add");
  GetVector3Difference(&out, &w, &v);
  ExpectVec(out, 3, 3, 3, 0, "difference");
  // Unlike AccumulateVector3 and NegateVector3, which return their output, this returns the input
  // pointer, so a chained call would go on with the unscaled vector.
  EXPECT_EQ(ScaleVector3(&out, &v, 3.0f), &v) << "answers the source";
  ExpectVec(out, 3, 6, 9, 0, "scale");
  Vec3Scale(&out, 0.5f);
  ExpectVec(out, 1.5f, 3, 4.5f, 0, "scale in place");
  EXPECT_EQ(NegateVector3(&out, &out), &out);
  ExpectVec(out, -1.5f, -3, -4.5f, 0, "negate");
  CKVector3 c = v;
  CrossVector3(&c, &c, &w);  // output aliasing an input
  ExpectVec(c, 2 * 6 - 3 * 5, 3 * 4 - 1 * 6, 1 * 5 - 2 * 4, 0, "cross");
  const CKVector3 e{0, 3, 4};
  EXPECT_NEAR(GetVector3Length(&e), 5.0f, 1e-3f);
  const CKVector3 origin{0, 0, 0};
  EXPECT_NEAR(Vec3Distance(&e, &origin), 5.0f, 1e-3f);
  CKVector3 copy{9, 9, 9};
  copy.CopyFrom(&w);
  ExpectVec(copy, 4, 5, 6, 0, "copy");
  copy.DivideBy(2.0f);
  ExpectVec(copy, 2, 2.5f, 3, 0, "divide");
}

TEST_F(MathFixture, NormalizeVector3) {
  CKVector3 v{0, 3, 4};
  // The return value is the length before scaling. A zero vector gives 0 and is left as it is, so
  // a caller can detect it from the result.
  const float len = NormalizeVector3(&v);
  EXPECT_NEAR(len, 5.0f, 1e-3f);
  ExpectVec(v, 0, 0.6f, 0.8f, 2e-4f, "unit");
  CKVector3 zero{0, 0, 0};
  EXPECT_EQ(NormalizeVector3(&zero), 0.0f);
  ExpectVec(zero, 0, 0, 0, 0, "zero stays");
}

TEST_F(MathFixture, MatrixRowSettersMaintainTypeWord) {
  CKMatrix m = IdentityMatrix();
  m.pad1 = 77;
  const CKVector3 v{1, 2, 3};
  // Moving the position ends the identity claim, 0x20000, but leaves the rows alone, so the low
  // bits 3 stay. Replacing a single row below could break any claim, so the word drops to 0.
  SetMatrixPos(&m, &v);
  EXPECT_EQ(m.type, 3u);
  EXPECT_EQ(MatrixGetPosition(&m), &m.pos);
  SetMatrixRight(&m, &v);
  EXPECT_EQ(m.type, 0u);
  m.type = 0x20003;
  // Scaled axes remain perpendicular but lose unit length, so of 0x20003 only bit 2 survives.
  MatrixScaleAxes(&m, 2, 2, 2);
  EXPECT_EQ(m.type, 2u) << "the orthogonal bit stays";
  m.type = 0x20003;
  CKMatrix sum{};
  sum.type = 0x20003;
  sum.Add(&m, &m);
  EXPECT_EQ(sum.type, 2u);
  // m.pos is still 1, 2, 3 here, so the doubled sum also shows that scaling the axes left the
  // position alone.
  ExpectVec(sum.pos, 2, 4, 6, 0, "sum");
  MatrixSetIdentity(&m);
  EXPECT_EQ(m.type, 0x20003u);
  EXPECT_EQ(m.pad1, 77u) << "pads untouched";
  CKMatrix copy{};
  CopyMatrix(&copy, &m);
  EXPECT_EQ(std::memcmp(&copy, &m, sizeof(m)), 0);
}

TEST_F(MathFixture, AxisRotationRollAndYaw) {
  CKMatrix m = IdentityMatrix();
  m.pos = CKVector3{1, 2, 3};
  // The selector picks the axis: 0 is z, 1 is y and 2 is x, with the angle in radians. The rows
  // are rebuilt on each call, not combined: after the first two turns, a combined x turn would not
  // give up = 0, 0, 1.
  m.SetAxisRotation(0, static_cast<float>(M_PI / 2));
  ExpectVec(m.right, 0, 1, 0, 1e-6f, "about z right");
  ExpectVec(m.up, -1, 0, 0, 1e-6f, "about z up");
  ExpectVec(m.pos, 1, 2, 3, 0, "position untouched");
  EXPECT_EQ(m.type, 3u);
  m.SetAxisRotation(1, static_cast<float>(M_PI / 2));
  ExpectVec(m.at, 1, 0, 0, 1e-6f, "about y at");
  m.SetAxisRotation(2, static_cast<float>(M_PI / 2));
  ExpectVec(m.up, 0, 0, 1, 1e-6f, "about x up");
  m.type = 0;
  m.SetAxisRotation(7, 1.0f);
  EXPECT_EQ(m.type, 3u) << "unknown selector changes only the type word";
  ExpectVec(m.up, 0, 0, 1, 1e-6f, "rows unchanged");

  CKMatrix r = IdentityMatrix();
  // Roll takes degrees and turns the opposite way to selector 0 above: right goes to -y here and
  // to +y there. Yaw turns the same way as selector 1.
  r.Roll(90.0f);
  ExpectVec(r.right, 0, -1, 0, 1e-6f, "roll right");
  ExpectVec(r.up, 1, 0, 0, 1e-6f, "roll up");
  EXPECT_EQ(r.type, 3u);
  CKMatrix y = IdentityMatrix();
  y.Yaw(90.0f);
  ExpectVec(y.right, 0, 0, -1, 1e-6f, "yaw right");
  ExpectVec(y.at, 1, 0, 0, 1e-6f, "yaw at");
}

TEST_F(MathFixture, RotateAboutPointAndKeepPosition) {
  const CKVector3 z{0, 0, 1};
  const CKVector3 pivot{1, 0, 0};
  CKMatrix m = IdentityMatrix();
  m.pos = CKVector3{2, 0, 0};
  m.type = 3;
  // The offset from the pivot is 2 - 1 = 1 along x; turned by 90 degrees it points along y, and
  // adding the pivot back gives 1, 1, 0.
  m.RotateAboutPoint(&pivot, &z, 90.0f);
  ExpectVec(m.pos, 1, 1, 0, 1e-6f, "rotated about the pivot");
  ExpectVec(m.right, 0, 1, 0, 1e-6f, "rows turned");
  CKMatrix k = IdentityMatrix();
  k.pos = CKVector3{5, 6, 7};
  k.RotateKeepPosition(&z, 90.0f);
  ExpectVec(k.pos, 5, 6, 7, 0, "position kept");
  ExpectVec(k.right, 0, 1, 0, 1e-6f, "rows turned");
  // The rows have turned, so a leftover identity bit would be a false claim.
  EXPECT_EQ(k.type & 0x20000u, 0u);
}

TEST_F(MathFixture, OrientationBuilders) {
  const CKVector3 x{1, 0, 0};
  const CKVector3 y{0, 1, 0};
  const CKVector3 z{0, 0, 1};
  struct Case {
    // The second argument is not the axis that ends the method's name: SetOrientationUpAt gets y
    // and x, and z comes out as at. Swapping the arguments to match the names would break the
    // table.
    bool (CKMatrix::*build)(const CKVector3*, const CKVector3*);
    const CKVector3* a;
    const CKVector3* b;
  };
  // Each builder on the standard axes gives the identity rotation.
  const Case cases[] = {
      {&CKMatrix::SetOrientationRight, &x, &y},  {&CKMatrix::SetOrientationUpAt, &y, &x},
      {&CKMatrix::SetOrientationUpRight, &y, &z}, {&CKMatrix::SetOrientationAtUp, &z, &x},
      {&CKMatrix::SetOrientationAtRight, &z, &y},
  };
  for (const Case& c : cases) {
    // The rows start at zero, so a builder that forgets to write one fails the checks below.
    CKMatrix m{};
    m.pos = CKVector3{4, 5, 6};
    ASSERT_TRUE((m.*c.build)(c.a, c.b));
    ExpectVec(m.right, 1, 0, 0, 1e-4f, "right");
    ExpectVec(m.up, 0, 1, 0, 1e-4f, "up");
    ExpectVec(m.at, 0, 0, 1, 1e-4f, "at");
    ExpectVec(m.pos, 4, 5, 6, 0, "position untouched");
    EXPECT_EQ(m.type, 3u);
  }
  CKMatrix m = IdentityMatrix();
  // Nearly parallel vectors span no reliable plane: x cross near is 0, 0, 0.1. The builder refuses
  // and must not have touched the matrix by then.
  const CKVector3 near{1, 0.1f, 0};
  EXPECT_FALSE(m.SetOrientationRight(&x, &near)) << "squared cross length 0.01";
  EXPECT_EQ(m.type, 0x20003u) << "unchanged";
  const CKVector3 longAxis{2, 0, 0};
  ASSERT_TRUE(m.SetOrientationRight(&longAxis, &y));
  ExpectVec(m.right, 2, 0, 0, 0, "the primary axis is kept as given");
}

TEST_F(MathFixture, TransformsStridedAndInverse) {
  CKMatrix m = IdentityMatrix();
  const CKVector3 z{0, 0, 1};
  m.SetRotationDegrees(&z, 90.0f);
  m.pos = CKVector3{10, 0, 0};
  struct Vertex {
    float p[3];
    std::uint32_t colour;
  };
  const Vertex in[2] = {{{1, 0, 0}, 1}, {{0, 1, 0}, 2}};
  float out[2][3] = {};
  // The strides differ: 16 bytes per source vertex, to step over colour, and 12 per result. The
  // returned pointer is the source advanced by two strides, so a caller can continue from there.
  const void* end = m.TransformPointsStrided(out, 12, in, sizeof(Vertex), 2);
  EXPECT_EQ(end, static_cast<const void*>(in + 2));
  EXPECT_NEAR(out[0][0], 10.0f, 1e-6f);
  EXPECT_NEAR(out[0][1], 1.0f, 1e-6f);
  EXPECT_NEAR(out[1][0], 9.0f, 1e-6f);
  // Vectors ignore the position: x is 0 here where the point gave 10.
  m.TransformVectorsStrided(out, 12, in, sizeof(Vertex), 1);
  EXPECT_NEAR(out[0][0], 0.0f, 1e-6f);

  CKVector3 pts[2] = {{1, 2, 3}, {-4, 5, 6}};
  CKVector3 moved[2];
  m.TransformPoints(moved, pts, 2);
  CKVector3 back[2];
  m.InverseTransformPoints(back, moved, 2);
  ExpectVec(back[1], -4, 5, 6, 1e-5f, "inverse transform");
  m.TransformVectors(moved, pts, 2);
  m.InverseRotateVectors(back, moved, 2);
  ExpectVec(back[0], 1, 2, 3, 1e-5f, "inverse rotate");
}

TEST_F(MathFixture, MatrixComposition) {
  CKMatrix a = IdentityMatrix();
  const CKVector3 z{0, 0, 1};
  a.SetRotationDegrees(&z, 90.0f);
  CKMatrix b = IdentityMatrix();
  b.pos = CKVector3{1, 0, 0};
  b.type = 3;
  CKMatrix ab{};
  ab.Multiply(&a, &b);
  CKMatrix post = a;
  post.PostTransform(&b);
  // Compared bit for bit, so the in-place forms must give identical values to Multiply and not
  // merely close ones. PostTransform puts its argument on the right, PreTransform on the left.
  EXPECT_EQ(std::memcmp(&ab.right, &post.right, 48), 0);
  CKMatrix pre = b;
  pre.PreTransform(&a);
  EXPECT_EQ(std::memcmp(&ab.right, &pre.right, 48), 0);
  CKMatrix inv{};
  inv.Invert(&ab);
  CKMatrix back{};
  back.Multiply(&ab, &inv);
  ExpectVec(back.pos, 0, 0, 0, 1e-6f, "m x m^-1");
  CKMatrix skew = a;
  // After the quarter turn right is 0, 1, 0, so this up is nearly parallel to right, a much
  // harsher input than a slight skew.
  skew.up = CKVector3{0.1f, 1, 0};
  skew.Orthonormalize();
  EXPECT_NEAR(GfxMatrixOrthogonalityError(&skew), 0.0f, 1e-6f);
  CKMatrix* created = CKMatrix::Create();
  ASSERT_NE(created, nullptr);
  EXPECT_EQ(created->type, 0x20003u);
  CKMatrix::Destroy(created);
}

TEST_F(MathFixture, MatrixSaveRewritesTypeWordAndLoadRestores) {
  CKMatrix m{};
  m.right = CKVector3{2, 0, 0};
  m.up = CKVector3{0, 1, 0};
  m.at = CKVector3{0, 0, 1};
  m.pos = CKVector3{1, 2, 3};
  m.type = 0x20003;  // claims identity; the rows are not
  m.pad3 = 0xAABBCCDDu;
  CKMemoryBlock block;
  ASSERT_TRUE(block.Init(16, 16));
  CKMemoryStream writer;
  ASSERT_TRUE(writer.Open(&block, 0, 0));
  ASSERT_TRUE(m.Save(&writer));
  ASSERT_EQ(block.GetSize(), 64);
  const std::uint8_t* bytes = block.GetData();
  // The right row has length 2, so the rows are perpendicular but not of unit length, and 3 would
  // be wrong.
  EXPECT_EQ(bytes[12], 0x02) << "type word measured again: orthogonal only";
  EXPECT_EQ(bytes[0], 0x00);
  EXPECT_EQ(bytes[3], 0x40) << "2.0f little-endian";
  EXPECT_EQ(bytes[63], 0xAA) << "pad written as is";
  CKMemoryStream reader;
  ASSERT_TRUE(reader.Open(&block, 0, 0));
  CKMatrix loaded{};
  ASSERT_TRUE(loaded.Load(&reader));
  EXPECT_EQ(std::memcmp(&loaded, &m, sizeof(m)), 0);

  // 40 bytes are fewer than the 64 of a matrix. Load must notice before changing the matrix or
  // moving the stream.
  ASSERT_TRUE(block.SetSize(40));
  CKMemoryStream shortReader;
  ASSERT_TRUE(shortReader.Open(&block, 0, 0));
  CKMatrix untouched = IdentityMatrix();
  EXPECT_FALSE(untouched.Load(&shortReader));
  EXPECT_EQ(untouched.type, 0x20003u);
  EXPECT_EQ(shortReader.Tell(), 0) << "nothing consumed";
}

TEST(MathBits, SetBitAndFields) {
  std::uint32_t w = 0xFFFFFFFFu;
  SetBit(&w, 3, 0);
  EXPECT_EQ(w, 0xFFFFFFF7u);
  // 35 modulo 32 is 3, so this restores the bit cleared above.
  SetBit(&w, 35, 1);  // n modulo 32
  EXPECT_EQ(w, 0xFFFFFFFFu);
  std::uint8_t b = 0;
  SetByteBit(&b, 7, 1);
  EXPECT_EQ(b, 0x80);
  SetByteBit(&b, 9, 1);
  EXPECT_EQ(b, 0x80) << "bits above the byte fall off";
  std::uint32_t f = 0xFFFFFFFFu;
  // Bits 4 to 7 are cleared first and then 5 << 4 = 0x50 is put in, which turns the low byte 0xFF
  // into 0x5F.
  SetBitField(&f, 0x5, 4, 4);
  EXPECT_EQ(f, 0xFFFFFF5Fu);
  SetBitField(&f, 0x1F, 0, 4);  // the value is not masked
  EXPECT_EQ(f, 0xFFFFFF5Fu | 0x1F);
}

}  // namespace
