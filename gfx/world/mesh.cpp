/*
 * Turns triangles into mesh headers, single blocks in which indices are grouped by material.
 * GfxMeshBuildFromTriangles fills a builder with one record per triangle, ranks textures, rasters
 * and pipelines for sorting, then hands the builder to GfxMeshBuild. That picks either the
 * installed strip callback or the triangle-list path, which sorts the records, cuts them into
 * meshes wherever the material changes and reorders each mesh's triangles. The builder pool, its
 * open count, the serial counter and the strip callback are shared state, reached under the
 * world-layer lock. Failures come back as null, while an input without triangles yields a static
 * empty header.
 */
#include "gfx/world/mesh.h"

#include <algorithm>
#include <cstring>

#include "gfx/core/error.h"
#include "gfx/core/free_list.h"
#include "gfx/core/memory.h"
#include "gfx/core/raster.h"
#include "gfx/core/texture.h"
#include "gfx/world/geometry.h"
#include "gfx/world/material.h"
#include "gfx/world/world_lock.h"
#include "platform/os/log.h"

namespace {

// Recognised by its address in GfxMeshHeaderDestroy. It is shared, so a write through one pointer
// to it would show up for every holder.
GfxMeshHeader g_MeshEmptyHeader = {};
std::uint16_t g_u16MeshSerial = 1;
GfxFreeList* g_pMeshBuilderList = nullptr;
// Opens not yet matched by a close. The pool is made on the step from 0 to 1 and destroyed on the
// step back to 0.
std::int32_t g_i32MeshModuleOpens = 0;
constexpr std::int32_t kMeshBuildersPerBlock = 50;
constexpr std::uint32_t kMeshBuilderListHint = 0x40502;

GfxMeshTriStripCallback g_pfnMeshTriStrip = GfxMeshTriStripDefault;
void* g_pMeshTriStripData = nullptr;

}  // namespace

// Nested opens only raise the count and share the first pool, but each one restarts the serial
// numbers. GfxMeshHeaderResetSerial takes the world-layer lock again while it is held here, so
// that lock has to allow re-entry by the same thread.
bool GfxMeshModuleOpen() {
  const GfxWorldLayerLock lock;
  GfxMeshHeaderResetSerial();
  if (g_i32MeshModuleOpens++ > 0) return true;
  g_pMeshBuilderList = GfxFreeListCreatePreallocated(static_cast<std::int32_t>(sizeof(GfxMeshBuilder)),
                                                     kMeshBuildersPerBlock, 0, 0, nullptr, kMeshBuilderListHint);
  if (g_pMeshBuilderList != nullptr) return true;
  // Back to 0, so that a later open tries to make the pool again instead of counting itself as
  // nested.
  g_i32MeshModuleOpens = 0;
  return false;
}

void GfxMeshModuleClose() {
  const GfxWorldLayerLock lock;
  // A close without a matching open is ignored, which keeps the count from going negative.
  if (g_i32MeshModuleOpens == 0 || --g_i32MeshModuleOpens > 0) return;
  GfxFreeListDestroy(g_pMeshBuilderList);
  g_pMeshBuilderList = nullptr;
}

// A capacity of 0 or less makes a builder without an array, and GfxMeshBuilderAddTriangle then
// allocates on first use. The lock covers only the pool access; the triangle array comes from the
// memory functions after it is released.
GfxMeshBuilder* GfxMeshBuilderCreate(std::int32_t capacity) {
  GfxMeshBuilder* builder = nullptr;
  {
    const GfxWorldLayerLock lock;
    builder = static_cast<GfxMeshBuilder*>(
        GfxFreeListAllocOrHeap(g_pMeshBuilderList, sizeof(GfxMeshBuilder), kGfxMeshBuilderHint));
  }
  if (builder == nullptr) {
    GfxErrorRecord(kGfxWorldErrorModule, kGfxErrorOutOfMemory);
    return nullptr;
  }
  // The fields are set before the array is requested, because the failure path below passes the
  // builder to GfxMeshBuilderDestroy, which reads m_pTriangles.
  builder->m_i32Space = 0;
  builder->m_pTriangles = nullptr;
  builder->m_i32NumTriangles = 0;
  if (capacity > 0) {
    builder->m_pTriangles = static_cast<GfxMeshBuildTriangle*>(
        GfxMalloc(sizeof(GfxMeshBuildTriangle) * static_cast<std::size_t>(capacity), kGfxMeshBuilderHint));
    if (builder->m_pTriangles == nullptr) {
      GfxErrorRecord(kGfxWorldErrorModule, kGfxErrorOutOfMemory);
      GfxMeshBuilderDestroy(builder);
      return nullptr;
    }
    builder->m_i32Space = capacity;
  }
  return builder;
}

void GfxMeshBuilderDestroy(GfxMeshBuilder* builder) {
  if (builder->m_pTriangles != nullptr) GfxFree(builder->m_pTriangles);
  const GfxWorldLayerLock lock;
  // A builder made before the module opened came from the memory functions.
  GfxFreeListFreeOrHeap(g_pMeshBuilderList, builder);
}

// Hands out the next record, zeroed. Growing adds room for one record at a time and may move the
// array, so record pointers from earlier calls must not be kept across a call. A builder created
// with the right capacity never reallocates here.
GfxMeshBuildTriangle* GfxMeshBuilderAddTriangle(GfxMeshBuilder* builder) {
  if (builder->m_i32NumTriangles >= builder->m_i32Space) {
    if (builder->m_i32Space == INT32_MAX) {
      GfxErrorRecord(kGfxWorldErrorModule, kGfxErrorOutOfMemory);
      return nullptr;
    }
    const std::int32_t space = builder->m_i32Space + 1;
    auto* grown = static_cast<GfxMeshBuildTriangle*>(GfxRealloc(
        builder->m_pTriangles, sizeof(GfxMeshBuildTriangle) * static_cast<std::size_t>(space), kGfxMeshBuilderHint));
    // The array and the space are replaced only after success, so a failed growth leaves the
    // earlier records usable and still owned by the builder.
    if (grown == nullptr) {
      GfxErrorRecord(kGfxWorldErrorModule, kGfxErrorOutOfMemory);
      return nullptr;
    }
    builder->m_pTriangles = grown;
    builder->m_i32Space = space;
  }
  GfxMeshBuildTriangle* triangle = builder->m_pTriangles + builder->m_i32NumTriangles++;
  *triangle = GfxMeshBuildTriangle{};
  return triangle;
}

GfxMeshHeader* GfxMeshHeaderEmpty() { return &g_MeshEmptyHeader; }

// The counter is 16 bits wide: after 65535 it continues with 0, so a serial number is not unique
// over a long run.
std::uint16_t GfxMeshHeaderNextSerial() {
  const GfxWorldLayerLock lock;
  return g_u16MeshSerial++;
}

void GfxMeshHeaderResetSerial() {
  const GfxWorldLayerLock lock;
  g_u16MeshSerial = 1;
}

bool GfxMeshMaterialHasAlpha(const GfxMaterial* material) {
  if (material == nullptr) return false;
  if (material->m_Colour.m_u8Alpha != 255) return true;
  const GfxRaster* raster = material->m_pTexture != nullptr ? GfxTextureGetRaster(material->m_pTexture) : nullptr;
  if (raster == nullptr) return false;
  // Moves the low four bits of the stored byte to bits 8 to 11, where the format constants have
  // them: 0x85 becomes 0x8500, and the mask leaves 0x500.
  const std::int32_t format = (static_cast<std::int32_t>(raster->m_u8Format) << 8) & 0xF00;
  return format == GfxRasterFormat1555 || format == GfxRasterFormat4444 || format == GfxRasterFormat8888;
}

// Each weight exceeds the sum of those below it, so the first differing key decides. If a lacks
// alpha and b has it, but a is higher in all other keys, the result is -16 + 8 + 4 + 2 + 1 = -1
// and a still sorts first.
std::int32_t GfxMeshSortTriangleCompare(const GfxMeshBuildTriangle* a, const GfxMeshBuildTriangle* b) {
  if (a->m_pMaterial == b->m_pMaterial) return 0;
  auto sign = [](std::int32_t x, std::int32_t y) { return x < y ? -1 : (x > y ? 1 : 0); };
  // Weights 16, 8, 4, 2, 1 make the sum a lexicographic comparison.
  return 16 * sign(GfxMeshMaterialHasAlpha(a->m_pMaterial) ? 1 : 0, GfxMeshMaterialHasAlpha(b->m_pMaterial) ? 1 : 0) +
         8 * sign(a->m_u16RasterIndex, b->m_u16RasterIndex) + 4 * sign(a->m_u16PipelineIndex, b->m_u16PipelineIndex) +
         2 * sign(a->m_u16TextureIndex, b->m_u16TextureIndex) + sign(a->m_u16MaterialIndex, b->m_u16MaterialIndex);
}

// Callback and data are read under one lock, so a caller asking for both gets a pair that was set
// together.
std::int32_t GfxMeshGetTriStripCallback(GfxMeshTriStripCallback* callback, void** data) {
  const GfxWorldLayerLock lock;
  if (callback != nullptr) *callback = g_pfnMeshTriStrip;
  if (data != nullptr) *data = g_pMeshTriStripData;
  return 1;
}

void GfxMeshSetTriStripCallback(GfxMeshTriStripCallback callback, void* data) {
  const GfxWorldLayerLock lock;
  g_pfnMeshTriStrip = callback != nullptr ? callback : GfxMeshTriStripDefault;
  // Data passed along with a null callback is dropped, so the default stripper gets null.
  g_pMeshTriStripData = callback != nullptr ? data : nullptr;
}

GfxMeshHeader* GfxMeshTriStripDefault(GfxMeshBuilder* records, void* /*data*/) {
  return GfxMeshBuildTriStrips(records, 0, 1);
}

// The callback is copied out first and runs without the lock taken by the getter. A null header
// from either builder is passed on after the records are destroyed.
GfxMeshHeader* GfxMeshBuild(GfxMeshBuilder* records, std::uint32_t flags) {
  if (records == nullptr) return nullptr;
  GfxMeshHeader* header = &g_MeshEmptyHeader;
  if (records->m_i32NumTriangles > 0) {
    if ((flags & kGfxMeshStrips) != 0) {
      GfxMeshTriStripCallback callback = nullptr;
      void* data = nullptr;
      GfxMeshGetTriStripCallback(&callback, &data);
      header = callback(records, data);
    } else {
      header = GfxMeshBuildTriList(records);
    }
  }
  GfxMeshBuilderDestroy(records);
  return header;
}

void GfxMeshSortRecords(GfxMeshBuilder* records) {
  // Stable, so that the triangles of one material keep their order.
  std::stable_sort(records->m_pTriangles, records->m_pTriangles + records->m_i32NumTriangles,
            [](const GfxMeshBuildTriangle& a, const GfxMeshBuildTriangle& b) {
              return GfxMeshSortTriangleCompare(&a, &b) < 0;
            });
}

// Sorts first, which brings the triangles of one material together, so counting the changes
// between neighbours gives the number of meshes. Materials A, B, A, B become A, A, B, B: two
// meshes and 12 indices, the second mesh starting at index 6. The records are left sorted and stay
// with the caller.
GfxMeshHeader* GfxMeshBuildTriList(GfxMeshBuilder* records) {
  if (records->m_i32NumTriangles <= 0) return &g_MeshEmptyHeader;
  GfxMeshSortRecords(records);
  const GfxMeshBuildTriangle* first = records->m_pTriangles;
  const GfxMeshBuildTriangle* last = first + records->m_i32NumTriangles;
  std::size_t meshes = 1;
  for (const GfxMeshBuildTriangle* triangle = first + 1; triangle < last; ++triangle) {
    if (triangle->m_pMaterial != triangle[-1].m_pMaterial) ++meshes;
  }
  const std::size_t indices = 3 * static_cast<std::size_t>(records->m_i32NumTriangles);
  // The header stores the mesh count in 16 bits and the index count in 32. Larger values would be
  // cut off by the casts below, so the build stops before allocating.
  if (meshes > 0xFFFF || indices > 0xFFFFFFFFu) {
    PC_LOG(Warn, "gfx", "mesh build: %zu meshes, %zu indices do not fit a mesh header", meshes, indices);
    GfxErrorRecord(kGfxWorldErrorModule, kGfxErrorOutOfMemory);
    return nullptr;
  }
  const std::size_t size = sizeof(GfxMeshHeader) + sizeof(GfxMesh) * meshes + sizeof(std::uint16_t) * indices;
  auto* header = static_cast<GfxMeshHeader*>(GfxMalloc(size, kGfxMeshHeaderHint));
  if (header == nullptr) {
    GfxErrorRecord(kGfxWorldErrorModule, kGfxErrorOutOfMemory);
    return nullptr;
  }
  header->m_u32Flags = 0;
  header->m_u16NumMeshes = static_cast<std::uint16_t>(meshes);
  header->m_u16SerialNum = GfxMeshHeaderNextSerial();
  header->m_u32TotalIndices = static_cast<std::uint32_t>(indices);
  header->m_u32Pad = 0;
  // Starts one before the first mesh, since the loop steps forward at the start of each group,
  // including the first.
  GfxMesh* mesh = GfxMeshHeaderGetMeshes(header) - 1;
  // The indices follow the last mesh in the same block, and every mesh points into this area. One
  // free therefore releases everything, and the block cannot be copied elsewhere without adjusting
  // those pointers.
  auto* cursor = reinterpret_cast<std::uint16_t*>(GfxMeshHeaderGetMeshes(header) + meshes);
  for (const GfxMeshBuildTriangle* triangle = first; triangle < last; ++triangle) {
    if (triangle == first || triangle->m_pMaterial != triangle[-1].m_pMaterial) {
      ++mesh;
      mesh->m_pIndices = cursor;
      mesh->m_u32NumIndices = 0;
      mesh->m_pMaterial = triangle->m_pMaterial;
    }
    std::memcpy(cursor, triangle->m_u16Vertices, sizeof(triangle->m_u16Vertices));
    cursor += 3;
    mesh->m_u32NumIndices += 3;
  }
  for (std::size_t index = 0; index < meshes; ++index) GfxMeshReorderTriangles(GfxMeshHeaderGetMeshes(header) + index);
  return header;
}

// With triangles (0,1,2), (2,1,3) and (4,5,6), the first pass takes the first and third and holds
// back the second, which shares vertices 1 and 2. The second pass takes it, giving the order
// first, third, second. Corners within a triangle keep their order, so windings are unchanged.
void GfxMeshReorderTriangles(GfxMesh* mesh) {
  const std::uint32_t triangles = mesh->m_u32NumIndices / 3;
  if (triangles < 2) return;
  // The OR of all indices is never below the largest one, so it can size the bitmap without a
  // search for the maximum. Indices 5 and 8 give 13, which needs 14 bits: 2 bytes, rounded up to
  // 8.
  std::uint32_t all = 0;
  for (std::uint32_t index = 0; index < triangles * 3; ++index) all |= mesh->m_pIndices[index];
  // Rounded up so that the index arrays behind the bitmap stay aligned.
  const std::size_t bitmapBytes = ((static_cast<std::size_t>(all) + 8) / 8 + 7) & ~static_cast<std::size_t>(7);
  const std::size_t orderBytes = sizeof(std::uint16_t) * 3 * static_cast<std::size_t>(triangles);
  auto* scratch = static_cast<std::uint8_t*>(GfxMalloc(bitmapBytes + 2 * orderBytes, kGfxHintScratch | 0x502u));
  if (scratch == nullptr) return;
  std::uint8_t* bitmap = scratch;
  auto* remaining = reinterpret_cast<std::uint16_t*>(scratch + bitmapBytes);
  auto* output = remaining + 3 * static_cast<std::size_t>(triangles);
  std::memcpy(remaining, mesh->m_pIndices, orderBytes);
  std::uint32_t left = triangles;
  std::uint32_t written = 0;
  auto marked = [bitmap](std::uint16_t vertex) { return (bitmap[vertex >> 3] & (1u << (vertex & 7))) != 0; };
  while (left > 0) {
    std::memset(bitmap, 0, bitmapBytes);
    std::uint32_t kept = 0;
    for (std::uint32_t index = 0; index < left; ++index) {
      const std::uint16_t* triangle = remaining + 3 * static_cast<std::size_t>(index);
      // Tested before marking, so a degenerate triangle's repeated vertex does
      // not hold it back: every pass takes at least its first triangle.
      if (marked(triangle[0]) || marked(triangle[1]) || marked(triangle[2])) {
        // Packs the held-back triangles at the front for the next pass. The first triangle of a
        // pass is always taken, so kept stays behind index and only triangles already handled are
        // overwritten.
        std::memmove(remaining + 3 * static_cast<std::size_t>(kept), triangle, 3 * sizeof(std::uint16_t));
        ++kept;
        continue;
      }
      for (int corner = 0; corner < 3; ++corner) {
        bitmap[triangle[corner] >> 3] |= static_cast<std::uint8_t>(1u << (triangle[corner] & 7));
      }
      std::memcpy(output + 3 * static_cast<std::size_t>(written), triangle, 3 * sizeof(std::uint16_t));
      ++written;
    }
    left = kept;
  }
  std::memcpy(mesh->m_pIndices, output, orderBytes);
  GfxFree(scratch);
}

// The empty header is static storage and must not reach GfxFree.
void GfxMeshHeaderDestroy(GfxMeshHeader* header) {
  if (header == &g_MeshEmptyHeader) return;
  GfxFree(header);
}

GfxMeshHeader* GfxMeshBuildFromTriangles(const GfxTriangle* triangleArray, std::int32_t triangles,
                                         const GfxMaterialList* materials, std::int32_t firstMaterial,
                                         std::uint32_t flags) {
  // A null array or negative count becomes an empty build, which never reads the material list and
  // ends in the shared empty header.
  if (triangleArray == nullptr || triangles < 0) triangles = 0;
  GfxMeshBuilder* builder = GfxMeshBuilderCreate(triangles);
  if (builder == nullptr) return nullptr;
  // Sort keys in order of first appearance: texture (null counts), raster and
  // pipeline. At most one distinct value per triangle, so the keys fit 16 bits
  // whenever the triangle count does; beyond that they saturate.
  const void** seen = nullptr;
  if (triangles > 0) {
    // One block split into three tables of one slot per triangle. Each triangle adds at most one
    // value to each table, so none can overflow into the next.
    seen = static_cast<const void**>(
        GfxMalloc(sizeof(void*) * 3 * static_cast<std::size_t>(triangles), kGfxHintScratch | 0x503u));
    if (seen == nullptr) {
      GfxErrorRecord(kGfxWorldErrorModule, kGfxErrorOutOfMemory);
      GfxMeshBuilderDestroy(builder);
      return nullptr;
    }
  }
  const void** textures = seen;
  const void** rasters = seen + triangles;
  const void** pipelines = rasters + triangles;
  std::int32_t counts[3] = {0, 0, 0};
  // Returns the position of a value in its table, appending it when new: textures T, U, T get keys
  // 0, 1, 0. The search is linear, so the cost grows with triangles times distinct values.
  auto keyOf = [](const void** values, std::int32_t& count, const void* value) -> std::uint16_t {
    for (std::int32_t index = 0; index < count; ++index) {
      if (values[index] == value) return static_cast<std::uint16_t>(index > 0xFFFF ? 0xFFFF : index);
    }
    values[count] = value;
    const std::int32_t key = count++;
    return static_cast<std::uint16_t>(key > 0xFFFF ? 0xFFFF : key);
  };
  bool ok = true;
  for (std::int32_t index = 0; index < triangles && ok; ++index) {
    const GfxTriangle& triangle = triangleArray[index];
    GfxMeshBuildTriangle* record = GfxMeshBuilderAddTriangle(builder);
    if (record == nullptr) {
      ok = false;
      break;
    }
    record->m_u16Vertices[0] = triangle.m_u16Vertex1;
    record->m_u16Vertices[1] = triangle.m_u16Vertex2;
    record->m_u16Vertices[2] = triangle.m_u16Vertex3;
    record->m_u16MaterialIndex = triangle.m_u16MaterialIndex;
    // A triangle without a material in the list would give a mesh the
    // pipelines cannot draw.
    const std::int32_t slot = firstMaterial + triangle.m_u16MaterialIndex;
    if (slot >= materials->m_i32NumMaterials) {
      PC_LOG(Warn, "gfx", "mesh build: triangle %d names material %d of a list of %d", index, slot,
             materials->m_i32NumMaterials);
      ok = false;
      break;
    }
    GfxMaterial* material = materials->m_ppMaterials[slot];
    // Borrowed without taking a reference, so the material list has to outlive the meshes built
    // from these records.
    record->m_pMaterial = material;
    GfxTexture* texture = material->m_pTexture;
    record->m_u16TextureIndex = keyOf(textures, counts[0], texture);
    // An untextured triangle is ranked by a null raster, which gets a key of its own like any
    // other value.
    record->m_u16RasterIndex = keyOf(rasters, counts[1], texture != nullptr ? GfxTextureGetRaster(texture) : nullptr);
    record->m_u16PipelineIndex = keyOf(pipelines, counts[2], material->m_pPipeline);
  }
  if (seen != nullptr) GfxFree(seen);
  if (!ok) {
    GfxMeshBuilderDestroy(builder);
    return nullptr;
  }
  // The builder passes to GfxMeshBuild here, so it must not be touched or destroyed afterwards,
  // even when the result is null.
  return GfxMeshBuild(builder, flags);
}
