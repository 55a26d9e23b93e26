/*
 * Tests two volumes against each other and writes what it finds into a contact record. The service
 * picks a function from the table filled at the end, by the shapes of the first and second volume.
 * Each function answers whether the two meet and sets flag bits for those of depth, normal, point
 * and time that it worked out. Normals point from the first volume to the second, and times are
 * fractions of the frame's motion, 0 at its start and 1 at its end. Tests with motion solve for
 * the first meeting, and the sphere ones turn to an overlap test when the shapes already meet at
 * the start.
 */
#include "physics/collision/volume_tests.h"

#include <cmath>

#include "gfx/core/frame.h"
#include "render/bounding_volume.h"

// A volume without a frame answers with its own matrix. The result is a reference into the frame's
// or the volume's storage, not a copy, so it shows later changes to that matrix.
const GfxMatrix& VolumeWorldMatrix(const CKBoundingVolume* v) {
  GfxFrame* frame = v->GetFrame();
  if (!frame) return *v->GetWorldMatrix();
  if (frame->m_Header.m_u8PrivateFlags & kGfxFrameMatrixDirty) GfxFrameMarkDirty(frame);
  return *GfxFrameGetWorldMatrix(frame);
}

namespace {

// Rounding allowance when BoxesSwept looks for the axis on which the faces meet: the gap there
// should be 0 but is computed from rounded floats.
constexpr float kFaceTolerance = 0.000001f;
// Widens the accepted times to -0.000001 through 1.000001, so that rounding does not lose a
// contact right at the start or end of the frame.
constexpr float kTimeTolerance = 0.000001f;
// The largest finite float; SlabSweep starts its entry and exit times from minus and plus this
// value so that the first moving axis replaces them.
constexpr float kFarTime = 3.4028235e38f;

float Get(const GfxV3d& v, int axis) { return axis == 0 ? v.x : (axis == 1 ? v.y : v.z); }
void Set(GfxV3d& v, int axis, float value) { (axis == 0 ? v.x : (axis == 1 ? v.y : v.z)) = value; }

CKVector3 Sub(const GfxV3d& a, const GfxV3d& b) { return CKVector3(a.x - b.x, a.y - b.y, a.z - b.z); }
CKVector3 Add(const GfxV3d& a, const GfxV3d& b) { return CKVector3(a.x + b.x, a.y + b.y, a.z + b.z); }
CKVector3 Scaled(const GfxV3d& a, float s) { return CKVector3(a.x * s, a.y * s, a.z * s); }
float Dot(const GfxV3d& a, const GfxV3d& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
CKVector3 Cross(const GfxV3d& a, const GfxV3d& b) {
  return CKVector3(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
}
CKVector3 Axis(int axis, float sign) {
  CKVector3 v(0.0f, 0.0f, 0.0f);
  Set(v, axis, sign);
  return v;
}

const GfxMatrix& WorldMatrix(const CKBoundingVolume* v) { return VolumeWorldMatrix(v); }
const CKVector3& Position(const CKBoundingVolume* v) { return *CKVector3::From(&WorldMatrix(v).pos); }
// The cast is unchecked: only volumes of the three box shapes may come here, which the layout of
// the pair table ensures.
const CKVector3& HalfExtents(const CKBoundingVolume* v) { return static_cast<const CKBoundingBox*>(v)->m_vHalfExtents; }
// Valid for moving boxes only, again by an unchecked cast.
const CKVector3& BoxMotion(const CKBoundingVolume* v) { return static_cast<const CKDynamicAABB*>(v)->m_vMotion; }

// An oriented box's axes: the rows right, up and at of its frame's world matrix.
void BoxAxes(const CKBoundingVolume* v, CKVector3 axes[3]) {
  // BoxSphere, SlabSweep and BoxesOverlap project onto these rows without normalizing them, so
  // distances come out right only when the rows have unit length and are perpendicular.
  const GfxMatrix& world = WorldMatrix(v);
  axes[0] = *CKVector3::From(&world.right);
  axes[1] = *CKVector3::From(&world.up);
  axes[2] = *CKVector3::From(&world.at);
}
void WorldAxes(CKVector3 axes[3]) {
  for (int k = 0; k < 3; ++k) axes[k] = Axis(k, 1.0f);
}

// A moving sphere's sweep: from its previous centre while it tracks its motion, else from its centre.
struct Sweep {
  CKVector3 start;
  // Travel over the whole frame: the centre at time t is start + motion * t.
  CKVector3 motion;
};
Sweep SphereSweep(const CKBoundingVolume* v) {
  const auto* sphere = static_cast<const CKDynamicBoundingSphere*>(v);
  return {(v->m_u8VolumeFlags & kVolumeTrackMotion) ? sphere->m_vPreviousCentre : Position(v), sphere->m_vDisplacement};
}

// Replaces the field bits and keeps the record's other flags. A field whose bit is clear may hold
// a leftover value, so readers must check the bits first.
void SetFields(CKVolumeContact* contact, std::uint32_t fields) {
  contact->m_u32Flags = (contact->m_u32Flags & ~kContactFieldMask) | fields;
}

// False when the bounding spheres are apart on x, z or y (in that order).
bool QuickReject(const CKBoundingVolume* f, const CKBoundingVolume* s) {
  // Answers true when the centres are further apart than both radii on some axis; the callers then
  // report no contact. This compares against a cube, not a sphere: with r = 2 an offset of (1.5,
  // 1.5, 1.5) goes on to the full test although the distance is about 2.6.
  const float r = f->m_fRadius + s->m_fRadius;
  const CKVector3& pf = Position(f);
  const CKVector3& ps = Position(s);
  return std::fabs(ps.x - pf.x) > r || std::fabs(ps.z - pf.z) > r || std::fabs(ps.y - pf.y) > r;
}

// A sphere (centre ps, radius r) whose centre lies outside a shape, e (of
// length len) from the shape's nearest point: the normal along e, the depth
// left of the radius, the point in the middle of the overlap.
void SphereOutside(const CKVector3& e, float len, const CKVector3& ps, float r, CKVolumeContact* contact) {
  // len must not be 0; the callers come here only with a nonzero sum of squares. With r = 2 and
  // len = 1.5 the depth is 0.5 and the point lies 1.75 back from the centre, halfway between the
  // shape's surface at 1.5 and the sphere's deepest point at 2.
  const CKVector3 normal(e.x / len, e.y / len, e.z / len);
  const float depth = r - len;
  contact->m_vNormal = normal;
  contact->m_fDepth = depth;
  contact->m_vPoint = Add(ps, Scaled(normal, depth / 2.0f - r));
  SetFields(contact, kContactDepth | kContactNormal | kContactPoint);
}

// The box-sphere test over a box given by its centre, axes and half extents;
// the sphere is S taken at its centre with its bounding radius.
bool BoxSphere(const CKBoundingVolume* f, const CKVector3 axes[3], const CKBoundingVolume* s,
               CKVolumeContact* contact) {
  if (QuickReject(f, s)) return false;
  const CKVector3& h = HalfExtents(f);
  const CKVector3& ps = Position(s);
  const float r = s->m_fRadius;
  const CKVector3 world = Sub(ps, Position(f));
  // The sphere's centre in the box's own axes, where the box is centred on the origin and each
  // axis can be handled alone.
  const CKVector3 d(Dot(world, axes[0]), Dot(world, axes[1]), Dot(world, axes[2]));
  CKVector3 e(0.0f, 0.0f, 0.0f);
  float sum = 0.0f;
  for (int k = 0; k < 3; ++k) {
    const float dk = Get(d, k), hk = Get(h, k);
    // Signed distance past the nearer face, 0 between the faces: with hk = 1, a dk of -1.5 gives
    // -0.5 and a dk of 0.4 gives 0.
    const float outside = dk < -hk ? dk + hk : (dk > hk ? dk - hk : 0.0f);
    if (outside == 0.0f) continue;
    Set(e, k, outside);
    sum += outside * outside;
    // The sum only grows, so the test can stop as soon as it reaches the squared radius. A sphere
    // that just touches the box is no contact.
    if (sum >= r * r) return false;
  }
  if (sum != 0.0f) {
    // e is in box axes and is turned back into world space here, because the normal and point are
    // reported in world space.
    SphereOutside(Add(Add(Scaled(axes[0], e.x), Scaled(axes[1], e.y)), Scaled(axes[2], e.z)), std::sqrt(sum), ps, r,
                  contact);
    return true;
  }
  // The centre is inside the box: find the nearest face and push out through it.
  int best = 0;
  float bestS = 0.0f;
  for (int k = 0; k < 3; ++k) {
    const float dk = Get(d, k), hk = Get(h, k);
    // The size is the distance to the nearer face and the sign tells its side: hk = 2 and dk =
    // -1.5 give -0.5, so the normal becomes the negative axis and the depth 0.5 + r.
    const float sk = dk >= 0.0f ? hk - dk : -(hk + dk);
    if (k == 0 || sk * sk < bestS * bestS) {
      best = k;
      bestS = sk;
    }
  }
  // The centre lies exactly on a face. A distance of 0 carries no side, so only the depth is
  // reported.
  if (bestS == 0.0f) {
    contact->m_fDepth = r;
    SetFields(contact, kContactDepth);
    return true;
  }
  contact->m_fDepth = std::fabs(bestS) + r;
  contact->m_vNormal = Scaled(axes[best], bestS > 0.0f ? 1.0f : -1.0f);
  SetFields(contact, kContactDepth | kContactNormal);
  return true;
}

// The slab sweep of a sphere (start o, motion m, radius r) through a box
// grown by r along the given axes. Answers false when it misses; else the
// entry time and the entered face's outward normal (axis index -1: no axis
// was ever entered, the sphere starts inside on every moving axis).
bool SlabSweep(const CKVector3& centre, const CKVector3 axes[3], const CKVector3& h, float r, const Sweep& sweep,
               float* outTime, CKVector3* outNormal) {
  float tmin = -kFarTime, tmax = kFarTime;
  const CKVector3 toBox = Sub(centre, sweep.start);
  for (int k = 0; k < 3; ++k) {
    // Growing the box by the radius lets the sphere be treated as a moving point.
    const float e = Get(h, k) + r;
    const float c = Dot(toBox, axes[k]);
    const float m = Dot(sweep.motion, axes[k]);
    // No motion along this axis, so dividing is impossible: the start must already lie between the
    // two planes, and then the axis puts no limit on the times.
    if (m == 0.0f) {
      if (!(c - e <= 0.0f && 0.0f <= c + e)) return false;
      continue;
    }
    // Times at which the point crosses the two planes. With c = 10, e = 2 and m = 16 they are 0.5
    // and 0.75. For a positive m the near plane comes first and its normal is the negative axis; a
    // negative m swaps the times and turns the sign.
    float t1 = (c - e) / m, t2 = (c + e) / m;
    float sign = -1.0f;
    if (t1 > t2) {
      const float t = t1;
      t1 = t2;
      t2 = t;
      sign = 1.0f;
    }
    // The point is inside the box only once it is between the planes of all axes, so the latest
    // entry counts, and its axis gives the normal.
    if (t1 > tmin) {
      tmin = t1;
      *outNormal = Scaled(axes[k], sign);
    }
    if (t2 < tmax) tmax = t2;
    // Either one axis is left before another is entered, or the whole box lies behind the start.
    if (tmin > tmax || tmax < 0.0f) return false;
  }
  *outTime = tmin;
  return true;
}

// The swept-sphere equation |c + v t| = R; false when there is no root in the frame.
bool SweptRoot(const CKVector3& c, const CKVector3& v, float k, float* outT) {
  // Solves a*t*t + b*t + k = 0, where k is the squared start distance less R squared. For c = (10,
  // 0, 0), v = (-16, 0, 0) and R = 2, k is 96 and the roots are 0.75 and 0.5; 0.5 is the first
  // touch.
  const float a = Dot(v, v), b = 2.0f * Dot(c, v);
  float t1 = 0.0f, t2 = 0.0f;
  // Avoids dividing by a zero squared speed; without relative motion b is 0 as well and there is
  // no root.
  if (a == 0.0f) {
    if (b == 0.0f) return false;
    t1 = t2 = -k / b;
  } else {
    const float disc = b * b - 4.0f * a * k;
    if (disc < 0.0f) return false;
    const float s = FastSqrt(disc);
    t1 = (-b + s) / (2.0f * a);
    t2 = (-b - s) / (2.0f * a);
  }
  // a is positive, so t2 is the smaller root and is preferred when it is not before the frame. If
  // it comes after the frame, so does t1.
  if (t1 > t2 && t2 >= -kTimeTolerance) {
    if (t2 > 1.0f + kTimeTolerance) return false;
    *outT = t2;
    return true;
  }
  // Reached with a double root, with the single root of the linear case, or with t2 before the
  // frame.
  if (t1 < -kTimeTolerance || t1 > 1.0f + kTimeTolerance) return false;
  *outT = t1;
  return true;
}

// Two spheres, the second moving by v relative to the first; the first's
// start of = its centre when it is at rest (mf zero).
bool SpheresSwept(const CKVector3& of, const CKVector3& mf, float rf, const CKVector3& os, float rs,
                  const CKVector3& v, CKVolumeContact* contact) {
  const float r = rf + rs;
  const CKVector3 c = Sub(os, of);
  for (const int axis : {0, 2, 1}) {
    const float ca = Get(c, axis), va = Get(v, axis);
    // The range that the offset sweeps on this axis, from ca to ca + va, must meet -r to r;
    // otherwise the spheres cannot touch during the frame.
    if (va >= 0.0f ? !(-r - va <= ca && ca <= r) : !(-r <= ca && ca <= r - va)) return false;
  }
  const float k = Dot(c, c) - r * r;
  // Touching or overlapping at the start: reported as an overlap with a depth and no time. Past
  // this block k is positive, so both roots lie on the same side of 0.
  if (k <= 0.0f) {
    const float dist = std::sqrt(Dot(c, c));
    if (dist > 0.0f) {
      CKVector3 normal = c;
      normal.DivideBy(dist);
      const float depth = r - dist;
      contact->m_vNormal = normal;
      contact->m_fDepth = depth;
      // Middle of the overlap: with rf = 2, rs = 1 and dist = 2.5 the depth is 0.5 and the point
      // lies 1.75 from the first centre.
      contact->m_vPoint = Add(of, Scaled(normal, rf - depth / 2.0f));
      SetFields(contact, kContactDepth | kContactNormal | kContactPoint);
    } else {
      // The centres coincide, so there is no direction for a normal.
      contact->m_vPoint = of;
      contact->m_fDepth = r;
      SetFields(contact, kContactDepth | kContactPoint);
    }
    return true;
  }
  float t = 0.0f;
  if (!SweptRoot(c, v, k, &t)) return false;
  contact->m_fTime = t;
  // v is relative, so the first sphere's own motion is needed to place the contact in the world at
  // time t.
  const CKVector3 firstAt = Add(of, Scaled(mf, t));
  if (r > 0.0f) {
    CKVector3 normal = Add(c, Scaled(v, t));
    // At the root the centres are r apart, so dividing by r gives unit length without another
    // square root.
    normal.DivideBy(r);
    contact->m_vNormal = normal;
    contact->m_vPoint = Add(firstAt, Scaled(normal, rf));
    SetFields(contact, kContactTime | kContactNormal | kContactPoint);
  } else {
    // Two points: no direction to divide out.
    contact->m_vPoint = firstAt;
    SetFields(contact, kContactTime | kContactPoint);
  }
  return true;
}

// The two swept box tests: s moves by v relative to f, both start at their centres.
bool BoxesSwept(const CKBoundingVolume* f, const CKBoundingVolume* s, const CKVector3& v, CKVolumeContact* contact) {
  const CKVector3& pf = Position(f);
  const CKVector3& ps = Position(s);
  const CKVector3& hf = HalfExtents(f);
  const CKVector3& hs = HalfExtents(s);
  float first = 0.0f, last = 1.0f;
  for (int k = 0; k < 3; ++k) {
    const float fMin = Get(pf, k) - Get(hf, k), fMax = Get(pf, k) + Get(hf, k);
    const float sMin = Get(ps, k) - Get(hs, k), sMax = Get(ps, k) + Get(hs, k);
    const float vk = Get(v, k);
    // Times at which the boxes begin and cease to overlap on this axis; an axis that overlaps from
    // the start keeps entry 0.
    float entry = 0.0f, exit = 1.0f;
    if (fMax < sMin) {
      if (vk >= 0.0f) return false;
      // The second box is on the positive side and must move in the negative direction. With fMax
      // = 1, sMin = 3 and vk = -4 the entry is 0.5.
      entry = (fMax - sMin) / vk;
      if (entry > 1.0f) return false;
    } else if (sMax < fMin) {
      if (vk <= 0.0f) return false;
      entry = (fMin - sMax) / vk;
      if (entry > 1.0f) return false;
    }
    // The exit is when the second box's trailing face passes the first box's far face. Without
    // motion on an axis where they overlap, the overlap lasts the whole frame.
    if (sMax > fMin && vk < 0.0f) {
      exit = (fMin - sMax) / vk;
    } else if (sMax > fMin && vk == 0.0f) {
      exit = 1.0f;
    } else {
      if (fMax <= sMin || vk < 0.0f) return false;
      if (vk > 0.0f) exit = (fMax - sMin) / vk;
    }
    // The boxes meet when the last axis begins to overlap and part when the first one ceases to,
    // so the latest entry and the earliest exit are kept.
    if (entry > first) first = entry;
    if (exit < last) last = exit;
  }
  // Boxes that overlap when the frame starts report nothing.
  if (first > last || first <= 0.0f) return false;
  contact->m_fTime = first;
  // Offset between the centres at the moment of contact; the axis where it equals the summed half
  // extents is the one whose faces meet. On an edge or corner hit the first such axis in x, y, z
  // order wins.
  const CKVector3 q = Add(Sub(ps, pf), Scaled(v, first));
  for (int k = 0; k < 3; ++k) {
    const float gap = std::fabs(Get(q, k)) - (Get(hf, k) + Get(hs, k));
    if (-kFaceTolerance < gap && gap < kFaceTolerance) {
      contact->m_vNormal = Axis(k, Get(q, k) >= 0.0f ? 1.0f : -1.0f);
      SetFields(contact, kContactTime | kContactNormal);
      return true;
    }
  }
  // Rounding left no axis within the tolerance, so the contact carries its time only.
  SetFields(contact, kContactTime);
  return true;
}

// Separating axes: the boxes' own axes, then the nine cross products. Touching boxes overlap.
bool BoxesOverlap(const CKBoundingVolume* f, const CKVector3 a[3], const CKBoundingVolume* s, const CKVector3 b[3],
                  CKVolumeContact* contact) {
  if (QuickReject(f, s)) return false;
  const CKVector3& hf = HalfExtents(f);
  const CKVector3& hs = HalfExtents(s);
  const CKVector3 t = Sub(Position(s), Position(f));
  // Compares the centre distance along l with the reach of both boxes along l. l need not have
  // unit length, since both sides scale with it. The cross product of parallel axes is zero, which
  // gives 0 > 0 and so separates nothing.
  const auto separates = [&](const CKVector3& l) {
    float rf = 0.0f, rs = 0.0f;
    for (int k = 0; k < 3; ++k) {
      rf += Get(hf, k) * std::fabs(Dot(a[k], l));
      rs += Get(hs, k) * std::fabs(Dot(b[k], l));
    }
    return std::fabs(Dot(t, l)) > rf + rs;
  };
  for (int k = 0; k < 3; ++k)
    if (separates(a[k])) return false;
  for (int k = 0; k < 3; ++k)
    if (separates(b[k])) return false;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      if (separates(Cross(a[i], b[j]))) return false;
  // Only the fact of the overlap is known: all field bits are cleared.
  SetFields(contact, 0);
  return true;
}

// Lets one function serve both orders of a pair. The arguments are swapped and the normal is
// turned round so that it still points from the caller's first volume to its second; depth, point
// and time do not depend on the order.
template <CKPairTest Test>
bool Exchanged(CKBoundingVolume* f, CKBoundingVolume* s, CKVolumeContact* contact) {
  if (!Test(s, f, contact)) return false;
  contact->m_vNormal = CKVector3(-contact->m_vNormal.x, -contact->m_vNormal.y, -contact->m_vNormal.z);
  return true;
}

}  // namespace

bool CollideBoxBox(CKBoundingVolume* f, CKBoundingVolume* s, CKVolumeContact* contact) {
  const CKVector3& pf = Position(f);
  const CKVector3& ps = Position(s);
  const CKVector3& hf = HalfExtents(f);
  const CKVector3& hs = HalfExtents(s);
  CKVector3 point(0.0f, 0.0f, 0.0f);
  for (int k = 0; k < 3; ++k) {
    const float d = Get(ps, k) - Get(pf, k);
    // Overlap on this axis; touching faces give 0 and count as apart.
    const float o = Get(hf, k) + Get(hs, k) - std::fabs(d);
    if (o <= 0.0f) return false;
    // Middle of a partial overlap: with pf = 0, hf = 2, ps = 3 and hs = 1.5 the overlap is 0.5 and
    // the point 1.75.
    Set(point, k, d > 0.0f ? Get(pf, k) + Get(hf, k) - o / 2.0f : Get(pf, k) - Get(hf, k) + o / 2.0f);
  }
  contact->m_vPoint = point;
  SetFields(contact, kContactPoint);
  return true;
}

bool CollideMovingBoxMovingBox(CKBoundingVolume* f, CKBoundingVolume* s, CKVolumeContact* contact) {
  // The second box's motion as seen from the first; the contact time is the same as in world
  // space.
  return BoxesSwept(f, s, Sub(BoxMotion(s), BoxMotion(f)), contact);
}

bool CollideBoxMovingBox(CKBoundingVolume* f, CKBoundingVolume* s, CKVolumeContact* contact) {
  return BoxesSwept(f, s, BoxMotion(s), contact);
}

bool CollideBoxSphere(CKBoundingVolume* f, CKBoundingVolume* s, CKVolumeContact* contact) {
  CKVector3 axes[3];
  WorldAxes(axes);
  return BoxSphere(f, axes, s, contact);
}

bool CollideObbSphere(CKBoundingVolume* f, CKBoundingVolume* s, CKVolumeContact* contact) {
  CKVector3 axes[3];
  BoxAxes(f, axes);
  return BoxSphere(f, axes, s, contact);
}

bool CollideBoxMovingSphere(CKBoundingVolume* f, CKBoundingVolume* s, CKVolumeContact* contact) {
  CKVector3 axes[3];
  WorldAxes(axes);
  const Sweep sweep = SphereSweep(s);
  const float r = s->m_fRadius;
  float t = 0.0f;
  CKVector3 normal(0.0f, 0.0f, 0.0f);
  if (!SlabSweep(Position(f), axes, HalfExtents(f), r, sweep, &t, &normal)) return false;
  if (t > 1.0f + kTimeTolerance) return false;
  // Already inside the grown box at the start, or not moving at all, which leaves t at the large
  // negative start value. The overlap test decides from the sphere's current centre and may still
  // answer false.
  if (t < -kTimeTolerance) return BoxSphere(f, axes, s, contact);
  contact->m_fTime = t;
  contact->m_vNormal = normal;
  // From the sphere's centre at time t, one radius back against the normal, onto the plane of the
  // entered face.
  contact->m_vPoint = Sub(Add(sweep.start, Scaled(sweep.motion, t)), Scaled(normal, r));
  SetFields(contact, kContactTime | kContactNormal | kContactPoint);
  return true;
}

bool CollideObbMovingSphere(CKBoundingVolume* f, CKBoundingVolume* s, CKVolumeContact* contact) {
  const Sweep sweep = SphereSweep(s);
  const float r = s->m_fRadius;
  const float reach = r + f->m_fRadius;
  const CKVector3& pf = Position(f);
  for (const int axis : {0, 2, 1}) {
    const float c = Get(pf, axis) - Get(sweep.start, axis), m = Get(sweep.motion, axis);
    // A cheap test before the axes are fetched: the path from 0 to m, widened by both radii, must
    // reach the box centre on each world axis. With m = 4 and reach = 3, c must lie between -3 and
    // 7.
    if (m > 0.0f ? !(-reach <= c && c <= m + reach) : !(m - reach <= c && c <= reach)) return false;
  }
  CKVector3 axes[3];
  BoxAxes(f, axes);
  const CKVector3& h = HalfExtents(f);
  float t = 0.0f;
  CKVector3 normal(0.0f, 0.0f, 0.0f);
  if (!SlabSweep(pf, axes, h, r, sweep, &t, &normal)) return false;
  if (t > 1.0f + kTimeTolerance) return false;
  if (t < -kTimeTolerance) return BoxSphere(f, axes, s, contact);
  CKVector3 point = Sub(Add(sweep.start, Scaled(sweep.motion, t)), Scaled(normal, r));
  // Pulled towards the box centre axis by axis, by the world-axis reading of the half extents.
  for (int k = 0; k < 3; ++k) {
    const float q = Get(pf, k) - Get(point, k);
    const float excess = std::fabs(q) - Get(h, k);
    // With pf = 0, h = 1 and a point at 1.5, q is -1.5 and the excess 0.5, so the point moves to
    // 1.
    if (excess > 0.0f) Set(point, k, Get(point, k) + (q > 0.0f ? excess : -excess));
  }
  contact->m_fTime = t;
  contact->m_vNormal = normal;
  contact->m_vPoint = point;
  SetFields(contact, kContactTime | kContactNormal | kContactPoint);
  return true;
}

bool CollideSphereSphere(CKBoundingVolume* f, CKBoundingVolume* s, CKVolumeContact* contact) {
  const float r = f->m_fRadius + s->m_fRadius;
  const CKVector3& pf = Position(f);
  const CKVector3& ps = Position(s);
  if (!PointsWithinDistance(&pf, &ps, r)) return false;
  const CKVector3 d = Sub(ps, pf);
  const float dist = FastSqrt(Dot(d, d));
  // Spheres that only touch are no contact here, whereas SpheresSwept reports them with depth 0.
  if (dist == r) return false;
  if (dist > 0.0f) {
    CKVector3 normal = d;
    normal.DivideBy(dist);
    const float depth = r - dist;
    contact->m_vNormal = normal;
    contact->m_fDepth = depth;
    contact->m_vPoint = Add(pf, Scaled(normal, f->m_fRadius - depth / 2.0f));
    SetFields(contact, kContactDepth | kContactNormal | kContactPoint);
    return true;
  }
  contact->m_fDepth = r;
  contact->m_vPoint = pf;
  SetFields(contact, kContactDepth | kContactPoint);
  return true;
}

bool CollideSphereMovingSphere(CKBoundingVolume* f, CKBoundingVolume* s, CKVolumeContact* contact) {
  const Sweep sweep = SphereSweep(s);
  // The first sphere is at rest, so the relative motion is the second's own.
  return SpheresSwept(Position(f), CKVector3(0.0f, 0.0f, 0.0f), f->m_fRadius, sweep.start, s->m_fRadius,
                      sweep.motion, contact);
}

bool CollideMovingSphereMovingSphere(CKBoundingVolume* f, CKBoundingVolume* s, CKVolumeContact* contact) {
  const Sweep first = SphereSweep(f);
  const Sweep second = SphereSweep(s);
  return SpheresSwept(first.start, first.motion, f->m_fRadius, second.start, s->m_fRadius,
                      Sub(second.motion, first.motion), contact);
}

bool CollideCylinderCylinder(CKBoundingVolume* f, CKBoundingVolume* s, CKVolumeContact* contact) {
  const auto* cf = static_cast<const CKAACylinder*>(f);
  const auto* cs = static_cast<const CKAACylinder*>(s);
  const CKVector3& pf = Position(f);
  const CKVector3& ps = Position(s);
  // Both cylinders stand along y. Touching caps or sides pass, as only a larger distance is
  // rejected.
  if (std::fabs(ps.y - pf.y) > cf->m_fHalfHeight + cs->m_fHalfHeight) return false;
  const float dx = ps.x - pf.x, dz = ps.z - pf.z, rc = cf->m_fCylRadius + cs->m_fCylRadius;
  if (std::fabs(dx) > rc || std::fabs(dz) > rc || dx * dx + dz * dz > rc * rc) return false;
  const float dist = std::sqrt(dx * dx + dz * dz);
  if (dist > 0.0f) {
    contact->m_vNormal = CKVector3(dx / dist, 0.0f, dz / dist);
    // The depth is measured sideways only, so the push-out is horizontal even when the caps
    // overlap less.
    contact->m_fDepth = rc - dist;
    SetFields(contact, kContactDepth | kContactNormal);
  } else {
    contact->m_fDepth = rc;
    SetFields(contact, kContactDepth);
  }
  return true;
}

// The second volume, whatever its shape, is taken as its bounding sphere at its current position.
bool CollideCylinderVolume(CKBoundingVolume* f, CKBoundingVolume* s, CKVolumeContact* contact) {
  if (QuickReject(f, s)) return false;
  const auto* cylinder = static_cast<const CKAACylinder*>(f);
  const float c = cylinder->m_fCylRadius, g = cylinder->m_fHalfHeight, r = s->m_fRadius;
  const CKVector3& pf = Position(f);
  const CKVector3& ps = Position(s);
  const float dy = ps.y - pf.y;
  // Height of the sphere's centre beyond the nearer cap, 0 between the caps.
  float ey = 0.0f;
  if (dy < -g) {
    ey = dy + g;
    if (ey <= -r) return false;
  } else if (dy > g) {
    ey = dy - g;
    if (ey >= r) return false;
  }
  float sum = ey * ey;
  const float dx = ps.x - pf.x, dz = ps.z - pf.z, d2 = dx * dx + dz * dz;
  if (d2 >= (c + r) * (c + r)) return false;
  CKVector3 e(0.0f, ey, 0.0f);
  if (d2 > c * c) {
    const float dist = std::sqrt(d2);
    sum += (dist - c) * (dist - c);
    if (sum >= r * r) return false;
    // Shortens the horizontal offset to the part outside the side: with c = 1, dx = 3 and dz = 4,
    // dist is 5, the scale 0.8 and the remaining length 4.
    const float scale = 1.0f - c / dist;
    e = CKVector3(dx * scale, ey, dz * scale);
  }
  if (sum != 0.0f) {
    SphereOutside(e, std::sqrt(sum), ps, r, contact);
    return true;
  }
  // Centre inside: towards the nearer cap and the side; +x on the axis.
  const float vy = dy >= 0.0f ? g - dy : -(g + dy);
  if (d2 > 0.0f) {
    const float dist = std::sqrt(d2);
    const float scale = c / dist - 1.0f;
    // Lengthens the horizontal offset out to the side: with c = 10, dx = 3 and dz = 4 the
    // horizontal part is 5 long. With vy = 12 the sum is 169, so len is 13 and the depth 13 + r.
    e = CKVector3(dx * scale, vy, dz * scale);
    sum = vy * vy + (c - dist) * (c - dist);
  } else {
    e = CKVector3(c, vy, 0.0f);
    sum = c * c + vy * vy;
  }
  // len is also 0 when the centre lies exactly on a cap's rim, where both distances vanish.
  const float len = std::sqrt(sum);
  contact->m_fDepth = len + r;
  contact->m_vPoint = ps;
  if (len > 0.0f) {
    contact->m_vNormal = CKVector3(e.x / len, e.y / len, e.z / len);
    SetFields(contact, kContactDepth | kContactNormal | kContactPoint);
  } else {
    // A zero-radius cylinder with the centre on its cap: no direction.
    SetFields(contact, kContactDepth | kContactPoint);
  }
  return true;
}

// The second box is axis-aligned, so the world axes stand in for its own.
bool CollideObbBox(CKBoundingVolume* f, CKBoundingVolume* s, CKVolumeContact* contact) {
  CKVector3 a[3], b[3];
  BoxAxes(f, a);
  WorldAxes(b);
  return BoxesOverlap(f, a, s, b, contact);
}

bool CollideObbObb(CKBoundingVolume* f, CKBoundingVolume* s, CKVolumeContact* contact) {
  CKVector3 a[3], b[3];
  BoxAxes(f, a);
  BoxAxes(s, b);
  return BoxesOverlap(f, a, s, b, contact);
}

// GetPairTest reads entry first * 6 + second, so the order of rows and columns must match the
// shape numbers; the functions cast by it without checking. A moving box's motion counts only
// against boxes of shapes 3 and 4. Against spheres, oriented boxes and cylinders it is tested
// where it stands, and so is a moving sphere against a cylinder.
void FillPairTestTable(CKPairTest table[kPairTestCount]) {
  // Rows: first volume's shape 0 sphere, 1 oriented box, 2 moving sphere, 3 box, 4 moving box, 5 cylinder.
  const CKPairTest entries[kPairTestCount] = {
      CollideSphereSphere, Exchanged<CollideObbSphere>, CollideSphereMovingSphere,
      Exchanged<CollideBoxSphere>, Exchanged<CollideBoxSphere>, Exchanged<CollideCylinderVolume>,
      //
      CollideObbSphere, CollideObbObb, CollideObbMovingSphere, CollideObbBox, CollideObbBox,
      Exchanged<CollideCylinderVolume>,
      //
      Exchanged<CollideSphereMovingSphere>, Exchanged<CollideObbMovingSphere>, CollideMovingSphereMovingSphere,
      Exchanged<CollideBoxMovingSphere>, Exchanged<CollideBoxMovingSphere>, Exchanged<CollideCylinderVolume>,
      //
      CollideBoxSphere, Exchanged<CollideObbBox>, CollideBoxMovingSphere, CollideBoxBox, CollideBoxMovingBox,
      Exchanged<CollideCylinderVolume>,
      //
      CollideBoxSphere, Exchanged<CollideObbBox>, CollideBoxMovingSphere, Exchanged<CollideBoxMovingBox>,
      CollideMovingBoxMovingBox, Exchanged<CollideCylinderVolume>,
      //
      CollideCylinderVolume, CollideCylinderVolume, CollideCylinderVolume, CollideCylinderVolume,
      CollideCylinderVolume, CollideCylinderCylinder,
  };
  for (std::uint32_t i = 0; i < kPairTestCount; ++i) table[i] = entries[i];
}
