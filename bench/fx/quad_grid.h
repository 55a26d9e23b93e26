// The reference side of the effect benchmarks: a grid of textured, coloured
// quads drawn in one batch through the 3D immediate mode.
#pragma once

#include <cstdint>
#include <vector>

#include "gfx/core/camera.h"
#include "gfx/core/im2d.h"
#include "gfx/core/im3d.h"

namespace benchfx {

class ImmediateQuadGrid {
 public:
  // count quads of width x height, columns to a row, 0.25 apart, at depth 20.
  ImmediateQuadGrid(std::int32_t count, std::int32_t columns, float width, float height, std::uint32_t colour)
      : m_count(count) {
    const float half = static_cast<float>(columns) * 0.125f;
    for (std::int32_t q = 0; q < count; ++q) {
      const float x = static_cast<float>(q % columns) * 0.25f - half;
      const float y = static_cast<float>(q / columns) * 0.25f - half;
      for (int k = 0; k < 4; ++k)
        m_quads.push_back({{x + (k >= 2 ? width : 0.0f), y + (k % 2 ? height : 0.0f), 20.0f}, {}, colour,
                           k >= 2 ? 1.0f : 0.0f, k % 2 ? 1.0f : 0.0f});
      const auto b = static_cast<std::uint16_t>(4 * q);
      m_indices.insert(m_indices.end(), {b, static_cast<std::uint16_t>(b + 2), static_cast<std::uint16_t>(b + 3), b,
                                         static_cast<std::uint16_t>(b + 3), static_cast<std::uint16_t>(b + 1)});
    }
    GfxMatrixSetIdentityRows(&m_identity);
    m_identity.type = kGfxMatrixIdentityType;
  }

  void Draw(GfxCamera* camera) {
    if (!GfxCameraBeginUpdate(camera)) return;
    if (GfxIm3DTransform(m_quads.data(), m_count * 4, &m_identity, kGfxIm3DTextured) != nullptr) {
      GfxIm3DRenderIndexedPrimitive(kGfxPrimitiveTriList, m_indices.data(), static_cast<std::int32_t>(m_indices.size()));
      GfxIm3DEnd();
    }
    GfxCameraEndUpdate(camera);
  }

 private:
  std::int32_t m_count;
  std::vector<GfxIm3DVertex> m_quads;
  std::vector<std::uint16_t> m_indices;
  GfxMatrix m_identity{};
};

}  // namespace benchfx
