#pragma once
// Shared by the image and quantiser tests: an engine started on the stand-in
// device and small helpers to build images.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine_fixture.h"
#include "gfx/core/image.h"

namespace imagetest {

using Colour = std::array<std::uint8_t, 4>;

struct ImageFixture : gfxtest::EngineFixture {
  void SetUp() override {
    gfxtest::EngineFixture::SetUp();
    StartEngine();
  }
  void TearDown() override {
    for (GfxImage* image : m_Images) GfxImageDestroy(image);
    m_Images.clear();
    gfxtest::EngineFixture::TearDown();
  }
  // An image with its pixels, destroyed with the fixture; the block starts
  // zeroed.
  GfxImage* Make(std::int32_t width, std::int32_t height, std::int32_t depth) {
    GfxImage* image = GfxImageCreate(width, height, depth);
    EXPECT_NE(image, nullptr);
    if (image == nullptr) return nullptr;
    EXPECT_NE(GfxImageAllocatePixels(image), nullptr);
    const std::size_t palette = (depth == 4 || depth == 8) ? 4u << depth : 0;
    std::memset(image->m_pPixels, 0, static_cast<std::size_t>(height) * image->m_i32Stride + palette);
    m_Images.push_back(image);
    return image;
  }
  // Hands an image made elsewhere to the fixture for destruction.
  GfxImage* Keep(GfxImage* image) {
    if (image != nullptr) m_Images.push_back(image);
    return image;
  }
  std::vector<GfxImage*> m_Images;
};

inline std::uint8_t* At(const GfxImage* image, std::int32_t x, std::int32_t y) {
  const std::int32_t bytes = (image->m_i32Depth + 7) / 8;
  return image->m_pPixels + static_cast<std::size_t>(y) * image->m_i32Stride + static_cast<std::size_t>(x) * bytes;
}

inline Colour ColourAt(const GfxImage* image, std::int32_t x, std::int32_t y) {
  const std::uint8_t* p = At(image, x, y);
  return {p[0], p[1], p[2], p[3]};
}

inline void SetColour(GfxImage* image, std::int32_t x, std::int32_t y, Colour colour) {
  std::memcpy(At(image, x, y), colour.data(), 4);
}

inline void SetEntry(GfxImage* image, std::int32_t index, Colour colour) {
  std::memcpy(image->m_pPalette + 4 * index, colour.data(), 4);
}

inline Colour Entry(const GfxImage* image, std::int32_t index) {
  const std::uint8_t* p = image->m_pPalette + 4 * index;
  return {p[0], p[1], p[2], p[3]};
}

}  // namespace imagetest
