// Copying rectangles of the decoded frame: the tile grid a 600 x 300 video is
// cut into, clipping, pitch checks and the 16-bit layouts.

#include <cstring>

#include "video_fixture.h"

namespace video_test {
namespace {

using namespace bink;

constexpr std::uint32_t kFill = 0xDEADBEEFu;

class CopyTest : public VideoTest {
 protected:
  void SetUp() override {
    VideoTest::SetUp();
    SyntheticClip clip;
    clip.width = 600;
    clip.height = 300;
    clip.frames = 3;
    SetSyntheticClip("wide", clip);
    m_bink = BinkOpen("wide", 0);
    ASSERT_NE(m_bink, nullptr);
    BinkGoto(m_bink, 2, 0);
    ASSERT_EQ(BinkDoFrame(m_bink), 0);
  }
  void TearDown() override {
    BinkClose(m_bink);
    VideoTest::TearDown();
  }
  HBINK m_bink = nullptr;
};

// The grid: two full columns and a partial one 88 wide in a 128-wide raster;
// one full row and a partial one 44 high in a 64-high raster; six rasters.
TEST_F(CopyTest, TheTileGridCoversTheFrameAndLeavesThePaddingAlone) {
  struct Tile {
    std::uint32_t column, row, rasterWidth, rasterHeight, copyWidth, copyHeight;
  };
  const Tile tiles[] = {{0, 0, 256, 256, 256, 256}, {1, 0, 256, 256, 256, 256}, {2, 0, 128, 256, 88, 256},
                        {0, 1, 256, 64, 256, 44},   {1, 1, 256, 64, 256, 44},   {2, 1, 128, 64, 88, 44}};
  for (const Tile& t : tiles) {
    std::vector<std::uint32_t> raster(std::size_t{t.rasterWidth} * t.rasterHeight, kFill);
    ASSERT_EQ(BinkCopyToBufferRect(m_bink, raster.data(), static_cast<std::int32_t>(t.rasterWidth * 4),
                                   t.rasterHeight, 0, 0, t.column * 256, t.row * 256, t.copyWidth, t.copyHeight,
                                   0x80080003u),
              0)
        << BinkGetError();
    for (std::uint32_t y = 0; y < t.rasterHeight; ++y)
      for (std::uint32_t x = 0; x < t.rasterWidth; ++x) {
        const std::uint32_t got = raster[y * t.rasterWidth + x];
        if (x < t.copyWidth && y < t.copyHeight)
          ASSERT_EQ(got, SyntheticPixel(2, t.column * 256 + x, t.row * 256 + y))
              << "tile " << t.column << "," << t.row << " at " << x << "," << y;
        else
          ASSERT_EQ(got, kFill) << "padding of tile " << t.column << "," << t.row << " at " << x << "," << y;
      }
  }
}

// Asking for the nominal 256 x 256 at the edge copies only what the frame and
// the destination hold.
TEST_F(CopyTest, RectanglesAreClippedToTheFrameAndTheDestination) {
  struct Case {
    const char* what;
    std::uint32_t destWidth, destHeight, destX, destY, sourceX, sourceY, width, height;
    std::uint32_t expectWidth, expectHeight;
  };
  const Case cases[] = {
      {"past the frame's right and bottom", 128, 64, 0, 0, 512, 256, 256, 256, 88, 44},
      {"past the destination's rows", 256, 10, 0, 0, 0, 0, 256, 256, 256, 10},
      {"offset in the destination", 16, 16, 10, 12, 5, 7, 12, 100, 6, 4},
      {"starting outside the frame", 16, 16, 0, 0, 600, 0, 4, 4, 0, 0},
      {"starting outside the destination", 16, 16, 16, 0, 0, 0, 4, 4, 0, 0},
  };
  for (const Case& c : cases) {
    std::vector<std::uint32_t> dest(std::size_t{c.destWidth} * c.destHeight, kFill);
    ASSERT_EQ(BinkCopyToBufferRect(m_bink, dest.data(), static_cast<std::int32_t>(c.destWidth * 4), c.destHeight,
                                   c.destX, c.destY, c.sourceX, c.sourceY, c.width, c.height, BINK_SURFACE_32),
              0)
        << c.what;
    for (std::uint32_t y = 0; y < c.destHeight; ++y)
      for (std::uint32_t x = 0; x < c.destWidth; ++x) {
        const bool inside = x >= c.destX && x < c.destX + c.expectWidth && y >= c.destY && y < c.destY + c.expectHeight;
        const std::uint32_t want =
            inside ? SyntheticPixel(2, c.sourceX + x - c.destX, c.sourceY + y - c.destY) : kFill;
        ASSERT_EQ(dest[y * c.destWidth + x], want) << c.what << " at " << x << "," << y;
      }
  }
}

TEST_F(CopyTest, APitchSmallerThanARowOrAnUnknownLayoutFailsTheCopy) {
  std::vector<std::uint32_t> dest(256 * 4, kFill);
  EXPECT_NE(BinkCopyToBufferRect(m_bink, dest.data(), 255 * 4, 4, 0, 0, 0, 0, 256, 4, BINK_SURFACE_32), 0);
  EXPECT_NE(BinkCopyToBufferRect(m_bink, dest.data(), 0, 4, 0, 0, 0, 0, 1, 1, BINK_SURFACE_32), 0);
  EXPECT_NE(BinkCopyToBufferRect(m_bink, dest.data(), -1024, 4, 0, 0, 0, 0, 1, 1, BINK_SURFACE_32), 0);
  EXPECT_NE(BinkCopyToBufferRect(m_bink, dest.data(), 1024, 4, 0, 0, 0, 0, 1, 1, 7), 0);
  EXPECT_EQ(dest[0], kFill) << "a failed copy writes nothing";
  // A 16-bit row of 256 pixels fits 512 bytes.
  EXPECT_EQ(BinkCopyToBufferRect(m_bink, dest.data(), 512, 4, 0, 0, 0, 0, 256, 4, BINK_SURFACE_565), 0);
}

// Each 16-bit layout keeps the top bits of each channel.
TEST_F(CopyTest, SixteenBitLayoutsPackTheChannels) {
  SyntheticClip clip;
  clip.width = 4;
  clip.height = 1;
  clip.frames = 0x1F3;  // frame 0x1F3: B = 0xF3, G = 0x01
  SetSyntheticClip("packed", clip);
  HBINK bink = BinkOpen("packed", 0);
  ASSERT_NE(bink, nullptr);
  BinkGoto(bink, 0x1F3, 0);
  ASSERT_EQ(BinkDoFrame(bink), 0);
  // Pixel (3, 0): B 0xF3, G 0x01, R 0x03, A 0xFF.
  struct Case {
    std::uint32_t layout;
    std::uint16_t expected;
  };
  const Case cases[] = {{BINK_SURFACE_565, 0x001E},
                        {BINK_SURFACE_555, 0x801E},
                        {BINK_SURFACE_5551, 0x801E},
                        {BINK_SURFACE_4444, 0xF00F}};
  for (const Case& c : cases) {
    std::uint16_t row[4] = {};
    ASSERT_EQ(BinkCopyToBufferRect(bink, row, 8, 1, 0, 0, 0, 0, 4, 1, c.layout), 0);
    EXPECT_EQ(row[3], c.expected) << "layout " << c.layout;
  }
  BinkClose(bink);
}

}  // namespace
}  // namespace video_test
