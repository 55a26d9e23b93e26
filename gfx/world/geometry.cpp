/*
 * Creates, shares, edits and destroys geometries, and moves them to and from a chunk stream.
 * Creation carves the vertex and triangle arrays out of one block sized through the plugin
 * registry and puts the morph targets in a second block, which is replaced whenever targets are
 * added. Locking with the polygon bit drops the mesh header, and unlocking builds a new one from
 * the triangles and the material list. The stream reader bounds the counts by the struct's size,
 * creates the geometry, fills it in the order the writer used, then unlocks it. References are
 * counted under the world-layer lock.
 */
#include "gfx/world/geometry.h"

#include <cmath>
#include <cstring>

#include "gfx/core/bbox.h"
#include "gfx/core/chunk.h"
#include "gfx/core/chunk_extension.h"
#include "gfx/core/error.h"
#include "gfx/core/memory.h"
#include "gfx/core/resources.h"
#include "gfx/core/stream.h"
#include "gfx/core/texture.h"
#include "gfx/world/mesh.h"
#include "gfx/world/world_lock.h"
#include "platform/os/log.h"

namespace {

// The size starts at the bare struct. GfxGeometryCreate takes m_i32SizeOfStruct as the offset of
// the first array, so the arrays begin behind the plugin data.
GfxPluginRegistry g_GeometryRegistry = GfxPluginRegistryMake(sizeof(GfxGeometry));

constexpr std::int32_t kGeometryErrorTooManyVertices = 6;
constexpr std::uint32_t kGeometryHeaderSize = 16;
// Four floats of the bounding sphere followed by two 32-bit marks, one for positions and one for
// normals: 16 + 8 bytes.
constexpr std::uint32_t kGeometryMorphRecordSize = 24;

bool GeometryIsNative(const GfxGeometry* geometry) { return (geometry->m_u32Flags & kGfxGeometryNative) != 0; }

// An explicit count in bits 16..23 wins over the two texture flags: 0x30084 answers 3, 0x84
// answers 2 and 0x4 answers 1.
std::int32_t GeometrySetCount(std::uint32_t flags) {
  const auto explicitCount = static_cast<std::int32_t>((flags >> 16) & 0xFFu);
  if (explicitCount != 0) return explicitCount;
  if ((flags & kGfxGeometryTextured2) != 0) return 2;
  if ((flags & kGfxGeometryTextured) != 0) return 1;
  return 0;
}

// Bytes of one morph target's vertex arrays in the morph block.
std::size_t GeometryMorphArrayBytes(const GfxGeometry* geometry) {
  // Native targets are bare records, so a block for them is only as long as its records.
  if (GeometryIsNative(geometry)) return 0;
  const std::size_t one = sizeof(GfxV3d) * static_cast<std::size_t>(geometry->m_i32NumVertices);
  return (geometry->m_u32Flags & kGfxGeometryNormals) != 0 ? 2 * one : one;
}

// Points every record's arrays into the block: all records first, then each
// target's positions followed by its normals.
void GeometryLayOutMorphTargets(GfxGeometry* geometry, GfxMorphTarget* block, std::int32_t count) {
  // The arrays start at the first byte behind the last record, so their place depends on the
  // count. A block laid out for another count cannot be copied over as a whole.
  auto* arrays = reinterpret_cast<std::uint8_t*>(block + count);
  const std::size_t one = sizeof(GfxV3d) * static_cast<std::size_t>(geometry->m_i32NumVertices);
  const bool native = GeometryIsNative(geometry);
  const bool normals = (geometry->m_u32Flags & kGfxGeometryNormals) != 0;
  for (std::int32_t index = 0; index < count; ++index) {
    GfxMorphTarget& target = block[index];
    target.m_pVerts = nullptr;
    target.m_pNormals = nullptr;
    // Both pointers stay null here, which tells the copying code in GfxGeometryAddMorphTargets and
    // the stream code that there is no array.
    if (native) continue;
    target.m_pVerts = reinterpret_cast<GfxV3d*>(arrays);
    arrays += one;
    if (normals) {
      target.m_pNormals = reinterpret_cast<GfxV3d*>(arrays);
      arrays += one;
    }
  }
}

// Stores the low byte first whatever the host's byte order: 0x12345678 becomes 78 56 34 12.
void GeometryPut32(std::uint8_t* out, std::uint32_t value) {
  out[0] = static_cast<std::uint8_t>(value);
  out[1] = static_cast<std::uint8_t>(value >> 8);
  out[2] = static_cast<std::uint8_t>(value >> 16);
  out[3] = static_cast<std::uint8_t>(value >> 24);
}

std::uint32_t GeometryGet32(const std::uint8_t* in) {
  // Each byte is widened to unsigned before its shift; as a plain int, a top byte of 0x80 or more
  // would be shifted into the sign bit.
  return static_cast<std::uint32_t>(in[0]) | (static_cast<std::uint32_t>(in[1]) << 8) |
         (static_cast<std::uint32_t>(in[2]) << 16) | (static_cast<std::uint32_t>(in[3]) << 24);
}

bool GeometryWriteHeader(GfxStream* stream, std::uint32_t type, std::uint32_t size) {
  return GfxStreamWriteChunkHeader(stream, type, size, kGfxChunkLibraryVersion, kGfxChunkLibraryBuild) != nullptr;
}

// Struct size of the geometry chunk; 64-bit so that no count can wrap it.
std::uint64_t GeometryStructSize(const GfxGeometry* geometry) {
  // Must agree byte for byte with what GfxGeometryStreamWrite puts into the struct chunk, because
  // the chunk's header is written from this value before the data.
  const auto vertices = static_cast<std::uint64_t>(geometry->m_i32NumVertices);
  const auto targets = static_cast<std::uint64_t>(geometry->m_i32NumMorphTargets);
  if (GeometryIsNative(geometry)) return kGeometryHeaderSize + kGeometryMorphRecordSize * targets;
  std::uint64_t size = kGeometryHeaderSize;
  // Without vertices the triangles are not counted, as the writer leaves them out under the same
  // condition.
  if (vertices > 0) {
    if ((geometry->m_u32Flags & kGfxGeometryPrelit) != 0) size += 4 * vertices;
    size += 8 * (static_cast<std::uint64_t>(geometry->m_i32NumTriangles) +
                 vertices * static_cast<std::uint64_t>(geometry->m_i32NumTexCoordSets));
  }
  const std::uint64_t arrays = (geometry->m_u32Flags & kGfxGeometryNormals) != 0 ? 2 : 1;
  // Example: 4 vertices, 2 triangles, prelit, one texture set, normals and one target give 16 + 16
  // + 8 * (2 + 4) + (24 + 2 * 12 * 4) = 200 bytes.
  size += targets * (kGeometryMorphRecordSize + arrays * 12 * vertices);
  return size;
}

// The result is false in every case, so a reader can log, record the error and fail in one return
// statement.
bool GeometryCorrupt(const char* what) {
  PC_LOG(Warn, "gfx", "geometry chunk: %s", what);
  GfxErrorRecord(kGfxWorldErrorModule, kGfxErrorShortRead);
  return false;
}

}  // namespace

GfxGeometry* GfxGeometryCreate(std::int32_t numVertices, std::int32_t numTriangles, std::uint32_t flags) {
  if (numVertices < 0 || numTriangles < 0) return nullptr;
  // The limit keeps the highest vertex index at 65534, which fits the 16-bit indices of a
  // triangle.
  if (numVertices > kGfxGeometryMaxVertices) {
    GfxErrorRecord(kGfxWorldErrorModule, kGeometryErrorTooManyVertices);
    return nullptr;
  }
  const std::int32_t sets = GeometrySetCount(flags);
  // The geometry has room for 8 set pointers only.
  if (sets > kGfxMaxTexCoordSets) return nullptr;
  const bool native = (flags & kGfxGeometryNative) != 0;
  const auto vertices = static_cast<std::size_t>(numVertices);
  const auto base = static_cast<std::size_t>(g_GeometryRegistry.m_i32SizeOfStruct);
  std::size_t size = base;
  // These sums must cover exactly what the cursor hands out further down; an array added in one
  // place has to be added in the other. A native geometry keeps its counts but gets no room for
  // arrays.
  if (!native) {
    if ((flags & kGfxGeometryPrelit) != 0) size += sizeof(GfxRGBA) * vertices;
    size += sizeof(GfxTexCoords) * vertices * static_cast<std::size_t>(sets);
    size += sizeof(GfxTriangle) * static_cast<std::size_t>(numTriangles);
  }
  auto* geometry = static_cast<GfxGeometry*>(GfxMalloc(size, kGfxGeometryHint));
  if (geometry == nullptr) {
    GfxErrorRecord(kGfxWorldErrorModule, kGfxErrorOutOfMemory);
    return nullptr;
  }
  geometry->m_Header = GfxObjectHeader{kGfxObjectTypeGeometry, 0, 0, 0, nullptr};
  // Both texture flags are cleared by the 0x7B mask and set again from the set count, so at most
  // one is stored. The count bits 16..23 are dropped: three sets are stored as 0x80 alone, and
  // only m_i32NumTexCoordSets still knows there are three.
  geometry->m_u32Flags = (flags & 0x7Bu) | (sets == 1 ? kGfxGeometryTextured : 0u) |
                         (sets >= 2 ? kGfxGeometryTextured2 : 0u) | (flags & 0xF000000u);
  geometry->m_u16Lock = 0;
  geometry->m_i32RefCount = 1;
  geometry->m_i32NumTriangles = numTriangles;
  geometry->m_i32NumVertices = numVertices;
  // The zero count here and the null block below are what GfxGeometryAddMorphTargets starts from:
  // it copies no old targets and frees no old block.
  geometry->m_i32NumMorphTargets = 0;
  geometry->m_i32NumTexCoordSets = sets;
  GfxMaterialListInit(&geometry->m_MatList);
  geometry->m_pTriangles = nullptr;
  geometry->m_pPreLitColours = nullptr;
  for (GfxTexCoords*& set : geometry->m_pTexCoords) set = nullptr;
  geometry->m_pMesh = nullptr;
  geometry->m_pInstancedData = nullptr;
  geometry->m_pMorphTargets = nullptr;
  if (!native) {
    // Order in the block: colours, texture sets, triangles. With 4 vertices, prelit, one set and 2
    // triangles, the colours lie at base, the coordinates at base + 16 and the triangles at base +
    // 48, ending at base + 64.
    std::uint8_t* cursor = reinterpret_cast<std::uint8_t*>(geometry) + base;
    if (numVertices > 0) {
      if ((flags & kGfxGeometryPrelit) != 0) {
        geometry->m_pPreLitColours = reinterpret_cast<GfxRGBA*>(cursor);
        cursor += sizeof(GfxRGBA) * vertices;
      }
      for (std::int32_t set = 0; set < sets; ++set) {
        geometry->m_pTexCoords[set] = reinterpret_cast<GfxTexCoords*>(cursor);
        cursor += sizeof(GfxTexCoords) * vertices;
      }
    }
    if (numTriangles > 0) {
      geometry->m_pTriangles = reinterpret_cast<GfxTriangle*>(cursor);
      for (std::int32_t index = 0; index < numTriangles; ++index) {
        // Triangles start with all corners on vertex 0 and no material. The colours and texture
        // coordinates are not written here; the caller has to fill them.
        geometry->m_pTriangles[index] = GfxTriangle{0, 0, 0, kGfxTriangleNoMaterial};
      }
    }
  }
  // Success answers the old target count, which is 0 here, so only a negative result is a failure.
  if (GfxGeometryAddMorphTargets(geometry, 1) < 0) {
    GfxMaterialListDestroy(&geometry->m_MatList);
    GfxFree(geometry);
    return nullptr;
  }
  // The registry gets the geometry last, when its fields, arrays and first morph target are in
  // place. On failure the two blocks are freed directly instead of through GfxGeometryDestroy.
  if (GfxRegistryInitObject(&g_GeometryRegistry, geometry) == nullptr) {
    GfxFree(geometry->m_pMorphTargets);
    GfxFree(geometry);
    return nullptr;
  }
  return geometry;
}

std::int32_t GfxGeometryDestroy(GfxGeometry* geometry) {
  {
    // The scope ends before the teardown: only the count needs the lock, and
    // GfxWorldFreeInstancedData takes the same lock itself.
    const GfxWorldLayerLock lock;
    if (--geometry->m_i32RefCount > 0) return 1;
  }
  if (geometry->m_pInstancedData != nullptr) GfxWorldFreeInstancedData(geometry->m_pInstancedData);
  geometry->m_u16Lock = kGfxGeometryLockAll;
  if (geometry->m_pMesh != nullptr) GfxMeshHeaderDestroy(geometry->m_pMesh);
  geometry->m_pMesh = nullptr;
  // The plugin data is torn down while the vertex arrays, morph targets and material list still
  // exist; the mesh header is already gone and its pointer null.
  GfxRegistryDeinitObject(&g_GeometryRegistry, geometry);
  if (geometry->m_pMorphTargets != nullptr) GfxFree(geometry->m_pMorphTargets);
  GfxMaterialListDestroy(&geometry->m_MatList);
  // The prelit colours, texture coordinates and triangles lie in this block and go with it.
  GfxFree(geometry);
  return 1;
}

GfxGeometry* GfxGeometryAddRef(GfxGeometry* geometry) {
  const GfxWorldLayerLock lock;
  ++geometry->m_i32RefCount;
  return geometry;
}

std::int32_t GfxGeometryAddMorphTargets(GfxGeometry* geometry, std::int32_t count) {
  const std::int32_t old = geometry->m_i32NumMorphTargets;
  // A count of 0 is a valid request that changes nothing; the stream reader makes it for a
  // geometry with a single target.
  if (count <= 0) return old;
  const std::int32_t total = old + count;
  const std::size_t arrays = GeometryMorphArrayBytes(geometry);
  const std::size_t size = (sizeof(GfxMorphTarget) + arrays) * static_cast<std::size_t>(total);
  // A new block rather than a reallocation: the old one stays intact when
  // memory runs out, and the old arrays are copied below their new records.
  auto* block = static_cast<GfxMorphTarget*>(GfxMalloc(size, kGfxGeometryHint));
  if (block == nullptr) {
    GfxErrorRecord(kGfxWorldErrorModule, kGfxErrorOutOfMemory);
    return -1;
  }
  // The layout reads the vertex count and flags from the geometry, so these must not change
  // between the size calculation and this call.
  GeometryLayOutMorphTargets(geometry, block, total);
  for (std::int32_t index = 0; index < total; ++index) {
    GfxMorphTarget& target = block[index];
    target.m_pParentGeom = geometry;
    if (index < old) {
      const GfxMorphTarget& source = geometry->m_pMorphTargets[index];
      target.m_BoundingCenter = source.m_BoundingCenter;
      target.m_fBoundingRadius = source.m_fBoundingRadius;
      // Each array is copied on its own because its offset moves with the record count: going from
      // 2 to 3 targets shifts the first array by one record.
      if (target.m_pVerts != nullptr) {
        std::memcpy(target.m_pVerts, source.m_pVerts, sizeof(GfxV3d) * static_cast<std::size_t>(geometry->m_i32NumVertices));
      }
      if (target.m_pNormals != nullptr) {
        std::memcpy(target.m_pNormals, source.m_pNormals,
                    sizeof(GfxV3d) * static_cast<std::size_t>(geometry->m_i32NumVertices));
      }
    } else {
      // New targets get an empty sphere at the origin. Their positions and normals are left for
      // the caller to fill.
      target.m_BoundingCenter = GfxV3d{0.0f, 0.0f, 0.0f};
      target.m_fBoundingRadius = 0.0f;
    }
  }
  // Pointers to morph targets or their arrays obtained before the call are invalid from here on,
  // so they must be fetched again.
  if (geometry->m_pMorphTargets != nullptr) GfxFree(geometry->m_pMorphTargets);
  geometry->m_pMorphTargets = block;
  geometry->m_i32NumMorphTargets = total;
  // The old count is also the index of the first target added.
  return old;
}

GfxGeometry* GfxGeometrySetTriangleVertices(GfxGeometry* geometry, GfxTriangle* triangle, std::uint16_t vertex1,
                                            std::uint16_t vertex2, std::uint16_t vertex3) {
  // The indices are stored unchecked; the caller keeps them below m_i32NumVertices. A mesh header
  // built earlier still describes the old triangle until the geometry is locked with the polygon
  // bit and unlocked again.
  triangle->m_u16Vertex1 = vertex1;
  triangle->m_u16Vertex2 = vertex2;
  triangle->m_u16Vertex3 = vertex3;
  return geometry;
}

GfxGeometry* GfxGeometrySetTriangleMaterial(GfxGeometry* geometry, GfxTriangle* triangle, GfxMaterial* material) {
  if (material == nullptr) {
    triangle->m_u16MaterialIndex = kGfxTriangleNoMaterial;
    return geometry;
  }
  // Searching before appending lets triangles with the same material share one index, so the list
  // grows with distinct materials and not with triangles.
  std::int32_t index = GfxMaterialListFind(&geometry->m_MatList, material);
  if (index < 0) index = GfxMaterialListAppend(&geometry->m_MatList, material);
  // 0xFFFF is the no-material mark: a list that long has no index left.
  if (index < 0 || index >= kGfxTriangleNoMaterial) return nullptr;
  triangle->m_u16MaterialIndex = static_cast<std::uint16_t>(index);
  return geometry;
}

GfxGeometry* GfxGeometryForAllMaterials(GfxGeometry* geometry, GfxMaterialCallback callback, void* data) {
  // The length is read again on each pass, so a material the callback appends is visited too. The
  // geometry is returned even when the callback stopped the walk.
  for (std::int32_t index = 0; index < geometry->m_MatList.m_i32NumMaterials; ++index) {
    if (callback(geometry->m_MatList.m_ppMaterials[index], data) == nullptr) break;
  }
  return geometry;
}

GfxGeometry* GfxGeometryCreateBounded(float radius) {
  GfxGeometry* geometry = GfxGeometryCreate(0, 0, 0);
  if (geometry == nullptr) return nullptr;
  // The radius is set directly, as GfxMorphTargetCalcBoundingSphere would reset it to 0 without
  // vertices. The centre is already the origin from the target's creation.
  geometry->m_pMorphTargets[0].m_fBoundingRadius = radius;
  if (GfxGeometryUnlock(geometry) == nullptr) {
    GfxGeometryDestroy(geometry);
    return nullptr;
  }
  return geometry;
}

GfxGeometry* GfxGeometryLock(GfxGeometry* geometry, std::uint32_t lockMode) {
  // Bits add up over several calls. The mask still has room for the last texture set: 0x10 << 7 is
  // 0x800, within 0xFFF.
  geometry->m_u16Lock = static_cast<std::uint16_t>(geometry->m_u16Lock | (lockMode & kGfxGeometryLockAll));
  // Only a triangle change makes the mesh header stale; moving vertices or changing normals keeps
  // the grouping of the triangles, so those bits leave it alone.
  if ((lockMode & kGfxGeometryLockPolygons) != 0 && geometry->m_pMesh != nullptr) {
    GfxMeshHeaderDestroy(geometry->m_pMesh);
    geometry->m_pMesh = nullptr;
  }
  return geometry;
}

GfxGeometry* GfxGeometryUnlock(GfxGeometry* geometry) {
  // With a mesh header present there is nothing to build, so unlocking twice is harmless. The lock
  // bits are not cleared here; they go on telling what changed.
  if (geometry->m_pMesh != nullptr) return geometry;
  // A native geometry can have a triangle count without a triangle array, so the builder is told 0
  // for it.
  const std::int32_t triangles = geometry->m_pTriangles != nullptr ? geometry->m_i32NumTriangles : 0;
  GfxMeshHeader* header =
      GfxMeshBuildFromTriangles(geometry->m_pTriangles, triangles, &geometry->m_MatList, 0,
                                (geometry->m_u32Flags & kGfxGeometryTriStrip) != 0 ? kGfxMeshStrips : 0);
  if (header == nullptr) return nullptr;
  geometry->m_pMesh = header;
  return geometry;
}

GfxMorphTarget* GfxMorphTargetCalcBoundingSphere(GfxMorphTarget* target) {
  const GfxGeometry* geometry = target->m_pParentGeom;
  const std::int32_t count = geometry->m_i32NumVertices;
  if (count <= 0 || target->m_pVerts == nullptr) {
    target->m_BoundingCenter = GfxV3d{0.0f, 0.0f, 0.0f};
    target->m_fBoundingRadius = 0.0f;
    return target;
  }
  // The positions are handed to the box code as an array of its own point type, which needs equal
  // element sizes.
  static_assert(sizeof(GfxBBoxPoint) == sizeof(GfxV3d));
  GfxBBox box{};
  GfxBBoxCalculate(&box, reinterpret_cast<const GfxBBoxPoint*>(target->m_pVerts), count);
  const GfxV3d centre{(box.m_Sup.x + box.m_Inf.x) * 0.5f, (box.m_Sup.y + box.m_Inf.y) * 0.5f,
                      (box.m_Sup.z + box.m_Inf.z) * 0.5f};
  float largest = 0.0f;
  for (std::int32_t index = 0; index < count; ++index) {
    const GfxV3d offset{target->m_pVerts[index].x - centre.x, target->m_pVerts[index].y - centre.y,
                        target->m_pVerts[index].z - centre.z};
    // Comparing squared distances leaves a single square root for the end.
    const float squared = GfxV3dDot(offset, offset);
    if (squared > largest) largest = squared;
  }
  target->m_BoundingCenter = centre;
  // Example: vertices (0,0,0) and (2,0,0) give centre (1,0,0), largest square 1 and radius 1.001.
  // The extra 0.1 % puts the farthest vertex inside the sphere and not on its surface.
  target->m_fBoundingRadius = std::sqrt(largest) * 1.001f;
  return target;
}

std::int32_t GfxGeometryRegisterPlugin(std::int32_t size, std::int32_t pluginId, GfxPluginConstructor constructor,
                                       GfxPluginDestructor destructor, GfxPluginCopy copy) {
  // The size grows the block of geometries created afterwards. One that already exists has no room
  // for the new data, so plugins are registered before the first geometry is made.
  return GfxRegistryAddPlugin(&g_GeometryRegistry, size, pluginId, constructor, destructor, copy);
}

std::int32_t GfxGeometryRegisterStream(std::int32_t pluginId, GfxPluginStreamRead read,
                                             GfxPluginStreamWrite write, GfxPluginStreamSize size) {
  return GfxRegistryAddStreamCallbacks(&g_GeometryRegistry, pluginId, read, write, size);
}

std::int32_t GfxGeometryGetPluginOffset(std::int32_t pluginId) {
  return GfxRegistryGetPluginOffset(&g_GeometryRegistry, pluginId);
}

const GfxPluginRegistry* GfxGeometryGetRegistry() { return &g_GeometryRegistry; }

std::int32_t GfxGeometryStructSize(const GfxGeometry* geometry) {
  const std::uint64_t size = GeometryStructSize(geometry);
  // Enough targets can exceed the limit: 65535 vertices with normals take 1572864 bytes per
  // target, so 1366 such targets no longer fit.
  return size > INT32_MAX ? -1 : static_cast<std::int32_t>(size);
}

std::int32_t GfxGeometryStreamGetSize(const GfxGeometry* geometry) {
  const std::int32_t materials = GfxMaterialListStreamGetSize(&geometry->m_MatList);
  const std::int32_t extensions = GfxRegistryExtensionsSize(&g_GeometryRegistry, geometry);
  // Checked before the sum, since a -1 cast to unsigned would turn into a huge number.
  if (materials < 0 || extensions < 0) return -1;
  const std::uint64_t size = GeometryStructSize(geometry) + static_cast<std::uint64_t>(materials) +
                             static_cast<std::uint64_t>(extensions) + 36;
  return size > INT32_MAX ? -1 : static_cast<std::int32_t>(size);
}

const GfxGeometry* GfxGeometryStreamWrite(const GfxGeometry* geometry, GfxStream* stream) {
  // The whole size is worked out first because the chunk header precedes the data. A geometry that
  // is too large therefore fails before a byte is written; later failures leave what was already
  // written in the stream.
  const std::int32_t size = GfxGeometryStreamGetSize(geometry);
  if (size < 0) return nullptr;
  if (!GeometryWriteHeader(stream, kGfxChunkGeometry, static_cast<std::uint32_t>(size))) return nullptr;
  if (!GeometryWriteHeader(stream, kGfxChunkStruct, static_cast<std::uint32_t>(GeometryStructSize(geometry)))) {
    return nullptr;
  }
  const bool native = GeometryIsNative(geometry);
  const std::int32_t vertices = geometry->m_i32NumVertices;
  std::uint8_t header[kGeometryHeaderSize];
  // The set count goes back into bits 16..23, which the stored flags lack. Three sets kept as 0x80
  // go out as 0x30080, and GeometrySetCount reads 3 again and not 2.
  GeometryPut32(header, (geometry->m_u32Flags & 0xFF00FFFFu) |
                            (static_cast<std::uint32_t>(geometry->m_i32NumTexCoordSets) << 16));
  GeometryPut32(header + 4, static_cast<std::uint32_t>(geometry->m_i32NumTriangles));
  GeometryPut32(header + 8, static_cast<std::uint32_t>(vertices));
  GeometryPut32(header + 12, static_cast<std::uint32_t>(geometry->m_i32NumMorphTargets));
  if (GfxStreamWrite(stream, header, sizeof(header)) == nullptr) return nullptr;
  if (!native && vertices > 0) {
    if ((geometry->m_u32Flags & kGfxGeometryPrelit) != 0 &&
        GfxStreamWrite(stream, geometry->m_pPreLitColours, 4 * static_cast<std::uint32_t>(vertices)) == nullptr) {
      return nullptr;
    }
    for (std::int32_t set = 0; set < geometry->m_i32NumTexCoordSets; ++set) {
      if (GfxStreamWriteRealArray(stream, geometry->m_pTexCoords[set], 8 * static_cast<std::uint32_t>(vertices)) ==
          nullptr) {
        return nullptr;
      }
    }
    for (std::int32_t index = 0; index < geometry->m_i32NumTriangles; ++index) {
      const GfxTriangle& triangle = geometry->m_pTriangles[index];
      std::uint8_t words[8];
      // Vertex 1 takes the high half of the first word and vertex 3 that of the second. Vertices
      // 1, 2, 3 with material 0 give 0x00010002 and 0x00030000. The reader must split the words
      // the same way.
      GeometryPut32(words, (static_cast<std::uint32_t>(triangle.m_u16Vertex1) << 16) | triangle.m_u16Vertex2);
      GeometryPut32(words + 4, (static_cast<std::uint32_t>(triangle.m_u16Vertex3) << 16) | triangle.m_u16MaterialIndex);
      if (GfxStreamWrite(stream, words, sizeof(words)) == nullptr) return nullptr;
    }
  }
  for (std::int32_t index = 0; index < geometry->m_i32NumMorphTargets; ++index) {
    const GfxMorphTarget& target = geometry->m_pMorphTargets[index];
    const float sphere[4] = {target.m_BoundingCenter.x, target.m_BoundingCenter.y, target.m_BoundingCenter.z,
                             target.m_fBoundingRadius};
    if (GfxStreamWriteRealArray(stream, sphere, sizeof(sphere)) == nullptr) return nullptr;
    // A pre-instanced geometry still holds its arrays, but a native one
    // travels without them.
    const GfxV3d* positions = native ? nullptr : target.m_pVerts;
    const GfxV3d* normals = native ? nullptr : target.m_pNormals;
    std::uint8_t has[8];
    // The marks tell the reader which arrays follow this record; positions come before normals.
    GeometryPut32(has, positions != nullptr ? 1u : 0u);
    GeometryPut32(has + 4, normals != nullptr ? 1u : 0u);
    if (GfxStreamWrite(stream, has, sizeof(has)) == nullptr) return nullptr;
    const auto bytes = 12 * static_cast<std::uint32_t>(vertices);
    if (positions != nullptr && GfxStreamWriteRealArray(stream, positions, bytes) == nullptr) return nullptr;
    if (normals != nullptr && GfxStreamWriteRealArray(stream, normals, bytes) == nullptr) return nullptr;
  }
  if (GfxMaterialListStreamWrite(&geometry->m_MatList, stream) == nullptr) return nullptr;
  if (GfxRegistryWriteExtensions(&g_GeometryRegistry, stream, geometry) == nullptr) return nullptr;
  return geometry;
}

namespace {

// The struct after its 16-byte header, with every array checked against the
// bytes the struct chunk still holds before it is read.
bool GeometryReadStructBody(GfxStream* stream, GfxGeometry* geometry, std::uint32_t remaining) {
  const bool native = GeometryIsNative(geometry);
  const auto vertices = static_cast<std::uint32_t>(geometry->m_i32NumVertices);
  // Keeps the running count of unread struct bytes. It must be called before each read: the skip
  // at the end relies on what is left over.
  auto take = [&remaining](std::uint64_t bytes) {
    if (bytes > remaining) return false;
    remaining -= static_cast<std::uint32_t>(bytes);
    return true;
  };
  if (!native && vertices > 0) {
    if ((geometry->m_u32Flags & kGfxGeometryPrelit) != 0) {
      if (!take(4ull * vertices)) return GeometryCorrupt("prelit colours beyond the struct");
      if (GfxStreamRead(stream, geometry->m_pPreLitColours, 4 * vertices) != 4 * vertices) {
        return GeometryCorrupt("prelit colours cut short");
      }
    }
    for (std::int32_t set = 0; set < geometry->m_i32NumTexCoordSets; ++set) {
      if (!take(8ull * vertices)) return GeometryCorrupt("texture coordinates beyond the struct");
      if (GfxStreamReadArray(stream, geometry->m_pTexCoords[set], 8 * vertices) == nullptr) return false;
    }
    for (std::int32_t index = 0; index < geometry->m_i32NumTriangles; ++index) {
      std::uint8_t words[8];
      if (!take(sizeof(words))) return GeometryCorrupt("triangles beyond the struct");
      if (GfxStreamRead(stream, words, sizeof(words)) != sizeof(words)) return GeometryCorrupt("triangles cut short");
      const std::uint32_t first = GeometryGet32(words);
      const std::uint32_t second = GeometryGet32(words + 4);
      GfxTriangle& triangle = geometry->m_pTriangles[index];
      triangle.m_u16Vertex1 = static_cast<std::uint16_t>(first >> 16);
      triangle.m_u16Vertex2 = static_cast<std::uint16_t>(first);
      triangle.m_u16Vertex3 = static_cast<std::uint16_t>(second >> 16);
      triangle.m_u16MaterialIndex = static_cast<std::uint16_t>(second);
      // With 4 vertices the valid indices are 0 to 3. The material index cannot be checked yet,
      // because the material list comes after the struct.
      if (triangle.m_u16Vertex1 >= vertices || triangle.m_u16Vertex2 >= vertices ||
          triangle.m_u16Vertex3 >= vertices) {
        return GeometryCorrupt("triangle vertex index out of range");
      }
    }
  }
  for (std::int32_t index = 0; index < geometry->m_i32NumMorphTargets; ++index) {
    GfxMorphTarget& target = geometry->m_pMorphTargets[index];
    std::uint8_t record[kGeometryMorphRecordSize];
    if (!take(sizeof(record))) return GeometryCorrupt("morph target beyond the struct");
    if (GfxStreamRead(stream, record, sizeof(record)) != sizeof(record)) return GeometryCorrupt("morph target cut short");
    std::uint32_t bits[4];
    for (int part = 0; part < 4; ++part) bits[part] = GeometryGet32(record + 4 * part);
    // The bits are copied into the floats unchanged, after GeometryGet32 has put the bytes in host
    // order.
    std::memcpy(&target.m_BoundingCenter.x, &bits[0], 4);
    std::memcpy(&target.m_BoundingCenter.y, &bits[1], 4);
    std::memcpy(&target.m_BoundingCenter.z, &bits[2], 4);
    std::memcpy(&target.m_fBoundingRadius, &bits[3], 4);
    const bool hasPositions = GeometryGet32(record + 16) != 0;
    const bool hasNormals = GeometryGet32(record + 20) != 0;
    // An array the geometry has no room for cannot be read.
    if ((hasPositions && target.m_pVerts == nullptr) || (hasNormals && target.m_pNormals == nullptr)) {
      return GeometryCorrupt("morph target array the geometry does not have");
    }
    const std::uint32_t bytes = 12 * vertices;
    if (hasPositions && hasNormals) {
      // A target's normals follow its positions in the block.
      if (!take(2ull * bytes)) return GeometryCorrupt("morph target arrays beyond the struct");
      // One read fills both arrays, which relies on GeometryLayOutMorphTargets placing the normals
      // directly behind the positions.
      if (GfxStreamReadArray(stream, target.m_pVerts, 2 * bytes) == nullptr) return false;
    } else if (hasPositions || hasNormals) {
      if (!take(bytes)) return GeometryCorrupt("morph target array beyond the struct");
      if (GfxStreamReadArray(stream, hasPositions ? target.m_pVerts : target.m_pNormals, bytes) == nullptr) {
        return false;
      }
    }
  }
  // Struct bytes beyond the known fields are skipped, so the stream stands behind the struct when
  // the material list is looked for.
  return remaining == 0 || GfxStreamSkip(stream, remaining) != nullptr;
}

}  // namespace

GfxGeometry* GfxGeometryStreamRead(GfxStream* stream) {
  std::uint32_t structSize = 0;
  if (GfxStreamFindChunk(stream, kGfxChunkStruct, &structSize, nullptr) == 0) return nullptr;
  std::uint8_t header[kGeometryHeaderSize];
  if (structSize < kGeometryHeaderSize || GfxStreamRead(stream, header, kGeometryHeaderSize) != kGeometryHeaderSize) {
    GeometryCorrupt("short struct header");
    return nullptr;
  }
  const std::uint32_t flags = GeometryGet32(header);
  // A stored count above 0x7FFFFFFF turns negative in this cast and is refused by the range check
  // below.
  const auto triangles = static_cast<std::int32_t>(GeometryGet32(header + 4));
  const auto vertices = static_cast<std::int32_t>(GeometryGet32(header + 8));
  const auto targets = static_cast<std::int32_t>(GeometryGet32(header + 12));
  const bool native = (flags & kGfxGeometryNative) != 0;
  const std::uint32_t remaining = structSize - kGeometryHeaderSize;
  // The counts below are bounded by the struct's size, so that size must be
  // there: a struct claiming more than the stream holds allocates for nothing.
  if (!GfxStreamHolds(stream, remaining)) {
    GeometryCorrupt("struct longer than the stream");
    return nullptr;
  }
  // Bound every count by the struct before anything is allocated: each morph
  // target takes a 24-byte record and each triangle of a geometry with
  // vertices 8 bytes. Triangles without vertices would index nothing.
  if (triangles < 0 || vertices < 0 || targets < 1 || GeometrySetCount(flags) > kGfxMaxTexCoordSets) {
    GeometryCorrupt("negative count, no morph target or too many texture sets");
    return nullptr;
  }
  // A target of a geometry with vertex arrays carries its positions at least
  // (as the writer stores them): its arrays are allocated for every target,
  // so a bare record must not stand for them.
  const std::uint64_t perTarget =
      kGeometryMorphRecordSize + (native ? 0 : 12ull * static_cast<std::uint32_t>(vertices));
  // Example: 100 vertices make 24 + 1200 = 1224 bytes per target, so 3 targets need at least 3672
  // bytes in the struct. Normals are not counted, as a target may come without them.
  if (static_cast<std::uint64_t>(targets) * perTarget > remaining) {
    GeometryCorrupt("morph targets beyond the struct");
    return nullptr;
  }
  // Native geometries pass whatever their triangle count, since no triangle array is allocated or
  // read for them.
  if (!native && (vertices > 0 ? static_cast<std::uint64_t>(triangles) * 8 > remaining : triangles > 0)) {
    GeometryCorrupt("triangles beyond the struct");
    return nullptr;
  }
  // The flags go in as read, with the set count in bits 16..23. The vertex limit of 65535 is
  // enforced in this call.
  GfxGeometry* geometry = GfxGeometryCreate(vertices, triangles, flags);
  if (geometry == nullptr) return nullptr;
  // Creation has already made the first target, so only the others are added. From here a failure
  // clears ok, the later steps are skipped and one cleanup at the end serves them all.
  bool ok = GfxGeometryAddMorphTargets(geometry, targets - 1) >= 0;
  ok = ok && GeometryReadStructBody(stream, geometry, remaining);
  if (ok && GfxStreamFindChunk(stream, kGfxChunkMaterialList, nullptr, nullptr) == 0) ok = false;
  if (ok && GfxMaterialListStreamRead(stream, &geometry->m_MatList) == nullptr) ok = false;
  // Possible only now that the list is read. It has to come before the unlock, which groups the
  // triangles by these indices.
  if (ok && !native && geometry->m_pTriangles != nullptr) {
    for (std::int32_t index = 0; index < triangles; ++index) {
      const std::uint16_t material = geometry->m_pTriangles[index].m_u16MaterialIndex;
      if (material != kGfxTriangleNoMaterial && material >= geometry->m_MatList.m_i32NumMaterials) {
        ok = GeometryCorrupt("triangle material index outside the material list");
        break;
      }
    }
  }
  if (ok && GfxRegistryReadExtensions(&g_GeometryRegistry, stream, geometry) == nullptr) ok = false;
  if (ok && GfxGeometryUnlock(geometry) == nullptr) ok = false;
  if (!ok) {
    // The geometry holds a single reference, so this frees it together with whatever part was
    // read.
    GfxGeometryDestroy(geometry);
    return nullptr;
  }
  return geometry;
}

namespace {
// While this is null, instanced data goes back to the resources arena.
GfxInstancedDataFreeFunction g_pfnInstancedDataFree = nullptr;
}

void GfxWorldSetInstancedDataFree(GfxInstancedDataFreeFunction function) { g_pfnInstancedDataFree = function; }

void GfxWorldFreeInstancedData(GfxResEntry* entry) {
  if (entry == nullptr) return;
  // The resources arena is shared by both threads.
  const GfxWorldLayerLock lock;
  // The installed function replaces the arena's free and does not run in addition to it, so it
  // must release the entry itself. It is called with the world-layer lock held.
  if (g_pfnInstancedDataFree != nullptr) {
    g_pfnInstancedDataFree(entry);
  } else {
    GfxResourceFree(entry);
  }
}
