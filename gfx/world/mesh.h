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

GfxMeshBuilder* GfxMeshBuilderCreate(std::int32_t capacity);
void GfxMeshBuilderDestroy(GfxMeshBuilder* builder);
// Null (0x80000013) when the array cannot grow.
GfxMeshBuildTriangle* GfxMeshBuilderAddTriangle(GfxMeshBuilder* builder);

// The shared all-zero header of a geometry without triangles.
GfxMeshHeader* GfxMeshHeaderEmpty();
// An empty builder gives the shared empty header. Otherwise the triangles are
// sorted by raster, pipeline, texture and material keys and a mesh starts
// wherever the material changes. The meshes are triangle lists. On success the
// builder is destroyed; on failure it is left to the caller.
GfxMeshHeader* GfxMeshHeaderBuild(GfxMeshBuilder* builder, std::int32_t strips);
// The header of a triangle array, as a geometry's unlock builds it: each
// triangle's material is the list's entry at firstMaterial plus its material
// index (none outside the list); meshes sorted by texture, raster and
// pipeline in order of first appearance. No triangles give the shared empty
// header. Null when memory runs out.
GfxMeshHeader* GfxMeshHeaderBuildFromTriangles(const GfxTriangle* triangles, std::int32_t count,
                                               const GfxMaterialList* materials, std::int32_t firstMaterial,
                                               std::int32_t strips);
// Frees the header unless it is the shared empty one.
void GfxMeshHeaderDestroy(GfxMeshHeader* header);
std::uint16_t GfxMeshHeaderNextSerial();
// Restarts the serial numbers at 1 (the mesh module does so at every open).
void GfxMeshHeaderResetSerial();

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
