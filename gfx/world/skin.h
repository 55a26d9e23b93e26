#pragma once
// Skinning (geometry, atomic and engine plugin 0x116). A geometry may carry a
// GfxSkin: per-vertex bone weights and bone indices plus one skin-to-bone
// matrix per bone; an atomic names the animation hierarchy whose node
// matrices deform its skinned geometry. The skin travels in the geometry's
// extension chunk; an older layout in the atomic's extension chunk is still
// read. The plugin never owns the hierarchy. Not thread-safe.
//
// Ownership: a skin attached to a geometry lives until the geometry is
// destroyed (or another skin is attached); a copied geometry is rigid.

#include <cstdint>

struct GfxAnimHierarchy;
struct GfxAtomic;
struct GfxGeometry;
struct GfxMatrix;
struct GfxPipeline;

inline constexpr std::int32_t kGfxPluginSkin = 0x116;
inline constexpr std::uint32_t kGfxSkinDataHint = 0x30116;
inline constexpr std::uint32_t kGfxSkinGlobalHint = 0x40116;
inline constexpr std::int32_t kGfxSkinMaxBones = 255;  // the stream stores the bone count in one byte
inline constexpr std::int32_t kGfxSkinPaletteSize = 256;
inline constexpr std::int32_t kGfxSkinMaxWeights = 4;

struct GfxSkinSplitData {
  std::uint32_t m_u32BoneLimit;  // most bones any mesh of the split geometry uses
  std::uint32_t m_u32NumMeshes;  // meshes with a run range; 0: not split
  std::uint32_t m_u32NumRuns;
  std::uint8_t* m_pBlock;     // bone remap table (one byte a bone), mesh runs, runs
  std::uint8_t* m_pMeshRuns;  // per mesh {first run, run count}, inside m_pBlock
  std::uint8_t* m_pRuns;      // per run {first bone, bone count}, inside m_pBlock
};

struct GfxSkin {
  std::uint32_t m_u32NumBones;
  std::uint32_t m_u32NumUsedBones;
  std::uint8_t* m_pUsedBones;
  GfxMatrix* m_pSkinToBoneMatrices;  // m_u32NumBones, 16-byte aligned
  std::uint32_t m_u32MaxWeights;     // 1..4
  std::uint32_t* m_pBoneIndices;     // one word a vertex; byte k (lowest first) is the bone of weight k
  float* m_pWeights;                 // four a vertex
  std::uint32_t m_u32NumVertexShaderBones;
  std::uint32_t m_u32UseVertexShader;
  GfxSkinSplitData m_SplitData;
  void* m_pDataBlock;  // one zero-filled block: used bones, matrices, indices, weights
  // Vertices the arrays hold; a skin attaches only to a geometry with as many.
  std::uint32_t m_u32NumVertices;
};

// Skin pipeline ids (the atomic's type picks one): 1 generic, 2 material
// effects; 3 asks for an engine plugin the program never registers.
inline constexpr std::int32_t kGfxSkinPipelineGeneric = 1;
inline constexpr std::int32_t kGfxSkinPipelineMatFx = 2;
inline constexpr std::int32_t kGfxSkinPipelineTypeExtra = 3;
inline constexpr std::int32_t kGfxSkinExtraPluginId = 0x12E;
inline constexpr std::uint32_t kGfxSkinPipelineBitGeneric = 0x1;
inline constexpr std::uint32_t kGfxSkinPipelineBitMatFx = 0x2;
inline constexpr std::uint32_t kGfxSkinPipelineBitExtra = 0x4;  // nothing is created for it

// What the device side installs (gfx/world/d3d9/skin_d3d9.h attaches the
// plugin with it): the pipelines its mask asks for at the plugin's first open
// (stored with GfxSkinSetPipeline; 0 when one failed) and their end at the
// last close.
struct GfxSkinDriver {
  std::int32_t (*m_pfnCreatePipelines)(std::uint32_t mask);
  void (*m_pfnDestroyPipelines)();
};

// Registers, in order, the engine part, the atomic part and its stream, the
// atomic's always and rights callbacks, the geometry part and its stream.
// Answers 1, or 0 when a registration fails. Call between engine init and
// open (GfxSkinPluginAttach does).
std::int32_t GfxSkinRegisterParts(const GfxSkinDriver& driver);
// The plugin with the Direct3D 9 pipelines (gfx/world/d3d9/skin_plugin.cpp).
std::int32_t GfxSkinPluginAttach();

// Chooses the atomic's skin pipeline: type 2 needs the material-effects
// plugin and type 3 the engine plugin 0x12E; without it the type becomes 1.
GfxAtomic* GfxSkinAtomicSetType(GfxAtomic* atomic, std::int32_t type);
// The material-effects skin pipeline for type 2, the generic one otherwise.
GfxAtomic* GfxSkinAtomicSetPipeline(GfxAtomic* atomic, std::int32_t type);
// Pipeline 1 or 2, or null (not created, or another id).
GfxPipeline* GfxSkinGetPipeline(std::int32_t id);
// The driver's way into the pipeline table (ids 0..3).
void GfxSkinSetPipeline(std::int32_t id, GfxPipeline* pipeline);

GfxAtomic* GfxSkinAtomicSetHierarchy(GfxAtomic* atomic, GfxAnimHierarchy* hierarchy);
GfxAnimHierarchy* GfxSkinAtomicGetHierarchy(const GfxAtomic* atomic);
GfxSkin* GfxSkinGeometryGetSkin(const GfxGeometry* geometry);
// Attaches the skin (null: makes the geometry rigid), destroying a skin it
// had. The vertex counts must agree, else null (error recorded) and nothing
// changes. A geometry that is not pre-instanced gets its weights sorted.
GfxGeometry* GfxSkinGeometrySetSkin(GfxGeometry* geometry, GfxSkin* skin);

// A skin of numVertices vertices over numBones bones (0..255) from four
// weights and one index word a vertex and one skin-to-bone matrix a bone.
// The maximum weights and the used-bone list are derived. Null (error
// recorded) when a bone with a non-zero weight is out of range or memory
// runs out. The engine must be open.
GfxSkin* GfxSkinCreate(std::int32_t numVertices, std::int32_t numBones, const float* weights,
                       const std::uint32_t* boneIndices, const GfxMatrix* skinToBoneMatrices);
// Frees a skin that no geometry holds.
void GfxSkinDestroy(GfxSkin* skin);

inline const float* GfxSkinGetVertexWeights(const GfxSkin* skin) { return skin->m_pWeights; }
inline const std::uint32_t* GfxSkinGetVertexBoneIndices(const GfxSkin* skin) { return skin->m_pBoneIndices; }
inline const GfxMatrix* GfxSkinGetSkinToBoneMatrices(const GfxSkin* skin) { return skin->m_pSkinToBoneMatrices; }

// Lays out the data block for numBones matrices, numUsedBones used bones and
// numVertices vertices and copies in each array given. Answers 1, or 0 when
// the allocation fails.
std::int32_t GfxSkinAllocateData(GfxSkin* skin, std::uint32_t numBones, std::uint32_t numUsedBones,
                                 std::uint32_t numVertices, const std::uint8_t* usedBones, const float* weights,
                                 const std::uint32_t* boneIndices, const GfxMatrix* matrices);
// Appends, in vertex order, each bone that carries a non-zero weight below the
// skin's maximum weights, once. The list must have room for every bone.
void GfxSkinFindUsedBones(const GfxSkin* skin, const std::uint32_t* boneIndices, const float* weights,
                          std::uint8_t* usedBones, std::uint32_t* numUsedBones, std::uint32_t numVertices);
// Per vertex whose first weight is below 1: weights into decreasing order,
// index bytes moved along. Then the used-bone list into increasing order.
void GfxSkinSortWeights(GfxSkin* skin);
void GfxSkinSplitDataFree(GfxSkin* skin);

// Blends positions (and normals when outNormals is given; rotation only, not
// renormalised) of packed 3-float input vertices into outputs spaced by
// stride bytes. A vertex whose first weight is not above 0 is left as it is.
void GfxSkinTransformVertices(std::int32_t numVertices, const float* weights, const std::uint32_t* boneIndices,
                              const GfxMatrix* matrices, void* outPositions, const float* inPositions,
                              void* outNormals, const float* inNormals, std::int32_t stride);

// One matrix per hierarchy node (at most the skin's bone count and capacity):
// skin-to-bone x node matrix, then x inverse of the atomic's world matrix
// unless the hierarchy's matrices are local to its owner. A hierarchy that
// writes straight into frames uses each node frame's world matrix. Answers the
// number of matrices written, or -1 when the atomic has no skinned geometry or
// no hierarchy.
std::int32_t GfxSkinBuildMatrices(GfxAtomic* atomic, GfxMatrix* out, std::int32_t capacity);
// The plugin's palette of kGfxSkinPaletteSize matrices filled by
// GfxSkinBuildMatrices; null while the engine is closed.
GfxMatrix* GfxSkinUpdatePalette(GfxAtomic* atomic, std::int32_t* count);
// The plugin's palette storage as it stands (no rebuild); null while closed.
GfxMatrix* GfxSkinUpdatePaletteStorage();
