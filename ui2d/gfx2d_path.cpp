/*
 * Builds vector paths, reads them from chunks and draws them as triangle strips, filled or
 * stroked. A path is a linked list of sub-paths whose first record is the caller's handle, and
 * building calls go to that record's current sub-path. Points get their normal and running length
 * as they are added, and drawing uses these for stroke width, inset and gradient position. Curves
 * stay as control points until drawing, when one sub-path at a time is flattened into a shared
 * scratch path. The module must be open for that; without the scratch path the control points are
 * joined by straight lines.
 */
#include "ui2d/gfx2d_path.h"

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <new>

#include "gfx/core/chunk.h"
#include "gfx/core/im2d.h"
#include "gfx/core/im3d.h"
#include "gfx/core/stream.h"
#include "gfx/core/vector.h"
#include "platform/os/log.h"
#include "ui2d/detail/read.h"
#include "ui2d/detail/draw.h"
#include "ui2d/detail/modules.h"
#include "ui2d/gfx2d_brush.h"
#include "ui2d/gfx2d_context.h"
#include "ui2d/detail/math2d.h"

namespace {

constexpr std::uint32_t kPathVersion = 1;
// Below this, (nQ + nP) . nQ counts as zero: the two edges fold back on each
// other and no miter exists.
constexpr float kMiterEpsilon = 1e-6f;
// Strokes draw when this many vertices wait; fills when more indices wait.
constexpr std::int32_t kStrokeBatch = 254;
// The two tests differ, but both flush at exactly 254 vertices. The count is even, so a strip that
// restarts with its last two vertices keeps the winding of its triangles.
constexpr std::int32_t kFillBatch = 253;

// Holds one flattened sub-path, valid until FlatVersion next flattens another.
Gfx2dPath* g_pScratch = nullptr;

// Makes room for count points, which may move the block, so pointers into m_pPoints do not survive
// a call. On failure the old block and its points remain untouched.
bool Reserve(Gfx2dPath* sub, std::int32_t count) {
  if (count <= sub->m_i32Capacity) return true;
  // Small blocks grow by one point, larger ones by a quarter: 3 becomes 4, 8 becomes 10, 100
  // becomes 125.
  std::int32_t capacity = sub->m_i32Capacity < 4 ? sub->m_i32Capacity + 1 : sub->m_i32Capacity + sub->m_i32Capacity / 4;
  if (capacity < count) capacity = count;
  auto* points = new (std::nothrow) Gfx2dPathPoint[capacity];
  if (points == nullptr) return false;
  if (sub->m_i32NumPoints > 0) std::memcpy(points, sub->m_pPoints, sizeof(Gfx2dPathPoint) * sub->m_i32NumPoints);
  delete[] sub->m_pPoints;
  sub->m_pPoints = points;
  sub->m_i32Capacity = capacity;
  return true;
}

// The new point is already counted but not yet filled in; the caller has to write all its fields.
Gfx2dPathPoint* Append(Gfx2dPath* sub) {
  if (!Reserve(sub, sub->m_i32NumPoints + 1)) return nullptr;
  return &sub->m_pPoints[sub->m_i32NumPoints++];
}

Gfx2dPath* NewSubPath() {
  auto* sub = new (std::nothrow) Gfx2dPath{};
  if (sub == nullptr) return nullptr;
  // Flat means free of curves, which holds for an empty sub-path.
  sub->m_u32Flat = 1;
  sub->m_pCurrent = sub;
  return sub;
}

void FreeSubPath(Gfx2dPath* sub) {
  delete[] sub->m_pPoints;
  delete sub;
}

// Q's normal becomes the miter of its two edges, so that moving Q by t x m
// moves both edges by t; a fold-back keeps Q's own edge normal.
void Miter(float* nq, const float* np) {
  // For a right angle with normals (0, -1) and (1, 0) the sum is (1, -1) and the denominator 1.
  // The result (1, -1) is longer than a unit vector, but its projection on either edge normal is
  // 1, so both edges move by the same distance.
  const float mx = nq[0] + np[0], my = nq[1] + np[1];
  const float denominator = mx * nq[0] + my * nq[1];
  if (std::fabs(denominator) < kMiterEpsilon) return;
  nq[0] = mx / denominator;
  nq[1] = my / denominator;
}

// Appends a point after the sub-path's last with its normal and length;
// mitre: whether the previous point's normal joins the new edge.
void AddPoint(Gfx2dPath* sub, std::uint32_t kind, float x, float y, bool mitre) {
  if (sub->m_i32NumPoints == 0) {
    Gfx2dPathPoint* p = Append(sub);
    // A first point has no edge yet. Its normal stays zero until the next point supplies one.
    if (p != nullptr) *p = {kind, x, y, 0.0f, 0.0f, 0.0f};
    return;
  }
  Gfx2dPathPoint* p = Append(sub);
  if (p == nullptr) return;
  // Taken only after Append, which may have moved the block.
  Gfx2dPathPoint* q = p - 1;
  const float d[2] = {x - q->m_fX, y - q->m_fY};
  const float len = GfxSqrt(d[0] * d[0] + d[1] * d[1]);
  float n[2] = {q->m_fNormalX, q->m_fNormalY};  // a zero-length edge keeps the previous normal
  if (len > 0.0f) {
    // The normal is the edge direction turned by a right angle: the edge (3, 4) has length 5 and
    // the normal (0.8, -0.6).
    n[0] = d[1] / len;
    n[1] = -d[0] / len;
  }
  *p = {kind, x, y, n[0], n[1], q->m_fLength + len};
  if (!mitre) return;
  // Append has already counted the new point, so 2 means that q is the first point. It has no
  // incoming edge to mitre with and takes the new normal as it is.
  if (sub->m_i32NumPoints == 2) {
    q->m_fNormalX = n[0];
    q->m_fNormalY = n[1];
  } else {
    // Up to now q holds the plain normal of its incoming edge, which is what the mitre needs.
    float nq[2] = {q->m_fNormalX, q->m_fNormalY};
    Miter(nq, n);
    q->m_fNormalX = nq[0];
    q->m_fNormalY = nq[1];
  }
}

// Ends the outline on its starting position and gives both ends one shared normal, so that a
// stroke meets itself without a gap.
void CloseSub(Gfx2dPath* sub) {
  sub->m_u32Closed = 1;
  if (sub->m_i32NumPoints == 0) return;
  const Gfx2dPathPoint& first = sub->m_pPoints[0];
  const Gfx2dPathPoint& last = sub->m_pPoints[sub->m_i32NumPoints - 1];
  // Adds the closing edge only if the outline does not already end exactly on its first point. The
  // coordinates go by value, so a moved block does no harm to the call.
  if (last.m_fX != first.m_fX || last.m_fY != first.m_fY) AddPoint(sub, kGfx2dPointLine, first.m_fX, first.m_fY, true);
  if (sub->m_i32NumPoints < 2) return;
  // Looked up again because AddPoint may have replaced the block that first and last refer to.
  Gfx2dPathPoint* a = &sub->m_pPoints[0];
  Gfx2dPathPoint* z = &sub->m_pPoints[sub->m_i32NumPoints - 1];
  float m[2] = {z->m_fNormalX, z->m_fNormalY};
  const float nFirst[2] = {a->m_fNormalX, a->m_fNormalY};
  // (n_last + n_first) / ((n_last + n_first) . n_first)
  const float mx = m[0] + nFirst[0], my = m[1] + nFirst[1];
  const float denominator = mx * nFirst[0] + my * nFirst[1];
  // When the last edge folds back on the first, both ends keep their own edge normals.
  if (std::fabs(denominator) < kMiterEpsilon) return;
  m[0] = mx / denominator;
  m[1] = my / denominator;
  a->m_fNormalX = z->m_fNormalX = m[0];
  a->m_fNormalY = z->m_fNormalY = m[1];
}

// Halves the curve P0..P3 until each piece lies within the tolerance of its
// chord, with a budget of levels.
void FlattenCurve(Gfx2dPath* dst, const float* p0, const float* p1, const float* p2, const float* p3, float tolerance,
                  std::int32_t budget) {
  // The budget bounds the recursion: with 7 levels a curve becomes at most 128 lines, even if the
  // flatness test is not met.
  if (budget > 0) {
    const float cx = p3[0] - p0[0], cy = p3[1] - p0[1];
    const float chord = cx * cx + cy * cy;
    bool flat = true;
    for (const float* pi : {p1, p2}) {
      const float dx = pi[0] - p0[0], dy = pi[1] - p0[1];
      const float dot = dx * cx + dy * cy;
      // This compares the squared distance of a control point from the chord with the tolerance,
      // multiplied through by the chord's squared length to avoid a division. With the chord (10,
      // 0) and a control point at (3, 1), 900 > 100 * (10 - tolerance) holds once the tolerance
      // exceeds 1. If the curve ends where it starts, both sides are 0 and the curve is split.
      if (!(dot * dot > chord * (dx * dx + dy * dy - tolerance))) flat = false;
    }
    if (!flat) {
      // Splits the curve at its middle by repeated halving. The point mid lies on the curve and is
      // the end of one half and the start of the other.
      const float a[2] = {(p0[0] + p1[0]) / 2, (p0[1] + p1[1]) / 2};
      const float b[2] = {(p1[0] + p2[0]) / 2, (p1[1] + p2[1]) / 2};
      const float c[2] = {(p2[0] + p3[0]) / 2, (p2[1] + p3[1]) / 2};
      const float ab[2] = {(a[0] + b[0]) / 2, (a[1] + b[1]) / 2};
      const float bc[2] = {(b[0] + c[0]) / 2, (b[1] + c[1]) / 2};
      const float mid[2] = {(ab[0] + bc[0]) / 2, (ab[1] + bc[1]) / 2};
      // The first half has to go first, since points are appended to dst in drawing order.
      FlattenCurve(dst, p0, a, ab, mid, tolerance, budget - 1);
      FlattenCurve(dst, mid, bc, c, p3, tolerance, budget - 1);
      return;
    }
  }
  // Only the end is added; the start must already be the last point in dst.
  Gfx2dPathLineTo(dst, p3[0], p3[1]);
}

// The sub-path itself when it has no curves, else its flattened copy in the
// scratch path.
const Gfx2dPath* FlatVersion(const Gfx2dPath* sub) {
  if (sub->m_u32Flat != 0 || g_pScratch == nullptr) return sub;
  Gfx2dPathEmpty(g_pScratch);
  Gfx2dPathFlatten(g_pScratch, sub);
  // Neither emptying nor flattening sets the inset, so the scratch path would otherwise keep that
  // of an earlier sub-path.
  g_pScratch->m_fInset = sub->m_fInset;
  return g_pScratch;
}

std::uint32_t BrushFlags(const Gfx2dBrush* brush) { return brush->m_pTexture != nullptr ? kGfxIm3DTextured : 0; }

// Turns a point into two vertices, one on either side along its normal, and joins them in a strip.
// Needs at least two points, which Gfx2dPathStroke checks.
void StrokeSub(const Gfx2dPath* sub, Gfx2dBrush* brush) {
  GfxIm3DVertex* batch = Gfx2dBatchVertices();
  const float z = Gfx2dDeviceGetLayerDepth();
  const float total = sub->m_pPoints[sub->m_i32NumPoints - 1].m_fLength;
  const bool gradient = (brush->m_u32Flags & kGfx2dBrushGradient) != 0;
  const bool textured = (brush->m_u32Flags & kGfx2dBrushTextured) != 0;
  const std::uint32_t flat = Gfx2dFlatColour(brush);
  // The inset shifts the stroke sideways without changing its width. With a half width of 2 and an
  // inset of 0.5, the sides lie 2.5 and 1.5 from the path, still 4 apart.
  const float outer = sub->m_fInset + brush->m_fHalfWidth, inner = brush->m_fHalfWidth - sub->m_fInset;
  std::int32_t count = 0;
  for (std::int32_t i = 0; i < sub->m_i32NumPoints; ++i) {
    const Gfx2dPathPoint& p = sub->m_pPoints[i];
    // The share of the length covered so far, from 0 to 1, places the point in the gradient. If
    // all points coincide, the total is 0 and the start colour is used.
    const float t = total != 0.0f ? p.m_fLength / total : 0.0f;
    GfxIm3DVertex& a = batch[count];
    GfxIm3DVertex& b = batch[count + 1];
    a = {{p.m_fX - p.m_fNormalX * outer, p.m_fY - p.m_fNormalY * outer, z}, {}, flat, 0.0f, 0.0f};
    b = {{p.m_fX + p.m_fNormalX * inner, p.m_fY + p.m_fNormalY * inner, z}, {}, flat, 0.0f, 0.0f};
    // The brush's top colours run along the side against the normal, its bottom colours along the
    // other.
    if (gradient) {
      float c[4];
      Gfx2dLerp(c, brush->m_afTopLeft, brush->m_afTopDiff, t, 4);
      a.m_u32Colour = Gfx2dPackColour(c);
      Gfx2dLerp(c, brush->m_afBottomLeft, brush->m_afBottomDiff, t, 4);
      b.m_u32Colour = Gfx2dPackColour(c);
    }
    if (textured) {
      float uv[2];
      Gfx2dLerp(uv, brush->m_afTopLeftUV, brush->m_afTopDiffUV, t, 2);
      a.m_fU = uv[0];
      a.m_fV = uv[1];
      Gfx2dLerp(uv, brush->m_afBottomLeftUV, brush->m_afBottomDiffUV, t, 2);
      b.m_fU = uv[0];
      b.m_fV = uv[1];
    }
    count += 2;
    // Flushes only if points remain; otherwise the draw after the loop takes the whole batch.
    if (count >= kStrokeBatch && i + 1 < sub->m_i32NumPoints) {
      Gfx2dDrawBatch(count, BrushFlags(brush), kGfxPrimitiveTriStrip, Gfx2dGetStripIndices(), count);
      // The strip goes on from the last point drawn.
      batch[0] = batch[count - 2];
      batch[1] = batch[count - 1];
      count = 2;
    }
  }
  // Two vertices alone form no triangle.
  if (count > 2) Gfx2dDrawBatch(count, BrushFlags(brush), kGfxPrimitiveTriStrip, Gfx2dGetStripIndices(), count);
}

void FillVertex(GfxIm3DVertex* v, const Gfx2dPathPoint& p, float inset, const float* box, const Gfx2dBrush* brush) {
  // Moves the point against its normal, the same direction in which StrokeSub shifts the stroke,
  // so fill and outline stay aligned.
  const float x = p.m_fX - p.m_fNormalX * inset, y = p.m_fY - p.m_fNormalY * inset;
  const float w = box[2] - box[0], h = box[3] - box[1];
  // Position within the box decides colour and texture coordinates. A box without width or height
  // gives 0 in place of a division by zero.
  const float s = w != 0.0f ? (x - box[0]) / w : 0.0f;
  const float t = h != 0.0f ? (y - box[1]) / h : 0.0f;
  *v = {{x, y, Gfx2dDeviceGetLayerDepth()}, {}, Gfx2dFlatColour(brush), 0.0f, 0.0f};
  if ((brush->m_u32Flags & kGfx2dBrushGradient) != 0) {
    float bottom[4], top[4], c[4];
    Gfx2dLerp(bottom, brush->m_afBottomLeft, brush->m_afBottomDiff, s, 4);
    Gfx2dLerp(top, brush->m_afTopLeft, brush->m_afTopDiff, s, 4);
    // Blends along x first and then along y. The brush's bottom values belong to the smallest y,
    // its top values to the largest.
    for (int i = 0; i < 4; ++i) c[i] = bottom[i] + (top[i] - bottom[i]) * t;
    v->m_u32Colour = Gfx2dPackColour(c);
  }
  float bottom[2], top[2];
  Gfx2dLerp(bottom, brush->m_afBottomLeftUV, brush->m_afBottomDiffUV, s, 2);
  Gfx2dLerp(top, brush->m_afTopLeftUV, brush->m_afTopDiffUV, s, 2);
  v->m_fU = bottom[0] + (top[0] - bottom[0]) * t;
  v->m_fV = bottom[1] + (top[1] - bottom[1]) * t;
}

// Fills one flat sub-path with a strip that runs between its two ends, which covers exactly the
// shape of a convex outline. The box is that of the points before the inset, so brush positions do
// not depend on the inset.
void FillSub(const Gfx2dPath* sub, Gfx2dBrush* brush) {
  float box[4];
  Gfx2dPathGetBBox(sub, box);
  GfxIm3DVertex* batch = Gfx2dBatchVertices();
  // Zig-zag from both ends: last, first, second-to-last, second, ...
  std::int32_t low = 0, high = sub->m_i32NumPoints - 1;
  std::int32_t count = 0;
  bool fromHigh = true;
  while (low <= high) {
    // Six points are taken in the order 5, 0, 4, 1, 3, 2, and any three neighbours in that order
    // form a triangle.
    const std::int32_t index = fromHigh ? high-- : low++;
    fromHigh = !fromHigh;
    FillVertex(&batch[count++], sub->m_pPoints[index], sub->m_fInset, box, brush);
    // Carries the last two vertices over, as strokes do, and only if points remain.
    if (count > kFillBatch && low <= high) {
      Gfx2dDrawBatch(count, BrushFlags(brush), kGfxPrimitiveTriStrip, Gfx2dGetStripIndices(), count);
      batch[0] = batch[count - 2];
      batch[1] = batch[count - 1];
      count = 2;
    }
  }
  if (count > 2) Gfx2dDrawBatch(count, BrushFlags(brush), kGfxPrimitiveTriStrip, Gfx2dGetStripIndices(), count);
}

}  // namespace

// Has to run before curves are drawn, since FlatVersion needs the scratch path.
bool Gfx2dPathModuleOpen() {
  g_pScratch = Gfx2dPathCreate();
  return g_pScratch != nullptr;
}

void Gfx2dPathModuleClose() {
  if (g_pScratch != nullptr) Gfx2dPathDestroy(g_pScratch);
  // Back to null, so that a later draw does not use the freed path.
  g_pScratch = nullptr;
}

Gfx2dPath* Gfx2dPathCreate() { return NewSubPath(); }

// Frees the whole list from the given record on, in a loop, so long lists cost no stack. Null is
// accepted and returns false; Gfx2dPathEmpty relies on this when there is no second sub-path.
bool Gfx2dPathDestroy(Gfx2dPath* path) {
  if (path == nullptr) return false;
  while (path != nullptr) {
    Gfx2dPath* next = path->m_pNext;
    FreeSubPath(path);
    path = next;
  }
  return true;
}

// Keeps the first record and its point block, so refilling the path, as happens with the scratch
// path, needs no new memory until it outgrows the block.
void Gfx2dPathEmpty(Gfx2dPath* path) {
  Gfx2dPathDestroy(path->m_pNext);
  path->m_pNext = nullptr;
  path->m_i32NumPoints = 0;
  path->m_u32Closed = 0;
  path->m_u32Flat = 1;
  path->m_pCurrent = path;
}

void Gfx2dPathMoveTo(Gfx2dPath* path, float x, float y) {
  Gfx2dPath* sub = path->m_pCurrent;
  // An empty current sub-path is used as it is, so the first move on a new path does not leave an
  // empty record in front.
  if (sub->m_i32NumPoints != 0) {
    Gfx2dPath* next = NewSubPath();
    if (next == nullptr) return;
    // Linked in right behind the current sub-path, ahead of whatever follows it.
    next->m_pNext = sub->m_pNext;
    sub->m_pNext = next;
    path->m_pCurrent = sub = next;
  }
  AddPoint(sub, kGfx2dPointMove, x, y, false);
}

void Gfx2dPathLineTo(Gfx2dPath* path, float x, float y) { AddPoint(path->m_pCurrent, kGfx2dPointLine, x, y, true); }

void Gfx2dPathCurveTo(Gfx2dPath* path, float x1, float y1, float x2, float y2, float x3, float y3) {
  Gfx2dPath* sub = path->m_pCurrent;
  // The start point is mitred with the line to the first control point, which is the curve's
  // direction there. The other two pass false because control points are not corners of the
  // outline.
  AddPoint(sub, kGfx2dPointCurve, x1, y1, true);
  AddPoint(sub, kGfx2dPointCurve, x2, y2, false);
  AddPoint(sub, kGfx2dPointCurve, x3, y3, false);
  // Sends the sub-path through flattening before it is drawn.
  sub->m_u32Flat = 0;
}

void Gfx2dPathClose(Gfx2dPath* path) { CloseSub(path->m_pCurrent); }

// Closing adds the first corner again, so the sub-path has five points. For positive w and h the
// normals point outwards, so a positive inset shrinks the rectangle.
void Gfx2dPathRect(Gfx2dPath* path, float x, float y, float w, float h) {
  Gfx2dPathMoveTo(path, x, y);
  Gfx2dPathLineTo(path, x + w, y);
  Gfx2dPathLineTo(path, x + w, y + h);
  Gfx2dPathLineTo(path, x, y + h);
  Gfx2dPathClose(path);
}

// Covers this one sub-path, not those linked after it, and gives smallest x, smallest y, largest
// x, largest y. Control points count like other points, while normals and inset do not. An empty
// sub-path returns false and leaves the box unwritten.
bool Gfx2dPathGetBBox(const Gfx2dPath* subpath, float* box) {
  if (subpath->m_i32NumPoints <= 0) return false;
  box[0] = box[2] = subpath->m_pPoints[0].m_fX;
  box[1] = box[3] = subpath->m_pPoints[0].m_fY;
  for (std::int32_t i = 1; i < subpath->m_i32NumPoints; ++i) {
    const Gfx2dPathPoint& p = subpath->m_pPoints[i];
    if (p.m_fX < box[0]) box[0] = p.m_fX;
    if (p.m_fY < box[1]) box[1] = p.m_fY;
    if (p.m_fX > box[2]) box[2] = p.m_fX;
    if (p.m_fY > box[3]) box[3] = p.m_fY;
  }
  return true;
}

Gfx2dPath* Gfx2dPathRemoveSingles(Gfx2dPath* path) {
  // The first record is the path itself: a single there takes the next
  // sub-path's contents.
  while (path->m_i32NumPoints == 1 && path->m_pNext != nullptr) {
    Gfx2dPath* next = path->m_pNext;
    delete[] path->m_pPoints;
    path->m_pPoints = next->m_pPoints;
    path->m_i32NumPoints = next->m_i32NumPoints;
    path->m_i32Capacity = next->m_i32Capacity;
    path->m_u32Closed = next->m_u32Closed;
    path->m_u32Flat = next->m_u32Flat;
    path->m_fInset = next->m_fInset;
    path->m_pNext = next->m_pNext;
    // The block now belongs to the first record.
    next->m_pPoints = nullptr;
    delete next;
  }
  // A last remaining single cannot be unlinked, as it is the caller's handle, so it is emptied.
  if (path->m_i32NumPoints == 1) path->m_i32NumPoints = 0;
  for (Gfx2dPath* sub = path; sub->m_pNext != nullptr;) {
    Gfx2dPath* next = sub->m_pNext;
    if (next->m_i32NumPoints == 1) {
      // The position stays where it is after a removal, because the record that moves up may be a
      // single too.
      sub->m_pNext = next->m_pNext;
      FreeSubPath(next);
    } else {
      sub = next;
    }
  }
  // The old current sub-path may have been freed above, so the last remaining one takes its place.
  path->m_pCurrent = path;
  while (path->m_pCurrent->m_pNext != nullptr) path->m_pCurrent = path->m_pCurrent->m_pNext;
  return path;
}

void Gfx2dPathMakeEditable(Gfx2dPath*) {}  // points always sit in a growable block

// Cuts the point blocks to their exact size for paths that are finished. Adding points later still
// works, as Reserve then grows the block again.
void Gfx2dPathCompact(Gfx2dPath* path) {
  for (Gfx2dPath* sub = path; sub != nullptr; sub = sub->m_pNext) {
    if (sub->m_i32Capacity == sub->m_i32NumPoints) continue;
    Gfx2dPathPoint* points = nullptr;
    if (sub->m_i32NumPoints > 0) {
      points = new (std::nothrow) Gfx2dPathPoint[sub->m_i32NumPoints];
      // Without memory for the smaller block the sub-path simply keeps its larger one.
      if (points == nullptr) continue;
      std::memcpy(points, sub->m_pPoints, sizeof(Gfx2dPathPoint) * sub->m_i32NumPoints);
    }
    delete[] sub->m_pPoints;
    sub->m_pPoints = points;
    sub->m_i32Capacity = sub->m_i32NumPoints;
  }
}

// Appends one sub-path to dst with its curves turned into lines; sub-paths linked behind src are
// not followed. Normals and lengths are worked out afresh by the building calls.
void Gfx2dPathFlatten(Gfx2dPath* dst, const Gfx2dPath* src) {
  const float tolerance = Gfx2dDeviceGetTolerance();
  for (std::int32_t i = 0; i < src->m_i32NumPoints; ++i) {
    const Gfx2dPathPoint& p = src->m_pPoints[i];
    // The first point starts a sub-path whatever its kind, which also guarantees that a curve has
    // a point before it.
    if (p.m_u32Kind == kGfx2dPointMove || i == 0) {
      Gfx2dPathMoveTo(dst, p.m_fX, p.m_fY);
    } else if (p.m_u32Kind == kGfx2dPointCurve && i + 2 < src->m_i32NumPoints) {
      // A curve is three records in a row, and its start is the point before them. The loop's own
      // step plus the 2 below moves past all three.
      const Gfx2dPathPoint& q = src->m_pPoints[i - 1];
      const float p0[2] = {q.m_fX, q.m_fY};
      const float p1[2] = {p.m_fX, p.m_fY};
      const float p2[2] = {src->m_pPoints[i + 1].m_fX, src->m_pPoints[i + 1].m_fY};
      const float p3[2] = {src->m_pPoints[i + 2].m_fX, src->m_pPoints[i + 2].m_fY};
      FlattenCurve(dst, p0, p1, p2, p3, tolerance, 7);
      i += 2;
    } else {
      Gfx2dPathLineTo(dst, p.m_fX, p.m_fY);
    }
  }
  if (src->m_u32Closed != 0) Gfx2dPathClose(dst);
}

void Gfx2dPathFill(const Gfx2dPath* path, Gfx2dBrush* brush) {
  for (const Gfx2dPath* sub = path; sub != nullptr; sub = sub->m_pNext) {
    // Open sub-paths have no inside and are left out.
    if (sub->m_u32Closed == 0 || sub->m_i32NumPoints == 0) continue;
    const Gfx2dPath* flat = FlatVersion(sub);
    // Fewer than three points enclose no area.
    if (flat->m_i32NumPoints < 3) continue;
    Gfx2dSetTextureStates(brush->m_pTexture);
    FillSub(flat, brush);
  }
}

// Draws open and closed sub-paths alike.
void Gfx2dPathStroke(const Gfx2dPath* path, Gfx2dBrush* brush) {
  for (const Gfx2dPath* sub = path; sub != nullptr; sub = sub->m_pNext) {
    if (sub->m_i32NumPoints == 0) continue;
    const Gfx2dPath* flat = FlatVersion(sub);
    if (flat->m_i32NumPoints < 2) continue;
    Gfx2dSetTextureStates(brush->m_pTexture);
    StrokeSub(flat, brush);
  }
}

Gfx2dPath* Gfx2dPathStreamRead(GfxStream* stream, std::uint32_t bodySize) {
  Gfx2dPath* path = Gfx2dPathCreate();
  if (path == nullptr) return nullptr;
  // A failure part way through may leave sub-paths already read in the path; destroying it frees
  // those as well.
  if (Gfx2dPathStreamReadInto(path, stream, bodySize) == nullptr) {
    Gfx2dPathDestroy(path);
    return nullptr;
  }
  return path;
}

// Adds the sub-paths of a chain of chunks to the path. On null, the caller's path keeps what was
// read up to then.
Gfx2dPath* Gfx2dPathStreamReadInto(Gfx2dPath* path, GfxStream* stream, std::uint32_t bodySize) {
  // Sub-path chunks chain one after another: read in a loop, never by recursion.
  for (;;) {
    std::uint32_t version = 0;
    if (!Gfx2dReadU32(stream, &version)) {
      PC_LOG(Warn, "ui2d", "path chunk: short read");
      return nullptr;
    }
    if (version != kPathVersion) {
      // Unknown layout: skip the rest of the chunk so later records stay in step.
      if (bodySize != kGfx2dUnknownSize && bodySize > 4 && GfxStreamSkip(stream, bodySize - 4) == nullptr)
        return nullptr;
      return path;
    }
    std::uint32_t words[3];
    for (std::uint32_t& w : words) {
      if (!Gfx2dReadU32(stream, &w)) {
        PC_LOG(Warn, "ui2d", "path chunk: short read");
        return nullptr;
      }
    }
    const std::uint32_t count = words[0], flags = words[1];
    // Worked out in 64 bits because the count comes from the file: 178956971 points of 24 bytes
    // make 4294967304, which would wrap to 8 in 32 bits.
    const std::uint64_t bytes = static_cast<std::uint64_t>(count) * sizeof(Gfx2dPathPoint);
    // The 16 bytes are the version and the three words after it. Checking before Reserve keeps a
    // false count from causing a huge allocation.
    if (bytes > 0x7FFFFFFFu || (bodySize != kGfx2dUnknownSize && bytes + 16 > bodySize) ||
        !GfxStreamHolds(stream, static_cast<std::uint32_t>(bytes))) {
      PC_LOG(Warn, "ui2d", "path chunk: %u points claimed, more than the chunk holds", count);
      return nullptr;
    }
    // The read sub-path goes after the last one, or into the path when it is empty.
    Gfx2dPath* sub = path;
    if (path->m_i32NumPoints != 0 || path->m_pNext != nullptr) {
      while (sub->m_pNext != nullptr) sub = sub->m_pNext;
      Gfx2dPath* next = NewSubPath();
      if (next == nullptr) return nullptr;
      sub->m_pNext = next;
      sub = next;
    }
    // Later building calls on this path continue at the sub-path just read.
    path->m_pCurrent = sub;
    sub->m_i32NumPoints = 0;
    if (!Reserve(sub, static_cast<std::int32_t>(count))) return nullptr;
    for (std::uint32_t i = 0; i < count; ++i) {
      std::uint32_t p[6];
      for (std::uint32_t& w : p) {
        if (!Gfx2dReadU32(stream, &w)) {
          PC_LOG(Warn, "ui2d", "path chunk: short read in the points");
          return nullptr;
        }
      }
      Gfx2dPathPoint& point = sub->m_pPoints[i];
      point.m_u32Kind = p[0];
      // The words are the bits of floats; copying them keeps the bits, where an assignment would
      // convert the integer's value.
      std::memcpy(&point.m_fX, &p[1], 4);
      std::memcpy(&point.m_fY, &p[2], 4);
      std::memcpy(&point.m_fNormalX, &p[3], 4);
      std::memcpy(&point.m_fNormalY, &p[4], 4);
      std::memcpy(&point.m_fLength, &p[5], 4);
      // Counted one by one, so that after a short read the sub-path holds only points that were
      // filled in.
      sub->m_i32NumPoints = static_cast<std::int32_t>(i + 1);
    }
    sub->m_u32Closed = (flags & kGfx2dPathChunkClosed) != 0;
    sub->m_u32Flat = (flags & kGfx2dPathChunkFlat) != 0;
    std::memcpy(&sub->m_fInset, &words[2], 4);
    // Moves to the end of the chunk, so that the search for the next one starts at a chunk header.
    if (bodySize != kGfx2dUnknownSize && bodySize > 16 + bytes &&
        GfxStreamSkip(stream, static_cast<std::uint32_t>(bodySize - 16 - bytes)) == nullptr)
      return nullptr;
    if ((flags & kGfx2dPathChunkMore) == 0) return path;
    // Overwrites bodySize with the size of the next chunk, which the next round of the loop checks
    // against.
    if (GfxStreamFindChunk(stream, kGfx2dChunkPath, &bodySize, nullptr) == 0) {
      PC_LOG(Warn, "ui2d", "path chunk: the next sub-path chunk is missing");
      return nullptr;
    }
  }
}
