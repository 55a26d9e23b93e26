// Raster -> image and image -> raster copies.
//
// Both work on the raster's current lock when it has the right kind, else on
// a lock of level 0 they take and give back themselves. Rows are walked with
// the lock's stride; a row is never read or written past the stride, and an
// image of another size than the raster is never indexed past its own rows.

#include <cstring>

#include "gfx/core/d3d9/detail/raster_convert_internal.h"
#include "gfx/core/d3d9/detail/raster_internal.h"
#include "gfx/core/d3d9/driver.h"
#include "gfx/core/d3d9/raster.h"
#include "gfx/core/d3d9/raster_convert.h"
#include "gfx/core/d3d9/raster_extension.h"
#include "gfx/core/error.h"
#include "gfx/core/image.h"
#include "gfx/core/quant.h"
#include "gfx/core/raster.h"
#include "platform/d3d9/d3d9_types.h"

using namespace d3d9;
using namespace gfx::d3d9detail;

namespace {

// Copies pixels between engine images and uncompressed Direct3D 9 rasters. Both entries take the
// device lock, refuse what they cannot convert, lock the raster's pixels and, when it is
// palettised, its palette, then hand the rows to a worker chosen by bit depth. Reading crops to
// the area both sides share, while writing first resamples the image to the raster's size. The
// Direct3D format comes from the extension of the top raster, and writing also updates the alpha
// flags of the level and of the top.
constexpr std::uint8_t kImageConvPaletteBits = kRasterFormatBytePal8 | 0x40;  // pal8 | pal4 in the format byte

// The format byte holds bits 8 to 15 of the format word, so its low nibble shifted up by 8
// compares directly with the GfxRasterFormat codes: a byte of 0x26 gives 0x600, the 888 code. Zero
// means the raster was made on an explicit Direct3D format.
std::int32_t ImageConvCode(const GfxRaster* raster) { return (raster->m_u8Format & 0x0F) << 8; }
bool ImageConvPalettised(const GfxRaster* raster) { return (raster->m_u8Format & kImageConvPaletteBits) != 0; }

std::uint8_t* ImageConvImageRow(const GfxImage* image, std::int32_t y) {
  return image->m_pPixels + static_cast<std::size_t>(y) * static_cast<std::size_t>(image->m_i32Stride);
}
std::uint8_t* ImageConvRasterRow(const GfxRaster* raster, std::int32_t y) {
  return raster->m_pPixels + static_cast<std::size_t>(y) * static_cast<std::size_t>(raster->m_i32Stride);
}

// Locks taken by a conversion, given back in reverse order.
struct ImageConvLocks {
  // Set by ImageConvLock, which therefore has to run before ImageConvLockPalette: the palette
  // helper sets just its flag, and the destructor needs the raster to unlock.
  GfxRaster* m_pRaster = nullptr;
  // The flags mark locks taken here. A lock the caller already held leaves its flag false, so the
  // destructor does not end it.
  bool m_bPixels = false;
  bool m_bPalette = false;
  ~ImageConvLocks() {
    if (m_bPalette) GfxRasterUnlockPalette(m_pRaster);
    if (m_bPixels) GfxRasterUnlock(m_pRaster);
  }
};

bool ImageConvLock(ImageConvLocks* locks, GfxRaster* raster, std::int32_t mode, std::uint8_t privateFlag) {
  locks->m_pRaster = raster;
  // A lock of the other kind does not count: without privateFlag the raster goes to GfxRasterLock
  // even though its pixels are reachable. m_bPixels is raised after success, so a failed lock is
  // not given back.
  if (raster->m_pPixels == nullptr || (raster->m_u8PrivateFlags & privateFlag) == 0) {
    if (GfxRasterLock(raster, 0, mode) == nullptr) return false;
    locks->m_bPixels = true;
  }
  return true;
}

const std::uint8_t* ImageConvLockPalette(ImageConvLocks* locks, GfxRaster* raster, std::int32_t mode,
                                         std::uint8_t privateFlag) {
  if (raster->m_pPalette != nullptr && (raster->m_u8PrivateFlags & privateFlag) != 0) return raster->m_pPalette;
  // Null means the palette could not be locked. The read path then carries on with a grey ramp,
  // while the write path gives up.
  const std::uint8_t* palette = GfxRasterLockPalette(raster, mode);
  locks->m_bPalette = palette != nullptr;
  return palette;
}

// Fails with 0x8000000C when rows of width pixels of this size do not fit
// the lock's stride.
bool ImageConvRowsFit(const GfxRaster* raster, std::int32_t width, std::int32_t bytesPerPixel) {
  // The product is taken in 64 bits because it could overflow 32. A width of 100 at 4 bytes needs
  // a stride of at least 400.
  if (raster->m_i32Stride >= 0 &&
      static_cast<std::int64_t>(width) * bytesPerPixel <= static_cast<std::int64_t>(raster->m_i32Stride))
    return true;
  RasterFail(kGfxErrorConversion);
  return false;
}

// ---------------------------------------------------------------------------
// Raster -> image

bool ImageConvReadIndexed(GfxImage* image, const GfxRaster* raster, std::int32_t width, std::int32_t height,
                 const std::uint8_t* palette) {
  if (!ImageConvRowsFit(raster, width, 1)) return false;
  for (std::int32_t y = 0; y < height; ++y) {
    const std::uint8_t* source = ImageConvRasterRow(raster, y);
    std::uint8_t* dest = ImageConvImageRow(image, y);
    for (std::int32_t x = 0; x < width; ++x) {
      const std::uint8_t i = source[x];
      // The index byte is not masked, so the palette has to cover each value the raster holds.
      // Without a palette the index becomes an opaque grey: 80 gives 80, 80, 80, 255.
      if (palette != nullptr) {
        std::memcpy(dest + x * 4, palette + i * 4, 4);
      } else {
        dest[x * 4] = dest[x * 4 + 1] = dest[x * 4 + 2] = i;
        dest[x * 4 + 3] = 255;
      }
    }
  }
  return true;
}

// The decoder's answer is not looked at, so the caller must settle beforehand that the layout can
// be decoded.
template <class Decode>
bool ImageConvReadDecoded(GfxImage* image, const GfxRaster* raster, std::int32_t width, std::int32_t height,
                 std::int32_t bytesPerPixel, Decode decode) {
  if (!ImageConvRowsFit(raster, width, bytesPerPixel)) return false;
  for (std::int32_t y = 0; y < height; ++y) {
    const std::uint8_t* source = ImageConvRasterRow(raster, y);
    std::uint8_t* dest = ImageConvImageRow(image, y);
    for (std::int32_t x = 0; x < width; ++x) decode(ConvertLoadPixel(source + x * bytesPerPixel, bytesPerPixel), dest + x * 4);
  }
  return true;
}

bool ImageConvReadTrueColour(GfxImage* image, const GfxRaster* raster, D3DFORMAT format, std::int32_t width,
                    std::int32_t height, const std::uint8_t* palette) {
  const std::int32_t code = ImageConvCode(raster);
  const std::int32_t depth = raster->m_i32Depth;
  if (code != 0) {
    if (depth == 4 || depth == 8) return ImageConvReadIndexed(image, raster, width, height, palette);
    if (depth == 16) {
      if (code != GfxRasterFormat1555 && code != GfxRasterFormat565 && code != GfxRasterFormat4444 &&
          code != GfxRasterFormat555)
        return true;  // no 16-bit layout to read: the image stays as it is
      return ImageConvReadDecoded(image, raster, width, height, 2,
                         [code](std::uint32_t p, std::uint8_t* out) { ConvertDecodeCode(code, p, out); });
    }
    if (depth == 24 || depth == 32) {
      switch (format) {
        case D3DFMT_X8R8G8B8:
        case D3DFMT_A8R8G8B8: {
          // The layout follows the Direct3D format, not the raster's code. X8R8G8B8 has no alpha
          // in its top byte, so it goes through 888, which yields 255.
          const std::int32_t as = format == D3DFMT_X8R8G8B8 ? GfxRasterFormat888 : GfxRasterFormat8888;
          return ImageConvReadDecoded(image, raster, width, height, 4,
                             [as](std::uint32_t p, std::uint8_t* out) { ConvertDecodeCode(as, p, out); });
        }
        case D3DFMT_A2R10G10B10:
          // Each 10-bit channel keeps its top eight bits: red sits in bits 20 to 29, so p >> 22
          // brings them to the low byte and the cast drops the alpha bits above. The 2-bit alpha
          // times 85 spreads 0, 1, 2, 3 to 0, 85, 170, 255.
          return ImageConvReadDecoded(image, raster, width, height, 4, [](std::uint32_t p, std::uint8_t* out) {
            out[0] = static_cast<std::uint8_t>(p >> 22);
            out[1] = static_cast<std::uint8_t>(p >> 12);
            out[2] = static_cast<std::uint8_t>(p >> 2);
            out[3] = static_cast<std::uint8_t>((p >> 30) * 85);
          });
        default: break;
      }
    }
    RasterFail(kGfxErrorConversion);
    return false;
  }
  // A raster made on an explicit Direct3D format.
  std::int32_t bytes = 0;
  if (depth == 4 || depth == 8) bytes = 1;
  if (depth == 16) bytes = 2;
  if (depth == 32) bytes = 4;
  std::uint8_t probe[4];
  // Decoding a zero pixel into probe asks once whether the format is known, because the lambda
  // below ignores the answer. Success depends on the format alone, so one trial speaks for all
  // pixels.
  if (bytes == 0 || !ConvertDecodeFormat(format, 0, probe)) {
    RasterFail(kGfxErrorConversion);
    return false;
  }
  return ImageConvReadDecoded(image, raster, width, height, bytes,
                     [format](std::uint32_t p, std::uint8_t* out) { ConvertDecodeFormat(format, p, out); });
}

bool ImageConvReadEightBit(GfxImage* image, const GfxRaster* raster, std::int32_t width, std::int32_t height,
                  const std::uint8_t* palette) {
  // A raster without a palette but with an engine code passes too, a luminance one for instance;
  // its bytes then serve as indices into the grey ramp built below.
  if (raster->m_i32Depth != 8 || ImageConvCode(raster) == 0) {
    RasterFail(2, "Conversion from non palettised rasters to 8bit images is not supported");
    return false;
  }
  if (!ImageConvRowsFit(raster, width, 1)) return false;
  // One block copy takes the padding between rows along, so it needs equal strides and full width
  // on both sides. With a stride of 256, a width of 250 and 4 rows it moves 3 * 256 + 250 = 1018
  // bytes. Were the image wider than the raster, raster padding would land in its visible columns.
  if (raster->m_i32Stride == image->m_i32Stride && width == raster->m_i32Width && width == image->m_i32Width) {
    // The last row stops at its width: a sub-raster's lock may end there.
    if (height > 0)
      std::memcpy(image->m_pPixels, raster->m_pPixels,
                  static_cast<std::size_t>(height - 1) * static_cast<std::size_t>(image->m_i32Stride) +
                      static_cast<std::size_t>(width));
  } else {
    for (std::int32_t y = 0; y < height; ++y)
      std::memcpy(ImageConvImageRow(image, y), ImageConvRasterRow(raster, y), static_cast<std::size_t>(width));
  }
  if (palette != nullptr) {
    std::memcpy(image->m_pPalette, palette, 1024);
  } else {
    for (std::int32_t i = 0; i < 256; ++i) {
      std::uint8_t* entry = image->m_pPalette + i * 4;
      entry[0] = entry[1] = entry[2] = static_cast<std::uint8_t>(i);
      entry[3] = 255;
    }
  }
  return true;
}

// ---------------------------------------------------------------------------
// Image -> raster

// Pixel values for the palette entries of a 4- or 8-bit image; entries past
// the palette encode black.
template <class Encode>
bool ImageConvEncodePalette(const GfxImage* image, std::uint32_t* table, Encode encode) {
  // 16 entries for a 4-bit image, 256 for an 8-bit one. The table is still filled to 256, because
  // the pixel loop looks up whole index bytes without a range check.
  const std::int32_t entries = 1 << image->m_i32Depth;
  for (std::int32_t i = 0; i < 256; ++i) {
    static const std::uint8_t kBlack[4] = {0, 0, 0, 0};
    if (!encode(i < entries ? image->m_pPalette + i * 4 : kBlack, &table[i])) return false;
  }
  return true;
}

// Writes every pixel of the image through encode into rows of bytesPerPixel.
template <class Encode>
bool ImageConvWriteEncoded(GfxRaster* raster, const GfxImage* image, std::int32_t bytesPerPixel, Encode encode) {
  // The loops run over the raster's size, so the image must be at least that large;
  // GfxD3D9ImageToRaster resamples beforehand to ensure it.
  const std::int32_t width = raster->m_i32Width;
  const std::int32_t height = raster->m_i32Height;
  if (!ImageConvRowsFit(raster, width, bytesPerPixel)) return false;
  if (image->m_i32Depth == 4 || image->m_i32Depth == 8) {
    std::uint32_t table[256];
    if (image->m_pPalette == nullptr || !ImageConvEncodePalette(image, table, encode)) {
      RasterFail(kGfxErrorConversion);
      return false;
    }
    for (std::int32_t y = 0; y < height; ++y) {
      const std::uint8_t* source = ImageConvImageRow(image, y);
      std::uint8_t* dest = ImageConvRasterRow(raster, y);
      for (std::int32_t x = 0; x < width; ++x) ConvertStorePixel(dest + x * bytesPerPixel, bytesPerPixel, table[source[x]]);
    }
    return true;
  }
  if (image->m_i32Depth != 32) return true;  // nothing to write from other depths
  for (std::int32_t y = 0; y < height; ++y) {
    const std::uint8_t* source = ImageConvImageRow(image, y);
    std::uint8_t* dest = ImageConvRasterRow(raster, y);
    for (std::int32_t x = 0; x < width; ++x) {
      std::uint32_t value = 0;
      // The encoders passed in fail by format, not by colour, so a refusal comes at the first
      // pixel, before anything is stored.
      if (!encode(source + x * 4, &value)) {
        RasterFail(kGfxErrorConversion);
        return false;
      }
      ConvertStorePixel(dest + x * bytesPerPixel, bytesPerPixel, value);
    }
  }
  return true;
}

// A new 8-bit index image of a 32-bit one with a palette of 256 entries.
GfxImage* ImageConvQuantise(const GfxImage* image) {
  // The caller owns the returned image and must destroy it.
  GfxImage* indexed = GfxImageCreate(image->m_i32Width, image->m_i32Height, 8);
  if (indexed == nullptr) return nullptr;
  if (GfxImageAllocatePixels(indexed) == nullptr) {
    GfxImageDestroy(indexed);
    return nullptr;
  }
  GfxQuantiser quantiser{};
  bool made = GfxQuantiserOpen(&quantiser);
  // Order matters: colours are gathered, then reduced to a palette, and the pixels can be mapped
  // after that. The && chain stops at the first step that fails, and the quantiser is closed
  // either way.
  made = made && GfxQuantiserAddImage(&quantiser, image, 1.0f) != nullptr &&
         GfxQuantiserMakePalette(indexed->m_pPalette, 256, &quantiser) > 0 &&
         GfxQuantiserMapImage(indexed->m_pPixels, indexed->m_i32Stride, 8, 0, &quantiser, image) != nullptr;
  GfxQuantiserClose(&quantiser);
  if (!made) {
    GfxImageDestroy(indexed);
    return nullptr;
  }
  return indexed;
}

// Copies index bytes as they are, then the palette they refer to. A 4-bit image replaces 4 << 4 =
// 64 palette bytes, the first 16 entries, and leaves the others; an 8-bit one replaces 4 << 8 =
// 1024.
bool ImageConvStoreIndices(GfxRaster* raster, const GfxImage* image, const GfxD3D9RasterExtension* extension) {
  const std::int32_t width = raster->m_i32Width;
  if (!ImageConvRowsFit(raster, width, 1)) return false;
  for (std::int32_t y = 0; y < raster->m_i32Height; ++y)
    std::memcpy(ImageConvRasterRow(raster, y), ImageConvImageRow(image, y), static_cast<std::size_t>(width));
  // The palette belongs to the whole chain: only a level-0 lock writes it.
  if (extension->m_u8LockedLevel == 0 && raster->m_pPalette != nullptr && image->m_pPalette != nullptr)
    std::memcpy(raster->m_pPalette, image->m_pPalette, static_cast<std::size_t>(4) << image->m_i32Depth);
  return true;
}

// A raster without a palette gets computed byte values, an indexed image hands over its indices,
// and a 32-bit image is quantised first. Images of other depths write nothing and still succeed.
bool ImageToRaster8(GfxRaster* raster, const GfxImage* image, GfxD3D9RasterExtension* extension,
                    D3DFORMAT format) {
  if (!ImageConvPalettised(raster)) {
    return ImageConvWriteEncoded(raster, image, 1, [format](const std::uint8_t* c, std::uint32_t* v) {
      *v = ConvertEightBitValue(format, c);
      return true;
    });
  }
  if (image->m_i32Depth == 4 || image->m_i32Depth == 8) return ImageConvStoreIndices(raster, image, extension);
  if (image->m_i32Depth != 32) return true;
  GfxImage* indexed = ImageConvQuantise(image);
  if (indexed == nullptr) return false;
  // The raster was marked as having alpha, but the quantised palette may turn out opaque. Then the
  // low nibble of the format byte switches to the 888 code, 0x25 becoming 0x26, and the flag is
  // cleared to match.
  if (extension->m_u8HasAlpha && (GfxD3D9ImageBestFormat(indexed) & 0xF00) == GfxRasterFormat888) {
    raster->m_u8Format = static_cast<std::uint8_t>((raster->m_u8Format & 0xF0) | (GfxRasterFormat888 >> 8));
    extension->m_u8HasAlpha = 0;
  }
  const bool stored = ImageConvStoreIndices(raster, indexed, extension);
  GfxImageDestroy(indexed);
  return stored;
}

bool ImageToRaster32(GfxRaster* raster, const GfxImage* image, GfxD3D9RasterExtension* extension,
                     GfxD3D9RasterExtension* topExtension, D3DFORMAT format) {
  if (raster->m_i32Depth != 32) {
    // 24-bit rows hold three bytes a pixel; no layout here writes them.
    RasterFail(kGfxErrorConversion);
    return false;
  }
  const std::int32_t code = ImageConvCode(raster);
  bool written;
  if (code == GfxRasterFormat888 || code == GfxRasterFormat8888) {
    written = ImageConvWriteEncoded(raster, image, 4, [code](const std::uint8_t* c, std::uint32_t* v) {
      return ConvertEncodeCode(code, c, v);
    });
    // Replaces the flag GfxD3D9ImageToRaster set earlier: a raster of code 8888 counts as having
    // alpha whatever the image holds.
    extension->m_u8HasAlpha = code == GfxRasterFormat8888 ? 1 : 0;
  } else {
    written = ImageConvWriteEncoded(raster, image, 4, [format](const std::uint8_t* c, std::uint32_t* v) {
      return ConvertEncodeFormat(format, c, v);
    });
    extension->m_u8HasAlpha = 1;
  }
  // The top's flag is raised but not lowered here, since other levels of the chain may still hold
  // alpha.
  if (extension->m_u8HasAlpha && topExtension != extension) topExtension->m_u8HasAlpha = 1;
  return written;
}

}  // namespace

std::int32_t GfxD3D9RasterToImage(void* imageObject, void* rasterObject, std::int32_t) {
  auto* image = static_cast<GfxImage*>(imageObject);
  auto* raster = static_cast<GfxRaster*>(rasterObject);
  if (image == nullptr || raster == nullptr || image->m_pPixels == nullptr) return 0;
  GfxD3D9DeviceLockGuard guard;
  if (GfxD3D9RasterIsCompressed(raster)) {
    RasterFail(2, "Conversion from compressed rasters is not supported.");
    return 0;
  }
  if (image->m_i32Depth != 32 && image->m_i32Depth != 8) {
    RasterFail(2, "Conversion from rasters to 4bit images is not supported");
    return 0;
  }
  if (image->m_i32Depth == 8 && image->m_pPalette == nullptr) return 0;
  // Declared after guard, so it is destroyed first and the raster is unlocked while the device
  // lock is still held.
  ImageConvLocks locks;
  if (!ImageConvLock(&locks, raster, kGfxRasterLockRead, kGfxRasterPrivateLockedRead)) return 0;
  const std::uint8_t* palette = nullptr;
  if (ImageConvPalettised(raster))
    palette = ImageConvLockPalette(&locks, raster, kGfxRasterLockRead, kGfxRasterPrivatePaletteLocked);
  const GfxD3D9RasterExtension* top = GfxD3D9GetRasterExtension(RasterTop(raster));
  // With the format unknown, rasters read by their code still convert, while those that need the
  // Direct3D format fail in ImageConvReadTrueColour.
  const D3DFORMAT format = top != nullptr ? top->m_Format : D3DFMT_UNKNOWN;
  // The common area is copied without scaling: a 64x64 image and a 32x128 raster share 32x64, and
  // the image's other pixels stay as they were.
  const std::int32_t width = image->m_i32Width < raster->m_i32Width ? image->m_i32Width : raster->m_i32Width;
  const std::int32_t height = image->m_i32Height < raster->m_i32Height ? image->m_i32Height : raster->m_i32Height;
  const bool ok = image->m_i32Depth == 32 ? ImageConvReadTrueColour(image, raster, format, width, height, palette)
                                          : ImageConvReadEightBit(image, raster, width, height, palette);
  return ok ? 1 : 0;
}

std::int32_t GfxD3D9ImageToRaster(void* rasterObject, void* imageObject, std::int32_t) {
  auto* raster = static_cast<GfxRaster*>(rasterObject);
  const auto* image = static_cast<const GfxImage*>(imageObject);
  if (raster == nullptr || image == nullptr || image->m_pPixels == nullptr) return 0;
  GfxD3D9DeviceLockGuard guard;
  if (GfxD3D9RasterIsCompressed(raster)) {
    RasterFail(2, "Conversion to compressed rasters is not supported.");
    return 0;
  }
  GfxD3D9RasterExtension* extension = GfxD3D9GetRasterExtension(raster);
  GfxD3D9RasterExtension* topExtension = GfxD3D9GetRasterExtension(RasterTop(raster));
  if (extension == nullptr || topExtension == nullptr) return 0;
  const D3DFORMAT format = topExtension->m_Format;

  std::uint8_t alpha;
  // For types other than normal, alpha follows the raster's format, with P8 decided by the code
  // because the format itself cannot tell. A normal raster follows the alphas of the image, judged
  // before any resampling.
  if (RasterType(raster) != GfxRasterTypeNormal) {
    alpha = format == D3DFMT_P8 ? (ImageConvCode(raster) == GfxRasterFormat8888 ? 1 : 0)
                                : GfxD3D9GetFormatInfo(format)->m_u8Alpha;
  } else {
    alpha = ConvertCodeHasAlpha(GfxD3D9ImageBestFormat(image)) ? 1 : 0;
  }
  // Written before the copy, so it stays changed when a later step fails. ImageToRaster8 may clear
  // it and ImageToRaster32 sets it anew.
  extension->m_u8HasAlpha = alpha;
  if (alpha) topExtension->m_u8HasAlpha = 1;

  GfxImage* resampled = nullptr;
  if (image->m_i32Width != raster->m_i32Width || image->m_i32Height != raster->m_i32Height) {
    resampled = GfxImageResampleNew(image, raster->m_i32Width, raster->m_i32Height);
    if (resampled == nullptr) return 0;
    image = resampled;
  }
  bool ok = false;
  {
    ImageConvLocks locks;
    const bool palettised = ImageConvPalettised(raster);
    // The pixel lock comes first because it also records the raster for the destructor. A
    // palettised raster whose palette cannot be locked is not written at all, since new indices
    // would then refer to the old colours.
    if (ImageConvLock(&locks, raster, kGfxRasterLockWrite, kGfxRasterPrivateLockedWrite) &&
        (!palettised || ImageConvLockPalette(&locks, raster, kGfxRasterLockWrite,
                                             kGfxRasterPrivatePaletteLockedWrite) != nullptr)) {
      switch (raster->m_i32Depth) {
        case 8: ok = ImageToRaster8(raster, image, extension, format); break;
        case 16:
          ok = ImageConvWriteEncoded(raster, image, 2, [format](const std::uint8_t* c, std::uint32_t* v) {
            return ConvertEncodeFormat(format, c, v);
          });
          break;
        case 24:
        case 32: ok = ImageToRaster32(raster, image, extension, topExtension, format); break;
        case 64:
        case 128: ok = true; break;
        // Catches 4-bit rasters as well, which can be read but not written here.
        default: RasterFail(kGfxErrorConversion); break;
      }
    }
  }
  if (resampled != nullptr) GfxImageDestroy(resampled);
  return ok ? 1 : 0;
}
