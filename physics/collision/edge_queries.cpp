// The collision service's edge queries: the grounds' outline edges and
// height records near a motion are gathered into the edge buffer, and points
// and vertical cylinders are moved horizontally against them (first crossing,
// sweep with one slide, push-out of a standing cylinder).
//
// An edge's height at parameter u is g(u) = (1 - u) start height + u end
// height; an edge from a height record also spans its extent e(u), from
// min(g, g + e) to max(g, g + e). A shape whose bottom is at y and which is h
// tall meets a plain edge when y + h >= g(u) (however far below it is), and an
// edge with extent when y + h >= low and y <= high.

#include <cmath>

#include "core/world/sector.h"
#include "physics/collision/detail/query_walk.h"
#include "physics/collision/srv_collision.h"
#include "platform/os/log.h"

namespace {

using collision_walk::AsGround;
using collision_walk::CurrentLevel;
using collision_walk::ForEachCluster;

constexpr const char* kLog = "collision";
// A motion longer than this is gathered in pieces: the first 20 units, then
// the rest from just short of 20 units along, at most kMaxCutDepth times.
constexpr float kLongestPiece = 25.0f;
constexpr float kPieceLength = 20.0f;
constexpr float kRestStart = kPieceLength * 0.999999f;
constexpr std::uint8_t kMaxCutDepth = 4;
// Sweeps stop this far before an edge and push out this far beyond it.
constexpr float kClearance = 0.002f;

enum class Contact { kLine, kEnd, kStart };

struct Candidate {
  float t = 2.0f;  // along the tested path
  float u = 0.0f;  // along the edge
  float y = 0.0f;  // the shape's bottom at the contact
  float toTop = 0.0f;
  float aboveBottom = 0.0f;
  Contact kind = Contact::kLine;
};

bool Finite(const CKVector3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// Non-finite input answers the empty result; the first such query is logged.
bool RejectInput(const char* query, bool finite) {
  static bool s_bLogged = false;
  if (finite) return false;
  if (!s_bLogged) {
    s_bLogged = true;
    PC_LOG(Warn, kLog, "%s: a motion, position or radius that is not finite meets nothing", query);
  }
  return true;
}

// An edge without horizontal length has no normal: every query passes it over.
bool IsDegenerate(const CKGroundEdge& e) { return e.m_fDx == 0.0f && e.m_fDz == 0.0f; }

// (x, z) normalised; a zero vector stays zero.
void NormaliseXZ(float* x, float* z) {
  const float length = std::sqrt(*x * *x + *z * *z);
  if (length == 0.0f) return;
  *x /= length;
  *z /= length;
}

CKVector3 HorizontalNormal(const CKGroundEdge& e) {
  float x = e.m_fDz, z = -e.m_fDx;
  NormaliseXZ(&x, &z);
  return {x, 0.0f, z};
}

// The height test at edge parameter u for a shape whose bottom is at y, h tall.
bool MeetsHeight(const CKGroundEdge& e, float u, float y, float h, Candidate* c) {
  const float g = (1.0f - u) * e.m_fStartY + u * e.m_fEndY;
  if (e.m_u8Kind == 0) {
    if (!(y + h >= g)) return false;
    c->aboveBottom = y - g;
    c->toTop = 0.0f;
  } else {
    const float extent = (1.0f - u) * e.m_fStartOffset + u * e.m_fEndOffset;
    const float low = std::fmin(g, g + extent), high = std::fmax(g, g + extent);
    if (!(y + h >= low && y <= high)) return false;
    c->toTop = high - y;
    c->aboveBottom = y - low;
  }
  c->y = y;
  c->u = u;
  return true;
}

// The path (x, z from `from`, horizontal motion `path`) against one edge: its
// line, then, with `circles`, the circles of `radius` around its end and start
// vertices. The first that meets strictly before `best` at a height the edge
// spans is the answer. Heights along the path are y0 + t dy.
bool TestEdge(const CKGroundEdge& e, const CKVector3& from, const CKVector3& path, float y0, float dy, float height,
              float radius, bool circles, float best, Candidate* out) {
  const CKSegment2 motion{from.x, from.z, path.x, path.z};
  const CKSegment2 line{e.m_fStartX, e.m_fStartZ, e.m_fDx, e.m_fDz};
  float t = 0.0f, u = 0.0f;
  if (IntersectSegments2D(&motion, &line, &t, &u) && t < best && MeetsHeight(e, u, y0 + t * dy, height, out)) {
    out->t = t;
    out->kind = Contact::kLine;
    return true;
  }
  if (!circles) return false;
  for (const Contact kind : {Contact::kEnd, Contact::kStart}) {
    const bool end = kind == Contact::kEnd;
    const CKVector2 centre{end ? e.m_fEndX : e.m_fOrigStartX, end ? e.m_fEndZ : e.m_fOrigStartZ};
    float t1 = 0.0f, t2 = 0.0f;
    if (IntersectSegmentCircle2D(&motion, &centre, radius, &t1, &t2) > 0 && t1 < best &&
        MeetsHeight(e, end ? 1.0f : 0.0f, y0 + t1 * dy, height, out)) {
      out->t = t1;
      out->kind = kind;
      return true;
    }
  }
  return false;
}

// The contact normal: the edge's for a line contact, else from the vertex to
// the axis at the contact.
CKVector3 ContactNormal(const CKGroundEdge& e, const Candidate& c, const CKVector3& from, const CKVector3& path) {
  if (c.kind == Contact::kLine) return {e.m_fNormalX, 0.0f, e.m_fNormalZ};
  const bool end = c.kind == Contact::kEnd;
  float x = from.x + c.t * path.x - (end ? e.m_fEndX : e.m_fOrigStartX);
  float z = from.z + c.t * path.z - (end ? e.m_fEndZ : e.m_fOrigStartZ);
  NormaliseXZ(&x, &z);
  return {x, 0.0f, z};
}

void TakeContact(CKSweepHit* hit, const CKGroundEdge& e, const Candidate& c) {
  if (e.m_u8Kind != 0) {
    hit->m_fToTop = c.toTop;
    hit->m_u8Flags |= CKSweepHit::kExtent;
  } else {
    hit->m_u8Flags &= static_cast<std::uint8_t>(~CKSweepHit::kExtent);
  }
  hit->m_fAboveBottom = c.aboveBottom;
  hit->m_fContactHeight = c.y;
}

bool StrictlyOverlapsXZ(const CKBox& a, const CKBox& q) {
  return a.min.x < q.max.x && a.max.x > q.min.x && a.min.z < q.max.z && a.max.z > q.min.z;
}

bool OverlapsXZ(const CKBox& a, const CKBox& q) {
  return a.min.x <= q.max.x && a.max.x >= q.min.x && a.min.z <= q.max.z && a.max.z >= q.min.z;
}

}  // namespace

// ---- gathers ---------------------------------------------------------------------------------

void CKSrvCollision::GatherGroundEdges(const CKCollisionRay* ray, float height, bool facingOnly,
                                       const CKCollisionFilter* filter, const CKBox* box, std::uint8_t depth) {
  if (depth == 0) m_u16EdgeCount = 0;
  if (RejectInput("edge gather", Finite(ray->m_vOrigin) && Finite(ray->m_vMotion) && std::isfinite(height))) return;
  GatherEdges(ray, -1.0f, height, facingOnly, filter, box, depth);
}

void CKSrvCollision::GatherGroundEdgesForCylinder(const CKCollisionRay* ray, float radius, float height,
                                                  bool facingOnly, const CKCollisionFilter* filter, const CKBox* box,
                                                  std::uint8_t depth) {
  if (depth == 0) m_u16EdgeCount = 0;
  if (RejectInput("edge gather",
                  Finite(ray->m_vOrigin) && Finite(ray->m_vMotion) && std::isfinite(radius) && std::isfinite(height)))
    return;
  GatherEdges(ray, radius < 0.0f ? 0.0f : radius, height, facingOnly, filter, box, depth);
}

void CKSrvCollision::GatherEdges(const CKCollisionRay* ray, float radius, float height, bool facingOnly,
                                 const CKCollisionFilter* filter, const CKBox* box, std::uint8_t depth) {
  if (depth == 0) {
    m_u16EdgeCount = 0;
    m_bLastGatherForCylinder = radius >= 0.0f;
  }
  const CKVector3& o = ray->m_vOrigin;
  const CKVector3& m = ray->m_vMotion;
  const float lengthSq = m.x * m.x + m.y * m.y + m.z * m.z;
  if (depth <= kMaxCutDepth && lengthSq > kLongestPiece * kLongestPiece) {
    // Each piece makes its own box from its own motion.
    const float length = std::sqrt(lengthSq);
    const float first = kPieceLength / length, rest = kRestStart / length;
    const CKCollisionRay piece{o, {m.x * first, m.y * first, m.z * first}};
    GatherEdges(&piece, radius, height, facingOnly, filter, nullptr, depth);
    const CKCollisionRay tail{{o.x + m.x * rest, o.y + m.y * rest, o.z + m.z * rest},
                              {m.x * (1.0f - rest), m.y * (1.0f - rest), m.z * (1.0f - rest)}};
    GatherEdges(&tail, radius, height, facingOnly, filter, nullptr, static_cast<std::uint8_t>(depth + 1));
    return;
  }
  NextQueryStamp();
  CKBox q;
  if (box) {
    q = *box;
  } else {
    q.min = {o.x + std::fmin(0.0f, m.x), o.y + std::fmin(0.0f, m.y), o.z + std::fmin(0.0f, m.z)};
    q.max = {o.x + std::fmax(0.0f, m.x), o.y + std::fmax(0.0f, m.y), o.z + std::fmax(0.0f, m.z)};
  }
  q.max.y += height;
  const bool cylinder = radius >= 0.0f;
  if (cylinder) {
    q.min.x -= radius;
    q.max.x += radius;
    q.min.z -= radius;
    q.max.z += radius;
  }
  CKLevel* level = CurrentLevel();
  if (!level || !m_pEdges) return;
  const std::uint16_t stamp = m_u16QueryStamp;
  const std::uint8_t cull = facingOnly ? 1 : 0;
  bool full = false;
  for (CKSector* sector = level->NextActiveSector(nullptr); sector && !full; sector = level->NextActiveSector(sector)) {
    const CKBox& sectorBox = sector->GetBox();
    if (!StrictlyOverlapsXZ(sectorBox, q) || !(q.max.y > sectorBox.min.y)) continue;
    ForEachCluster(sector->GetFirstCluster(), [&](CKMeshKluster* cluster) {
      if (!StrictlyOverlapsXZ(cluster->m_Box, q) || !(q.max.y > cluster->m_Box.min.y)) return false;
      for (std::uint16_t i = 0; i < cluster->GetVisibleCount(); ++i) {
        // A full buffer keeps the edges it has.
        if (m_u16EdgeCount >= kGroundEdgeLimit) return full = true;
        CGround* ground = AsGround(cluster->GetVisible(i));
        if (!ground || ground->m_u16QueryStamp == stamp) continue;
        const CKBox& groundBox = ground->GetBox();
        if (!OverlapsXZ(groundBox, q) || !(groundBox.min.y + ground->m_fEdgeBaseHeight <= q.max.y) ||
            !(ground->m_u16Flags & kCollisionActive) || (filter && !filter->Passes(ground->m_u16Flags)))
          continue;
        ground->m_u16QueryStamp = stamp;
        if (cylinder)
          ground->GatherEdgesWithHeights(m_pEdges, &m_u16EdgeCount, ray, &q, radius, cull);
        else
          ground->GatherEdges(m_pEdges, &m_u16EdgeCount, ray, &q, cull);
      }
      return false;
    });
  }
}

// ---- crossings -------------------------------------------------------------------------------

bool CKSrvCollision::FindEdgeCrossing(const CKCollisionRay* ray, float height, CKEdgeHit* hit, bool facingOnly,
                                      const CKCollisionFilter* filter, bool gather) {
  return FindCrossing(ray, -1.0f, height, hit, facingOnly, filter, gather);
}

bool CKSrvCollision::FindEdgeCrossingCylinder(const CKCollisionRay* ray, float radius, float height, CKEdgeHit* hit,
                                              bool facingOnly, const CKCollisionFilter* filter, bool gather) {
  if (RejectInput("edge crossing", std::isfinite(radius))) {
    hit->m_fFraction = CKEdgeHit::kNone;
    return false;
  }
  return FindCrossing(ray, radius < 0.0f ? 0.0f : radius, height, hit, facingOnly, filter, gather);
}

bool CKSrvCollision::FindCrossing(const CKCollisionRay* ray, float radius, float height, CKEdgeHit* hit,
                                  bool facingOnly, const CKCollisionFilter* filter, bool gather) {
  hit->m_fFraction = CKEdgeHit::kNone;
  const CKVector3& o = ray->m_vOrigin;
  const CKVector3& m = ray->m_vMotion;
  if (RejectInput("edge crossing", Finite(o) && Finite(m) && std::isfinite(height))) return false;
  if (m.x == 0.0f && m.y == 0.0f && m.z == 0.0f) return false;
  const bool cylinder = radius >= 0.0f;
  if (gather) {
    if (cylinder)
      GatherGroundEdgesForCylinder(ray, radius, height, facingOnly, filter, nullptr, 0);
    else
      GatherGroundEdges(ray, height, facingOnly, filter, nullptr, 0);
  }
  if (!m_pEdges) return false;
  const CKGroundEdge* best = nullptr;
  Candidate c;
  for (std::uint16_t i = 0; i < m_u16EdgeCount; ++i) {
    const CKGroundEdge& e = m_pEdges[i];
    if (IsDegenerate(e)) continue;
    Candidate next;
    if (TestEdge(e, o, m, o.y, m.y, height, radius, cylinder, c.t, &next)) {
      c = next;
      best = &e;
    }
  }
  if (!best) return false;
  hit->m_fFraction = c.t;
  hit->m_fEdgeParameter = c.u;
  hit->m_fAboveBottom = c.aboveBottom;
  hit->m_fToTop = c.toTop;
  hit->m_u8Flags = static_cast<std::uint8_t>((best->m_u8Kind != 0 ? CKEdgeHit::kExtent : 0) |
                                             (c.kind != Contact::kLine ? CKEdgeHit::kVertex : 0));
  hit->m_vEdgeStart = {best->m_fStartX, best->m_fStartY, best->m_fStartZ};
  hit->m_vEdgeVector = {best->m_fDx, best->m_fEndY - best->m_fStartY, best->m_fDz};
  // A point gather stores no normals: a line contact's is computed here.
  hit->m_vNormal = c.kind == Contact::kLine ? HorizontalNormal(*best) : ContactNormal(*best, c, o, m);
  return true;
}

// ---- sweeps ----------------------------------------------------------------------------------

std::int32_t CKSrvCollision::SweepPoint(const CKCollisionRay* ray, float height, CKSweepHit* result,
                                        CKSweepHit* firstStop, const CKCollisionFilter* filter, bool gather) {
  const std::int32_t code = Sweep(ray, 0.0f, height, result, firstStop, filter, gather, false);
  NoteSweep(ray, code, result);
  return code;
}

std::int32_t CKSrvCollision::SweepCylinder(const CKCollisionRay* ray, float radius, float height, CKSweepHit* result,
                                           CKSweepHit* firstStop, const CKCollisionFilter* filter, bool gather) {
  const std::int32_t code = Sweep(ray, radius, height, result, firstStop, filter, gather, true);
  NoteSweep(ray, code, result);
  return code;
}

void CKSrvCollision::NoteSweep(const CKCollisionRay* ray, std::int32_t code, const CKSweepHit* result) {
  m_bLastSweepContact = code != kSweepFree;
  if (!m_bLastSweepContact) return;
  const CKVector3& o = ray->m_vOrigin;
  const CKVector3& m = ray->m_vMotion;
  const CKVector3& c = result->m_vCorrection;
  m_vLastSweepPoint = {o.x + m.x + c.x, o.y + m.y + c.y, o.z + m.z + c.z};
  m_vLastSweepNormal = result->m_vNormal;
}

std::int32_t CKSrvCollision::Sweep(const CKCollisionRay* ray, float radius, float height, CKSweepHit* result,
                                   CKSweepHit* firstStop, const CKCollisionFilter* filter, bool gather,
                                   bool cylinder) {
  constexpr std::uint8_t kContactBit = CKSweepHit::kContact;
  if (firstStop) firstStop->m_u8Flags &= static_cast<std::uint8_t>(~kContactBit);
  const auto none = [result]() {
    result->m_u8Flags &= static_cast<std::uint8_t>(~kContactBit);
    return kSweepFree;
  };
  const CKVector3 o = ray->m_vOrigin;
  const CKVector3 m = ray->m_vMotion;
  if (RejectInput(cylinder ? "cylinder sweep" : "point sweep",
                  Finite(o) && Finite(m) && std::isfinite(radius) && std::isfinite(height)))
    return none();
  const CKVector3 end{o.x + m.x, o.y + m.y, o.z + m.z};
  if (gather) {
    // The box of the origin moved a quarter turn each way across the motion, and the end point.
    CKBox box;
    box.min = {std::fmin(std::fmin(o.x + m.z, o.x - m.z), end.x), std::fmin(o.y, end.y),
               std::fmin(std::fmin(o.z - m.x, o.z + m.x), end.z)};
    box.max = {std::fmax(std::fmax(o.x + m.z, o.x - m.z), end.x), std::fmax(o.y, end.y),
               std::fmax(std::fmax(o.z - m.x, o.z + m.x), end.z)};
    if (cylinder)
      GatherGroundEdgesForCylinder(ray, radius, height, false, filter, &box, 0);
    else
      GatherGroundEdges(ray, height, false, filter, &box, 0);
  }
  if (m_u16EdgeCount == 0 || !m_pEdges) return none();

  // A cylinder overlapping an edge at `at`: the result takes the push-out.
  const auto overlapAt = [&](const CKVector3& at, CKSweepHit* out) {
    *out = *result;
    return cylinder && PushOutCylinder(&at, radius, height, out);
  };
  // Overlapping at the origin and moving into the edge: stay and be pushed out.
  const auto stuckAtOrigin = [&]() {
    CKSweepHit out;
    if (!overlapAt(o, &out) || out.m_vCorrection.x * m.x + out.m_vCorrection.z * m.z >= 0.0f) return false;
    out.m_vCorrection = {out.m_vCorrection.x - m.x, out.m_vCorrection.y - m.y, out.m_vCorrection.z - m.z};
    *result = out;
    if (firstStop) *firstStop = out;
    return true;
  };
  const auto endOrFree = [&]() {
    CKSweepHit out;
    if (!overlapAt(end, &out)) return none();
    *result = out;
    if (firstStop) *firstStop = out;
    return kSweepOverlap;
  };

  if (stuckAtOrigin()) return kSweepOverlap;
  if (m.x == 0.0f && m.z == 0.0f) return endOrFree();

  // First pass: the edges that face the origin.
  const CKVector3 path{m.x, 0.0f, m.z};
  std::int32_t first = -1;
  Candidate c1;
  for (std::uint16_t i = 0; i < m_u16EdgeCount; ++i) {
    CKGroundEdge& e = m_pEdges[i];
    if (IsDegenerate(e)) continue;
    if (!cylinder) {
      const CKVector3 n = HorizontalNormal(e);
      e.m_fNormalX = n.x;
      e.m_fNormalZ = n.z;
    }
    const float vx = cylinder ? e.m_fOrigStartX : e.m_fStartX, vz = cylinder ? e.m_fOrigStartZ : e.m_fStartZ;
    if ((vx - o.x) * e.m_fNormalX + (vz - o.z) * e.m_fNormalZ > 0.0f) continue;
    Candidate next;
    if (TestEdge(e, o, path, o.y, m.y, height, radius, cylinder, c1.t, &next)) {
      c1 = next;
      first = i;
    }
  }
  if (first < 0) return endOrFree();

  const CKGroundEdge& e1 = m_pEdges[first];
  const CKVector3 n = ContactNormal(e1, c1, o, path);
  const float depth = (c1.t - 1.0f) * (path.x * n.x + path.z * n.z) + kClearance;
  if (depth < 0.0f) {
    // The motion leaves the edge: no contact.
    if (stuckAtOrigin()) return kSweepOverlap;
    return endOrFree();
  }
  const CKVector3 slideCorrection{n.x * depth, 0.0f, n.z * depth};
  TakeContact(result, e1, c1);
  result->m_vNormal = n;

  // The first stop: 0.002 before the contact along the motion's own direction.
  const float length = std::sqrt(path.x * path.x + path.z * path.z);
  CKSweepHit stop = *result;
  if (c1.t * length <= kClearance) {
    stop.m_vCorrection = {-path.x, 0.0f, -path.z};
  } else {
    const float back = ((1.0f - c1.t) * length + kClearance) / length;
    stop.m_vCorrection = {-path.x * back, 0.0f, -path.z * back};
  }
  stop.m_u8Flags = static_cast<std::uint8_t>((stop.m_u8Flags & ~CKSweepHit::kSecond) | kContactBit);
  if (firstStop) *firstStop = stop;

  // Second pass: the slide from the first stop to the slid end point, every edge but the first.
  const CKVector3 from{o.x + path.x + stop.m_vCorrection.x, c1.y, o.z + path.z + stop.m_vCorrection.z};
  const CKVector3 slidEnd{end.x + slideCorrection.x, end.y, end.z + slideCorrection.z};
  const CKVector3 slide{slidEnd.x - from.x, slidEnd.y - from.y, slidEnd.z - from.z};
  const CKVector3 slidePath{slide.x, 0.0f, slide.z};
  // A point's heights on the slide follow the requested motion.
  const float y0 = cylinder ? from.y : o.y, dy = cylinder ? slide.y : m.y;
  std::int32_t second = -1;
  Candidate c2;
  for (std::uint16_t i = 0; i < m_u16EdgeCount; ++i) {
    const CKGroundEdge& e = m_pEdges[i];
    if (static_cast<std::int32_t>(i) == first || IsDegenerate(e)) continue;
    Candidate next;
    if (TestEdge(e, from, slidePath, y0, dy, height, radius, cylinder, c2.t, &next)) {
      c2 = next;
      second = i;
    }
  }

  if (second < 0) {
    CKSweepHit out;
    if (overlapAt(slidEnd, &out)) {
      out.m_vCorrection = {out.m_vCorrection.x + slideCorrection.x, out.m_vCorrection.y,
                           out.m_vCorrection.z + slideCorrection.z};
      *result = out;
      return kSweepOverlap;
    }
    result->m_vCorrection = slideCorrection;
    result->m_u8Flags = static_cast<std::uint8_t>((result->m_u8Flags & ~CKSweepHit::kSecond) | kContactBit);
    return kSweepContact;
  }

  const CKGroundEdge& e2 = m_pEdges[second];
  TakeContact(result, e2, c2);
  result->m_vNormal = ContactNormal(e2, c2, from, slidePath);
  const float slideLength = std::sqrt(slidePath.x * slidePath.x + slidePath.z * slidePath.z);
  const float shortened = c2.t * slideLength;
  if (shortened <= kClearance) {
    *result = stop;
    CKSweepHit out;
    if (overlapAt(o, &out)) {
      out.m_vCorrection = {out.m_vCorrection.x - m.x, out.m_vCorrection.y - m.y, out.m_vCorrection.z - m.z};
      *result = out;
      return kSweepOverlap;
    }
    result->m_u8Flags |= CKSweepHit::kSecond | kContactBit;
    return kSweepContact;
  }
  const float along = (shortened - kClearance) / slideLength;
  const CKVector3 finalAt{from.x + slidePath.x * along, end.y, from.z + slidePath.z * along};
  const CKVector3 toFinal{finalAt.x - end.x, 0.0f, finalAt.z - end.z};
  CKSweepHit out;
  if (overlapAt(finalAt, &out)) {
    out.m_vCorrection = {out.m_vCorrection.x + toFinal.x, out.m_vCorrection.y, out.m_vCorrection.z + toFinal.z};
    *result = out;
    return kSweepOverlap;
  }
  result->m_vCorrection = toFinal;
  result->m_u8Flags |= CKSweepHit::kSecond | kContactBit;
  return kSweepContact;
}

// ---- push-out --------------------------------------------------------------------------------

bool CKSrvCollision::PushOutCylinder(const CKVector3* position, float radius, float height, CKSweepHit* result) {
  result->m_u8Flags &= static_cast<std::uint8_t>(~(CKSweepHit::kSecond | CKSweepHit::kContact));
  const CKVector3& p = *position;
  if (RejectInput("cylinder push-out", Finite(p) && std::isfinite(radius) && std::isfinite(height)) || !m_pEdges)
    return false;
  enum class Found { kNone, kVertex, kLine } found = Found::kNone;
  float bestLine = 0.0f, bestVertex = -1.0f;
  for (std::uint16_t i = 0; i < m_u16EdgeCount; ++i) {
    const CKGroundEdge& e = m_pEdges[i];
    if (IsDegenerate(e)) continue;
    // The position's depth behind the moved-out line.
    const float depth = (e.m_fStartX - p.x) * e.m_fNormalX + (e.m_fStartZ - p.z) * e.m_fNormalZ;
    if (depth < 0.0f || depth > radius) continue;
    if (found == Found::kLine && !(depth > bestLine)) continue;
    const float qx = p.x + depth * e.m_fNormalX - e.m_fStartX, qz = p.z + depth * e.m_fNormalZ - e.m_fStartZ;
    const float u = (qx * e.m_fDx + qz * e.m_fDz) / (e.m_fDx * e.m_fDx + e.m_fDz * e.m_fDz);
    Candidate c;
    if (u >= 0.0f && u <= 1.0f && MeetsHeight(e, u, p.y, height, &c)) {
      found = Found::kLine;
      bestLine = depth;
      TakeContact(result, e, c);
      result->m_vNormal = {e.m_fNormalX, 0.0f, e.m_fNormalZ};
      const float push = depth + kClearance;
      result->m_vCorrection = {e.m_fNormalX * push, 0.0f, e.m_fNormalZ * push};
      continue;
    }
    if (found == Found::kLine) continue;
    // The nearer vertex within the radius; the end vertex on a tie.
    const float ex = p.x - e.m_fEndX, ez = p.z - e.m_fEndZ;
    const float sx = p.x - e.m_fOrigStartX, sz = p.z - e.m_fOrigStartZ;
    const float toEnd = std::sqrt(ex * ex + ez * ez), toStart = std::sqrt(sx * sx + sz * sz);
    const bool end = toEnd <= toStart;
    const float distance = end ? toEnd : toStart;
    if (distance > radius) continue;
    const float vertexDepth = radius - distance;
    if (!(vertexDepth > bestVertex) || !MeetsHeight(e, end ? 1.0f : 0.0f, p.y, height, &c)) continue;
    found = Found::kVertex;
    bestVertex = vertexDepth;
    TakeContact(result, e, c);
    float nx = end ? ex : sx, nz = end ? ez : sz;
    NormaliseXZ(&nx, &nz);
    result->m_vNormal = {nx, 0.0f, nz};
    const float push = vertexDepth + kClearance;
    result->m_vCorrection = {nx * push, 0.0f, nz * push};
  }
  if (found == Found::kNone) return false;
  result->m_u8Flags |= CKSweepHit::kContact;
  return true;
}
