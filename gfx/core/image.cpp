/*
 * Creates, copies and edits images in main memory and exchanges them with rasters through the
 * device's standard functions. Image records come from a free list in the image module's data and
 * start without pixels; GfxImageAllocatePixels then adds one block for the rows and, at 4 and 8
 * bits, the palette. Masking and gamma correction change that data directly and choose between
 * pixels and palette by depth. The module must be open for images to be created or destroyed, and
 * it also holds the gamma value with its two lookup tables.
 */
#include "gfx/core/image.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "gfx/core/detail/engine_internal.h"
#include "gfx/core/detail/image_module.h"
#include "gfx/core/device.h"
#include "gfx/core/engine.h"
#include "gfx/core/free_list.h"
#include "gfx/core/memory.h"
#include "gfx/core/raster.h"

namespace {

// Tags the module's own lists and buffers, while kHintImage tags image records with their pixels
// and kHintScratch the temporary raster record.
constexpr std::uint32_t kImageHint = GfxMemoryHint(4, kGfxModuleImage);
constexpr std::uint32_t kHintImage = GfxMemoryHint(3, kGfxModuleImage);
constexpr std::uint32_t kHintScratch = GfxMemoryHint(1, kGfxModuleImage);
constexpr std::int32_t kImagesPerBlock = 16;
constexpr std::int32_t kFormatsPerBlock = 8;
constexpr std::int32_t kInitialBufferSize = 256;

GfxPluginRegistry g_imageRegistry = GfxPluginRegistryMake(sizeof(GfxImage));
std::int32_t g_i32ImageModuleOffset = -1;
bool g_bImageModuleOpen = false;

void ImageFail(std::int32_t code) { GfxErrorRecord(kGfxErrorModuleCore, code); }

bool HasPalette(std::int32_t depth) { return depth == 4 || depth == 8; }
// Depth 4 gives 16 entries and depth 8 gives 256. Other depths give 0, which removes the palette
// term from BlockBytes.
std::int32_t PaletteEntries(std::int32_t depth) { return HasPalette(depth) ? 1 << depth : 0; }

bool DepthSupported(std::int32_t depth) {
  return depth == 4 || depth == 8 || depth == 16 || depth == 24 || depth == 32;
}

// Bytes of the pixel block, or -1 when it does not fit.
std::int64_t BlockBytes(std::int32_t width, std::int32_t height, std::int32_t depth) {
  // A 5 by 3 image of depth 4 has a stride of 8, so its block is 3 * 8 + 4 * 16 = 88 bytes. The
  // sum is done in 64 bits, so a huge size exceeds the limit instead of wrapping below it.
  const std::int32_t stride = GfxImageStrideFor(width, depth);
  if (stride < 0 || height < 0) return -1;
  const std::int64_t bytes =
      static_cast<std::int64_t>(height) * stride + 4 * static_cast<std::int64_t>(PaletteEntries(depth));
  return bytes <= kGfxImageMaxBlockBytes ? bytes : -1;
}

// Row bytes that hold pixels (the stride without its padding).
std::size_t RowBytes(const GfxImage* image) {
  // A 4-bit pixel still takes a whole byte: (4 + 7) / 8 = 1.
  return static_cast<std::size_t>((image->m_i32Depth + 7) / 8) * static_cast<std::size_t>(image->m_i32Width);
}

std::uint8_t* Row(const GfxImage* image, std::int32_t y) {
  return image->m_pPixels + static_cast<std::size_t>(y) * static_cast<std::size_t>(image->m_i32Stride);
}

// x^exponent on the 0..255 scale, rounded; clamped into a byte, so that a
// gamma of 0, below 0 or NaN still gives a table.
std::uint8_t GammaEntry(float x, double exponent) {
  // Adding 0.5 before the cast rounds to the nearest step: x = 128 / 255 with an exponent of 0.5
  // gives about 181.2, which is stored as 181.
  const double value = std::pow(static_cast<double>(x), exponent) * 255.0 + 0.5;
  // The comparison is negated so that NaN, which fails every ordered comparison, also ends up as
  // 0.
  if (!(value >= 0.0)) return 0;
  return value >= 255.0 ? 255 : static_cast<std::uint8_t>(value);
}

void FillGammaTables(gfx::detail::ImageModule* module, float gamma) {
  module->m_fGamma = gamma;
  // Entry 0 is fixed and the loop starts at 1, because 0 raised to a zero or negative exponent
  // would give 1 or infinity.
  module->m_au8Gamma[0] = 0;
  module->m_au8InverseGamma[0] = 0;
  const double g = static_cast<double>(gamma);
  for (int i = 1; i < 256; ++i) {
    const float x = static_cast<float>(i) / 255.0f;
    module->m_au8Gamma[i] = GammaEntry(x, 1.0 / g);
    module->m_au8InverseGamma[i] = GammaEntry(x, g);
  }
}

void ApplyTableRgb(std::uint8_t* colour, const std::uint8_t* table) {
  colour[0] = table[colour[0]];
  colour[1] = table[colour[1]];
  colour[2] = table[colour[2]];
}

void MaxIntoAlpha(std::uint8_t* colour) { colour[3] = std::max({colour[0], colour[1], colour[2]}); }

// Every pixel of a palettised source written as its palette entry.
void ExpandToColours(GfxImage* destination, const GfxImage* source) {
  // Palette entries and 32-bit pixels have the same byte order, so each entry is copied whole:
  // index 3 takes palette bytes 12 to 15.
  const std::uint32_t mask = gfx::detail::ImageIndexMask(source->m_i32Depth);
  for (std::int32_t y = 0; y < source->m_i32Height; ++y) {
    const std::uint8_t* in = Row(source, y);
    std::uint8_t* out = Row(destination, y);
    for (std::int32_t x = 0; x < source->m_i32Width; ++x)
      std::memcpy(out + 4 * x, source->m_pPalette + 4 * (in[x] & mask), 4);
  }
}

}  // namespace

namespace gfx::detail {

ImageModule* TheImageModule() {
  if (!g_bImageModuleOpen) return nullptr;
  return GfxEngineModuleData<ImageModule>(g_i32ImageModuleOffset);
}

std::int32_t ImageModuleDataSize() { return static_cast<std::int32_t>(sizeof(ImageModule)); }
void SetImageModuleOffset(std::int32_t offset) { g_i32ImageModuleOffset = offset; }

void* ImageModuleOpen(void* object, std::int32_t offset, std::int32_t) {
  auto* module = GfxPluginData<ImageModule>(object, offset);
  std::memset(static_cast<void*>(module), 0, sizeof(ImageModule));
  module->m_pImages = GfxFreeListCreate(g_imageRegistry.m_i32SizeOfStruct, kImagesPerBlock, 0, kImageHint);
  module->m_pFormats =
      GfxFreeListCreate(static_cast<std::int32_t>(sizeof(ImageFormat)), kFormatsPerBlock, 0, kImageHint);
  module->m_pszPath = static_cast<char*>(GfxMalloc(kInitialBufferSize, kImageHint | kGfxHintResizable));
  module->m_pszScratch = static_cast<char*>(GfxMalloc(kInitialBufferSize, kImageHint | kGfxHintResizable));
  if (module->m_pImages == nullptr || module->m_pFormats == nullptr || module->m_pszPath == nullptr ||
      module->m_pszScratch == nullptr) {
    // A partly built module is undone in reverse order of creation and its data cleared. The open
    // flag has not been set at this point, so TheImageModule still returns null.
    GfxFree(module->m_pszScratch);
    GfxFree(module->m_pszPath);
    GfxFreeListDestroy(module->m_pFormats);
    GfxFreeListDestroy(module->m_pImages);
    std::memset(static_cast<void*>(module), 0, sizeof(ImageModule));
    return nullptr;
  }
  module->m_i32PathSize = kInitialBufferSize;
  module->m_i32ScratchSize = kInitialBufferSize;
  module->m_pszPath[0] = '\0';
  module->m_pszScratch[0] = '\0';
  // A gamma of 1 makes both tables the identity, so correction changes no colour until
  // SetImageGamma supplies another value.
  FillGammaTables(module, 1.0f);
  g_bImageModuleOpen = true;
  return object;
}

void* ImageModuleClose(void* object, std::int32_t offset, std::int32_t) {
  auto* module = GfxPluginData<ImageModule>(object, offset);
  // From here on TheImageModule returns null. Images must be destroyed before the module closes,
  // because GfxImageDestroy would then return 0 and leave their pixels allocated.
  g_bImageModuleOpen = false;
  GfxFree(module->m_pszScratch);
  GfxFree(module->m_pszPath);
  for (ImageFormat* format = module->m_pFirstFormat; format != nullptr;) {
    // The link is read before the record goes back to the free list, since the record may not be
    // touched afterwards.
    ImageFormat* next = format->m_pNext;
    GfxEngineFreeListFree(module->m_pFormats, format);
    format = next;
  }
  GfxFreeListDestroy(module->m_pFormats);
  GfxFreeListDestroy(module->m_pImages);
  std::memset(static_cast<void*>(module), 0, sizeof(ImageModule));
  return object;
}

// The engine start hands the device's gamma over once the modules are open.
void SetImageGamma(float gamma) { GfxImageSetGamma(gamma); }

}  // namespace gfx::detail

std::int32_t GfxImageStrideFor(std::int32_t width, std::int32_t depth) {
  if (width < 0 || depth < 0) return -1;
  const std::int64_t bytes = static_cast<std::int64_t>((depth + 7) / 8) * width;
  // Adding 3 and clearing the two low bits rounds up to a multiple of 4: 5 pixels of depth 24 need
  // 15 bytes and get a stride of 16.
  const std::int64_t stride = (bytes + 3) & ~std::int64_t{3};
  return stride <= kGfxImageMaxBlockBytes ? static_cast<std::int32_t>(stride) : -1;
}

GfxImage* GfxImageCreate(std::int32_t width, std::int32_t height, std::int32_t depth) {
  gfx::detail::ImageModule* module = gfx::detail::TheImageModule();
  if (module == nullptr) return nullptr;
  if (!DepthSupported(depth)) {
    ImageFail(kGfxErrorImageFormat);
    return nullptr;
  }
  // The size of the whole block is checked although no pixels are allocated yet, so an image that
  // could not hold its pixels is refused before a record is taken.
  if (width < 1 || height < 1 || BlockBytes(width, height, depth) < 0) {
    ImageFail(kGfxErrorNullArgument);
    return nullptr;
  }
  auto* image = static_cast<GfxImage*>(GfxEngineFreeListAlloc(module->m_pImages, kHintImage));
  if (image == nullptr) {
    ImageFail(kGfxErrorOutOfMemory);
    return nullptr;
  }
  // Clears the plugin data along with the image itself, so the flags, the stride and both pointers
  // start at zero.
  std::memset(static_cast<void*>(image), 0, static_cast<std::size_t>(g_imageRegistry.m_i32SizeOfStruct));
  image->m_i32Width = width;
  image->m_i32Height = height;
  image->m_i32Depth = depth;
  // No pixels exist yet, so returning the record to the free list undoes everything done so far.
  if (GfxRegistryInitObject(&g_imageRegistry, image) == nullptr) {
    GfxEngineFreeListFree(module->m_pImages, image);
    return nullptr;
  }
  return image;
}

std::int32_t GfxImageDestroy(GfxImage* image) {
  gfx::detail::ImageModule* module = gfx::detail::TheImageModule();
  if (image == nullptr || module == nullptr) return 0;
  // The pixels go while the flags can still tell whether the image owns them. The registry then
  // ends the plugin data, and the record is returned last.
  GfxImageFreePixels(image);
  GfxRegistryDeinitObject(&g_imageRegistry, image);
  GfxEngineFreeListFree(module->m_pImages, image);
  return 1;
}

GfxImage* GfxImageAllocatePixels(GfxImage* image) {
  if (image == nullptr) return nullptr;
  const std::int64_t bytes = BlockBytes(image->m_i32Width, image->m_i32Height, image->m_i32Depth);
  if (bytes <= 0) {
    ImageFail(kGfxErrorOutOfMemory);
    return nullptr;
  }
  // The new block is allocated before the old one is released, so a failure leaves the image with
  // its old pixels. GfxImageApplyMask relies on this. Both blocks exist for a moment, which raises
  // peak memory use.
  auto* block = static_cast<std::uint8_t*>(GfxMalloc(static_cast<std::size_t>(bytes), kHintImage));
  if (block == nullptr) {
    ImageFail(kGfxErrorOutOfMemory);
    return nullptr;
  }
  GfxImageFreePixels(image);
  image->m_i32Stride = GfxImageStrideFor(image->m_i32Width, image->m_i32Depth);
  image->m_pPixels = block;
  // The palette starts right after the last row: in a 5 by 3 image of depth 8, at byte 3 * 8 = 24
  // of the block.
  image->m_pPalette = HasPalette(image->m_i32Depth)
                          ? block + static_cast<std::size_t>(image->m_i32Height) *
                                        static_cast<std::size_t>(image->m_i32Stride)
                          : nullptr;
  image->m_i32Flags |= kGfxImageOwnsPixels;
  return image;
}

GfxImage* GfxImageFreePixels(GfxImage* image) {
  if (image == nullptr) return nullptr;
  // The palette is not freed separately, because in an owned block it lies behind the rows. Width,
  // height and depth are kept, so GfxImageAllocatePixels can be called again.
  if ((image->m_i32Flags & kGfxImageOwnsPixels) != 0) GfxFree(image->m_pPixels);
  image->m_pPixels = nullptr;
  image->m_pPalette = nullptr;
  image->m_i32Flags &= ~kGfxImageOwnsPixels;
  return image;
}

GfxImage* GfxImageMakeMask(GfxImage* image) {
  if (image == nullptr) return nullptr;
  if (image->m_i32Depth == 32 && image->m_pPixels != nullptr) {
    for (std::int32_t y = 0; y < image->m_i32Height; ++y) {
      std::uint8_t* row = Row(image, y);
      for (std::int32_t x = 0; x < image->m_i32Width; ++x) MaxIntoAlpha(row + 4 * x);
    }
  } else if (HasPalette(image->m_i32Depth) && image->m_pPalette != nullptr) {
    // Only the palette changes and the indices stay. An entry of 10, 200, 30 gets alpha 200, which
    // reaches the pixels when GfxImageCopy expands them to 32 bits.
    for (std::int32_t i = 0; i < PaletteEntries(image->m_i32Depth); ++i) MaxIntoAlpha(image->m_pPalette + 4 * i);
  }
  return image;
}

GfxImage* GfxImageCopy(GfxImage* destination, const GfxImage* source) {
  if (destination == nullptr || source == nullptr || destination->m_pPixels == nullptr ||
      source->m_pPixels == nullptr || destination->m_i32Width != source->m_i32Width ||
      destination->m_i32Height != source->m_i32Height) {
    ImageFail(kGfxErrorNullArgument);
    return nullptr;
  }
  const std::int32_t from = source->m_i32Depth;
  const std::int32_t to = destination->m_i32Depth;
  // Both palettised depths store one index per byte, so going from 4 to 8 bits needs no conversion
  // and the rows are copied as they are.
  if (from == to || (from == 4 && to == 8)) {
    if (from == to && from <= 8 && source->m_pPalette != nullptr && destination->m_pPalette != nullptr)
      std::memcpy(destination->m_pPalette, source->m_pPalette, 4 * static_cast<std::size_t>(PaletteEntries(from)));
    // Rows are copied one by one without their padding, and each image's own stride places its
    // rows, so the two strides may differ.
    const std::size_t rowBytes = RowBytes(source);
    for (std::int32_t y = 0; y < source->m_i32Height; ++y) std::memcpy(Row(destination, y), Row(source, y), rowBytes);
  } else if ((from == 4 || from == 8) && to == 32) {
    if (source->m_pPalette == nullptr) {
      ImageFail(kGfxErrorNullArgument);
      return nullptr;
    }
    ExpandToColours(destination, source);
  } else {
    ImageFail(kGfxErrorImageFormat);
    return nullptr;
  }
  // Only the gamma bit comes from the source. The ownership bit must remain the destination's own,
  // since it decides whether its pixels are freed.
  destination->m_i32Flags =
      (destination->m_i32Flags & ~kGfxImageGammaCorrected) | (source->m_i32Flags & kGfxImageGammaCorrected);
  return destination;
}

GfxImage* GfxImageApplyMask(GfxImage* image, const GfxImage* mask) {
  if (image == nullptr || mask == nullptr) return nullptr;
  // The checks all come before the first write, so a refused call leaves the image as it was.
  if (image->m_i32Width != mask->m_i32Width || image->m_i32Height != mask->m_i32Height) {
    ImageFail(kGfxErrorMaskSize);
    return nullptr;
  }
  const bool imageDepthOk = HasPalette(image->m_i32Depth) || image->m_i32Depth == 32;
  const bool maskDepthOk = HasPalette(mask->m_i32Depth) || mask->m_i32Depth == 32;
  if (!imageDepthOk || !maskDepthOk) {
    ImageFail(kGfxErrorImageFormat);
    return nullptr;
  }
  if (image->m_pPixels == nullptr || mask->m_pPixels == nullptr ||
      (HasPalette(mask->m_i32Depth) && mask->m_pPalette == nullptr) ||
      (HasPalette(image->m_i32Depth) && image->m_pPalette == nullptr)) {
    ImageFail(kGfxErrorNullArgument);
    return nullptr;
  }
  if (image->m_i32Depth != 32) {
    // Keep the indices in a copy, then give the image a 32-bit block filled
    // from that copy.
    GfxImage* copy = GfxImageCreate(image->m_i32Width, image->m_i32Height, image->m_i32Depth);
    if (copy == nullptr) return nullptr;
    // The copy receives its own palette from the image, so it can still be expanded after the
    // image's block has been replaced.
    if (GfxImageAllocatePixels(copy) == nullptr || GfxImageCopy(copy, image) == nullptr) {
      GfxImageDestroy(copy);
      return nullptr;
    }
    const std::int32_t depth = image->m_i32Depth;
    // GfxImageAllocatePixels sizes the block from the depth, so the depth has to change first. If
    // the allocation fails, the old block and stride are still in place, and restoring the depth
    // is enough.
    image->m_i32Depth = 32;
    if (GfxImageAllocatePixels(image) == nullptr) {
      image->m_i32Depth = depth;
      GfxImageDestroy(copy);
      return nullptr;
    }
    // This takes the palettised to 32-bit path of GfxImageCopy. The sizes match and the copy has
    // pixels and a palette, so the result needs no test.
    GfxImageCopy(image, copy);
    GfxImageDestroy(copy);
  }
  // Read after the conversion, so an image used as its own mask is treated as 32-bit here,
  // matching its new pixels.
  const bool maskIndexed = mask->m_i32Depth != 32;
  const std::uint32_t indexMask = gfx::detail::ImageIndexMask(mask->m_i32Depth);
  for (std::int32_t y = 0; y < image->m_i32Height; ++y) {
    std::uint8_t* out = Row(image, y);
    const std::uint8_t* in = Row(mask, y);
    // Only byte 3 of each pixel is written, so the colours stay. With an indexed mask, index 5
    // takes its alpha from palette byte 4 * 5 + 3 = 23.
    for (std::int32_t x = 0; x < image->m_i32Width; ++x)
      out[4 * x + 3] = maskIndexed ? mask->m_pPalette[4 * (in[x] & indexMask) + 3] : in[4 * x + 3];
  }
  return image;
}

std::int32_t GfxImageSetGamma(float gamma) {
  gfx::detail::ImageModule* module = gfx::detail::TheImageModule();
  if (module == nullptr) return 0;
  // The tables are refilled in place, so pointers handed out earlier show the new values. Images
  // that are already corrected keep their colours.
  FillGammaTables(module, gamma);
  return 1;
}

float GfxImageGetGamma() {
  const gfx::detail::ImageModule* module = gfx::detail::TheImageModule();
  // With the module closed the answer is 1, the gamma that changes nothing.
  return module != nullptr ? module->m_fGamma : 1.0f;
}

const std::uint8_t* GfxImageGetGammaTable() {
  const gfx::detail::ImageModule* module = gfx::detail::TheImageModule();
  return module != nullptr ? module->m_au8Gamma : nullptr;
}

const std::uint8_t* GfxImageGetInverseGammaTable() {
  const gfx::detail::ImageModule* module = gfx::detail::TheImageModule();
  return module != nullptr ? module->m_au8InverseGamma : nullptr;
}

GfxImage* GfxImageGammaCorrect(GfxImage* image) {
  const gfx::detail::ImageModule* module = gfx::detail::TheImageModule();
  if (image == nullptr || module == nullptr) return nullptr;
  if (image->m_i32Depth == 32) {
    if (image->m_pPixels == nullptr) {
      ImageFail(kGfxErrorNullArgument);
      return nullptr;
    }
    for (std::int32_t y = 0; y < image->m_i32Height; ++y) {
      std::uint8_t* row = Row(image, y);
      for (std::int32_t x = 0; x < image->m_i32Width; ++x) ApplyTableRgb(row + 4 * x, module->m_au8Gamma);
    }
  } else if (HasPalette(image->m_i32Depth)) {
    if (image->m_pPalette == nullptr) {
      ImageFail(kGfxErrorNullArgument);
      return nullptr;
    }
    // Correcting the 16 or 256 entries covers all pixels that refer to them, so the indices stay
    // untouched.
    for (std::int32_t i = 0; i < PaletteEntries(image->m_i32Depth); ++i)
      ApplyTableRgb(image->m_pPalette + 4 * i, module->m_au8Gamma);
  } else {
    ImageFail(kGfxErrorGammaDepth);
    return nullptr;
  }
  // The table is applied on each call whatever this flag says, so the flag must be tested
  // beforehand where an image may be corrected already.
  image->m_i32Flags |= kGfxImageGammaCorrected;
  return image;
}

GfxImage* GfxImageSetFromRaster(GfxImage* image, GfxRaster* raster) {
  if (image == nullptr || raster == nullptr) return nullptr;
  // The destination is passed first: the image here, the raster in GfxRasterSetFromImage.
  if (!GfxEngineStandardCall(kGfxStdImageFromRaster, image, raster, 0)) return nullptr;
  if ((raster->m_u8PrivateFlags & kGfxRasterPrivateGammaCorrected) != 0) image->m_i32Flags |= kGfxImageGammaCorrected;
  return image;
}

GfxRaster* GfxRasterSetFromImage(GfxRaster* raster, GfxImage* image) {
  if (raster == nullptr || image == nullptr) return nullptr;
  if (!GfxEngineStandardCall(kGfxStdRasterFromImage, raster, image, 0)) return nullptr;
  // The flag travels with the colours, so that later code can tell they have already been through
  // the gamma table.
  if ((image->m_i32Flags & kGfxImageGammaCorrected) != 0) raster->m_u8PrivateFlags |= kGfxRasterPrivateGammaCorrected;
  return raster;
}

GfxImage* GfxImageFindRasterFormat(GfxImage* image, std::int32_t rasterType, std::int32_t* width,
                                   std::int32_t* height, std::int32_t* depth, std::int32_t* createWord) {
  if (image == nullptr) return nullptr;
  // The driver fills a whole raster record, its plugins' data included.
  const auto size = static_cast<std::size_t>(GfxRasterGetRegistry()->m_i32SizeOfStruct);
  auto* record = static_cast<GfxRaster*>(GfxMalloc(size, kHintScratch));
  if (record == nullptr) {
    ImageFail(kGfxErrorOutOfMemory);
    return nullptr;
  }
  // The record is only cleared and not set up through the raster registry, so it is released with
  // a plain GfxFree once the results are read.
  std::memset(static_cast<void*>(record), 0, size);
  const bool found = GfxEngineStandardCall(kGfxStdImageFindRasterFormat, record, image, rasterType) != 0;
  if (found) {
    // Results are written only when a format was found, and a caller may pass null for those it
    // does not need.
    if (width != nullptr) *width = record->m_i32Width;
    if (height != nullptr) *height = record->m_i32Height;
    if (depth != nullptr) *depth = record->m_i32Depth;
    // The type ends up in the low byte: format 5 with type 4 gives 5 * 256 + 4 = 1284.
    if (createWord != nullptr) *createWord = (static_cast<std::int32_t>(record->m_u8Format) << 8) | record->m_u8Type;
  }
  GfxFree(record);
  return found ? image : nullptr;
}

// Plugins must be registered before the module opens. ImageModuleOpen sizes the free list from the
// registry's record size once, while GfxImageCreate clears a record by the size the registry holds
// at that moment, so a later increase would run past the record.
std::int32_t GfxImageRegisterPlugin(std::int32_t size, std::int32_t pluginId, GfxPluginConstructor constructor,
                                    GfxPluginDestructor destructor, GfxPluginCopy copy) {
  return GfxRegistryAddPlugin(&g_imageRegistry, size, pluginId, constructor, destructor, copy);
}

std::int32_t GfxImageGetPluginOffset(std::int32_t pluginId) {
  return GfxRegistryGetPluginOffset(&g_imageRegistry, pluginId);
}

const GfxPluginRegistry* GfxImageGetRegistry() { return &g_imageRegistry; }
