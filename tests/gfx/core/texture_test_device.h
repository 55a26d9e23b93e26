#pragma once
// A device for the texture tests, installed over the stand-in device's
// standard functions of a started engine: rasters with real mip chains and
// palettes in plain memory, image <-> raster copies, raster formats for
// images, and a small native texture chunk (standard functions 25 to 27).
// Level 0 of a raster with automatic mip levels gets its levels generated
// through the texture module when a write lock of it is released, as the
// real driver does.

#include <cstdint>
#include <string>
#include <vector>

struct GfxRaster;

namespace texturetest {

struct FakeRasterLevel {
  std::int32_t m_i32Width;
  std::int32_t m_i32Height;
  std::vector<std::uint8_t> m_Pixels;  // RGBA, or one index per pixel for a palettised raster
};

struct FakeRaster {
  std::vector<FakeRasterLevel> m_Levels;
  std::vector<std::uint8_t> m_Palette;  // 256 RGBA entries
  std::int32_t m_i32LockedLevel = -1;
  std::int32_t m_i32LockMode = 0;
};

// Installs the functions; palettised: formats found for images are 8-bit
// palettised (else 32-bit 8888).
void InstallTextureDevice(bool palettised = false);
void SetFindFormatPalettised(bool palettised);
// Leaves the native texture functions to the device beneath (which has none).
void RemoveNativeTextureFunctions();

FakeRaster* FakeRasterOf(GfxRaster* raster);
std::int32_t LiveFakeRasters();
// "lock L r|w", "unlock L", "generate": the raster calls seen.
std::vector<std::string>& DeviceTrace();

}  // namespace texturetest
