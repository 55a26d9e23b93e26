#pragma once
// Geometry: vertices, triangles, morph targets, a material list and a mesh
// header of the triangles grouped by material. Geometries are shared by atomics
// and reference counted; the last GfxGeometryDestroy frees them. The count
// changes under the world-layer lock; the rest of a geometry belongs to the
// thread using it.
//
// One allocation holds the geometry with its plugin data and (unless native)
// the prelit colours, the texture-coordinate sets and the triangles. A second
// allocation holds all morph-target records followed by each target's
// positions and then its normals.

#include <cstdint>

#include "gfx/core/frame_object.h"
#include "gfx/core/math_types.h"
#include "gfx/core/plugin_registry.h"
#include "gfx/world/material.h"

struct GfxMeshHeader;
struct GfxResEntry;
struct GfxStream;

// Geometry flags.
inline constexpr std::uint32_t kGfxGeometryTriStrip = 0x1;
inline constexpr std::uint32_t kGfxGeometryPositions = 0x2;
inline constexpr std::uint32_t kGfxGeometryTextured = 0x4;
inline constexpr std::uint32_t kGfxGeometryNormals = 0x10;
inline constexpr std::uint32_t kGfxGeometryLight = 0x20;
inline constexpr std::uint32_t kGfxGeometryModulateMaterialColour = 0x40;
inline constexpr std::uint32_t kGfxGeometryTextured2 = 0x80;
inline constexpr std::uint32_t kGfxGeometryNative = 0x1000000;
inline constexpr std::uint32_t kGfxGeometryNativeInstance = 0x2000000;

// Lock bits: what changed since the geometry was last instanced.
inline constexpr std::uint32_t kGfxGeometryLockPolygons = 0x1;
inline constexpr std::uint32_t kGfxGeometryLockVertices = 0x2;
inline constexpr std::uint32_t kGfxGeometryLockNormals = 0x4;
inline constexpr std::uint32_t kGfxGeometryLockPrelight = 0x8;
inline constexpr std::uint32_t kGfxGeometryLockTexCoords1 = 0x10;  // set n: 0x10 << n
inline constexpr std::uint32_t kGfxGeometryLockAll = 0xFFF;

inline constexpr std::int32_t kGfxMaxTexCoordSets = 8;
inline constexpr std::int32_t kGfxGeometryMaxVertices = 65535;
inline constexpr std::uint16_t kGfxTriangleNoMaterial = 0xFFFF;
inline constexpr std::uint32_t kGfxGeometryHint = 0x3000F;

struct GfxTriangle {
  std::uint16_t m_u16Vertex1;
  std::uint16_t m_u16Vertex2;
  std::uint16_t m_u16Vertex3;
  std::uint16_t m_u16MaterialIndex;  // kGfxTriangleNoMaterial: none
};

struct GfxTexCoords {
  float u;
  float v;
};

struct GfxGeometry;

struct GfxMorphTarget {
  GfxGeometry* m_pParentGeom;
  GfxV3d m_BoundingCenter;
  float m_fBoundingRadius;
  GfxV3d* m_pVerts;    // null when none
  GfxV3d* m_pNormals;  // null when none
};

struct GfxGeometry {
  GfxObjectHeader m_Header;  // type 8
  std::uint32_t m_u32Flags;
  std::uint16_t m_u16Lock;
  std::int32_t m_i32RefCount;
  std::int32_t m_i32NumTriangles;
  std::int32_t m_i32NumVertices;
  std::int32_t m_i32NumMorphTargets;
  std::int32_t m_i32NumTexCoordSets;
  GfxMaterialList m_MatList;
  GfxTriangle* m_pTriangles;
  GfxRGBA* m_pPreLitColours;
  GfxTexCoords* m_pTexCoords[kGfxMaxTexCoordSets];
  GfxMeshHeader* m_pMesh;
  GfxResEntry* m_pInstancedData;
  GfxMorphTarget* m_pMorphTargets;
};


// V < 0 or T < 0: null. V > 65535: error 6, null. The set count comes from
// bits 16..23 of flags, else from flags 0x80 (2) or 0x4 (1); more than 8 sets
// answer null. Reference count 1, one morph target.
GfxGeometry* GfxGeometryCreate(std::int32_t numVertices, std::int32_t numTriangles, std::uint32_t flags);
// Drops one reference; the last frees everything. Answers 1.
std::int32_t GfxGeometryDestroy(GfxGeometry* geometry);
GfxGeometry* GfxGeometryAddRef(GfxGeometry* geometry);
// The old target count, or -1 (0x80000013) with the geometry unchanged.
std::int32_t GfxGeometryAddMorphTargets(GfxGeometry* geometry, std::int32_t count);
inline GfxMorphTarget* GfxGeometryGetMorphTarget(GfxGeometry* geometry, std::int32_t index) {
  return geometry->m_pMorphTargets + index;
}
GfxGeometry* GfxGeometrySetTriangleVertices(GfxGeometry* geometry, GfxTriangle* triangle, std::uint16_t vertex1,
                                            std::uint16_t vertex2, std::uint16_t vertex3);
// Appends the material to the list unless it is there; null when the list
// cannot grow. A null material sets no material.
GfxGeometry* GfxGeometrySetTriangleMaterial(GfxGeometry* geometry, GfxTriangle* triangle, GfxMaterial* material);
using GfxMaterialCallback = GfxMaterial* (*)(GfxMaterial* material, void* data);
// Stops at the first null callback result.
GfxGeometry* GfxGeometryForAllMaterials(GfxGeometry* geometry, GfxMaterialCallback callback, void* data);
// No vertices or triangles; one morph target centred on the origin with the
// radius; unlocked (the empty mesh header).
GfxGeometry* GfxGeometryCreateBounded(float radius);
// ORs the bits into the lock word; the triangle bit drops the mesh header.
GfxGeometry* GfxGeometryLock(GfxGeometry* geometry, std::uint32_t lockMode);
// Builds a mesh header when there is none; null when the build fails.
GfxGeometry* GfxGeometryUnlock(GfxGeometry* geometry);
// Centre of the positions' bounding box; radius the largest distance to a
// position times 1.001 (0 without vertices).
GfxMorphTarget* GfxMorphTargetCalcBoundingSphere(GfxMorphTarget* target);

std::int32_t GfxGeometryRegisterPlugin(std::int32_t size, std::int32_t pluginId, GfxPluginConstructor constructor,
                                       GfxPluginDestructor destructor, GfxPluginCopy copy);
std::int32_t GfxGeometryRegisterStream(std::int32_t pluginId, GfxPluginStreamRead read,
                                             GfxPluginStreamWrite write, GfxPluginStreamSize size);
std::int32_t GfxGeometryGetPluginOffset(std::int32_t pluginId);
const GfxPluginRegistry* GfxGeometryGetRegistry();

// Chunk 0xF: struct, material list, extensions.
std::int32_t GfxGeometryStructSize(const GfxGeometry* geometry);  // -1 when it does not fit 32 bits
std::int32_t GfxGeometryStreamGetSize(const GfxGeometry* geometry);  // payload bytes, -1 on failure
const GfxGeometry* GfxGeometryStreamWrite(const GfxGeometry* geometry, GfxStream* stream);
// Reads after the chunk header of 0xF. Counts are checked against the struct
// chunk's size and triangle material indices against the material list.
GfxGeometry* GfxGeometryStreamRead(GfxStream* stream);

// Frees the instanced data of a geometry, atomic or sector. The arena's free
// until the driver side installs its own (which also frees data kept outside
// the arena); null restores the arena's.
using GfxInstancedDataFreeFunction = void (*)(GfxResEntry* entry);
void GfxWorldSetInstancedDataFree(GfxInstancedDataFreeFunction function);
void GfxWorldFreeInstancedData(GfxResEntry* entry);
