/*
 * Gives the CPU access to raster pixels and palettes, and reports mip level counts. A lock obtains
 * a Direct3D surface, publishes its address, pitch and level size in the raster, and keeps the
 * surface in the raster's extension until the matching unlock. Textures are locked directly, while
 * camera and camera-texture rasters go through a system-memory copy that the unlock uploads after
 * a write. Palette locks point straight at the CPU-side entries, and the device gets them when a
 * write lock ends.
 */
#include <algorithm>

#include "gfx/core/d3d9/detail/raster_internal.h"
#include "gfx/core/d3d9/driver.h"
#include "gfx/core/d3d9/raster.h"
#include "gfx/core/d3d9/raster_extension.h"
#include "gfx/core/error.h"
#include "gfx/core/raster.h"
#include "gfx/core/texture.h"
#include "platform/d3d9/d3d9.h"
#include "platform/os/log.h"

using namespace d3d9;
using namespace gfx::d3d9detail;

namespace {

constexpr std::uint8_t kLockPrivateFlags = kGfxRasterPrivateLockedRead | kGfxRasterPrivateLockedWrite;

// Right and bottom are exclusive, as RECT wants: offset (16, 8) with size 64x32 gives 16, 8, 80,
// 40.
RECT LockSubRect(const GfxRaster* raster) {
  return RECT{raster->m_i16OffsetX, raster->m_i16OffsetY, raster->m_i16OffsetX + raster->m_i32Width,
              raster->m_i16OffsetY + raster->m_i32Height};
}

// A system-memory copy of a render-target surface, filled for reading.
IDirect3DSurface9* LockStagingSurface(IDirect3DSurface9* source, bool read) {
  IDirect3DDevice9* device = g_GfxD3D9Driver.m_pDevice;
  D3DSURFACE_DESC desc{};
  if (device == nullptr || source == nullptr || FAILED(source->GetDesc(&desc))) return nullptr;
  IDirect3DSurface9* staging = nullptr;
  // GetRenderTargetData needs a system-memory destination with the source's size and format, so
  // both come from the source's description. The caller owns the returned surface.
  if (FAILED(device->CreateOffscreenPlainSurface(desc.Width, desc.Height, desc.Format, D3DPOOL_SYSTEMMEM, &staging,
                                                 nullptr)) ||
      staging == nullptr)
    return nullptr;
  // Without read the copy starts with undefined contents. A write-only lock of a whole raster must
  // therefore fill it, because the unlock uploads the whole surface.
  if (read && FAILED(device->GetRenderTargetData(source, staging))) {
    staging->Release();
    return nullptr;
  }
  return staging;
}

// The engine rebuilds the mip levels only when level 0 was written, the raster asks for automatic
// mips and the device does not generate them itself.
bool LockWantsMipGeneration(const GfxRaster* raster, const GfxD3D9RasterExtension* topExtension, bool wasWrite,
                            std::uint8_t level) {
  return wasWrite && level == 0 && (raster->m_u8Format & kRasterFormatByteAutoMipmap) &&
         (topExtension->m_u8NativeFlags & kGfxD3D9NativeAutoMipmap) == 0;
}

}  // namespace

// Returns 1 with the address in pixelsOut, or 0 with the raster still in the lock state it had
// before.
std::int32_t GfxD3D9RasterLock(void* pixelsOut, void* object, std::int32_t word) {
  GfxD3D9DeviceLockGuard lock;
  auto* raster = static_cast<GfxRaster*>(object);
  if (raster == nullptr || pixelsOut == nullptr) return 0;
  // A non-null m_pPixels marks the raster as locked. A second lock would overwrite the held
  // surface and the saved size, so it is refused.
  if (raster->m_pPixels) {
    RasterFail(kGfxErrorLockRefused);
    return 0;
  }
  // Bits 8 to 15 hold the mip level: 0x0200 selects level 2.
  const auto level = static_cast<std::uint8_t>((word >> 8) & 0xFF);
  const bool write = (word & kGfxRasterLockWrite) != 0;
  const bool read = (word & kGfxRasterLockRead) != 0;
  // A lock without write access leaves the dirty region alone, so merely reading does not cause a
  // texture to be uploaded again.
  const DWORD flags = write ? D3DLOCK_NOSYSLOCK : (D3DLOCK_READONLY | D3DLOCK_NOSYSLOCK | D3DLOCK_NO_DIRTY_UPDATE);
  GfxRaster* top = RasterTop(raster);
  GfxD3D9RasterExtension* extension = GfxD3D9GetRasterExtension(raster);
  const RECT subRect = LockSubRect(raster);
  // A null rectangle locks the whole surface; a sub-raster narrows the lock to its own area of the
  // top raster's surface.
  const RECT* rect = raster != top ? &subRect : nullptr;

  IDirect3DSurface9* surface = nullptr;
  switch (RasterType(raster)) {
    case GfxRasterTypeNormal:
    case GfxRasterTypeTexture:
      surface = RasterLevelSurface(top, level);
      break;
    case GfxRasterTypeCamera:
      // CameraSurface only lends its surface, so nothing is released here. The one from
      // RasterLevelSurface in the next case carries a reference that has to be given back.
      surface = LockStagingSurface(CameraSurface(top), read);
      break;
    case GfxRasterTypeCameraTexture: {
      IDirect3DSurface9* source = RasterLevelSurface(top, level);
      surface = LockStagingSurface(source, read);
      if (source) source->Release();
      break;
    }
    default: RasterFail(kGfxErrorLockRefused); return 0;
  }
  if (surface == nullptr) {
    PC_LOG(Warn, "gfx", "raster lock: no surface for level %u", static_cast<unsigned>(level));
    return 0;
  }
  if (FAILED(surface->LockRect(&extension->m_LockedRect, rect, flags))) {
    surface->Release();
    return 0;
  }
  // From here the extension holds the surface reference, which GfxD3D9RasterUnlock releases.
  extension->m_pLockedSurface = surface;
  extension->m_u8LockedLevel = level;
  if (read) raster->m_u8PrivateFlags |= kGfxRasterPrivateLockedRead;
  if (write) raster->m_u8PrivateFlags |= kGfxRasterPrivateLockedWrite;
  raster->m_pPixels = static_cast<std::uint8_t*>(extension->m_LockedRect.pBits);
  raster->m_i32Stride = extension->m_LockedRect.Pitch;
  // The raster shows the locked level's size until the unlock, so the full size is saved first. A
  // 256x16 raster at level 5 becomes 8x1: 16 >> 5 is 0 and is raised to 1.
  raster->m_i32SavedWidth = raster->m_i32Width;
  raster->m_i32SavedHeight = raster->m_i32Height;
  raster->m_i32Width = std::max(1, raster->m_i32Width >> level);
  raster->m_i32Height = std::max(1, raster->m_i32Height >> level);
  *static_cast<std::uint8_t**>(pixelsOut) = raster->m_pPixels;
  return 1;
}

// Undoes GfxD3D9RasterLock step by step: unlock the surface, upload a written staging copy,
// release it, then clear the lock fields.
std::int32_t GfxD3D9RasterUnlock(void* object, void*, std::int32_t) {
  GfxD3D9DeviceLockGuard lock;
  auto* raster = static_cast<GfxRaster*>(object);
  if (raster == nullptr || raster->m_pPixels == nullptr) {
    RasterFail(kGfxErrorUnlockRefused);
    return 0;
  }
  const std::uint8_t type = RasterType(raster);
  if (type != GfxRasterTypeNormal && type != GfxRasterTypeTexture && type != GfxRasterTypeCamera &&
      type != GfxRasterTypeCameraTexture) {
    RasterFail(kGfxErrorUnlockRefused);
    return 0;
  }
  GfxRaster* top = RasterTop(raster);
  GfxD3D9RasterExtension* extension = GfxD3D9GetRasterExtension(raster);
  GfxD3D9RasterExtension* topExtension = GfxD3D9GetRasterExtension(top);
  // Read before the flags are cleared further down, because it decides on both the upload and the
  // mip generation.
  const bool wasWrite = (raster->m_u8PrivateFlags & kGfxRasterPrivateLockedWrite) != 0;
  const std::uint8_t level = extension->m_u8LockedLevel;
  IDirect3DSurface9* surface = extension->m_pLockedSurface;
  // UpdateSurface does not work on a locked surface, so this comes before the upload.
  if (surface) surface->UnlockRect();

  // For these types the CPU wrote to a staging copy, and the pixels still have to reach the render
  // target. After a read lock there is nothing to send back.
  if ((type == GfxRasterTypeCamera || type == GfxRasterTypeCameraTexture) && wasWrite && surface) {
    IDirect3DDevice9* device = g_GfxD3D9Driver.m_pDevice;
    IDirect3DSurface9* target =
        type == GfxRasterTypeCamera ? CameraSurface(top) : RasterLevelSurface(top, level);
    const RECT subRect = LockSubRect(raster);
    // A sub-raster's rectangle lands at the same position in the target that it had in the staging
    // copy.
    const POINT at{raster->m_i16OffsetX, raster->m_i16OffsetY};
    const bool sub = raster != top;
    if (device && target) device->UpdateSurface(surface, sub ? &subRect : nullptr, target, sub ? &at : nullptr);
    if (target && type == GfxRasterTypeCameraTexture) target->Release();
  }
  if (surface) surface->Release();
  extension->m_pLockedSurface = nullptr;
  extension->m_LockedRect = {};

  raster->m_i32Width = raster->m_i32SavedWidth;
  raster->m_i32Height = raster->m_i32SavedHeight;
  raster->m_i32Stride = 0;
  raster->m_pPixels = nullptr;
  raster->m_u8PrivateFlags &= static_cast<std::uint8_t>(~kLockPrivateFlags);
  // Runs last: the raster is already unlocked and has its full size back, so mip generation may
  // lock it again.
  if (topExtension && LockWantsMipGeneration(raster, topExtension, wasWrite, level)) {
    extension->m_u8LockedLevel = 255;
    GfxTextureRasterGenerateMipmaps(top, nullptr);
  }
  return 1;
}

// A sub-raster uses its parent's palette. The address handed out is the extension's own entry
// array, so writes land there at once but reach the device only in GfxD3D9RasterUnlockPalette.
std::int32_t GfxD3D9RasterLockPalette(void* paletteOut, void* object, std::int32_t word) {
  GfxD3D9DeviceLockGuard lock;
  auto* raster = static_cast<GfxRaster*>(object);
  if (raster == nullptr || paletteOut == nullptr) return 0;
  const std::uint8_t type = RasterType(raster);
  if (type != GfxRasterTypeNormal && type != GfxRasterTypeTexture && type != GfxRasterTypeCameraTexture) {
    RasterFail(kGfxErrorLockRefused);
    return 0;
  }
  GfxD3D9RasterExtension* parent = GfxD3D9GetRasterExtension(raster->m_pParent ? raster->m_pParent : raster);
  if (parent == nullptr || parent->m_pPalette == nullptr) return 0;
  raster->m_pPalette = reinterpret_cast<std::uint8_t*>(parent->m_pPalette->m_aEntries);
  raster->m_u8PrivateFlags |= kGfxRasterPrivatePaletteLocked;
  if (word & kGfxRasterLockWrite) raster->m_u8PrivateFlags |= kGfxRasterPrivatePaletteLockedWrite;
  *static_cast<std::uint8_t**>(paletteOut) = raster->m_pPalette;
  return 1;
}

std::int32_t GfxD3D9RasterUnlockPalette(void* object, void*, std::int32_t) {
  GfxD3D9DeviceLockGuard lock;
  auto* raster = static_cast<GfxRaster*>(object);
  if (raster == nullptr) return 0;
  const std::uint8_t type = RasterType(raster);
  if (type != GfxRasterTypeNormal && type != GfxRasterTypeTexture && type != GfxRasterTypeCameraTexture) {
    RasterFail(kGfxErrorUnlockRefused);
    return 0;
  }
  GfxD3D9RasterExtension* parent = GfxD3D9GetRasterExtension(raster->m_pParent ? raster->m_pParent : raster);
  // The entries go to the device palette whose index GfxD3D9SetTextureRaster selects when it binds
  // the raster.
  if ((raster->m_u8PrivateFlags & kGfxRasterPrivatePaletteLockedWrite) && parent && parent->m_pPalette &&
      g_GfxD3D9Driver.m_pDevice)
    g_GfxD3D9Driver.m_pDevice->SetPaletteEntries(parent->m_pPalette->m_u32Index, parent->m_pPalette->m_aEntries);
  raster->m_pPalette = nullptr;
  raster->m_u8PrivateFlags &=
      static_cast<std::uint8_t>(~(kGfxRasterPrivatePaletteLocked | kGfxRasterPrivatePaletteLockedWrite));
  return 1;
}

std::int32_t GfxD3D9RasterGetMipLevelCount(void* countOut, void* object, std::int32_t) {
  GfxD3D9DeviceLockGuard lock;
  auto* raster = static_cast<GfxRaster*>(object);
  if (raster == nullptr || countOut == nullptr) return 0;
  GfxRaster* top = RasterTop(raster);
  GfxD3D9RasterExtension* extension = GfxD3D9GetRasterExtension(top);
  auto* count = static_cast<std::int32_t*>(countOut);
  const std::uint8_t type = RasterType(top);
  if (type != GfxRasterTypeNormal && type != GfxRasterTypeTexture && type != GfxRasterTypeCameraTexture) {
    *count = 1;
    return 1;
  }
  // For the types that get this far the cast relies on m_pNative being a texture, not a bare
  // surface.
  if (extension && extension->m_pNative) {
    *count = static_cast<std::int32_t>(static_cast<IDirect3DBaseTexture9*>(extension->m_pNative)->GetLevelCount());
    return 1;
  }
  // Halves the larger side down to 1: 256 gives 9 levels and 5 gives 3 (5, 2, 1). A size of 0
  // gives 0 levels.
  std::int32_t size = std::max(top->m_i32Width, top->m_i32Height);
  std::int32_t levels = 0;
  if (size > 0) {
    levels = 1;
    while (size > 1) {
      size >>= 1;
      ++levels;
    }
  }
  *count = levels;
  return 1;
}

// Gives a sub-raster its parent's type and format, so the type switches and the automatic-mip test
// treat both alike. The pixel pointer is cleared because a sub-raster starts unlocked, whatever
// state the parent is in.
std::int32_t GfxD3D9RasterSubRaster(void* subObject, void* parentObject, std::int32_t) {
  auto* sub = static_cast<GfxRaster*>(subObject);
  const auto* parent = static_cast<const GfxRaster*>(parentObject);
  if (sub == nullptr || parent == nullptr) return 0;
  sub->m_i32Depth = parent->m_i32Depth;
  sub->m_i32Stride = parent->m_i32Stride;
  sub->m_u8Type = parent->m_u8Type;
  sub->m_u8Format = parent->m_u8Format;
  sub->m_pPixels = nullptr;
  return 1;
}
