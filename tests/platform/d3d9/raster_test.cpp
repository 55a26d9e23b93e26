// Rasterisation rules and pixel operations of the software device.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "platform/d3d9/detail/raster.h"
#include "tests/platform/d3d9/d3d9_fixture.h"

namespace d3d9::testing {
namespace {

// Draws triangles whose result is known, reads the back buffer and compares pixels with values
// worked out by hand or by a slower calculation in the test itself. The device tests create their
// own TestDevice, set the render states they depend on, then clear, draw and read in that order,
// because blending, depth and stencil results depend on what the target held before. Pixels are
// stored row by row, at y * width + x, and their centres lie at integer coordinates, so on the 16
// by 16 target a quad from -1 to 17 covers everything with its borders outside. The plane copy
// test needs no device and calls the copy directly.
constexpr UINT kSize = 16;

// Builds a pre-transformed vertex. The fourth value is the reciprocal of w; at 1 it keeps
// perspective out of the interpolation. Texture coordinates stay 0.
ScreenVertex V(float x, float y, float z, D3DCOLOR colour) { return {x, y, z, 1.0f, colour, 0, 0}; }

// Counts coverage through additive blending: a triangle adds 1 to each colour channel of a pixel
// it covers, so a gap between neighbours reads 0 and a doubly covered edge reads 2. Culling and
// depth are off so that neither can remove a triangle and be mistaken for a gap.
TEST(D3d9Raster, SharedEdgesCoverEveryPixelExactlyOnce) {
  TestDevice device(DeviceBackend::Software, kSize, kSize);
  ASSERT_TRUE(device.Ok());
  device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u, 1.0f, 0);
  device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  device->SetRenderState(D3DRS_ZENABLE, 0);
  device->SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
  device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ONE);
  device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ONE);
  // A fan of triangles around an off-centre point, edges through pixel
  // centres and at fractional positions, covering the whole target.
  const float c = 7.0f, s = static_cast<float>(kSize) - 0.5f, o = -0.5f;
  // The smallest step a colour channel can show, so the final channel value is the number of
  // triangles that hit the pixel.
  const D3DCOLOR one = 0xFF010101u;
  // Each outer point ends one triangle and starts the next, and the last triangle returns to the
  // first point, so the seven close the ring. The edges to (-0.5, -0.5) and (15.5, 15.5) run
  // exactly through the centres of the diagonal pixels, and pixel (7, 7) lies on the corner shared
  // by the whole fan: there the tie rule alone decides which triangle owns the pixel.
  const ScreenVertex fan[] = {V(c, c, 0, one), V(o, o, 0, one), V(9.25f, o, 0, one),
                              V(c, c, 0, one), V(9.25f, o, 0, one), V(s, o, 0, one),
                              V(c, c, 0, one), V(s, o, 0, one), V(s, 8.0f, 0, one),
                              V(c, c, 0, one), V(s, 8.0f, 0, one), V(s, s, 0, one),
                              V(c, c, 0, one), V(s, s, 0, one), V(3.5f, s, 0, one),
                              V(c, c, 0, one), V(3.5f, s, 0, one), V(o, s, 0, one),
                              V(c, c, 0, one), V(o, s, 0, one), V(o, o, 0, one)};
  ASSERT_EQ(device.DrawScreenTriangles(fan, 7), D3D_OK);
  const std::vector<std::uint32_t> pixels = device.ReadBackBuffer();
  for (UINT i = 0; i < pixels.size(); ++i) {
    // Alpha is masked out because it takes part in the additive blend too and says nothing about
    // coverage.
    ASSERT_EQ(pixels[i] & 0xFFFFFFu, 0x010101u) << "pixel (" << i % kSize << ", " << i / kSize << ")";
  }
}

// Pixels the coverage rule itself gives one triangle: vertices snapped to
// 1/256 pixel (the test's coordinates are exact multiples), a pixel centre
// (integer coordinates) covered when every edge function is >= 0, edges going
// up, or horizontal going right, inclusive.
std::vector<bool> RuleCoverage(const ScreenVertex* v, int width, int height) {
  // 64 bits are needed for the products below: with triangles 5000 pixels across, a difference
  // reaches 1,280,000 units of 1/256 pixel, and two of those multiplied give about 1.6e12.
  std::int64_t X[3], Y[3];
  for (int i = 0; i < 3; ++i) {
    X[i] = std::llround(v[i].x * 256.0f);
    Y[i] = std::llround(v[i].y * 256.0f);
  }
  std::vector<bool> covered(static_cast<std::size_t>(width) * height, false);
  // Twice the signed area. With y pointing down it is positive for a clockwise triangle: (0,0),
  // (15,0), (0,15) gives a positive product. A zero area covers no pixel, even where its edges run
  // through pixel centres.
  const std::int64_t area = (X[1] - X[0]) * (Y[2] - Y[0]) - (X[2] - X[0]) * (Y[1] - Y[0]);
  if (area == 0) return covered;
  // Swapping two vertices reverses the winding without changing the shape, so the edge functions
  // below are positive inside for either orientation. This matches the device only while culling
  // is off, as in the test that calls it.
  if (area < 0) {
    std::swap(X[1], X[2]);
    std::swap(Y[1], Y[2]);
  }
  for (int py = 0; py < height; ++py) {
    for (int px = 0; px < width; ++px) {
      bool inside = true;
      for (int i = 0; i < 3 && inside; ++i) {
        const int j = (i + 1) % 3;
        const std::int64_t dx = X[j] - X[i], dy = Y[j] - Y[i];
        // Two triangles sharing an edge walk it in opposite directions once both are clockwise, so
        // exactly one of them finds it inclusive and a centre lying on the edge is counted once.
        // For a clockwise triangle these are its left and top edges.
        const bool inclusive = dy < 0 || (dy == 0 && dx > 0);
        // The cross product of the edge with the vector from its start to the pixel centre. For
        // the edge (0,0) to (15,0), dx is 3840 and dy is 0: pixel (2,1) gives 3840 * 256, inside,
        // while row 0 gives exactly 0 and counts because the edge runs right.
        const std::int64_t e = dx * (py * 256 - Y[i]) - dy * (px * 256 - X[i]);
        inside = inclusive ? e >= 0 : e > 0;
      }
      covered[static_cast<std::size_t>(py) * width + px] = inside;
    }
  }
  return covered;
}

TEST(D3d9Raster, CoverageFollowsTheEdgeFunctionsAtEveryPixel) {
  // A target of odd sides; triangles of every size from slivers to ones
  // whose edges run thousands of pixels beyond it, at every orientation,
  // spread over sub-pixel positions by the golden ratio. Each batch is drawn adding 1 per
  // triangle, so every pixel's count is its number of covering triangles.
  constexpr int kWidth = 75, kHeight = 53, kBatch = 40;
  // A batch of 40 can raise a channel to 40 at the most, well below 255, so the blend never
  // saturates and the channel stays an exact count.
  TestDevice device(DeviceBackend::Software, kWidth, kHeight);
  ASSERT_TRUE(device.Ok());
  device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  device->SetRenderState(D3DRS_ZENABLE, 0);
  device->SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
  device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ONE);
  device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ONE);
  const float sizes[] = {0.75f, 3.0f, 11.0f, 40.0f, 300.0f, 5000.0f};
  double phase = 0.0;
  // Gives a repeatable, evenly spread sequence of fractions: about 0.618, 0.236, 0.854, 0.472 and
  // so on. The phase carries on from one size to the next, so the batches don't repeat the same
  // positions.
  auto next = [&phase] {
    phase += 0.6180339887498949;
    phase -= std::floor(phase);
    return static_cast<float>(phase);
  };
  // Coordinates in 1/64 pixel: exact in floats and under the snapping.
  auto exact = [](float v) { return std::round(v * 64.0f) / 64.0f; };
  for (float size : sizes) {
    std::vector<ScreenVertex> triangles;
    std::vector<int> expected(static_cast<std::size_t>(kWidth) * kHeight, 0);
    for (int t = 0; t < kBatch; ++t) {
      // Centres fall on the target, so triangles of the larger sizes reach beyond its borders on
      // several sides instead of missing it.
      const float cx = next() * kWidth, cy = next() * kHeight;
      ScreenVertex v[3];
      for (int k = 0; k < 3; ++k) {
        // Slivers: every fourth triangle is squeezed along one axis.
        const float squeeze = (t % 4 == 0 && k == 2) ? 0.02f : 1.0f;
        // Offsets reach half the size either way, 2500 pixels for the largest. The order in which
        // the two next() calls run is left to the compiler, so the exact triangles may differ
        // between builds; the expected counts are taken from the same v and stay valid.
        v[k] = V(exact(cx + (next() - 0.5f) * size), exact(cy + (next() - 0.5f) * size * squeeze), 0.5f, 0xFF010101u);
      }
      triangles.insert(triangles.end(), v, v + 3);
      const std::vector<bool> covered = RuleCoverage(v, kWidth, kHeight);
      // Sums the rule's answer per pixel in the same row order as the back buffer, so the two can
      // be compared by index.
      for (std::size_t i = 0; i < covered.size(); ++i) expected[i] += covered[i] ? 1 : 0;
    }
    // The clear belongs to the batch, not to the triangle: counts must start from 0 for each size
    // and then build up over one draw of 40.
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u, 1.0f, 0);
    ASSERT_EQ(device.DrawScreenTriangles(triangles.data(), kBatch), D3D_OK);
    const std::vector<std::uint32_t> pixels = device.ReadBackBuffer();
    int wrong = 0;
    for (std::size_t i = 0; i < pixels.size(); ++i) {
      // The three colour channels receive the same increments, so the lowest byte is enough.
      if (static_cast<int>(pixels[i] & 0xFF) == expected[i]) continue;
      // Prints the first five differences only, but goes on counting, so that one broken edge
      // doesn't flood the output and the total is still reported.
      if (++wrong <= 5)
        ADD_FAILURE() << "size " << size << ": pixel (" << i % kWidth << ", " << i / kWidth << ") covered "
                      << (pixels[i] & 0xFF) << " times, the rule says " << expected[i];
    }
    EXPECT_EQ(wrong, 0) << "size " << size;
  }
}

// Runs both windings through the three cull modes. The mode names the winding that is thrown away,
// so D3DCULL_CCW keeps the clockwise triangle and drops the other.
TEST(D3d9Raster, CullModesFollowWinding) {
  TestDevice device(DeviceBackend::Software, kSize, kSize);
  ASSERT_TRUE(device.Ok());
  struct Case {
    DWORD cull;
    bool clockwise;
    bool drawn;
  };
  const Case cases[] = {{D3DCULL_NONE, true, true},  {D3DCULL_NONE, false, true}, {D3DCULL_CW, true, false},
                        {D3DCULL_CW, false, true},   {D3DCULL_CCW, true, true},   {D3DCULL_CCW, false, false}};
  for (const Case& c : cases) {
    // Only colour needs clearing: the triangles lie at depth 0, which passes the default
    // less-or-equal compare even where an earlier case has written 0.
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u, 1.0f, 0);
    device->SetRenderState(D3DRS_CULLMODE, c.cull);
    // Clockwise on screen: right, then down-left.
    const ScreenVertex cw[] = {V(0, 0, 0, 0xFFFFFFFFu), V(15, 0, 0, 0xFFFFFFFFu), V(0, 15, 0, 0xFFFFFFFFu)};
    // The same three points with the last two exchanged: same pixels, opposite winding, so a
    // difference in the result can come from culling alone.
    const ScreenVertex ccw[] = {cw[0], cw[2], cw[1]};
    ASSERT_EQ(device.DrawScreenTriangles(c.clockwise ? cw : ccw, 1), D3D_OK);
    // Pixel (2, 2) lies well inside the triangle, away from its edges, so the tie rule plays no
    // part.
    const bool drawn = (device.ReadBackBuffer()[2 * kSize + 2] & 0xFFFFFFu) != 0;
    EXPECT_EQ(drawn, c.drawn) << "cull " << c.cull << (c.clockwise ? " clockwise" : " counter-clockwise");
  }
}

// Tries the eight compare functions with a depth below, equal to and above the stored one, the new
// depth being the left operand: LESS passes for 0.25 against 0.5. A second part checks that
// turning depth writes off leaves the stored value alone.
TEST(D3d9Raster, DepthCompareFunctions) {
  TestDevice device(DeviceBackend::Software, kSize, kSize);
  ASSERT_TRUE(device.Ok());
  device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  const float depths[3] = {0.25f, 0.5f, 0.75f};
  // Whether a triangle at each depth passes against a buffer holding 0.5.
  const struct {
    DWORD func;
    bool pass[3];
  } cases[] = {{D3DCMP_NEVER, {false, false, false}},       {D3DCMP_LESS, {true, false, false}},
               {D3DCMP_EQUAL, {false, true, false}},        {D3DCMP_LESSEQUAL, {true, true, false}},
               {D3DCMP_GREATER, {false, false, true}},      {D3DCMP_NOTEQUAL, {true, false, true}},
               {D3DCMP_GREATEREQUAL, {false, true, true}},  {D3DCMP_ALWAYS, {true, true, true}}};
  for (const auto& c : cases) {
    for (int d = 0; d < 3; ++d) {
      // The depth has to be restored for each draw, because a draw that passes writes its own
      // depth and would change the next comparison.
      device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000u, 0.5f, 0);
      device->SetRenderState(D3DRS_ZFUNC, c.func);
      const float z = depths[d];
      const ScreenVertex quad[] = {V(-1, -1, z, 0xFFFFFFFFu), V(17, -1, z, 0xFFFFFFFFu), V(-1, 17, z, 0xFFFFFFFFu),
                                   V(17, -1, z, 0xFFFFFFFFu), V(17, 17, z, 0xFFFFFFFFu), V(-1, 17, z, 0xFFFFFFFFu)};
      ASSERT_EQ(device.DrawScreenTriangles(quad, 2), D3D_OK);
      const bool drawn = (device.ReadBackBuffer()[5 * kSize + 5] & 0xFFFFFFu) != 0;
      EXPECT_EQ(drawn, c.pass[d]) << "func " << c.func << " at depth " << z;
    }
  }
  // With writes off the buffer keeps its value: a second nearer-than-0.5 draw still passes LESS.
  device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000u, 0.5f, 0);
  device->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESS);
  device->SetRenderState(D3DRS_ZWRITEENABLE, 0);
  const ScreenVertex near[] = {V(-1, -1, 0.3f, 0xFF0000FFu), V(17, -1, 0.3f, 0xFF0000FFu), V(-1, 17, 0.3f, 0xFF0000FFu)};
  // Drawn second although it is farther away than the first. Had the first draw stored its 0.3,
  // 0.4 would fail LESS and pixel (2, 2) would stay blue; green shows the buffer still holds 0.5.
  const ScreenVertex nearer[] = {V(-1, -1, 0.4f, 0xFF00FF00u), V(17, -1, 0.4f, 0xFF00FF00u),
                                 V(-1, 17, 0.4f, 0xFF00FF00u)};
  device.DrawScreenTriangles(near, 1);
  device.DrawScreenTriangles(nearer, 1);
  EXPECT_EQ(device.ReadBackBuffer()[2 * kSize + 2] & 0xFFFFFFu, 0x00FF00u);
}

// Checks the alpha test on both sides of its reference value, then a table of blend factors and
// operations. The two parts share one device, so the alpha test is switched off before the
// blending starts.
TEST(D3d9Raster, AlphaTestAndBlendFactors) {
  TestDevice device(DeviceBackend::Software, kSize, kSize);
  ASSERT_TRUE(device.Ok());
  device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  // Untextured: colour and alpha from the vertices.
  device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG2);
  // Both operations of stage 0 pick their second argument, and that is the vertex colour, so the
  // colour given to drawFull reaches the alpha test and the blender unchanged.
  device->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
  device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG2);
  device->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
  // Covers the whole target with one colour and returns pixel (1, 1) with its alpha byte, which
  // callers mask off. It does not clear, so the result includes whatever was there before.
  auto drawFull = [&](D3DCOLOR colour) {
    const ScreenVertex quad[] = {V(-1, -1, 0, colour), V(17, -1, 0, colour), V(-1, 17, 0, colour),
                                 V(17, -1, 0, colour), V(17, 17, 0, colour), V(-1, 17, 0, colour)};
    device.DrawScreenTriangles(quad, 2);
    return device.ReadBackBuffer()[kSize + 1];
  };
  // Alpha test: reference 128, greater.
  device->SetRenderState(D3DRS_ALPHATESTENABLE, 1);
  device->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATER);
  device->SetRenderState(D3DRS_ALPHAREF, 128);
  device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u, 1.0f, 0);
  EXPECT_EQ(drawFull(0x80FFFFFFu) & 0xFFFFFFu, 0u) << "alpha 128 is not greater than 128";
  EXPECT_EQ(drawFull(0x81FFFFFFu) & 0xFFFFFFu, 0xFFFFFFu);
  // Left on, the test would reject the blend cases whose alpha is 0x80 or 0x40 before they reached
  // the blender.
  device->SetRenderState(D3DRS_ALPHATESTENABLE, 0);

  device->SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
  struct Case {
    DWORD src, dest, op;
    D3DCOLOR background, colour;
    std::uint32_t expected;  // RGB
  };
  // Results worked per channel. ONE plus ONE saturates: 0x80 + 0x90 gives 0xFF, 0x80 + 0x70 gives
  // 0xF0. DESTCOLOR multiplies: 0x80 * 0x40 / 255 gives 0x20. REVSUBTRACT takes source from
  // destination and stops at 0: 0x80 - 0x20 is 0x60, 0x80 - 0xA0 is 0. BOTHSRCALPHA sets both
  // factors and overrides the ZERO beside it: alpha 0x40 leaves red 0x40 and keeps 0xBF of the
  // blue background.
  const Case cases[] = {
      {D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, D3DBLENDOP_ADD, 0xFF000000u, 0x80FF0000u, 0x800000u},
      {D3DBLEND_ONE, D3DBLEND_ONE, D3DBLENDOP_ADD, 0xFF808080u, 0xFF908070u, 0xFFFFF0u},
      {D3DBLEND_DESTCOLOR, D3DBLEND_ZERO, D3DBLENDOP_ADD, 0xFF80FF40u, 0xFF808080u, 0x408020u},
      {D3DBLEND_ONE, D3DBLEND_ONE, D3DBLENDOP_REVSUBTRACT, 0xFF808080u, 0xFF20A000u, 0x600080u},
      {D3DBLEND_ONE, D3DBLEND_ONE, D3DBLENDOP_MAX, 0xFF808080u, 0xFF20A000u, 0x80A080u},
      {D3DBLEND_ZERO, D3DBLEND_SRCCOLOR, D3DBLENDOP_ADD, 0xFFFFFFFFu, 0xFF0080FFu, 0x0080FFu},
      {D3DBLEND_BOTHSRCALPHA, D3DBLEND_ZERO, D3DBLENDOP_ADD, 0xFF0000FFu, 0x40FF0000u, 0x4000BFu},
  };
  for (const Case& c : cases) {
    device->SetRenderState(D3DRS_SRCBLEND, c.src);
    device->SetRenderState(D3DRS_DESTBLEND, c.dest);
    device->SetRenderState(D3DRS_BLENDOP, c.op);
    device->Clear(0, nullptr, D3DCLEAR_TARGET, c.background, 1.0f, 0);
    EXPECT_EQ(drawFull(c.colour) & 0xFFFFFFu, c.expected) << "src " << c.src << " dest " << c.dest << " op " << c.op;
  }
}

// Feeds the device triangles that cross the near plane, lie behind the camera or hold infinities
// and NaN. Each group has its own colour, so the pixels tell which triangle reached them. For the
// extreme coordinates only the return code is checked, not what they draw.
TEST(D3d9Raster, ClippingAndBadVerticesAreSafe) {
  TestDevice device(DeviceBackend::Software, kSize, kSize);
  ASSERT_TRUE(device.Ok());
  device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000u, 1.0f, 0);
  device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  device->SetRenderState(D3DRS_LIGHTING, 0);
  D3DMATRIX projection{};  // perspective, near 1, far 100
  // With row vectors this gives w = z and a depth of (100/99) * (z - 1) / z: 0 at z = 1 and 1 at z
  // = 100. World and view are left at their defaults, so the coordinates below are already
  // relative to the camera.
  projection.m[0][0] = projection.m[1][1] = 1.0f;
  projection.m[2][2] = 100.0f / 99.0f;
  projection.m[2][3] = 1.0f;
  projection.m[3][2] = -100.0f / 99.0f;
  device->SetTransform(D3DTS_PROJECTION, &projection);
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  // In the first triangle the edge from (-1,-1,-5) to (1,-1,5) meets the near plane z = 1 after
  // 0.6 of its length, at (0.2,-1,1). Dividing by w without clipping would use the negative w of
  // the first vertex and mirror it to the wrong side.
  const WorldVertex triangles[] = {
      // Crosses the near plane: only the part in front is drawn.
      {-1, -1, -5, 0xFFFF0000u}, {1, -1, 5, 0xFFFF0000u}, {0, 1, 5, 0xFFFF0000u},
      // Wholly behind the camera.
      {-1, -1, -5, 0xFF00FF00u}, {1, -1, -5, 0xFF00FF00u}, {0, 1, -5, 0xFF00FF00u},
      // Enormous and non-finite coordinates.
      {-1e30f, -1e30f, 2, 0xFF0000FFu}, {1e30f, -1e30f, 2, 0xFF0000FFu}, {0, 1e30f, 2, 0xFF0000FFu},
      {inf, 0, 2, 0xFF0000FFu}, {nan, 1, 2, 0xFF0000FFu}, {0, 0, nan, 0xFF0000FFu},
  };
  ASSERT_EQ(device->BeginScene(), D3D_OK);
  device->SetFVF(kWorldFvf);
  EXPECT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 4, triangles, sizeof(WorldVertex)), D3D_OK);
  // Pre-transformed vertices skip the projection, so the huge values and the NaN arrive as screen
  // positions and test a different path from the world triangles.
  const ScreenVertex screen[] = {V(-1e9f, -1e9f, 0, 0xFFFFFF00u), V(1e9f, 3, 0, 0xFFFFFF00u), V(nan, 3, 0, 0xFFFFFF00u)};
  device->SetFVF(kScreenFvf);
  EXPECT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, screen, sizeof(ScreenVertex)), D3D_OK);
  device->EndScene();
  const std::vector<std::uint32_t> pixels = device.ReadBackBuffer();
  bool red = false;
  // Red may show up anywhere, so one matching pixel is enough; green must be absent from the whole
  // target.
  for (std::uint32_t p : pixels) {
    red |= (p & 0xFFFFFFu) == 0xFF0000u;
    EXPECT_NE(p & 0xFFFFFFu, 0x00FF00u) << "a triangle behind the camera was drawn";
  }
  EXPECT_TRUE(red) << "the clipped triangle is missing";
}

// Pre-transformed vertices through index buffers, on both devices: a strip
// and a fan each cover the target.
TEST(D3d9Raster, IndexedStripsAndFansFromBuffers) {
  // The software device takes part in each run. The GL device is added only when
  // GlAvailableOrReported() returns true, and it must then give the same results.
  std::vector<DeviceBackend> backends = {DeviceBackend::Software};
  if (playcore_test::GlAvailableOrReported()) backends.push_back(DeviceBackend::Gl);
  for (DeviceBackend backend : backends) {
    SCOPED_TRACE(backend == DeviceBackend::Gl ? "OpenGL device" : "software device");
    TestDevice device(backend, kSize, kSize);
    ASSERT_TRUE(device.Ok());
    device->SetRenderState(D3DRS_LIGHTING, 0);
    // With this mode the strip's second triangle is a real check: its corners in index order are
    // counter-clockwise, so a device that did not flip odd triangles would lose half the quad.
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
    // A quad as a strip through an index buffer with a base vertex and a
    // stream offset; culling keeps it because strips alternate winding.
    const ScreenVertex vertices[] = {V(0, 0, 0, 0),  // padding vertex before the base
                                     V(-1, -1, 0, 0xFF00FF00u), V(17, -1, 0, 0xFF00FF00u),
                                     V(-1, 17, 0, 0xFF00FF00u), V(17, 17, 0, 0xFF00FF00u)};
    IDirect3DVertexBuffer9* buffer = nullptr;
    ASSERT_EQ(
        device->CreateVertexBuffer(sizeof(vertices) + 16, D3DUSAGE_WRITEONLY, 0, D3DPOOL_MANAGED, &buffer, nullptr),
        D3D_OK);
    void* data = nullptr;
    ASSERT_EQ(buffer->Lock(0, 0, &data, 0), D3D_OK);
    // The data starts 16 bytes into the buffer, matching the stream offset given below. With base
    // vertex 1, index 0 therefore reads at byte 16 + 28 = 44; ignoring either offset would fetch
    // the wrong vertex.
    std::memcpy(static_cast<std::uint8_t*>(data) + 16, vertices, sizeof(vertices));
    buffer->Unlock();
    IDirect3DIndexBuffer9* indices = nullptr;
    ASSERT_EQ(device->CreateIndexBuffer(16, D3DUSAGE_WRITEONLY, D3DFMT_INDEX16, D3DPOOL_MANAGED, &indices, nullptr),
              D3D_OK);
    // The strip, then the fan round the first corner.
    const WORD lists[] = {0, 1, 2, 3, 0, 2, 3, 1};
    ASSERT_EQ(indices->Lock(0, 0, &data, 0), D3D_OK);
    std::memcpy(data, lists, sizeof(lists));
    indices->Unlock();
    auto greenPixels = [&] {
      int green = 0;
      for (std::uint32_t p : device.ReadBackBuffer()) green += (p & 0xFFFFFFu) == 0x00FF00u;
      return green;
    };
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u, 1.0f, 0);
    device->BeginScene();
    device->SetFVF(kScreenFvf);
    device->SetStreamSource(0, buffer, 16, sizeof(ScreenVertex));
    device->SetIndices(indices);
    // Two strip triangles use the four indices 0 to 3. The next call starts at index 5 and would
    // need indices up to 8, one more than the buffer holds. The one after it raises the base to 2,
    // so index 3 means vertex 5, while the stream ends at vertex 4.
    EXPECT_EQ(device->DrawIndexedPrimitive(D3DPT_TRIANGLESTRIP, 1, 0, 4, 0, 2), D3D_OK);
    EXPECT_EQ(device->DrawIndexedPrimitive(D3DPT_TRIANGLESTRIP, 1, 0, 4, 5, 2), D3DERR_INVALIDCALL)
        << "indices past the buffer";
    EXPECT_EQ(device->DrawIndexedPrimitive(D3DPT_TRIANGLESTRIP, 2, 0, 4, 0, 2), D3DERR_INVALIDCALL)
        << "vertices past the buffer";
    device->EndScene();
    EXPECT_EQ(greenPixels(), static_cast<int>(kSize * kSize)) << "strip";
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u, 1.0f, 0);
    // The fan's order 0, 2, 3, 1 runs counter-clockwise round the target, so the culling mode used
    // for the strip would remove it. The clear before it makes sure the green counted next comes
    // from the fan.
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    device->BeginScene();
    EXPECT_EQ(device->DrawIndexedPrimitive(D3DPT_TRIANGLEFAN, 1, 0, 4, 4, 2), D3D_OK);
    device->EndScene();
    EXPECT_EQ(greenPixels(), static_cast<int>(kSize * kSize)) << "fan";
    // Unbinds both buffers before the test gives up its own references, so the device is not left
    // with them as its current sources.
    device->SetStreamSource(0, nullptr, 0, 0);
    device->SetIndices(nullptr);
    indices->Release();
    buffer->Release();
  }
}

}  // namespace
}  // namespace d3d9::testing

namespace d3d9::testing {
namespace {

// Marks part of the target in the stencil buffer, then draws full quads that may only show where
// the stencil equals the reference. Later steps rely on the stencil left by earlier ones, so their
// order matters.
TEST(D3d9Raster, StencilMasksLaterDraws) {
  TestDevice device(DeviceBackend::Software, kSize, kSize, D3DFMT_D24S8);
  ASSERT_TRUE(device.Ok());
  device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL, 0xFF000000u, 1.0f, 0);
  device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  auto quad = [&](float left, float right, float z, D3DCOLOR colour) {
    const ScreenVertex v[] = {V(left, -1, z, colour), V(right, -1, z, colour), V(left, 17, z, colour),
                              V(right, -1, z, colour), V(right, 17, z, colour), V(left, 17, z, colour)};
    return device.DrawScreenTriangles(v, 2);
  };
  // Mark the left half with 1 without touching colour or depth.
  device->SetRenderState(D3DRS_STENCILENABLE, 1);
  device->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_ALWAYS);
  device->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_REPLACE);
  device->SetRenderState(D3DRS_STENCILREF, 1);
  device->SetRenderState(D3DRS_COLORWRITEENABLE, 0);
  device->SetRenderState(D3DRS_ZWRITEENABLE, 0);
  // The quad ends at 7.5, so it covers columns 0 to 7. The checks below sample column 2 inside the
  // mark and column 12 outside it.
  ASSERT_EQ(quad(-1, 7.5f, 0.5f, 0xFFFFFFFFu), D3D_OK);
  // Draw where the stencil equals 1, raising it to 2 there.
  device->SetRenderState(D3DRS_COLORWRITEENABLE, 0xF);
  device->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_EQUAL);
  device->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_INCRSAT);
  // The two triangles of the quad share a diagonal but no pixel, so the stencil goes from 1 to 2
  // exactly once per pixel. Outside the mark it is 0, the compare fails and nothing is written.
  ASSERT_EQ(quad(-1, 17, 0.5f, 0xFF00FF00u), D3D_OK);
  std::vector<std::uint32_t> pixels = device.ReadBackBuffer();
  EXPECT_EQ(pixels[3 * kSize + 2] & 0xFFFFFFu, 0x00FF00u) << "inside the mark";
  EXPECT_EQ(pixels[3 * kSize + 12] & 0xFFFFFFu, 0u) << "outside the mark";
  // The marked half now holds 2: EQUAL 1 no longer passes there.
  ASSERT_EQ(quad(-1, 17, 0.5f, 0xFFFF0000u), D3D_OK);
  pixels = device.ReadBackBuffer();
  EXPECT_EQ(pixels[3 * kSize + 2] & 0xFFFFFFu, 0x00FF00u);
  // Finding blue with reference 2 shows the stencil was raised to exactly 2, and that the rejected
  // red draw did not raise it again.
  device->SetRenderState(D3DRS_STENCILREF, 2);
  device->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_KEEP);
  ASSERT_EQ(quad(-1, 17, 0.5f, 0xFF0000FFu), D3D_OK);
  pixels = device.ReadBackBuffer();
  EXPECT_EQ(pixels[3 * kSize + 2] & 0xFFFFFFu, 0x0000FFu);
  EXPECT_EQ(pixels[3 * kSize + 12] & 0xFFFFFFu, 0u);
}

// A plane copy gives, pixel for pixel, the stretch as first written: nearest
// texel or 8-bit bilinear, each pixel from its own float sample position.
std::uint32_t CopiedPixel(const detail::PlaneCopy& c, int x, int y) {
  const RECT &s = c.from, &d = c.to;
  const int sw = s.right - s.left, sh = s.bottom - s.top, dw = d.right - d.left, dh = d.bottom - d.top;
  if (!c.linear) {
    // Integer form of (y + 0.5) * sh / dh, rounded down, with no float error at texel borders.
    // From 40 texels to 16 pixels, pixel 0 reads texel 40 / 32 = 1 and pixel 15 reads 31 * 40 / 32
    // = 38.
    const int sy = s.top + static_cast<int>((static_cast<std::int64_t>(y) * 2 + 1) * sh / (2 * dh));
    const int sx = s.left + static_cast<int>((static_cast<std::int64_t>(x) * 2 + 1) * sw / (2 * dw));
    return c.in[static_cast<std::size_t>(sy) * c.inPitch + sx];
  }
  // Taking off the half puts texel centres at whole numbers, and the clamp repeats the border
  // texels. From 40 to 16, pixel 0 samples at 0.75: texels 0 and 1, the second with weight 192 of
  // 256. With a single row both indices become 0.
  const float fy = std::clamp((y + 0.5f) * sh / dh - 0.5f, 0.0f, static_cast<float>(sh - 1));
  const int y0 = static_cast<int>(fy), y1 = std::min(y0 + 1, sh - 1);
  const std::uint32_t wy = static_cast<std::uint32_t>((fy - y0) * 256.0f);
  const float fx = std::clamp((x + 0.5f) * sw / dw - 0.5f, 0.0f, static_cast<float>(sw - 1));
  const int x0 = static_cast<int>(fx), x1 = std::min(x0 + 1, sw - 1);
  const std::uint32_t wx = static_cast<std::uint32_t>((fx - x0) * 256.0f);
  const std::uint32_t* r0 = c.in + static_cast<std::size_t>(s.top + y0) * c.inPitch + s.left;
  const std::uint32_t* r1 = c.in + static_cast<std::size_t>(s.top + y1) * c.inPitch + s.left;
  std::uint32_t result = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    const std::uint32_t a = (r0[x0] >> shift) & 0xFF, b = (r0[x1] >> shift) & 0xFF;
    const std::uint32_t e = (r1[x0] >> shift) & 0xFF, f = (r1[x1] >> shift) & 0xFF;
    const std::uint32_t top = a * (256 - wx) + b * wx, bottom = e * (256 - wx) + f * wx;
    // Two weightings by 256 scale the sum by 65536; adding 32768 rounds to nearest before the
    // shift. Weights add up to 256, so a byte cannot exceed 255 and spill into its neighbour.
    result |= (((top * (256 - wy) + bottom * wy) + 32768) >> 16) << shift;
  }
  return result;
}

TEST(D3d9PlaneCopy, RowsGiveEachPixelsOwnStretch) {
  constexpr UINT kInPitch = 41, kOutPitch = 37;
  std::vector<std::uint32_t> in(kInPitch * 33);
  Lcg random{5};
  for (std::uint32_t& texel : in) texel = random.Next() ^ (random.Next() << 8);
  // Reductions (the frame capture's), enlargements, one to one, odd sizes,
  // single rows and columns, offset rectangles; texels of every byte value.
  const RECT kCases[][2] = {
      {{0, 0, 40, 30}, {0, 0, 16, 16}}, {{0, 0, 7, 5}, {2, 3, 37, 30}}, {{3, 2, 20, 19}, {1, 1, 18, 18}},
      {{0, 0, 1, 1}, {0, 0, 9, 4}},     {{5, 0, 6, 33}, {0, 0, 30, 7}}, {{0, 7, 41, 8}, {4, 9, 5, 31}},
      {{1, 1, 40, 32}, {0, 0, 37, 31}},
  };
  for (const auto& [from, to] : kCases)
    for (bool linear : {false, true}) {
      // The marker value fills the whole output, so a write outside the target rectangle shows up
      // as a changed pixel.
      std::vector<std::uint32_t> out(kOutPitch * 32, 0x12345678u);
      const detail::PlaneCopy copy{in.data(), kInPitch, from, out.data(), kOutPitch, to, linear};
      const int rows = to.bottom - to.top;
      // In two calls, as bands of rows are run.
      detail::CopyPlaneRows(copy, 0, rows / 2);
      // Rows are counted from the top of the target rectangle, not of the plane. With 27 rows the
      // bands are 0 to 13 and 13 to 27, so a row missed or misplaced at the join would fail.
      detail::CopyPlaneRows(copy, rows / 2, rows);
      for (UINT y = 0; y < 32; ++y)
        for (UINT x = 0; x < kOutPitch; ++x) {
          // The casts make the comparison signed on both sides, as the rectangle's members are
          // signed.
          const bool inside = static_cast<LONG>(x) >= to.left && static_cast<LONG>(x) < to.right &&
                              static_cast<LONG>(y) >= to.top && static_cast<LONG>(y) < to.bottom;
          const std::uint32_t expected =
              inside ? CopiedPixel(copy, static_cast<int>(x) - to.left, static_cast<int>(y) - to.top) : 0x12345678u;
          ASSERT_EQ(out[y * kOutPitch + x], expected)
              << "pixel " << x << "," << y << " of " << to.right - to.left << "x" << rows << (linear ? " linear" : " point");
        }
    }
}

}  // namespace
}  // namespace d3d9::testing
