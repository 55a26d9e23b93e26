#pragma once
// Conversions between the engine's colours, images and the Direct3D 9
// rasters: colour <-> pixel value for a raster format, image -> raster and
// raster -> image copies, the raster format an image asks for, and the size a
// texture is fitted to on this device.
//
// The standard functions below have the engine's shape (out, in, value) and
// are installed in the engine's table by the device system:
//   2  GfxD3D9RgbaToPixel           (&pixel (uint32), colour (4 bytes R, G, B, A), format word)
//   3  GfxD3D9PixelToRgba           (colour out (4 bytes), &pixel (uint32), format word)
//   6  GfxD3D9RasterToImage         (image, raster, -)
//   7  GfxD3D9ImageToRaster         (raster, image, -)
//   9  GfxD3D9ImageFindRasterFormat (raster record, image, create word)
//
// Image layouts are those of gfx/core/image.h (32-bit pixels are R, G, B, A
// bytes; 4- and 8-bit images hold one index per byte and a palette of
// R, G, B, A entries). Raster pixels are little-endian words of the raster's
// depth in the layout of its Direct3D format.
//
// Failures record {1, code}: 2 for conversions that are not supported (with
// a logged message), 0x8000000C for pixel layouts that cannot be converted,
// 0x8000000D for format codes or raster types not handled.
//
// Threading: the thread that owns the device; every entry takes the device
// lock (driver.h).

#include <cstdint>

struct GfxImage;

std::int32_t GfxD3D9RgbaToPixel(void* pixelOut, void* rgba, std::int32_t formatWord);
std::int32_t GfxD3D9PixelToRgba(void* rgbaOut, void* pixel, std::int32_t formatWord);
std::int32_t GfxD3D9RasterToImage(void* image, void* raster, std::int32_t unusedValue);
std::int32_t GfxD3D9ImageToRaster(void* raster, void* image, std::int32_t unusedValue);
std::int32_t GfxD3D9ImageFindRasterFormat(void* rasterRecord, void* image, std::int32_t createWord);

// The format word an image asks for on this device: 0x4600 / 0x4500 for
// 4-bit images, 0x2600 / 0x2500 for 8-bit images (opaque palette or not),
// and for 32-bit images a true-colour code chosen by the alphas it holds and
// what the display and device support. Other depths answer as opaque.
std::int32_t GfxD3D9ImageBestFormat(const GfxImage* image);

// Fits a texture size to the device: clamped to the maximum texture size,
// brought down to powers of two where the device needs them (keeping the
// highest set bit) and made square (the smaller side) on square-only
// devices. Answers 1; 0 for null arguments.
std::int32_t GfxD3D9AdjustTextureSize(std::int32_t* width, std::int32_t* height, std::int32_t createWord);
