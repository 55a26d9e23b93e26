/*
 * Answers geometric queries on axis-aligned boxes, segments, circles, distances and planar angles.
 * Box code walks the axes through Component, and growing starts from the inverted empty box. The
 * 2D intersection tests solve for parameters along the segments, where 0 is the start and 1 the
 * end, and accept them through one slightly widened range. The four angle functions differ only in
 * which components they pass to PlanarAngle.
 */
#include <cmath>
#include <initializer_list>

#include "core/math/math.h"

namespace {

constexpr float kFloatMax = 3.4028235e38f;
// The small slack on both sides keeps hits at a segment's ends from being lost to rounding.
constexpr float kRangeLow = -0.00001f;
constexpr float kRangeHigh = 1.00001f;
constexpr float kAnglePi = 3.1415927f;
constexpr float kAngleTwoPi = 6.2831855f;

inline float Component(const GfxV3d& v, int i) { return i == 0 ? v.x : i == 1 ? v.y : v.z; }

inline float& Component(GfxV3d& v, int i) { return i == 0 ? v.x : i == 1 ? v.y : v.z; }

inline bool InRange(float t) { return t >= kRangeLow && t <= kRangeHigh; }

// Angle of (a, b) measured from the a axis, turning towards the b axis.
float PlanarAngle(const CKVector3* v, float a, float b) {
  if (v->x == 0.0f && v->y == 0.0f && v->z == 0.0f) return 0.0f;
  const float h = FastSqrt(a * a + b * b);
  // A vector at right angles to the plane, such as (0, 1, 0) in AngleXZFromX, has a = b = 0 and
  // comes out as pi/2.
  if (h != 0.0f) {
    a /= h;
    b /= h;
  }
  // The approximate root can push a slightly past 1 or -1, where acos would give NaN, so both ends
  // are answered directly.
  if (a >= 1.0f) return 0.0f;
  if (a <= -1.0f) return kAnglePi;
  const float g = static_cast<float>(std::acos(static_cast<double>(a)));
  // acos covers only 0 to pi, so the sign of b picks the half turn: a = 0, b = -1 gives 2 pi -
  // pi/2, about 4.712.
  return b < 0.0f ? kAngleTwoPi - g : g;
}

}  // namespace

bool CKBox::Contains(const CKVector3* p) const {
  return p->x >= min.x && p->x <= max.x && p->z >= min.z && p->z <= max.z && p->y >= min.y && p->y <= max.y;
}

void MakeBoxEmpty(CKBox* box) {
  box->max = CKVector3{-kFloatMax, -kFloatMax, -kFloatMax};
  box->min = CKVector3{kFloatMax, kFloatMax, kFloatMax};
}

// Growing from empty by both corners orders each axis, so a negative half extent still yields min
// <= max.
void MakeBoxFromCenterExtents(CKBox* box, const CKVector3* centre, const CKVector3* halfExtents) {
  MakeBoxEmpty(box);
  const CKVector3 corners[2] = {
      {centre->x + halfExtents->x, centre->y + halfExtents->y, centre->z + halfExtents->z},
      {centre->x - halfExtents->x, centre->y - halfExtents->y, centre->z - halfExtents->z},
  };
  GrowBoxByPoints(box, corners, 2);
}

void GrowBoxByPoints(CKBox* box, const CKVector3* points, std::uint32_t count) {
  for (std::uint32_t i = 0; i < count; ++i) {
    for (int axis = 0; axis < 3; ++axis) {
      const float p = Component(points[i], axis);
      if (p < Component(box->min, axis)) Component(box->min, axis) = p;
      // Not an else branch: the first point put into an empty box has to set both the minimum and
      // the maximum.
      if (p > Component(box->max, axis)) Component(box->max, axis) = p;
    }
  }
}

// Each axis is read before it is written, so out may be p itself. A point inside the box comes
// back unchanged.
void ClampPointToBox(const CKBox* box, const CKVector3* p, CKVector3* out) {
  for (int axis = 0; axis < 3; ++axis) {
    const float v = Component(*p, axis);
    const float hi = Component(box->max, axis);
    const float lo = Component(box->min, axis);
    Component(*out, axis) = v > hi ? hi : (v < lo ? lo : v);
  }
}

// Bounds the transformed box without visiting its eight corners. Each output axis starts at pos
// and adds the smaller and larger product of every input axis: an entry of -2 with bounds 1 and 3
// adds -6 to lo and -2 to hi. Do not pass the empty box, whose inverted bounds would come out as a
// huge box.
void TransformBox(CKBox* box, const CKBox* in, const CKMatrix* m) {
  const GfxV3d* rows[3] = {&m->right, &m->up, &m->at};
  // Collected in a local because box and in may be the same object.
  CKBox result;
  for (int i = 0; i < 3; ++i) {
    float lo = Component(m->pos, i);
    float hi = lo;
    for (int j = 0; j < 3; ++j) {
      const float e = Component(*rows[j], i);
      const float p = Component(in->max, j) * e;
      const float q = Component(in->min, j) * e;
      lo += p < q ? p : q;
      hi += p < q ? q : p;
    }
    Component(result.min, i) = lo;
    Component(result.max, i) = hi;
  }
  *box = result;
}

bool BoxIsInside(const CKBox* box, const CKBox* other) {
  return box->max.x <= other->max.x && box->max.y <= other->max.y && box->max.z <= other->max.z &&
         box->min.x >= other->min.x && box->min.y >= other->min.y && box->min.z >= other->min.z;
}

// A separating-axis test: first the three box axes, then the cross products of the segment with
// them. A zero delta makes every cross term 0, which leaves a plain point-in-box test.
bool SegmentIntersectsBox(const CKBox* box, const CKSegment3* segment) {
  const CKVector3& o = segment->origin;
  const CKVector3& d = segment->delta;
  for (const int axis : {0, 2, 1}) {
    const float a = Component(o, axis);
    const float b = a + Component(d, axis);
    const float lo = a < b ? a : b;
    const float hi = a < b ? b : a;
    if (hi < Component(box->min, axis) || lo > Component(box->max, axis)) return false;
  }
  // Doubled midpoint offset and doubled half extents avoid the halving.
  const CKVector3 t{2.0f * o.x + d.x - (box->max.x + box->min.x), 2.0f * o.y + d.y - (box->max.y + box->min.y),
                    2.0f * o.z + d.z - (box->max.z + box->min.z)};
  const CKVector3 e{box->max.x - box->min.x, box->max.y - box->min.y, box->max.z - box->min.z};
  const float adx = std::fabs(d.x), ady = std::fabs(d.y), adz = std::fabs(d.z);
  // Catches segments that pass a corner diagonally. For a box from -1 to 1, origin (0, 3, 0) and
  // delta (3, -3, 0) overlap on every axis, but the last test compares 18 with 12 and rejects.
  if (std::fabs(t.z * d.y - t.y * d.z) > adz * e.y + ady * e.z) return false;
  if (std::fabs(d.z * t.x - d.x * t.z) > adz * e.x + adx * e.z) return false;
  if (std::fabs(d.x * t.y - t.x * d.y) > adx * e.y + ady * e.x) return false;
  return true;
}

bool IntersectSegments2D(const CKSegment2* s1, const CKSegment2* s2, float* t, float* u) {
  const float c = s1->dx * s2->dy - s1->dy * s2->dx;
  // Parallel segments, overlapping collinear ones included, answer false here before t or u is
  // written.
  if (c == 0.0f) return false;
  const float ex = s2->x - s1->x;
  const float ey = s2->y - s1->y;
  *t = (s2->dy * ex - s2->dx * ey) / c;
  // A miss on the first segment returns before u is written, so u may be read only after a true
  // answer.
  if (*t < kRangeLow || *t > kRangeHigh) return false;
  *u = (ex * s1->dy - ey * s1->dx) / c;
  return InRange(*u);
}

// Answers how many crossings lie on the segment, from the quadratic in t. Start (-2, 0), delta (4,
// 0) and a unit circle at the origin give a = 16, b = -16, c = 3, and so t1 = 0.25, t2 = 0.75 and
// answer 2. A tangent inside the range also answers 2, with equal values. When the answer is 1,
// only t1 is meaningful.
std::int32_t IntersectSegmentCircle2D(const CKSegment2* s, const CKVector2* centre, float radius, float* t1,
                                      float* t2) {
  if (s->dx == 0.0f && s->dy == 0.0f) return 0;
  const float ex = s->x - centre->x;
  const float ey = s->y - centre->y;
  const float a = s->dx * s->dx + s->dy * s->dy;
  const float b = 2.0f * (s->dx * ex + s->dy * ey);
  const float c = ex * ex + ey * ey - radius * radius;
  float r1, r2;
  if (a != 0.0f) {
    const float disc = b * b - 4.0f * a * c;
    if (disc < 0.0f) return 0;
    const float q = FastSqrt(disc);
    r1 = (q - b) / (2.0f * a);
    r2 = (-b - q) / (2.0f * a);
  } else if (b != 0.0f) {
    r1 = r2 = -c / b;
  } else {
    // Unreachable while a non-zero delta gives a > 0; kept for underflow.
    if (c != 0.0f) return 0;
    r1 = r2 = 0.0f;
  }
  *t1 = r1;
  *t2 = r2;
  const bool in1 = InRange(r1);
  const bool in2 = InRange(r2);
  // A lone hit is always handed over in t1, so the second root moves there.
  if (!in1 && in2) {
    *t1 = r2;
    return 1;
  }
  if (!in1) return 0;
  if (!in2) return 1;
  if (r1 > r2) {
    *t1 = r2;
    *t2 = r1;
  }
  return 2;
}

bool PointsWithinDistance(const CKVector3* a, const CKVector3* b, float r) {
  const float dx = a->x - b->x, dy = a->y - b->y, dz = a->z - b->z;
  // Rejects cheaply by axis before squaring, and makes a negative r answer false, which r * r
  // alone would not.
  if (std::fabs(dx) > r || std::fabs(dz) > r || std::fabs(dy) > r) return false;
  return r * r >= dx * dx + dy * dy + dz * dz;
}

bool PointsWithinDistanceXZ(const CKVector3* a, const CKVector3* b, float r) {
  const float dx = a->x - b->x, dz = a->z - b->z;
  if (std::fabs(dx) > r || std::fabs(dz) > r) return false;
  return r * r >= dx * dx + dz * dz;
}

// Takes both d and its square so that a caller can reuse them. The two must agree, since d drives
// the axis rejection and dSquared the final comparison.
bool PointsWithinDistanceSq(const CKVector3* a, const CKVector3* b, float d, float dSquared) {
  const float dx = a->x - b->x, dy = a->y - b->y, dz = a->z - b->z;
  if (std::fabs(dx) > d || std::fabs(dz) > d || std::fabs(dy) > d) return false;
  return dx * dx + dy * dy + dz * dz <= dSquared;
}

bool PointsWithinDistanceSqXZ(const CKVector3* a, const CKVector3* b, float d, float dSquared) {
  const float dx = a->x - b->x, dz = a->z - b->z;
  if (std::fabs(dx) > d || std::fabs(dz) > d) return false;
  return dx * dx + dz * dz <= dSquared;
}

float AngleXZFromX(const CKVector3* v) { return PlanarAngle(v, v->x, v->z); }
// Swapping the arguments changes the reference axis and the turning sense: (1, 0, 0) gives pi/2
// here but 0 in AngleXZFromX.
float AngleXZFromZ(const CKVector3* v) { return PlanarAngle(v, v->z, v->x); }
float AngleXYFromX(const CKVector3* v) { return PlanarAngle(v, v->x, v->y); }
float AngleYZFromY(const CKVector3* v) { return PlanarAngle(v, v->y, v->z); }
