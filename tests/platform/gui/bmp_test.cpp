/*
 * Builds small BMP files in memory and checks that gui::DecodeBmp turns them into 0xRRGGBB pixels,
 * top row first, or refuses them. A spec holds header fields, palette and raw row bytes, and a
 * builder writes them out without checking that they agree. That lets a test damage a file by
 * changing one field of a good spec. A refusal must return false, give a reason when the caller
 * asks for one, and leave no pixels.
 */
#include "platform/gui/bmp.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

// Writes the low byte first, as BMP stores its numbers, and drops everything above 16 bits.
void U16(std::vector<std::uint8_t>& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void U32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  U16(out, v & 0xFFFF);
  U16(out, v >> 16);
}

// The defaults describe a 2 by 2 image of 24 bits. Nothing is derived from width or height, so
// rows must already contain the padding to a multiple of 4 bytes.
struct BmpSpec {
  std::int32_t width = 2, height = 2;
  std::uint32_t bits = 24, compression = 0, planes = 1, colorsUsed = 0;
  std::vector<std::uint32_t> palette;  // 0xRRGGBB
  std::vector<std::uint8_t> rows;      // file row order
  std::int64_t offsetDelta = 0;        // added to the pixel offset
};

std::vector<std::uint8_t> Build(const BmpSpec& spec) {
  // 54 is the 14-byte file header plus the 40-byte info header, and each palette entry takes 4
  // bytes. Two entries give an offset of 62. offsetDelta changes only this number; no bytes are
  // inserted to match it.
  const std::uint32_t offset = static_cast<std::uint32_t>(54 + spec.palette.size() * 4 + spec.offsetDelta);
  std::vector<std::uint8_t> out = {'B', 'M'};
  U32(out, static_cast<std::uint32_t>(offset + spec.rows.size()));
  U32(out, 0);
  U32(out, offset);
  U32(out, 40);
  U32(out, static_cast<std::uint32_t>(spec.width));
  // A negative height keeps its two's complement bits, which is how a BMP marks rows stored from
  // the top down.
  U32(out, static_cast<std::uint32_t>(spec.height));
  U16(out, spec.planes);
  U16(out, spec.bits);
  U32(out, spec.compression);
  U32(out, static_cast<std::uint32_t>(spec.rows.size()));
  U32(out, 0);
  U32(out, 0);
  // Written independently of palette.size(), so a file can claim more entries than it holds. Zero
  // stands for the full number the depth allows, 16 at 4 bits.
  U32(out, spec.colorsUsed);
  U32(out, 0);
  for (std::uint32_t c : spec.palette) {
    // Palette entries are stored as blue, green, red and a reserved byte.
    out.push_back(static_cast<std::uint8_t>(c));
    out.push_back(static_cast<std::uint8_t>(c >> 8));
    out.push_back(static_cast<std::uint8_t>(c >> 16));
    out.push_back(0);
  }
  out.insert(out.end(), spec.rows.begin(), spec.rows.end());
  return out;
}

// 2 x 2, 24 bits: file rows bottom-up, each padded to 8 bytes.
BmpSpec Rgb24() {
  BmpSpec spec;
  // Pixels are stored blue first, so 00 00 FF is red.
  spec.rows = {0x00, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0, 0,   // bottom: red, green
               0xFF, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0, 0};  // top: blue, white
  return spec;
}

TEST(BmpDecoder, DecodesEachDepthInEitherRowOrder) {
  gui::DecodedBmp out;
  std::string reason;
  BmpSpec bottomUp = Rgb24();
  auto file = Build(bottomUp);
  ASSERT_TRUE(gui::DecodeBmp(file.data(), file.size(), &out, &reason)) << reason;
  // The second row of the file comes out first, because a positive height means the bottom row is
  // stored first.
  EXPECT_EQ(out.pixels, (std::vector<std::uint32_t>{0x0000FF, 0xFFFFFF, 0xFF0000, 0x00FF00}));

  BmpSpec topDown = Rgb24();
  // The bytes stay the same and only the sign changes, so the two rows swap places in the result.
  topDown.height = -2;
  file = Build(topDown);
  ASSERT_TRUE(gui::DecodeBmp(file.data(), file.size(), &out, &reason)) << reason;
  EXPECT_EQ(out.pixels, (std::vector<std::uint32_t>{0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF}));

  BmpSpec bgrx;
  bgrx.bits = 32;
  bgrx.width = 1;
  bgrx.height = 1;
  // The fourth byte of a 32-bit pixel is ignored; 0x99 must not show up in the result.
  bgrx.rows = {0x10, 0x20, 0x30, 0x99};
  file = Build(bgrx);
  ASSERT_TRUE(gui::DecodeBmp(file.data(), file.size(), &out, &reason)) << reason;
  EXPECT_EQ(out.pixels, (std::vector<std::uint32_t>{0x302010}));

  BmpSpec rgb555;
  rgb555.bits = 16;
  rgb555.width = 1;
  rgb555.height = 1;
  // Read low byte first this is 0x7C00, with the five red bits 10 to 14 all set. Full scale in
  // five bits must widen to 0xFF, not to 0xF8.
  rgb555.rows = {0x00, 0x7C, 0, 0};  // pure red
  file = Build(rgb555);
  ASSERT_TRUE(gui::DecodeBmp(file.data(), file.size(), &out, &reason)) << reason;
  EXPECT_EQ(out.pixels, (std::vector<std::uint32_t>{0xFF0000}));

  // Paletted: 8, 4 and 1 bits; an index past the palette's entries shows black.
  BmpSpec indexed8;
  indexed8.bits = 8;
  indexed8.width = 3;
  indexed8.height = 1;
  indexed8.colorsUsed = 2;
  indexed8.palette = {0x112233, 0x445566};
  // Three indices and one padding byte. Index 7 lies past the two entries.
  indexed8.rows = {1, 0, 7, 0};
  file = Build(indexed8);
  ASSERT_TRUE(gui::DecodeBmp(file.data(), file.size(), &out, &reason)) << reason;
  EXPECT_EQ(out.pixels, (std::vector<std::uint32_t>{0x445566, 0x112233, 0}));

  BmpSpec indexed4;
  indexed4.bits = 4;
  indexed4.width = 3;
  indexed4.height = 1;
  indexed4.palette.assign(16, 0);
  indexed4.palette[2] = 0xABCDEF;
  indexed4.palette[15] = 0x010203;
  // The high half of a byte is the left pixel, so 0x2F gives 2 and then 15. Of the second byte
  // only the high half is used.
  indexed4.rows = {0x2F, 0x20, 0, 0};
  file = Build(indexed4);
  ASSERT_TRUE(gui::DecodeBmp(file.data(), file.size(), &out, &reason)) << reason;
  EXPECT_EQ(out.pixels, (std::vector<std::uint32_t>{0xABCDEF, 0x010203, 0xABCDEF}));

  BmpSpec indexed1;
  indexed1.bits = 1;
  indexed1.width = 10;
  indexed1.height = 1;
  indexed1.palette = {0x000000, 0xFFFFFF};
  // The highest bit is the leftmost pixel. 0xA0 is 10100000 and sets pixels 0 and 2; 0x40 is
  // 01000000, which leaves pixel 8 clear and sets pixel 9.
  indexed1.rows = {0xA0, 0x40, 0, 0};
  file = Build(indexed1);
  ASSERT_TRUE(gui::DecodeBmp(file.data(), file.size(), &out, &reason)) << reason;
  EXPECT_EQ(out.pixels[0], 0xFFFFFFu);
  EXPECT_EQ(out.pixels[1], 0u);
  EXPECT_EQ(out.pixels[2], 0xFFFFFFu);
  EXPECT_EQ(out.pixels[9], 0xFFFFFFu);
}

TEST(BmpDecoder, RefusesEveryFileItCannotReadWhole) {
  struct Case {
    const char* name;
    BmpSpec spec;
    std::size_t cut;  // bytes removed from the end
  };
  // Most cases change one field of the good 24-bit spec. The smallest height has its own case
  // because INT32_MIN cannot be negated within 32 bits.
  std::vector<Case> cases;
  cases.push_back({"rows cut short", Rgb24(), 1});
  { BmpSpec s = Rgb24(); s.width = 0; cases.push_back({"zero width", s, 0}); }
  { BmpSpec s = Rgb24(); s.width = gui::kMaxBmpSide + 1; cases.push_back({"too wide", s, 0}); }
  { BmpSpec s = Rgb24(); s.height = -gui::kMaxBmpSide - 1; cases.push_back({"too tall", s, 0}); }
  { BmpSpec s = Rgb24(); s.height = INT32_MIN; cases.push_back({"smallest height", s, 0}); }
  { BmpSpec s = Rgb24(); s.compression = 1; cases.push_back({"run-length", s, 0}); }
  { BmpSpec s = Rgb24(); s.bits = 2; cases.push_back({"2 bits", s, 0}); }
  { BmpSpec s = Rgb24(); s.planes = 2; cases.push_back({"two planes", s, 0}); }
  { BmpSpec s = Rgb24(); s.offsetDelta = 1000; cases.push_back({"offset past the end", s, 0}); }
  {
    BmpSpec s;
    s.bits = 1;
    s.width = 1;
    s.height = 1;
    // One bit can select only two colours. All three entries are present in the file, so the count
    // itself is what must be refused.
    s.colorsUsed = 3;
    s.palette = {0, 0, 0};
    s.rows = {0, 0, 0, 0};
    cases.push_back({"palette larger than the depth", s, 0});
  }
  {
    BmpSpec s;
    s.bits = 8;
    s.width = 1;
    s.height = 1;
    // 200 entries would need 800 bytes, but none are written and the file is 58 bytes long.
    s.colorsUsed = 200;
    s.rows = {0, 0, 0, 0};
    cases.push_back({"palette outside the file", s, 0});
  }
  for (const Case& c : cases) {
    auto file = Build(c.spec);
    file.resize(file.size() - c.cut);
    gui::DecodedBmp out;
    std::string reason;
    EXPECT_FALSE(gui::DecodeBmp(file.data(), file.size(), &out, &reason)) << c.name;
    EXPECT_FALSE(reason.empty()) << c.name;
    EXPECT_TRUE(out.pixels.empty()) << c.name;
  }
  auto file = Build(Rgb24());
  file[0] = 'X';
  gui::DecodedBmp out;
  // The reason pointer is optional; with null the refusal is still returned.
  EXPECT_FALSE(gui::DecodeBmp(file.data(), file.size(), &out, nullptr));
  EXPECT_FALSE(gui::DecodeBmp(file.data(), 20, &out, nullptr));
}

}  // namespace
