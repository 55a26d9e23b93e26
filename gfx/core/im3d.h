#pragma once
// 3D immediate mode (core module 0x40A): world-space vertices drawn through
// two kinds of pipeline, a transform pipeline that takes the batch and a
// render pipeline per primitive type that draws it.
//
//   GfxIm3DTransform(vertices, count, &world, kGfxIm3DTextured);  // opens the batch
//   GfxIm3DRenderIndexedPrimitive(kGfxPrimitiveTriList, indices, 36);
//   GfxIm3DRenderPrimitive(kGfxPrimitiveLineList);                 // the batch again, unindexed
//   GfxIm3DEnd();                                                  // closes it
//
// The default pipelines are single nodes that the device supplies (its
// instance node and its submit node) and are built when the module opens;
// callers may install their own per type. A device without 3D immediate mode
// leaves the module without pipelines: every transform then answers null.
// The vertices stay the caller's and must live until the batch ends. Main
// thread only.

#include <cstdint>

#include "gfx/core/math_types.h"

struct GfxNodeDefinition;
struct GfxPipeline;

// 36 bytes.
struct GfxIm3DVertex {
  GfxV3d m_Position;
  GfxV3d m_Normal;
  std::uint32_t m_u32Colour;  // A8R8G8B8
  float m_fU;
  float m_fV;
};
static_assert(sizeof(GfxIm3DVertex) == 36, "the 3D immediate vertex is 36 bytes");

// Transform flags.
inline constexpr std::uint32_t kGfxIm3DTextured = 0x1;
inline constexpr std::uint32_t kGfxIm3DAllOpaque = 0x2;
inline constexpr std::uint32_t kGfxIm3DNoClip = 0x4;
inline constexpr std::uint32_t kGfxIm3DTransformSet = 0x18;  // or-ed in by the transform

inline constexpr std::int32_t kGfxIm3DMaxVertices = 65535;
inline constexpr std::int32_t kGfxIm3DPrimitiveTypes = 6;

// Errors of the module (module id 0x40A).
inline constexpr std::int32_t kGfxIm3DErrorNoBatch = 35;
inline constexpr std::int32_t kGfxIm3DErrorBadPrimitive = 37;
inline constexpr std::int32_t kGfxIm3DErrorTooManyVertices = 50;

// The open batch with its render request: what the pipelines are executed on.
struct GfxIm3DBatch {
  std::uint16_t m_u16NumVertices;
  GfxIm3DVertex* m_pVertices;  // null: no batch open
  std::int32_t m_i32Stride;
  std::uint32_t m_u32Flags;
  const GfxMatrix* m_pMatrix;  // null: identity
  GfxPipeline* m_pRenderPipeline;
  std::int32_t m_i32PrimitiveType;
  std::uint16_t* m_pIndices;  // null: unindexed
  std::int32_t m_i32NumIndices;  // index count, or the vertex count when unindexed
};

// What the device contributes: its two node definitions and the set-up of
// its immediate-mode buffers (run after the default pipelines are built,
// undone first at close).
struct GfxIm3DDevice {
  GfxNodeDefinition* (*m_pfnGetInstanceNode)();
  GfxNodeDefinition* (*m_pfnGetSubmitNode)();
  bool (*m_pfnOpen)();
  void (*m_pfnClose)();
};

GfxIm3DVertex* GfxIm3DTransform(GfxIm3DVertex* vertices, std::int32_t count, const GfxMatrix* matrix,
                                std::uint32_t flags);
std::int32_t GfxIm3DEnd();
std::int32_t GfxIm3DRenderIndexedPrimitive(std::int32_t type, std::uint16_t* indices, std::int32_t count);
std::int32_t GfxIm3DRenderPrimitive(std::int32_t type);
// Null restores the default; answers the pipeline now in use.
GfxPipeline* GfxIm3DSetTransformPipeline(GfxPipeline* pipeline);
GfxPipeline* GfxIm3DGetTransformPipeline();
// Types 1-6; null restores the type's default. Other types record 37 and
// answer null.
GfxPipeline* GfxIm3DSetRenderPipeline(GfxPipeline* pipeline, std::int32_t type);
GfxPipeline* GfxIm3DGetRenderPipeline(std::int32_t type);
