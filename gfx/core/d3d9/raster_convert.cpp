#include <algorithm>
#include <cstring>
#include <vector>

#include "gfx/core/d3d9/detail/raster_internal.h"
#include "gfx/core/d3d9/driver.h"
#include "gfx/core/d3d9/raster.h"
#include "gfx/core/d3d9/raster_extension.h"
#include "gfx/core/raster.h"
#include "platform/d3d9/d3d9.h"

using namespace d3d9;
using namespace gfx::d3d9detail;

namespace {

std::uint32_t ConvertRead16(const std::uint8_t* p) { return static_cast<std::uint32_t>(p[0] | (p[1] << 8)); }

std::uint32_t ConvertWiden(std::uint32_t value, int bits) { return (value << (8 - bits)) & 0xFF; }

// One pixel of the raster's Direct3D format as A8R8G8B8; false for formats
// that are not read here (block-compressed, depth).
bool ConvertReadPixel(D3DFORMAT format, const std::uint8_t* p, const GfxD3D9Palette* palette, std::uint32_t* out) {
  std::uint32_t a = 255, r, g, b;
  switch (format) {
    case D3DFMT_A8R8G8B8: std::memcpy(out, p, 4); return true;
    case D3DFMT_X8R8G8B8:
      std::memcpy(out, p, 4);
      *out |= 0xFF000000u;
      return true;
    case D3DFMT_R5G6B5: {
      const std::uint32_t v = ConvertRead16(p);
      r = ConvertWiden(v >> 11, 5), g = ConvertWiden((v >> 5) & 63, 6), b = ConvertWiden(v & 31, 5);
      break;
    }
    case D3DFMT_X1R5G5B5:
    case D3DFMT_A1R5G5B5: {
      const std::uint32_t v = ConvertRead16(p);
      r = ConvertWiden((v >> 10) & 31, 5), g = ConvertWiden((v >> 5) & 31, 5), b = ConvertWiden(v & 31, 5);
      if (format == D3DFMT_A1R5G5B5) a = (v & 0x8000) ? 255 : 0;
      break;
    }
    case D3DFMT_A4R4G4B4: {
      const std::uint32_t v = ConvertRead16(p);
      a = (v >> 12) * 17, r = ((v >> 8) & 15) * 17, g = ((v >> 4) & 15) * 17, b = (v & 15) * 17;
      break;
    }
    case D3DFMT_L8: r = g = b = p[0]; break;
    case D3DFMT_P8: {
      if (palette == nullptr) return false;
      const PALETTEENTRY& entry = palette->m_aEntries[p[0]];
      r = entry.peRed, g = entry.peGreen, b = entry.peBlue, a = entry.peFlags;
      break;
    }
    default: return false;
  }
  *out = (a << 24) | (r << 16) | (g << 8) | b;
  return true;
}

void ConvertWritePixel(std::int32_t code, std::uint32_t argb, std::uint8_t* p) {
  const std::uint32_t a = argb >> 24, r = (argb >> 16) & 0xFF, g = (argb >> 8) & 0xFF, b = argb & 0xFF;
  std::uint32_t value;
  switch (code) {
    case GfxRasterFormat8888: std::memcpy(p, &argb, 4); return;
    case GfxRasterFormat888: value = argb | 0xFF000000u; std::memcpy(p, &value, 4); return;
    case GfxRasterFormat4444: value = ((a >> 4) << 12) | ((r >> 4) << 8) | ((g >> 4) << 4) | (b >> 4); break;
    case GfxRasterFormat1555: value = ((a >= 128 ? 1u : 0u) << 15) | ((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3); break;
    default: value = ((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3); break;  // 565
  }
  p[0] = static_cast<std::uint8_t>(value);
  p[1] = static_cast<std::uint8_t>(value >> 8);
}

bool ConvertSupported(GfxRaster* raster, const GfxD3D9RasterExtension* extension, D3DFORMAT format) {
  if (RasterType(raster) == GfxRasterTypeCameraTexture)
    return (extension->m_u8Cube & 0x0F) ? GfxD3D9CheckRenderTargetCubeFormat(format)
                                        : GfxD3D9CheckRenderTargetFormat(format);
  return (extension->m_u8Cube & 0x0F) ? GfxD3D9CheckCubeTextureFormat(format) : GfxD3D9CheckTextureFormat(format);
}

}  // namespace

bool GfxD3D9RasterConvertToTrueColour(GfxRaster* raster) {
  GfxD3D9DeviceLockGuard lock;
  if (raster == nullptr || raster->m_pParent != raster || raster->m_pPixels) return false;
  const std::uint8_t type = RasterType(raster);
  if (type != GfxRasterTypeNormal && type != GfxRasterTypeTexture && type != GfxRasterTypeCameraTexture) return false;
  GfxD3D9RasterExtension* extension = GfxD3D9GetRasterExtension(raster);
  if (extension == nullptr || extension->m_pNative == nullptr) return false;

  // Level 0 into a 32-bit image.
  const std::uint8_t* bits = GfxRasterLock(raster, 0, kGfxRasterLockRead);
  if (bits == nullptr) return false;
  const std::int32_t width = raster->m_i32Width, height = raster->m_i32Height;
  const std::int32_t bytes = raster->m_i32Depth / 8 > 0 ? raster->m_i32Depth / 8 : 1;
  std::vector<std::uint32_t> image(static_cast<std::size_t>(width) * height);
  bool readable = true;
  for (std::int32_t y = 0; y < height && readable; ++y)
    for (std::int32_t x = 0; x < width && readable; ++x)
      readable = ConvertReadPixel(extension->m_Format, bits + y * raster->m_i32Stride + x * bytes,
                                  extension->m_pPalette, &image[static_cast<std::size_t>(y) * width + x]);
  GfxRasterUnlock(raster);
  if (!readable) return false;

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
    RasterListRemove(raster);
    PaletteGiveBack(extension);
  }
  const std::int32_t word = code | GfxRasterFormatMipmap | GfxRasterFormatAutoMipmap;
  static const D3DFORMAT kConvertFormats[] = {D3DFMT_UNKNOWN,  D3DFMT_A1R5G5B5, D3DFMT_R5G6B5,
                                              D3DFMT_A4R4G4B4, D3DFMT_L8,       D3DFMT_A8R8G8B8,
                                              D3DFMT_X8R8G8B8};
  raster->m_u8Format = static_cast<std::uint8_t>(word >> 8);
  raster->m_i32Depth = code == GfxRasterFormat8888 || code == GfxRasterFormat888 ? 32 : 16;
  extension->m_Format = kConvertFormats[code >> 8];
  extension->m_u8HasAlpha = code == GfxRasterFormat888 || code == GfxRasterFormat565 ? 0 : 1;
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
  const std::int32_t rows = std::min(height, raster->m_i32Height), columns = std::min(width, raster->m_i32Width);
  for (std::int32_t y = 0; y < rows; ++y)
    for (std::int32_t x = 0; x < columns; ++x)
      ConvertWritePixel(code, image[static_cast<std::size_t>(y) * width + x], out + y * raster->m_i32Stride + x * outBytes);
  GfxRasterUnlock(raster);
  return true;
}
