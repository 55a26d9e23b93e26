#include "gfx/world/mesh.h"

#include <algorithm>
#include <cstring>

#include "gfx/core/error.h"
#include "gfx/core/memory.h"
#include "gfx/core/texture.h"
#include "gfx/world/geometry.h"
#include "gfx/world/material.h"

namespace {

GfxMeshHeader g_MeshEmptyHeader = {};
std::uint16_t g_u16MeshSerial = 1;

}  // namespace

GfxMeshBuilder* GfxMeshBuilderCreate(std::int32_t capacity) {
  auto* builder = static_cast<GfxMeshBuilder*>(GfxMalloc(sizeof(GfxMeshBuilder), kGfxMeshBuilderHint));
  if (builder == nullptr) {
    GfxErrorRecord(kGfxWorldErrorModule, kGfxErrorOutOfMemory);
    return nullptr;
  }
  builder->m_i32Space = 0;
  builder->m_pTriangles = nullptr;
  builder->m_i32NumTriangles = 0;
  if (capacity > 0) {
    builder->m_pTriangles = static_cast<GfxMeshBuildTriangle*>(
        GfxMalloc(sizeof(GfxMeshBuildTriangle) * static_cast<std::size_t>(capacity), kGfxMeshBuilderHint));
    if (builder->m_pTriangles == nullptr) {
      GfxErrorRecord(kGfxWorldErrorModule, kGfxErrorOutOfMemory);
      GfxFree(builder);
      return nullptr;
    }
    builder->m_i32Space = capacity;
  }
  return builder;
}

void GfxMeshBuilderDestroy(GfxMeshBuilder* builder) {
  if (builder->m_pTriangles != nullptr) GfxFree(builder->m_pTriangles);
  GfxFree(builder);
}

GfxMeshBuildTriangle* GfxMeshBuilderAddTriangle(GfxMeshBuilder* builder) {
  if (builder->m_i32NumTriangles >= builder->m_i32Space) {
    const std::int32_t space = builder->m_i32Space + 1;
    auto* grown = static_cast<GfxMeshBuildTriangle*>(GfxRealloc(
        builder->m_pTriangles, sizeof(GfxMeshBuildTriangle) * static_cast<std::size_t>(space), kGfxMeshBuilderHint));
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

std::uint16_t GfxMeshHeaderNextSerial() { return g_u16MeshSerial++; }

void GfxMeshHeaderResetSerial() { g_u16MeshSerial = 1; }

GfxMeshHeader* GfxMeshHeaderBuild(GfxMeshBuilder* builder, std::int32_t /*strips*/) {
  if (builder->m_i32NumTriangles == 0) {
    GfxMeshBuilderDestroy(builder);
    return &g_MeshEmptyHeader;
  }
  GfxMeshBuildTriangle* first = builder->m_pTriangles;
  GfxMeshBuildTriangle* last = first + builder->m_i32NumTriangles;
  std::stable_sort(first, last, [](const GfxMeshBuildTriangle& a, const GfxMeshBuildTriangle& b) {
    if (a.m_u16RasterIndex != b.m_u16RasterIndex) return a.m_u16RasterIndex < b.m_u16RasterIndex;
    if (a.m_u16PipelineIndex != b.m_u16PipelineIndex) return a.m_u16PipelineIndex < b.m_u16PipelineIndex;
    if (a.m_u16TextureIndex != b.m_u16TextureIndex) return a.m_u16TextureIndex < b.m_u16TextureIndex;
    return a.m_u16MaterialIndex < b.m_u16MaterialIndex;
  });
  std::size_t meshes = 1;
  for (const GfxMeshBuildTriangle* triangle = first + 1; triangle < last; ++triangle) {
    if (triangle->m_pMaterial != triangle[-1].m_pMaterial) ++meshes;
  }
  const std::size_t indices = 3 * static_cast<std::size_t>(builder->m_i32NumTriangles);
  if (meshes > 0xFFFF || indices > 0xFFFFFFFFu) {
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
  GfxMesh* mesh = GfxMeshHeaderGetMeshes(header) - 1;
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
  GfxMeshBuilderDestroy(builder);
  return header;
}

void GfxMeshHeaderDestroy(GfxMeshHeader* header) {
  if (header == &g_MeshEmptyHeader) return;
  GfxFree(header);
}

GfxMeshHeader* GfxMeshHeaderBuildFromTriangles(const GfxTriangle* triangleArray, std::int32_t triangles,
                                               const GfxMaterialList* materials, std::int32_t firstMaterial,
                                               std::int32_t strips) {
  if (triangleArray == nullptr || triangles < 0) triangles = 0;
  GfxMeshBuilder* builder = GfxMeshBuilderCreate(triangles);
  if (builder == nullptr) return nullptr;
  // Sort keys in order of first appearance: texture (null counts), raster and
  // pipeline. At most one distinct value per triangle, so the keys fit 16 bits
  // whenever the triangle count does; beyond that they saturate.
  const void** seen = nullptr;
  if (triangles > 0) {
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
    // A material index outside the list stands for no material.
    const std::int32_t slot = firstMaterial + triangle.m_u16MaterialIndex;
    GfxMaterial* material = slot < materials->m_i32NumMaterials ? materials->m_ppMaterials[slot] : nullptr;
    record->m_pMaterial = material;
    GfxTexture* texture = material != nullptr ? material->m_pTexture : nullptr;
    record->m_u16TextureIndex = keyOf(textures, counts[0], texture);
    record->m_u16RasterIndex = keyOf(rasters, counts[1], texture != nullptr ? GfxTextureGetRaster(texture) : nullptr);
    record->m_u16PipelineIndex = keyOf(pipelines, counts[2], material != nullptr ? material->m_pPipeline : nullptr);
  }
  if (seen != nullptr) GfxFree(seen);
  GfxMeshHeader* header = ok ? GfxMeshHeaderBuild(builder, strips) : nullptr;
  if (header == nullptr) {
    GfxMeshBuilderDestroy(builder);
    return nullptr;
  }
  return header;
}
