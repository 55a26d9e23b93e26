#pragma once
// Rasters: the engine's pixel surfaces. This is the engine-side front end; the
// device does the work through the standard functions (create, destroy, lock,
// context, show). A raster record is followed by the data of every raster
// plugin (the driver's extension among them).

#include <cstdint>

#include "gfx/core/plugin_registry.h"

struct GfxRaster {
  GfxRaster* m_pParent;  // itself for a raster with its own storage; the sharing raster for a sub-raster
  std::uint8_t* m_pPixels;   // non-null only while locked
  std::uint8_t* m_pPalette;  // non-null only while the palette is locked
  std::int32_t m_i32Width;
  std::int32_t m_i32Height;
  std::int32_t m_i32Depth;   // bits per pixel
  std::int32_t m_i32Stride;  // bytes per row of the locked rectangle; 0 when unlocked
  std::int16_t m_i16OffsetX;  // of a sub-raster inside its top raster
  std::int16_t m_i16OffsetY;
  std::uint8_t m_u8Type;          // bits 0..2: GfxRasterType
  std::uint8_t m_u8Flags;         // bits 3..7 of the create word
  std::uint8_t m_u8PrivateFlags;  // kGfxRasterPrivate*
  std::uint8_t m_u8Format;        // create word >> 8: bits 0..3 format code, 4..7 format flags
  void* m_pLayerData;             // kept for the raster layer; the driver does not touch it
  std::int32_t m_i32SavedWidth;   // level-0 size while a mip level is locked
  std::int32_t m_i32SavedHeight;
  std::int32_t m_i32LayerWord;    // kept for the raster layer
};

enum GfxRasterType : std::uint8_t {
  GfxRasterTypeNormal = 0,
  GfxRasterTypeZBuffer = 1,
  GfxRasterTypeCamera = 2,
  GfxRasterTypeTexture = 4,
  GfxRasterTypeCameraTexture = 5,
};

// Create word: bits 0..2 type, 3..7 flags, 8..11 format code, then format flags.
inline constexpr std::int32_t GfxRasterDontAllocate = 0x80;
inline constexpr std::int32_t GfxRasterFormatDefault = 0x000;
inline constexpr std::int32_t GfxRasterFormat1555 = 0x100;
inline constexpr std::int32_t GfxRasterFormat565 = 0x200;
inline constexpr std::int32_t GfxRasterFormat4444 = 0x300;
inline constexpr std::int32_t GfxRasterFormatLum8 = 0x400;
inline constexpr std::int32_t GfxRasterFormat8888 = 0x500;
inline constexpr std::int32_t GfxRasterFormat888 = 0x600;
inline constexpr std::int32_t GfxRasterFormat16 = 0x700;
inline constexpr std::int32_t GfxRasterFormat24 = 0x800;
inline constexpr std::int32_t GfxRasterFormat32 = 0x900;
inline constexpr std::int32_t GfxRasterFormat555 = 0xA00;
inline constexpr std::int32_t GfxRasterFormatAutoMipmap = 0x1000;
inline constexpr std::int32_t GfxRasterFormatPal8 = 0x2000;
inline constexpr std::int32_t GfxRasterFormatPal4 = 0x4000;
inline constexpr std::int32_t GfxRasterFormatMipmap = 0x8000;

inline constexpr std::uint8_t kGfxRasterPrivateGammaCorrected = 0x01;
inline constexpr std::uint8_t kGfxRasterPrivateLockedRead = 0x02;
inline constexpr std::uint8_t kGfxRasterPrivateLockedWrite = 0x04;
inline constexpr std::uint8_t kGfxRasterPrivatePaletteLocked = 0x08;
inline constexpr std::uint8_t kGfxRasterPrivatePaletteLockedWrite = 0x10;
inline constexpr std::uint8_t kGfxRasterPrivateIdle = 0x80;  // the raster module's idle raster

// Lock modes.
inline constexpr std::int32_t kGfxRasterLockWrite = 0x1;
inline constexpr std::int32_t kGfxRasterLockRead = 0x2;

// The context stack holds the idle raster at depth 0 and at most this many
// pushed rasters above it.
inline constexpr std::int32_t kGfxRasterContextSlots = 10;

struct GfxRect {
  std::int32_t x;
  std::int32_t y;
  std::int32_t w;
  std::int32_t h;
};

GfxRaster* GfxRasterCreate(std::int32_t width, std::int32_t height, std::int32_t depth, std::int32_t flags);
std::int32_t GfxRasterDestroy(GfxRaster* raster);
std::uint8_t* GfxRasterLock(GfxRaster* raster, std::uint8_t level, std::int32_t lockMode);
GfxRaster* GfxRasterUnlock(GfxRaster* raster);
std::uint8_t* GfxRasterLockPalette(GfxRaster* raster, std::int32_t lockMode);
GfxRaster* GfxRasterUnlockPalette(GfxRaster* raster);
std::int32_t GfxRasterGetNumLevels(GfxRaster* raster);  // count or -1
GfxRaster* GfxRasterRenderScaled(GfxRaster* raster, GfxRect* rectangle);
// Steps the resources arena, then presents.
GfxRaster* GfxRasterShowRaster(GfxRaster* raster, void* deviceParameter, std::int32_t flags);
// Push answers the raster, or null when the device refuses it or the stack is
// full; pop answers the raster that was on top, or null when the device
// refuses the one below or only the idle raster is left.
GfxRaster* GfxRasterPushContext(GfxRaster* raster);
GfxRaster* GfxRasterPopContext();
GfxRaster* GfxRasterGetCurrentContext();

std::int32_t GfxRasterRegisterPlugin(std::int32_t size, std::int32_t pluginId, GfxPluginConstructor constructor,
                                     GfxPluginDestructor destructor, GfxPluginCopy copy);
std::int32_t GfxRasterGetPluginOffset(std::int32_t pluginId);
const GfxPluginRegistry* GfxRasterGetRegistry();
