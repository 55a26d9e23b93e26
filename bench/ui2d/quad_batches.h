#pragma once
// Quads sent straight through immediate mode in batches, as the 2D toolkit
// batches glyphs: the floor the 2D benchmarks measure against.

#include <algorithm>
#include <cstdint>
#include <vector>

#include "gfx/core/im2d.h"
#include "gfx/core/im3d.h"
#include "ui2d/gfx2d_context.h"

// Quads a batch sends through immediate mode.
inline constexpr int kQuadsPerBatch = 64;

// Four vertices a quad (corners as the quad index table 0, 2, 3, 0, 3, 1 takes them).
inline void DrawQuads(std::vector<GfxIm3DVertex>& vertices, std::uint32_t flags) {
  static std::vector<std::uint16_t> indices = [] {
    std::vector<std::uint16_t> out;
    for (int q = 0; q < kQuadsPerBatch; ++q) {
      const auto b = static_cast<std::uint16_t>(4 * q);
      out.insert(out.end(), {b, static_cast<std::uint16_t>(b + 2), static_cast<std::uint16_t>(b + 3), b,
                             static_cast<std::uint16_t>(b + 3), static_cast<std::uint16_t>(b + 1)});
    }
    return out;
  }();
  const int quads = static_cast<int>(vertices.size() / 4);
  for (int first = 0; first < quads; first += kQuadsPerBatch) {
    const int count = std::min(kQuadsPerBatch, quads - first);
    if (GfxIm3DTransform(vertices.data() + 4 * first, 4 * count, Gfx2dDeviceGetMatrix(), flags | kGfxIm3DNoClip) !=
        nullptr) {
      GfxIm3DRenderIndexedPrimitive(kGfxPrimitiveTriList, indices.data(), 6 * count);
      GfxIm3DEnd();
    }
  }
}
