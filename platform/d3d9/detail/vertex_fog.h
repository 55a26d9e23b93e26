#pragma once
// Vertex fog of the software device: the fog factor (1 clear, 0 all fog)
// each vertex carries in its specular alpha, interpolated across the
// triangle and blended towards FOGCOLOR per pixel.

#include "platform/d3d9/d3d9_types.h"

namespace d3d9::detail {

// Factor of a vertex at camera-space depth `distance` for FOGVERTEXMODE
// `mode` (linear, exp, exp2), clamped to 0..1; 1 for D3DFOG_NONE. A linear
// range of zero width fogs everything at or past its end.
float VertexFogFactor(DWORD mode, float start, float end, float density, float distance);

// The pixel blend: factor x colour + (1 - factor) x fog colour, per channel.
inline std::uint8_t FogChannel(int colour, int fog, int factor255) {
  return static_cast<std::uint8_t>((colour * factor255 + fog * (255 - factor255) + 127) / 255);
}

}  // namespace d3d9::detail
