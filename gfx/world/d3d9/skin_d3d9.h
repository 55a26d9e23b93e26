#pragma once
// The Direct3D 9 side of skinning: the two skin pipelines the skin plugin
// hands to skinned atomics (1 generic, 2 material effects), made at the
// plugin's first open, and the processor blend family with its palette
// builders. Rendering thread only.
//
//   GfxEngineInit(...); GfxWorldPluginAttach(); GfxMaterialEffectsPluginAttach();
//   GfxSkinPluginAttach(); GfxAnimHierarchyPluginAttach();  // then the toolkit

#include <cstdint>

struct GfxAtomic;
struct GfxMatrix;
struct GfxPipeline;
struct GfxPipelineNode;
struct GfxPipelineNodeParam;

namespace d3d9 {
struct D3DCAPS9;
}

// What the device allows skinning, read when the generic pipeline is made.
struct GfxSkinDeviceCaps {
  bool m_bHardwareTnL;
  bool m_bVertexShaders;                  // hardware T&L and vs/ps versions of at least 1.1
  std::uint32_t m_u32MaxConstants;        // vertex-shader constants, 0 without vertex shaders
  std::uint32_t m_u32MaxVertexShaderBones;  // (constants - 12) / 3: 81 on a 256-constant device
};
GfxSkinDeviceCaps GfxSkinReadDeviceCaps(const d3d9::D3DCAPS9& caps);
const GfxSkinDeviceCaps& GfxSkinGetDeviceCaps();
// Hardware T&L, vertex shaders, a skinned geometry whose vertex-shader bone
// count is within the device's bones.
bool GfxSkinUseVertexShader(const GfxAtomic* atomic);

GfxPipeline* GfxSkinCreateGenericPipeline();
GfxPipeline* GfxSkinCreateMatFxPipeline();
// Bit 0 the generic pipeline, bit 1 the material-effects one; 1 when every
// requested pipeline was made. Each lands in the plugin's pipeline table.
std::int32_t GfxSkinCreatePipelines(std::uint32_t mask);
void GfxSkinDestroyPipelines();

// The node "nodeD3D9SkinAtomicAllInOne", once per atomic drawn: instances
// the atomic, skins it on the processor when its geometry is skinned and it
// has a hierarchy (undeformed without one), and draws it through the
// fixed-function callbacks. 0 when the data or a buffer lock fails (nothing
// drawn this frame).
std::int32_t GfxSkinNodeAllInOne(GfxPipelineNode* node, const GfxPipelineNodeParam* params);
std::int32_t GfxSkinNodeInit(GfxPipelineNode* node);       // generic: the default mesh renderer
std::int32_t GfxSkinMatFxNodeInit(GfxPipelineNode* node);  // meshes drawn by their material effects
// NORMALIZENORMALS for a skinned atomic: on under lighting with hardware
// T&L; without it, on unless the world matrix is flagged identity or
// orthonormal or each axis' squared length lies within 0.9 to 1.1.
bool GfxSkinNormalizeNormals(bool lighting, bool hardwareTnL, const GfxMatrix* world);

// One bone's 3 x 4 transposed palette entry: rows of x, y and z
// coefficients, translation last.
struct GfxSkinMatrix3x4 {
  float m_fRow[3][4];
};

// Processor blend family. A vertex whose first weight is 1 or more follows
// its first bone alone; otherwise weights 0 and 1 count, weight 2 when above
// 0 and weight 3 only when weights 2 and 3 are both above 0. Positions and
// normals are packed 3-float inputs; outputs are spaced by stride bytes;
// normals (when outNormals is given) use the rotation only and are not
// renormalised. The SSE members blend the weighted 4x4 palette matrices
// (fourth word of each row zero) and transform once; the scalar members
// transform by each 3 x 4 entry and accumulate. Same formulas, both kept: the
// driver's processor flag chooses.
struct GfxSkinBlendArgs {
  std::int32_t m_i32NumVertices;
  const float* m_pWeights;            // four a vertex
  const std::uint32_t* m_pBoneIndices;  // byte k: bone of weight k
  const float* m_pInPositions;
  const float* m_pInNormals;  // null: no normals
  void* m_pOutPositions;
  void* m_pOutNormals;  // null: no normals
  std::int32_t m_i32Stride;
  std::uint32_t m_u32RigidBone;  // the single used bone (rigid members)
};
void GfxSkinTransformVerticesSSE(const GfxSkinBlendArgs& args, const GfxMatrix* palette);
void GfxSkinBlend2SSE(const GfxSkinBlendArgs& args, const GfxMatrix* palette);
void GfxSkinBlend1SSE(const GfxSkinBlendArgs& args, const GfxMatrix* palette);
void GfxSkinRigidSSE(const GfxSkinBlendArgs& args, const GfxMatrix* palette);
void GfxSkinBlend4(const GfxSkinBlendArgs& args, const GfxSkinMatrix3x4* palette);
void GfxSkinBlend2(const GfxSkinBlendArgs& args, const GfxSkinMatrix3x4* palette);
void GfxSkinBlend1(const GfxSkinBlendArgs& args, const GfxSkinMatrix3x4* palette);
void GfxSkinRigid(const GfxSkinBlendArgs& args, const GfxSkinMatrix3x4* palette);

// The 3 x 4 transposed form of a row-vector matrix.
void GfxSkinMultiply3x4(GfxSkinMatrix3x4* out, const GfxMatrix& m);

// Palettes, built per hierarchy node below the smallest of the node count,
// the skin's bone count and the palette's 256 entries. Cached: the same
// hierarchy, stamp and atomic frame reuse the palette. The processor paths
// stamp with the render-frame counter, the vertex-shader path with its
// complement, so the two layouts never share a key. Null (count 0) when the
// atomic has no skin or no hierarchy.
GfxMatrix* GfxSkinBuildPaletteSSE(GfxAtomic* atomic, std::uint16_t frameCounter, std::int32_t* count);
GfxSkinMatrix3x4* GfxSkinBuildPaletteX87(GfxAtomic* atomic, std::uint16_t frameCounter, std::int32_t* count);
// Three float4 registers a node: the first three columns of the product, each
// as (x, y, z, translation); the inverse world is the atomic's, which is the
// shader world matrix the vertex-shader atomic sets.
const float* GfxSkinBuildPaletteVS(GfxAtomic* atomic, std::uint16_t frameCounter, std::int32_t* count);
// Palette computations so far (how often the cache missed).
std::uint32_t GfxSkinPaletteBuildCount();
