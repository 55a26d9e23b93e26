#pragma once
// Images: blocks of pixels in main memory that carry pictures between chunks,
// files and rasters, and feed mip-level generation and palettising.
//
// Pixel layouts by depth:
//   4   one palette index per byte (below 16), palette of 16 entries
//   8   one palette index per byte, palette of 256 entries
//   32  four bytes per pixel: R, G, B, A
// (16 and 24 are representable for conversions that refuse them.) Rows run
// top to bottom; a row is (depth + 7) / 8 * width bytes padded to the next
// multiple of 4. A palette entry is four bytes R, G, B, A.
//
// An image that owns its pixels holds one block: height * stride bytes of rows
// followed directly by the palette (4- and 8-bit images). The record is
// followed by the data of every registered image plugin.
//
// The image module lives from engine start to stop. Main thread only.

#include <cstdint>

#include "gfx/core/error.h"
#include "gfx/core/plugin_registry.h"

struct GfxRaster;
struct GfxStream;

inline constexpr std::int32_t kGfxImageOwnsPixels = 0x1;     // pixels and palette are freed with the image
inline constexpr std::int32_t kGfxImageGammaCorrected = 0x2;

struct GfxImage {
  std::int32_t m_i32Flags;   // kGfxImage*
  std::int32_t m_i32Width;   // pixels
  std::int32_t m_i32Height;  // pixels
  std::int32_t m_i32Depth;   // bits per pixel
  std::int32_t m_i32Stride;  // bytes per row, a multiple of 4
  std::uint8_t* m_pPixels;
  std::uint8_t* m_pPalette;  // 2^depth entries for depth 4 and 8, else null
};

// Error codes of the image module (recorded with the core's module id).
inline constexpr std::int32_t kGfxErrorGammaDepth = GfxErrorCommon(0x80000008u);  // gamma of this depth
inline constexpr std::int32_t kGfxErrorMaskSize = GfxErrorCommon(0x8000000Au);    // mask of another size

// Largest pixel block an image may have; sizes that would exceed it are
// refused before anything is allocated.
inline constexpr std::int64_t kGfxImageMaxBlockBytes = 0x7FFFFFFF;

// Bytes per row for a width and depth: (depth + 7) / 8 * width rounded up to
// a multiple of 4; -1 when it does not fit a 32-bit stride or the arguments
// are negative.
std::int32_t GfxImageStrideFor(std::int32_t width, std::int32_t depth);

// Record only: no pixels, flags 0, plugin constructors run. Widths and
// heights must be at least 1 and the depth one of 4, 8, 16, 24, 32; bad
// arguments record 0x80000016 (size) or 0x80000009 (depth).
GfxImage* GfxImageCreate(std::int32_t width, std::int32_t height, std::int32_t depth);
std::int32_t GfxImageDestroy(GfxImage* image);  // 1; 0 for null
// Computes the stride and allocates the block (an owned block held before is
// freed first); out of memory or an oversized block records 0x80000013.
GfxImage* GfxImageAllocatePixels(GfxImage* image);
// Frees an owned block; a block the image does not own is only forgotten.
GfxImage* GfxImageFreePixels(GfxImage* image);

// Alpha of every 32-bit pixel, or of every palette entry, becomes
// max(R, G, B); other depths are left as they are.
GfxImage* GfxImageMakeMask(GfxImage* image);
// Alpha of image from mask (same size): the mask's palette alpha for its index
// or its pixel's alpha. A 4- or 8-bit image becomes a 32-bit one first. A
// failure leaves the image unchanged.
GfxImage* GfxImageApplyMask(GfxImage* image, const GfxImage* mask);
// Pixels between images of one size: same depth, 4 to 8, 4 to 32, 8 to 32.
// Other pairs record 0x80000009. The destination takes the source's
// gamma-corrected flag.
GfxImage* GfxImageCopy(GfxImage* destination, const GfxImage* source);

// Directories separated by ';', each ending in its own separator.
const char* GfxImageSetPath(const char* path);
const char* GfxImageGetPath();

// Image files by extension. A read function answers a new image or null for
// the file it is given. Extensions are compared exactly and stored with their
// leading '.' (one is added when missing); at most 19 characters.
using GfxImageReadFunction = GfxImage* (*)(const char* fileName);
using GfxImageWriteFunction = GfxImage* (*)(GfxImage* image, const char* fileName);
std::int32_t GfxImageRegisterImageFormat(const char* extension, const char* alternative, GfxImageReadFunction read,
                                         GfxImageWriteFunction write);
GfxImage* GfxImageRead(const char* name);
GfxImage* GfxImageReadMasked(const char* name, const char* maskName);
// The first registered extension (with its '.') under which the name exists
// along the search path; null when none.
const char* GfxImageFindFileExtension(const char* name);

// Image chunk (type 0x18): a struct chunk holding width, height, depth,
// stride, the rows and, for depth 8 or less, the palette. The reader expects
// the stream just past the image chunk's header.
GfxImage* GfxImageStreamRead(GfxStream* stream);
// Payload bytes of the image chunk (the struct chunk with its header); -1 when
// the image cannot be written.
std::int32_t GfxImageStreamGetSize(const GfxImage* image);
// Writes the image chunk header and its payload.
const GfxImage* GfxImageStreamWrite(const GfxImage* image, GfxStream* stream);

// Gamma tables: applied[i] = x^(1/g), inverse[i] = x^g on x = i / 255.
std::int32_t GfxImageSetGamma(float gamma);
float GfxImageGetGamma();
const std::uint8_t* GfxImageGetGammaTable();         // 256 entries; null while the module is closed
const std::uint8_t* GfxImageGetInverseGammaTable();  // 256 entries; null while the module is closed
// R, G, B of 32-bit pixels or of the palette through the applied table.
GfxImage* GfxImageGammaCorrect(GfxImage* image);

// Through the device's standard functions 6, 7 and 9.
GfxImage* GfxImageSetFromRaster(GfxImage* image, GfxRaster* raster);
GfxRaster* GfxRasterSetFromImage(GfxRaster* raster, GfxImage* image);
// Size, depth and create word (format byte << 8 | type) a raster of this type
// needs for the image.
GfxImage* GfxImageFindRasterFormat(GfxImage* image, std::int32_t rasterType, std::int32_t* width,
                                   std::int32_t* height, std::int32_t* depth, std::int32_t* createWord);

// Box filter between 32-bit images; any sizes.
GfxImage* GfxImageResample(GfxImage* destination, const GfxImage* source);
// A new 32-bit image of the given size from any image.
GfxImage* GfxImageResampleNew(const GfxImage* image, std::int32_t width, std::int32_t height);

std::int32_t GfxImageRegisterPlugin(std::int32_t size, std::int32_t pluginId, GfxPluginConstructor constructor,
                                    GfxPluginDestructor destructor, GfxPluginCopy copy);
std::int32_t GfxImageGetPluginOffset(std::int32_t pluginId);
const GfxPluginRegistry* GfxImageGetRegistry();
