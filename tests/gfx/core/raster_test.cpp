#include <gtest/gtest.h>

#include <vector>

#include "engine_fixture.h"
#include "gfx/core/device.h"
#include "gfx/core/raster.h"

namespace {

// Goes up in CountConstruct and down in CountDestruct, so it returns to 0 when the rasters made in
// a test are destroyed.
std::int32_t g_i32Constructed = 0;
// Byte offset of the plugin's data inside a raster. SetUp registers the plugin again for each test
// and stores the new offset.
std::int32_t g_i32PluginOffset = -1;

void* CountConstruct(void* object, std::int32_t offset, std::int32_t) {
  // Besides counting, this leaves the marker 0x1234 in the plugin data, which shows that the
  // constructor got the right object and offset.
  ++g_i32Constructed;
  *GfxPluginData<std::int32_t>(object, offset) = 0x1234;
  return object;
}

void* CountDestruct(void* object, std::int32_t, std::int32_t) {
  --g_i32Constructed;
  return object;
}

std::int32_t g_i32LastValue = -1;
std::int32_t CaptureValue(void* out, void*, std::int32_t value) {
  g_i32LastValue = value;
  *static_cast<std::uint8_t**>(out) = nullptr;
  return 1;
}

struct RasterTest : gfxtest::EngineFixture {
  void SetUp() override {
    gfxtest::EngineFixture::SetUp();
    g_i32Constructed = 0;
    const GfxMemoryFunctions functions = gfxtest::CountingFunctions();
    ASSERT_EQ(GfxEngineInit(&functions, 0, 0), 1);
    g_i32PluginOffset = GfxRasterRegisterPlugin(4, 0x7100, CountConstruct, CountDestruct, nullptr);
    // Plugin data is laid out behind the raster's own fields, so an offset below the size of the
    // record would overlap them.
    ASSERT_GE(g_i32PluginOffset, static_cast<std::int32_t>(sizeof(GfxRaster)));
    ASSERT_EQ(GfxEngineOpen(&m_iWindow), 1);
    ASSERT_EQ(GfxEngineStart(), 1);
  }
};

TEST_F(RasterTest, CreateFillsTheRecordAndRunsPlugins) {
  GfxRaster* raster = GfxRasterCreate(16, 8, 32, GfxRasterTypeTexture | GfxRasterFormat8888);
  ASSERT_NE(raster, nullptr);
  EXPECT_EQ(raster->m_pParent, raster);
  EXPECT_EQ(raster->m_i32Width, 16);
  EXPECT_EQ(raster->m_i32Height, 8);
  EXPECT_EQ(raster->m_u8Type, GfxRasterTypeTexture);
  // The format constants sit one byte higher in the creation flags than in the record, hence the
  // shift by 8.
  EXPECT_EQ(raster->m_u8Format, GfxRasterFormat8888 >> 8);
  EXPECT_EQ(*GfxPluginData<std::int32_t>(raster, g_i32PluginOffset), 0x1234);
  EXPECT_EQ(g_i32Constructed, 1);
  EXPECT_EQ(GfxRasterGetNumLevels(raster), 1);

  std::uint8_t* pixels = GfxRasterLock(raster, 0, kGfxRasterLockWrite);
  ASSERT_NE(pixels, nullptr);
  // Writes the last byte, 511, of 16 by 8 pixels at four bytes each. The stride of 64 is checked
  // before the unlock, while the lock is still held.
  pixels[16 * 8 * 4 - 1] = 0xFF;
  EXPECT_EQ(raster->m_i32Stride, 64);
  EXPECT_EQ(GfxRasterUnlock(raster), raster);
  EXPECT_EQ(raster->m_pPixels, nullptr);

  EXPECT_EQ(GfxRasterDestroy(raster), 1);
  EXPECT_EQ(g_i32Constructed, 0);
  EXPECT_EQ(GfxStandInDeviceLiveRasters(), 0);
}

TEST_F(RasterTest, RefusedCreateGivesTheEntryBack) {
  GfxStandInDeviceRefuseStandardFunction(kGfxStdRasterCreate, true);
  EXPECT_EQ(GfxRasterCreate(4, 4, 32, 0), nullptr);
  EXPECT_EQ(g_i32Constructed, 0) << "plugins are constructed only for created rasters";
}

TEST_F(RasterTest, LockPassesMipLevelAndModeInOneWord) {
  GfxRaster* raster = GfxRasterCreate(4, 4, 32, GfxRasterTypeTexture | GfxRasterFormatMipmap);
  GfxEngineGetGlobals()->m_apfnStandardFunctions[kGfxStdRasterLock] = CaptureValue;
  GfxRasterLock(raster, 3, kGfxRasterLockRead);
  // The level goes into the bits above the low byte and the mode is added below it: level 3 gives
  // 768 plus the mode, level 255 gives 65280 plus the mode.
  EXPECT_EQ(g_i32LastValue, (3 << 8) + kGfxRasterLockRead);
  GfxRasterLock(raster, 255, kGfxRasterLockWrite);
  EXPECT_EQ(g_i32LastValue, (255 << 8) + kGfxRasterLockWrite);
  GfxStandInDeviceRefuseStandardFunction(kGfxStdRasterGetMipLevels, true);
  EXPECT_EQ(GfxRasterGetNumLevels(raster), -1) << "asked of the device when the format has mip levels";
  GfxRasterDestroy(raster);
}

TEST_F(RasterTest, UnlockPaletteClearsThePaletteLockFlags) {
  GfxRaster* raster = GfxRasterCreate(4, 4, 8, GfxRasterTypeTexture | GfxRasterFormatPal8);
  ASSERT_NE(GfxRasterLockPalette(raster, kGfxRasterLockWrite), nullptr);
  EXPECT_EQ(raster->m_u8PrivateFlags & 0x18, 0x18);
  GfxStandInDeviceRefuseStandardFunction(kGfxStdRasterUnlockPalette, true);
  EXPECT_EQ(GfxRasterUnlockPalette(raster), nullptr);
  EXPECT_EQ(raster->m_u8PrivateFlags & 0x18, 0) << "cleared even when the device refuses";
  GfxStandInDeviceRefuseStandardFunction(kGfxStdRasterUnlockPalette, false);
  GfxRasterDestroy(raster);
}

TEST_F(RasterTest, ContextStackRefusesOverflowAndUnderflow) {
  GfxRaster* idle = GfxRasterGetCurrentContext();
  ASSERT_NE(idle, nullptr);
  EXPECT_EQ(idle->m_u8PrivateFlags, kGfxRasterPrivateIdle);
  EXPECT_EQ(GfxRasterPopContext(), nullptr) << "only the idle raster is left";
  EXPECT_EQ(GfxRasterGetCurrentContext(), idle);

  std::vector<GfxRaster*> rasters;
  for (std::int32_t i = 0; i < kGfxRasterContextSlots; ++i) rasters.push_back(GfxRasterCreate(2, 2, 32, 0));
  for (std::int32_t i = 0; i + 1 < kGfxRasterContextSlots; ++i)
    EXPECT_EQ(GfxRasterPushContext(rasters[static_cast<std::size_t>(i)]), rasters[static_cast<std::size_t>(i)]);
  // Slot 0 holds the idle raster and the loop has filled the other nine, so the tenth raster finds
  // no room.
  EXPECT_EQ(GfxRasterPushContext(rasters.back()), nullptr) << "ten slots: nine pushes over the idle raster";
  EXPECT_EQ(GfxRasterGetCurrentContext(), rasters[8]);

  EXPECT_EQ(GfxRasterPopContext(), rasters[8]);
  EXPECT_EQ(GfxRasterGetCurrentContext(), rasters[7]) << "the raster below becomes current";

  GfxStandInDeviceRefuseStandardFunction(kGfxStdSetRasterContext, true);
  // The pop above freed a slot, so this push fails because of the device and not because the stack
  // is full.
  EXPECT_EQ(GfxRasterPushContext(rasters[8]), nullptr);
  EXPECT_EQ(GfxRasterGetCurrentContext(), rasters[7]) << "a refused push changes nothing";
  GfxStandInDeviceRefuseStandardFunction(kGfxStdSetRasterContext, false);

  for (GfxRaster* raster : rasters) GfxRasterDestroy(raster);
}

}  // namespace
