#pragma once
// Per-vertex tangent generation for normal-mapped geometry.

#include <cstdint>

// One mesh of an instanced geometry. Vertex numbers are index + lowest vertex.
struct GfxTangentMesh {
  const std::uint16_t* m_pIndices;
  std::uint32_t m_u32IndexCount;
  std::uint32_t m_u32LowestVertex;
};

// What the generator reads. Positions are 3 floats per vertex, texture
// coordinates 2 floats (one set). Normals come either as 3 floats or as the
// compressed 4 signed bytes (x, y, z, pad) scaled by 1/128; with neither,
// welding ignores normals. The index data stays owned and locked by the caller.
struct GfxTangentSource {
  const float* m_pPositions;
  const float* m_pNormals;
  const std::int8_t* m_pCompressedNormals;
  const float* m_pTexCoords;
  std::uint32_t m_u32VertexCount;
  bool m_bTriangleStrip;  // meshes are strips (else triangle lists)
  const GfxTangentMesh* m_pMeshes;
  std::uint32_t m_u32MeshCount;
};

// Generates one tangent per vertex (accumulated over triangles, welded across
// vertices that share position, normal and a similar tangent, normalised) and
// writes them like GfxD3D9WriteVectors. Triangles naming a vertex outside the
// vertex count are skipped. Returns the element size of the type, 0 when the
// scratch memory cannot be had (nothing is written then). The scratch comes
// from the graphics engine's memory functions, so the engine must be open.
std::uint32_t GfxD3D9WriteTangents(std::uint32_t type, void* dest, std::uint32_t stride,
                                   const GfxTangentSource& source);
