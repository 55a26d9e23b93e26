// Colour and pixel codecs, the format an image asks for, and the texture size
// a device accepts.

#include "gfx/core/d3d9/raster_convert.h"

#include <bit>
#include <cstring>

#include "gfx/core/d3d9/detail/raster_convert_internal.h"
#include "gfx/core/d3d9/detail/raster_internal.h"
#include "gfx/core/d3d9/driver.h"
#include "gfx/core/d3d9/raster.h"
#include "gfx/core/error.h"
#include "gfx/core/image.h"
#include "gfx/core/raster.h"
#include "platform/d3d9/d3d9_types.h"

using namespace d3d9;

namespace {

// Turns colours into pixel values and back, picks a raster format for an image and fits texture
// sizes. The codecs come in two families over shared pack and unpack helpers: one is keyed by the
// engine's code in bits 8 to 11 of a format word, the other by the Direct3D format. The format
// choice scans the image's alphas, then asks the driver for display depth and texture support,
// while the size fit reads the device caps. GfxD3D9ImageFindRasterFormat joins both and passes the
// resulting word to GfxD3D9RasterSetFormat.
constexpr std::int32_t kConvertCodeMask = 0xF00;
constexpr std::int32_t kConvertMipFlags = GfxRasterFormatMipmap | GfxRasterFormatAutoMipmap;

// Low bits are cut off, not rounded. The colour 255, 128, 0 gives 31 << 11 | 32 << 5 | 0 = 0xFC00.
std::uint32_t Pack565(const std::uint8_t* c) {
  return (static_cast<std::uint32_t>(c[0] >> 3) << 11) | (static_cast<std::uint32_t>(c[1] >> 2) << 5) |
         static_cast<std::uint32_t>(c[2] >> 3);
}
std::uint32_t Pack555(const std::uint8_t* c) {
  return (static_cast<std::uint32_t>(c[0] >> 3) << 10) | (static_cast<std::uint32_t>(c[1] >> 3) << 5) |
         static_cast<std::uint32_t>(c[2] >> 3);
}
// The single alpha bit splits at the middle: 127 becomes transparent, 128 opaque.
std::uint32_t Pack1555(const std::uint8_t* c) { return (c[3] >= 128 ? 0x8000u : 0u) | Pack555(c); }
std::uint32_t Pack4444(const std::uint8_t* c) {
  return (static_cast<std::uint32_t>(c[3] >> 4) << 12) | (static_cast<std::uint32_t>(c[0] >> 4) << 8) |
         (static_cast<std::uint32_t>(c[1] >> 4) << 4) | static_cast<std::uint32_t>(c[2] >> 4);
}
// Alpha is a parameter so that formats without it can pass 0xFF and fill the unused byte with
// ones.
std::uint32_t PackArgb(const std::uint8_t* c, std::uint32_t alpha) {
  return (alpha << 24) | (static_cast<std::uint32_t>(c[0]) << 16) | (static_cast<std::uint32_t>(c[1]) << 8) | c[2];
}
// Red goes in the low byte, so a little-endian store lays the bytes down as R, G, B, A.
std::uint32_t PackAbgr(const std::uint8_t* c, std::uint32_t alpha) {
  return c[0] | (static_cast<std::uint32_t>(c[1]) << 8) | (static_cast<std::uint32_t>(c[2]) << 16) | (alpha << 24);
}
std::uint32_t Pack332(const std::uint8_t* c) {
  return (c[0] & 0xE0u) | (static_cast<std::uint32_t>(c[1] >> 5) << 2) | static_cast<std::uint32_t>(c[2] >> 6);
}
// Luminance scaled by alpha, left to right in integer arithmetic.
std::uint32_t PixelLumAlpha(const std::uint8_t* c) { return gfx::d3d9detail::ConvertLuminanceSum(c) / 100 * c[3] / 255; }

void PixelSetRgba(std::uint8_t* out, std::uint32_t r, std::uint32_t g, std::uint32_t b, std::uint32_t a) {
  out[0] = static_cast<std::uint8_t>(r);
  out[1] = static_cast<std::uint8_t>(g);
  out[2] = static_cast<std::uint8_t>(b);
  out[3] = static_cast<std::uint8_t>(a);
}

// Field of bits [low, low + width) of a pixel.
constexpr std::uint32_t PixelBits(std::uint32_t pixel, int low, int width) { return (pixel >> low) & ((1u << width) - 1); }

// Channels are shifted up without filling the low bits, so the full value 31 decodes to 248, not
// 255. The caller supplies the alpha because 555 and 1555 differ in nothing else.
void Unpack555(std::uint32_t p, std::uint8_t* out, std::uint32_t alpha) {
  PixelSetRgba(out, PixelBits(p, 10, 5) << 3, PixelBits(p, 5, 5) << 3, PixelBits(p, 0, 5) << 3, alpha);
}
void Unpack4444(std::uint32_t p, std::uint8_t* out) {
  const std::uint32_t a = PixelBits(p, 12, 4);
  // Alpha 15 becomes 255 rather than 240; at 240 an opaque pixel read back would count as
  // translucent in PixelBestTrueColour. The colour channels keep the plain shift.
  PixelSetRgba(out, PixelBits(p, 8, 4) << 4, PixelBits(p, 4, 4) << 4, PixelBits(p, 0, 4) << 4, a == 15 ? 255 : a << 4);
}
void Unpack565(std::uint32_t p, std::uint8_t* out) {
  PixelSetRgba(out, PixelBits(p, 11, 5) << 3, PixelBits(p, 5, 6) << 2, PixelBits(p, 0, 5) << 3, 255);
}

GfxD3D9Driver& ConvertDriver() { return g_GfxD3D9Driver; }
bool ConvertDisplayDeep() { return ConvertDriver().m_i32ModeDepth > 16; }

// Needs a 32-bit image with pixels. Alphas from 0 to 15 are taken as fit for a one-bit alpha,
// those from 16 to 254 as needing real levels, and one of the latter ends the scan. An image
// holding just 0 and 255 asks for 8888 on a deep display that supports it and for 1555 otherwise.
std::int32_t PixelBestTrueColour(const GfxImage* image) {
  bool translucent = false;  // an alpha from 16 to 254
  bool lowAlpha = false;     // an alpha of 15 or less
  for (std::int32_t y = 0; y < image->m_i32Height && !translucent; ++y) {
    const std::uint8_t* row = image->m_pPixels + static_cast<std::size_t>(y) * image->m_i32Stride;
    for (std::int32_t x = 0; x < image->m_i32Width; ++x) {
      const std::uint8_t a = row[x * 4 + 3];
      if (a == 255) continue;
      if (a > 15) {
        translucent = true;
        break;
      }
      lowAlpha = true;
    }
  }
  const bool wide8888 = ConvertDisplayDeep() && GfxD3D9CheckTextureFormat(D3DFMT_A8R8G8B8);
  if (translucent) {
    if (wide8888) return GfxRasterFormat8888;
    // 1555 is the last resort and is answered without asking the device, so the result does not
    // prove support.
    return GfxD3D9CheckTextureFormat(D3DFMT_A4R4G4B4) ? GfxRasterFormat4444 : GfxRasterFormat1555;
  }
  if (lowAlpha) return wide8888 ? GfxRasterFormat8888 : GfxRasterFormat1555;
  return ConvertDisplayDeep() && GfxD3D9CheckTextureFormat(D3DFMT_X8R8G8B8) ? GfxRasterFormat888 : GfxRasterFormat565;
}

bool PixelPaletteOpaque(const GfxImage* image) {
  const std::int32_t entries = 1 << image->m_i32Depth;
  bool opaque = true;
  for (std::int32_t i = 0; i < entries && opaque; ++i) opaque = image->m_pPalette[i * 4 + 3] == 255;
  if (opaque) return true;
  // Entries no pixel uses do not count.
  for (std::int32_t y = 0; y < image->m_i32Height; ++y) {
    const std::uint8_t* row = image->m_pPixels + static_cast<std::size_t>(y) * image->m_i32Stride;
    for (std::int32_t x = 0; x < image->m_i32Width; ++x) {
      const std::uint8_t index = row[x];
      // The range test comes first, so an index of 16 or more in a 4-bit image answers not opaque
      // without reading past the 16 entries.
      if (index >= entries || image->m_pPalette[index * 4 + 3] != 255) return false;
    }
  }
  return true;
}

}  // namespace

namespace gfx::d3d9detail {

// Works in place on unsigned sizes, as std::bit_floor requires, and keeps 0 as 0. The clamp comes
// before the power-of-two step, so a size cut to the device's maximum is still rounded down.
// Square-only devices are handled by GfxD3D9AdjustTextureSize.
void FitTextureSizeToCaps(std::uint32_t* width, std::uint32_t* height, bool mipTexture) {
  const D3DCAPS9& caps = ConvertDriver().m_Caps;
  // A maximum of 0 is taken as no limit; clamping to it would shrink the texture to nothing.
  if (caps.MaxTextureWidth != 0 && *width > caps.MaxTextureWidth) *width = caps.MaxTextureWidth;
  if (caps.MaxTextureHeight != 0 && *height > caps.MaxTextureHeight) *height = caps.MaxTextureHeight;
  const bool pow2 = (caps.TextureCaps & D3DPTEXTURECAPS_POW2) != 0;
  const bool conditional = (caps.TextureCaps & D3DPTEXTURECAPS_NONPOW2CONDITIONAL) != 0;
  // A conditional device accepts other sizes only without mipmaps. There 300x200 stays as it is
  // for a plain texture and becomes 256x128 for a mipmapped one.
  if ((mipTexture && pow2) || (pow2 && !conditional)) {
    // Down to a power of two keeps the highest set bit (300 -> 256).
    *width = std::bit_floor(*width);
    *height = std::bit_floor(*height);
  }
}

bool ConvertEncodeCode(std::int32_t code, const std::uint8_t* c, std::uint32_t* pixel) {
  switch (code & kConvertCodeMask) {
    // A word without a code encodes as 8888, whereas ConvertDecodeCode refuses it.
    case 0:
    case GfxRasterFormat8888: *pixel = PackArgb(c, c[3]); return true;
    case GfxRasterFormat1555: *pixel = Pack1555(c); return true;
    case GfxRasterFormat565: *pixel = Pack565(c); return true;
    case GfxRasterFormat4444: *pixel = Pack4444(c); return true;
    // The pixel has no place for alpha, so alpha darkens the luminance instead. Decoding answers
    // alpha 255 and cannot undo this.
    case GfxRasterFormatLum8: *pixel = PixelLumAlpha(c); return true;
    case GfxRasterFormat888: *pixel = PackArgb(c, 0xFF); return true;
    case GfxRasterFormat555: *pixel = Pack555(c); return true;
    default: return false;
  }
}

bool ConvertDecodeCode(std::int32_t code, std::uint32_t p, std::uint8_t* out) {
  switch (code & kConvertCodeMask) {
    case GfxRasterFormat1555: Unpack555(p, out, (p & 0x8000) ? 255 : 0); return true;
    case GfxRasterFormat565: Unpack565(p, out); return true;
    case GfxRasterFormat4444: Unpack4444(p, out); return true;
    case GfxRasterFormatLum8: PixelSetRgba(out, p & 0xFF, p & 0xFF, p & 0xFF, 255); return true;
    case GfxRasterFormat8888: PixelSetRgba(out, PixelBits(p, 16, 8), PixelBits(p, 8, 8), PixelBits(p, 0, 8), PixelBits(p, 24, 8)); return true;
    case GfxRasterFormat888: PixelSetRgba(out, PixelBits(p, 16, 8), PixelBits(p, 8, 8), PixelBits(p, 0, 8), 255); return true;
    case GfxRasterFormat555: Unpack555(p, out, 255); return true;
    default: return false;
  }
}

// Leaves out R3G3B2, A4L4 and A8, which are written through ConvertEightBitValue. Success must
// depend on the format alone, or the write loops could stop halfway through a raster.
bool ConvertEncodeFormat(std::uint32_t format, const std::uint8_t* c, std::uint32_t* pixel) {
  switch (format) {
    case D3DFMT_A8R8G8B8: *pixel = PackArgb(c, c[3]); return true;
    case D3DFMT_X8R8G8B8: *pixel = PackArgb(c, 0xFF); return true;
    case D3DFMT_R5G6B5: *pixel = Pack565(c); return true;
    case D3DFMT_X1R5G5B5: *pixel = Pack555(c); return true;
    case D3DFMT_A1R5G5B5: *pixel = Pack1555(c); return true;
    case D3DFMT_A4R4G4B4: *pixel = Pack4444(c); return true;
    case D3DFMT_A8R3G3B2: *pixel = (static_cast<std::uint32_t>(c[3]) << 8) | Pack332(c); return true;
    case D3DFMT_X4R4G4B4:
      *pixel = 0xF000u | (static_cast<std::uint32_t>(c[0] >> 4) << 8) | (static_cast<std::uint32_t>(c[1] >> 4) << 4) |
               static_cast<std::uint32_t>(c[2] >> 4);
      return true;
    case D3DFMT_A8B8G8R8:
    case D3DFMT_Q8W8V8U8: *pixel = PackAbgr(c, c[3]); return true;
    case D3DFMT_X8B8G8R8:
    case D3DFMT_X8L8V8U8: *pixel = PackAbgr(c, 0xFF); return true;
    case D3DFMT_L8: *pixel = PixelLumAlpha(c); return true;
    case D3DFMT_A8L8: *pixel = (ConvertLuminanceSum(c) / 100) | (static_cast<std::uint32_t>(c[3]) << 8); return true;
    // Red and green are stored unchanged, without a shift to signed values; blue and alpha are
    // dropped and decode as 0 and 255.
    case D3DFMT_V8U8:
    case D3DFMT_CxV8U8: *pixel = c[0] | (static_cast<std::uint32_t>(c[1]) << 8); return true;
    case D3DFMT_L6V5U5:
      *pixel = (static_cast<std::uint32_t>(c[2] >> 2) << 10) | (static_cast<std::uint32_t>(c[1] >> 3) << 5) |
               static_cast<std::uint32_t>(c[0] >> 3);
      return true;
    // Luminance times alpha is brought to 0..255 and then spread by 255. The top value is 255 *
    // 255 = 65025, or 0xFE01, which decodes to its high byte, 254.
    case D3DFMT_L16: *pixel = (ConvertLuminanceSum(c) * c[3] / 25500) * 255; return true;
    default: return false;
  }
}

bool ConvertDecodeFormat(std::uint32_t format, std::uint32_t p, std::uint8_t* out) {
  switch (format) {
    case D3DFMT_A8R8G8B8: PixelSetRgba(out, PixelBits(p, 16, 8), PixelBits(p, 8, 8), PixelBits(p, 0, 8), PixelBits(p, 24, 8)); return true;
    case D3DFMT_X8R8G8B8: PixelSetRgba(out, PixelBits(p, 16, 8), PixelBits(p, 8, 8), PixelBits(p, 0, 8), 255); return true;
    case D3DFMT_R5G6B5: Unpack565(p, out); return true;
    case D3DFMT_X1R5G5B5: Unpack555(p, out, 255); return true;
    case D3DFMT_A1R5G5B5: Unpack555(p, out, (p & 0x8000) ? 255 : 0); return true;
    case D3DFMT_A4R4G4B4: Unpack4444(p, out); return true;
    case D3DFMT_R3G3B2: PixelSetRgba(out, PixelBits(p, 5, 3) << 5, PixelBits(p, 2, 3) << 5, PixelBits(p, 0, 2) << 6, 255); return true;
    case D3DFMT_A8: PixelSetRgba(out, 255, 255, 255, PixelBits(p, 0, 8)); return true;
    case D3DFMT_A8R3G3B2:
      PixelSetRgba(out, PixelBits(p, 5, 3) << 5, PixelBits(p, 2, 3) << 5, PixelBits(p, 0, 2) << 6, PixelBits(p, 8, 8));
      return true;
    case D3DFMT_X4R4G4B4: PixelSetRgba(out, PixelBits(p, 8, 4) << 4, PixelBits(p, 4, 4) << 4, PixelBits(p, 0, 4) << 4, 255); return true;
    case D3DFMT_A8B8G8R8:
    case D3DFMT_Q8W8V8U8: PixelSetRgba(out, PixelBits(p, 0, 8), PixelBits(p, 8, 8), PixelBits(p, 16, 8), PixelBits(p, 24, 8)); return true;
    case D3DFMT_X8B8G8R8:
    case D3DFMT_X8L8V8U8: PixelSetRgba(out, PixelBits(p, 0, 8), PixelBits(p, 8, 8), PixelBits(p, 16, 8), 255); return true;
    case D3DFMT_L8: PixelSetRgba(out, PixelBits(p, 0, 8), PixelBits(p, 0, 8), PixelBits(p, 0, 8), 255); return true;
    case D3DFMT_A8L8: PixelSetRgba(out, PixelBits(p, 0, 8), PixelBits(p, 0, 8), PixelBits(p, 0, 8), PixelBits(p, 8, 8)); return true;
    case D3DFMT_A4L4: {
      const std::uint32_t v = PixelBits(p, 0, 8);
      // A value of 240 or more has an alpha nibble of 15, which becomes 255 so that opaque stays
      // opaque. 0xE7 gives grey 112 and alpha 224.
      PixelSetRgba(out, PixelBits(p, 0, 4) << 4, PixelBits(p, 0, 4) << 4, PixelBits(p, 0, 4) << 4, v >= 240 ? 255 : PixelBits(p, 4, 4) << 4);
      return true;
    }
    case D3DFMT_V8U8:
    case D3DFMT_CxV8U8: PixelSetRgba(out, PixelBits(p, 0, 8), PixelBits(p, 8, 8), 0, 255); return true;
    case D3DFMT_L6V5U5: PixelSetRgba(out, PixelBits(p, 0, 5) << 3, PixelBits(p, 5, 5) << 3, PixelBits(p, 10, 6) << 2, 255); return true;
    case D3DFMT_L16: PixelSetRgba(out, PixelBits(p, 8, 8), PixelBits(p, 8, 8), PixelBits(p, 8, 8), 255); return true;
    default: return false;
  }
}

std::uint8_t ConvertEightBitValue(std::uint32_t format, const std::uint8_t* c) {
  switch (format) {
    case D3DFMT_R3G3B2: return static_cast<std::uint8_t>(Pack332(c));
    // Alpha keeps its high nibble in place. Since 1600 is 100 * 16, the quotient is the
    // luminance's top four bits for the low nibble: a luminance of 200 gives 12.
    case D3DFMT_A4L4: return static_cast<std::uint8_t>((c[3] & 0xF0u) | ConvertLuminanceSum(c) / 1600);
    case D3DFMT_A8: return c[3];
    default: return static_cast<std::uint8_t>(PixelLumAlpha(c));
  }
}

}  // namespace gfx::d3d9detail

using namespace gfx::d3d9detail;

std::int32_t GfxD3D9RgbaToPixel(void* pixelOut, void* rgba, std::int32_t formatWord) {
  if (pixelOut == nullptr || rgba == nullptr) return 0;
  std::uint32_t pixel = 0;
  if (!ConvertEncodeCode(formatWord, static_cast<const std::uint8_t*>(rgba), &pixel)) {
    RasterFail(kGfxErrorRasterFormat);
    return 0;
  }
  *static_cast<std::uint32_t*>(pixelOut) = pixel;
  return 1;
}

std::int32_t GfxD3D9PixelToRgba(void* rgbaOut, void* pixel, std::int32_t formatWord) {
  if (rgbaOut == nullptr || pixel == nullptr) return 0;
  // Four bytes are read whatever the format, so the caller must pass a full uint32 even for a
  // 16-bit pixel.
  const std::uint32_t value = *static_cast<const std::uint32_t*>(pixel);
  auto* out = static_cast<std::uint8_t*>(rgbaOut);
  // Tested before the code, since a palettised word carries one too: 0x2600 would otherwise be
  // decoded as an 888 colour. Index 7 comes out as the bytes 7, 0, 0, 0.
  if (formatWord & GfxRasterFormatPal8) {
    // A palette index travels unchanged in the colour's four bytes.
    std::memcpy(out, &value, 4);
    return 1;
  }
  if ((formatWord & kConvertCodeMask) == 0 || !ConvertDecodeCode(formatWord, value, out)) {
    RasterFail(kGfxErrorRasterFormat);
    return 0;
  }
  return 1;
}

std::int32_t GfxD3D9ImageBestFormat(const GfxImage* image) {
  // GfxD3D9ImageFindRasterFormat calls this with the device lock already held, so the lock must
  // stay re-entrant.
  GfxD3D9DeviceLockGuard lock;
  switch (image->m_i32Depth) {
    case 4:
    case 8: {
      const std::int32_t palette = image->m_i32Depth == 4 ? GfxRasterFormatPal4 : GfxRasterFormatPal8;
      // A missing palette or missing pixels counts as not opaque, and the && order keeps
      // PixelPaletteOpaque from meeting a null pointer.
      const bool opaque = image->m_pPalette != nullptr && image->m_pPixels != nullptr && PixelPaletteOpaque(image);
      return palette | (opaque ? GfxRasterFormat888 : GfxRasterFormat8888);
    }
    case 32:
      if (image->m_pPixels != nullptr) return PixelBestTrueColour(image);
      [[fallthrough]];
    default:
      return ConvertDisplayDeep() && GfxD3D9CheckTextureFormat(D3DFMT_X8R8G8B8) ? GfxRasterFormat888
                                                                              : GfxRasterFormat565;
  }
}

std::int32_t GfxD3D9AdjustTextureSize(std::int32_t* width, std::int32_t* height, std::int32_t createWord) {
  if (width == nullptr || height == nullptr) return 0;
  GfxD3D9DeviceLockGuard lock;
  // Negative sizes become 0 before the cast; otherwise -1 would turn into a huge width and be
  // clamped to the device maximum.
  auto w = static_cast<std::uint32_t>(*width > 0 ? *width : 0);
  auto h = static_cast<std::uint32_t>(*height > 0 ? *height : 0);
  FitTextureSizeToCaps(&w, &h, (createWord & kRasterTypeMask) != 0 && (createWord & GfxRasterFormatMipmap) != 0);
  // Done after the power-of-two step, whose result the smaller side keeps: 512x256 becomes
  // 256x256.
  if (ConvertDriver().m_Caps.TextureCaps & D3DPTEXTURECAPS_SQUAREONLY) w = h = (w < h ? w : h);
  *width = static_cast<std::int32_t>(w);
  *height = static_cast<std::int32_t>(h);
  return 1;
}

std::int32_t GfxD3D9ImageFindRasterFormat(void* rasterRecord, void* imageObject, std::int32_t createWord) {
  auto* raster = static_cast<GfxRaster*>(rasterRecord);
  const auto* image = static_cast<const GfxImage*>(imageObject);
  if (raster == nullptr || image == nullptr) return 0;
  GfxD3D9DeviceLockGuard lock;
  raster->m_i32Width = image->m_i32Width;
  raster->m_i32Height = image->m_i32Height;
  raster->m_i32Depth = 0;
  const std::int32_t type = createWord & kRasterTypeMask;
  std::int32_t word = 0;
  switch (type) {
    case GfxRasterTypeNormal:
      GfxD3D9AdjustTextureSize(&raster->m_i32Width, &raster->m_i32Height, createWord);
      // createWord is merged in with OR, so a format code it already carries would mix with the
      // chosen one. The mipmap bits are dropped for this type.
      word = GfxD3D9ImageBestFormat(image) | (createWord & ~(GfxRasterFormatMipmap | GfxRasterFormatAutoMipmap));
      break;
    case GfxRasterTypeZBuffer:
    case GfxRasterTypeCamera: word = createWord; break;
    case GfxRasterTypeTexture:
    case GfxRasterTypeCameraTexture:
      GfxD3D9AdjustTextureSize(&raster->m_i32Width, &raster->m_i32Height, createWord);
      // Just the type and mipmap bits are taken from createWord; a format code in it gives way to
      // the image's choice.
      word = GfxD3D9ImageBestFormat(image) | (createWord & kConvertMipFlags) | type;
      break;
    // The record already holds the image's size and a depth of 0 by now, so a refused type still
    // changes it.
    default: RasterFail(kGfxErrorRasterFormat); return 0;
  }
  return GfxD3D9RasterSetFormat(raster, word);
}
