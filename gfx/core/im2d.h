#pragma once
// 2D immediate mode: lines, triangles and primitives of pre-transformed
// screen vertices, drawn by the device through the four 2D functions of its
// device record. Used by the 2D toolkit, the HUD and debug and overlay
// drawing.
//
// Lines, triangles and indexed primitives are drawn between a camera's begin
// and end update (they take the camera frame raster's sub-raster offset); the
// plain primitive also draws outside them, into the current raster context.
// Main thread, or the loading-screen thread on a multithreaded device.

#include <cstdint>

// 28 bytes, the layout the device's 2D vertex declaration reads.
struct GfxIm2DVertex {
  float m_fX;  // screen pixels
  float m_fY;
  float m_fZ;
  float m_fRecipW;
  std::uint32_t m_u32Colour;  // A8R8G8B8
  float m_fU;
  float m_fV;
};
static_assert(sizeof(GfxIm2DVertex) == 28, "the 2D vertex is 28 bytes");

// Primitive types of immediate mode (2D and 3D).
enum GfxPrimitiveType : std::int32_t {
  kGfxPrimitiveNone = 0,
  kGfxPrimitiveLineList = 1,
  kGfxPrimitivePolyLine = 2,
  kGfxPrimitiveTriList = 3,
  kGfxPrimitiveTriStrip = 4,
  kGfxPrimitiveTriFan = 5,
  kGfxPrimitivePointList = 6,
};

// Through the open engine's device record; 0 when the device has no 2D
// immediate mode or refused.
std::int32_t GfxIm2DRenderLine(GfxIm2DVertex* vertices, std::int32_t count, std::int32_t i1, std::int32_t i2);
std::int32_t GfxIm2DRenderTriangle(GfxIm2DVertex* vertices, std::int32_t count, std::int32_t i1, std::int32_t i2,
                                   std::int32_t i3);
std::int32_t GfxIm2DRenderPrimitive(std::int32_t type, GfxIm2DVertex* vertices, std::int32_t count);
std::int32_t GfxIm2DRenderIndexedPrimitive(std::int32_t type, GfxIm2DVertex* vertices, std::int32_t vertexCount,
                                           std::uint16_t* indices, std::int32_t indexCount);
