#pragma once
// Internals shared by the driver's raster files.

#include <cstdint>

#include "gfx/core/raster.h"
#include "platform/d3d9/d3d9_types.h"

struct GfxD3D9RasterExtension;

namespace d3d9 {
class IDirect3DSurface9;
}

namespace gfx::d3d9detail {

inline constexpr std::uint8_t kRasterTypeMask = 0x07;
inline constexpr std::uint8_t kRasterFlagDontAllocate = 0x80;
// Format byte (create word >> 8): low nibble format code, high nibble flags.
inline constexpr std::uint8_t kRasterFormatByteAutoMipmap = 0x10;
inline constexpr std::uint8_t kRasterFormatBytePal8 = 0x20;
inline constexpr std::uint8_t kRasterFormatByteMipmap = 0x80;

inline std::uint8_t RasterType(const GfxRaster* raster) { return raster->m_u8Type & kRasterTypeMask; }
GfxRaster* RasterTop(GfxRaster* raster);
bool IsDepthFormat(std::uint32_t format);  // Direct3D formats 70..80

// Records {1, code}; a message goes to the log beside device failures.
void RasterFail(std::int32_t code, const char* message = nullptr);

// Raster list (raster.cpp).
bool RasterListAdd(GfxRaster* raster);
void RasterListRemove(GfxRaster* raster);

// Palette records and device palette numbers (raster.cpp).
bool PaletteTake(GfxD3D9RasterExtension* extension);
void PaletteGiveBack(GfxD3D9RasterExtension* extension);

// Native creation shared by creation, restore and conversion (raster_create.cpp).
// Answer false after recording the error.
bool CreateTextureNative(GfxRaster* raster, GfxD3D9RasterExtension* extension);
bool CreateCameraTextureNative(GfxRaster* raster, GfxD3D9RasterExtension* extension);
bool CreateZBufferNative(GfxRaster* raster, GfxD3D9RasterExtension* extension, bool restoring);
d3d9::D3DFORMAT ChooseZBufferFormat();

// A texture size the device accepts: clamped to its largest texture and
// brought down to powers of two where it needs them (mipTexture: mip-mapped
// and of a non-zero type). Shared by creation and GfxD3D9AdjustTextureSize,
// which adds the square-only rule on top (raster_convert_pixel.cpp).
void FitTextureSizeToCaps(std::uint32_t* width, std::uint32_t* height, bool mipTexture);

// Surface of level 0 (or the locked cube face) of a texture raster, one
// reference; null when none. The top raster's extension is read.
d3d9::IDirect3DSurface9* RasterLevelSurface(GfxRaster* top, std::uint32_t level);
// The colour surface a camera raster shows (its swap chain's back buffer or
// the device's back buffer); no reference.
d3d9::IDirect3DSurface9* CameraSurface(GfxRaster* top);

}  // namespace gfx::d3d9detail

