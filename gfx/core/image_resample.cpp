// Box-filter resampling between 32-bit images.
//
// Positions are 16.16 fixed point in source pixels. Destination pixel x covers
// the source span [x * step, x * step + step - 1] (inclusive ends); a source
// column the span covers partly counts with the covered fraction, whole
// columns count 1, and the sum is divided by the span's length. Rows combine
// the row averages the same way. Channels are accumulated in floats on the
// 0..1 scale and stored rounded.

#include <algorithm>
#include <cstdint>

#include "gfx/core/engine.h"
#include "gfx/core/image.h"
#include "gfx/core/memory.h"

namespace {

constexpr std::int64_t kOne = 65536;
constexpr float kOneF = 65536.0f;

struct Span {
  std::int32_t m_i32First;  // first and last source column (or row) covered
  std::int32_t m_i32Last;
  float m_fFirstWeight;  // covered fraction of the first and last
  float m_fLastWeight;
  float m_fLength;  // span length in source pixels
};

// 16.16 step from the size ratio, truncated; at least one unit so that every
// span has a length.
std::int64_t StepFor(std::int32_t sourceSize, std::int32_t destinationSize) {
  const float ratio = static_cast<float>(sourceSize) / static_cast<float>(destinationSize);
  const auto step = static_cast<std::int64_t>(ratio * kOneF);
  return std::max<std::int64_t>(step, 1);
}

float Fraction(std::int64_t units) { return std::clamp(static_cast<float>(units) / kOneF, 0.0f, 1.0f); }

Span SpanAt(std::int32_t index, std::int64_t step, std::int32_t sourceSize) {
  const std::int64_t first = index * step;
  const std::int64_t last = first + step - 1;
  Span span{};
  // A ratio rounded up in float may reach past the source's last pixel; the
  // span stops at it.
  span.m_i32First = static_cast<std::int32_t>(std::min<std::int64_t>(first >> 16, sourceSize - 1));
  span.m_i32Last = static_cast<std::int32_t>(std::min<std::int64_t>(last >> 16, sourceSize - 1));
  span.m_fFirstWeight = Fraction((span.m_i32First + 1) * kOne - first);
  span.m_fLastWeight = Fraction(last - span.m_i32Last * kOne);
  span.m_fLength = static_cast<float>(last - first) / kOneF;
  return span;
}

float WeightAt(const Span& span, std::int32_t i) {
  if (i == span.m_i32First) return span.m_fFirstWeight;
  if (i == span.m_i32Last) return span.m_fLastWeight;
  return 1.0f;
}

const std::uint8_t* Pixel(const GfxImage* image, std::int32_t x, std::int32_t y) {
  return image->m_pPixels + static_cast<std::size_t>(y) * static_cast<std::size_t>(image->m_i32Stride) +
         4 * static_cast<std::size_t>(x);
}

void RowAverage(const GfxImage* source, std::int32_t row, const Span& span, float out[4]) {
  if (span.m_i32First == span.m_i32Last) {
    const std::uint8_t* pixel = Pixel(source, span.m_i32First, row);
    for (int c = 0; c < 4; ++c) out[c] = static_cast<float>(pixel[c]) / 255.0f;
    return;
  }
  float sum[4] = {};
  for (std::int32_t x = span.m_i32First; x <= span.m_i32Last; ++x) {
    const std::uint8_t* pixel = Pixel(source, x, row);
    const float weight = WeightAt(span, x);
    for (int c = 0; c < 4; ++c) sum[c] += weight * (static_cast<float>(pixel[c]) / 255.0f);
  }
  for (int c = 0; c < 4; ++c) out[c] = sum[c] / span.m_fLength;
}

std::uint8_t StoreChannel(float value) {
  const float scaled = value * 255.0f + 0.5f;
  if (!(scaled >= 0.0f)) return 0;
  return scaled >= 255.0f ? 255 : static_cast<std::uint8_t>(scaled);
}

}  // namespace

GfxImage* GfxImageResample(GfxImage* destination, const GfxImage* source) {
  if (destination == nullptr || source == nullptr || destination->m_i32Depth != 32 || source->m_i32Depth != 32) {
    GfxErrorRecord(kGfxErrorModuleCore, kGfxErrorImageFormat);
    return nullptr;
  }
  if (destination->m_pPixels == nullptr || source->m_pPixels == nullptr || destination->m_i32Width < 1 ||
      destination->m_i32Height < 1 || source->m_i32Width < 1 || source->m_i32Height < 1) {
    GfxErrorRecord(kGfxErrorModuleCore, kGfxErrorNullArgument);
    return nullptr;
  }
  destination->m_i32Flags =
      (destination->m_i32Flags & ~kGfxImageGammaCorrected) | (source->m_i32Flags & kGfxImageGammaCorrected);
  const std::int64_t xstep = StepFor(source->m_i32Width, destination->m_i32Width);
  const std::int64_t ystep = StepFor(source->m_i32Height, destination->m_i32Height);
  auto* columns = static_cast<Span*>(GfxMalloc(sizeof(Span) * static_cast<std::size_t>(destination->m_i32Width),
                                               GfxMemoryHint(1, kGfxModuleImage)));
  if (columns == nullptr) {
    GfxErrorRecord(kGfxErrorModuleCore, kGfxErrorOutOfMemory);
    return nullptr;
  }
  for (std::int32_t x = 0; x < destination->m_i32Width; ++x) columns[x] = SpanAt(x, xstep, source->m_i32Width);

  for (std::int32_t y = 0; y < destination->m_i32Height; ++y) {
    const Span rows = SpanAt(y, ystep, source->m_i32Height);
    std::uint8_t* out = destination->m_pPixels + static_cast<std::size_t>(y) * destination->m_i32Stride;
    for (std::int32_t x = 0; x < destination->m_i32Width; ++x) {
      float value[4];
      if (rows.m_i32First == rows.m_i32Last) {
        RowAverage(source, rows.m_i32First, columns[x], value);
      } else {
        float sum[4] = {};
        for (std::int32_t r = rows.m_i32First; r <= rows.m_i32Last; ++r) {
          float average[4];
          RowAverage(source, r, columns[x], average);
          const float weight = WeightAt(rows, r);
          for (int c = 0; c < 4; ++c) sum[c] += weight * average[c];
        }
        for (int c = 0; c < 4; ++c) value[c] = sum[c] / rows.m_fLength;
      }
      for (int c = 0; c < 4; ++c) out[4 * x + c] = StoreChannel(value[c]);
    }
  }
  GfxFree(columns);
  return destination;
}

GfxImage* GfxImageResampleNew(const GfxImage* image, std::int32_t width, std::int32_t height) {
  if (image == nullptr) return nullptr;
  GfxImage* colours = nullptr;
  const GfxImage* source = image;
  if (image->m_i32Depth != 32) {
    colours = GfxImageCreate(image->m_i32Width, image->m_i32Height, 32);
    if (colours == nullptr || GfxImageAllocatePixels(colours) == nullptr ||
        GfxImageCopy(colours, image) == nullptr) {
      GfxImageDestroy(colours);
      return nullptr;
    }
    source = colours;
  }
  GfxImage* result = GfxImageCreate(width, height, 32);
  if (result == nullptr || GfxImageAllocatePixels(result) == nullptr ||
      GfxImageResample(result, source) == nullptr) {
    GfxImageDestroy(result);
    result = nullptr;
  }
  GfxImageDestroy(colours);
  return result;
}
