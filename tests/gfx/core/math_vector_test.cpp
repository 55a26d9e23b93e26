/*
 * Checks the table-based square roots, vector length and normalising, the error record, and the
 * routines that transform points and directions. The roots come from tables made when the vector
 * module opens, so most tests run on a started engine. The last test opens the module itself in
 * order to let an allocation fail. Transform calls go through replaceable routines, and a test
 * that swaps one puts the portable set back.
 */
#include <gtest/gtest.h>

#include "engine_fixture.h"

#include <bit>
#include <cmath>
#include <cstdint>

#include "gfx/core/math_matrix.h"
#include "gfx/core/vector.h"

namespace {

struct VectorFixture : gfxtest::EngineFixture {
  void SetUp() override {
    EngineFixture::SetUp();
    StartEngine();
    gfxtest::TakeError();
  }
  // Reading empties the whole record, so code and module have to be fetched together; a second
  // call would find nothing.
  static std::int32_t TakeErrorCode(std::int32_t* module = nullptr) {
    const GfxError error = gfxtest::TakeError();
    if (module) *module = error.m_i32Module;
    return error.m_i32Code;
  }
};

// Negative input gives the root of its size, so -4 answers 2 and 0.5. Zero answers 0 for the
// inverse as well, not infinity.
TEST_F(VectorFixture, TableRootsExactCases) {
  struct Case {
    float x, sqrt, invSqrt;
  };
  const Case cases[] = {
      {4.0f, 2.0f, 0.5f},   {16.0f, 4.0f, 0.25f}, {1.0f, 1.0f, 1.0f},
      {0.25f, 0.5f, 2.0f},  {0.0f, 0.0f, 0.0f},   {-4.0f, 2.0f, 0.5f},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GfxSqrt(c.x), c.sqrt) << "sqrt of " << c.x;
    EXPECT_EQ(GfxInvSqrt(c.x), c.invSqrt) << "inverse sqrt of " << c.x;
  }
  EXPECT_EQ(GfxSqrt(2.0f), static_cast<float>(std::sqrt(2.0))) << "nearest float to sqrt 2";
}

TEST_F(VectorFixture, TableRootsRelativeErrorBound) {
  // Walk normal floats over many octaves, including mantissas that round up
  // into the next exponent.
  for (std::uint32_t bits = 0x00800000u; bits < 0x7F000000u; bits += 0x0001F3E1u) {
    const float x = std::bit_cast<float>(bits);
    const double s = std::sqrt(static_cast<double>(x));
    // Dividing by the true root turns the error into a relative one, so a single bound serves tiny
    // and huge values alike.
    EXPECT_NEAR(GfxSqrt(x) / s, 1.0, 1.3e-4) << x;
    EXPECT_NEAR(GfxInvSqrt(x) * s, 1.0, 1.3e-4) << x;
  }
}

TEST_F(VectorFixture, LengthAndNormalize) {
  // A 3-4-5 triangle: length 5 and unit vector (0.6, 0, 0.8). The tolerances are wide because the
  // roots are approximate.
  const GfxV3d v{3.0f, 0.0f, 4.0f};
  EXPECT_NEAR(GfxV3dLength(&v), 5.0f, 5.0f * 1.3e-4f);
  GfxV3d n = v;
  const float len = GfxV3dNormalize(&n, &n);
  EXPECT_NEAR(len, 5.0f, 1e-3f);
  EXPECT_NEAR(n.x, 0.6f, 1e-4f);
  EXPECT_NEAR(n.z, 0.8f, 1e-4f);
  // 0x80000000 is the code read from an empty record.
  EXPECT_EQ(TakeErrorCode(), static_cast<std::int32_t>(0x80000000u)) << "no error for a normal vector";

  const float v2[2] = {0.0f, -2.0f};
  float n2[2];
  EXPECT_NEAR(GfxV2dNormalize(n2, v2), 2.0f, 1e-3f);
  EXPECT_EQ(n2[0], 0.0f);
  EXPECT_NEAR(n2[1], -1.0f, 1e-4f);
}

TEST_F(VectorFixture, NormalizeZeroVectorRecordsError25) {
  const GfxV3d zero{0.0f, 0.0f, 0.0f};
  // Filled with 7 so that the zeros below show the output was written and not merely left alone.
  GfxV3d out{7.0f, 7.0f, 7.0f};
  EXPECT_EQ(GfxV3dNormalize(&out, &zero), 0.0f);
  EXPECT_EQ(out.x, 0.0f);
  EXPECT_EQ(out.y, 0.0f);
  EXPECT_EQ(out.z, 0.0f);
  std::int32_t module = 0;
  EXPECT_EQ(TakeErrorCode(&module), 25);
  EXPECT_EQ(module, 1);

  const float z2[2] = {0.0f, 0.0f};
  float o2[2] = {1.0f, 1.0f};
  EXPECT_EQ(GfxV2dNormalize(o2, z2), 0.0f);
  EXPECT_EQ(o2[0], 0.0f);
  EXPECT_EQ(TakeErrorCode(), 25);
}

// The bad scale mode records first, so error 25 of the zero vector is dropped. A caller that wants
// to know about one call has to empty the record before it.
TEST_F(VectorFixture, FirstErrorStaysUntilRead) {
  const GfxV3d zero{0.0f, 0.0f, 0.0f};
  GfxV3d out;
  GfxMatrix m{};
  const GfxV3d s{1.0f, 1.0f, 1.0f};
  EXPECT_EQ(GfxMatrixScale(&m, &s, 3), nullptr);
  GfxV3dNormalize(&out, &zero);
  // Starts at -1 so that a module of 0 is known to have been written.
  std::int32_t module = -1;
  EXPECT_EQ(TakeErrorCode(&module), static_cast<std::int32_t>(0x80000003u));
  EXPECT_EQ(module, 0) << "common codes are stored with module 0";
  EXPECT_EQ(TakeErrorCode(), static_cast<std::int32_t>(0x80000000u)) << "reading clears the record";
}

GfxMatrix SampleMatrix() {
  GfxMatrix m{};
  m.right = {0.0f, 1.0f, 0.0f};
  m.type = 0xFFFFFFFFu;  // must never enter the arithmetic
  m.up = {-2.0f, 0.0f, 0.0f};
  m.pad1 = 0x7FC00000u;  // NaN pattern in the pads
  m.at = {0.0f, 0.5f, 3.0f};
  m.pad2 = 0x7FC00000u;
  m.pos = {10.0f, 20.0f, 30.0f};
  m.pad3 = 0x7FC00000u;
  return m;
}

TEST_F(VectorFixture, PortableTransformsPointsAndDirections) {
  const GfxMatrix m = SampleMatrix();
  GfxV3d pts[2] = {{1.0f, 2.0f, 3.0f}, {0.0f, 0.0f, 0.0f}};
  EXPECT_EQ(GfxV3dTransformPoints(pts, pts, 2, &m), pts);
  // (1,2,3): 1*(0,1,0) + 2*(-2,0,0) + 3*(0,0.5,3) + (10,20,30)
  EXPECT_EQ(pts[0].x, 6.0f);
  EXPECT_EQ(pts[0].y, 22.5f);
  EXPECT_EQ(pts[0].z, 39.0f);
  EXPECT_EQ(pts[1].x, 10.0f);

  // Directions leave out the position: the same (1, 2, 3) gives (-4, 2.5, 9), which is the point
  // result less (10, 20, 30).
  GfxV3d dir{1.0f, 2.0f, 3.0f};
  GfxV3dTransformVector(&dir, &dir, &m);
  EXPECT_EQ(dir.x, -4.0f);
  EXPECT_EQ(dir.y, 2.5f);
  EXPECT_EQ(dir.z, 9.0f);

  GfxV3d untouched{5.0f, 5.0f, 5.0f};
  GfxV3dTransformPoints(&untouched, &untouched, 0, &m);
  EXPECT_EQ(untouched.x, 5.0f) << "a count of 0 transforms nothing";
}

TEST_F(VectorFixture, SetTransformFunctionsNullRestoresPortable) {
  // The routine type is a plain function pointer, so the lambda cannot capture; the counter has to
  // be static for it to be reached.
  static int calls = 0;
  const auto counting = [](GfxV3d*, const GfxV3d*, const GfxMatrix*) -> GfxV3d* {
    ++calls;
    return nullptr;  // the wrapper answers dst whatever the routine answers
  };
  EXPECT_EQ(GfxVectorSetTransformFunctions(counting, nullptr, nullptr, nullptr), 1);
  const GfxMatrix m = SampleMatrix();
  GfxV3d v{};
  EXPECT_EQ(GfxV3dTransformPoint(&v, &v, &m), &v);
  EXPECT_EQ(calls, 1);
  // Four nulls select the portable routines again. Without this the counting lambda would stay
  // installed after the test.
  GfxVectorSetTransformFunctions(nullptr, nullptr, nullptr, nullptr);
  GfxV3dTransformFn point;
  GfxV3dTransformArrayFn points;
  GfxV3dTransformFn vector;
  GfxV3dTransformArrayFn vectors;
  GfxVectorGetTransformFunctions(&point, &points, &vector, &vectors);
  EXPECT_EQ(point, &GfxV3dTransformPointGeneric);
  EXPECT_EQ(vectors, &GfxV3dTransformVectorsGeneric);
}

}  // namespace

namespace {

// Leaves the engine unstarted by its own code, because the test has to bring up memory first and
// open the vector module by hand.
struct VectorOpenFixture : gfxtest::EngineFixture {};

TEST_F(VectorOpenFixture, TableAllocationFailureFailsTheOpen) {
  const GfxMemoryFunctions functions = gfxtest::CountingFunctions();
  ASSERT_EQ(GfxEngineInit(&functions, 0, 4096), 1);
  gfxtest::TakeError();
  // Taken after the engine start, so the comparison below covers only what the failed open
  // allocated.
  const std::int32_t live = gfxtest::Memory().m_i32Live;
  gfxtest::Memory().m_i32FailAfter = 1;  // the square-root table, then no more
  EXPECT_EQ(GfxVectorOpen(), nullptr);
  // The limit has to be lifted before the second open, which needs both tables. That open shows
  // that a failure does not block a later attempt.
  gfxtest::Memory().m_i32FailAfter = -1;
  EXPECT_EQ(gfxtest::TakeError().m_i32Code, static_cast<std::int32_t>(0x80000013u));
  EXPECT_EQ(gfxtest::Memory().m_i32Live, live) << "the first table is given back";
  ASSERT_NE(GfxVectorOpen(), nullptr);
  EXPECT_EQ(GfxSqrt(16.0f), 4.0f);
  GfxVectorClose();
}

}  // namespace
