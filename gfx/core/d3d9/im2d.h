#pragma once
// The driver's 2D immediate mode: the four 2D functions of the device record.
//
// Vertices go either into the driver's own 256 KB vertex buffer (devices
// without hardware transform and lighting that have more than 8 MB of
// texture memory) or into the dynamic vertex buffers (buffer.h). Indexed
// calls with more indices than vertices use a 10,000-index buffer; others are
// expanded into plain vertices. A call whose vertices do not fit the own
// buffer in one piece is drawn in several pieces that each fit.
//
// Open at device start and after every reset, closed before every reset and
// at stop. All functions take the device lock.

#include <cstdint>

struct GfxIm2DVertex;

inline constexpr std::uint32_t kGfxD3D9Im2DOwnBufferBytes = 0x40000;
inline constexpr std::uint32_t kGfxD3D9Im2DOwnBufferVertices = kGfxD3D9Im2DOwnBufferBytes / 28;  // 9,362
inline constexpr std::uint32_t kGfxD3D9Im2DMaxIndices = 10000;

bool GfxD3D9Im2DOpen();
void GfxD3D9Im2DClose();

std::int32_t GfxD3D9Im2DRenderLine(GfxIm2DVertex* vertices, std::int32_t count, std::int32_t i1, std::int32_t i2);
std::int32_t GfxD3D9Im2DRenderTriangle(GfxIm2DVertex* vertices, std::int32_t count, std::int32_t i1, std::int32_t i2,
                                       std::int32_t i3);
std::int32_t GfxD3D9Im2DRenderPrimitive(std::int32_t type, GfxIm2DVertex* vertices, std::int32_t count);
std::int32_t GfxD3D9Im2DRenderIndexedPrimitive(std::int32_t type, GfxIm2DVertex* vertices, std::int32_t vertexCount,
                                               std::uint16_t* indices, std::int32_t indexCount);

// Primitive count of n vertices or indices for an engine primitive type
// (1 line list .. 5 triangle fan); 0 for other types.
std::uint32_t GfxD3D9PrimitiveCount(std::int32_t type, std::uint32_t n);

// State for tests.
struct GfxD3D9Im2DState {
  bool m_bOwnBuffer;
  std::uint32_t m_u32NextVertex;  // of the own buffer
  std::uint32_t m_u32NextIndex;
};
GfxD3D9Im2DState GfxD3D9Im2DGetState();
