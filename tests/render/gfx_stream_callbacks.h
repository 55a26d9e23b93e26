#pragma once
// Graphics-stream callbacks the render tests share: writing into bytes,
// reading and skipping through a test CKStream (both share one position, as
// on the "WYX:" device), and the stand-in device's missing raster-format
// conversion (a 32-bit texture raster of the image's size).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "core/io/stream.h"
#include "gfx/core/image.h"
#include "gfx/core/raster.h"
#include "gfx/core/stream.h"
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

// A 32-bit image chunk filled with 0x80 whose pixel (0, 0) has red `tag`.
inline kwn::Bytes ImageChunk(std::int32_t width, std::int32_t height, std::uint8_t tag = 0x80) {
  kwn::Bytes out;
  GfxImage* image = GfxImageCreate(width, height, 32);
  EXPECT_NE(image, nullptr);
  EXPECT_NE(GfxImageAllocatePixels(image), nullptr);
  std::memset(image->m_pPixels, 0x80, static_cast<std::size_t>(image->m_i32Stride) * height);
  image->m_pPixels[0] = tag;
  GfxStreamCallbacks callbacks{};
  callbacks.m_pfnWrite = &AppendToBytes;
  callbacks.m_pUserData = &out;
  GfxStream* stream = GfxStreamOpen(kGfxStreamCustom, kGfxStreamWrite, &callbacks);
  EXPECT_NE(GfxImageStreamWrite(image, stream), nullptr);
  GfxStreamClose(stream, nullptr);
  GfxImageDestroy(image);
  return out;
}

}  // namespace render_test
