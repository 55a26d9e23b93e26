/*
 * Builds, refreshes and frees the index buffer, vertex streams and vertex declaration from which
 * atomics and world sectors are drawn. Creation allocates one block, writes rebased 16-bit indices
 * and one record per mesh, then hands the block to an instance callback that makes and fills the
 * streams. The atomic callback here does that for geometry, and runs again in reinstance mode to
 * rewrite just what the lock word names in the existing buffers. The block itself is the shared
 * state: the owner, vertex total, strides and stream kinds recorded at creation are what
 * refreshing and release later rely on, so they must not change in between.
 */
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

#include "gfx/core/d3d9/buffer.h"
#include "gfx/core/d3d9/driver.h"
#include "gfx/core/d3d9/raster.h"
#include "gfx/core/d3d9/state_shadow.h"
#include "gfx/core/memory.h"
#include "gfx/core/pipeline.h"
#include "gfx/world/atomic.h"
#include "gfx/world/d3d9/instance.h"
#include "gfx/world/d3d9/strip.h"
#include "gfx/world/d3d9/tangent.h"
#include "gfx/world/d3d9/vertex_element.h"
#include "gfx/world/d3d9/world_pipelines.h"
#include "gfx/world/geometry.h"
#include "gfx/world/mesh.h"
#include "gfx/world/world.h"
#include "gfx/world/world_lock.h"
#include "platform/d3d9/d3d9.h"
#include "platform/os/log.h"

namespace {

using namespace d3d9;

constexpr std::uint32_t kInstancedDataHint = 0x3050D;
// Stored in an entry's m_i32Word to mark plain memory; GfxD3D9InstancedDataFree chooses its way of
// freeing by this value alone.
constexpr std::int32_t kPermanentWord = -1;
// Atomics whose pipeline carries this plugin id are kept to a single stream by the instance
// callback.
constexpr std::int32_t kSkinPluginId = 0x12E;

const D3DCAPS9& Caps() { return *GfxD3D9GetCaps(); }

// The first matching flag wins, so a header with both the strip and fan bits counts as a strip;
// with none of these bits the mesh is a triangle list.
std::uint32_t PrimitiveTypeOf(std::uint32_t meshFlags) {
  if ((meshFlags & kGfxMeshStrips) != 0) return D3DPT_TRIANGLESTRIP;
  if ((meshFlags & kGfxMeshFan) != 0) return D3DPT_TRIANGLEFAN;
  if ((meshFlags & kGfxMeshLineList) != 0) return D3DPT_LINELIST;
  if ((meshFlags & kGfxMeshPolyline) != 0) return D3DPT_LINESTRIP;
  if ((meshFlags & kGfxMeshPoints) != 0) return D3DPT_POINTLIST;
  return D3DPT_TRIANGLELIST;
}

// Incomplete primitives are dropped: 7 list indices give 2 triangles, a strip of 5 gives 3, and a
// strip of 2 gives 0 instead of wrapping below zero.
std::uint32_t PrimitiveCount(std::uint32_t type, std::uint32_t indices) {
  switch (type) {
    case D3DPT_LINELIST:
      return indices / 2;
    case D3DPT_LINESTRIP:
      return indices > 0 ? indices - 1 : 0;
    case D3DPT_TRIANGLELIST:
      return indices / 3;
    case D3DPT_TRIANGLESTRIP:
    case D3DPT_TRIANGLEFAN:
      return indices > 2 ? indices - 2 : 0;
    default:
      return 0;
  }
}

// Gives back the buffers of both streams and clears them.
void ReleaseStreams(GfxD3D9InstancedHeader* header, std::uint32_t vertices) {
  // Clearing each stream at the end makes a second call harmless, as it then finds null buffers.
  // The vertex count must be the one the buffers were made with.
  for (GfxD3D9InstancedStream& stream : header->m_Streams) {
    if (stream.m_pVertexBuffer != nullptr) {
      if (stream.m_u8SharedStatic != 0) {
        // A region of a shared buffer is handed back by its offset and byte size, both worked out
        // from the recorded stride, so the stride must still be intact here.
        GfxD3D9DestroyVertexBuffer(stream.m_u32Stride, stream.m_u32Stride * vertices, stream.m_pVertexBuffer,
                                   stream.m_u32Offset);
      } else if (stream.m_u32Offset == 0 && stream.m_u8KeepBuffer == 0) {
        GfxD3D9DynamicVertexBufferDestroy(stream.m_pVertexBuffer);
      }
    }
    stream = GfxD3D9InstancedStream{};
  }
}

// World sectors have no geometry and give null. For an atomic the geometry is read through the
// owner, so the owner must still be alive.
GfxGeometry* OwnerGeometry(const GfxD3D9InstancedHeader* header) {
  if (header->m_i32OwnerType == kGfxD3D9ObjectGeometry) return static_cast<GfxGeometry*>(header->m_pOwner);
  if (header->m_i32OwnerType == kGfxD3D9ObjectAtomic)
    return static_cast<GfxAtomic*>(header->m_pOwner)->m_pGeometry;
  return nullptr;
}

// One element of an atomic's vertex layout: where it goes and its type.
struct ElementPlace {
  // When false the other fields stay zero, which reads as stream 0, offset 0: the place of a real
  // element. Check it, or the matching geometry flag, before using the place.
  bool m_bPresent;
  std::uint32_t m_u32Stream;
  std::uint32_t m_u32Offset;
  std::uint32_t m_u32Type;
};

// The strides double as write cursors while the layout is built: the next element of a stream goes
// at its current stride.
struct AtomicLayout {
  ElementPlace m_Position, m_Normal, m_Colour, m_Tangent;
  ElementPlace m_TexCoords[kGfxMaxTexCoordSets];
  std::uint32_t m_u32Strides[2];
  std::uint16_t m_u16Bits[2];
  bool m_bTwoStreams;
};

// Packs a vector into 4 bytes where the device can read that format, else spends 12 bytes on three
// floats.
std::uint32_t VectorType() {
  return (Caps().DeclTypes & D3DDTCAPS_DEC3N) != 0 ? D3DDECLTYPE_DEC3N : D3DDECLTYPE_FLOAT3;
}

// With two streams, elements whose usage bit is set go to stream 0 and the others to stream 1. For
// example, with only the vertices bit set, stream 0 holds the position (stride 12), while a packed
// normal, colour and one coordinate set sit in stream 1 at 0, 4 and 8 (stride 16). The layout is
// not stored but rebuilt at each refresh, so the same flags, usage and set count must give the
// same offsets as at creation.
AtomicLayout BuildAtomicLayout(const GfxGeometry* g, std::uint32_t usage, bool twoStreams) {
  AtomicLayout layout{};
  layout.m_bTwoStreams = twoStreams;
  auto place = [&](ElementPlace& e, std::uint32_t type, std::uint32_t bit, bool stream0) {
    const std::uint32_t stream = !twoStreams || stream0 ? 0 : 1;
    e = ElementPlace{true, stream, layout.m_u32Strides[stream], type};
    layout.m_u32Strides[stream] += GfxD3D9DeclTypeSize(type);
    layout.m_u16Bits[stream] = static_cast<std::uint16_t>(layout.m_u16Bits[stream] | bit);
  };
  place(layout.m_Position, D3DDECLTYPE_FLOAT3, kGfxGeometryLockVertices, (usage & kGfxGeometryLockVertices) != 0);
  if ((g->m_u32Flags & kGfxGeometryNormals) != 0)
    place(layout.m_Normal, VectorType(), kGfxGeometryLockNormals, (usage & kGfxGeometryLockNormals) != 0);
  if ((g->m_u32Flags & kGfxGeometryPrelit) != 0)
    place(layout.m_Colour, D3DDECLTYPE_D3DCOLOR, kGfxGeometryLockPrelight, (usage & kGfxGeometryLockPrelight) != 0);
  const std::int32_t sets = std::min(g->m_i32NumTexCoordSets, kGfxMaxTexCoordSets);
  for (std::int32_t j = 0; j < sets; ++j) {
    const std::uint32_t bit = kGfxGeometryLockTexCoords1 << j;
    place(layout.m_TexCoords[j], D3DDECLTYPE_FLOAT2, bit, (usage & bit) != 0);
  }
  // Tangents have no lock bit of their own, so they add nothing to the stream's bits. They need a
  // coordinate set to be derived from, hence the test on sets.
  if ((usage & kGfxD3D9UsageTangents) != 0 && sets > 0) place(layout.m_Tangent, VectorType(), 0, (usage & 0xFF2) != 0);
  return layout;
}

bool BuildDeclaration(const AtomicLayout& layout, IDirect3DVertexDeclaration9** declaration) {
  std::vector<D3DVERTEXELEMENT9> elements;
  auto add = [&](const ElementPlace& e, BYTE usage, BYTE index) {
    if (!e.m_bPresent) return;
    elements.push_back(D3DVERTEXELEMENT9{static_cast<WORD>(e.m_u32Stream), static_cast<WORD>(e.m_u32Offset),
                                         static_cast<BYTE>(e.m_u32Type), D3DDECLMETHOD_DEFAULT, usage, index});
  };
  add(layout.m_Position, D3DDECLUSAGE_POSITION, 0);
  add(layout.m_Normal, D3DDECLUSAGE_NORMAL, 0);
  add(layout.m_Colour, D3DDECLUSAGE_COLOR, 0);
  for (BYTE j = 0; j < kGfxMaxTexCoordSets; ++j) add(layout.m_TexCoords[j], D3DDECLUSAGE_TEXCOORD, j);
  add(layout.m_Tangent, D3DDECLUSAGE_TANGENT, 0);
  // Elements were added in the order they were placed, so offsets already rise within a stream;
  // the sort is what groups the streams, for instance when the normal is in stream 1 and the
  // colour in stream 0.
  std::stable_sort(elements.begin(), elements.end(), [](const D3DVERTEXELEMENT9& a, const D3DVERTEXELEMENT9& b) {
    return a.Stream != b.Stream ? a.Stream < b.Stream : a.Offset < b.Offset;
  });
  // The end marker Direct3D requires; it is added after the sort so that it stays last.
  elements.push_back(D3DVERTEXELEMENT9{0xFF, 0, D3DDECLTYPE_UNUSED, 0, 0, 0});
  return GfxD3D9GetVertexDeclaration(elements.data(), declaration);
}

// Null means the element's stream is not locked and the caller must not write. Presence is not
// checked: an absent element would yield the start of stream 0.
std::uint8_t* Element(std::uint8_t* const locked[2], const ElementPlace& e) {
  return locked[e.m_u32Stream] != nullptr ? locked[e.m_u32Stream] + e.m_u32Offset : nullptr;
}

}  // namespace

// Counts come from owner, while object is only passed on to the instance callback. The callback
// runs last because it needs the vertex total, the mesh records and an unlocked index buffer.
GfxResEntry* GfxD3D9InstancedDataCreate(void* object, void* owner, std::int32_t type, GfxResEntry** where,
                                        GfxMeshHeader* header, GfxD3D9InstanceCallback instance,
                                        std::uint32_t permanent) {
  const GfxWorldLayerLock lock;
  const std::uint32_t meshCount = header->m_u16NumMeshes;
  const std::size_t size = sizeof(GfxD3D9InstancedHeader) + meshCount * sizeof(GfxD3D9InstancedMesh);
  GfxResEntry* entry = nullptr;
  if (permanent != 0) {
    entry = static_cast<GfxResEntry*>(GfxMalloc(sizeof(GfxResEntry) + size, kInstancedDataHint));
    if (entry != nullptr) {
      std::memset(static_cast<void*>(entry), 0, sizeof(GfxResEntry));
      GfxLinkInitHead(&entry->m_Link);
      entry->m_i32Size = static_cast<std::int32_t>(size);
      entry->m_i32Word = kPermanentWord;
      entry->m_ppOwner = where;
      entry->m_pfnDestroy = GfxD3D9InstancedDataDestroy;
      *where = entry;
    }
  } else {
    entry = GfxResourceAlloc(0, where, static_cast<std::int32_t>(size), GfxD3D9InstancedDataDestroy);
  }
  if (entry == nullptr) {
    PC_LOG(Warn, "gfx", "no memory for instanced data of %u meshes", meshCount);
    return nullptr;
  }
  auto* data = GfxD3D9InstancedDataHeader(entry);
  // The failure paths below free a half-built block, and the release code tells what exists by
  // non-null pointers, so everything must start at zero.
  std::memset(static_cast<void*>(data), 0, size);
  data->m_u32SerialNumber = header->m_u16SerialNum;
  data->m_u32NumMeshes = meshCount;
  data->m_pOwner = owner;
  data->m_i32OwnerType = type;
  data->m_u32PrimType = PrimitiveTypeOf(header->m_u32Flags);

  std::uint32_t triangles = 0;
  if (type == kGfxD3D9ObjectWorldSector) {
    const auto* sector = static_cast<const GfxWorldSector*>(owner);
    triangles = sector->m_u16NumTriangles;
    data->m_u32TotalNumVertex = sector->m_u16NumVertices;
  } else {
    const GfxGeometry* geometry =
        type == kGfxD3D9ObjectGeometry ? static_cast<const GfxGeometry*>(owner) : static_cast<GfxAtomic*>(owner)->m_pGeometry;
    // A negative count would turn into a huge unsigned one, so it is raised to zero first.
    triangles = static_cast<std::uint32_t>(std::max(geometry->m_i32NumTriangles, 0));
    data->m_u32TotalNumVertex = static_cast<std::uint32_t>(std::max(geometry->m_i32NumVertices, 0));
  }
  GfxMesh* meshes = GfxMeshHeaderGetMeshes(header);
  GfxD3D9InstancedMesh* out = GfxD3D9InstancedMeshes(data);
  const bool indexed = (header->m_u32Flags & kGfxMeshUnindexed) == 0;
  std::uint16_t* indices = nullptr;
  std::uint32_t capacity = 0;
  bool convert = false;
  if (indexed) {
    std::uint32_t total = 0;
    for (std::uint32_t m = 0; m < meshCount; ++m) total += meshes[m].m_u32NumIndices;
    // Strips joined by many repeated indices can be longer than a plain list. With 10 triangles, a
    // strip of 34 indices exceeds 30 and is turned into a list; one of 25 stays a strip.
    if (data->m_u32PrimType == D3DPT_TRIANGLESTRIP && total > 3 * triangles) {
      convert = true;
      total = 3 * triangles;
      data->m_u32PrimType = D3DPT_TRIANGLELIST;
    }
    capacity = total;
    data->m_u32TotalNumIndex = total;
    void* locked = nullptr;
    // With no indices at all no buffer is made, and the null pointer left in indices skips the
    // unlock after the loop.
    if (total > 0 && (!GfxD3D9CreateIndexBuffer(total, &data->m_pIndexBuffer) ||
                      FAILED(data->m_pIndexBuffer->Lock(0, 0, &locked, 0)))) {
      PC_LOG(Warn, "gfx", "index buffer of %u indices not made", total);
      GfxD3D9InstancedDataFree(entry);
      return nullptr;
    }
    indices = static_cast<std::uint16_t*>(locked);
  }

  std::uint32_t start = 0, vertexTotal = 0;
  for (std::uint32_t m = 0; m < meshCount; ++m) {
    GfxD3D9InstancedMesh& record = out[m];
    const GfxMesh& mesh = meshes[m];
    record.m_pMaterial = mesh.m_pMaterial;
    record.m_u32StartIndex = start;
    if (!indexed) {
      record.m_u32NumIndices = mesh.m_u32NumIndices;
      record.m_u32NumVertices = mesh.m_u32NumIndices;
      // Unindexed meshes use up the vertices in order: after a first mesh of 6 vertices the second
      // starts at vertex 6.
      record.m_u32MinVertex = vertexTotal;
      vertexTotal += mesh.m_u32NumIndices;
    } else {
      std::uint32_t range = 0, lowest = 0;
      GfxIndexRange(mesh.m_pIndices, mesh.m_u32NumIndices, &range, &lowest);
      // The all-ones value marks an empty mesh. The instance callback takes it as 0 for the base
      // index and tangents, and skips such a mesh when writing colours.
      record.m_u32MinVertex = mesh.m_u32NumIndices == 0 ? 0xFFFFFFFFu : lowest;
      record.m_u32NumVertices = range;
      // range counts vertices from the lowest one used: lowest 90 with range 20 needs 110 vertices
      // and is refused if there are 100. One such mesh gives up the whole block.
      if (mesh.m_u32NumIndices > 0 && lowest + range > data->m_u32TotalNumVertex) {
        // A malformed mesh would make the device read past the vertices.
        PC_LOG(Warn, "gfx", "mesh %u uses vertices %u..%u of %u: not drawn", m, lowest, lowest + range - 1,
               data->m_u32TotalNumVertex);
        data->m_pIndexBuffer->Unlock();
        GfxD3D9InstancedDataFree(entry);
        return nullptr;
      }
      std::uint16_t* dest = indices + start;
      std::uint32_t count = mesh.m_u32NumIndices;
      if (convert) {
        // The converter gets the room left in the buffer and returns the number of indices it
        // wrote, which may differ from the strip's own count.
        count = GfxStripToTriangleList(dest, capacity - start, mesh.m_pIndices, mesh.m_u32NumIndices, lowest);
      } else if (count > 0) {
        count = std::min(count, capacity - start);
        // Indices are stored relative to the mesh's lowest vertex, and the base index adds it back
        // when drawing. A mesh using vertices 100 to 139 is written as 0 to 39.
        for (std::uint32_t i = 0; i < count; ++i) dest[i] = static_cast<std::uint16_t>(mesh.m_pIndices[i] - lowest);
      }
      record.m_u32NumIndices = count;
      // Done on the written indices, so lists made from strips are sorted as well.
      if (data->m_u32PrimType == D3DPT_TRIANGLELIST) GfxSortTriangleList(dest, count);
      start += count;
    }
    record.m_u32NumPrimitives = PrimitiveCount(data->m_u32PrimType, record.m_u32NumIndices);
  }
  if (indices != nullptr) data->m_pIndexBuffer->Unlock();
  // Replaces the estimate the buffer was sized by with the number of indices really written.
  data->m_u32TotalNumIndex = indexed ? start : 0;

  // The callback may fail with a declaration or a stream already made; freeing the entry releases
  // those along with the index buffer.
  if (instance(object, data, 0) == 0) {
    GfxD3D9InstancedDataFree(entry);
    return nullptr;
  }
  return entry;
}

// Releases what the block refers to but not the block itself, whose memory is left to the caller.
void GfxD3D9InstancedDataDestroy(GfxResEntry* entry) {
  auto* data = GfxD3D9InstancedDataHeader(entry);
  GfxGeometry* geometry = OwnerGeometry(data);
  // A dynamic stream 0 is the sign that the instance callback registered the geometry. This must
  // come before ReleaseStreams, which clears the fields tested here.
  if (geometry != nullptr && data->m_Streams[0].m_pVertexBuffer != nullptr && data->m_Streams[0].m_u8SharedStatic == 0)
    GfxD3D9DynamicGeometryRemove(geometry);
  if (data->m_pIndexBuffer != nullptr) data->m_pIndexBuffer->Release();
  data->m_pIndexBuffer = nullptr;
  if (data->m_pVertexDeclaration != nullptr) GfxD3D9ReleaseVertexDeclaration(data->m_pVertexDeclaration);
  data->m_pVertexDeclaration = nullptr;
  ReleaseStreams(data, data->m_u32TotalNumVertex);
}

void GfxD3D9InstancedDataFree(GfxResEntry* entry) {
  if (entry == nullptr) return;
  const GfxWorldLayerLock lock;
  // Arena entries go back through the resource system. Permanent ones are torn down by hand, and
  // the owner's pointer is cleared while the entry holding its address still exists.
  if (entry->m_i32Word != kPermanentWord) {
    GfxResourceFree(entry);
    return;
  }
  GfxD3D9InstancedDataDestroy(entry);
  if (entry->m_ppOwner != nullptr) *entry->m_ppOwner = nullptr;
  GfxFree(entry);
}

// With reinstance 0 it chooses the streams, makes the declaration and buffers and writes
// everything; otherwise it keeps the buffers and rewrites by the geometry's lock word. It returns
// 0 on failure and leaves what it has already made for the caller to free.
std::int32_t GfxD3D9AtomicInstanceCallback(void* object, GfxD3D9InstancedHeader* header, std::int32_t reinstance) {
  auto* atomic = static_cast<GfxAtomic*>(object);
  GfxGeometry* g = atomic->m_pGeometry;
  std::uint32_t usage = GfxGeometryGetUsageFlags(g);
  const std::uint32_t vertices = header->m_u32TotalNumVertex;
  const bool streamOffsets = (Caps().DevCaps2 & D3DDEVCAPS2_STREAMOFFSET) != 0;
  bool twoStreams = false;
  if (reinstance == 0) {
    ReleaseStreams(header, vertices);
    const bool hwTnl = (Caps().DevCaps & D3DDEVCAPS_HWTRANSFORMANDLIGHT) != 0;
    const bool skinPipeline = atomic->m_pPipeline != nullptr && atomic->m_pPipeline->m_i32PluginId == kSkinPluginId;
    // Two streams need hardware transform and lighting, no skin pipeline, and something that
    // changes: more than one morph target or a lock bit in the usage. Static geometry with one
    // target gets a single stream.
    twoStreams = !((g->m_i32NumMorphTargets <= 1 && (usage & kGfxGeometryLockAll) == 0) || !hwTnl || skinPipeline);
  } else {
    // The choice made at creation is read back from stream 0: a single stream is always in a
    // shared static buffer, while the first of two is always dynamic.
    twoStreams = header->m_Streams[0].m_u8SharedStatic == 0;
  }
  if (twoStreams) {
    if (reinstance == 0) GfxD3D9DynamicGeometryAdd(g);
    // Morphing rewrites positions and normals, so they belong in the dynamic stream whatever the
    // usage says.
    if (g->m_i32NumMorphTargets > 1) usage |= kGfxGeometryLockVertices | kGfxGeometryLockNormals;
  }
  const AtomicLayout layout = BuildAtomicLayout(g, usage, twoStreams);

  if (reinstance == 0) {
    for (std::uint32_t s = 0; s < 2; ++s) {
      header->m_Streams[s].m_u32Stride = layout.m_u32Strides[s];
      header->m_Streams[s].m_u16LockBits = layout.m_u16Bits[s];
    }
    if (!BuildDeclaration(layout, &header->m_pVertexDeclaration)) return 0;
    const std::uint32_t streamCount = twoStreams && layout.m_u32Strides[1] > 0 ? 2 : 1;
    for (std::uint32_t s = 0; s < streamCount; ++s) {
      GfxD3D9InstancedStream& stream = header->m_Streams[s];
      const std::uint32_t bytes = stream.m_u32Stride * vertices;
      // A draw has one base vertex for both streams, so stream 1 can only sit inside a shared
      // buffer if the device takes a byte offset per stream. Otherwise it gets a buffer of its
      // own, starting at 0.
      if (!twoStreams || (s == 1 && streamOffsets)) {
        if (!GfxD3D9CreateVertexBuffer(stream.m_u32Stride, bytes, &stream.m_pVertexBuffer, &stream.m_u32Offset))
          return 0;
        stream.m_u8SharedStatic = 1;
      } else {
        if (!GfxD3D9DynamicVertexBufferCreate(bytes, &stream.m_pVertexBuffer)) return 0;
        stream.m_u32Offset = 0;
      }
    }
    GfxD3D9InstancedMesh* meshes = GfxD3D9InstancedMeshes(header);
    for (std::uint32_t m = 0; m < header->m_u32NumMeshes; ++m) {
      const std::uint32_t lowest = meshes[m].m_u32MinVertex == 0xFFFFFFFFu ? 0 : meshes[m].m_u32MinVertex;
      // A single stream reaches its region through the base vertex: offset 6400 with stride 32 is
      // vertex 200, and a lowest vertex of 100 makes 300. The offset must be a multiple of the
      // stride. With two streams, stream 0 starts at 0 and only the lowest vertex counts.
      meshes[m].m_u32BaseIndex = twoStreams ? lowest : header->m_Streams[0].m_u32Offset / header->m_Streams[0].m_u32Stride + lowest;
    }
    header->m_u32UseOffsets = twoStreams && streamOffsets ? 1 : 0;
  }

  // Which elements to write and which streams to lock.
  std::uint32_t refresh = reinstance == 0 ? kGfxGeometryLockAll : g->m_u16Lock;
  std::uint8_t* locked[2] = {nullptr, nullptr};
  for (std::uint32_t s = 0; s < 2; ++s) {
    GfxD3D9InstancedStream& stream = header->m_Streams[s];
    if (stream.m_pVertexBuffer == nullptr) continue;
    // A full lock takes every stream, even one whose elements have no lock bits; a partial one
    // leaves untouched streams unlocked.
    if (reinstance != 0 && refresh != kGfxGeometryLockAll && (refresh & stream.m_u16LockBits) == 0) continue;
    DWORD flags = D3DLOCK_NOSYSLOCK;
    if (reinstance != 0 && stream.m_u8SharedStatic == 0) {
      // Discarding loses the whole old content, so all elements of this stream are added to the
      // refresh. A lock of coordinates alone thus also rewrites positions kept beside them. Shared
      // static buffers hold other regions too and are not discarded.
      flags |= D3DLOCK_DISCARD;
      refresh |= stream.m_u16LockBits;
    }
    void* memory = nullptr;
    if (FAILED(stream.m_pVertexBuffer->Lock(stream.m_u32Offset, stream.m_u32Stride * vertices, &memory, flags)) ||
        memory == nullptr) {
      PC_LOG(Warn, "gfx", "vertex buffer lock failed: atomic not drawn");
      // Stream 0 may already be locked when stream 1 fails, and must not stay so.
      for (std::uint32_t t = 0; t < s; ++t)
        if (locked[t] != nullptr) header->m_Streams[t].m_pVertexBuffer->Unlock();
      return 0;
    }
    locked[s] = static_cast<std::uint8_t*>(memory);
  }
  auto strideOf = [&](const ElementPlace& e) { return header->m_Streams[e.m_u32Stream].m_u32Stride; };

  // Positions and normals, interpolated between two morph targets.
  const GfxInterpolator& interp = atomic->m_Interpolator;
  const std::int32_t targets = g->m_i32NumMorphTargets;
  std::int32_t startTarget = 0, endTarget = 0;
  float t = 0.0f;
  if (targets > 1) {
    // Target numbers outside the geometry's range fall back to target 0, so the array is not read
    // past its end.
    startTarget = interp.m_i16StartMorphTarget >= 0 && interp.m_i16StartMorphTarget < targets ? interp.m_i16StartMorphTarget : 0;
    endTarget = interp.m_i16EndMorphTarget >= 0 && interp.m_i16EndMorphTarget < targets ? interp.m_i16EndMorphTarget : 0;
    // Position as a fraction of the interpolation time: 0.25 with a reciprocal of 2 gives 0.5,
    // halfway between the targets.
    t = interp.m_fPosition * interp.m_fRecipTime;
  }
  const GfxMorphTarget& start = g->m_pMorphTargets[startTarget];
  const GfxMorphTarget& end = g->m_pMorphTargets[endTarget];
  const bool normals = (g->m_u32Flags & kGfxGeometryNormals) != 0;
  std::uint8_t* positionAt = Element(locked, layout.m_Position);
  std::uint8_t* normalAt = normals ? Element(locked, layout.m_Normal) : nullptr;
  // Blended vectors are written whenever their stream is locked, whatever the lock word says. At t
  // zero, or with equal targets, the start target is copied as it stands.
  if (startTarget != endTarget && t != 0.0f) {
    if (positionAt != nullptr)
      GfxD3D9WriteInterpolatedVectors(layout.m_Position.m_u32Type, positionAt, &start.m_pVerts->x, &end.m_pVerts->x, t,
                                      vertices, strideOf(layout.m_Position));
    if (normalAt != nullptr && start.m_pNormals != nullptr && end.m_pNormals != nullptr)
      GfxD3D9WriteInterpolatedVectors(layout.m_Normal.m_u32Type, normalAt, &start.m_pNormals->x, &end.m_pNormals->x,
                                      t, vertices, strideOf(layout.m_Normal));
  } else {
    if ((refresh & kGfxGeometryLockVertices) != 0 && positionAt != nullptr && start.m_pVerts != nullptr)
      GfxD3D9WriteVectors(layout.m_Position.m_u32Type, positionAt, &start.m_pVerts->x, vertices,
                          strideOf(layout.m_Position));
    if ((refresh & kGfxGeometryLockNormals) != 0 && normalAt != nullptr && start.m_pNormals != nullptr)
      GfxD3D9WriteVectors(layout.m_Normal.m_u32Type, normalAt, &start.m_pNormals->x, vertices,
                          strideOf(layout.m_Normal));
  }

  GfxD3D9InstancedMesh* meshes = GfxD3D9InstancedMeshes(header);
  std::uint8_t* colourAt = layout.m_Colour.m_bPresent ? Element(locked, layout.m_Colour) : nullptr;
  if ((g->m_u32Flags & kGfxGeometryPrelit) != 0 && (refresh & kGfxGeometryLockPrelight) != 0 && colourAt != nullptr &&
      g->m_pPreLitColours != nullptr) {
    const std::uint32_t stride = strideOf(layout.m_Colour);
    for (std::uint32_t m = 0; m < header->m_u32NumMeshes; ++m) {
      // An empty mesh may carry the all-ones lowest vertex, which would point far outside the
      // colours.
      if (meshes[m].m_u32NumVertices == 0) continue;
      const std::uint32_t first = meshes[m].m_u32MinVertex;
      // Colours go in mesh by mesh because the result is kept as that mesh's alpha flag. When
      // colours are not refreshed, the earlier flag stands.
      meshes[m].m_u32VertexAlpha = GfxD3D9WriteColours(colourAt + static_cast<std::size_t>(first) * stride,
                                                       &g->m_pPreLitColours[first].m_u8Red, meshes[m].m_u32NumVertices,
                                                       stride);
    }
  } else if ((g->m_u32Flags & kGfxGeometryPrelit) == 0 && reinstance == 0) {
    for (std::uint32_t m = 0; m < header->m_u32NumMeshes; ++m) meshes[m].m_u32VertexAlpha = 0;
  }

  const std::int32_t sets = std::min(g->m_i32NumTexCoordSets, kGfxMaxTexCoordSets);
  for (std::int32_t j = 0; j < sets; ++j) {
    std::uint8_t* at = Element(locked, layout.m_TexCoords[j]);
    if ((refresh & (kGfxGeometryLockTexCoords1 << j)) != 0 && at != nullptr && g->m_pTexCoords[j] != nullptr)
      GfxD3D9WriteTexCoords(layout.m_TexCoords[j].m_u32Type, at, &g->m_pTexCoords[j]->u, vertices,
                            strideOf(layout.m_TexCoords[j]));
  }

  std::uint8_t* tangentAt = layout.m_Tangent.m_bPresent ? Element(locked, layout.m_Tangent) : nullptr;
  // Tangents are computed from triangles, so they are written only where there is an index buffer
  // to read back.
  if (tangentAt != nullptr && (refresh & 0xFF2) != 0 && header->m_pIndexBuffer != nullptr) {
    void* indexMemory = nullptr;
    if (SUCCEEDED(header->m_pIndexBuffer->Lock(0, 0, &indexMemory, D3DLOCK_READONLY))) {
      std::vector<GfxTangentMesh> tangentMeshes;
      const auto* allIndices = static_cast<const std::uint16_t*>(indexMemory);
      // The stored indices are relative to each mesh's lowest vertex, so that vertex is passed
      // along to find the real ones.
      for (std::uint32_t m = 0; m < header->m_u32NumMeshes; ++m)
        tangentMeshes.push_back(GfxTangentMesh{allIndices + meshes[m].m_u32StartIndex, meshes[m].m_u32NumIndices,
                                               meshes[m].m_u32MinVertex == 0xFFFFFFFFu ? 0 : meshes[m].m_u32MinVertex});
      GfxTangentSource source{};
      // Tangents follow the start target's positions and normals, not the blended ones.
      source.m_pPositions = &start.m_pVerts->x;
      source.m_pNormals = start.m_pNormals != nullptr ? &start.m_pNormals->x : nullptr;
      // Uses the last coordinate set; sets is at least 1 here, since the layout places tangents
      // only then.
      source.m_pTexCoords = &g->m_pTexCoords[sets - 1]->u;
      source.m_u32VertexCount = vertices;
      source.m_bTriangleStrip = header->m_u32PrimType == D3DPT_TRIANGLESTRIP;
      source.m_pMeshes = tangentMeshes.data();
      source.m_u32MeshCount = static_cast<std::uint32_t>(tangentMeshes.size());
      GfxD3D9WriteTangents(layout.m_Tangent.m_u32Type, tangentAt, strideOf(layout.m_Tangent), source);
      header->m_pIndexBuffer->Unlock();
    }
  }

  for (std::uint32_t s = 0; s < 2; ++s)
    if (locked[s] != nullptr) header->m_Streams[s].m_pVertexBuffer->Unlock();
  return 1;
}

// With a single morph target the lock word alone decides what is rewritten. With more, the
// interpolator can also call for new positions and normals while the geometry is unlocked.
std::int32_t GfxD3D9AtomicReinstanceCallback(void* object, GfxResEntry* data, GfxD3D9InstanceCallback instance) {
  auto* atomic = static_cast<GfxAtomic*>(object);
  GfxGeometry* g = atomic->m_pGeometry;
  GfxD3D9InstancedHeader* header = GfxD3D9InstancedDataHeader(data);
  if (g->m_i32NumMorphTargets <= 1) return instance(object, header, 1) != 0 ? 1 : 0;
  // Neither the interpolation nor the geometry has changed, so the buffers are left alone and
  // count as valid. The dirty flag is only read here, not cleared.
  if ((atomic->m_Interpolator.m_i32Flags & kGfxInterpolatorDirtyInstance) == 0 && g->m_u16Lock == 0) return 1;
  const std::uint16_t saved = g->m_u16Lock;
  // The instance callback takes its work from the geometry's lock word, so vertices and normals
  // are added for this one call. The old word is put back afterwards, on failure too, so the
  // geometry does not appear locked to later users.
  g->m_u16Lock = static_cast<std::uint16_t>(saved | kGfxGeometryLockVertices | kGfxGeometryLockNormals);
  const std::int32_t result = GfxD3D9AtomicInstanceCallback(object, header, 1);
  g->m_u16Lock = saved;
  return result != 0 ? 1 : 0;
}
