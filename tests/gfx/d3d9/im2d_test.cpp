// 2D immediate mode: pictures, buffer use, index paths and the splitting of
// runs longer than the driver's own vertex buffer.

#include <gtest/gtest.h>

#include "tests/support/golden.h"

#include <cstdio>
#include <string>
#include <vector>

#include "gfx/core/camera.h"
#include "gfx/core/d3d9/buffer.h"
#include "gfx/core/d3d9/im2d.h"
#include "gfx/core/d3d9/render_state.h"
#include "gfx/core/im2d.h"
#include "gfx/core/raster.h"
#include "tests/gfx/d3d9/im_test_fixture.h"

namespace d3d9test {
namespace {

// Draws through the 2D immediate calls and judges the result by the driver's call log or by the
// finished picture. The golden picture needs real pixels and so starts on the software device; the
// other tests start on the recording device. These empty the log with TakeLog just before the call
// under test, then parse what it added with Im2DLocks and Im2DDraws. UseOwnVertexBuffer moves a
// test from the shared dynamic slots to the 2D code's own vertex buffer, and must follow StartOn.
class Im2DTest : public ImmediateTest {};

// The lines of the log that lock a buffer (vertex or index) with their sizes.
struct Im2DLock {
  // The text in front of ".Lock(", which tells which buffer was locked.
  std::string m_Object;
  // Offset and size are in bytes, not vertices.
  unsigned m_uOffset;
  unsigned m_uSize;
  unsigned m_uFlags;
};

std::vector<Im2DLock> Im2DLocks(const std::vector<std::string>& log) {
  std::vector<Im2DLock> locks;
  for (const std::string& line : log) {
    const std::size_t at = line.find(".Lock(");
    if (at == std::string::npos) continue;
    // The numbers start at zero, so a line with fewer than three leaves the rest at zero.
    Im2DLock lock{line.substr(0, at), 0, 0, 0};
    // Text such as ".Lock(56, 56, 6144" gives offset 56, size 56 and flags 0x1800.
    std::sscanf(line.c_str() + at, ".Lock(%u, %u, %u", &lock.m_uOffset, &lock.m_uSize, &lock.m_uFlags);
    locks.push_back(lock);
  }
  return locks;
}

// DrawPrimitive(type, start, count) of the log.
std::vector<std::vector<unsigned>> Im2DDraws(const std::vector<std::string>& log, const char* method) {
  std::vector<std::vector<unsigned>> draws;
  // The bracket belongs to the prefix, so DrawPrimitiveUP is not taken for DrawPrimitive.
  const std::string prefix = std::string(method) + "(";
  for (const std::string& line : log) {
    if (line.rfind(prefix, 0) != 0) continue;
    unsigned a = 0, b = 0, c = 0, d = 0, e = 0, f = 0;
    const int n = std::sscanf(line.c_str() + prefix.size(), "%u, %u, %u, %u, %u, %u", &a, &b, &c, &d, &e, &f);
    draws.push_back(std::vector<unsigned>{a, b, c, d, e, f});
    // Scanning stops at the closing bracket, and the result is cut to the numbers read.
    // DrawPrimitive leaves three, with the primitive count at [2]; DrawIndexedPrimitive leaves
    // six, with the count at [5].
    draws.back().resize(static_cast<std::size_t>(n));
  }
  return draws;
}

TEST_F(Im2DTest, TrianglesAndLinesMatchTheGoldenPicture) {
  ASSERT_TRUE(StartOn(true, 96, 64));
  ASSERT_NE(MakeCamera(), nullptr);
  const std::uint8_t grey[4] = {40, 40, 48, 255};
  ASSERT_NE(GfxCameraBeginUpdate(m_pCamera), nullptr);
  GfxCameraClear(m_pCamera, grey, kGfxCameraClearImage | kGfxCameraClearZ);
  // Screen triangles of either winding.
  GfxD3D9SetCullMode(d3d9::D3DCULL_NONE);

  GfxIm2DVertex triangles[] = {
      ScreenVertex(4, 4, 0xFFFF0000),   ScreenVertex(44, 4, 0xFF00FF00),  ScreenVertex(4, 44, 0xFF0000FF),
      ScreenVertex(50, 60, 0xFFFFFF00), ScreenVertex(92, 20, 0xFFFFFF00), ScreenVertex(92, 60, 0xFFFFFF00),
  };
  // The 6 is the size of the array, and 0, 1, 2 pick the corners from it. The second triangle is
  // drawn from the same array by the next call.
  EXPECT_EQ(GfxIm2DRenderTriangle(triangles, 6, 0, 1, 2), 1);
  EXPECT_EQ(GfxIm2DRenderPrimitive(kGfxPrimitiveTriList, triangles + 3, 3), 1);
  GfxIm2DVertex fan[] = {ScreenVertex(70, 8, 0xFF00FFFF), ScreenVertex(90, 8, 0xFF00FFFF),
                         ScreenVertex(90, 16, 0xFF008080), ScreenVertex(60, 16, 0xFF008080)};
  // Two triangles share the diagonal from corner 0 to corner 2. Six indices over four vertices
  // also put the call on the index buffer path.
  std::uint16_t quad[] = {0, 1, 2, 0, 2, 3};
  EXPECT_EQ(GfxIm2DRenderIndexedPrimitive(kGfxPrimitiveTriList, fan, 4, quad, 6), 1);

  GfxIm2DVertex lines[] = {ScreenVertex(2, 50, 0xFFFFFFFF), ScreenVertex(40, 62, 0xFFFFFFFF),
                           ScreenVertex(48, 2, 0xFFFF00FF), ScreenVertex(48, 40, 0xFFFF00FF),
                           ScreenVertex(56, 40, 0xFFFF8000)};
  EXPECT_EQ(GfxIm2DRenderLine(lines, 5, 0, 1), 1);
  // Three vertices make two joined segments, the second starting where the first ends.
  EXPECT_EQ(GfxIm2DRenderPrimitive(kGfxPrimitivePolyLine, lines + 2, 3), 1);
  GfxCameraEndUpdate(m_pCamera);

  int width = 0, height = 0;
  const std::vector<std::uint32_t> pixels = ReadBackBuffer(&width, &height);
  EXPECT_TRUE(playcore_test::MatchesGolden("gfx_im2d_triangles_lines", pixels, width, height));
}

TEST_F(Im2DTest, SubRasterOffsetMovesLinesAndTriangles) {
  ASSERT_TRUE(StartOn(false, 64, 32));
  ASSERT_NE(MakeCamera(), nullptr);
  // The offset is set before the update begins. If the shift were applied to the caller's array,
  // the first x would read 11 instead of the 1 checked below.
  m_pCamera->m_pFrameBuffer->m_i16OffsetX = 10;
  m_pCamera->m_pFrameBuffer->m_i16OffsetY = 5;
  ASSERT_NE(GfxCameraBeginUpdate(m_pCamera), nullptr);
  GfxIm2DVertex vertices[] = {ScreenVertex(1, 2, 0xFF000000), ScreenVertex(3, 4, 0xFF000000)};
  TakeLog();
  ASSERT_EQ(GfxIm2DRenderLine(vertices, 2, 0, 1), 1);
  // The caller's vertices are left as they were.
  EXPECT_EQ(vertices[0].m_fX, 1.0f);
  const GfxD3D9DynamicSlotInfo slot = GfxD3D9GetDynamicSlot(GfxD3D9GetCurrentDynamicSlot());
  // Two vertices of 28 bytes each, so 56 bytes of the current slot are in use.
  EXPECT_EQ(slot.m_u32Used, 2 * sizeof(GfxIm2DVertex));
  EXPECT_EQ(Im2DDraws(TakeLog(), "DrawPrimitive").size(), 1u);
  // An index outside the caller's array draws nothing.
  EXPECT_EQ(GfxIm2DRenderLine(vertices, 2, 0, 2), 0);
  EXPECT_TRUE(Im2DDraws(TakeLog(), "DrawPrimitive").empty());
  GfxCameraEndUpdate(m_pCamera);
}

TEST_F(Im2DTest, OwnBufferAppendsAndWrapsWithADiscard) {
  ASSERT_TRUE(StartOn(false, 64, 32));
  UseOwnVertexBuffer();
  // Checks that the switch took effect, since the vertex numbers below hold for the own buffer
  // only.
  ASSERT_TRUE(GfxD3D9Im2DGetState().m_bOwnBuffer);
  ASSERT_NE(MakeCamera(), nullptr);
  ASSERT_NE(GfxCameraBeginUpdate(m_pCamera), nullptr);
  GfxIm2DVertex line[] = {ScreenVertex(0, 0, 0xFFFFFFFF), ScreenVertex(8, 8, 0xFFFFFFFF)};
  TakeLog();
  ASSERT_EQ(GfxIm2DRenderLine(line, 2, 0, 1), 1);
  ASSERT_EQ(GfxIm2DRenderLine(line, 2, 0, 1), 1);
  std::vector<std::string> log = TakeLog();
  std::vector<std::vector<unsigned>> draws = Im2DDraws(log, "DrawPrimitive");
  ASSERT_EQ(draws.size(), 2u);
  EXPECT_EQ(draws[0][1], 0u);
  // The first line took vertices 0 and 1, so the second is appended at vertex 2, which is byte 56.
  EXPECT_EQ(draws[1][1], 2u);
  std::vector<Im2DLock> locks = Im2DLocks(log);
  ASSERT_EQ(locks.size(), 2u);
  EXPECT_EQ(locks[1].m_uOffset, 2u * 28u);
  // D3DLOCK_NOOVERWRITE with D3DLOCK_NOSYSLOCK: the append promises to leave alone the vertices
  // that earlier draws may still be reading.
  EXPECT_EQ(locks[1].m_uFlags, 0x1800u);

  // The 256 KB buffer holds 262144 / 28 = 9362 whole vertices, or 4681 lines. Two are already
  // drawn, so the loop starts at 2 and fills the buffer to its last whole vertex.
  for (int i = 2; i < 4681; ++i) ASSERT_EQ(GfxIm2DRenderLine(line, 2, 0, 1), 1);
  EXPECT_EQ(GfxD3D9Im2DGetState().m_u32NextVertex, 9362u);
  TakeLog();
  ASSERT_EQ(GfxIm2DRenderLine(line, 2, 0, 1), 1);
  log = TakeLog();
  locks = Im2DLocks(log);
  ASSERT_EQ(locks.size(), 1u);
  EXPECT_EQ(locks[0].m_uOffset, 0u);
  // D3DLOCK_DISCARD with D3DLOCK_NOSYSLOCK: no room is left for two more vertices, so the write
  // goes back to offset 0 and asks for fresh memory, which keeps pending draws intact.
  EXPECT_EQ(locks[0].m_uFlags, 0x2800u);
  EXPECT_EQ(Im2DDraws(log, "DrawPrimitive")[0][1], 0u);
  GfxCameraEndUpdate(m_pCamera);
}

// A run longer than the own buffer is drawn in pieces that each fit: no lock
// ever reaches past the buffer's 256 KB, and every primitive is drawn once.
TEST_F(Im2DTest, LongRunsAreSplitToFitTheOwnBuffer) {
  ASSERT_TRUE(StartOn(false, 64, 32));
  UseOwnVertexBuffer();
  ASSERT_NE(MakeCamera(), nullptr);
  ASSERT_NE(GfxCameraBeginUpdate(m_pCamera), nullptr);
  // More than twice the 9362 vertices that fit, so even the simplest split needs three pieces.
  constexpr unsigned kCount = 20000;
  std::vector<GfxIm2DVertex> vertices(kCount, ScreenVertex(1, 1, 0xFFFFFFFF));

  struct Case {
    std::int32_t type;
    // The number of primitives the whole run must yield, added up over its pieces.
    unsigned primitives;
  };
  // With 20000 vertices, a line list gives 10000 lines, a polyline 19999 segments, and a strip or
  // fan 19998 triangles. The triangle list uses 19998 vertices for 6666 triangles and leaves two
  // over.
  const Case cases[] = {
      {kGfxPrimitiveLineList, kCount / 2}, {kGfxPrimitivePolyLine, kCount - 1}, {kGfxPrimitiveTriList, 6666},
      {kGfxPrimitiveTriStrip, kCount - 2}, {kGfxPrimitiveTriFan, kCount - 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    TakeLog();
    ASSERT_EQ(GfxIm2DRenderPrimitive(c.type, vertices.data(), static_cast<std::int32_t>(kCount)), 1);
    const std::vector<std::string> log = TakeLog();
    const std::vector<std::vector<unsigned>> draws = Im2DDraws(log, "DrawPrimitive");
    EXPECT_GT(draws.size(), 1u);
    unsigned primitives = 0;
    for (const std::vector<unsigned>& draw : draws) primitives += draw[2];
    // The sum shows up mistakes at the seams. Polyline pieces must share a vertex, or one segment
    // would be lost at each split; a piece that overlapped too far would raise the count.
    EXPECT_EQ(primitives, c.primitives);
    for (const Im2DLock& lock : Im2DLocks(log)) EXPECT_LE(lock.m_uOffset + lock.m_uSize, 0x40000u);
    // Strips restart on an even vertex so that every piece keeps the winding.
    if (c.type == kGfxPrimitiveTriStrip)
      for (const std::vector<unsigned>& draw : draws) EXPECT_EQ(draw[2] % 2, 0u);
  }
  GfxCameraEndUpdate(m_pCamera);
}

TEST_F(Im2DTest, IndexedCallsUseTheIndexBufferOnlyWithMoreIndicesThanVertices) {
  ASSERT_TRUE(StartOn(false, 64, 32));
  ASSERT_NE(MakeCamera(), nullptr);
  ASSERT_NE(GfxCameraBeginUpdate(m_pCamera), nullptr);
  std::vector<GfxIm2DVertex> vertices(6, ScreenVertex(2, 2, 0xFF808080));
  std::uint16_t indices[] = {0, 1, 2, 0, 2, 3};

  TakeLog();
  // Six indices are more than four vertices, so this call takes the index buffer.
  ASSERT_EQ(GfxIm2DRenderIndexedPrimitive(kGfxPrimitiveTriList, vertices.data(), 4, indices, 6), 1);
  std::vector<std::string> log = TakeLog();
  ASSERT_EQ(Im2DDraws(log, "DrawIndexedPrimitive").size(), 1u);
  EXPECT_EQ(Im2DDraws(log, "DrawIndexedPrimitive")[0][5], 2u);
  EXPECT_EQ(GfxD3D9Im2DGetState().m_u32NextIndex, 6u);

  // Six indices against six vertices is not more, so the vertices are written out in index order
  // and drawn unindexed, still as two triangles.
  ASSERT_EQ(GfxIm2DRenderIndexedPrimitive(kGfxPrimitiveTriList, vertices.data(), 6, indices, 6), 1);
  log = TakeLog();
  EXPECT_TRUE(Im2DDraws(log, "DrawIndexedPrimitive").empty());
  ASSERT_EQ(Im2DDraws(log, "DrawPrimitive").size(), 1u);
  EXPECT_EQ(Im2DDraws(log, "DrawPrimitive")[0][2], 2u);

  // More indices than the index buffer holds draw nothing.
  std::vector<std::uint16_t> many(10001, 0);
  // Every index is 0 and so within the four vertices; the count alone is the ground for refusal.
  EXPECT_EQ(GfxIm2DRenderIndexedPrimitive(kGfxPrimitiveTriList, vertices.data(), 4, many.data(), 10001), 0);
  log = TakeLog();
  EXPECT_TRUE(Im2DDraws(log, "DrawIndexedPrimitive").empty());
  EXPECT_TRUE(Im2DDraws(log, "DrawPrimitive").empty());
  GfxCameraEndUpdate(m_pCamera);
}

TEST_F(Im2DTest, PrimitiveDrawsOutsideACameraIntoTheRasterContext) {
  ASSERT_TRUE(StartOn(false, 64, 32));
  GfxIm2DVertex points[] = {ScreenVertex(1, 1, 0xFFFFFFFF), ScreenVertex(2, 2, 0xFFFFFFFF),
                            ScreenVertex(3, 3, 0xFFFFFFFF)};
  // Raster blits draw this way: the scene begun by the driver, no camera.
  GfxD3D9GetDriver()->m_pDevice->BeginScene();
  TakeLog();
  EXPECT_EQ(GfxIm2DRenderPrimitive(kGfxPrimitivePointList, points, 3), 1);
  const std::vector<std::vector<unsigned>> draws = Im2DDraws(TakeLog(), "DrawPrimitive");
  // The scene is ended before the assertions, because a failed ASSERT leaves the test at once and
  // would skip it.
  GfxD3D9GetDriver()->m_pDevice->EndScene();
  ASSERT_EQ(draws.size(), 1u);
  EXPECT_EQ(draws[0][0], 1u);  // D3DPT_POINTLIST
  EXPECT_EQ(draws[0][2], 3u);
  // An unknown primitive type is answered with 0.
  EXPECT_EQ(GfxIm2DRenderPrimitive(7, points, 3), 0);
}

}  // namespace
}  // namespace d3d9test
