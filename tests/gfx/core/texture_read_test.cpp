// Textures read from image files through the image module and the device:
// single images, mip levels from their own files, generated mip levels and
// palettised rasters.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "engine_fixture.h"
#include "gfx/core/fs.h"
#include "gfx/core/image.h"
#include "gfx/core/raster.h"
#include "gfx/core/texture.h"
#include "texture_test_device.h"

namespace {

using texturetest::FakeRaster;
using texturetest::FakeRasterOf;

// Files of the fake file system: name -> a w x h image of one colour (32-bit,
// or 8-bit with a palette whose entry 1 is the colour).
struct TexFile {
  std::int32_t m_i32Width;
  std::int32_t m_i32Height;
  // Copied byte for byte into each 32-bit pixel; the fourth byte is the alpha.
  std::array<std::uint8_t, 4> m_Colour;
  std::int32_t m_i32Depth = 32;
};
// Global because the file system and image callbacks are plain functions with no pointer to the
// test. SetUp empties both this and the read log.
std::map<std::string, TexFile> g_TexFiles;
std::vector<std::string> g_TexReads;

std::int32_t TexFileExists(GfxFileSystem*, const char* name) { return g_TexFiles.count(name) != 0; }
// The fake file system answers whether a name exists but opens nothing; the pixels come from
// ReadTexFile, which looks in the same map.
GfxFsFile* TexNoRecord(GfxFileSystem*, std::int32_t) { return nullptr; }

// Reader registered for ".tst". It logs the name before looking it up, so a failed read shows in
// g_TexReads too, and the order of the log is the order of the reads. The caller receives the new
// image.
GfxImage* ReadTexFile(const char* name) {
  g_TexReads.emplace_back(name);
  const auto found = g_TexFiles.find(name);
  if (found == g_TexFiles.end()) return nullptr;
  const TexFile& file = found->second;
  GfxImage* image = GfxImageCreate(file.m_i32Width, file.m_i32Height, file.m_i32Depth);
  GfxImageAllocatePixels(image);
  for (std::int32_t y = 0; y < file.m_i32Height; ++y) {
    // Steps by the image's stride, which may be larger than the width times the pixel size.
    std::uint8_t* row = image->m_pPixels + static_cast<std::size_t>(y) * image->m_i32Stride;
    for (std::int32_t x = 0; x < file.m_i32Width; ++x) {
      if (file.m_i32Depth == 32)
        std::memcpy(row + 4 * x, file.m_Colour.data(), 4);
      else
        row[x] = 1;
    }
  }
  if (file.m_i32Depth != 32) {
    // A palette has 2^depth entries of 4 bytes, for example 4 << 8 = 1024 bytes at depth 8. Entry
    // 1 therefore starts at byte 4.
    std::memset(image->m_pPalette, 0, static_cast<std::size_t>(4) << file.m_i32Depth);
    std::memcpy(image->m_pPalette + 4, file.m_Colour.data(), 4);
  }
  return image;
}

// Gives each test an engine with a fake texture device, a fake default file system and one image
// format. The maps are emptied first, so no file or logged read carries over from an earlier test.
struct TextureReadTest : gfxtest::EngineFixture {
  void SetUp() override {
    gfxtest::EngineFixture::SetUp();
    g_TexFiles.clear();
    g_TexReads.clear();
    StartEngine();
    texturetest::InstallTextureDevice();
    GfxFsManagerInit(2, 0);
    auto* fs = static_cast<GfxFileSystem*>(GfxFsAllocate(sizeof(GfxFileSystem)));
    std::strcpy(fs->m_szName, "texfake");
    fs->m_Methods.m_pfnRecord = TexNoRecord;
    fs->m_Methods.m_pfnExists = TexFileExists;
    ASSERT_TRUE(GfxFsRegister(fs));
    GfxFsSetDefault(fs);
    ASSERT_EQ(GfxImageRegisterImageFormat(".tst", nullptr, ReadTexFile, nullptr), 1);
    // Drops errors recorded during the set-up, so that the tests see those of their own reads.
    gfxtest::TakeError();
  }
  void TearDown() override {
    GfxFsManagerClose();
    gfxtest::EngineFixture::TearDown();
    // Counted after the engine has shut down, so rasters that the shutdown itself releases are not
    // reported as left over.
    EXPECT_EQ(texturetest::LiveFakeRasters(), 0) << "every raster made was destroyed";
  }
  // The first pixel stands for the whole level because the test images have one colour. It needs a
  // level with 4 bytes per pixel; the palettised test reads indices instead.
  static std::array<std::uint8_t, 4> PixelOf(const FakeRaster* raster, std::size_t level) {
    const std::vector<std::uint8_t>& pixels = raster->m_Levels[level].m_Pixels;
    return {pixels[0], pixels[1], pixels[2], pixels[3]};
  }
};

TEST_F(TextureReadTest, PlainReadMakesARasterOfTheImage) {
  g_TexFiles["brick.tst"] = TexFile{4, 2, {10, 20, 30, 255}};
  // The mask has 64 in its first byte and 255 as its own alpha, so the 64 expected below shows
  // that the alpha is taken from the mask's colour.
  g_TexFiles["brickmask.tst"] = TexFile{4, 2, {64, 0, 0, 255}};
  GfxTexture* texture = GfxTextureRead("brick", "brickmask");
  ASSERT_NE(texture, nullptr);
  EXPECT_STREQ(texture->m_szName, "brick");
  EXPECT_STREQ(texture->m_szMaskName, "brickmask");
  EXPECT_EQ(texture->m_pDictionary, GfxTexDictionaryGetCurrent());
  GfxRaster* raster = texture->m_pRaster;
  ASSERT_NE(raster, nullptr);
  EXPECT_EQ(raster->m_i32Width, 4);
  EXPECT_EQ(raster->m_i32Height, 2);
  const FakeRaster* fake = FakeRasterOf(raster);
  ASSERT_EQ(fake->m_Levels.size(), 1u) << "without the mip-mapping flag the raster has one level";
  EXPECT_EQ(PixelOf(fake, 0), (std::array<std::uint8_t, 4>{10, 20, 30, 64})) << "the mask gave the alpha";
  EXPECT_EQ(g_TexReads, (std::vector<std::string>{"brick.tst", "brickmask.tst"}))
      << "the extension of the registered format is found for both names";
  GfxTextureRelease(texture);
}

TEST_F(TextureReadTest, MipLevelsAreReadFromTheirOwnFiles) {
  g_TexFiles["wall.tst"] = TexFile{4, 4, {1, 0, 0, 255}};
  g_TexFiles["wallm1.tst"] = TexFile{2, 2, {2, 0, 0, 255}};
  g_TexFiles["wallm2.tst"] = TexFile{3, 3, {3, 0, 0, 255}};  // another size: resampled to 1x1
  // Set before the read, since it decides how many levels the raster gets: 4x4, 2x2 and 1x1 make
  // three.
  GfxTextureSetMipmapping(1);
  GfxTexture* texture = GfxTextureRead("wall", nullptr);
  ASSERT_NE(texture, nullptr);
  const FakeRaster* fake = FakeRasterOf(texture->m_pRaster);
  ASSERT_EQ(fake->m_Levels.size(), 3u);
  // The files' first bytes are 1, 2 and 3, so level + 1 tells which file filled a level.
  for (std::size_t level = 0; level < 3; ++level)
    EXPECT_EQ(PixelOf(fake, level)[0], level + 1) << "level " << level << " holds its own file";
  EXPECT_EQ(texture->m_pRaster->m_i32Width, 4) << "the level-0 size is back after the level locks";
  GfxTextureRelease(texture);
}

// A 4x4 texture also needs wallm2.tst for its 1x1 level. The read thus fails late, with a raster
// made and two level files present, and all of that has to be given up again.
TEST_F(TextureReadTest, AMissingLevelFileFailsTheReadWithoutLeaks) {
  g_TexFiles["wall.tst"] = TexFile{4, 4, {1, 0, 0, 255}};
  g_TexFiles["wallm1.tst"] = TexFile{2, 2, {2, 0, 0, 255}};
  GfxTextureSetMipmapping(1);
  EXPECT_EQ(GfxTextureRead("wall", nullptr), nullptr);
  EXPECT_EQ(gfxtest::TakeError().m_i32Code, kGfxErrorTextureNotFound);
  // Checked inside the test, before the engine's shutdown could clean up and hide a raster left
  // behind.
  EXPECT_EQ(texturetest::LiveFakeRasters(), 0);
  EXPECT_EQ(GfxTexDictionaryCountTextures(GfxTexDictionaryGetCurrent()), 0);
}

TEST_F(TextureReadTest, AutomaticLevelsAreGeneratedFromLevelZero) {
  // 4x2 halves to 2x1 and then 1x1, as a side does not go below 1. With one colour throughout,
  // averaging pixels gives that same colour, so the levels can be compared exactly.
  g_TexFiles["sky.tst"] = TexFile{4, 2, {200, 100, 50, 255}};
  GfxTextureSetMipmapping(1);
  GfxTextureSetAutoMipmapping(1);
  GfxTexture* texture = GfxTextureRead("sky", nullptr);
  ASSERT_NE(texture, nullptr);
  const FakeRaster* fake = FakeRasterOf(texture->m_pRaster);
  ASSERT_EQ(fake->m_Levels.size(), 3u);
  for (std::size_t level = 0; level < 3; ++level)
    EXPECT_EQ(PixelOf(fake, level), (std::array<std::uint8_t, 4>{200, 100, 50, 255})) << "level " << level;
  EXPECT_EQ(g_TexReads, std::vector<std::string>{"sky.tst"}) << "no level files are looked for";
  const std::vector<std::string>& trace = texturetest::DeviceTrace();
  EXPECT_EQ(std::count(trace.begin(), trace.end(), "generate"), 1)
      << "the level writes of the generation do not start another one";
  // The raster keeps these format flags shifted down by 8 bits in a single byte, so the constant
  // is shifted the same way before the test.
  EXPECT_NE(texture->m_pRaster->m_u8Format & (GfxRasterFormatAutoMipmap >> 8), 0)
      << "the automatic flag is back after the generation";
  GfxTextureRelease(texture);
}

TEST_F(TextureReadTest, PalettisedRastersShareOnePaletteOverAllLevels) {
  // Makes the device pick a palettised format, so the 32-bit files must be reduced to indices. It
  // has to be set before the read creates the raster.
  texturetest::SetFindFormatPalettised(true);
  g_TexFiles["leaf.tst"] = TexFile{2, 2, {0, 180, 0, 255}};
  g_TexFiles["leafm1.tst"] = TexFile{1, 1, {0, 90, 0, 255}};
  GfxTextureSetMipmapping(1);
  GfxTexture* texture = GfxTextureRead("leaf", nullptr);
  ASSERT_NE(texture, nullptr);
  const FakeRaster* fake = FakeRasterOf(texture->m_pRaster);
  ASSERT_EQ(fake->m_Levels.size(), 2u);
  const std::uint8_t index0 = fake->m_Levels[0].m_Pixels[0];
  const std::uint8_t index1 = fake->m_Levels[1].m_Pixels[0];
  // Which index a colour gets is not fixed, so the test looks both up in the palette. Entries are
  // 4 bytes and 4 * index + 1 is the second byte, where the files hold 180 and 90.
  EXPECT_NE(index0, index1);
  EXPECT_EQ(fake->m_Palette[4u * index0 + 1], 180) << "both colours are in the one palette the raster keeps";
  EXPECT_EQ(fake->m_Palette[4u * index1 + 1], 90);
  GfxTextureRelease(texture);
}

TEST_F(TextureReadTest, PalettiseKeepsAPaletteTheImagesShare) {
  GfxImage* images[2] = {GfxImageCreate(2, 1, 8), GfxImageCreate(1, 1, 8)};
  for (GfxImage* image : images) {
    GfxImageAllocatePixels(image);
    std::memset(image->m_pPalette, 7, 1024);
    // One stride is enough, as both images are a single row high.
    std::memset(image->m_pPixels, 3, static_cast<std::size_t>(image->m_i32Stride));
  }
  std::uint8_t palette[1024] = {};
  GfxImage* first = images[0];
  ASSERT_TRUE(GfxTexturePalettiseImages(palette, nullptr, images, 2, 8));
  EXPECT_EQ(images[0], first) << "equal palettes leave the images as they are";
  // The array started as zeros, so a 7 in its last byte, 256 * 4 - 1 = 1023, shows that the shared
  // palette was copied to the end.
  EXPECT_EQ(palette[1023], 7);

  // A 4-bit image holds only 16 entries: it cannot share a 256-entry palette
  // and the images are quantised instead.
  GfxImage* small = GfxImageCreate(1, 1, 4);
  GfxImageAllocatePixels(small);
  // 16 entries of 4 bytes make 64.
  std::memset(small->m_pPalette, 7, 64);
  small->m_pPixels[0] = 0;
  GfxImage* mixed[2] = {images[0], small};
  // Passing first as the second argument makes the call keep that image: its slot in mixed gets a
  // new one, while images[0] stays valid and is destroyed below by the test.
  ASSERT_TRUE(GfxTexturePalettiseImages(palette, first, mixed, 2, 8));
  EXPECT_NE(mixed[0], first);
  // The new images point at the caller's local array instead of owning a copy. The array must
  // outlive them, and destroying them must not free it.
  EXPECT_EQ(mixed[0]->m_pPalette, palette);
  EXPECT_EQ(mixed[0]->m_i32Depth, 8);
  EXPECT_EQ(mixed[1]->m_pPalette, palette);
  GfxImageDestroy(mixed[0]);
  GfxImageDestroy(mixed[1]);
  GfxImageDestroy(images[0]);  // kept by the second call
  GfxImageDestroy(images[1]);
}

TEST_F(TextureReadTest, GenerationFromAGivenImageLeavesTheCallerItsImage) {
  GfxRaster* raster = GfxRasterCreate(4, 4, 32, GfxRasterFormat8888 | GfxRasterFormatMipmap | GfxRasterTypeTexture);
  ASSERT_NE(raster, nullptr);
  GfxImage* image = GfxImageCreate(4, 4, 32);
  GfxImageAllocatePixels(image);
  std::memset(image->m_pPixels, 0x50, static_cast<std::size_t>(image->m_i32Stride) * 4);
  // Nothing has written to the raster before this call, so the 0x50 found in level 2 must come
  // from the image passed in.
  EXPECT_EQ(GfxTextureGenerateMipmaps(raster, image), raster);
  const FakeRaster* fake = FakeRasterOf(raster);
  ASSERT_EQ(fake->m_Levels.size(), 3u);
  EXPECT_EQ(PixelOf(fake, 2), (std::array<std::uint8_t, 4>{0x50, 0x50, 0x50, 0x50}));
  EXPECT_EQ(image->m_pPixels[0], 0x50) << "the caller's image is intact (gamma 1)";
  // The call took no ownership, so the test destroys the image and the raster itself.
  GfxImageDestroy(image);
  GfxRasterDestroy(raster);
}

}  // namespace
