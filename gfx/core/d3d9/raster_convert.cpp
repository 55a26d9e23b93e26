/*
 * Converts a texture in place by decoding level 0 to a 32-bit image in memory, replacing the
 * native object with one in a directly coloured 16 or 32-bit format, and encoding the image into
 * it. The shared decoder and encoder handle single pixels, while the creation helpers make the new
 * object from the fields set here. All reading is finished before the old object is released, so a
 * format that cannot be decoded leaves the raster unchanged.
 */
#include <algorithm>
#include <vector>

#include "gfx/core/d3d9/detail/raster_convert_internal.h"
#include "gfx/core/d3d9/detail/raster_internal.h"
#include "gfx/core/d3d9/driver.h"
#include "gfx/core/d3d9/raster.h"
#include "gfx/core/d3d9/raster_extension.h"
#include "gfx/core/raster.h"
#include "platform/d3d9/d3d9.h"

using namespace d3d9;
using namespace gfx::d3d9detail;

namespace {

// One pixel of the raster's Direct3D format as R, G, B, A bytes through the
// shared decoder; false for formats it does not read (block-compressed,
// depth) and for a palettised raster without its palette.
bool ConvertReadPixel(D3DFORMAT format, const std::uint8_t* p, std::int32_t bytes, const GfxD3D9Palette* palette,
                      std::uint8_t* rgba) {
  // Every format except P8 carries its colour in the pixel itself. A P8 pixel is one byte that
  // selects an entry of the palette.
  if (format != D3DFMT_P8) return ConvertDecodeFormat(format, ConvertLoadPixel(p, bytes), rgba);
  if (palette == nullptr) return false;
  const PALETTEENTRY& entry = palette->m_aEntries[p[0]];
  rgba[0] = entry.peRed;
  rgba[1] = entry.peGreen;
  rgba[2] = entry.peBlue;
  // Direct3D 9 keeps a palette entry's alpha in peFlags.
  rgba[3] = entry.peFlags;
  return true;
}

// Asks about the same kind of resource the raster already is, since a format may work for a plain
// texture and not for a cube texture or a render target.
bool ConvertSupported(GfxRaster* raster, const GfxD3D9RasterExtension* extension, D3DFORMAT format) {
  if (RasterType(raster) == GfxRasterTypeCameraTexture)
    return (extension->m_u8Cube & 0x0F) ? GfxD3D9CheckRenderTargetCubeFormat(format)
                                        : GfxD3D9CheckRenderTargetFormat(format);
  return (extension->m_u8Cube & 0x0F) ? GfxD3D9CheckCubeTextureFormat(format) : GfxD3D9CheckTextureFormat(format);
}

}  // namespace

bool GfxD3D9RasterConvertToTrueColour(GfxRaster* raster) {
  GfxD3D9DeviceLockGuard lock;
  // Refuses sub-rasters, which own no native object, and rasters that already have a pixel pointer
  // set.
  if (raster == nullptr || raster->m_pParent != raster || raster->m_pPixels) return false;
  const std::uint8_t type = RasterType(raster);
  if (type != GfxRasterTypeNormal && type != GfxRasterTypeTexture && type != GfxRasterTypeCameraTexture) return false;
  GfxD3D9RasterExtension* extension = GfxD3D9GetRasterExtension(raster);
  if (extension == nullptr || extension->m_pNative == nullptr) return false;

  // Level 0 into a 32-bit image.
  const std::uint8_t* bits = GfxRasterLock(raster, 0, kGfxRasterLockRead);
  if (bits == nullptr) return false;
  // The old size is kept because it also gives the row length of the image after the raster has
  // been rebuilt.
  const std::int32_t width = raster->m_i32Width, height = raster->m_i32Height;
  // Depth 32 gives 4 bytes and 16 gives 2. A depth below 8, such as 4, would give 0 and is raised
  // to 1.
  const std::int32_t bytes = raster->m_i32Depth / 8 > 0 ? raster->m_i32Depth / 8 : 1;
  std::vector<std::uint8_t> image(static_cast<std::size_t>(width) * height * 4);
  bool readable = true;
  for (std::int32_t y = 0; y < height && readable; ++y)
    for (std::int32_t x = 0; x < width && readable; ++x)
      readable = ConvertReadPixel(extension->m_Format, bits + y * raster->m_i32Stride + x * bytes, bytes,
                                  extension->m_pPalette, &image[(static_cast<std::size_t>(y) * width + x) * 4]);
  GfxRasterUnlock(raster);
  if (!readable) return false;

  // In a 16-bit display mode the 32-bit formats are not tried. With alpha the choice falls from
  // 8888 to 4444 to 1555, without alpha from 888 to 565; the last of each row is taken without a
  // check.
  const bool deep = g_GfxD3D9Driver.m_i32ModeDepth > 16;
  std::int32_t code;
  if (extension->m_u8HasAlpha) {
    if (deep && ConvertSupported(raster, extension, D3DFMT_A8R8G8B8))
      code = GfxRasterFormat8888;
    else
      code = ConvertSupported(raster, extension, D3DFMT_A4R4G4B4) ? GfxRasterFormat4444 : GfxRasterFormat1555;
  } else {
    code = deep && ConvertSupported(raster, extension, D3DFMT_X8R8G8B8) ? GfxRasterFormat888 : GfxRasterFormat565;
  }

  // The native part again, in the new format with a generated mip chain.
  extension->m_pNative->Release();
  extension->m_pNative = nullptr;
  if (extension->m_pPalette) {
    // The raster was listed for its palette, and without one a reset has no entries to send again
    // for it.
    RasterListRemove(raster);
    PaletteGiveBack(extension);
  }
  const std::int32_t word = code | GfxRasterFormatMipmap | GfxRasterFormatAutoMipmap;
  // Indexed by the code's high byte, so the order must match the raster format codes: 8888 has to
  // give 5 to reach D3DFMT_A8R8G8B8.
  static const D3DFORMAT kConvertFormats[] = {D3DFMT_UNKNOWN,  D3DFMT_A1R5G5B5, D3DFMT_R5G6B5,
                                              D3DFMT_A4R4G4B4, D3DFMT_L8,       D3DFMT_A8R8G8B8,
                                              D3DFMT_X8R8G8B8};
  raster->m_u8Format = static_cast<std::uint8_t>(word >> 8);
  // The 888 format also takes 32 bits, because X8R8G8B8 pads each pixel to four bytes.
  raster->m_i32Depth = code == GfxRasterFormat8888 || code == GfxRasterFormat888 ? 32 : 16;
  extension->m_Format = kConvertFormats[code >> 8];
  extension->m_u8HasAlpha = code == GfxRasterFormat888 || code == GfxRasterFormat565 ? 0 : 1;
  // Cleared first to drop the flags of the old format. Bit 0 is then set only if the device can
  // generate the mip levels for the new one.
  extension->m_u8NativeFlags = 0;
  if (type == GfxRasterTypeCameraTexture ? GfxD3D9CheckAutoMipmapRenderTargetFormat(extension->m_Format)
                                         : GfxD3D9CheckAutoMipmapFormat(extension->m_Format))
    extension->m_u8NativeFlags |= 1;
  const bool created = type == GfxRasterTypeCameraTexture ? CreateCameraTextureNative(raster, extension)
                                                          : CreateTextureNative(raster, extension);
  if (!created) return false;

  std::uint8_t* out = GfxRasterLock(raster, 0, kGfxRasterLockWrite);
  if (out == nullptr) return false;
  const std::int32_t outBytes = raster->m_i32Depth / 8;
  // Limits the copy to the area both sizes share, so neither the image nor the locked level is
  // overrun if the new object has another size.
  const std::int32_t rows = std::min(height, raster->m_i32Height), columns = std::min(width, raster->m_i32Width);
  for (std::int32_t y = 0; y < rows; ++y) {
    for (std::int32_t x = 0; x < columns; ++x) {
      std::uint32_t value = 0;
      // The image is addressed with the old width, the target with the stride of the new lock; the
      // two need not agree.
      ConvertEncodeCode(code, &image[(static_cast<std::size_t>(y) * width + x) * 4], &value);
      ConvertStorePixel(out + y * raster->m_i32Stride + x * outBytes, outBytes, value);
    }
  }
  GfxRasterUnlock(raster);
  return true;
}
