// Paths (normals, miters, closing, flattening, the path chunk) and brushes
// (defaults, the brush chunk both ways).

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "gfx/core/chunk.h"
#include "gfx/core/memory.h"
#include "gfx/core/raster.h"
#include "gfx/core/stream.h"
#include "gfx/core/stream_objects.h"
#include "gfx/core/texture.h"
#include "tests/ui2d/ui2d_fixture.h"
#include "ui2d/gfx2d_brush.h"
#include "ui2d/gfx2d_context.h"
#include "ui2d/gfx2d_path.h"

namespace ui2dtest {
namespace {

// Calls the path and brush functions of the 2D toolkit directly and compares the points, flags and
// bytes they leave behind with values worked out by hand. Path data goes from move, line and curve
// calls into a chain of sub-paths, then through flattening or through a chunk and back. Brushes go
// from a builder's bytes into an object and out again through a memory stream. The chunk readers
// expect the stream to stand just behind the chunk header, which ReadStream consumes when its
// second argument is true.
constexpr float kEps = 1e-5f;

// Owns one path for the length of a scope, so a failed ASSERT, which returns from the test at
// once, still destroys it. Do not copy a holder: both copies would destroy the same path.
struct PathHolder {
  Gfx2dPath* m_pPath = Gfx2dPathCreate();
  ~PathHolder() { Gfx2dPathDestroy(m_pPath); }
};

// Follows the m_pNext links, counting the given path as the first; null gives 0.
std::int32_t CountSubPaths(const Gfx2dPath* path) {
  std::int32_t n = 0;
  for (; path != nullptr; path = path->m_pNext) ++n;
  return n;
}

TEST_F(Ui2dTest, RectangleHasFivePointsWithEqualMitersAtItsEnds) {
  PathHolder p;
  Gfx2dPathRect(p.m_pPath, 1.0f, 2.0f, 4.0f, 3.0f);
  ASSERT_EQ(p.m_pPath->m_i32NumPoints, 5);
  EXPECT_EQ(p.m_pPath->m_u32Closed, 1u);
  const Gfx2dPathPoint* pts = p.m_pPath->m_pPoints;
  EXPECT_EQ(pts[0].m_u32Kind, kGfx2dPointMove);
  // Running distance from the start: 4 along the width, 3 up the height, then 4 and 3 again,
  // ending at the perimeter of 14.
  const float lengths[5] = {0.0f, 4.0f, 7.0f, 11.0f, 14.0f};
  for (int i = 0; i < 5; ++i) EXPECT_NEAR(pts[i].m_fLength, lengths[i], kEps) << i;
  // Counter-clockwise: the right-hand normals point outwards and the corner
  // miters reach the diagonal.
  EXPECT_NEAR(pts[0].m_fNormalX, -1.0f, kEps);
  EXPECT_NEAR(pts[0].m_fNormalY, -1.0f, kEps);
  // Compared exactly rather than within kEps: point 4 repeats point 0, and both must carry the
  // miter of the same corner.
  EXPECT_EQ(pts[4].m_fNormalX, pts[0].m_fNormalX);
  EXPECT_EQ(pts[4].m_fNormalY, pts[0].m_fNormalY);
  EXPECT_NEAR(pts[2].m_fNormalX, 1.0f, kEps);
  EXPECT_NEAR(pts[2].m_fNormalY, 1.0f, kEps);

  Gfx2dPathClose(p.m_pPath);
  EXPECT_EQ(p.m_pPath->m_i32NumPoints, 5) << "closing a closed sub-path adds nothing";
  // This outline returns to its start by hand, so closing has no point to append: the move and
  // three lines stay 4 points.
  PathHolder back;
  Gfx2dPathMoveTo(back.m_pPath, 0.0f, 0.0f);
  Gfx2dPathLineTo(back.m_pPath, 1.0f, 0.0f);
  Gfx2dPathLineTo(back.m_pPath, 0.0f, 1.0f);
  Gfx2dPathLineTo(back.m_pPath, 0.0f, 0.0f);
  Gfx2dPathClose(back.m_pPath);
  EXPECT_EQ(back.m_pPath->m_i32NumPoints, 4) << "the last point already is the first";
}

TEST_F(Ui2dTest, DegenerateJoinsKeepTheEdgeNormal) {
  PathHolder p;
  Gfx2dPathMoveTo(p.m_pPath, 0.0f, 0.0f);
  Gfx2dPathLineTo(p.m_pPath, 1.0f, 0.0f);
  Gfx2dPathLineTo(p.m_pPath, 1.0f, 0.0f);  // no length: the previous normal
  Gfx2dPathLineTo(p.m_pPath, 0.0f, 0.0f);  // folds back: no miter exists
  const Gfx2dPathPoint* pts = p.m_pPath->m_pPoints;
  ASSERT_EQ(p.m_pPath->m_i32NumPoints, 4);
  EXPECT_NEAR(pts[2].m_fLength, 1.0f, kEps);
  EXPECT_NEAR(pts[2].m_fNormalX, 0.0f, kEps);
  // The right-hand normal of a direction (dx, dy) is (dy, -dx): going along +x gives (0, -1), and
  // coming back along -x gives the (0, 1) expected at point 3.
  EXPECT_NEAR(pts[2].m_fNormalY, -1.0f, kEps);
  // The edges meeting here have normals (0, -1) and (0, 1), which sum to zero; a miter scaled by
  // the length of that sum would divide by zero.
  EXPECT_TRUE(std::isfinite(pts[2].m_fNormalX) && std::isfinite(pts[2].m_fNormalY));
  EXPECT_NEAR(pts[3].m_fNormalY, 1.0f, kEps);
}

TEST_F(Ui2dTest, FlatteningHalvesCurvesWithinTheTolerance) {
  Open(200, 100);
  PathHolder straight, out;
  Gfx2dPathMoveTo(straight.m_pPath, 0.0f, 0.0f);
  // The end points and both control points lie on y = x, so the chord already matches the curve
  // and no halving is needed.
  Gfx2dPathCurveTo(straight.m_pPath, 0.3f, 0.3f, 0.6f, 0.6f, 1.0f, 1.0f);
  EXPECT_EQ(straight.m_pPath->m_u32Flat, 0u);
  Gfx2dPathFlatten(out.m_pPath, straight.m_pPath);
  ASSERT_EQ(out.m_pPath->m_i32NumPoints, 2) << "a straight cubic is one segment";
  EXPECT_EQ(out.m_pPath->m_pPoints[1].m_u32Kind, kGfx2dPointLine);
  EXPECT_NEAR(out.m_pPath->m_pPoints[1].m_fLength, std::sqrt(2.0f), kEps);

  PathHolder arc, flat;
  Gfx2dPathMoveTo(arc.m_pPath, 0.0f, 0.0f);
  Gfx2dPathCurveTo(arc.m_pPath, 0.0f, 1.0f, 1.0f, 1.0f, 1.0f, 0.0f);
  // Closing adds a straight line from (1, 0) back to (0, 0), which comes out as one segment
  // besides those of the curve.
  Gfx2dPathClose(arc.m_pPath);
  Gfx2dPathFlatten(flat.m_pPath, arc.m_pPath);
  // The first point is the move and draws nothing, so there is one segment fewer than points.
  const std::int32_t segments = flat.m_pPath->m_i32NumPoints - 1;
  EXPECT_GT(segments, 8);
  EXPECT_LE(segments, 128 + 1) << "seven levels give at most 128 segments, and the closing line";
  EXPECT_EQ(flat.m_pPath->m_u32Closed, 1u);
  for (std::int32_t i = 1; i < flat.m_pPath->m_i32NumPoints; ++i)
    EXPECT_EQ(flat.m_pPath->m_pPoints[i].m_u32Kind, kGfx2dPointLine);
  // A tolerance so fine that the budget ends the halving.
  ASSERT_TRUE(Gfx2dDeviceSetFlatness(1e-9f));
  PathHolder fine;
  Gfx2dPathFlatten(fine.m_pPath, arc.m_pPath);
  // One move, 2^7 = 128 curve segments and the closing line make 130 points.
  EXPECT_EQ(fine.m_pPath->m_i32NumPoints, 128 + 2);
}

TEST_F(Ui2dTest, PathChunksReadBackSubPathBySubPath) {
  PathHolder built;
  ui2dw::RoundedRect(built.m_pPath, 0.0f, 0.0f, 2.0f, 1.0f, 0.25f);
  // A move on a path that already has points starts a new sub-path, linked through m_pNext.
  Gfx2dPathMoveTo(built.m_pPath, 3.0f, 3.0f);
  Gfx2dPathLineTo(built.m_pPath, 4.0f, 3.5f);
  built.m_pPath->m_pNext->m_fInset = 0.125f;
  GfxStream* stream = ReadStream(ui2dw::PathChunk(built.m_pPath), true);
  Gfx2dPath* read = Gfx2dPathStreamRead(stream);
  CloseStream(stream);
  ASSERT_NE(read, nullptr);
  ASSERT_EQ(CountSubPaths(read), 2);
  // The walk stops on a alone, so b depends on the count asserted above matching the two sub-paths
  // built.
  for (const Gfx2dPath *a = built.m_pPath, *b = read; a != nullptr; a = a->m_pNext, b = b->m_pNext) {
    ASSERT_EQ(a->m_i32NumPoints, b->m_i32NumPoints);
    // Byte equality leaves no tolerance: positions, normals and lengths must come back bit for
    // bit.
    EXPECT_EQ(std::memcmp(a->m_pPoints, b->m_pPoints, sizeof(Gfx2dPathPoint) * a->m_i32NumPoints), 0);
    EXPECT_EQ(a->m_u32Closed, b->m_u32Closed);
    EXPECT_EQ(a->m_u32Flat, b->m_u32Flat);
    EXPECT_EQ(a->m_fInset, b->m_fInset);
  }
  Gfx2dPathDestroy(read);
}

TEST_F(Ui2dTest, PathChunkOfAnotherVersionIsSkippedWhole) {
  // Version 2, then a brush: the path stays empty, the brush still reads.
  ui2dw::Bytes body = {2, 0, 0, 0, 9, 9, 9, 9, 9, 9, 9, 9};
  ui2dw::Bytes bytes = ui2dw::Chunk(kGfx2dChunkPath, body);
  const ui2dw::Bytes brush = ui2dw::BrushChunk({});
  bytes.insert(bytes.end(), brush.begin(), brush.end());
  std::uint32_t size = 0;
  GfxStream* stream = ReadStream(bytes, true, &size);
  PathHolder p;
  // The path itself comes back rather than null, so skipping an unknown version does not count as
  // a failure.
  EXPECT_EQ(Gfx2dPathStreamReadInto(p.m_pPath, stream, size), p.m_pPath);
  EXPECT_EQ(p.m_pPath->m_i32NumPoints, 0);
  std::uint32_t type = 0;
  // This finds the brush header only if all 12 body bytes were consumed; stopping after the 4-byte
  // version would take the filler nines for a header.
  ASSERT_EQ(GfxStreamReadChunkHeader(stream, &type, nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(type, kGfx2dChunkBrush);
  Gfx2dBrush* read = Gfx2dBrushStreamRead(stream);
  EXPECT_NE(read, nullptr);
  Gfx2dBrushDestroy(read);
  CloseStream(stream);
}

TEST_F(Ui2dTest, BadPathChunksFailTheRead) {
  PathHolder built;
  Gfx2dPathRect(built.m_pPath, 0, 0, 1, 1);
  const ui2dw::Bytes good = ui2dw::PathChunk(built.m_pPath);
  ui2dw::Bytes tooMany = good;
  // Offset 12 passes the chunk header and 4 more the version, which lands on the low byte of the
  // point count, 5 for a rectangle.
  tooMany[12 + 4] = 200;  // points claimed past the chunk
  ui2dw::Bytes cut(good.begin(), good.end() - 10);
  ui2dw::Bytes dangling = good;
  dangling[12 + 8] |= kGfx2dPathChunkMore;  // another sub-path announced, none follows
  for (const ui2dw::Bytes* bytes : {&tooMany, &cut, &dangling}) {
    GfxStream* stream = ReadStream(*bytes, true);
    // A failed read gives null rather than the sub-paths read so far, so the test has nothing to
    // destroy.
    EXPECT_EQ(Gfx2dPathStreamRead(stream), nullptr);
    CloseStream(stream);
  }
  // A long chain reads in a loop, not by recursion.
  PathHolder chain;
  for (int i = 0; i < 3000; ++i) {
    Gfx2dPathMoveTo(chain.m_pPath, static_cast<float>(i), 0.0f);
    Gfx2dPathLineTo(chain.m_pPath, static_cast<float>(i), 1.0f);
  }
  GfxStream* stream = ReadStream(ui2dw::PathChunk(chain.m_pPath), true);
  Gfx2dPath* read = Gfx2dPathStreamRead(stream);
  CloseStream(stream);
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(CountSubPaths(read), 3000);
  Gfx2dPathDestroy(read);
}

TEST_F(Ui2dTest, NewBrushIsWhiteAndOneUnitWide) {
  Gfx2dBrush* brush = Gfx2dBrushCreate();
  ASSERT_NE(brush, nullptr);
  EXPECT_EQ(brush->m_fHalfWidth, 0.5f);
  EXPECT_EQ(brush->m_u32Flags, 0u);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(brush->m_au8Flat[i], 255);
  const std::uint8_t red[4] = {255, 0, 0, 255}, blue[4] = {0, 0, 255, 128};
  // The gradient flag is derived from the corners on each call: differing corners set it here, and
  // four equal ones clear it below.
  Gfx2dBrushSetColours(brush, red, red, blue, blue);
  EXPECT_EQ(brush->m_u32Flags, kGfx2dBrushGradient);
  EXPECT_EQ(brush->m_au8Flat[2], 255) << "the flat colour is the top-left";
  // Corner colours are kept as floats in the byte range, so full red is 255 and not 1.
  EXPECT_EQ(brush->m_afBottomLeft[0], 255.0f);
  Gfx2dBrushSetColours(brush, red, red, red, red);
  EXPECT_EQ(brush->m_u32Flags, 0u);
  // Stands in for a second owner. The first destroy drops the count from 2 to 1 and returns false;
  // the second frees the brush and returns true.
  ++brush->m_i32RefCount;
  EXPECT_FALSE(Gfx2dBrushDestroy(brush));
  EXPECT_TRUE(Gfx2dBrushDestroy(brush));
}

// Serialises a brush through a memory stream. Closing the stream hands its block to the caller
// through the descriptor, so the bytes are copied out before the block is freed. A failed write
// gives an empty result, and the block is freed then too.
ui2dw::Bytes Written(const Gfx2dBrush* brush) {
  GfxStream* stream = GfxStreamOpen(kGfxStreamMemory, kGfxStreamWrite, nullptr);
  const bool ok = Gfx2dBrushStreamWrite(brush, stream);
  GfxStreamMemoryDescriptor out{};
  GfxStreamClose(stream, &out);
  ui2dw::Bytes bytes;
  if (ok) bytes.assign(static_cast<std::uint8_t*>(out.m_pStart), static_cast<std::uint8_t*>(out.m_pStart) + out.m_u32Length);
  GfxFree(out.m_pStart);
  return bytes;
}

TEST_F(Ui2dTest, BrushChunksRoundTripWithTheDeclaredSizes) {
  ui2dw::Brush spec;
  const std::uint8_t top[4] = {10, 20, 30, 40};
  std::memcpy(spec.m_au8TopRight, top, 4);
  spec.m_afTopRightUV[0] = 1.0f;
  spec.m_fHalfWidth = 1.5f;
  const ui2dw::Bytes plain = ui2dw::BrushChunk(spec);
  std::uint32_t size = 0;
  GfxStream* stream = ReadStream(plain, true, &size);
  EXPECT_EQ(size, kGfx2dBrushChunkSize);
  Gfx2dBrush* brush = Gfx2dBrushStreamRead(stream);
  CloseStream(stream);
  ASSERT_NE(brush, nullptr);
  // The textured flag is expected although the spec names no texture, so it does not imply that
  // m_pTexture is set.
  EXPECT_EQ(brush->m_u32Flags, kGfx2dBrushGradient | kGfx2dBrushTextured);
  EXPECT_EQ(brush->m_fHalfWidth, 1.5f);
  EXPECT_EQ(Written(brush), plain) << "the toolkit writes what the builder wrote";
  Gfx2dBrushDestroy(brush);

  // A texture of 48 x 16 texels: clamped both ways.
  GfxTexDictionary* dictionary = GfxTexDictionaryCreate();
  GfxTexDictionary* saved = GfxTexDictionaryGetCurrent();
  // The read looks the texture up by name in the current dictionary, so this one must be current
  // before the brush is read.
  GfxTexDictionarySetCurrent(dictionary);
  GfxTexture* texture = GfxTextureCreate(GfxRasterCreate(48, 16, 32, GfxRasterTypeTexture));
  ASSERT_NE(texture, nullptr);
  GfxTextureSetName(texture, "stripes");
  GfxTexDictionaryAddTexture(dictionary, texture);
  spec.m_Texture = "stripes";
  const ui2dw::Bytes textured = ui2dw::BrushChunk(spec);
  stream = ReadStream(textured, true, &size);
  brush = Gfx2dBrushStreamRead(stream);
  CloseStream(stream);
  ASSERT_NE(brush, nullptr);
  EXPECT_EQ(brush->m_pTexture, texture);
  EXPECT_EQ(GfxTextureGetAddressingU(texture), 3u);
  EXPECT_EQ(GfxTextureGetAddressingV(texture), 3u);
  // The declared size covers the fixed part, the 12-byte header of the nested texture chunk and
  // the texture's own data.
  EXPECT_EQ(size, kGfx2dBrushChunkSize + 12 + static_cast<std::uint32_t>(GfxTextureStreamGetSize(texture)));
  EXPECT_EQ(static_cast<std::uint32_t>(Gfx2dBrushStreamGetSize(brush)), size);
  Gfx2dBrushDestroy(brush);
  // The old dictionary becomes current again before this one goes, so the current pointer never
  // refers to a destroyed dictionary.
  GfxTexDictionarySetCurrent(saved);
  GfxTexDictionaryDestroy(dictionary);

  ui2dw::Bytes other = plain;
  // Byte 12 is the first behind the chunk header and holds the version. Unlike a path, a brush of
  // an unknown version gives null.
  other[12] = 2;
  stream = ReadStream(other, true);
  EXPECT_EQ(Gfx2dBrushStreamRead(stream), nullptr) << "a brush of another version fails";
  CloseStream(stream);
}

}  // namespace
}  // namespace ui2dtest
