#pragma once
// CPU side of drawing a particle tank as camera-facing quads: the vertex
// layout, the per-particle corner writers and the split of a draw into calls
// that fit 16-bit indices. Pure functions over a tank; no device access.

#include <cstdint>
#include <vector>

#include "gfx/core/math_types.h"

struct GfxParticleTankInfo;

// Byte offsets inside one quad vertex; -1 when the layout lacks the element.
struct GfxPTankQuadLayout {
  std::int32_t m_i32Stride;
  std::int32_t m_i32Normal;
  std::int32_t m_i32Colour;
  std::int32_t m_i32TexCoord;
};

GfxPTankQuadLayout GfxPTankGetQuadLayout(const GfxParticleTankInfo* tank, bool textured);

// The quad axes: the tank's constant matrix right/up when it uses one,
// otherwise the negated camera right and the camera up; then turned by the
// constant 2D rotation when the tank has one.
void GfxPTankGetQuadAxes(const GfxParticleTankInfo* tank, const GfxV3d& cameraRight, const GfxV3d& cameraUp,
                         GfxV3d* right, GfxV3d* up);

// Writes count x 4 vertices (count is clamped to the tank's maximum) into out,
// which holds count x 4 x layout stride bytes. Answers the quads written.
std::int32_t GfxPTankWriteQuads(const GfxParticleTankInfo* tank, std::int32_t count, const GfxV3d& right,
                                const GfxV3d& up, const GfxPTankQuadLayout& layout, std::uint8_t* out);

// One vertex per particle for point sprites: position, normal when the tank
// has normals, point size (the particle's width) when it has sizes, colour
// when it has colours. Point-sprite vertices carry no texture coordinates.
struct GfxPTankSpriteLayout {
  std::int32_t m_i32Stride;
  std::int32_t m_i32Normal;
  std::int32_t m_i32Size;
  std::int32_t m_i32Colour;
};

GfxPTankSpriteLayout GfxPTankGetSpriteLayout(const GfxParticleTankInfo* tank);

// Writes count vertices (clamped to the tank's maximum); with the centre flag
// the constant centre is added to x and y. Answers the vertices written.
std::int32_t GfxPTankWriteSprites(const GfxParticleTankInfo* tank, std::int32_t count,
                                  const GfxPTankSpriteLayout& layout, std::uint8_t* out);

// One indexed triangle-list draw over the shared quad index buffer.
struct GfxPTankDrawCall {
  std::int32_t m_i32BaseVertex;
  std::int32_t m_i32NumVertices;
  std::int32_t m_i32PrimitiveCount;
};
// At most 65,532 vertices (16,383 quads) per call.
std::vector<GfxPTankDrawCall> GfxPTankPlanQuadDraws(std::int32_t baseVertex, std::int32_t quads);

// RGBA bytes to A8R8G8B8.
std::uint32_t GfxPTankColourToD3D(const std::uint8_t* rgba);

// Index i of the shared quad index buffer (particle i / 6, corner pattern
// 0, 1, 2, 0, 2, 3).
std::uint16_t GfxPTankQuadIndex(std::uint32_t i);
