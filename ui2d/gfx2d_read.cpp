/*
 * Reads 32-bit values byte by byte in little-endian order, so the host's byte order does not
 * affect the integer; a short read returns false and leaves the output unchanged.
 */
#include <cstring>

#include "gfx/core/stream.h"
#include "ui2d/detail/read.h"

bool Gfx2dReadU32(GfxStream* stream, std::uint32_t* out) {
  std::uint8_t b[4];
  if (GfxStreamRead(stream, b, 4) != 4) return false;
  *out = static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
         static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24;
  return true;
}

bool Gfx2dReadF32(GfxStream* stream, float* out) {
  std::uint32_t bits = 0;
  if (!Gfx2dReadU32(stream, &bits)) return false;
  std::memcpy(out, &bits, 4);
  return true;
}
