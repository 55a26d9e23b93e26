/*
 * Tests the image module: creation and pixel storage, copying between depths, masks, gamma,
 * exchange with rasters, and reading files by registered format. Most tests make small images
 * through the shared fixture, change a few pixels or palette entries and compare exact bytes.
 * Failures are checked from both sides, by the recorded error and by what must have stayed
 * unchanged. The raster and file tests put fakes behind the module, in the engine's function table
 * and as the default file system, so no real device or file is needed.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "gfx/core/engine.h"
#include "gfx/core/fs.h"
#include "gfx/core/raster.h"
#include "image_test_support.h"

namespace {

using imagetest::Colour;
using imagetest::ColourAt;
using imagetest::Entry;
using imagetest::ImageFixture;
using imagetest::SetColour;
using imagetest::SetEntry;

using ImageTest = ImageFixture;

TEST(ImageStride, RowsArePaddedToFourBytes) {
  struct Case {
    std::int32_t width, depth, stride;
  };
  // Bytes are rounded up to a multiple of four: 5 pixels of 24 bits are 15 bytes and give 16. A
  // width of 0 is accepted here and gives 0, although GfxImageCreate refuses it.
  const Case cases[] = {{10, 8, 12}, {10, 32, 40}, {3, 4, 4}, {1, 32, 4}, {5, 24, 16}, {7, 16, 16}, {0, 8, 0}};
  for (const Case& c : cases)
    EXPECT_EQ(GfxImageStrideFor(c.width, c.depth), c.stride) << c.width << " pixels of " << c.depth << " bits";
  EXPECT_EQ(GfxImageStrideFor(0x7FFFFFFF, 32), -1) << "a stride beyond 32 bits is refused";
  // The refusal value is -1 because 0 is a valid answer.
  EXPECT_EQ(GfxImageStrideFor(-1, 8), -1);
}

TEST_F(ImageTest, CreateRefusesBadSizesAndDepthsBeforeAllocating) {
  struct Case {
    std::int32_t width, height, depth, error;
  };
  // A bad depth is a format error, while bad sizes report a null argument. For 65536 x 65536 at 32
  // bits each row fits, at 262144 bytes, but the whole needs 2 to the power of 34 bytes, so the
  // product has to be checked too.
  const Case cases[] = {
      {4, 4, 0, kGfxErrorImageFormat},       {4, 4, 1, kGfxErrorImageFormat},
      {4, 4, 12, kGfxErrorImageFormat},      {4, 4, -8, kGfxErrorImageFormat},
      {4, 4, 64, kGfxErrorImageFormat},      {0, 4, 8, kGfxErrorNullArgument},
      {4, -1, 8, kGfxErrorNullArgument},     {65536, 65536, 32, kGfxErrorNullArgument},
      {0x7FFFFFFF, 1, 32, kGfxErrorNullArgument},
  };
  for (const Case& c : cases) {
    // The list of sizes grows with each allocation, so an equal length afterwards shows that the
    // refusal came first.
    const std::size_t allocations = gfxtest::Memory().m_Sizes.size();
    EXPECT_EQ(GfxImageCreate(c.width, c.height, c.depth), nullptr) << c.width << "x" << c.height << "x" << c.depth;
    EXPECT_EQ(gfxtest::TakeError().m_i32Code, c.error);
    EXPECT_EQ(gfxtest::Memory().m_Sizes.size(), allocations) << "nothing allocated for a refused image";
  }
}

TEST_F(ImageTest, PixelBlockHoldsRowsThenPalette) {
  GfxImage* image = GfxImageCreate(10, 3, 8);
  ASSERT_NE(image, nullptr);
  // A new image is a bare record: no pixels and no flags until GfxImageAllocatePixels is called.
  EXPECT_EQ(image->m_i32Flags, 0);
  EXPECT_EQ(image->m_pPixels, nullptr);
  ASSERT_EQ(GfxImageAllocatePixels(image), image);
  EXPECT_EQ(image->m_i32Stride, 12);
  // Rows take 3 * 12 = 36 bytes and the palette follows in the same block, which is why the single
  // allocation below is 36 + 1024 bytes.
  EXPECT_EQ(image->m_pPalette, image->m_pPixels + 36);
  EXPECT_EQ(gfxtest::Memory().m_Sizes.back(), 36u + 1024u);
  EXPECT_EQ(image->m_i32Flags & kGfxImageOwnsPixels, kGfxImageOwnsPixels);
  // Both pointers must be cleared, since the palette pointer leads into the block that has just
  // been freed.
  GfxImageFreePixels(image);
  EXPECT_EQ(image->m_pPixels, nullptr);
  EXPECT_EQ(image->m_pPalette, nullptr);
  EXPECT_EQ(image->m_i32Flags & kGfxImageOwnsPixels, 0);
  EXPECT_EQ(GfxImageDestroy(image), 1);

  GfxImage* colours = Make(3, 2, 32);
  EXPECT_EQ(colours->m_i32Stride, 12);
  EXPECT_EQ(colours->m_pPalette, nullptr);
  GfxImage* nibbles = Make(3, 2, 4);
  // Two rows with a stride of 4 put the palette at byte 8.
  EXPECT_EQ(nibbles->m_pPalette, nibbles->m_pPixels + 8);
}

TEST_F(ImageTest, OutOfMemoryLeavesTheImageAsItWas) {
  GfxImage* image = Make(4, 4, 32);
  // The image already has pixels, so this is a second allocation. It must not drop the old block
  // until the new one is obtained.
  std::uint8_t* const pixels = image->m_pPixels;
  gfxtest::Memory().m_i32FailAfter = 0;
  EXPECT_EQ(GfxImageAllocatePixels(image), nullptr);
  gfxtest::Memory().m_i32FailAfter = -1;
  EXPECT_EQ(gfxtest::TakeError().m_i32Code, kGfxErrorOutOfMemory);
  EXPECT_EQ(image->m_pPixels, pixels);
}

TEST_F(ImageTest, PixelsTheImageDoesNotOwnAreOnlyForgotten) {
  // Four rows of 16 bytes, owned by the test. The ownership flag is left unset, and that is what
  // tells the freeing function to leave the memory alone.
  std::vector<std::uint8_t> caller(64, 7);
  GfxImage* image = Keep(GfxImageCreate(4, 4, 32));
  image->m_i32Stride = 16;
  image->m_pPixels = caller.data();
  GfxImageFreePixels(image);
  EXPECT_EQ(image->m_pPixels, nullptr);
  // The buffer is still readable and unchanged after the image has let go of it.
  EXPECT_EQ(caller[0], 7);
}

// Counts constructor calls less destructor calls, so 0 means that they balance.
std::int32_t g_i32Live = 0;
// The offset says where the plugin's own bytes lie inside the image, and the constructor marks
// them so the test can see that it was given the right place.
void* ImagePluginConstruct(void* object, std::int32_t offset, std::int32_t) {
  ++g_i32Live;
  *GfxPluginData<std::int32_t>(object, offset) = 0x5151;
  return object;
}
void* ImagePluginDestruct(void* object, std::int32_t, std::int32_t) {
  --g_i32Live;
  return object;
}

using ImagePluginTest = gfxtest::EngineFixture;

TEST_F(ImagePluginTest, PluginsConstructAndDestruct) {
  const GfxMemoryFunctions functions = gfxtest::CountingFunctions();
  ASSERT_EQ(GfxEngineInit(&functions, 0, 4096), 1);
  // The plugin is registered after init and before open, so its bytes are part of the image's size
  // before the test makes one.
  const std::int32_t offset = GfxImageRegisterPlugin(4, 0x7200, ImagePluginConstruct, ImagePluginDestruct, nullptr);
  // An offset below the size of GfxImage would put the plugin's data over the image's own fields.
  ASSERT_GE(offset, static_cast<std::int32_t>(sizeof(GfxImage)));
  ASSERT_EQ(GfxEngineOpen(&m_iWindow), 1);
  ASSERT_EQ(GfxEngineStart(), 1);
  // Resetting the count here keeps anything constructed during the start out of the figures.
  g_i32Live = 0;
  GfxImage* image = GfxImageCreate(2, 2, 32);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(*GfxPluginData<std::int32_t>(image, offset), 0x5151);
  EXPECT_EQ(g_i32Live, 1);
  GfxImageDestroy(image);
  EXPECT_EQ(g_i32Live, 0);
}

TEST_F(ImageTest, CopyConvertsTheSupportedDepthPairs) {
  struct Case {
    std::int32_t from, to;
    bool ok;
  };
  // Equal depths copy directly, and indices can be widened or turned into colours. Nothing goes
  // from colours to indices, and 16 and 24 bits are refused in these pairs.
  const Case cases[] = {{8, 8, true},   {4, 4, true},   {32, 32, true},  {4, 8, true},  {4, 32, true},
                        {8, 32, true},  {8, 4, false},  {32, 8, false},  {32, 4, false}, {16, 32, false},
                        {32, 24, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.from << " to " << c.to);
    GfxImage* source = Make(3, 2, c.from);
    GfxImage* destination = Make(3, 2, c.to);
    source->m_i32Flags |= kGfxImageGammaCorrected;
    if (source->m_pPalette != nullptr) {
      SetEntry(source, 1, {10, 20, 30, 40});
      SetEntry(source, 2, {50, 60, 70, 80});
    }
    // Values 1 and 2 alternate like a chessboard: (0, 0) gets 1, (1, 0) gets 2 and (2, 1) gets 2.
    // The fill covers (depth + 7) / 8 bytes, so a 4-bit pixel takes one byte, a 16-bit pixel two
    // and a 32-bit pixel four.
    for (std::int32_t y = 0; y < 2; ++y)
      for (std::int32_t x = 0; x < 3; ++x)
        std::memset(imagetest::At(source, x, y), (x + y) % 2 + 1, static_cast<std::size_t>((c.from + 7) / 8));
    GfxImage* result = GfxImageCopy(destination, source);
    if (!c.ok) {
      EXPECT_EQ(result, nullptr);
      EXPECT_EQ(gfxtest::TakeError().m_i32Code, kGfxErrorImageFormat);
      // A refused copy must not pass on the gamma flag either, because no pixels came with it.
      EXPECT_EQ(destination->m_i32Flags & kGfxImageGammaCorrected, 0);
      continue;
    }
    ASSERT_EQ(result, destination);
    EXPECT_NE(destination->m_i32Flags & kGfxImageGammaCorrected, 0) << "the gamma flag follows the pixels";
    // Only an indexed source needs the palette here: index 1 becomes the colour of entry 1 and
    // index 2 that of entry 2.
    if (c.to == 32 && c.from != 32) {
      EXPECT_EQ(ColourAt(destination, 0, 0), (Colour{10, 20, 30, 40}));
      EXPECT_EQ(ColourAt(destination, 1, 0), (Colour{50, 60, 70, 80}));
      EXPECT_EQ(ColourAt(destination, 2, 1), (Colour{50, 60, 70, 80}));
    } else {
      // Without a lookup the stored byte itself arrives, so the first byte of each pixel is
      // compared with the 1 or 2 written above.
      EXPECT_EQ(*imagetest::At(destination, 1, 0), 2);
      EXPECT_EQ(*imagetest::At(destination, 1, 1), 1);
    }
    if (c.from == c.to && c.from <= 8) {
      EXPECT_EQ(Entry(destination, 2), (Colour{50, 60, 70, 80}));
    }
    // Widening 4 to 8 bits carries indices alone, so a caller that wants the same colours has to
    // fill the 8-bit palette itself.
    if (c.from == 4 && c.to == 8) {
      EXPECT_EQ(Entry(destination, 2), (Colour{0, 0, 0, 0})) << "palette not copied";
    }
  }
}

TEST_F(ImageTest, CopyOfAFourBitImageKeepsIndicesInsideItsPalette) {
  GfxImage* source = Make(2, 1, 4);
  GfxImage* destination = Make(2, 1, 32);
  SetEntry(source, 0x3, {1, 2, 3, 4});
  // Each 4-bit index occupies a whole byte, so the upper half can hold stray bits. 0xF3 must count
  // as 3; taken as 243 it would read at byte 972 of a 64-byte palette.
  imagetest::At(source, 1, 0)[0] = 0xF3;  // not a 4-bit index
  ASSERT_NE(GfxImageCopy(destination, source), nullptr);
  EXPECT_EQ(ColourAt(destination, 1, 0), (Colour{1, 2, 3, 4}));
}

TEST_F(ImageTest, CopyRefusesImagesOfAnotherSize) {
  GfxImage* source = Make(3, 2, 32);
  // Both images have 6 pixels, so a check of the pixel count alone would let this pass.
  GfxImage* destination = Make(2, 3, 32);
  EXPECT_EQ(GfxImageCopy(destination, source), nullptr);
  EXPECT_NE(gfxtest::TakeError().m_i32Code, kGfxErrorNone);
}

TEST_F(ImageTest, MakeMaskPutsTheBrightestChannelIntoAlpha) {
  GfxImage* colours = Make(2, 1, 32);
  // The largest of 10, 200 and 30 replaces the alpha of 7. In the second pixel 90 replaces 255, so
  // the old alpha plays no part.
  SetColour(colours, 0, 0, {10, 200, 30, 7});
  SetColour(colours, 1, 0, {90, 20, 30, 255});
  GfxImageMakeMask(colours);
  EXPECT_EQ(ColourAt(colours, 0, 0), (Colour{10, 200, 30, 200}));
  EXPECT_EQ(ColourAt(colours, 1, 0), (Colour{90, 20, 30, 90}));

  GfxImage* indexed = Make(1, 1, 8);
  // For an indexed image the alpha goes into the palette. Entry 255 is used by no pixel here, so
  // the whole palette must be processed, not just the entries in use.
  SetEntry(indexed, 255, {1, 2, 99, 0});
  GfxImageMakeMask(indexed);
  EXPECT_EQ(Entry(indexed, 255), (Colour{1, 2, 99, 99}));
}

TEST_F(ImageTest, ApplyMaskTurnsAPalettisedImageIntoColours) {
  GfxImage* image = Make(2, 2, 8);
  // Just the pixel at (1, 1) uses this entry; the others keep index 0. The alpha of 255 is there
  // to be replaced by the mask's.
  SetEntry(image, 1, {10, 20, 30, 255});
  *imagetest::At(image, 1, 1) = 1;
  GfxImage* mask = Make(2, 2, 4);
  SetEntry(mask, 0, {0, 0, 0, 11});
  SetEntry(mask, 5, {0, 0, 0, 77});
  *imagetest::At(mask, 1, 1) = 5;
  // The mask has its own palette: index 5 gives alpha 77 and index 0 gives 11. The image must
  // become 32 bits to hold an alpha for each pixel, so its stride becomes 2 * 4 = 8 and its
  // palette goes.
  ASSERT_EQ(GfxImageApplyMask(image, mask), image);
  EXPECT_EQ(image->m_i32Depth, 32);
  EXPECT_EQ(image->m_i32Stride, 8);
  EXPECT_EQ(image->m_pPalette, nullptr);
  EXPECT_EQ(ColourAt(image, 1, 1), (Colour{10, 20, 30, 77}));
  EXPECT_EQ(ColourAt(image, 0, 0), (Colour{0, 0, 0, 11}));

  GfxImage* colourMask = Make(2, 2, 32);
  SetColour(colourMask, 0, 1, {1, 1, 1, 123});
  // The second mask replaces alpha and does not combine with it: (0, 1) goes from 11 to 123, and
  // (1, 1) drops from 77 to 0 while keeping its colour.
  ASSERT_EQ(GfxImageApplyMask(image, colourMask), image);
  EXPECT_EQ(ColourAt(image, 0, 1)[3], 123);
  EXPECT_EQ(ColourAt(image, 1, 1), (Colour{10, 20, 30, 0}));
}

TEST_F(ImageTest, ApplyMaskFailuresLeaveTheImageUnchanged) {
  GfxImage* image = Make(2, 2, 8);
  std::uint8_t* const pixels = image->m_pPixels;
  // Size and depth have to be checked before the image is converted, since the conversion replaces
  // its pixel block. The depth and pointer compared at the end show that it was not begun.
  EXPECT_EQ(GfxImageApplyMask(image, Make(3, 2, 32)), nullptr);
  EXPECT_EQ(gfxtest::TakeError().m_i32Code, kGfxErrorMaskSize);
  EXPECT_EQ(GfxImageApplyMask(image, Make(2, 2, 16)), nullptr);
  EXPECT_EQ(gfxtest::TakeError().m_i32Code, kGfxErrorImageFormat);
  // Here the image's own depth is at fault; the mask is of a kind accepted elsewhere.
  EXPECT_EQ(GfxImageApplyMask(Make(2, 2, 24), Make(2, 2, 32)), nullptr);
  EXPECT_EQ(gfxtest::TakeError().m_i32Code, kGfxErrorImageFormat);
  EXPECT_EQ(image->m_i32Depth, 8);
  EXPECT_EQ(image->m_pPixels, pixels);
}

TEST_F(ImageTest, GammaTables) {
  const std::uint8_t* applied = GfxImageGetGammaTable();
  const std::uint8_t* inverse = GfxImageGetInverseGammaTable();
  ASSERT_NE(applied, nullptr);
  EXPECT_EQ(GfxImageGetGamma(), 1.0f) << "the stand-in device's gamma";
  for (int i = 0; i < 256; ++i) {
    EXPECT_EQ(applied[i], i);
    EXPECT_EQ(inverse[i], i);
  }
  // The table pointers were fetched before this call and are read again after it, so setting the
  // gamma must rewrite the tables in place.
  EXPECT_EQ(GfxImageSetGamma(2.2f), 1);
  EXPECT_EQ(applied[0], 0);
  // The curve is 255 * (128 / 255) ^ (1 / 2.2), about 186, and the inverse uses the power 2.2,
  // about 56. The ends 0 and 255 stay fixed.
  EXPECT_EQ(applied[128], 186);
  EXPECT_EQ(inverse[128], 56);
  EXPECT_EQ(applied[255], 255);
  EXPECT_EQ(inverse[255], 255);
  // Gammas without a meaningful curve still give byte tables.
  for (const float odd : {0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN()}) {
    // Such values are accepted, not refused, and of the resulting table the test fixes just the
    // first entry.
    EXPECT_EQ(GfxImageSetGamma(odd), 1);
    EXPECT_EQ(applied[0], 0);
  }
}

TEST_F(ImageTest, GammaCorrectsColoursButNotAlpha) {
  GfxImageSetGamma(2.2f);
  GfxImage* colours = Make(1, 1, 32);
  // Alpha holds the same 128 as red, so the result shows that one is mapped to 186 and the other
  // left alone.
  SetColour(colours, 0, 0, {128, 0, 255, 128});
  ASSERT_EQ(GfxImageGammaCorrect(colours), colours);
  EXPECT_EQ(ColourAt(colours, 0, 0), (Colour{186, 0, 255, 128}));
  EXPECT_NE(colours->m_i32Flags & kGfxImageGammaCorrected, 0);

  // An indexed image is corrected through its palette, here the last of 16 entries, and the
  // indices stay as they are.
  GfxImage* indexed = Make(1, 1, 4);
  SetEntry(indexed, 15, {128, 128, 128, 128});
  ASSERT_EQ(GfxImageGammaCorrect(indexed), indexed);
  EXPECT_EQ(Entry(indexed, 15), (Colour{186, 186, 186, 128}));

  EXPECT_EQ(GfxImageGammaCorrect(Make(1, 1, 16)), nullptr);
  EXPECT_EQ(gfxtest::TakeError().m_i32Code, kGfxErrorGammaDepth);
  // This image has a good depth but no pixels. It must not get the gamma flag, which would claim a
  // correction that was not made.
  GfxImage* empty = Keep(GfxImageCreate(1, 1, 32));
  EXPECT_EQ(GfxImageGammaCorrect(empty), nullptr);
  EXPECT_EQ(gfxtest::TakeError().m_i32Code, kGfxErrorNullArgument);
  EXPECT_EQ(empty->m_i32Flags & kGfxImageGammaCorrected, 0);
}

// Device standard functions 6, 7 and 9 as a driver would answer them.
std::int32_t g_i32Calls = 0;
// Serves both directions of the conversion and succeeds when it gets two pointers. It moves no
// pixels, so what the test sees changing is the flag handling of the module around it.
std::int32_t RasterToImage(void* out, void* in, std::int32_t) {
  ++g_i32Calls;
  return out != nullptr && in != nullptr;
}
// Answers through a raster record. The doubled width and the depth of 16 differ from the image's,
// so the test can tell the device's answer from the image's own values.
std::int32_t FindFormat(void* out, void* in, std::int32_t value) {
  auto* record = static_cast<GfxRaster*>(out);
  const auto* image = static_cast<const GfxImage*>(in);
  record->m_i32Width = image->m_i32Width * 2;
  record->m_i32Height = image->m_i32Height;
  record->m_i32Depth = 16;
  record->m_u8Type = static_cast<std::uint8_t>(value & 7);
  record->m_u8Format = 0x83;
  return 1;
}

TEST_F(ImageTest, RasterConversionsCarryTheGammaFlag) {
  // The device functions are looked up in the engine's table, so writing its entries is enough to
  // replace them.
  GfxStandardFunction* table = GfxEngineGetGlobals()->m_apfnStandardFunctions;
  table[kGfxStdImageFromRaster] = RasterToImage;
  table[kGfxStdRasterFromImage] = RasterToImage;
  table[kGfxStdImageFindRasterFormat] = FindFormat;
  GfxRaster raster{};
  GfxImage* image = Make(5, 3, 32);

  raster.m_u8PrivateFlags = kGfxRasterPrivateGammaCorrected;
  EXPECT_EQ(GfxImageSetFromRaster(image, &raster), image);
  EXPECT_NE(image->m_i32Flags & kGfxImageGammaCorrected, 0);
  // The flag is cleared first, so its return can come only from the image, which received it in
  // the step before.
  raster.m_u8PrivateFlags = 0;
  EXPECT_EQ(GfxRasterSetFromImage(&raster, image), &raster);
  EXPECT_EQ(raster.m_u8PrivateFlags, kGfxRasterPrivateGammaCorrected);
  // Both directions went through the same fake, once each.
  EXPECT_EQ(g_i32Calls, 2);

  std::int32_t width = 0, height = 0, depth = 0, word = 0;
  ASSERT_EQ(GfxImageFindRasterFormat(image, GfxRasterTypeTexture, &width, &height, &depth, &word), image);
  EXPECT_EQ(width, 10);
  EXPECT_EQ(height, 3);
  EXPECT_EQ(depth, 16);
  // The format goes into the upper byte and the type into the lower: 0x83 and 4 give 0x8304.
  EXPECT_EQ(word, 0x8304);

  // A null entry must be noticed before it is called.
  table[kGfxStdImageFromRaster] = nullptr;
  EXPECT_EQ(GfxImageSetFromRaster(image, &raster), nullptr) << "a device without the function";
}

// A file system that knows a fixed set of names, for the path walks.
std::set<std::string> g_Files;
// Names handed to the reader, in order, so that tests can see which path entries were tried.
std::vector<std::string> g_Reads;

// Existence depends on the name set alone; nothing on disk is looked at.
std::int32_t FakeExists(GfxFileSystem*, const char* name) { return g_Files.count(name) != 0; }
// Gives no file record, so nothing can be opened. ReadTest makes its image from the name alone and
// does not need one.
GfxFsFile* NoRecord(GfxFileSystem*, std::int32_t) { return nullptr; }

// Reads "*.tst" files: a 1x1 32-bit image whose red is the name's length; a
// name containing "bad" reads as nothing.
GfxImage* ReadTest(const char* name) {
  // The name is noted before the refusal below, so failed attempts appear in the list too.
  g_Reads.emplace_back(name);
  if (std::string(name).find("bad") != std::string::npos) return nullptr;
  GfxImage* image = GfxImageCreate(1, 1, 32);
  GfxImageAllocatePixels(image);
  // A mask file gets an alpha of 0x40, different from its red value, so a test can tell which of
  // the two ends up in the masked image.
  const std::uint8_t alpha = std::string(name).find("mask") != std::string::npos ? 0x40 : 0xFF;
  const Colour colour{static_cast<std::uint8_t>(std::strlen(name)), 0, 0, alpha};
  std::memcpy(image->m_pPixels, colour.data(), 4);
  return image;
}

struct ImageFileTest : ImageFixture {
  void SetUp() override {
    ImageFixture::SetUp();
    g_Files.clear();
    g_Reads.clear();
    // The manager has to be running before a file system can be allocated from it and registered.
    GfxFsManagerInit(2, 0);
    auto* fs = static_cast<GfxFileSystem*>(GfxFsAllocate(sizeof(GfxFileSystem)));
    std::strcpy(fs->m_szName, "fake");
    fs->m_Methods.m_pfnRecord = NoRecord;
    fs->m_Methods.m_pfnExists = FakeExists;
    ASSERT_TRUE(GfxFsRegister(fs));
    GfxFsSetDefault(fs);
  }
  void TearDown() override {
    // The manager is closed before the base tear-down, which checks that the memory blocks have
    // come back.
    GfxFsManagerClose();
    ImageFixture::TearDown();
  }
};

TEST_F(ImageFileTest, NothingIsReadWithoutARegisteredFormat) {
  g_Files = {"pic.png", "pic.bmp"};
  // Two of these names exist in the fake file system, so it is the missing format, not a missing
  // file, that stops them.
  for (const char* name : {"pic.png", "pic.bmp", "pic", ""}) EXPECT_EQ(GfxImageRead(name), nullptr) << name;
  EXPECT_EQ(GfxImageReadMasked("pic.png", "pic.bmp"), nullptr);
  EXPECT_EQ(GfxImageFindFileExtension("pic"), nullptr);
}

TEST_F(ImageFileTest, ReadWalksThePathUntilAFileReads) {
  // An extension may be given with or without its dot, and both extensions share one reader.
  ASSERT_EQ(GfxImageRegisterImageFormat("tst", ".alt", ReadTest, nullptr), 1);
  // Entries are separated by semicolons and put straight in front of the name, which is why each
  // ends in a slash.
  ASSERT_NE(GfxImageSetPath("one/;bad/;three/"), nullptr);
  g_Files = {"bad/x.tst", "three/x.tst", "one/y.alt"};
  GfxImage* image = Keep(GfxImageRead("x.tst"));
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(g_Reads, (std::vector<std::string>{"bad/x.tst", "three/x.tst"}))
      << "missing files are passed over, a file that reads as nothing lets the walk go on";
  // The name's length, 11 for "three/x.tst", shows that the reader got the full path and not just
  // "x.tst".
  EXPECT_EQ(image->m_pPixels[0], std::strlen("three/x.tst"));

  g_Reads.clear();
  Keep(GfxImageRead("y.alt"));
  EXPECT_EQ(g_Reads, (std::vector<std::string>{"one/y.alt"})) << "the second extension";

  struct Case {
    const char* name;
    bool read;
  };
  // The extension is matched by case and at the end of the name, not in a directory or before
  // another extension. The last name fails merely because no such file exists yet; it reads once
  // it is added below.
  const Case refused[] = {{"x.TST", false}, {"dir.tst/x", false}, {"x.tst.png", false}, {"C:x.tst", false}};
  for (const Case& c : refused) EXPECT_EQ(GfxImageRead(c.name), nullptr) << c.name;

  g_Reads.clear();
  g_Files.insert("C:x.tst");
  ASSERT_NE(Keep(GfxImageRead("C:x.tst")), nullptr);
  EXPECT_EQ(g_Reads, (std::vector<std::string>{"C:x.tst"})) << "an absolute name is not put on the path";
}

TEST_F(ImageFileTest, FindFileExtensionAndMaskedReads) {
  ASSERT_EQ(GfxImageRegisterImageFormat(".tst", nullptr, ReadTest, nullptr), 1);
  ASSERT_EQ(GfxImageRegisterImageFormat("alt", nullptr, ReadTest, nullptr), 1);
  EXPECT_EQ(GfxImageRegisterImageFormat("an-extension-too-long", nullptr, ReadTest, nullptr), 0);
  EXPECT_EQ(gfxtest::TakeError().m_i32Code, kGfxErrorNameTooLong);
  // The set sorts pic.alt before pic.tst, so finding ".tst" shows that the order of registration
  // decides.
  g_Files = {"pic.alt", "pic.tst", "mask.tst"};
  EXPECT_STREQ(GfxImageFindFileExtension("pic"), ".tst") << "the first registered format first";
  EXPECT_STREQ(GfxImageFindFileExtension("mask"), ".tst");
  EXPECT_EQ(GfxImageFindFileExtension("none"), nullptr);

  GfxImage* image = Keep(GfxImageReadMasked("pic.tst", "mask.tst"));
  ASSERT_NE(image, nullptr);
  // Red is 7, the length of "pic.tst". The mask is read as red 8 with alpha 0x40, and its alpha is
  // first replaced by the brightest channel, so 8 arrives.
  EXPECT_EQ(ColourAt(image, 0, 0), (Colour{7, 0, 0, 8})) << "mask alpha is its brightest channel";
  EXPECT_NE(Keep(GfxImageReadMasked("pic.tst", "")), nullptr);
  EXPECT_EQ(GfxImageReadMasked("pic.tst", "missing.tst"), nullptr) << "no mask, no image";
}

TEST_F(ImageTest, SetPathGrowsItsBuffer) {
  // The path is 604 characters long, and the doubled one below has 1208 and needs more room again.
  const std::string longPath = std::string(600, 'd') + "/;x/";
  // The call returns the caller's pointer, while the getter is compared by content.
  ASSERT_EQ(GfxImageSetPath(longPath.c_str()), longPath.c_str());
  EXPECT_EQ(std::string(GfxImageGetPath()), longPath);
  gfxtest::Memory().m_i32FailAfter = 0;
  EXPECT_EQ(GfxImageSetPath((longPath + longPath).c_str()), nullptr);
  gfxtest::Memory().m_i32FailAfter = -1;
  EXPECT_EQ(gfxtest::TakeError().m_i32Code, kGfxErrorOutOfMemory);
  // The larger buffer must be obtained before the old one is given up, or a failure would lose
  // both paths.
  EXPECT_EQ(std::string(GfxImageGetPath()), longPath) << "a failed set keeps the old path";
}

}  // namespace
