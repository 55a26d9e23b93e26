/*
 * Checks image resampling by comparing results with values worked out in the test or with a known
 * source. One test recomputes the weighted average of each source block, and others use cases with
 * an evident answer, such as equal sizes and uniform colours. GfxImageResample fills a destination
 * the caller made, while GfxImageResampleNew makes its own 32-bit result and converts the source
 * first. The failure test relies on the fixture's tear-down to notice blocks that were not
 * returned.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "image_test_support.h"

namespace {

using imagetest::Colour;
using imagetest::ColourAt;
using imagetest::SetColour;

using ImageResampleTest = imagetest::ImageFixture;

// Equal channels let one expected number stand for a whole pixel.
Colour Grey(std::uint8_t value, std::uint8_t alpha = 255) { return {value, value, value, alpha}; }

TEST_F(ImageResampleTest, HalvingAveragesEachBlockWithTheSpanEndWeights) {
  GfxImage* source = Make(4, 4, 32);
  // Alpha gets the same numbers as the colours, so it is checked to be filtered like them.
  const std::uint8_t values[4][4] = {{0, 200, 10, 10}, {100, 40, 10, 10}, {255, 255, 0, 255}, {255, 255, 0, 0}};
  for (std::int32_t y = 0; y < 4; ++y)
    for (std::int32_t x = 0; x < 4; ++x) SetColour(source, x, y, Grey(values[y][x], values[y][x]));
  source->m_i32Flags |= kGfxImageGammaCorrected;
  GfxImage* destination = Make(2, 2, 32);
  ASSERT_EQ(GfxImageResample(destination, source), destination);
  EXPECT_NE(destination->m_i32Flags & kGfxImageGammaCorrected, 0);

  // The span of a destination pixel is [0, 131071]: the first source pixel
  // counts 1, the second 65535/65536, and the sum is divided by 131071/65536.
  const double w = 65535.0 / 65536.0;
  const double length = 131071.0 / 65536.0;
  for (std::int32_t y = 0; y < 2; ++y) {
    for (std::int32_t x = 0; x < 2; ++x) {
      const auto v = [&](int dy, int dx) { return values[2 * y + dy][2 * x + dx] / 255.0; };
      const double top = (v(0, 0) + w * v(0, 1)) / length;
      const double bottom = (v(1, 0) + w * v(1, 1)) / length;
      // Rows are weighted as columns are, and adding 0.5 rounds to nearest. The block 0, 255 over
      // 0, 0 gives about 63.75, so 64 is expected, where truncation would give 63.
      const auto expected = static_cast<std::uint8_t>((top + w * bottom) / length * 255.0 + 0.5);
      EXPECT_EQ(ColourAt(destination, x, y), Grey(expected, expected)) << x << "," << y;
    }
  }
  EXPECT_EQ(ColourAt(destination, 1, 0), Grey(10, 10)) << "a uniform block stays exact";
}

TEST_F(ImageResampleTest, SameSizeReproducesTheSource) {
  GfxImage* source = Make(5, 3, 32);
  // 37 is odd, so the 60 byte values differ even after wrapping at 256, and a pixel taken from the
  // wrong place shows.
  for (std::int32_t i = 0; i < 3 * source->m_i32Stride; ++i) source->m_pPixels[i] = static_cast<std::uint8_t>(i * 37);
  GfxImage* destination = Make(5, 3, 32);
  ASSERT_NE(GfxImageResample(destination, source), nullptr);
  for (std::int32_t y = 0; y < 3; ++y)
    for (std::int32_t x = 0; x < 5; ++x) EXPECT_EQ(ColourAt(destination, x, y), ColourAt(source, x, y));
}

TEST_F(ImageResampleTest, UniformImagesStayUniformAtAnyRatio) {
  struct Case {
    std::int32_t fromWidth, fromHeight, toWidth, toHeight;
  };
  // Non-integer ratios, enlargements, and a ratio below one 16.16 unit.
  const Case cases[] = {{3, 3, 2, 2}, {7, 5, 3, 2}, {1, 1, 3, 3}, {2, 3, 5, 7}, {1, 1, 70000, 1}, {640, 1, 1, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.fromWidth << "x" << c.fromHeight << " to " << c.toWidth << "x" << c.toHeight);
    GfxImage* source = Make(c.fromWidth, c.fromHeight, 32);
    for (std::int32_t y = 0; y < c.fromHeight; ++y)
      for (std::int32_t x = 0; x < c.fromWidth; ++x) SetColour(source, x, y, {12, 34, 56, 78});
    GfxImage* destination = Make(c.toWidth, c.toHeight, 32);
    ASSERT_NE(GfxImageResample(destination, source), nullptr);
    // Large sides are sampled at about four places: 70000 columns are visited in steps of 17500.
    // Sides below 8 are checked in full, since the step is then 1.
    for (std::int32_t y = 0; y < c.toHeight; y += std::max(1, c.toHeight / 4))
      for (std::int32_t x = 0; x < c.toWidth; x += std::max(1, c.toWidth / 4))
        EXPECT_EQ(ColourAt(destination, x, y), (Colour{12, 34, 56, 78}));
  }
}

TEST_F(ImageResampleTest, ResampleNewConvertsOtherDepthsFirst) {
  GfxImage* source = Make(2, 2, 8);
  imagetest::SetEntry(source, 3, {90, 80, 70, 60});
  for (std::int32_t y = 0; y < 2; ++y)
    for (std::int32_t x = 0; x < 2; ++x) *imagetest::At(source, x, y) = 3;
  // The one result pixel must hold the colour of palette entry 3, which shows that indices are
  // looked up before averaging.
  GfxImage* result = Keep(GfxImageResampleNew(source, 1, 1));
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(result->m_i32Depth, 32);
  EXPECT_EQ(ColourAt(result, 0, 0), (Colour{90, 80, 70, 60}));
  EXPECT_EQ(source->m_i32Depth, 8) << "the source is left as it was";
}

TEST_F(ImageResampleTest, FailuresFreeWhatWasMade) {
  // The caller-made form does not convert, so an 8-bit source is an error here although
  // GfxImageResampleNew accepts one.
  EXPECT_EQ(GfxImageResample(Make(2, 2, 32), Make(2, 2, 8)), nullptr);
  EXPECT_EQ(gfxtest::TakeError().m_i32Code, kGfxErrorImageFormat);
  GfxImage* source = Make(2, 2, 8);
  EXPECT_EQ(GfxImageResampleNew(source, 0, 4), nullptr);
  EXPECT_EQ(GfxImageResampleNew(Make(2, 2, 16), 4, 4), nullptr);
  // The count is 1, not 0, so the failure comes after something has been allocated and there is a
  // block to give back.
  gfxtest::Memory().m_i32FailAfter = 1;
  EXPECT_EQ(GfxImageResampleNew(source, 4, 4), nullptr);
  gfxtest::Memory().m_i32FailAfter = -1;
  // The fixture's tear-down checks that every block came back.
}

}  // namespace
