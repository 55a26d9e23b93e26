/*
 * Turns the paths and brushes of a shape into one triangle mesh and manages the lifetime of shapes
 * shared by count. Reading parses the nodes and then bakes. A first pass flattens curved sub-paths
 * and totals vertices and triangles, the geometry is created at that size, and a second pass
 * writes fills and strokes into it through one running cursor. Both passes must therefore agree on
 * what a sub-path costs. Fills go through the triangulator, whose index buffer is scratch memory
 * shared by the whole module, so two bakes must not overlap.
 */
#include "ui2d/gfx2d_shape.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "gfx/core/chunk.h"
#include "gfx/core/stream.h"
#include "gfx/core/vector.h"
#include "gfx/world/geometry.h"
#include "gfx/world/material.h"
#include "platform/os/log.h"
#include "ui2d/detail/read.h"
#include "ui2d/gfx2d_brush.h"
#include "ui2d/gfx2d_context.h"
#include "ui2d/gfx2d_path.h"
#include "ui2d/detail/math2d.h"

namespace {

// Vertex-index triples of the last triangulation, kept between bakes.
std::int32_t* g_pTriangles = nullptr;

// left(p, e0, e1): positive when p lies left of the directed edge e0 -> e1.
float Left(const Gfx2dPathPoint& p, const Gfx2dPathPoint& e0, const Gfx2dPathPoint& e1) {
  // The normal has unit length, so the result is a distance and not just a sign, which lets the
  // triangulator compare depths. For e0 (0,0), e1 (1,0) and p (0,2) the right normal is (0,-1) and
  // the answer is (0 - 2) * -1 = 2.
  const float d[2] = {e1.m_fX - e0.m_fX, e1.m_fY - e0.m_fY};
  const float right[2] = {d[1], -d[0]};
  float n[2];
  GfxV2dNormalize(n, right);
  return (e0.m_fX - p.m_fX) * n[0] + (e0.m_fY - p.m_fY) * n[1];
}

// Tests both pointers because a node can be empty or only half read when its shape is given up.
void FreeNodes(Gfx2dShape* shape) {
  for (std::int32_t i = 0; i < shape->m_i32NumNodes; ++i) {
    if (shape->m_pNodes[i].m_pPath != nullptr) Gfx2dPathDestroy(shape->m_pNodes[i].m_pPath);
    if (shape->m_pNodes[i].m_pBrush != nullptr) Gfx2dBrushDestroy(shape->m_pNodes[i].m_pBrush);
  }
  delete[] shape->m_pNodes;
  shape->m_pNodes = nullptr;
  shape->m_i32NumNodes = 0;
}

// The copy of a sub-path the bake works on: the sub-path itself when flat,
// else a flattened copy it owns.
struct Copy {
  // Equals m_pOwned for a flattened copy; otherwise it is borrowed from the node, so the nodes
  // must stay in place until the bake ends.
  const Gfx2dPath* m_pPath;
  Gfx2dPath* m_pOwned;
  const Gfx2dShapeNode* m_pNode;
};

// Clamps to 0..255 and drops the fraction: 127.9 packs as 127 and 300 as 255. The range tests come
// before the cast because converting an out-of-range float to an integer is undefined.
void Pack(GfxRGBA* out, const float* rgba) {
  std::uint8_t c[4];
  for (int i = 0; i < 4; ++i) {
    const float v = rgba[i];
    // A NaN from a damaged file packs as 0, as a negative value does.
    c[i] = !(v > 0.0f) ? 0 : v >= 255.0f ? 255 : static_cast<std::uint8_t>(static_cast<std::int32_t>(v));
  }
  *out = GfxRGBA{c[0], c[1], c[2], c[3]};
}

// Makes the material on first use and keeps it on the brush, so later sub-paths and bakes with the
// same brush share it. The caller gets a reference of its own and must drop it; null means the
// material could not be made.
GfxMaterial* BrushMaterial(Gfx2dBrush* brush) {
  if (brush->m_pMaterial == nullptr) {
    GfxMaterial* material = GfxMaterialCreate();
    if (material == nullptr) return nullptr;
    if (brush->m_pTexture != nullptr) GfxMaterialSetTexture(material, brush->m_pTexture);
    // A gradient is written into the vertex colours, so its material stays white; a flat colour
    // here would tint the gradient.
    material->m_Colour = (brush->m_u32Flags & kGfx2dBrushGradient) != 0
                             ? GfxRGBA{255, 255, 255, 255}
                             : GfxRGBA{brush->m_au8Flat[0], brush->m_au8Flat[1], brush->m_au8Flat[2], brush->m_au8Flat[3]};
    brush->m_pMaterial = material;
  }
  return GfxMaterialAddRef(brush->m_pMaterial);
}

// Write position of a bake. Both counters run on across all sub-paths, so each one starts where
// the one before it ended.
struct BakeTarget {
  GfxGeometry* m_pGeometry;
  GfxV3d* m_pVerts;
  std::int32_t m_i32Vertex;
  std::int32_t m_i32Triangle;
};

// Takes the next triangle slot. Indices are narrowed to 16 bits, which holds because the bake
// refuses a shape with too many vertices before it gets here.
void SetTriangle(BakeTarget* target, std::int32_t a, std::int32_t b, std::int32_t c, GfxMaterial* material) {
  GfxTriangle* triangle = &target->m_pGeometry->m_pTriangles[target->m_i32Triangle++];
  GfxGeometrySetTriangleVertices(target->m_pGeometry, triangle, static_cast<std::uint16_t>(a),
                                 static_cast<std::uint16_t>(b), static_cast<std::uint16_t>(c));
  GfxGeometrySetTriangleMaterial(target->m_pGeometry, triangle, material);
}

// Writes one vertex per point, then n - 3 triangles. Colours and texture coordinates come from the
// point's place in the bounding box: blend along the bottom and top edges by s, then between the
// two by t.
void BakeFill(BakeTarget* target, const Gfx2dPath* sub, Gfx2dBrush* brush, GfxMaterial* material) {
  const std::int32_t n = sub->m_i32NumPoints;
  const std::int32_t base = target->m_i32Vertex;
  GfxGeometry* geometry = target->m_pGeometry;
  float box[4];
  Gfx2dPathGetBBox(sub, box);
  const float w = box[2] - box[0], h = box[3] - box[1];
  const float z = Gfx2dDeviceGetLayerDepth();
  const bool gradient = (brush->m_u32Flags & kGfx2dBrushGradient) != 0;
  for (std::int32_t i = 0; i < n; ++i) {
    const Gfx2dPathPoint& p = sub->m_pPoints[i];
    const std::int32_t v = base + i;
    target->m_pVerts[v] = GfxV3d{p.m_fX, p.m_fY, z};
    // A box with no width or height would divide by zero, so such a sub-path takes the left or
    // bottom value throughout.
    const float s = w != 0.0f ? (p.m_fX - box[0]) / w : 0.0f;
    const float t = h != 0.0f ? (p.m_fY - box[1]) / h : 0.0f;
    geometry->m_pPreLitColours[v] = GfxRGBA{255, 255, 255, 255};
    if (gradient) {
      float bottom[4], top[4], c[4];
      Gfx2dLerp(bottom, brush->m_afBottomLeft, brush->m_afBottomDiff, s, 4);
      Gfx2dLerp(top, brush->m_afTopLeft, brush->m_afTopDiff, s, 4);
      for (int k = 0; k < 4; ++k) c[k] = bottom[k] + (top[k] - bottom[k]) * t;
      Pack(&geometry->m_pPreLitColours[v], c);
    }
    geometry->m_pTexCoords[0][v] = GfxTexCoords{0.0f, 0.0f};
    if (brush->m_pTexture != nullptr) {
      float bottom[2], top[2];
      Gfx2dLerp(bottom, brush->m_afBottomLeftUV, brush->m_afBottomDiffUV, s, 2);
      Gfx2dLerp(top, brush->m_afTopLeftUV, brush->m_afTopDiffUV, s, 2);
      geometry->m_pTexCoords[0][v] = GfxTexCoords{bottom[0] + (top[0] - bottom[0]) * t, bottom[1] + (top[1] - bottom[1]) * t};
    }
  }
  // Advances even when no triangles follow, since the bake counted these vertices as well.
  target->m_i32Vertex += n;
  if (n < 4) return;
  // The last point is left out of the polygon, so n points give n - 1 corners and at most n - 3
  // triangles: 5 points make a four-cornered outline and 2 triangles. The slots were reserved on
  // that count, so all of them have to be filled.
  const std::int32_t reserved = n - 3;
  const std::int32_t made = Gfx2dTriangulate(sub, n - 1, &g_pTriangles);
  for (std::int32_t k = 0; k < reserved; ++k) {
    // Triangles the triangulation left unused are degenerate on the first vertex.
    if (k < made)
      SetTriangle(target, base + g_pTriangles[3 * k], base + g_pTriangles[3 * k + 1], base + g_pTriangles[3 * k + 2],
                  material);
    else
      SetTriangle(target, base, base, base, material);
  }
}

// Widens the line into a ribbon: two vertices per point, half a width to either side along the
// point's normal, with a quad between neighbouring points. Side a takes the brush's top colours
// and coordinates, side b the bottom ones, both blended by the distance covered along the line.
void BakeStroke(BakeTarget* target, const Gfx2dPath* sub, Gfx2dBrush* brush, GfxMaterial* material) {
  const std::int32_t n = sub->m_i32NumPoints;
  const std::int32_t base = target->m_i32Vertex;
  GfxGeometry* geometry = target->m_pGeometry;
  // Length at the last point, so the sub-path needs at least one. A zero total keeps t at 0 for
  // all points.
  const float total = sub->m_pPoints[n - 1].m_fLength;
  const float z = Gfx2dDeviceGetLayerDepth();
  const float hw = brush->m_fHalfWidth;
  const bool gradient = (brush->m_u32Flags & kGfx2dBrushGradient) != 0;
  const bool textured = (brush->m_u32Flags & kGfx2dBrushTextured) != 0;
  for (std::int32_t i = 0; i < n; ++i) {
    const Gfx2dPathPoint& p = sub->m_pPoints[i];
    const float t = total != 0.0f ? p.m_fLength / total : 0.0f;
    const std::int32_t a = base + 2 * i, b = a + 1;
    target->m_pVerts[a] = GfxV3d{p.m_fX - p.m_fNormalX * hw, p.m_fY - p.m_fNormalY * hw, z};
    target->m_pVerts[b] = GfxV3d{p.m_fX + p.m_fNormalX * hw, p.m_fY + p.m_fNormalY * hw, z};
    geometry->m_pPreLitColours[a] = geometry->m_pPreLitColours[b] = GfxRGBA{255, 255, 255, 255};
    if (gradient) {
      float c[4];
      Gfx2dLerp(c, brush->m_afTopLeft, brush->m_afTopDiff, t, 4);
      Pack(&geometry->m_pPreLitColours[a], c);
      Gfx2dLerp(c, brush->m_afBottomLeft, brush->m_afBottomDiff, t, 4);
      Pack(&geometry->m_pPreLitColours[b], c);
    }
    geometry->m_pTexCoords[0][a] = geometry->m_pTexCoords[0][b] = GfxTexCoords{0.0f, 0.0f};
    if (textured) {
      float uv[2];
      Gfx2dLerp(uv, brush->m_afTopLeftUV, brush->m_afTopDiffUV, t, 2);
      geometry->m_pTexCoords[0][a] = GfxTexCoords{uv[0], uv[1]};
      Gfx2dLerp(uv, brush->m_afBottomLeftUV, brush->m_afBottomDiffUV, t, 2);
      geometry->m_pTexCoords[0][b] = GfxTexCoords{uv[0], uv[1]};
    }
  }
  target->m_i32Vertex += 2 * n;
  // Both halves of a quad wind the same way. Three points give vertices 0 to 5 and the triangles
  // (0,1,2), (1,3,2), (2,3,4), (3,5,4), which is the 2n - 2 the bake counted.
  for (std::int32_t i = 0; i + 1 < n; ++i) {
    const std::int32_t v = base + 2 * i;
    SetTriangle(target, v, v + 1, v + 2, material);
    SetTriangle(target, v + 1, v + 3, v + 2, material);
  }
}

}  // namespace

void Gfx2dShapeModuleClose() {
  // The block comes from realloc, hence free; with the pointer back at null, a later bake simply
  // allocates again.
  std::free(g_pTriangles);
  g_pTriangles = nullptr;
}

// Splits the polygon over and over until only three-cornered rings are left. Each split shares two
// corners between its halves, so m corners give at most m - 2 triangles and the buffer's room for
// m is enough. Fewer come back when a ring has no usable corner, so callers must go by the count
// returned.
std::int32_t Gfx2dTriangulate(const Gfx2dPath* subpath, std::int32_t numPoints, std::int32_t** buffer) {
  if (numPoints < 3 || numPoints > subpath->m_i32NumPoints) return 0;
  const Gfx2dPathPoint* pts = subpath->m_pPoints;
  auto* grown = static_cast<std::int32_t*>(std::realloc(*buffer, sizeof(std::int32_t) * 3 * numPoints));
  // On failure the old block is still valid and still belongs to the caller's pointer, which is
  // left alone.
  if (grown == nullptr) return 0;
  *buffer = grown;
  std::int32_t count = 0;
  // Rings waiting, each a list of vertex indices from its head; the work list
  // keeps the order a recursion (first ring, then second) would give.
  std::vector<std::vector<std::int32_t>> work;
  work.emplace_back();
  for (std::int32_t i = 0; i < numPoints; ++i) work.back().push_back(i);
  while (!work.empty()) {
    std::vector<std::int32_t> ring = std::move(work.back());
    work.pop_back();
    const std::size_t size = ring.size();
    if (size < 3) continue;
    if (size == 3) {
      grown[3 * count] = ring[0];
      grown[3 * count + 1] = ring[1];
      grown[3 * count + 2] = ring[2];
      ++count;
      continue;
    }
    // Looks for a corner that turns left, which in a counter-clockwise outline is a convex one.
    std::size_t head = 0;
    bool found = false;
    for (std::size_t k = 0; k < size; ++k) {
      const std::int32_t a0 = ring[k], b = ring[(k + 1) % size], c = ring[(k + 2) % size];
      if (Left(pts[c], pts[a0], pts[b]) > 0.0f) {
        head = k;
        found = true;
        break;
      }
    }
    // No left turn means the ring is flat or runs clockwise; it is dropped without triangles.
    if (!found) continue;
    std::rotate(ring.begin(), ring.begin() + static_cast<std::ptrdiff_t>(head), ring.end());
    const Gfx2dPathPoint& a0 = pts[ring[0]];
    const Gfx2dPathPoint& b = pts[ring[1]];
    const Gfx2dPathPoint& c = pts[ring[2]];
    // Searches for the ring point inside the corner triangle that lies farthest from its open side
    // c - a0. Index 0 can stand for "none" because the search starts at 3.
    std::size_t deepest = 0;
    float depth = 0.0f;
    for (std::size_t k = 3; k < size; ++k) {
      const Gfx2dPathPoint& r = pts[ring[k]];
      const float toward = Left(r, c, a0);
      if (Left(r, a0, b) > 0.0f && Left(r, b, c) > 0.0f && toward > 0.0f && (deepest == 0 || toward > depth)) {
        deepest = k;
        depth = toward;
      }
    }
    // Split along b - r, or cut off the corner along a0 - c.
    const std::size_t i = deepest != 0 ? 1 : 0, j = deepest != 0 ? deepest : 2;
    // Both rings keep the two ends of the cut. In a square 0,1,2,3 with nothing inside the first
    // corner, i = 0 and j = 2, so the first ring is 0,1,2 and the second is 2,3,0.
    std::vector<std::int32_t> first(ring.begin() + static_cast<std::ptrdiff_t>(i),
                                    ring.begin() + static_cast<std::ptrdiff_t>(j) + 1);
    std::vector<std::int32_t> second(ring.begin() + static_cast<std::ptrdiff_t>(j), ring.end());
    second.insert(second.end(), ring.begin(), ring.begin() + static_cast<std::ptrdiff_t>(i) + 1);
    // The list is popped from the back, so the second ring goes in before the first.
    work.push_back(std::move(second));
    work.push_back(std::move(first));
  }
  return count;
}

GfxGeometry* Gfx2dShapeBake(Gfx2dShape* shape) {
  std::vector<Copy> copies;
  std::int64_t vertices = 0, triangles = 0;
  for (std::int32_t i = 0; i < shape->m_i32NumNodes; ++i) {
    const Gfx2dShapeNode& node = shape->m_pNodes[i];
    if (node.m_pPath == nullptr || node.m_pBrush == nullptr) continue;
    const bool filled = (node.m_u32Flags & kGfx2dShapeNodeFilled) != 0;
    for (const Gfx2dPath* sub = node.m_pPath; sub != nullptr; sub = sub->m_pNext) {
      // An open outline has no inside to fill, so it is skipped for fills but still stroked.
      if (sub->m_i32NumPoints == 0 || (filled && sub->m_u32Closed == 0)) continue;
      Copy copy{sub, nullptr, &node};
      if (sub->m_u32Flat == 0) {
        copy.m_pOwned = Gfx2dPathCreate();
        if (copy.m_pOwned == nullptr) break;
        Gfx2dPathFlatten(copy.m_pOwned, sub);
        copy.m_pPath = copy.m_pOwned;
      }
      // These sums must match what BakeFill and BakeStroke write. A sub-path of 5 points costs 5
      // vertices and 2 triangles filled, or 10 and 8 stroked. They are kept in 64 bits so that the
      // limit test below sees the true total.
      const std::int64_t n = copy.m_pPath->m_i32NumPoints;
      vertices += filled ? n : 2 * n;
      triangles += filled ? (n >= 4 ? n - 3 : 0) : (n >= 2 ? 2 * n - 2 : 0);
      copies.push_back(copy);
    }
  }
  GfxGeometry* geometry = nullptr;
  if (vertices > kGfxGeometryMaxVertices) {
    PC_LOG(Warn, "ui2d", "shape: %lld vertices, more than a geometry holds", static_cast<long long>(vertices));
  } else {
    geometry = GfxGeometryCreate(static_cast<std::int32_t>(vertices), static_cast<std::int32_t>(triangles),
                                 kGfx2dShapeGeometryFlags);
  }
  if (geometry != nullptr) {
    BakeTarget target{geometry, geometry->m_pMorphTargets[0].m_pVerts, 0, 0};
    for (const Copy& copy : copies) {
      Gfx2dBrush* brush = copy.m_pNode->m_pBrush;
      GfxMaterial* material = BrushMaterial(brush);
      if ((copy.m_pNode->m_u32Flags & kGfx2dShapeNodeFilled) != 0)
        BakeFill(&target, copy.m_pPath, brush, material);
      else
        BakeStroke(&target, copy.m_pPath, brush, material);
      // Drops the reference that BrushMaterial handed out; the brush still holds its own.
      if (material != nullptr) GfxMaterialDestroy(material);
    }
    GfxMorphTargetCalcBoundingSphere(&geometry->m_pMorphTargets[0]);
    GfxGeometryUnlock(geometry);
  }
  // Runs whether or not the geometry was made, as the flattened copies are owned here.
  for (const Copy& copy : copies)
    if (copy.m_pOwned != nullptr) Gfx2dPathDestroy(copy.m_pOwned);
  // The old geometry goes even when the new bake failed, so the shape then holds null and not an
  // outdated mesh.
  if (shape->m_pGeometry != nullptr) GfxGeometryDestroy(shape->m_pGeometry);
  shape->m_pGeometry = geometry;
  return geometry;
}

Gfx2dShape* Gfx2dShapeAddRef(Gfx2dShape* shape) {
  if (shape != nullptr) ++shape->m_i32RefCount;
  return shape;
}

// True only when this call freed the shape; the pointer must not be used after that.
bool Gfx2dShapeRelease(Gfx2dShape* shape) {
  if (shape == nullptr || --shape->m_i32RefCount > 0) return false;
  FreeNodes(shape);
  if (shape->m_pGeometry != nullptr) GfxGeometryDestroy(shape->m_pGeometry);
  delete shape;
  return true;
}

Gfx2dShape* Gfx2dShapeStreamRead(GfxStream* stream) {
  std::uint32_t ignored = 0, count = 0;
  if (!Gfx2dReadU32(stream, &ignored) || !Gfx2dReadU32(stream, &count)) {
    PC_LOG(Warn, "ui2d", "shape: short read");
    return nullptr;
  }
  // A node takes at least its 4-byte presence word, so 10 nodes need 40 bytes. The first test
  // keeps count * 4 from overflowing and the count within a signed integer; both run before
  // anything is allocated.
  if (count > 0x7FFFFFFFu / 4 || !GfxStreamHolds(stream, count * 4)) {
    PC_LOG(Warn, "ui2d", "shape: %u nodes claimed, more than the chunk holds", count);
    return nullptr;
  }
  auto* shape = new (std::nothrow) Gfx2dShape{};
  if (shape == nullptr) return nullptr;
  shape->m_i32RefCount = 1;
  shape->m_pNodes = new (std::nothrow) Gfx2dShapeNode[count == 0 ? 1 : count]();
  if (shape->m_pNodes == nullptr) {
    delete shape;
    return nullptr;
  }
  for (std::uint32_t i = 0; i < count; ++i) {
    Gfx2dShapeNode& node = shape->m_pNodes[i];
    // Counted before it is read, so that releasing the shape on a failure also frees what this
    // node already holds.
    shape->m_i32NumNodes = static_cast<std::int32_t>(i + 1);
    std::uint32_t presence = 0, size = 0;
    bool ok = Gfx2dReadU32(stream, &presence);
    if (ok && (presence & kGfx2dShapeNodePresent) != 0) {
      // The order is fixed by the stream: flags, path chunk, brush chunk. The chain stops at the
      // first failure and leaves the later pointers null.
      ok = Gfx2dReadU32(stream, &node.m_u32Flags) && GfxStreamFindChunk(stream, kGfx2dChunkPath, &size, nullptr) != 0 &&
           (node.m_pPath = Gfx2dPathStreamRead(stream, size)) != nullptr &&
           GfxStreamFindChunk(stream, kGfx2dChunkBrush, &size, nullptr) != 0 &&
           (node.m_pBrush = Gfx2dBrushStreamRead(stream)) != nullptr;
    }
    if (!ok) {
      PC_LOG(Warn, "ui2d", "shape: node %u could not be read", i);
      Gfx2dShapeRelease(shape);
      return nullptr;
    }
  }
  if (Gfx2dShapeBake(shape) == nullptr) {
    Gfx2dShapeRelease(shape);
    return nullptr;
  }
  return shape;
}
