/*
 * Creates Direct3D 9 rasters in two phases: first a format is chosen from the packed create word
 * and the device's capabilities, then a texture, surface or shared buffer is attached to suit the
 * raster type. The choosers write depth, format byte and alpha into the raster and its extension,
 * and the storage functions read these back, so that order must hold. Rasters with default-pool
 * textures, palettes or camera and depth roles also join a shared raster list, and a failed join
 * undoes the creation. Two further entry points build a raster without storage and then attach a
 * texture themselves. The public functions hold the device lock while they work on driver state.
 */
#include <cstring>
#include <initializer_list>

#include "gfx/core/d3d9/detail/raster_internal.h"
#include "gfx/core/d3d9/driver.h"
#include "gfx/core/d3d9/raster.h"
#include "gfx/core/d3d9/raster_extension.h"
#include "gfx/core/error.h"
#include "gfx/core/raster.h"
#include "platform/d3d9/d3d9.h"
#include "platform/os/window.h"

using namespace d3d9;
using namespace gfx::d3d9detail;

namespace {

// m_i32Bits is the size of one pixel and becomes the raster depth; m_u8Alpha is copied to the
// extension as its has-alpha flag. Unused codes have D3DFMT_UNKNOWN and 0 bits.
struct RasterFormatRow {
  D3DFORMAT m_Format;
  std::int32_t m_i32Bits;
  std::uint8_t m_u8Alpha;
};

// Indexed by the format code (create word bits 8..11).
constexpr RasterFormatRow kRasterFormatTable[16] = {
    {D3DFMT_UNKNOWN, 0, 0},   {D3DFMT_A1R5G5B5, 16, 1}, {D3DFMT_R5G6B5, 16, 0}, {D3DFMT_A4R4G4B4, 16, 1},
    {D3DFMT_L8, 8, 0},        {D3DFMT_A8R8G8B8, 32, 1}, {D3DFMT_X8R8G8B8, 32, 0}, {D3DFMT_D16, 16, 0},
    {D3DFMT_D24X8, 32, 0},    {D3DFMT_D32, 32, 0},      {D3DFMT_X1R5G5B5, 16, 0}, {D3DFMT_UNKNOWN, 0, 0},
    {D3DFMT_UNKNOWN, 0, 0},   {D3DFMT_UNKNOWN, 0, 0},   {D3DFMT_UNKNOWN, 0, 0},   {D3DFMT_UNKNOWN, 0, 0},
};

constexpr std::int32_t kCreateFormatCode = 0xF00;
// Tests compare against the whole mask, so automatic mipmap generation is considered only when
// both bits are set; one bit alone does not qualify.
constexpr std::int32_t kCreateMipFlags = GfxRasterFormatMipmap | GfxRasterFormatAutoMipmap;

// The mask keeps the index within 0..15, so the lookup cannot leave the table whatever else the
// word holds. For 0x8500, (0x8500 >> 8) & 0xF is 5, the A8R8G8B8 row with 32 bits and alpha.
const RasterFormatRow& CreateRow(std::int32_t code) { return kRasterFormatTable[(code >> 8) & 0xF]; }

GfxD3D9Driver& CreateDriver() { return g_GfxD3D9Driver; }

// Tells whether palette entries may carry alpha on this device. Without the capability, a
// palettised raster can use 888 entries but not 8888 ones.
bool CreateHasAlphaPalette() { return (CreateDriver().m_Caps.TextureCaps & D3DPTEXTURECAPS_ALPHAPALETTE) != 0; }

std::int32_t CreateDisplayBits() { return CreateDriver().m_i32ModeDepth; }

D3DFORMAT CreateBackBufferFormat() { return CreateDriver().m_PresentParameters.BackBufferFormat; }

// On failure the outputs are left untouched, so callers must preset them with values that suit
// their own comparison.
bool CreateClientSize(std::int32_t* width, std::int32_t* height) {
  os::Rect client{};
  void* window = CreateDriver().m_pWindow;
  if (window == nullptr || !os::GetClientRect(static_cast<os::WindowHandle>(window), &client)) return false;
  *width = client.right - client.left;
  *height = client.bottom - client.top;
  return true;
}

// Drops bits 0..7 of the word. The stored byte has the format code in its low nibble and the
// palette and mipmap flags in its high nibble, so 0x8500 becomes 0x85.
void CreateSetFormatByte(GfxRaster* raster, std::int32_t formatWord) {
  raster->m_u8Format = static_cast<std::uint8_t>((formatWord >> 8) & 0xFF);
}

// Two questions are needed: whether the adapter offers the format as a depth-stencil surface at
// all, and whether it can be paired with a render target in the current mode format. A format may
// pass the first and fail the second. Without a Direct3D object the answer is false.
bool CreateDepthSurfaceUsable(D3DFORMAT format) {
  GfxD3D9Driver& d = CreateDriver();
  return d.m_pD3D &&
         SUCCEEDED(d.m_pD3D->CheckDeviceFormat(d.m_u32Adapter, d.m_DeviceType, d.m_ModeFormat, D3DUSAGE_DEPTHSTENCIL,
                                               D3DRTYPE_SURFACE, format)) &&
         SUCCEEDED(d.m_pD3D->CheckDepthStencilMatch(d.m_u32Adapter, d.m_DeviceType, d.m_ModeFormat, d.m_ModeFormat,
                                                    format));
}

// Depth formats need their own query because they are created with depth-stencil usage, which an
// ordinary texture check does not cover.
bool CreateTextureFormatSupported(D3DFORMAT format) {
  return IsDepthFormat(format) ? GfxD3D9CheckDepthTextureFormat(format) : GfxD3D9CheckTextureFormat(format);
}

// Format choice of normal and texture rasters.
bool CreateChooseTextureFormat(GfxRaster* raster, GfxD3D9RasterExtension* extension, std::int32_t word) {
  const std::int32_t code = word & kCreateFormatCode;
  const bool pal8 = (word & GfxRasterFormatPal8) != 0;
  std::int32_t chosen = code;
  // Code 0 leaves the choice to the device. With a display above 16 bits and A8R8G8B8 textures
  // available the result is 8888; otherwise 4444 is tried, and 1555 is the last resort, taken
  // without a check.
  if (code == 0) {
    if (pal8) {
      if (!GfxD3D9CheckTextureFormat(D3DFMT_P8)) return false;
      chosen = CreateHasAlphaPalette() ? GfxRasterFormat8888 : GfxRasterFormat888;
    } else if (CreateDisplayBits() > 16 && GfxD3D9CheckTextureFormat(D3DFMT_A8R8G8B8)) {
      chosen = GfxRasterFormat8888;
    } else if (GfxD3D9CheckTextureFormat(D3DFMT_A4R4G4B4)) {
      chosen = GfxRasterFormat4444;
    } else {
      chosen = GfxRasterFormat1555;
    }
  } else {
    if (word & GfxRasterFormatPal4) {
      RasterFail(kGfxErrorRasterFormat);
      return false;
    }
    // An explicit palettised request needs P8 textures and an entry format of 888, or 8888 where
    // the device supports alpha in palettes. Other codes are refused even if they would work as
    // plain textures.
    if (pal8) {
      const bool allowed =
          code == GfxRasterFormat888 || (code == GfxRasterFormat8888 && CreateHasAlphaPalette());
      if (!GfxD3D9CheckTextureFormat(D3DFMT_P8) || !allowed) return false;
    } else if (!CreateTextureFormatSupported(CreateRow(code).m_Format)) {
      return false;
    }
  }
  const RasterFormatRow& row = CreateRow(chosen);
  // For a palettised raster the table row describes the palette entries, not the pixels. With 8888
  // entries the depth is 8, the format is P8, and the alpha flag is still 1 because it comes from
  // the row.
  raster->m_i32Depth = pal8 ? 8 : row.m_i32Bits;
  extension->m_Format = pal8 ? D3DFMT_P8 : row.m_Format;
  extension->m_u8HasAlpha = row.m_u8Alpha;
  // Replaces only the code nibble, so the flags survive. A word of 0x8000 with 0x0500 chosen gives
  // 0x8500 and is stored as 0x85.
  CreateSetFormatByte(raster, (word & ~kCreateFormatCode) | chosen);
  if (!pal8 && (word & kCreateMipFlags) == kCreateMipFlags && GfxD3D9CheckAutoMipmapFormat(extension->m_Format))
    extension->m_u8NativeFlags |= 1;
  return true;
}

// Same outcome as the texture chooser, but formats are tested as render targets. For code 0 a
// 16-bit display goes straight to 565; deeper displays try 8888, then 888, then fall back to 565.
// An explicit code is never swapped here: it is accepted or reported as an error.
bool CreateChooseCameraTextureFormat(GfxRaster* raster, GfxD3D9RasterExtension* extension, std::int32_t word) {
  std::int32_t code = word & kCreateFormatCode;
  if (code == 0) {
    if (CreateDisplayBits() == 16)
      code = GfxRasterFormat565;
    else if (GfxD3D9CheckRenderTargetFormat(D3DFMT_A8R8G8B8))
      code = GfxRasterFormat8888;
    else if (GfxD3D9CheckRenderTargetFormat(D3DFMT_X8R8G8B8))
      code = GfxRasterFormat888;
    else
      code = GfxRasterFormat565;
  } else if (!GfxD3D9CheckRenderTargetFormat(CreateRow(code).m_Format)) {
    RasterFail(kGfxErrorRasterFormat);
    return false;
  }
  const RasterFormatRow& row = CreateRow(code);
  raster->m_i32Depth = row.m_i32Bits;
  extension->m_Format = row.m_Format;
  extension->m_u8HasAlpha = row.m_u8Alpha;
  CreateSetFormatByte(raster, (word & ~kCreateFormatCode) | code);
  if ((word & kCreateMipFlags) == kCreateMipFlags && GfxD3D9CheckAutoMipmapRenderTargetFormat(row.m_Format))
    extension->m_u8NativeFlags |= 1;
  return true;
}

// The driver's Z-buffer depth decides. Code 0 gives 32 when that depth is 32 and 16 for any other
// value, while an explicit code must equal the driver's depth exactly. The extension's format
// stays unset here, since CreateZBufferNative picks the real one.
bool CreateChooseZBufferFormat(GfxRaster* raster, std::int32_t word) {
  const std::int32_t code = word & kCreateFormatCode;
  const std::int32_t depth = CreateDriver().m_i32ZBufferDepth;
  std::int32_t chosen = 0;
  if (code == 0) {
    chosen = depth == 32 ? GfxRasterFormat32 : GfxRasterFormat16;
  } else if ((code == GfxRasterFormat16 && depth == 16) || (code == GfxRasterFormat32 && depth == 32)) {
    chosen = code;
  } else {
    RasterFail(kGfxErrorRasterFormat);
    return false;
  }
  raster->m_i32Depth = chosen == GfxRasterFormat32 ? 32 : 16;
  CreateSetFormatByte(raster, (word & ~kCreateFormatCode) | chosen);
  return true;
}

// A camera raster shows the back buffer, so its format cannot differ from it: code 0 adopts the
// back buffer's code, and any other code must match.
bool CreateChooseCameraFormat(GfxRaster* raster, std::int32_t word) {
  const std::int32_t backBuffer = GfxD3D9GetFormatInfo(CreateBackBufferFormat())->m_u16RasterFormat;
  const std::int32_t code = word & kCreateFormatCode;
  if (code != 0 && code != backBuffer) {
    RasterFail(kGfxErrorRasterFormat);
    return false;
  }
  raster->m_i32Depth = CreateDisplayBits();
  CreateSetFormatByte(raster, (word & ~kCreateFormatCode) | backBuffer);
  return true;
}

// Creates no Direct3D object. The raster stands for the back buffer, so it only takes over that
// buffer's format and must fit inside the window.
bool CreateCameraStorage(GfxRaster* raster, GfxD3D9RasterExtension* extension) {
  std::int32_t clientWidth = 0, clientHeight = 0;
  // The result is not tested because the sizes start at 0. If the window cannot be measured, a
  // raster with a positive size counts as too big and is refused.
  CreateClientSize(&clientWidth, &clientHeight);
  if (raster->m_i32Width > clientWidth || raster->m_i32Height > clientHeight) {
    RasterFail(2, "Camera raster is too big.");
    return false;
  }
  const D3DFORMAT backBuffer = CreateBackBufferFormat();
  // Depth follows the actual back buffer format and replaces the display depth set by the chooser.
  // Formats not listed get 0.
  switch (backBuffer) {
    case D3DFMT_A8R8G8B8:
    case D3DFMT_X8R8G8B8:
    case D3DFMT_A2R10G10B10: raster->m_i32Depth = 32; break;
    case D3DFMT_R5G6B5:
    case D3DFMT_X1R5G5B5:
    case D3DFMT_A1R5G5B5: raster->m_i32Depth = 16; break;
    default: raster->m_i32Depth = 0; break;
  }
  raster->m_i32Stride = 0;
  raster->m_u8Flags |= kRasterFlagDontAllocate;
  raster->m_i32SavedWidth = raster->m_i32Width;
  raster->m_i32SavedHeight = raster->m_i32Height;
  extension->m_Format = backBuffer;
  extension->m_u8HasAlpha = GfxD3D9GetFormatInfo(backBuffer)->m_u8Alpha;
  return RasterListAdd(raster);
}

}  // namespace

namespace gfx::d3d9detail {

// Cannot report failure, as each path ends in a format that is returned without a check. At depth
// 16 that is D16 after D15S1; otherwise the two 24-bit formats with stencil bits are tried, then
// D32, and D24X8 is the last choice.
D3DFORMAT ChooseZBufferFormat() {
  if (CreateDriver().m_i32ZBufferDepth == 16) return CreateDepthSurfaceUsable(D3DFMT_D15S1) ? D3DFMT_D15S1 : D3DFMT_D16;
  for (D3DFORMAT format : {D3DFMT_D24S8, D3DFMT_D24X4S4, D3DFMT_D32})
    if (CreateDepthSurfaceUsable(format)) return format;
  return D3DFMT_D24X8;
}

// Expects the format, native flags, cube marker and palette to be set in the extension already. On
// failure it releases the texture and gives the palette back, so the caller has nothing to undo
// for these.
bool CreateTextureNative(GfxRaster* raster, GfxD3D9RasterExtension* extension) {
  GfxD3D9Driver& d = CreateDriver();
  const bool palettised = extension->m_pPalette != nullptr;
  const bool mipmapped = (raster->m_u8Format & kRasterFormatByteMipmap) != 0;
  auto width = static_cast<std::uint32_t>(raster->m_i32Width);
  auto height = static_cast<std::uint32_t>(raster->m_i32Height);
  FitTextureSizeToCaps(&width, &height, RasterType(raster) != 0 && mipmapped);
  // Level count 0 asks Direct3D for the full chain down to 1x1, so a 256x256 texture gets 9
  // levels.
  const UINT levels = mipmapped ? 0 : 1;
  const DWORD usage = (extension->m_u8NativeFlags & kGfxD3D9NativeAutoMipmap) ? D3DUSAGE_AUTOGENMIPMAP : 0;
  // Starts as a failure code so that a missing device or a zero size, which skip creation
  // altogether, reach the shared failure branch below.
  HRESULT hr = D3DERR_INVALIDCALL;
  const bool depth = IsDepthFormat(extension->m_Format);
  if (d.m_pDevice && width > 0 && height > 0) {
    // Depth textures must use the default pool, because Direct3D 9 does not allow depth-stencil
    // usage in the managed pool. They get a single level whatever the mipmap flag says.
    if (depth) {
      IDirect3DTexture9* texture = nullptr;
      hr = d.m_pDevice->CreateTexture(width, height, 1, D3DUSAGE_DEPTHSTENCIL, extension->m_Format, D3DPOOL_DEFAULT,
                                      &texture, nullptr);
      extension->m_pNative = texture;
    } else if (extension->m_u8Cube & 0x0F) {
      IDirect3DCubeTexture9* texture = nullptr;
      hr = d.m_pDevice->CreateCubeTexture(width, levels, usage, extension->m_Format, D3DPOOL_MANAGED, &texture,
                                          nullptr);
      extension->m_pNative = texture;
    } else {
      IDirect3DTexture9* texture = nullptr;
      hr = d.m_pDevice->CreateTexture(width, height, levels, usage, extension->m_Format, D3DPOOL_MANAGED, &texture,
                                      nullptr);
      extension->m_pNative = texture;
    }
  }
  // Depth textures join the list because default-pool resources must be released before a device
  // reset; palettised ones join as well. A plain managed texture survives a reset and is not
  // listed. The list is tried last, so a failed creation never leaves an entry behind.
  if (FAILED(hr) || extension->m_pNative == nullptr || ((depth || palettised) && !RasterListAdd(raster))) {
    if (extension->m_pNative) extension->m_pNative->Release();
    extension->m_pNative = nullptr;
    PaletteGiveBack(extension);
    RasterFail(2, "Failed to create texture.");
    return false;
  }
  // The size may have been adjusted to device limits, so the raster takes the size really created.
  // This happens only on success; a failed call leaves the requested size in place.
  raster->m_i32Width = static_cast<std::int32_t>(width);
  raster->m_i32Height = static_cast<std::int32_t>(height);
  return true;
}

// Leaves list registration to the caller, unlike CreateTextureNative. It stores a texture pointer
// only when creation succeeded.
bool CreateCameraTextureNative(GfxRaster* raster, GfxD3D9RasterExtension* extension) {
  GfxD3D9Driver& d = CreateDriver();
  if (d.m_pDevice == nullptr) return false;
  const bool mipmapped = (raster->m_u8Format & kRasterFormatByteMipmap) != 0;
  auto width = static_cast<std::uint32_t>(raster->m_i32Width);
  auto height = static_cast<std::uint32_t>(raster->m_i32Height);
  FitTextureSizeToCaps(&width, &height, RasterType(raster) != 0 && mipmapped);
  const UINT levels = mipmapped ? 0 : 1;
  const DWORD autoMip = (extension->m_u8NativeFlags & kGfxD3D9NativeAutoMipmap) ? D3DUSAGE_AUTOGENMIPMAP : 0;
  const bool cube = (extension->m_u8Cube & 0x0F) != 0;
  // Render targets live in the default pool, so managed resources are first pushed out of video
  // memory to make room. Direct3D reloads those from system memory when they are next used.
  d.m_pDevice->EvictManagedResources();
  auto create = [&](D3DFORMAT format, DWORD usage) {
    HRESULT hr;
    if (cube) {
      IDirect3DCubeTexture9* texture = nullptr;
      hr = d.m_pDevice->CreateCubeTexture(width, levels, usage, format, D3DPOOL_DEFAULT, &texture, nullptr);
      extension->m_pNative = texture;
    } else {
      IDirect3DTexture9* texture = nullptr;
      hr = d.m_pDevice->CreateTexture(width, height, levels, usage, format, D3DPOOL_DEFAULT, &texture, nullptr);
      extension->m_pNative = texture;
    }
    // Clears the pointer after a failed attempt, so the extension never holds a leftover when the
    // function gives up.
    if (FAILED(hr)) extension->m_pNative = nullptr;
    return hr;
  };
  const HRESULT hr = create(extension->m_Format, D3DUSAGE_RENDERTARGET | autoMip);
  // Running out of memory ends the attempt at once; only other failures lead to a second try in
  // the back buffer's format.
  if (hr == D3DERR_OUTOFVIDEOMEMORY) {
    RasterFail(2, "Out of video memory. Failed to create raster.");
    return false;
  }
  if (FAILED(hr)) {
    const D3DFORMAT backBuffer = CreateBackBufferFormat();
    if (FAILED(create(backBuffer, autoMip))) {
      RasterFail(2, "Failed to create raster.");
      return false;
    }
    // The format is no longer the one the chooser recorded, so format, alpha, depth and code
    // nibble are all rewritten to match. The mask 0xF0 keeps the flags: 0x85 with a back buffer
    // code of 0x0600 becomes 0x86.
    const GfxD3D9FormatInfo* info = GfxD3D9GetFormatInfo(backBuffer);
    extension->m_Format = backBuffer;
    extension->m_u8HasAlpha = info->m_u8Alpha;
    raster->m_i32Depth = info->m_u8Depth;
    raster->m_u8Format =
        static_cast<std::uint8_t>((raster->m_u8Format & 0xF0) | ((info->m_u16RasterFormat >> 8) & 0x0F));
  }
  raster->m_i32Width = static_cast<std::int32_t>(width);
  raster->m_i32Height = static_cast<std::int32_t>(height);
  return true;
}

// A depth buffer of exactly the window's client size shares the driver's own depth-stencil surface
// instead of creating one. When restoring is true the sharing is skipped and a separate surface is
// always created.
bool CreateZBufferNative(GfxRaster* raster, GfxD3D9RasterExtension* extension, bool restoring) {
  GfxD3D9Driver& d = CreateDriver();
  if (d.m_pDevice == nullptr) return false;
  const D3DFORMAT format = ChooseZBufferFormat();
  std::int32_t clientWidth = -1, clientHeight = -1;
  if (!restoring && CreateClientSize(&clientWidth, &clientHeight) && raster->m_i32Width == clientWidth &&
      raster->m_i32Height == clientHeight && d.m_pDepthStencil) {
    // The pointer is borrowed without taking a reference here, so code that cleans up must compare
    // it with the driver's surface before releasing it.
    extension->m_pNative = d.m_pDepthStencil;
    extension->m_Format = d.m_PresentParameters.AutoDepthStencilFormat;
    return true;
  }
  d.m_pDevice->EvictManagedResources();
  // Sizes of 0 or below become 1, since Direct3D refuses an empty surface.
  const UINT width = raster->m_i32Width > 0 ? static_cast<UINT>(raster->m_i32Width) : 1;
  const UINT height = raster->m_i32Height > 0 ? static_cast<UINT>(raster->m_i32Height) : 1;
  IDirect3DSurface9* surface = nullptr;
  const HRESULT hr =
      d.m_pDevice->CreateDepthStencilSurface(width, height, format, d.m_PresentParameters.MultiSampleType,
                                             d.m_PresentParameters.MultiSampleQuality, 0, &surface, nullptr);
  if (FAILED(hr) || surface == nullptr) {
    RasterFail(2, hr == D3DERR_OUTOFVIDEOMEMORY ? "Out of video memory. Failed to create raster."
                                                : "Failed to create raster.");
    return false;
  }
  extension->m_pNative = surface;
  extension->m_Format = format;
  return true;
}

}  // namespace gfx::d3d9detail

namespace {

// Storage by type after the format was chosen; false leaves nothing behind.
bool CreateStorage(GfxRaster* raster, GfxD3D9RasterExtension* extension, std::int32_t word) {
  switch (RasterType(raster)) {
    case GfxRasterTypeNormal:
    case GfxRasterTypeTexture:
      if (word & GfxRasterFormatPal8) {
        // The code is read from the raster, not from the word, because the word may hold code 0
        // while the chooser has already settled on 888 or 8888.
        const std::int32_t code = (raster->m_u8Format & 0x0F) << 8;
        if (code != GfxRasterFormat8888 && code != GfxRasterFormat888) {
          RasterFail(2, "Palletized texture can only be RASTERFORMAT888 or RASTERFORMAT8888.");
          return false;
        }
        // The palette must be taken before the texture is created: CreateTextureNative looks at it
        // to decide whether to list the raster, and returns it if creation fails.
        if (!PaletteTake(extension)) {
          RasterFail(2, "Failed to create texture.");
          return false;
        }
      }
      return CreateTextureNative(raster, extension);
    case GfxRasterTypeCameraTexture:
      if (word & (GfxRasterFormatPal8 | GfxRasterFormatPal4)) {
        RasterFail(2, "RASTERTYPECAMERATEXTURE can not be palletized.");
        return false;
      }
      if (!CreateCameraTextureNative(raster, extension)) return false;
      if (!RasterListAdd(raster)) {
        extension->m_pNative->Release();
        extension->m_pNative = nullptr;
        return false;
      }
      return true;
    case GfxRasterTypeZBuffer:
      if (!CreateZBufferNative(raster, extension, false)) return false;
      if (!RasterListAdd(raster)) {
        // The surface may be the driver's shared one, which this raster does not own. Only a
        // surface created for this raster is released.
        if (extension->m_pNative != g_GfxD3D9Driver.m_pDepthStencil) extension->m_pNative->Release();
        extension->m_pNative = nullptr;
        return false;
      }
      return true;
    case GfxRasterTypeCamera: return CreateCameraStorage(raster, extension);
    default: return false;
  }
}

}  // namespace

// Returns 1 on success and 0 on failure. The low byte of the word carries type and flags, the next
// byte the format code with its palette and mipmap flags.
std::int32_t GfxD3D9RasterCreate(void* object, void*, std::int32_t word) {
  GfxD3D9DeviceLockGuard lock;
  auto* raster = static_cast<GfxRaster*>(object);
  GfxD3D9RasterExtension* extension = GfxD3D9GetRasterExtension(raster);
  if (raster == nullptr || extension == nullptr) return 0;
  // Clears the extension first, so pointers, native flags and the cube marker start at zero; later
  // steps only add bits or test for null and rely on this.
  std::memset(static_cast<void*>(extension), 0, sizeof(GfxD3D9RasterExtension));
  extension->m_u8LockedLevel = 255;
  raster->m_u8Type = static_cast<std::uint8_t>(word & kRasterTypeMask);
  raster->m_u8Flags = static_cast<std::uint8_t>(word & 0xF8);
  CreateSetFormatByte(raster, word);

  bool chosen = false;
  switch (RasterType(raster)) {
    case GfxRasterTypeNormal:
    case GfxRasterTypeTexture: chosen = CreateChooseTextureFormat(raster, extension, word); break;
    case GfxRasterTypeCameraTexture: chosen = CreateChooseCameraTextureFormat(raster, extension, word); break;
    case GfxRasterTypeZBuffer: chosen = CreateChooseZBufferFormat(raster, word); break;
    case GfxRasterTypeCamera: chosen = CreateChooseCameraFormat(raster, word); break;
    default: RasterFail(kGfxErrorRasterFormat); break;
  }
  if (!chosen) return 0;

  // An empty raster is a success without storage. It is marked as not allocated and gets depth 16
  // if none was chosen. An empty camera raster is still given the back buffer's format and listed.
  if (raster->m_i32Width == 0 || raster->m_i32Height == 0) {
    raster->m_u8Flags |= kRasterFlagDontAllocate;
    raster->m_i32Stride = 0;
    if (raster->m_i32Depth == 0) raster->m_i32Depth = 16;
    if (RasterType(raster) == GfxRasterTypeCamera) {
      extension->m_Format = g_GfxD3D9Driver.m_PresentParameters.BackBufferFormat;
      return RasterListAdd(raster) ? 1 : 0;
    }
    return 1;
  }
  if (raster->m_i32Width < 0 || raster->m_i32Height < 0) {
    RasterFail(kGfxErrorRasterFormat);
    return 0;
  }
  // A caller that asked for no storage gets a raster whose depth and format are already settled,
  // and may attach its own texture afterwards.
  if (raster->m_u8Flags & kRasterFlagDontAllocate) return 1;
  return CreateStorage(raster, extension, word) ? 1 : 0;
}

// Answers which format word would be used for a request, without touching a raster. Texture and
// camera texture requests are steered to a substitute rather than refused; only bits 8..15 are
// returned. An explicit code for a Z-buffer or camera raster is reported as an error and handed
// back unchanged.
std::int32_t GfxD3D9CheckRasterFormat(std::int32_t type, std::int32_t word) {
  GfxD3D9DeviceLockGuard lock;
  const std::int32_t request = word & 0xFF00;
  const std::int32_t code = word & kCreateFormatCode;
  const bool pal = (word & (GfxRasterFormatPal8 | GfxRasterFormatPal4)) != 0;
  const std::int32_t flags = request & ~kCreateFormatCode;
  // Picks the best non-palettised format with alpha: 8888 if the caller permits 32 bits, then
  // 4444, then 1555 without a check.
  auto bestPlain = [](bool allowAlpha32) {
    if (allowAlpha32 && GfxD3D9CheckTextureFormat(D3DFMT_A8R8G8B8)) return GfxRasterFormat8888;
    return GfxD3D9CheckTextureFormat(D3DFMT_A4R4G4B4) ? GfxRasterFormat4444 : GfxRasterFormat1555;
  };
  switch (type & kRasterTypeMask) {
    case GfxRasterTypeNormal:
    case GfxRasterTypeTexture: {
      const bool p8 = GfxD3D9CheckTextureFormat(D3DFMT_P8);
      if (code == 0) {
        if ((word & GfxRasterFormatPal8) && p8)
          return flags | (CreateHasAlphaPalette() ? GfxRasterFormat8888 : GfxRasterFormat888);
        return (flags & ~(GfxRasterFormatPal8 | GfxRasterFormatPal4)) | bestPlain(true);
      }
      std::int32_t result = request;
      // A 4-bit palette request is turned into an 8-bit one. It stays palettised only if P8 works
      // and, for 8888 entries, the device accepts palette alpha.
      if (result & GfxRasterFormatPal4) result = (result & ~GfxRasterFormatPal4) | GfxRasterFormatPal8;
      if (pal && p8 && !(code == GfxRasterFormat8888 && !CreateHasAlphaPalette())) return result;
      result &= ~(GfxRasterFormatPal8 | GfxRasterFormatPal4);
      const std::int32_t kept = result & ~kCreateFormatCode;
      // The palette was refused, so the request becomes a plain format. An 888 palette turns into
      // 888 or 565, losing no alpha; others go through bestPlain, which may use 32 bits only on a
      // display above 16 bits.
      if (pal) {
        if (code == GfxRasterFormat888)
          return kept | (CreateDisplayBits() > 16 && GfxD3D9CheckTextureFormat(D3DFMT_X8R8G8B8) ? GfxRasterFormat888
                                                                                                 : GfxRasterFormat565);
        return kept | bestPlain(CreateDisplayBits() > 16);
      }
      switch (code) {
        case GfxRasterFormat8888:
          return kept | (GfxD3D9CheckTextureFormat(D3DFMT_A8R8G8B8) ? GfxRasterFormat8888 : bestPlain(false));
        case GfxRasterFormat888:
          return kept | (GfxD3D9CheckTextureFormat(D3DFMT_X8R8G8B8) ? GfxRasterFormat888 : GfxRasterFormat565);
        case GfxRasterFormat4444: return kept | bestPlain(false);
        case GfxRasterFormatLum8:
          if (GfxD3D9CheckTextureFormat(D3DFMT_L8)) return kept | GfxRasterFormatLum8;
          return kept | (GfxD3D9CheckTextureFormat(D3DFMT_X8R8G8B8) ? GfxRasterFormat888 : GfxRasterFormat565);
        default: return result;
      }
    }
    case GfxRasterTypeZBuffer:
      if (code != 0) {
        RasterFail(kGfxErrorRasterFormat);
        return request;
      }
      return flags | (g_GfxD3D9Driver.m_i32ZBufferDepth == 32 ? GfxRasterFormat32 : GfxRasterFormat16);
    case GfxRasterTypeCamera:
      if (code != 0) {
        RasterFail(kGfxErrorRasterFormat);
        return request;
      }
      return flags | GfxD3D9GetFormatInfo(CreateBackBufferFormat())->m_u16RasterFormat;
    case GfxRasterTypeCameraTexture: {
      const bool depth16 = g_GfxD3D9Driver.m_i32ZBufferDepth == 16;
      if (code == 0) {
        if (depth16) return flags | GfxRasterFormat565;
        return flags | (GfxD3D9CheckRenderTargetFormat(D3DFMT_X8R8G8B8) ? GfxRasterFormat888 : GfxRasterFormat565);
      }
      std::int32_t chosen = code;
      // At depth 16, 32-bit requests are reduced and then checked step by step: 8888 becomes 4444,
      // then 1555, then 565 if each earlier one fails as a render target. Other depths go the
      // opposite way: 4444 or 1555 rises to 8888 and other 16-bit codes to 888, and 8888 drops to
      // 888 if unsupported.
      if (depth16) {
        if (code == GfxRasterFormat8888 || code == GfxRasterFormat888 || CreateRow(code).m_i32Bits == 32)
          chosen = code == GfxRasterFormat8888 ? GfxRasterFormat4444 : GfxRasterFormat565;
        if (chosen == GfxRasterFormat4444 && !GfxD3D9CheckRenderTargetFormat(D3DFMT_A4R4G4B4))
          chosen = GfxRasterFormat1555;
        if (chosen == GfxRasterFormat1555 && !GfxD3D9CheckRenderTargetFormat(D3DFMT_A1R5G5B5))
          chosen = GfxRasterFormat565;
      } else {
        if (CreateRow(code).m_i32Bits == 16)
          chosen = (code == GfxRasterFormat4444 || code == GfxRasterFormat1555) ? GfxRasterFormat8888
                                                                               : GfxRasterFormat888;
        if (chosen == GfxRasterFormat8888 && !GfxD3D9CheckRenderTargetFormat(D3DFMT_A8R8G8B8))
          chosen = GfxRasterFormat888;
      }
      return flags | chosen;
    }
    default: RasterFail(kGfxErrorRasterFormat); return request;
  }
}

// Changes only the raster's description and creates no storage. The format stored is the
// substitute found by GfxD3D9CheckRasterFormat, so it may differ from the request; the return
// value is 0 only for a null raster.
std::int32_t GfxD3D9RasterSetFormat(GfxRaster* raster, std::int32_t word) {
  if (raster == nullptr) return 0;
  const std::int32_t type = word & kRasterTypeMask;
  const std::int32_t format = GfxD3D9CheckRasterFormat(type, word);
  GfxD3D9DeviceLockGuard lock;
  raster->m_u8Type = static_cast<std::uint8_t>(type);
  raster->m_u8Flags = static_cast<std::uint8_t>(word & 0xF8);
  CreateSetFormatByte(raster, format);
  raster->m_i32Depth = (format & GfxRasterFormatPal8) ? 8 : CreateRow(format).m_i32Bits;
  return 1;
}

// Takes an exact Direct3D format, which may be one the code table cannot express. The raster is
// first made without storage, then the texture is created here at exactly the given size, with no
// fitting to device limits. Returns null on failure after destroying the raster.
GfxRaster* GfxD3D9RasterCreateWithFormat(std::int32_t width, std::int32_t height, D3DFORMAT format,
                                         std::int32_t word) {
  const std::int32_t type = word & kRasterTypeMask;
  if (type == GfxRasterTypeNormal || type == GfxRasterTypeZBuffer) word &= ~kCreateMipFlags;
  GfxRaster* raster = GfxRasterCreate(width, height, 0, word | GfxRasterDontAllocate);
  if (raster == nullptr) return nullptr;
  GfxD3D9DeviceLockGuard lock;
  GfxD3D9Driver& d = CreateDriver();
  GfxD3D9RasterExtension* extension = GfxD3D9GetRasterExtension(raster);
  extension->m_u8NativeFlags = 0;
  if ((word & kCreateMipFlags) == kCreateMipFlags &&
      (type == GfxRasterTypeCameraTexture ? GfxD3D9CheckAutoMipmapRenderTargetFormat(format)
                                          : GfxD3D9CheckAutoMipmapFormat(format)))
    extension->m_u8NativeFlags |= 1;

  // Usage and pool go together: render targets and depth textures need the default pool, other
  // formats stay managed so that they survive a device reset.
  DWORD usage = 0;
  D3DPOOL pool = D3DPOOL_MANAGED;
  bool supported;
  if (type == GfxRasterTypeCameraTexture) {
    supported = GfxD3D9CheckRenderTargetFormat(format);
    usage = D3DUSAGE_RENDERTARGET;
    pool = D3DPOOL_DEFAULT;
  } else if (IsDepthFormat(format)) {
    supported = GfxD3D9CheckDepthTextureFormat(format);
    usage = D3DUSAGE_DEPTHSTENCIL;
    pool = D3DPOOL_DEFAULT;
  } else {
    supported = GfxD3D9CheckTextureFormat(format);
  }
  if (extension->m_u8NativeFlags & kGfxD3D9NativeAutoMipmap) usage |= D3DUSAGE_AUTOGENMIPMAP;
  IDirect3DTexture9* texture = nullptr;
  const UINT levels = (word & GfxRasterFormatMipmap) ? 0 : 1;
  if (!supported || d.m_pDevice == nullptr || width <= 0 || height <= 0 ||
      FAILED(d.m_pDevice->CreateTexture(static_cast<UINT>(width), static_cast<UINT>(height), levels, usage, format,
                                        pool, &texture, nullptr))) {
    GfxRasterDestroy(raster);
    return nullptr;
  }
  // From here the raster holds the texture, so the failure paths below destroy the raster and do
  // not release the texture themselves.
  extension->m_pNative = texture;
  extension->m_Format = format;
  raster->m_u8Flags &= static_cast<std::uint8_t>(~kRasterFlagDontAllocate);
  // Removes the code chosen from the word but keeps the flags, so the real format's code can be
  // merged in with an OR below.
  raster->m_u8Format &= 0xF0;
  // The FourCC codes DXT1..DXT5 are consecutive as little-endian numbers.
  if (format >= D3DFMT_DXT1 && format <= D3DFMT_DXT5) {
    extension->m_u8NativeFlags |= kGfxD3D9NativeCompressed;
    const bool dxt1 = format == D3DFMT_DXT1;
    extension->m_u8HasAlpha = dxt1 ? 0 : 1;
    // Compressed formats have no code of their own and borrow the nearest one: 2 is the R5G6B5
    // row, without alpha, and 3 the A4R4G4B4 row, with alpha.
    raster->m_u8Format |= dxt1 ? 0x02 : 0x03;
    raster->m_i32Depth = 16;
  } else if (format < 128) {
    const GfxD3D9FormatInfo* info = GfxD3D9GetFormatInfo(format);
    extension->m_u8HasAlpha = info->m_u8Alpha;
    raster->m_i32Depth = info->m_u8Depth;
    raster->m_u8Format |= static_cast<std::uint8_t>((info->m_u16RasterFormat >> 8) & 0xFF);
    if (format == D3DFMT_P8 && !PaletteTake(extension)) {
      GfxRasterDestroy(raster);
      return nullptr;
    }
  }
  // Tracks what cannot be left alone across a device reset, plus palettised rasters, matching the
  // rule in CreateTextureNative.
  const bool listed = pool == D3DPOOL_DEFAULT || extension->m_pPalette != nullptr;
  if (listed && !RasterListAdd(raster)) {
    GfxRasterDestroy(raster);
    return nullptr;
  }
  return raster;
}

// Cube faces are square, so one edge length serves as both width and height. Palettes are refused,
// and whatever type the word names is replaced by the texture type.
GfxRaster* GfxD3D9RasterCreateCube(std::int32_t edge, std::int32_t word) {
  if (word & (GfxRasterFormatPal8 | GfxRasterFormatPal4)) {
    RasterFail(kGfxErrorRasterFormat);
    return nullptr;
  }
  word = (word & ~kRasterTypeMask) | GfxRasterTypeTexture;
  GfxRaster* raster = GfxRasterCreate(edge, edge, 0, word | GfxRasterDontAllocate);
  if (raster == nullptr) return nullptr;
  GfxD3D9DeviceLockGuard lock;
  GfxD3D9RasterExtension* extension = GfxD3D9GetRasterExtension(raster);
  // Must be set before CreateTextureNative, which reads the low nibble to choose a cube texture
  // over a flat one.
  extension->m_u8Cube = 1;
  if (edge <= 0 || !GfxD3D9CheckCubeTextureFormat(extension->m_Format) || !CreateTextureNative(raster, extension)) {
    GfxRasterDestroy(raster);
    return nullptr;
  }
  // The flag was set only to hold back storage during GfxRasterCreate; now that the texture exists
  // it is cleared.
  raster->m_u8Flags &= static_cast<std::uint8_t>(~kRasterFlagDontAllocate);
  return raster;
}
