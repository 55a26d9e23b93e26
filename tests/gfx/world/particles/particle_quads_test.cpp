/*
 * Checks the arithmetic that turns a particle tank into vertices and draw calls, for both
 * camera-facing quads and point sprites. The vertex tests fill a QuadsTank, derive a layout from
 * its data flags, let the writer fill a plain byte buffer, and then read values back at the
 * layout's stride and offsets. The layout must come from the same flags that the writer sees,
 * because it fixes both the buffer size and where each value lands. The remaining tests cover the
 * quad axes, the splitting of large draws and the index pattern, which need no vertex buffer.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "gfx/world/particles/particle_quads.h"
#include "gfx/world/particles/particle_tank.h"

namespace {

// A tank record laid out by hand over caller arrays (no engine needed).
struct QuadsTank {
  // m_aFormat in this record holds raw pointers into the vectors below, so they must keep their
  // storage after construction. Tests assign lists of exactly the constructed length (6 position
  // floats for 2 particles); a longer list could reallocate and leave a dangling pointer, and a
  // copied QuadsTank would still point into the original.
  GfxParticleTankInfo m_Tank{};
  std::vector<float> m_afPositions;
  std::vector<float> m_afSizes;
  std::vector<float> m_afAngles;
  std::vector<std::uint8_t> m_au8Colours;
  std::vector<float> m_afMatrices;

  explicit QuadsTank(std::uint32_t flags, std::int32_t max = 2) {
    m_Tank.m_i32MaxPCount = max;
    m_Tank.m_FormatDesc.m_u32DataFlags = flags | kGfxPTankArray;
    // The constant size of 2 by 4 differs from the per-particle default of 1 by 1 below, so a quad
    // built from the wrong source gets visibly wrong corners.
    m_Tank.m_afSize[0] = 2.0f;
    m_Tank.m_afSize[1] = 4.0f;
    m_Tank.m_Colour = GfxRGBA{0x10, 0x20, 0x30, 0xFF};
    const float corners[8] = {0, 0, 0, 1, 1, 1, 1, 0};
    std::memcpy(m_Tank.m_afVtxTexCoords, corners, sizeof(corners));
    m_afPositions.assign(static_cast<std::size_t>(max) * 3, 0.0f);
    m_afSizes.assign(static_cast<std::size_t>(max) * 2, 1.0f);
    m_afAngles.assign(static_cast<std::size_t>(max), 0.0f);
    m_au8Colours.assign(static_cast<std::size_t>(max) * 4, 0);
    m_afMatrices.assign(static_cast<std::size_t>(max) * 16, 0.0f);
    // Every array is bound whatever the flags say; strides are in bytes, so three position floats
    // make 12 and a 4 by 4 matrix makes 64.
    Bind(kGfxPTankIndexPosition, m_afPositions.data(), 12);
    Bind(kGfxPTankIndexSize, m_afSizes.data(), 8);
    Bind(kGfxPTankIndex2DRotate, m_afAngles.data(), 4);
    Bind(kGfxPTankIndexColour, m_au8Colours.data(), 4);
    Bind(kGfxPTankIndexMatrix, m_afMatrices.data(), 64);
  }
  void Bind(std::int32_t index, void* data, std::int32_t stride) {
    m_Tank.m_aFormat[index] = GfxPTankLockStruct{static_cast<std::uint8_t*>(data), stride};
  }
};

// The vertex number counts through the whole buffer, four to a particle, and the position sits at
// offset 0 of each vertex.
GfxV3d QuadsCorner(const std::vector<std::uint8_t>& out, const GfxPTankQuadLayout& layout, int vertex) {
  GfxV3d v{};
  std::memcpy(&v, out.data() + layout.m_i32Stride * vertex, 12);
  return v;
}

// The tolerance is needed because 1.5707963f is not exactly a quarter turn, so its cosine is tiny
// rather than zero.
void QuadsExpectV3d(const GfxV3d& got, float x, float y, float z) {
  EXPECT_NEAR(got.x, x, 1e-5f);
  EXPECT_NEAR(got.y, y, 1e-5f);
  EXPECT_NEAR(got.z, z, 1e-5f);
}

const GfxV3d kQuadsRight{1, 0, 0};
const GfxV3d kQuadsUp{0, 1, 0};

TEST(PTankQuads, ConstantSizeCornersAndColour) {
  QuadsTank t(kGfxPTankPosition);
  t.m_afPositions = {10, 20, 30, 0, 0, 0};
  const GfxPTankQuadLayout layout = GfxPTankGetQuadLayout(&t.m_Tank, false);
  EXPECT_EQ(layout.m_i32Stride, 12);
  std::vector<std::uint8_t> out(static_cast<std::size_t>(layout.m_i32Stride) * 4 * 2);
  EXPECT_EQ(GfxPTankWriteQuads(&t.m_Tank, 1, kQuadsRight, kQuadsUp, layout, out.data()), 1);
  // Half of 2 by 4 is 1 and 2, so the corners are 10 -/+ 1 and 20 -/+ 2, in the order -R-U, +R-U,
  // +R+U, -R+U.
  QuadsExpectV3d(QuadsCorner(out, layout, 0), 9, 18, 30);
  QuadsExpectV3d(QuadsCorner(out, layout, 1), 11, 18, 30);
  QuadsExpectV3d(QuadsCorner(out, layout, 2), 11, 22, 30);
  QuadsExpectV3d(QuadsCorner(out, layout, 3), 9, 22, 30);
}

TEST(PTankQuads, SizedCentredRotatedAndColoured) {
  QuadsTank t(kGfxPTankPosition | kGfxPTankSize | kGfxPTank2DRotate | kGfxPTankColour | kGfxPTankUseCenter);
  t.m_afSizes = {2, 2, 1, 1};
  t.m_afAngles = {1.5707963f, 0};
  t.m_au8Colours = {0x11, 0x22, 0x33, 0x44, 0, 0, 0, 0};
  t.m_Tank.m_afCenter[0] = 1.0f;
  const GfxPTankQuadLayout layout = GfxPTankGetQuadLayout(&t.m_Tank, true);
  EXPECT_EQ(layout.m_i32Colour, 12);
  EXPECT_EQ(layout.m_i32TexCoord, 16);
  std::vector<std::uint8_t> out(static_cast<std::size_t>(layout.m_i32Stride) * 4);
  EXPECT_EQ(GfxPTankWriteQuads(&t.m_Tank, 1, kQuadsRight, kQuadsUp, layout, out.data()), 1);
  // A quarter turn: R' = -U, U' = R; the centre moves P by 1 along R'.
  QuadsExpectV3d(QuadsCorner(out, layout, 0), -1, 0, 0);
  // The centre puts P at (0, -1, 0); adding R' = (0, -1, 0) and U' = (1, 0, 0) gives (1, -2, 0).
  QuadsExpectV3d(QuadsCorner(out, layout, 2), 1, -2, 0);
  std::uint32_t colour = 0;
  std::memcpy(&colour, out.data() + layout.m_i32Stride * 3 + layout.m_i32Colour, 4);
  EXPECT_EQ(colour, 0x44112233u);
  float uv[2];
  std::memcpy(uv, out.data() + layout.m_i32Stride * 1 + layout.m_i32TexCoord, 8);
  EXPECT_EQ(uv[0], 0.0f);  // no texture-coordinate data: zero
}

TEST(PTankQuads, MatrixQuadsUseAxisLengths) {
  QuadsTank t(kGfxPTankMatrix | kGfxPTankConstVtx2TexCoords);
  const float m[16] = {4, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1, 0, 5, 5, 5, 0};
  std::memcpy(t.m_afMatrices.data(), m, sizeof(m));
  t.m_Tank.m_afVtxTexCoords[0] = 0.25f;  // u0
  const GfxPTankQuadLayout layout = GfxPTankGetQuadLayout(&t.m_Tank, true);
  std::vector<std::uint8_t> out(static_cast<std::size_t>(layout.m_i32Stride) * 4);
  GfxPTankWriteQuads(&t.m_Tank, 1, kQuadsRight, kQuadsUp, layout, out.data());
  // The rows have lengths 4 and 2, so the corners lie 2 and 1 away from the position row (5, 5,
  // 5). Corner 0 is on the +x side here, the mirror of the camera-facing order.
  QuadsExpectV3d(QuadsCorner(out, layout, 0), 7, 4, 5);
  QuadsExpectV3d(QuadsCorner(out, layout, 1), 3, 4, 5);
  QuadsExpectV3d(QuadsCorner(out, layout, 2), 3, 6, 5);
  QuadsExpectV3d(QuadsCorner(out, layout, 3), 7, 6, 5);
  // (u0, v0, u1, v1) = (0.25, 0, 0, 1): corner 0 is (u0, v1), corner 2 (u1, v0).
  float uv[8];
  for (int k = 0; k < 4; ++k) std::memcpy(uv + 2 * k, out.data() + layout.m_i32Stride * k + layout.m_i32TexCoord, 8);
  EXPECT_EQ(uv[0], 0.25f);
  EXPECT_EQ(uv[1], 1.0f);
  EXPECT_EQ(uv[4], 0.0f);
  EXPECT_EQ(uv[5], 0.0f);
}

TEST(PTankQuads, CountIsClampedToCapacity) {
  QuadsTank t(kGfxPTankPosition, 2);
  const GfxPTankQuadLayout layout = GfxPTankGetQuadLayout(&t.m_Tank, false);
  std::vector<std::uint8_t> out(static_cast<std::size_t>(layout.m_i32Stride) * 4 * 2);
  // The buffer holds exactly two quads, so a count of 50 taken literally would write past its end.
  EXPECT_EQ(GfxPTankWriteQuads(&t.m_Tank, 50, kQuadsRight, kQuadsUp, layout, out.data()), 2);
  EXPECT_EQ(GfxPTankWriteQuads(&t.m_Tank, -1, kQuadsRight, kQuadsUp, layout, out.data()), 0);
}

TEST(PTankQuads, AxesFromCameraAndConstants) {
  QuadsTank t(kGfxPTankPosition);
  GfxV3d r{}, u{};
  GfxPTankGetQuadAxes(&t.m_Tank, GfxV3d{1, 0, 0}, GfxV3d{0, 1, 0}, &r, &u);
  // The first axis passed in comes back negated, while the up axis is kept.
  QuadsExpectV3d(r, -1, 0, 0);
  QuadsExpectV3d(u, 0, 1, 0);
  t.m_Tank.m_FormatDesc.m_u32DataFlags |= kGfxPTankConstMatrix | kGfxPTankConst2DRotate;
  GfxMatrixSetIdentityRows(&t.m_Tank.m_Matrix);
  t.m_Tank.m_fRotate = 1.5707963f;
  GfxPTankGetQuadAxes(&t.m_Tank, GfxV3d{1, 0, 0}, GfxV3d{0, 1, 0}, &r, &u);
  // With the constant matrix the axes come from its rows without that negation: R = (1, 0, 0) and
  // U = (0, 1, 0), turned by a quarter, give R' = -U and U' = R.
  QuadsExpectV3d(r, 0, -1, 0);
  QuadsExpectV3d(u, 1, 0, 0);
}

TEST(PTankQuads, DrawSplitsAtSixteenBitIndices) {
  // 16,383 quads use indices 0 to 65531; the other 20000 - 16383 = 3617 go into a second call,
  // whose base vertex moves on by 65532 so that its indices can start from 0 again.
  const std::vector<GfxPTankDrawCall> calls = GfxPTankPlanQuadDraws(100, 20000);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].m_i32BaseVertex, 100);
  EXPECT_EQ(calls[0].m_i32NumVertices, 65532);
  EXPECT_EQ(calls[0].m_i32PrimitiveCount, 32766);  // 16,383 quads
  EXPECT_EQ(calls[1].m_i32BaseVertex, 100 + 65532);
  EXPECT_EQ(calls[1].m_i32NumVertices, 3617 * 4);
  EXPECT_EQ(calls[1].m_i32PrimitiveCount, 3617 * 2);
  // Exactly 16,383 quads still fit one call, and no quads give no call at all.
  EXPECT_EQ(GfxPTankPlanQuadDraws(0, 16383).size(), 1u);
  EXPECT_TRUE(GfxPTankPlanQuadDraws(0, 0).empty());
}

// Point sprites: one vertex a particle with the centre added to x and y,
// the width as point size and the colour as A8R8G8B8.
TEST(PTankQuads, SpriteVertices) {
  QuadsTank t(kGfxPTankPosition | kGfxPTankSize | kGfxPTankColour | kGfxPTankUseCenter);
  t.m_afPositions = {1, 2, 3, 4, 5, 6};
  t.m_afSizes = {7, 8, 9, 10};
  t.m_au8Colours = {0x11, 0x22, 0x33, 0x44, 0, 0, 0, 0};
  t.m_Tank.m_afCenter[0] = 0.5f;
  t.m_Tank.m_afCenter[1] = -1.0f;
  const GfxPTankSpriteLayout layout = GfxPTankGetSpriteLayout(&t.m_Tank);
  // Position 12, size 4 and colour 4 bytes make 20; an offset of -1 marks an element that the
  // vertex lacks.
  EXPECT_EQ(layout.m_i32Stride, 20);
  EXPECT_EQ(layout.m_i32Normal, -1);
  EXPECT_EQ(layout.m_i32Size, 12);
  EXPECT_EQ(layout.m_i32Colour, 16);
  std::vector<std::uint8_t> out(40);
  EXPECT_EQ(GfxPTankWriteSprites(&t.m_Tank, 5, layout, out.data()), 2) << "clamped to the maximum";
  float first[4];
  std::memcpy(first, out.data(), sizeof(first));
  EXPECT_EQ(first[0], 1.5f);
  EXPECT_EQ(first[1], 1.0f);
  EXPECT_EQ(first[2], 3.0f);
  EXPECT_EQ(first[3], 7.0f);
  std::uint32_t colour = 0;
  std::memcpy(&colour, out.data() + 16, 4);
  EXPECT_EQ(colour, 0x44112233u);
  float second[4];
  std::memcpy(second, out.data() + 20, sizeof(second));
  EXPECT_EQ(second[0], 4.5f);
  // Sizes are width and height pairs, so the second particle's width is the third value, 9.
  EXPECT_EQ(second[3], 9.0f);
}

TEST(PTankQuads, SharedIndexPattern) {
  const std::uint16_t expected[12] = {0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7};
  // Index i is 4 * (i / 6) plus entry i % 6 of 0, 1, 2, 0, 2, 3; for i = 7 that is 4 + 1 = 5.
  for (std::uint32_t i = 0; i < 12; ++i) EXPECT_EQ(GfxPTankQuadIndex(i), expected[i]);
}

}  // namespace
