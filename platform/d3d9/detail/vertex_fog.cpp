/*
 * Works out one vertex's fog factor by mode, with the curve's raw value computed first and brought
 * into 0..1 at the end.
 */
#include "platform/d3d9/detail/vertex_fog.h"

#include <algorithm>
#include <cmath>

namespace d3d9::detail {

float VertexFogFactor(DWORD mode, float start, float end, float density, float distance) {
  float f = 1.0f;
  switch (mode) {
    case D3DFOG_LINEAR:
      if (end != start) {
        f = (end - distance) / (end - start);
      } else {
        f = distance < end ? 1.0f : 0.0f;
      }
      break;
    case D3DFOG_EXP:
      f = std::exp(-density * distance);
      break;
    case D3DFOG_EXP2: {
      const float d = density * distance;
      f = std::exp(-d * d);
      break;
    }
    default:
      return 1.0f;
  }
  // Overflow to infinity becomes 1 or 0 by sign, and NaN becomes 0.
  if (!std::isfinite(f)) return f > 0.0f ? 1.0f : 0.0f;
  return std::clamp(f, 0.0f, 1.0f);
}

}  // namespace d3d9::detail
