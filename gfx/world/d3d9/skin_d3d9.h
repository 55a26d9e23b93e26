#pragma once
// The Direct3D 9 side of skinning: the two skin pipelines the skin plugin
// hands to skinned atomics (1 generic, 2 material effects), made at the
// plugin's first open, and the processor blend family with its palette
// builders. Rendering thread only.
//
//   GfxEngineInit(...); GfxWorldPluginAttach(); GfxMaterialEffectsPluginAttach();
//   GfxSkinPluginAttach(); GfxAnimHierarchyPluginAttach();  // then the toolkit

#include <cstdint>

#include "gfx/core/resources.h"
#include "gfx/world/d3d9/instance.h"
#include "gfx/world/d3d9/vertex_shader.h"

struct GfxAnimHierarchy;
struct GfxAtomic;
struct GfxMatrix;
struct GfxPipeline;
struct GfxPipelineNode;
struct GfxPipelineNodeParam;
struct GfxSkin;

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
// The skinned vertices live in the instance's own static region: the shader
// path, a device without hardware T&L, or a mesh with a bump-mapping effect.
bool GfxSkinUseOwnVertexBuffer(const GfxAtomic* atomic, const GfxD3D9InstancedHeader* header);

// The node's private data: nine callbacks, fixed-function first. A device
// that cannot skin in vertex shaders keeps the first four and has the last
// five cleared.
struct GfxSkinNodeCallbacks;
using GfxSkinVSBeginCallback = void (*)(GfxAtomic* atomic, const GfxSkinNodeCallbacks* callbacks);
using GfxSkinVSRenderMeshCallback = void (*)(GfxAtomic* atomic, GfxD3D9InstancedMesh* mesh,
                                             const GfxSkinNodeCallbacks* callbacks,
                                             GfxVertexShaderRegisters* registers);
using GfxSkinVSDescriptorCallback = GfxVertexShaderDescriptor (*)(const GfxAtomic* atomic);
using GfxSkinVSLightingCallback = float* (*)(void* object, std::int32_t type, float* constants,
                                             GfxVertexShaderDescriptor* descriptor);
using GfxSkinVSGetShaderCallback = d3d9::IDirect3DVertexShader9* (*)(const GfxMaterial* material,
                                                                    GfxVertexShaderDescriptor descriptor,
                                                                    GfxVertexShaderRegisters* registers);
using GfxSkinVSMeshDrawCallback = void (*)(GfxD3D9InstancedHeader* header, GfxD3D9InstancedMesh* mesh,
                                           const GfxVertexShaderRegisters* registers);
using GfxSkinVSEndCallback = void (*)(GfxAtomic* atomic);
struct GfxSkinNodeCallbacks {
  GfxD3D9RenderCallback m_pfnRender;             // fixed-function meshes
  GfxD3D9LightingCallback m_pfnLighting;         // fixed-function lights
  GfxSkinVSBeginCallback m_pfnVSBegin;
  GfxSkinVSRenderMeshCallback m_pfnVSRenderMesh;  // per-mesh set-up
  GfxSkinVSDescriptorCallback m_pfnDescriptor;
  GfxSkinVSLightingCallback m_pfnVSLighting;     // light constants from c4
  GfxSkinVSGetShaderCallback m_pfnGetShader;
  GfxSkinVSMeshDrawCallback m_pfnMeshDraw;
  GfxSkinVSEndCallback m_pfnVSEnd;
};

GfxPipeline* GfxSkinCreateGenericPipeline();
GfxPipeline* GfxSkinCreateMatFxPipeline();
// Bit 0 the generic pipeline, bit 1 the material-effects one; 1 when every
// requested pipeline was made. Each lands in the plugin's pipeline table.
std::int32_t GfxSkinCreatePipelines(std::uint32_t mask);
void GfxSkinDestroyPipelines();

// The node "nodeD3D9SkinAtomicAllInOne", once per atomic drawn: instances
// the atomic, skins it on the processor when its geometry is skinned, not
// for the shader path and it has a hierarchy, and draws it through the
// vertex-shader callbacks (skinned for the shader, with a hierarchy) or the
// fixed-function ones (undeformed without a hierarchy). 0 when the data or a
// buffer lock fails (nothing drawn this frame).
std::int32_t GfxSkinNodeAllInOne(GfxPipelineNode* node, const GfxPipelineNodeParam* params);
std::int32_t GfxSkinNodeInit(GfxPipelineNode* node);       // generic: the default mesh renderer
std::int32_t GfxSkinMatFxNodeInit(GfxPipelineNode* node);  // meshes drawn by their material effects
GfxSkinNodeCallbacks* GfxSkinNodeGetCallbacks(GfxPipelineNode* node);
// Instancing of a skinned atomic, once per instance owner (the geometry when
// it has one morph target, else the atomic): indices, meshes, the skin's
// vertex-shader bones and path, the streams and their contents. Null (nothing
// left behind) when memory or a buffer fails.
GfxResEntry* GfxSkinInstance(GfxAtomic* atomic, void* owner, std::int32_t ownerType, GfxResEntry** where);
// Gives back the streams' buffers and lays them out anew for the skin's path;
// false when a buffer or the declaration cannot be had.
bool GfxSkinCreateVertexStreams(GfxAtomic* atomic, GfxD3D9InstancedHeader* header, bool hasHierarchy);
// Writes the elements the geometry lock bits of mask name (0xFFF all) into
// the streams that hold them; false when a lock fails.
bool GfxSkinFillVertexStreams(GfxAtomic* atomic, GfxD3D9InstancedHeader* header, const GfxAnimHierarchy* hierarchy,
                              std::uint32_t mask);
// The blend-index table: bone number to the register of its first row,
// counted from the first bone register (3 x palette entry), 0 for every bone
// not listed. False when some entry would not fit a byte (a split skin whose
// remap values reach 85 or more): such a skin is skinned on the processor.
bool GfxSkinBuildBlendIndexTable(const GfxSkin* skin, std::int32_t numNodes, std::uint32_t maxBones,
                                 std::uint8_t table[256]);
// A stream the node writes through the dynamic ring each frame: no buffer of
// its own, the ring's buffer kept while drawn.
inline bool GfxSkinStreamUsesRing(const GfxD3D9InstancedStream& stream) {
  return stream.m_u8SharedStatic == 0 && stream.m_u8KeepBuffer != 0;
}

// The vertex-shader atomic and its callbacks.
void GfxSkinRenderVertexShader(GfxAtomic* atomic, GfxD3D9InstancedHeader* header,
                               const GfxSkinNodeCallbacks* callbacks);
void GfxSkinRenderFixedFunction(GfxAtomic* atomic, GfxResEntry* data, const GfxSkinNodeCallbacks* callbacks);
void GfxSkinVSBegin(GfxAtomic* atomic, const GfxSkinNodeCallbacks* callbacks);
void GfxSkinVSRenderMesh(GfxAtomic* atomic, GfxD3D9InstancedMesh* mesh, const GfxSkinNodeCallbacks* callbacks,
                         GfxVertexShaderRegisters* registers);
GfxVertexShaderDescriptor GfxSkinVSBuildDescriptor(const GfxAtomic* atomic);
// Drops one light (spot, else point, else directional) or else the fog;
// false when there is nothing left to drop.
bool GfxSkinVSDropOne(GfxVertexShaderDescriptor* descriptor);
// Per-atomic caches of the shader path, for tests.
struct GfxSkinVSCaches {
  float m_fAmbient;
  float m_fDiffuse;
  std::uint8_t m_u8MaterialColourRegister;
  std::uint8_t m_u8BoneRegister;
  std::uint8_t m_u8FogRegister;
  std::uint32_t m_u32MaterialColour;
};
const GfxSkinVSCaches& GfxSkinVSGetCaches();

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
