/*
 * Builds and draws the Direct3D 9 instanced data of world sectors. The instancing function chooses
 * a vertex layout from the current world's flags, takes a region of a shared static vertex buffer
 * and fills it from the sector's arrays. The pipeline node body decides whether a sector's
 * existing entry can still be used, has a new one made through its instance callback if not, and
 * then draws mesh by mesh. Both ask GfxWorldGetCurrent for the world, so the sector's own world
 * has to be current when they run.
 */
#include <cstddef>
#include <vector>

#include "gfx/core/d3d9/buffer.h"
#include "gfx/core/d3d9/driver.h"
#include "gfx/core/d3d9/raster.h"
#include "gfx/core/d3d9/render_state.h"
#include "gfx/core/engine.h"
#include "gfx/core/pipeline.h"
#include "gfx/world/d3d9/instance.h"
#include "gfx/world/d3d9/tangent.h"
#include "gfx/world/d3d9/vertex_element.h"
#include "gfx/world/d3d9/vertex_shader.h"
#include "gfx/world/d3d9/world_pipelines.h"
#include "gfx/world/geometry.h"
#include "gfx/world/material.h"
#include "gfx/world/mesh.h"
#include "gfx/world/world.h"
#include "platform/d3d9/d3d9.h"
#include "platform/os/log.h"

namespace {

using namespace d3d9;

}  // namespace

// Expects the header's mesh records, and the index buffer if tangents are wanted, to be filled in
// already. Returns 0 when the declaration, the buffer or its lock fails. Without a current world
// the flags are 0 and the layout has positions alone, or nothing more than the flags allow.
std::int32_t GfxD3D9WorldSectorInstance(void* object, GfxD3D9InstancedHeader* header, std::int32_t /*reinstance*/) {
  auto* sector = static_cast<GfxWorldSector*>(object);
  GfxWorld* world = GfxWorldGetCurrent();
  const std::uint32_t flags = world != nullptr ? world->m_u32Flags : 0;
  const std::uint32_t vertices = sector->m_u16NumVertices;
  header->m_u32TotalNumVertex = vertices;
  // DEC3N packs a vector into 4 bytes where FLOAT3 takes 12, so it is preferred whenever the
  // device can read it.
  const bool dec3n = (GfxD3D9GetCaps()->DeclTypes & D3DDTCAPS_DEC3N) != 0;
  const BYTE vectorType = dec3n ? D3DDECLTYPE_DEC3N : D3DDECLTYPE_FLOAT3;

  std::vector<D3DVERTEXELEMENT9> elements;
  std::uint32_t stride = 0;
  std::uint16_t bits = 0;
  // Appends an element at the end of the vertex so far and returns its offset, so the order of the
  // calls is the layout. Position, DEC3N normal, colour and one texture set land at 0, 12, 16 and
  // 20, with a stride of 28.
  auto add = [&](BYTE type, BYTE usage, BYTE index) {
    elements.push_back(D3DVERTEXELEMENT9{0, static_cast<WORD>(stride), type, D3DDECLMETHOD_DEFAULT, usage, index});
    const std::uint32_t offset = stride;
    stride += GfxD3D9DeclTypeSize(type);
    return offset;
  };
  const std::uint32_t positionAt = add(D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_POSITION, 0);
  bits = kGfxGeometryLockVertices;
  const bool normals = (flags & kGfxGeometryNormals) != 0;
  const bool colours = (flags & kGfxGeometryPrelit) != 0;
  const bool tex0 = (flags & (kGfxGeometryTextured | kGfxGeometryTextured2)) != 0;
  const bool tex1 = (flags & kGfxGeometryTextured2) != 0;
  // Tangents are derived from texture coordinates, so the usage flag has no effect on a sector
  // without them.
  const bool tangents = (GfxWorldSectorGetUsageFlags(sector) & kGfxD3D9UsageTangents) != 0 && tex0;
  std::uint32_t normalAt = 0, colourAt = 0, tex0At = 0, tex1At = 0, tangentAt = 0;
  if (normals) {
    normalAt = add(vectorType, D3DDECLUSAGE_NORMAL, 0);
    bits = kGfxGeometryLockVertices | kGfxGeometryLockNormals;
  }
  if (colours) {
    colourAt = add(D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_COLOR, 0);
    bits |= kGfxGeometryLockPrelight;
  }
  if (tex0) {
    tex0At = add(D3DDECLTYPE_FLOAT2, D3DDECLUSAGE_TEXCOORD, 0);
    bits |= kGfxGeometryLockTexCoords1;
  }
  if (tex1) {
    tex1At = add(D3DDECLTYPE_FLOAT2, D3DDECLUSAGE_TEXCOORD, 1);
    // The second set's lock bit is the one directly above the first set's.
    bits |= kGfxGeometryLockTexCoords1 << 1;
  }
  if (tangents) tangentAt = add(vectorType, D3DDECLUSAGE_TANGENT, 0);
  // The declaration is passed on as a bare pointer, so this end marker has to be the last element.
  elements.push_back(D3DVERTEXELEMENT9{0xFF, 0, D3DDECLTYPE_UNUSED, 0, 0, 0});
  if (!GfxD3D9GetVertexDeclaration(elements.data(), &header->m_pVertexDeclaration)) return 0;

  GfxD3D9InstancedStream& stream = header->m_Streams[0];
  stream.m_u32Stride = stride;
  stream.m_u16LockBits = bits;
  stream.m_u8SharedStatic = 1;
  if (!GfxD3D9CreateVertexBuffer(stride, stride * vertices, &stream.m_pVertexBuffer, &stream.m_u32Offset)) {
    stream.m_pVertexBuffer = nullptr;
    return 0;
  }
  header->m_u32UseOffsets = 0;
  GfxD3D9InstancedMesh* meshes = GfxD3D9InstancedMeshes(header);
  for (std::uint32_t m = 0; m < header->m_u32NumMeshes; ++m) {
    const std::uint32_t lowest = meshes[m].m_u32MinVertex == 0xFFFFFFFFu ? 0 : meshes[m].m_u32MinVertex;
    // The region's start is folded into the base index, which is why stream offsets stay off.
    // Offset 5600 at stride 28 is 200 vertices, so a lowest vertex of 40 gives 240. This relies on
    // the region starting at a multiple of the stride. The value 0xFFFFFFFF marks a mesh without
    // vertices and counts as 0.
    meshes[m].m_u32BaseIndex = lowest + stream.m_u32Offset / stride;
  }

  void* memory = nullptr;
  // Only this sector's region is locked, as the rest of the shared buffer belongs to other
  // objects.
  if (FAILED(stream.m_pVertexBuffer->Lock(stream.m_u32Offset, stride * vertices, &memory, 0)) || memory == nullptr) {
    PC_LOG(Warn, "gfx", "sector vertex buffer lock failed: sector not drawn");
    return 0;
  }
  auto* base = static_cast<std::uint8_t*>(memory);
  if (sector->m_pVertices != nullptr)
    GfxD3D9WriteVectors(D3DDECLTYPE_FLOAT3, base + positionAt, &sector->m_pVertices->x, vertices, stride);
  if (normals && sector->m_pNormals != nullptr)
    GfxD3D9WriteCompressedVectors(vectorType, base + normalAt, sector->m_pNormals, vertices, stride);
  // Cleared for every mesh first, so that those skipped below, or a sector without colours, do not
  // keep an old alpha flag.
  for (std::uint32_t m = 0; m < header->m_u32NumMeshes; ++m) meshes[m].m_u32VertexAlpha = 0;
  if (colours && sector->m_pPreLitColours != nullptr) {
    // Colours are written per mesh, not for the whole sector at once, because the returned value
    // decides blending for each mesh when it is drawn.
    for (std::uint32_t m = 0; m < header->m_u32NumMeshes; ++m) {
      // Must precede the use of the lowest vertex, which may be 0xFFFFFFFF for an empty mesh and
      // would index far outside the colours.
      if (meshes[m].m_u32NumVertices == 0) continue;
      const std::uint32_t first = meshes[m].m_u32MinVertex;
      meshes[m].m_u32VertexAlpha =
          GfxD3D9WriteColours(base + colourAt + static_cast<std::size_t>(first) * stride,
                              &sector->m_pPreLitColours[first].m_u8Red, meshes[m].m_u32NumVertices, stride);
    }
  }
  if (tex0 && sector->m_pTexCoords[0] != nullptr)
    GfxD3D9WriteTexCoords(D3DDECLTYPE_FLOAT2, base + tex0At, &sector->m_pTexCoords[0]->u, vertices, stride);
  if (tex1 && sector->m_pTexCoords[1] != nullptr)
    GfxD3D9WriteTexCoords(D3DDECLTYPE_FLOAT2, base + tex1At, &sector->m_pTexCoords[1]->u, vertices, stride);
  if (tangents && header->m_pIndexBuffer != nullptr && sector->m_pVertices != nullptr) {
    // The second texture set is preferred when the layout has it and the sector supplies it;
    // otherwise the first is used.
    const GfxTexCoords* set = sector->m_pTexCoords[1] != nullptr && tex1 ? sector->m_pTexCoords[1] : sector->m_pTexCoords[0];
    void* indexMemory = nullptr;
    // The triangles are needed to work out tangents, so the index buffer is read back while the
    // vertex region is still locked for writing.
    if (set != nullptr && SUCCEEDED(header->m_pIndexBuffer->Lock(0, 0, &indexMemory, D3DLOCK_READONLY))) {
      std::vector<GfxTangentMesh> tangentMeshes;
      for (std::uint32_t m = 0; m < header->m_u32NumMeshes; ++m)
        tangentMeshes.push_back(GfxTangentMesh{static_cast<const std::uint16_t*>(indexMemory) + meshes[m].m_u32StartIndex,
                                               meshes[m].m_u32NumIndices,
                                               meshes[m].m_u32MinVertex == 0xFFFFFFFFu ? 0 : meshes[m].m_u32MinVertex});
      GfxTangentSource source{};
      source.m_pPositions = &sector->m_pVertices->x;
      source.m_pCompressedNormals = sector->m_pNormals;
      source.m_pTexCoords = &set->u;
      source.m_u32VertexCount = vertices;
      source.m_bTriangleStrip = header->m_u32PrimType == D3DPT_TRIANGLESTRIP;
      source.m_pMeshes = tangentMeshes.data();
      source.m_u32MeshCount = static_cast<std::uint32_t>(tangentMeshes.size());
      GfxD3D9WriteTangents(vectorType, base + tangentAt, stride, source);
      header->m_pIndexBuffer->Unlock();
    }
  }
  stream.m_pVertexBuffer->Unlock();
  return 1;
}

// Returns 1 when there is nothing to draw, which is not an error, and 0 only when the sector ends
// up without instanced data.
std::int32_t GfxD3D9VertexShaderWorldSectorNodeBody(GfxPipelineNode* self, const GfxPipelineNodeParam* params) {
  auto* sector = static_cast<GfxWorldSector*>(params->m_pData);
  GfxWorld* world = GfxWorldGetCurrent();
  if (sector->m_u16NumVertices == 0 || sector->m_pMesh == nullptr || sector->m_pMesh->m_u16NumMeshes == 0 ||
      world == nullptr)
    return 1;
  auto* callbacks = static_cast<GfxD3D9ShaderCallbacks*>(self->m_pPrivateData);
  GfxResEntry* data = sector->m_pInstancedData;
  // A native world's data is used as it was loaded, with no serial test and no rebuilding.
  // Otherwise the entry is valid only while its serial number equals the mesh header's, and a
  // mismatch frees it before a new one is made for the same slot.
  if ((world->m_u32Flags & kGfxGeometryNative) == 0) {
    if (data != nullptr && GfxD3D9InstancedDataHeader(data)->m_u32SerialNumber == sector->m_pMesh->m_u16SerialNum) {
      if (data->m_i32Word != -1) GfxResourceMarkUsed(data);
    } else {
      if (data != nullptr) GfxD3D9InstancedDataFree(data);
      data = GfxD3D9InstancedDataCreate(sector, sector, kGfxD3D9ObjectWorldSector, &sector->m_pInstancedData,
                                        sector->m_pMesh, callbacks->m_pfnInstance,
                                        world->m_u32Flags & kGfxGeometryNativeInstance);
    }
  }
  if (data == nullptr) return 0;
  // With this flag the pass only prepares the data and stops before any render state is changed.
  if ((world->m_u32Flags & kGfxGeometryNativeInstance) != 0) return 1;
  GfxSetRenderStateCached(D3DRS_CLIPPING, 1);
  callbacks->m_pfnBegin(self, sector, kGfxD3D9ObjectWorldSector, params->m_pData);
  GfxD3D9InstancedHeader* header = GfxD3D9InstancedDataHeader(data);
  GfxD3D9SetInstancedBuffers(header);
  GfxD3D9InstancedMesh* meshes = GfxD3D9InstancedMeshes(header);
  const GfxVertexShaderDescriptor descriptor = GfxD3D9VertexShaderCurrentDescriptor();
  for (std::uint32_t m = 0; m < header->m_u32NumMeshes; ++m) {
    GfxD3D9InstancedMesh& mesh = meshes[m];
    // Blending is needed if either source can be transparent: material alpha 255 with vertex alpha
    // 0 turns it off, while material alpha 128 turns it on whatever the vertices hold.
    GfxD3D9SetAlphaBlendEnable(mesh.m_pMaterial->m_Colour.m_u8Alpha != 255 || mesh.m_u32VertexAlpha != 0 ? 1 : 0);
    // Starts zeroed for each mesh, so that no register value carries over from the one before.
    GfxVertexShaderRegisters registers{};
    callbacks->m_pfnMaterial(self, &mesh, nullptr, descriptor, &registers);
    callbacks->m_pfnMeshRender(header, &mesh, &registers);
    // The mesh record outlives this draw, so the pointer is cleared to keep the next pass from
    // starting with this one's shader.
    mesh.m_pVertexShader = nullptr;
  }
  // The end callback is the only optional one here; the others are called without a null test.
  if (callbacks->m_pfnEnd != nullptr) callbacks->m_pfnEnd(sector, kGfxD3D9ObjectWorldSector, params->m_pData);
  return 1;
}
