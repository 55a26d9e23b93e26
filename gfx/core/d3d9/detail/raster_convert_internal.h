#pragma once
// Pixel codecs shared by the raster conversion files. A colour is four bytes
// R, G, B, A; a pixel value is the raster's word in the low bits.

#include <cstdint>
#include <cstring>

namespace gfx::d3d9detail {

// By raster format code (0x100 .. 0xA00; 0 encodes as 0x500). False for
// codes without a layout.
bool ConvertEncodeCode(std::int32_t code, const std::uint8_t* rgba, std::uint32_t* pixel);
bool ConvertDecodeCode(std::int32_t code, std::uint32_t pixel, std::uint8_t* rgba);

// By Direct3D format number. False for formats without an encoder or decoder.
bool ConvertEncodeFormat(std::uint32_t format, const std::uint8_t* rgba, std::uint32_t* pixel);
bool ConvertDecodeFormat(std::uint32_t format, std::uint32_t pixel, std::uint8_t* rgba);

// The 8-bit value a non-palettised 8-bit raster of this Direct3D format
// stores for a colour (R3G3B2, A4L4, A8, else luminance scaled by alpha).
std::uint8_t ConvertEightBitValue(std::uint32_t format, const std::uint8_t* rgba);

// A pixel value of bytesPerPixel bytes (1, 2, else 4), little-endian as the
// rows hold it.
inline std::uint32_t ConvertLoadPixel(const std::uint8_t* p, std::int32_t bytesPerPixel) {
  switch (bytesPerPixel) {
    case 1: return p[0];
    case 2: return static_cast<std::uint32_t>(p[0] | (p[1] << 8));
    default: {
      std::uint32_t v;
      std::memcpy(&v, p, 4);
      return v;
    }
  }
}

inline void ConvertStorePixel(std::uint8_t* p, std::int32_t bytesPerPixel, std::uint32_t v) {
  if (bytesPerPixel == 1) {
    p[0] = static_cast<std::uint8_t>(v);
  } else if (bytesPerPixel == 2) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
  } else {
    std::memcpy(p, &v, 4);
  }
}

// Luminance weights 30 / 59 / 11 in integer arithmetic.
inline std::uint32_t ConvertLuminanceSum(const std::uint8_t* rgba) {
  return static_cast<std::uint32_t>(rgba[1]) * 59 + static_cast<std::uint32_t>(rgba[2]) * 11 +
         static_cast<std::uint32_t>(rgba[0]) * 30;
}

// Alpha of a raster format code: 0x100, 0x300 and 0x500 carry one.
inline bool ConvertCodeHasAlpha(std::int32_t code) {
  code &= 0xF00;
  return code == 0x100 || code == 0x300 || code == 0x500;
}

}  // namespace gfx::d3d9detail
