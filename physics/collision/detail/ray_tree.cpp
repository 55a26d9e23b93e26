/*
 * Turns a mesh's triangles into a flat array of nested boxes and answers segment queries from it.
 * BuildRayTree checks indices and coordinates, computes a widened box and a centre per triangle,
 * lets Builder split them recursively in temporary vectors, then packs nodes and order into the
 * one block that FreeRayTree releases. IntersectRayTree walks that block depth first with Enter as
 * the box test, carrying the best fraction so far to drop farther boxes. Widening a box can add
 * triangle tests, but RayTriangle alone decides whether a triangle is hit.
 */
#include "physics/collision/detail/ray_tree.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "core/runtime/memory.h"

namespace collision_ray {

namespace {

constexpr std::uint32_t kLeafSize = 4;
constexpr int kStackDepth = 64;  // the median split keeps depth at log2(65,535 / 4) + 1

// The walk keeps a triangle whose hit lies up to 0.00001 of its edges outside
// it, and its arithmetic carries rounding of a few units in the last place of
// the coordinates: each triangle's box grows by twice the tolerance times its
// edges, and every box by a part in 10,000 of the mesh's coordinates.
constexpr float kEdgeSlack = 0.00002f;
constexpr float kCoordinateSlack = 0.0001f;
// And the segment's own rounding, at query time.
constexpr float kRaySlack = 0.000004f;

// Starts inverted (min above max), so the first Grow takes over the other box whole.
struct Bounds {
  float min[3] = {3.4e38f, 3.4e38f, 3.4e38f};
  float max[3] = {-3.4e38f, -3.4e38f, -3.4e38f};
  void Grow(const Bounds& b) {
    for (int a = 0; a < 3; ++a) {
      min[a] = std::min(min[a], b.min[a]);
      max[a] = std::max(max[a], b.max[a]);
    }
  }
};

float Axis(const CKVector3& v, int a) { return a == 0 ? v.x : (a == 1 ? v.y : v.z); }

// Splits ranges of `order` in place. A node owns a contiguous range, and its children own the two
// halves of it, so a leaf needs no more than a start and a count.
struct Builder {
  const std::vector<Bounds>& boxes;
  const std::vector<float>& centres;  // 3 per triangle
  std::vector<std::uint16_t>& order;
  std::vector<RayTreeNode>& nodes;

  void Build(std::uint32_t begin, std::uint32_t end) {
    // The slot is taken before the children are built, which puts the first child at index + 1;
    // the walk relies on that and stores no link to it. The node itself is filled in a local and
    // copied in at the end, because the recursion can reallocate `nodes` and leave a reference
    // dangling.
    const std::uint32_t index = static_cast<std::uint32_t>(nodes.size());
    nodes.push_back({});
    Bounds box, centreBox;
    for (std::uint32_t i = begin; i < end; ++i) {
      box.Grow(boxes[order[i]]);
      for (int a = 0; a < 3; ++a) {
        const float c = centres[3u * order[i] + a];
        centreBox.min[a] = std::min(centreBox.min[a], c);
        centreBox.max[a] = std::max(centreBox.max[a], c);
      }
    }
    RayTreeNode node{};
    for (int a = 0; a < 3; ++a) {
      node.m_afMin[a] = box.min[a];
      node.m_afMax[a] = box.max[a];
    }
    // Split along the axis where the centres spread widest; equal spreads keep the lower axis.
    int axis = 0;
    for (int a = 1; a < 3; ++a)
      if (centreBox.max[a] - centreBox.min[a] > centreBox.max[axis] - centreBox.min[axis]) axis = a;
    // Coinciding centres cannot be separated on any axis, so such a range becomes one leaf even
    // when it holds more than kLeafSize triangles.
    if (end - begin <= kLeafSize || !(centreBox.max[axis] > centreBox.min[axis])) {
      node.m_u32First = begin;
      node.m_u32Count = end - begin;
      nodes[index] = node;
      return;
    }
    // Splitting by count keeps both halves non-empty whatever the geometry: 17 triangles give 8
    // and 9, the 9 give 4 and 5, and the 5 give 2 and 3.
    const std::uint32_t middle = begin + (end - begin) / 2;
    std::nth_element(order.begin() + begin, order.begin() + middle, order.begin() + end,
                     [&](std::uint16_t x, std::uint16_t y) {
                       const float cx = centres[3u * x + axis], cy = centres[3u * y + axis];
                       // Equal centres fall back to the triangle index, which makes the order
                       // total, so which triangles land in each half does not depend on the
                       // library's nth_element.
                       return cx < cy || (cx == cy && x < y);
                     });
    Build(begin, middle);
    // The first subtree is complete here, so the next free slot is where the second child will go.
    node.m_u32First = static_cast<std::uint32_t>(nodes.size());
    node.m_u32Count = 0;
    Build(middle, end);
    nodes[index] = node;
  }
};

// Entry fraction of the segment into the node's box grown by `slack`, or
// false when it misses within [t0, t1]. Along an axis the motion does not
// move on, the origin must lie within the slab.
inline bool Enter(const RayTreeNode& node, const float origin[3], const float inverse[3], const bool still[3],
                  float slack, float t0, float t1, float* entry) {
  for (int a = 0; a < 3; ++a) {
    if (still[a]) {
      if (origin[a] < node.m_afMin[a] - slack || origin[a] > node.m_afMax[a] + slack) return false;
      continue;
    }
    // Fractions at which the segment crosses the two planes of the slab. A negative motion
    // component swaps them, hence the sorting into near and far.
    const float n = (node.m_afMin[a] - slack - origin[a]) * inverse[a];
    const float f = (node.m_afMax[a] + slack - origin[a]) * inverse[a];
    const float near = n < f ? n : f, far = n < f ? f : n;
    if (near > t0) t0 = near;
    if (far < t1) t1 = far;
  }
  *entry = t0;
  // The interval is now the overlap of the slabs, from the latest entry to the earliest exit; it
  // is empty when they are out of order.
  return t0 <= t1;
}

}  // namespace

BuildResult BuildRayTree(const void* geometry, const CKVector3* vertices, std::uint32_t vertexCount,
                         const std::uint16_t* triangles, std::uint32_t triangleCount, RayTree** out) {
  *out = nullptr;
  if (triangleCount <= kRayTreeMinTriangles) return BuildResult::kTooSmall;
  // Triangle numbers are stored in 16 bits in the order array, which caps the count at 65,535.
  if (!geometry || !vertices || !triangles || triangleCount > 0xFFFFu || vertexCount > 0xFFFFu)
    return BuildResult::kBadCounts;
  float extent = 0.0f;
  for (std::uint32_t i = 0; i < 3u * triangleCount; ++i) {
    // The query indexes the vertices without a check of its own, so one bad index rejects the
    // whole tree.
    if (triangles[i] >= vertexCount) return BuildResult::kBadCounts;
  }
  for (std::uint32_t i = 0; i < vertexCount; ++i) {
    const CKVector3& v = vertices[i];
    // A coordinate that is not finite makes every box unbounded: the walk answers for such a mesh.
    if (!std::isfinite(v.x) || !std::isfinite(v.y) || !std::isfinite(v.z)) return BuildResult::kBadCounts;
    extent = std::max({extent, std::fabs(v.x), std::fabs(v.y), std::fabs(v.z)});
  }
  // The 1 keeps some slack for meshes close to the origin. With a largest coordinate of 99 each
  // box grows by 0.0001 * 100 = 0.01 per side, before the edge term.
  const float coordinateSlack = kCoordinateSlack * (1.0f + extent);
  std::vector<Bounds> boxes(triangleCount);
  std::vector<float> centres(3u * triangleCount);
  std::vector<std::uint16_t> order(triangleCount);
  bool anyArea = false;
  for (std::uint32_t i = 0; i < triangleCount; ++i) {
    const CKVector3& v0 = vertices[triangles[3 * i]];
    const CKVector3& v1 = vertices[triangles[3 * i + 1]];
    const CKVector3& v2 = vertices[triangles[3 * i + 2]];
    float edges = 0.0f;
    for (int a = 0; a < 3; ++a) edges += std::fabs(Axis(v1, a) - Axis(v0, a)) + std::fabs(Axis(v2, a) - Axis(v0, a));
    const float slack = coordinateSlack + kEdgeSlack * edges;
    for (int a = 0; a < 3; ++a) {
      const float x0 = Axis(v0, a), x1 = Axis(v1, a), x2 = Axis(v2, a);
      boxes[i].min[a] = std::min({x0, x1, x2}) - slack;
      boxes[i].max[a] = std::max({x0, x1, x2}) + slack;
      centres[3 * i + a] = (x0 + x1 + x2) / 3.0f;
    }
    const CKVector3 e1{v1.x - v0.x, v1.y - v0.y, v1.z - v0.z}, e2{v2.x - v0.x, v2.y - v0.y, v2.z - v0.z};
    const CKVector3 n{e1.y * e2.z - e1.z * e2.y, e1.z * e2.x - e1.x * e2.z, e1.x * e2.y - e1.y * e2.x};
    // The cross product is zero for a triangle without area. One triangle with area is enough to
    // build the tree.
    if (n.x != 0.0f || n.y != 0.0f || n.z != 0.0f) anyArea = true;
    order[i] = static_cast<std::uint16_t>(i);
  }
  if (!anyArea) return BuildResult::kDegenerate;
  std::vector<RayTreeNode> nodes;
  // A starting capacity, not a bound: 20 triangles reserve 12 nodes but split into 8 leaves and 15
  // nodes, and the vector then grows.
  nodes.reserve(2u * triangleCount / kLeafSize + 2u);
  Builder{boxes, centres, order, nodes}.Build(0, triangleCount);
  const std::size_t bytes = sizeof(RayTree) + nodes.size() * sizeof(RayTreeNode) + triangleCount * sizeof(std::uint16_t);
  void* block = AllocMemory(bytes);
  if (!block) return BuildResult::kNoMemory;
  RayTree* tree = static_cast<RayTree*>(block);
  tree->m_pGeometry = geometry;
  tree->m_u32TriangleCount = triangleCount;
  tree->m_u32NodeCount = static_cast<std::uint32_t>(nodes.size());
  tree->m_u32Bytes = static_cast<std::uint32_t>(bytes);
  tree->m_u32Pad = 0;
  std::memcpy(const_cast<RayTreeNode*>(tree->Nodes()), nodes.data(), nodes.size() * sizeof(RayTreeNode));
  // Order() finds its place from m_u32NodeCount, so the count has to be stored before this copy.
  std::memcpy(const_cast<std::uint16_t*>(tree->Order()), order.data(), triangleCount * sizeof(std::uint16_t));
  *out = tree;
  return BuildResult::kBuilt;
}

void FreeRayTree(RayTree** tree) {
  if (*tree) FreeMemory(*tree);
  *tree = nullptr;
}

bool IntersectRayTree(const RayTree* tree, const void* geometry, std::uint32_t triangleCount,
                      const CKVector3* vertices, const std::uint16_t* triangles, const CKVector3& origin,
                      const CKVector3& motion, float lo, float hi, std::uint8_t cull, float* fraction,
                      std::int32_t* triangle) {
  // False means "not answered" and leaves the outputs untouched; a segment that hits nothing still
  // returns true.
  if (!tree || tree->m_pGeometry != geometry || tree->m_u32TriangleCount != triangleCount) return false;
  const float o[3] = {origin.x, origin.y, origin.z};
  // A component too small to invert moves the segment less than the slack along its axis.
  const bool still[3] = {std::fabs(motion.x) < 1e-30f, std::fabs(motion.y) < 1e-30f, std::fabs(motion.z) < 1e-30f};
  // The 0 for a still axis is a placeholder: Enter tests such an axis by position and does not
  // read it.
  const float inverse[3] = {still[0] ? 0.0f : 1.0f / motion.x, still[1] ? 0.0f : 1.0f / motion.y,
                            still[2] ? 0.0f : 1.0f / motion.z};
  // Scales with the segment: a largest origin component of 100 and motion component of 50 give
  // 0.000004 * 150 = 0.0006.
  const float slack = kRaySlack * (std::max({std::fabs(origin.x), std::fabs(origin.y), std::fabs(origin.z)}) +
                                   std::max({std::fabs(motion.x), std::fabs(motion.y), std::fabs(motion.z)}));
  // Every kept fraction lies in (lo, hi), which the tolerance keeps within these.
  const float t0 = std::min(lo, 0.0f) - 0.00002f, t1 = std::max(hi, 1.0f) + 0.00002f;
  float best = *fraction;
  std::int32_t bestTriangle = -1;  // the record's own hit wins a tie: it came from an earlier mesh
  const RayTreeNode* nodes = tree->Nodes();
  const std::uint16_t* order = tree->Order();
  std::uint32_t stack[kStackDepth];
  float stackEntry[kStackDepth];
  int depth = 0;
  float entry = 0.0f;
  if (!Enter(nodes[0], o, inverse, still, slack, t0, t1, &entry)) return true;
  stack[depth] = 0;
  stackEntry[depth++] = entry;
  while (depth > 0) {
    --depth;
    // `best` may have dropped since this node was pushed. An equal entry is still visited, since
    // the box may hold a lower triangle index at the same fraction.
    if (stackEntry[depth] > best) continue;
    const RayTreeNode* node = &nodes[stack[depth]];
    while (node->m_u32Count == 0) {
      const std::uint32_t first = static_cast<std::uint32_t>(node - nodes) + 1, second = node->m_u32First;
      float e1 = 0.0f, e2 = 0.0f;
      const bool in1 = Enter(nodes[first], o, inverse, still, slack, t0, t1, &e1) && e1 <= best;
      const bool in2 = Enter(nodes[second], o, inverse, still, slack, t0, t1, &e2) && e2 <= best;
      if (in1 && in2) {
        // The nearer child first; the other waits on the stack.
        const bool firstNearer = e1 <= e2;
        if (depth < kStackDepth) {
          stack[depth] = firstNearer ? second : first;
          stackEntry[depth++] = firstNearer ? e2 : e1;
        }
        node = &nodes[firstNearer ? first : second];
      } else if (in1) {
        node = &nodes[first];
      } else if (in2) {
        node = &nodes[second];
      } else {
        // Neither child can improve the result; the null makes the code below skip the leaf loop
        // and pop the next waiting node.
        node = nullptr;
        break;
      }
    }
    if (!node) continue;
    for (std::uint32_t k = 0; k < node->m_u32Count; ++k) {
      const std::uint16_t i = order[node->m_u32First + k];
      const std::uint16_t* t = triangles + 3u * i;
      float f;
      if (!RayTriangle(vertices[t[0]], vertices[t[1]], vertices[t[2]], origin, motion, lo, hi, cull, &f)) continue;
      // Leaves are not visited in index order, so ties are settled here: if triangle 9 and then
      // triangle 4 both hit at 0.5, triangle 4 replaces 9.
      if (f < best || (f == best && static_cast<std::int32_t>(i) < bestTriangle)) {
        best = f;
        bestTriangle = i;
      }
    }
  }
  *fraction = best;
  *triangle = bestTriangle;
  return true;
}

}  // namespace collision_ray
