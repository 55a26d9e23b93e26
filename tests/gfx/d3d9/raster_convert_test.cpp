/*
 * Checks how the driver turns colours into pixels and back, picks raster formats and sizes, and
 * copies images to rasters and rasters to images. The tests build small images, mostly of one
 * colour, push them through a conversion and compare a pixel with a value worked out by hand.
 * Several tests overwrite fields of the shared driver structure, such as its caps or display
 * depth, to play another device, and put them back at the end. Images and rasters are made by hand
 * and must be destroyed by the test that made them.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>

#include "gfx/core/d3d9/driver.h"
#include "gfx/core/d3d9/raster.h"
#include "gfx/core/d3d9/raster_convert.h"
#include "gfx/core/d3d9/raster_extension.h"
#include "gfx/core/device.h"
#include "gfx/core/engine.h"
#include "gfx/core/error.h"
#include "gfx/core/image.h"
#include "gfx/core/raster.h"
#include "tests/gfx/d3d9/driver_fixture.h"

using namespace d3d9;

namespace d3d9test {
namespace {

using ConvertRgba = std::array<std::uint8_t, 4>;

// Helpers for 32-bit images, whose pixels are four bytes in the order red, green, blue, alpha.
class RasterConvert : public StartedDriverTest {
 protected:
  // The caller owns the image. Rows are addressed through the stride, which need not equal width *
  // 4.
  static GfxImage* Image32(std::int32_t width, std::int32_t height, ConvertRgba colour) {
    GfxImage* image = GfxImageCreate(width, height, 32);
    GfxImageAllocatePixels(image);
    for (std::int32_t y = 0; y < height; ++y)
      for (std::int32_t x = 0; x < width; ++x)
        std::memcpy(image->m_pPixels + y * image->m_i32Stride + x * 4, colour.data(), 4);
    return image;
  }
  // The coordinates must lie inside a 32-bit image; nothing is checked.
  static ConvertRgba PixelAt(const GfxImage* image, std::int32_t x, std::int32_t y) {
    ConvertRgba out{};
    std::memcpy(out.data(), image->m_pPixels + y * image->m_i32Stride + x * 4, 4);
    return out;
  }
  // Image -> raster -> new 32-bit image.
  static bool RoundTrip(GfxRaster* raster, ConvertRgba colour, ConvertRgba* out) {
    GfxImage* in = Image32(raster->m_i32Width, raster->m_i32Height, colour);
    // Starts with a known colour, so a conversion that leaves the image untouched gives {1, 2, 3,
    // 4} and not leftover memory.
    GfxImage* back = Image32(raster->m_i32Width, raster->m_i32Height, {1, 2, 3, 4});
    // The way back is skipped when the way in fails. The pixel handed out is the last one of the
    // last row, which comes out wrong if a conversion stops early or steps through the rows by a
    // wrong stride.
    const bool ok = GfxRasterSetFromImage(raster, in) != nullptr && GfxImageSetFromRaster(back, raster) != nullptr;
    *out = PixelAt(back, raster->m_i32Width - 1, raster->m_i32Height - 1);
    GfxImageDestroy(in);
    GfxImageDestroy(back);
    return ok;
  }
};

// Makes failures readable: to_string promotes the bytes to int, so they print as numbers and not
// as characters.
std::string ConvertText(ConvertRgba c) {
  return "(" + std::to_string(c[0]) + ", " + std::to_string(c[1]) + ", " + std::to_string(c[2]) + ", " +
         std::to_string(c[3]) + ")";
}

// Packs a colour by the format code in bits 8 to 11 of the word. Channels lose their low bits, so
// red 255 becomes 31 << 11 = 0xF800 in 0x200. The alpha bit of 0x100 is set for 255 and clear for
// 127. Code 0x400 scales the luminance by alpha: 100 * 128 / 255 gives 50.
TEST_F(RasterConvert, ColourToPixelByFormatCode) {
  struct Case {
    ConvertRgba colour;
    std::int32_t format;
    std::uint32_t pixel;
  };
  // Code 0x000 packs like 0x500. The last row carries palette and mipmap bits as well, which must
  // not change the result.
  const Case cases[] = {
      {{255, 0, 0, 255}, 0x200, 0xF800},     {{255, 0, 0, 255}, 0x100, 0xFC00},
      {{255, 0, 0, 255}, 0x300, 0xFF00},     {{255, 0, 0, 255}, 0x600, 0xFFFF0000},
      {{100, 100, 100, 128}, 0x400, 50},     {{1, 2, 3, 4}, 0x500, 0x04010203},
      {{1, 2, 3, 4}, 0x000, 0x04010203},     {{255, 255, 255, 0}, 0xA00, 0x7FFF},
      {{255, 255, 255, 127}, 0x100, 0x7FFF}, {{255, 0, 0, 255}, 0x2600 | 0x8000, 0xFFFF0000},
  };
  for (const Case& c : cases) {
    std::uint32_t pixel = 0;
    // The call takes a pointer to non-const bytes, so it gets a copy of the table's colour.
    ConvertRgba colour = c.colour;
    EXPECT_EQ(GfxEngineStandardCall(kGfxStdRgbaToPixel, &pixel, colour.data(), c.format), 1) << c.format;
    EXPECT_EQ(pixel, c.pixel) << "format 0x" << std::hex << c.format;
  }
  std::uint32_t pixel = 0;
  ConvertRgba colour{1, 2, 3, 4};
  // An unknown code returns 0 and records the raster format error.
  EXPECT_EQ(GfxEngineStandardCall(kGfxStdRgbaToPixel, &pixel, colour.data(), 0x700), 0);
  EXPECT_EQ(TakeError().m_i32Code, kGfxErrorRasterFormat);
}

// Unpacks by shifting, without filling the low bits: five bits of ones give 31 << 3 = 248 and four
// give 240. Alpha differs: a nibble of 0xF becomes 255, while 0xE becomes 224. Formats without
// alpha give 255.
TEST_F(RasterConvert, PixelToColourByFormatCode) {
  struct Case {
    std::uint32_t pixel;
    std::int32_t format;
    ConvertRgba colour;
  };
  // With the palette bit, 0x2500 takes the four bytes in memory order, so 0x04030201 reads as {1,
  // 2, 3, 4}; plain 0x500 gives the same colour for 0x04010203.
  const Case cases[] = {
      {0x7FFF, 0x100, {248, 248, 248, 0}},     {0x7FFF, 0xA00, {248, 248, 248, 255}},
      {0xEFFF, 0x300, {240, 240, 240, 224}},   {0xFFFF, 0x300, {240, 240, 240, 255}},
      {0xF800, 0x200, {248, 0, 0, 255}},       {0x8000, 0x100, {0, 0, 0, 255}},
      {0x80, 0x400, {128, 128, 128, 255}},     {0x04010203, 0x500, {1, 2, 3, 4}},
      {0x04010203, 0x600, {1, 2, 3, 255}},     {0x04030201, 0x2500, {1, 2, 3, 4}},  // palette index as it is
  };
  for (const Case& c : cases) {
    ConvertRgba colour{};
    std::uint32_t pixel = c.pixel;
    EXPECT_EQ(GfxEngineStandardCall(kGfxStdPixelToRgba, colour.data(), &pixel, c.format), 1);
    EXPECT_EQ(ConvertText(colour), ConvertText(c.colour)) << "pixel 0x" << std::hex << c.pixel << " format 0x"
                                                          << c.format;
  }
  // Code 0x000 is refused in this direction, although packing accepts it.
  for (std::int32_t bad : {0x000, 0x700, 0xB00}) {
    ConvertRgba colour{};
    std::uint32_t pixel = 0;
    EXPECT_EQ(GfxEngineStandardCall(kGfxStdPixelToRgba, colour.data(), &pixel, bad), 0) << bad;
    EXPECT_EQ(TakeError().m_i32Code, kGfxErrorRasterFormat);
  }
}

// Sizes are rounded down to powers of two, 300x200 to 256x128, when the caps demand it, and then
// to the smaller side for square-only devices. The conditional cap lifts the rule for textures
// without mipmaps and for normal rasters. The maximum is applied to width and height separately.
TEST_F(RasterConvert, TextureSizeFitsTheDevice) {
  struct Case {
    const char* what;
    std::uint32_t textureCaps;
    std::uint32_t maxSize;
    std::int32_t width, height, createWord;
    std::int32_t wantWidth, wantHeight;
  };
  const std::uint32_t pow2 = D3DPTEXTURECAPS_POW2;
  const std::uint32_t conditional = D3DPTEXTURECAPS_POW2 | D3DPTEXTURECAPS_NONPOW2CONDITIONAL;
  const std::int32_t mipTexture = GfxRasterTypeTexture | GfxRasterFormatMipmap;
  const Case cases[] = {
      {"mip-mapped texture, powers of two", conditional, 4096, 300, 200, mipTexture, 256, 128},
      {"mip-mapped texture, square only", conditional | D3DPTEXTURECAPS_SQUAREONLY, 4096, 300, 200, mipTexture, 128,
       128},
      {"plain texture, conditional", conditional, 4096, 300, 200, GfxRasterTypeTexture, 300, 200},
      {"plain texture, strict powers", pow2, 4096, 300, 200, GfxRasterTypeTexture, 256, 128},
      {"mip-mapped normal raster, conditional", conditional, 4096, 300, 200, GfxRasterFormatMipmap, 300, 200},
      {"no power rule", 0, 4096, 300, 200, mipTexture, 300, 200},
      {"clamped to the maximum", 0, 128, 300, 100, mipTexture, 128, 100},
  };
  D3DCAPS9& caps = GfxD3D9GetDriver()->m_Caps;
  const D3DCAPS9 saved = caps;
  for (const Case& c : cases) {
    // Three fields of the live caps are replaced. The checks in the loop are non-fatal, so the
    // restoring line after it is reached even when a case fails.
    caps.TextureCaps = c.textureCaps;
    caps.MaxTextureWidth = caps.MaxTextureHeight = c.maxSize;
    // Width and height are both input and output, so the call works on copies of the case's
    // numbers.
    std::int32_t width = c.width, height = c.height;
    EXPECT_EQ(GfxD3D9AdjustTextureSize(&width, &height, c.createWord), 1);
    EXPECT_EQ(width, c.wantWidth) << c.what;
    EXPECT_EQ(height, c.wantHeight) << c.what;
  }
  caps = saved;
}

// The best format follows from the image's alphas and the display depth. At 16 bits, alphas up to
// 15 count as fully transparent and need one alpha bit (0x100), while 16 already counts as
// translucent and needs four (0x300). At 32 bits the choice is between 0x500 with alpha and 0x600
// without.
TEST_F(RasterConvert, ImageAsksForTheFormatItsAlphasNeed) {
  struct Case {
    const char* what;
    std::int32_t displayDepth;
    std::uint8_t alphaA, alphaB;
    std::int32_t format;
  };
  const Case cases[] = {
      {"alphas 0 and 255, 32-bit display", 32, 0, 255, 0x500},
      {"alphas 0 and 255, 16-bit display", 16, 0, 255, 0x100},
      {"alpha 15 only, 16-bit display", 16, 15, 255, 0x100},
      {"translucent, 32-bit display", 32, 128, 255, 0x500},
      {"translucent, 16-bit display", 16, 16, 255, 0x300},
      {"opaque, 32-bit display", 32, 255, 255, 0x600},
      {"opaque, 16-bit display", 16, 255, 255, 0x200},
  };
  GfxD3D9Driver* driver = GfxD3D9GetDriver();
  // The display depth is a driver field, so changing it is enough to play a 16-bit display without
  // a mode switch.
  const std::int32_t saved = driver->m_i32ModeDepth;
  for (const Case& c : cases) {
    driver->m_i32ModeDepth = c.displayDepth;
    GfxImage* image = Image32(4, 2, {10, 20, 30, c.alphaB});
    // Offset 7 in the second row is the alpha byte of its second pixel. One pixel off the first
    // row is enough to show that the whole image is searched.
    image->m_pPixels[image->m_i32Stride + 7] = c.alphaA;
    EXPECT_EQ(GfxD3D9ImageBestFormat(image), c.format) << c.what;
    GfxImageDestroy(image);
  }
  driver->m_i32ModeDepth = saved;

  // Palettised images: unused translucent entries do not count.
  for (std::int32_t depth : {4, 8}) {
    GfxImage* image = GfxImageCreate(4, 4, depth);
    GfxImageAllocatePixels(image);
    // Sets the pixels to index 1, which leaves entry 0 free to be made transparent without being
    // used.
    std::memset(image->m_pPixels, 1, static_cast<std::size_t>(image->m_i32Stride) * 4);
    const std::int32_t entries = 1 << depth;
    for (std::int32_t i = 0; i < entries; ++i) image->m_pPalette[i * 4 + 3] = 255;
    const std::int32_t palette = depth == 4 ? GfxRasterFormatPal4 : GfxRasterFormatPal8;
    EXPECT_EQ(GfxD3D9ImageBestFormat(image), palette | 0x600) << depth;
    // Byte 3 is the alpha of entry 0.
    image->m_pPalette[3] = 0;  // entry 0, no pixel uses it
    EXPECT_EQ(GfxD3D9ImageBestFormat(image), palette | 0x600) << depth;
    // Now one pixel uses the transparent entry, so the palette needs alpha and the answer changes
    // from 0x600 to 0x500.
    image->m_pPixels[0] = 0;
    EXPECT_EQ(GfxD3D9ImageBestFormat(image), palette | 0x500) << depth;
    GfxImageDestroy(image);
  }
}

// Joins the two rules tested above: the size is fitted to the device and the format comes from the
// image's alphas, here opaque, so 888. The requested type and mipmap flags are added to the word
// for a texture.
TEST_F(RasterConvert, FindRasterFormatFitsSizeAndKeepsRequestFlags) {
  D3DCAPS9& caps = GfxD3D9GetDriver()->m_Caps;
  const D3DCAPS9 saved = caps;
  // Makes sure the device asks for powers of two, so that 300x200 must become 256x128.
  caps.TextureCaps |= D3DPTEXTURECAPS_POW2;
  GfxImage* image = Image32(300, 200, {1, 2, 3, 255});
  std::int32_t width = 0, height = 0, depth = 0, word = 0;
  ASSERT_NE(GfxImageFindRasterFormat(image, GfxRasterTypeTexture | GfxRasterFormatMipmap, &width, &height, &depth,
                                     &word),
            nullptr);
  EXPECT_EQ(width, 256);
  EXPECT_EQ(height, 128);
  EXPECT_EQ(depth, 32);
  EXPECT_EQ(word, GfxRasterTypeTexture | GfxRasterFormatMipmap | GfxRasterFormat888);

  // Normal rasters keep their size where the device allows it and drop the
  // mipmap flags.
  ASSERT_NE(GfxImageFindRasterFormat(image, GfxRasterTypeNormal | GfxRasterFormatMipmap, &width, &height, &depth,
                                     &word),
            nullptr);
  EXPECT_EQ(width, 300);
  EXPECT_EQ(word, GfxRasterFormat888);

  // A type of 3 is refused with a null result and a recorded error.
  EXPECT_EQ(GfxImageFindRasterFormat(image, 3, &width, &height, &depth, &word), nullptr);
  EXPECT_EQ(TakeError().m_i32Code, kGfxErrorRasterFormat);
  GfxImageDestroy(image);
  caps = saved;
}

// Image -> raster -> image through every layout the driver writes.
TEST_F(RasterConvert, ColoursSurviveEveryRasterLayout) {
  // A case names either a format word or a Direct3D format; D3DFMT_UNKNOWN selects the first.
  struct Case {
    const char* what;
    std::int32_t createWord;  // with format 0: a raster of this format word
    D3DFORMAT format;         // else: a raster on this Direct3D format
    ConvertRgba in;
    ConvertRgba out;
  };
  const std::int32_t texture = GfxRasterTypeTexture;
  // The expected colours show what a layout loses. In 565 green 101 becomes 25 in six bits and
  // returns as 100, while in 555 it becomes 12 in five bits and returns as 96. The lum8 raster
  // folds alpha into the luminance, 100 to 50, but A8L8 keeps the two apart. A8 returns white, and
  // V8U8 keeps just the first two channels, with 0 for the third.
  const Case cases[] = {
      {"8888", texture | 0x500, D3DFMT_UNKNOWN, {10, 20, 30, 40}, {10, 20, 30, 40}},
      {"888", texture | 0x600, D3DFMT_UNKNOWN, {10, 20, 30, 40}, {10, 20, 30, 255}},
      {"4444", texture | 0x300, D3DFMT_UNKNOWN, {0x12, 0x34, 0x56, 0x78}, {0x10, 0x30, 0x50, 0x70}},
      {"1555", texture | 0x100, D3DFMT_UNKNOWN, {200, 100, 50, 200}, {200, 96, 48, 255}},
      {"565", texture | 0x200, D3DFMT_UNKNOWN, {200, 101, 50, 7}, {200, 100, 48, 255}},
      {"555", texture | 0xA00, D3DFMT_UNKNOWN, {200, 101, 50, 7}, {200, 96, 48, 255}},
      {"lum8", texture | 0x400, D3DFMT_UNKNOWN, {100, 100, 100, 128}, {50, 50, 50, 255}},
      {"A8L8", texture, D3DFMT_A8L8, {100, 100, 100, 77}, {100, 100, 100, 77}},
      {"A4L4", texture, D3DFMT_A4L4, {160, 160, 160, 0xA0}, {160, 160, 160, 160}},
      {"A8", texture, D3DFMT_A8, {1, 2, 3, 99}, {255, 255, 255, 99}},
      {"X4R4G4B4", texture, D3DFMT_X4R4G4B4, {0x12, 0x34, 0x56, 0x78}, {0x10, 0x30, 0x50, 255}},
      {"X8B8G8R8", texture, D3DFMT_X8B8G8R8, {1, 2, 3, 4}, {1, 2, 3, 255}},
      {"A8B8G8R8", texture, D3DFMT_A8B8G8R8, {1, 2, 3, 4}, {1, 2, 3, 4}},
      {"V8U8", texture, D3DFMT_V8U8, {10, 20, 30, 40}, {10, 20, 0, 255}},
  };
  for (const Case& c : cases) {
    GfxRaster* raster = c.format == D3DFMT_UNKNOWN ? GfxRasterCreate(8, 4, 0, c.createWord)
                                                   : GfxD3D9RasterCreateWithFormat(8, 4, c.format, c.createWord);
    ASSERT_NE(raster, nullptr) << c.what;
    ConvertRgba out{};
    EXPECT_TRUE(RoundTrip(raster, c.in, &out)) << c.what;
    EXPECT_EQ(ConvertText(out), ConvertText(c.out)) << c.what;
    GfxRasterDestroy(raster);
  }
}

// An 8-bit image is copied into a P8 raster as indices and palette, without a search for colours.
// Reading back depends on the target: an 8-bit image gets the indices and palette again, a 32-bit
// one gets the colours they stand for.
TEST_F(RasterConvert, PalettisedRasterTakesIndicesAndPalette) {
  GfxRaster* raster = GfxRasterCreate(4, 4, 0, GfxRasterTypeTexture | GfxRasterFormatPal8 | 0x500);
  ASSERT_NE(raster, nullptr);
  GfxImage* image = GfxImageCreate(4, 4, 8);
  GfxImageAllocatePixels(image);
  for (std::int32_t y = 0; y < 4; ++y)
    for (std::int32_t x = 0; x < 4; ++x) image->m_pPixels[y * image->m_i32Stride + x] = static_cast<std::uint8_t>(y * 4 + x);
  // The entries are distinct and their alphas vary; i * 3 wraps at 256. Entry 0 has alpha 0, so
  // the raster must report alpha.
  for (std::int32_t i = 0; i < 256; ++i) {
    const std::uint8_t entry[4] = {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(255 - i), 7,
                                   static_cast<std::uint8_t>(i * 3)};
    std::memcpy(image->m_pPalette + i * 4, entry, 4);
  }
  ASSERT_NE(GfxRasterSetFromImage(raster, image), nullptr);
  EXPECT_EQ(GfxD3D9RasterHasAlpha(raster), 1);

  GfxImage* indices = GfxImageCreate(4, 4, 8);
  GfxImageAllocatePixels(indices);
  ASSERT_NE(GfxImageSetFromRaster(indices, raster), nullptr);
  // Four bytes are compared in each row, as a stride may be longer than the width and the padding
  // has no defined contents.
  for (std::int32_t y = 0; y < 4; ++y)
    EXPECT_EQ(0, std::memcmp(indices->m_pPixels + y * indices->m_i32Stride, image->m_pPixels + y * image->m_i32Stride, 4));
  EXPECT_EQ(0, std::memcmp(indices->m_pPalette, image->m_pPalette, 1024));

  GfxImage* colours = Image32(4, 4, {});
  ASSERT_NE(GfxImageSetFromRaster(colours, raster), nullptr);
  // Pixel (1, 2) holds index 2 * 4 + 1 = 9, and entry 9 is {9, 255 - 9, 7, 9 * 3} = {9, 246, 7,
  // 27}.
  EXPECT_EQ(ConvertText(PixelAt(colours, 1, 2)), ConvertText({9, 246, 7, 27}));
  GfxImageDestroy(colours);
  GfxImageDestroy(indices);
  GfxImageDestroy(image);
  GfxRasterDestroy(raster);
}

// Storing a 32-bit image in a P8 raster builds a palette from its colours. As these are opaque,
// the raster's own format code changes from 0x500 to 0x600, so code that remembers the creation
// word would be out of date.
TEST_F(RasterConvert, OpaqueColoursTurnAnAlphaPaletteOpaque) {
  GfxRaster* raster = GfxRasterCreate(8, 8, 0, GfxRasterTypeTexture | GfxRasterFormatPal8 | 0x500);
  ASSERT_NE(raster, nullptr);
  ASSERT_EQ(raster->m_u8Format & 0x0F, 0x05);
  GfxImage* image = Image32(8, 8, {200, 10, 10, 255});
  // Gives pixel (1, 0) a second opaque colour, so the palette has to hold two entries and the
  // indices have to differ.
  std::memcpy(image->m_pPixels + 4, "\x10\x20\xF0\xFF", 4);
  ASSERT_NE(GfxRasterSetFromImage(raster, image), nullptr);
  EXPECT_EQ((raster->m_u8Format & 0x0F) << 8, GfxRasterFormat888);
  EXPECT_EQ(GfxD3D9RasterHasAlpha(raster), 0);

  GfxImage* back = Image32(8, 8, {});
  ASSERT_NE(GfxImageSetFromRaster(back, raster), nullptr);
  EXPECT_EQ(PixelAt(back, 3, 5)[0], 200);
  EXPECT_EQ(PixelAt(back, 1, 0)[2], 0xF0);
  GfxImageDestroy(back);
  GfxImageDestroy(image);
  GfxRasterDestroy(raster);
}

// The image is scaled to the raster's size, not refused. With a single colour the result is the
// same whatever filter is used, so the test depends on coverage up to the far corner and not on
// filter weights.
TEST_F(RasterConvert, ImageOfAnotherSizeIsResampled) {
  GfxRaster* raster = GfxRasterCreate(16, 8, 0, GfxRasterTypeTexture | 0x500);
  GfxImage* image = Image32(5, 3, {40, 50, 60, 255});
  ASSERT_NE(GfxRasterSetFromImage(raster, image), nullptr);
  GfxImage* back = Image32(16, 8, {});
  ASSERT_NE(GfxImageSetFromRaster(back, raster), nullptr);
  EXPECT_EQ(ConvertText(PixelAt(back, 15, 7)), ConvertText({40, 50, 60, 255}));
  GfxImageDestroy(back);
  GfxImageDestroy(image);
  GfxRasterDestroy(raster);
}

// Two kinds of refusal: compressed rasters convert in neither direction, and a raster without a
// palette cannot fill an 8-bit or 4-bit image. They return null and record code 2 of the core
// module.
TEST_F(RasterConvert, RefusedConversionsRecordTheirCause) {
  GfxRaster* dxt = GfxD3D9RasterCreateWithFormat(8, 8, D3DFMT_DXT1, GfxRasterTypeTexture);
  GfxRaster* colour = GfxRasterCreate(8, 8, 0, GfxRasterTypeTexture | 0x500);
  ASSERT_NE(dxt, nullptr);
  ASSERT_NE(colour, nullptr);
  GfxImage* image32 = Image32(8, 8, {1, 2, 3, 4});
  GfxImage* image8 = GfxImageCreate(8, 8, 8);
  GfxImageAllocatePixels(image8);
  GfxImage* image4 = GfxImageCreate(8, 8, 4);
  GfxImageAllocatePixels(image4);

  EXPECT_EQ(GfxRasterSetFromImage(dxt, image32), nullptr);
  GfxError error = TakeError();
  EXPECT_EQ(error.m_i32Module, kGfxErrorModuleCore);
  EXPECT_EQ(error.m_i32Code, 2);
  EXPECT_EQ(GfxImageSetFromRaster(image32, dxt), nullptr);
  EXPECT_EQ(TakeError().m_i32Code, 2);
  EXPECT_EQ(GfxImageSetFromRaster(image8, colour), nullptr);
  EXPECT_EQ(TakeError().m_i32Code, 2);
  EXPECT_EQ(GfxImageSetFromRaster(image4, colour), nullptr);
  EXPECT_EQ(TakeError().m_i32Code, 2);
  // Nothing stays locked after a refusal.
  EXPECT_EQ(colour->m_pPixels, nullptr);
  // The same raster still converts into a 32-bit image, so the earlier refusals did not leave it
  // unusable.
  EXPECT_NE(GfxImageSetFromRaster(image32, colour), nullptr);

  GfxImageDestroy(image4);
  GfxImageDestroy(image8);
  GfxImageDestroy(image32);
  GfxRasterDestroy(colour);
  GfxRasterDestroy(dxt);
}

// A raster that is already locked is written through that lock, at the level the caller chose, and
// the conversion must not release it.
TEST_F(RasterConvert, CurrentLockIsUsedAndKept) {
  GfxRaster* raster = GfxRasterCreate(16, 16, 0, GfxRasterTypeTexture | GfxRasterFormatMipmap | 0x500);
  ASSERT_NE(raster, nullptr);
  ASSERT_NE(GfxRasterLock(raster, 2, kGfxRasterLockWrite), nullptr);
  // While locked, the raster shows the size of the level: 16 >> 2 = 4. The image below has just
  // that size, so it is copied without scaling.
  ASSERT_EQ(raster->m_i32Width, 4);
  GfxImage* image = Image32(4, 4, {9, 8, 7, 6});
  ASSERT_NE(GfxRasterSetFromImage(raster, image), nullptr);
  EXPECT_NE(raster->m_pPixels, nullptr);  // still the caller's lock
  std::uint32_t pixel = 0;
  // Reads the last pixel of the level, row 3 and byte 3 * 4 = 12. The colour {9, 8, 7, 6} is
  // stored as alpha, red, green, blue from the top byte down: 0x06090807.
  std::memcpy(&pixel, raster->m_pPixels + 3 * raster->m_i32Stride + 12, 4);
  EXPECT_EQ(pixel, 0x06090807u);
  // The lock was the caller's, so releasing it is the caller's task too.
  GfxRasterUnlock(raster);
  GfxImageDestroy(image);
  GfxRasterDestroy(raster);
}

}  // namespace
}  // namespace d3d9test
