#pragma once
// The rasteriser's view of a bound pixel shader: the decoded program and its
// constants, taken when the draw's pipeline is built, and the one call the
// per-pixel path makes for every pixel it shades.

#include <cstdint>
#include <memory>

#include "platform/d3d9/detail/shader_program.h"

namespace d3d9::detail {

struct PixelShaderSetup {
  std::shared_ptr<const ShaderProgram> program;
  float constants[kPixelShaderConstants][4] = {};
  float maxValue = 1.0f;  // PixelShader1xMaxValue
};

// One pixel: colours 0..255 (a, r, g, b order of the rasteriser's Rgba is
// not assumed: index 0 red, 1 green, 2 blue, 3 alpha), the stages' texels as
// A8R8G8B8 and their interpolated coordinates. r0 comes back in out as
// 0..255; false when the pixel is dropped.
bool ShadePixel(const PixelShaderSetup& setup, const int diffuse[4], const int specular[4],
                const std::uint32_t* texels, const float (*texCoords)[4], int out[4]);

// Cube maps: the face a direction points to by its major axis (+x, -x, +y,
// -y, +z, -z as 0..5) and the 0..1 coordinates on that face. A zero vector
// gives face 0 at its centre.
void CubeFaceCoords(float x, float y, float z, int* face, float* u, float* v);

}  // namespace d3d9::detail
