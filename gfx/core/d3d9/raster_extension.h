#pragma once
// The driver's per-raster extension (raster plugin 0x40C): the Direct3D
// object behind a raster and what the texture binding needs of it. Every
// raster carries one; the raster code fills it when it creates the native
// object.

#include <cstdint>

#include "platform/d3d9/d3d9_types.h"

namespace d3d9 {
class IUnknown;
class IDirect3DSurface9;
class IDirect3DSwapChain9;
}  // namespace d3d9

struct GfxRaster;

// 256 palette entries in PALETTEENTRY order, then the device palette number.
struct GfxD3D9Palette {
  d3d9::PALETTEENTRY m_aEntries[256];
  std::uint32_t m_u32Index;
};

struct GfxD3D9RasterExtension {
  // IDirect3DTexture9, IDirect3DCubeTexture9 or IDirect3DSurface9 of the top
  // raster; null when none.
  d3d9::IUnknown* m_pNative;
  GfxD3D9Palette* m_pPalette;  // 8-bit palettised textures only
  std::uint8_t m_u8HasAlpha;
  std::uint8_t m_u8Cube;         // low nibble: cube texture; high nibble: face of the current lock
  std::uint8_t m_u8NativeFlags;  // low nibble: device-generated mips; 0x10: block-compressed
  std::uint8_t m_u8LockedLevel;  // 255 when no level-0 write lock is outstanding
  d3d9::IDirect3DSurface9* m_pLockedSurface;
  d3d9::D3DLOCKED_RECT m_LockedRect;
  d3d9::D3DFORMAT m_Format;
  d3d9::IDirect3DSwapChain9* m_pSwapChain;
};

inline constexpr std::int32_t kGfxD3D9RasterExtensionId = 0x40C;

// Offset of the extension inside a raster (valid after the driver attached).
std::int32_t GfxD3D9RasterExtensionOffset();
GfxD3D9RasterExtension* GfxD3D9GetRasterExtension(GfxRaster* raster);
