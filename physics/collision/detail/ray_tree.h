#pragma once
// The ray tree of a collision mesh: a bounding-volume tree over its triangles,
// built once when the mesh loads, that lets a segment test only the triangles
// whose (slightly widened) boxes it meets. The answer is the plain walk's:
// every triangle the walk would keep is tested with the same arithmetic
// (RayTriangle), the nearest fraction wins and, between equal fractions, the
// lowest triangle index, as the walk's "strictly nearer" rule gives.
//
// One engine-heap block per tree: the header, the nodes, then the triangle
// indices in leaf order. The tree keeps the geometry block and the triangle
// count it was built over and answers nothing for any other (the caller then
// walks), so it never reads outside the mesh.

#include <cstdint>

#include "core/math/math.h"

namespace collision_ray {

// The segment test of one triangle, shared by the plain walk and the tree so
// that both compute the same fraction from the same operations.
// Bounds: `lo` < fraction < `hi`, lo <= u, v; u <= hi, u + v <= hi.
inline bool RayTriangle(const CKVector3& v0, const CKVector3& v1, const CKVector3& v2, const CKVector3& origin,
                        const CKVector3& motion, float lo, float hi, std::uint8_t cull, float* fraction) {
  constexpr float kTolerance = 0.00001f;
  const CKVector3 e1{v1.x - v0.x, v1.y - v0.y, v1.z - v0.z};
  const CKVector3 e2{v2.x - v0.x, v2.y - v0.y, v2.z - v0.z};
  const CKVector3 p{motion.y * e2.z - motion.z * e2.y, motion.z * e2.x - motion.x * e2.z,
                    motion.x * e2.y - motion.y * e2.x};
  const float det = e1.x * p.x + e1.y * p.y + e1.z * p.z;
  if (det < kTolerance && (cull || det > -kTolerance)) return false;
  const float inv = 1.0f / det;
  const CKVector3 s{origin.x - v0.x, origin.y - v0.y, origin.z - v0.z};
  const float u = (s.x * p.x + s.y * p.y + s.z * p.z) * inv;
  const CKVector3 q{s.y * e1.z - s.z * e1.y, s.z * e1.x - s.x * e1.z, s.x * e1.y - s.y * e1.x};
  const float w = (motion.x * q.x + motion.y * q.y + motion.z * q.z) * inv;
  const float f = (e2.x * q.x + e2.y * q.y + e2.z * q.z) * inv;
  if (u < lo || u > hi || w < lo || u + w > hi || !(f > lo) || !(f < hi)) return false;
  *fraction = f;
  return true;
}

struct RayTreeNode {
  float m_afMin[3];
  float m_afMax[3];
  std::uint32_t m_u32First;  // a leaf's first entry in the order; an inner node's second child
  std::uint32_t m_u32Count;  // a leaf's triangle count; 0 for an inner node (its first child follows it)
};
static_assert(sizeof(RayTreeNode) == 32);

struct RayTree {
  const void* m_pGeometry;  // the block and count the tree was built over
  std::uint32_t m_u32TriangleCount;
  std::uint32_t m_u32NodeCount;
  std::uint32_t m_u32Bytes;
  std::uint32_t m_u32Pad;

  const RayTreeNode* Nodes() const { return reinterpret_cast<const RayTreeNode*>(this + 1); }
  const std::uint16_t* Order() const { return reinterpret_cast<const std::uint16_t*>(Nodes() + m_u32NodeCount); }
};

enum class BuildResult { kBuilt, kTooSmall, kDegenerate, kBadCounts, kNoMemory };

// Meshes with at most this many triangles are walked: a tree would not pay.
inline constexpr std::uint32_t kRayTreeMinTriangles = 16;

// Builds the tree of `triangleCount` triangles (3 indices each) over
// `vertexCount` vertices into an engine-heap block (*out, null unless built).
BuildResult BuildRayTree(const void* geometry, const CKVector3* vertices, std::uint32_t vertexCount,
                         const std::uint16_t* triangles, std::uint32_t triangleCount, RayTree** out);
void FreeRayTree(RayTree** tree);

// The nearest kept triangle of the tree, against the record's fraction: on
// return *fraction and *triangle hold the winner (triangle -1 when the record's
// own hit stands). False when the tree does not answer for this geometry.
bool IntersectRayTree(const RayTree* tree, const void* geometry, std::uint32_t triangleCount,
                      const CKVector3* vertices, const std::uint16_t* triangles, const CKVector3& origin,
                      const CKVector3& motion, float lo, float hi, std::uint8_t cull, float* fraction,
                      std::int32_t* triangle);

}  // namespace collision_ray
