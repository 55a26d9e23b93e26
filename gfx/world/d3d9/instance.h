#pragma once
// Direct3D 9 instancing of atomics and world sectors: the index buffer,
// vertex streams and declaration built once per geometry or sector and kept
// (in the resources arena, or in plain memory when permanent) while its mesh
// header is unchanged, and the nodes and callbacks that draw from them.
// Rendering thread only.
//
// Flow of one atomic through a pipeline node:
//   instanced data valid? (serial) -> reinstance what the lock word names,
//   else create (index buffer, streams through the instance callback)
//   -> lighting -> world matrix -> render (per mesh: material, texture, draw)

#include <cstdint>

#include "gfx/core/resources.h"

namespace d3d9 {
class IDirect3DIndexBuffer9;
class IDirect3DVertexBuffer9;
class IDirect3DVertexDeclaration9;
class IDirect3DVertexShader9;
}  // namespace d3d9

struct GfxAtomic;
struct GfxGeometry;
struct GfxMaterial;
struct GfxMeshHeader;
struct GfxPipeline;
struct GfxPipelineNode;
struct GfxPipelineNodeParam;
struct GfxNodeDefinition;
struct GfxWorldSector;

// Object types handed to instancing and render callbacks.
inline constexpr std::int32_t kGfxD3D9ObjectAtomic = 1;
inline constexpr std::int32_t kGfxD3D9ObjectGeometry = 8;
inline constexpr std::int32_t kGfxD3D9ObjectWorldSector = 255;

struct GfxD3D9InstancedStream {
  d3d9::IDirect3DVertexBuffer9* m_pVertexBuffer;
  std::uint32_t m_u32Offset;  // bytes into the buffer
  std::uint32_t m_u32Stride;
  std::uint16_t m_u16LockBits;  // geometry lock bits of the elements it holds
  std::uint8_t m_u8SharedStatic;  // 1: region of a shared static buffer; 0: dynamic buffer
  std::uint8_t m_u8KeepBuffer;    // 1: not given back at destruction
};

struct GfxD3D9InstancedMesh {
  std::uint32_t m_u32NumIndices;
  std::uint32_t m_u32MinVertex;
  GfxMaterial* m_pMaterial;
  std::uint32_t m_u32VertexAlpha;  // some prelit colour of the mesh has alpha below 255
  d3d9::IDirect3DVertexShader9* m_pVertexShader;  // while the mesh is drawn (vertex-shader path)
  std::uint32_t m_u32BaseIndex;  // base vertex index
  std::uint32_t m_u32NumVertices;
  std::uint32_t m_u32StartIndex;
  std::uint32_t m_u32NumPrimitives;
};

struct GfxD3D9InstancedHeader {
  std::uint32_t m_u32SerialNumber;
  std::uint32_t m_u32NumMeshes;
  d3d9::IDirect3DIndexBuffer9* m_pIndexBuffer;  // 16-bit indices; null when unindexed
  std::uint32_t m_u32PrimType;
  GfxD3D9InstancedStream m_Streams[2];
  std::uint32_t m_u32UseOffsets;  // stream 1 sits at an offset SetStreamSource passes
  d3d9::IDirect3DVertexDeclaration9* m_pVertexDeclaration;
  std::uint32_t m_u32TotalNumIndex;
  std::uint32_t m_u32TotalNumVertex;
  // Who the data belongs to: the atomic, geometry or sector it was made for.
  void* m_pOwner;
  std::int32_t m_i32OwnerType;
};

inline GfxD3D9InstancedMesh* GfxD3D9InstancedMeshes(GfxD3D9InstancedHeader* header) {
  return reinterpret_cast<GfxD3D9InstancedMesh*>(header + 1);
}
inline GfxD3D9InstancedHeader* GfxD3D9InstancedDataHeader(GfxResEntry* entry) {
  return static_cast<GfxD3D9InstancedHeader*>(GfxResEntryData(entry));
}

using GfxD3D9InstanceCallback = std::int32_t (*)(void* object, GfxD3D9InstancedHeader* header,
                                                 std::int32_t reinstance);
using GfxD3D9ReinstanceCallback = std::int32_t (*)(void* object, GfxResEntry* data,
                                                   GfxD3D9InstanceCallback instance);
using GfxD3D9LightingCallback = void (*)(void* object);
using GfxD3D9RenderCallback = void (*)(GfxResEntry* data, void* object, std::int32_t type, std::uint32_t flags);

// Private data of the fixed-function nodes.
struct GfxD3D9AllInOneCallbacks {
  GfxD3D9InstanceCallback m_pfnInstance;
  GfxD3D9ReinstanceCallback m_pfnReinstance;
  GfxD3D9LightingCallback m_pfnLighting;
  GfxD3D9RenderCallback m_pfnRender;
};

// Data: one block of entry, header and meshes; in the arena (owner cleared
// on eviction) or, permanent, in plain memory. Null (nothing left behind)
// when memory, the index buffer or the instance callback fails.
GfxResEntry* GfxD3D9InstancedDataCreate(void* object, void* owner, std::int32_t type, GfxResEntry** where,
                                        GfxMeshHeader* header, GfxD3D9InstanceCallback instance,
                                        std::uint32_t permanent);
void GfxD3D9InstancedDataDestroy(GfxResEntry* entry);
// Frees the data wherever it lives (arena or permanent memory).
void GfxD3D9InstancedDataFree(GfxResEntry* entry);

// Makes sure the atomic's instanced data matches its mesh header: kept and
// marked used, re-instanced where the lock word says so, or made anew. Null
// when it cannot be had (the atomic is not drawn this time).
GfxResEntry* GfxD3D9AtomicInstancedData(GfxAtomic* atomic, GfxD3D9InstanceCallback instance,
                                        GfxD3D9ReinstanceCallback reinstance);
std::int32_t GfxD3D9AtomicInstanceCallback(void* atomic, GfxD3D9InstancedHeader* header, std::int32_t reinstance);
std::int32_t GfxD3D9AtomicReinstanceCallback(void* atomic, GfxResEntry* data, GfxD3D9InstanceCallback instance);
void GfxD3D9DefaultRenderCallback(GfxResEntry* data, void* object, std::int32_t type, std::uint32_t flags);
void GfxD3D9AtomicLightingCallback(void* atomic);
void GfxD3D9WorldSectorLightingCallback(void* sector);
void GfxD3D9SetClipping(void* object, std::int32_t type);

// Sets up a mesh's draw: DrawIndexedPrimitive or DrawPrimitive as the data
// says (render states flushed first).
void GfxD3D9DrawMesh(const GfxD3D9InstancedHeader* header, const GfxD3D9InstancedMesh* mesh);
// Index buffer, streams and declaration of the data, each sent when it
// differs from the shadowed one.
void GfxD3D9SetInstancedBuffers(const GfxD3D9InstancedHeader* header);

// Node definitions, pipelines and the world layer's driver side.
GfxNodeDefinition* GfxD3D9GetAtomicAllInOneNode();
GfxNodeDefinition* GfxD3D9GetVertexShaderAtomicAllInOneNode();
GfxNodeDefinition* GfxD3D9GetWorldSectorAllInOneNode();
GfxNodeDefinition* GfxD3D9GetVertexShaderWorldSectorAllInOneNode();
void GfxD3D9AllInOneSetInstanceCallback(GfxPipelineNode* node, GfxD3D9InstanceCallback callback);
GfxD3D9InstanceCallback GfxD3D9AllInOneGetInstanceCallback(GfxPipelineNode* node);
void GfxD3D9AllInOneSetRenderCallback(GfxPipelineNode* node, GfxD3D9RenderCallback callback);

std::int32_t GfxD3D9CreateAtomicPipeline();
void GfxD3D9DestroyAtomicPipeline();
std::int32_t GfxD3D9CreateWorldSectorPipeline();
void GfxD3D9DestroyWorldSectorPipeline();
// Both pipelines, or neither (false).
bool GfxD3D9WorldPipelinesOpen();
void GfxD3D9WorldPipelinesClose();

// Sector instancing and the vertex-shader sector node's body.
std::int32_t GfxD3D9WorldSectorInstance(void* sector, GfxD3D9InstancedHeader* header, std::int32_t reinstance);
std::int32_t GfxD3D9VertexShaderWorldSectorNodeBody(GfxPipelineNode* node, const GfxPipelineNodeParam* params);
