#pragma once
// The driver's per-raster extension (raster plugin 0x40C): the Direct3D
// object behind a raster and what locking, palettes, resets and texture
// binding need of it. Every raster carries one. The raster creation clears it
// itself (the engine runs plugin constructors after the device created the
// raster), so the constructor only clears the swap-chain fields.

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
  // raster; null when none. A camera with a swap chain shows the chain's back
  // buffer here without holding a reference; the default depth-stencil
  // surface shown by a window-sized z-buffer is not owned either.
  d3d9::IUnknown* m_pNative;
  GfxD3D9Palette* m_pPalette;  // 8-bit palettised textures only
  std::uint8_t m_u8HasAlpha;
  std::uint8_t m_u8Cube;         // low nibble: cube texture; high nibble: face of the current lock
  std::uint8_t m_u8NativeFlags;  // low nibble: device-generated mips; 0x10: block-compressed
  std::uint8_t m_u8LockedLevel;  // 255 when no level-0 write lock is outstanding
  d3d9::IDirect3DSurface9* m_pLockedSurface;  // held (one reference) during a lock
  d3d9::D3DLOCKED_RECT m_LockedRect;
  d3d9::D3DFORMAT m_Format;
  // Swap chain of a camera raster that presents into another window (set by
  // the camera frame), else null; one reference, released by the destructor.
  d3d9::IDirect3DSwapChain9* m_pSwapChain;
  void* m_pWindow;  // the window of that swap chain
  // Set when the swap chain was released before a device reset: the pointer
  // is cleared then (so that nothing releases it twice) and this flag tells
  // the restore to build a new chain for m_pWindow.
  std::uint8_t m_u8SwapChainLost;
};

inline constexpr std::int32_t kGfxD3D9RasterExtensionId = 0x40C;

inline constexpr std::uint8_t kGfxD3D9NativeAutoMipmap = 0x0F;
inline constexpr std::uint8_t kGfxD3D9NativeCompressed = 0x10;

// Offset of the extension inside a raster (valid after the driver attached).
std::int32_t GfxD3D9RasterExtensionOffset();
GfxD3D9RasterExtension* GfxD3D9GetRasterExtension(GfxRaster* raster);

// Plugin constructor (clears the swap chain and its window) and destructor
// (releases the swap chain when there is one), registered by the driver's
// plugin attach.
void* GfxD3D9RasterExtensionConstruct(void* object, std::int32_t offset, std::int32_t size);
void* GfxD3D9RasterExtensionDestruct(void* object, std::int32_t offset, std::int32_t size);
