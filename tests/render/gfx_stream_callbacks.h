#pragma once
// Graphics-stream callbacks the render tests share: writing into bytes,
// reading and skipping through a test CKStream (both share one position, as
// on the "WYX:" device), and the stand-in device's missing raster-format
// conversion (a 32-bit texture raster of the image's size).
#include <cstdint>

#include "core/stream.h"
#include "gfx/core/image.h"
#include "gfx/core/raster.h"
#include "tests/support/kwn_writer.h"

namespace render_test {

inline std::int32_t AppendToBytes(void* userData, const void* buffer, std::uint32_t bytes) {
  auto* out = static_cast<kwn::Bytes*>(userData);
  out->insert(out->end(), static_cast<const std::uint8_t*>(buffer), static_cast<const std::uint8_t*>(buffer) + bytes);
  return 1;
}

inline std::uint32_t ReadFromStream(void* userData, void* buffer, std::uint32_t bytes) {
  const std::int32_t got = static_cast<CKStream*>(userData)->Read(buffer, static_cast<std::int32_t>(bytes));
  return got > 0 ? static_cast<std::uint32_t>(got) : 0;
}

inline std::int32_t SkipInStream(void* userData, std::uint32_t bytes) {
  return static_cast<CKStream*>(userData)->Skip(static_cast<std::int32_t>(bytes)) ? 1 : 0;
}

inline std::int32_t FindRasterFormatOfImageSize(void* out, void* in, std::int32_t request) {
  auto* raster = static_cast<GfxRaster*>(out);
  const auto* image = static_cast<const GfxImage*>(in);
  raster->m_i32Width = image->m_i32Width;
  raster->m_i32Height = image->m_i32Height;
  raster->m_i32Depth = 32;
  raster->m_u8Type = static_cast<std::uint8_t>(request & 0x7);
  return 1;
}

}  // namespace render_test
