#pragma once
// Mesh headers: a geometry's triangles grouped by material, built from the
// triangle list (GfxGeometryUnlock) or read from a stream. One block holds the
// header, then its meshes, then their indices.

#include <cstdint>

struct GfxGeometry;
struct GfxMaterial;
struct GfxMaterialList;
struct GfxStream;
struct GfxTriangle;

// Mesh-header flags; none of the primitive bits: triangle list.
inline constexpr std::uint32_t kGfxMeshStrips = 0x1;
inline constexpr std::uint32_t kGfxMeshFan = 0x2;
inline constexpr std::uint32_t kGfxMeshLineList = 0x4;
inline constexpr std::uint32_t kGfxMeshPolyline = 0x8;
inline constexpr std::uint32_t kGfxMeshPoints = 0x10;
inline constexpr std::uint32_t kGfxMeshUnindexed = 0x100;

inline constexpr std::uint32_t kGfxMeshHeaderHint = 0x30502;
inline constexpr std::uint32_t kGfxMeshBuilderHint = 0x1030502;

struct GfxMesh {
  std::uint16_t* m_pIndices;
  std::uint32_t m_u32NumIndices;
  GfxMaterial* m_pMaterial;  // not a counted reference: the geometry's material list holds it
};

struct GfxMeshHeader {
  std::uint32_t m_u32Flags;
  std::uint16_t m_u16NumMeshes;
  std::uint16_t m_u16SerialNum;
  std::uint32_t m_u32TotalIndices;
  std::uint32_t m_u32Pad;  // keeps the meshes that follow pointer-aligned
};

inline GfxMesh* GfxMeshHeaderGetMeshes(GfxMeshHeader* header) { return reinterpret_cast<GfxMesh*>(header + 1); }

// One triangle of a build with its sort keys: each key is the position of the
// value in the list of distinct values met so far.
struct GfxMeshBuildTriangle {
  std::uint16_t m_u16Vertices[3];
  GfxMaterial* m_pMaterial;
  std::uint16_t m_u16MaterialIndex;
  std::uint16_t m_u16TextureIndex;
  std::uint16_t m_u16RasterIndex;
  std::uint16_t m_u16PipelineIndex;
};

struct GfxMeshBuilder {
  std::int32_t m_i32Space;
  GfxMeshBuildTriangle* m_pTriangles;
  std::int32_t m_i32NumTriangles;
};

// Builders come from the mesh module's pool (50 a block) while the module is
// open, else from the memory functions.
GfxMeshBuilder* GfxMeshBuilderCreate(std::int32_t capacity);
void GfxMeshBuilderDestroy(GfxMeshBuilder* builder);
// Null (0x80000013) when the array cannot grow.
GfxMeshBuildTriangle* GfxMeshBuilderAddTriangle(GfxMeshBuilder* builder);

// The shared all-zero header of a geometry without triangles.
GfxMeshHeader* GfxMeshHeaderEmpty();

// Groups the records' triangles by material into a mesh header: the strip
// builder when bit 0 of flags is set (kGfxMeshStrips), else triangle lists.
// Null records give null; no triangles give the shared empty header. The
// builder belongs to the call from here on: it is destroyed on every path.
// Null (0x80000013) when memory runs out.
GfxMeshHeader* GfxMeshBuild(GfxMeshBuilder* records, std::uint32_t flags);
// The strip builder GfxMeshBuild calls; the records stay the caller's.
using GfxMeshTriStripCallback = GfxMeshHeader* (*)(GfxMeshBuilder* records, void* data);
// Answers 1; either out argument may be null.
std::int32_t GfxMeshGetTriStripCallback(GfxMeshTriStripCallback* callback, void** data);
// Null restores the default stripper.
void GfxMeshSetTriStripCallback(GfxMeshTriStripCallback callback, void* data);
// The default: strips without trial walks, joined with parity.
GfxMeshHeader* GfxMeshTriStripDefault(GfxMeshBuilder* records, void* data);
// Sorts the records by material and strips each material group into one
// strip (flags 1). trial: try three start rotations before each walk; parity:
// every joined strip starts at an even position, so windings survive.
GfxMeshHeader* GfxMeshBuildTriStrips(GfxMeshBuilder* records, std::int32_t trial, std::int32_t parity);
// Sorts the records into material order; stable, so the triangles of one
// material keep their order.
void GfxMeshSortRecords(GfxMeshBuilder* records);
// Sorts the records by material and writes one triangle list per material
// (flags 0), each reordered by GfxMeshReorderTriangles.
GfxMeshHeader* GfxMeshBuildTriList(GfxMeshBuilder* records);
// Reorders one triangle-list mesh in passes: each pass takes, in order, every
// remaining triangle that shares no vertex with one taken earlier in the
// pass. Leaves the mesh as it is when the scratch bitmap cannot be made.
void GfxMeshReorderTriangles(GfxMesh* mesh);
// Material order: materials without alpha first, then raster, pipeline,
// texture rank and material index; records of one material compare equal.
std::int32_t GfxMeshSortTriangleCompare(const GfxMeshBuildTriangle* a, const GfxMeshBuildTriangle* b);
// A colour alpha below 255, or a 1555, 4444 or 8888 raster.
bool GfxMeshMaterialHasAlpha(const GfxMaterial* material);

// Records of a triangle array, as a geometry's unlock and a sector build make
// them: each triangle's material is the list's entry at firstMaterial plus
// its material index; sort keys texture, raster and pipeline in order of
// first appearance. Then GfxMeshBuild. A material index outside the list
// fails the build (logged, null), as does running out of memory.
GfxMeshHeader* GfxMeshBuildFromTriangles(const GfxTriangle* triangles, std::int32_t count,
                                         const GfxMaterialList* materials, std::int32_t firstMaterial,
                                         std::uint32_t flags);
// Frees the header unless it is the shared empty one.
void GfxMeshHeaderDestroy(GfxMeshHeader* header);
// Takes the module's next serial number (under the world-layer lock).
std::uint16_t GfxMeshHeaderNextSerial();
// Restarts the serial numbers at 1 (the mesh module does so at every open).
void GfxMeshHeaderResetSerial();
// The mesh module's builder pool: made at its first open, gone at its last
// close (builders still out are freed with it).
bool GfxMeshModuleOpen();
void GfxMeshModuleClose();

// The bin-mesh extension of geometries. Counts and indices are checked against
// the extension's length, the owner's vertex count and its material list.
inline constexpr std::int32_t kGfxBinMeshPluginId = 0x50E;
std::int32_t GfxBinMeshStreamGetSize(const GfxMeshHeader* header, const GfxGeometry* owner);
GfxStream* GfxBinMeshStreamWrite(const GfxMeshHeader* header, const GfxGeometry* owner, GfxStream* stream,
                                 const GfxMaterialList* materials);
GfxMeshHeader* GfxBinMeshStreamRead(GfxStream* stream, std::int32_t length, const GfxGeometry* owner,
                                    const GfxMaterialList* materials);
// Registers the extension on the geometry registry (while no engine is open).
// Answers 1, or 0 when a registration fails.
std::int32_t GfxGeometryBinMeshPluginAttach();
