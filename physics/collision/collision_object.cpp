/*
 * Loads, saves and tests triangle meshes: rays against their triangles, the ground or wall surface
 * over a point, and the edges near a box. The base load checks a record's sizes, reads vertices
 * and triangles into one memory block, lets the derived class read its own fields, and builds a
 * ray tree last. Tests run in the mesh's own space: static grounds take world points as they are,
 * while walls and dynamic meshes first pass them through a stored inverse matrix. For dynamic
 * meshes that matrix and the world box are only as recent as the last Refresh, so an update from
 * the node has to come before the tests. Contacts remember a triangle, so that a later test can
 * try it before searching the whole mesh.
 */
#include "physics/collision/collision_object.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "core/io/stream.h"
#include "core/math/vec3_ops.h"
#include "core/objects/class_registry.h"
#include "core/objects/yellow_pages.h"
#include "core/runtime/memory.h"
#include "core/runtime/shared_vectors.h"
#include "core/world/level.h"
#include "core/world/sector.h"
#include "physics/collision/detail/ray_tree.h"
#include "physics/collision/query_records.h"
#include "platform/os/log.h"
#include "render/sg_movable.h"
#include "render/spatial_data.h"

namespace {

constexpr const char* kMeshLog = "collision";
// Slack on the ray fraction in IntersectLocal: taken off both ends of 0..1 for a strict ray and
// added to both ends otherwise.
constexpr float kTolerance = 0.00001f;
// Ground contact points are put this far above the plane; m_fDistance is measured without it.
constexpr float kContactLift = 0.001f;

// Three triangles take 18 bytes and are padded to 20, so that the edges and the height records
// with their floats start on a 4-byte boundary. The counts are 16-bit, so the sum cannot wrap.
std::uint32_t RoundUp4(std::uint32_t bytes) { return (bytes + 3u) & ~3u; }

// The triangle lies under p in the x-z plane: c0, c1, c2 <= 0, in that order.
// Points on an edge count; a downward-facing triangle never holds a point.
bool TriangleUnder(const CKVector3& v0, const CKVector3& v1, const CKVector3& v2, const CKVector3& p) {
  // Example in (x, z): v0 (0,0), v1 (0,1), v2 (1,0) and p (0.25,0.25) give -0.25, -0.5 and -0.25,
  // so the triangle holds p. Swapping two corners turns the signs round and the point is refused.
  if ((v1.x - v0.x) * (p.z - v0.z) - (v1.z - v0.z) * (p.x - v0.x) > 0.0f) return false;
  if ((v2.x - v1.x) * (p.z - v1.z) - (v2.z - v1.z) * (p.x - v1.x) > 0.0f) return false;
  return (v0.x - v2.x) * (p.z - v2.z) - (v0.z - v2.z) * (p.x - v2.x) <= 0.0f;
}

// Solves the plane through v2 for y at p's x and z. With v2 (0,2,0), n (0.6,0.8,0) and p.x 4 the
// height is 2 - 2.4 / 0.8 = -1. Only ratios of n count, so its length does not matter.
float PlaneHeight(const CKVector3& v2, const CKVector3& n, const CKVector3& p) {
  // A vertical or zero-area triangle has no single height here; returning p.y makes the caller's
  // distance 0 and avoids the division.
  if (n.y == 0.0f) return p.y;
  return v2.y - ((p.x - v2.x) * n.x + (p.z - v2.z) * n.z) / n.y;
}

using vec3::Dot;
using vec3::Sub;

CKVector3 Cross(const CKVector3& a, const CKVector3& b) {
  CKVector3 out;
  CrossVector3(&out, &a, &b);
  return out;
}

// The caller owns the result. Null means that there was no memory or that the read failed; a
// half-read matrix is destroyed rather than handed out.
CKMatrix* LoadMatrix(CKStream* stream) {
  CKMatrix* m = CKMatrix::Create();
  if (m && !m->Load(stream)) {
    CKMatrix::Destroy(m);
    return nullptr;
  }
  return m;
}

// Clearing the pointer lets FreeGeometry run again, as it does when a mesh is loaded anew or
// destroyed after a failed load.
void DestroyMatrix(CKMatrix** m) {
  if (*m) CKMatrix::Destroy(*m);
  *m = nullptr;
}

// The record holds max before min. The values go through a local array, so a short read leaves the
// box as it was.
bool ReadBox(CKStream* stream, CKBox* box) {
  float v[6];
  for (float& f : v)
    if (!stream->ReadValue(&f)) return false;
  box->max = CKVector3(v[0], v[1], v[2]);
  box->min = CKVector3(v[3], v[4], v[5]);
  return true;
}

void WriteBox(CKStream* stream, const CKBox& box) {
  for (const float f : {box.max.x, box.max.y, box.max.z, box.min.x, box.min.y, box.min.z}) stream->WriteValue(f);
}

// Writes the matrix, or the identity for a mesh that has none (its load failed).
void SaveMatrix(CKStream* stream, CKMatrix* m) {
  // The record has no mark for an absent matrix; leaving it out would shift the fields that follow
  // when the record is read back.
  CKMatrix identity;
  MatrixSetIdentity(&identity);
  (m ? m : &identity)->Save(stream);
}

// The node-carried tail of both dynamic records: local box, node, one matrix.
bool LoadCarried(CKStream* stream, CKBox* box, CSGMovable** node, CKMatrix** m) {
  // Reads in the order SaveCarried writes. The matrix becomes the mesh's own and is destroyed in
  // its FreeGeometry; the node is only referred to.
  if (!ReadBox(stream, box)) return false;
  stream->ReadObjectRef(node);
  *m = LoadMatrix(stream);
  return *m != nullptr;
}

void SaveCarried(CKStream* stream, const CKBox& box, const CSGMovable* node, CKMatrix* m) {
  WriteBox(stream, box);
  stream->WriteObjectRef(node);
  SaveMatrix(stream, m);
}

// With a count of 0 the pointer is never read, which CGround::LoadOwn relies on when it has no
// edges and passes null.
bool IndicesBelow(const std::uint16_t* indices, std::uint32_t count, std::uint16_t limit) {
  for (std::uint32_t i = 0; i < count; ++i)
    if (indices[i] >= limit) return false;
  return true;
}

}  // namespace

// ---- ground contact --------------------------------------------------------------------------

void CKGroundContact::Reset() {
  // Point, normal and distance keep their old values, so they mean something only while the state
  // is not kGroundNone.
  m_pGround = nullptr;
  m_i32Triangle = -1;
  m_u32State = kGroundNone;
  m_u8Sector = 0;
}

const std::uint16_t* CKGroundContact::GetTriangle() const {
  // The range test also covers a ground whose geometry has been freed, since its count is then 0.
  // The ground object itself must still exist.
  if (!m_pGround || m_i32Triangle < 0 || m_i32Triangle >= m_pGround->GetTriangleCount()) return nullptr;
  const std::uint16_t* triangles = m_pGround->GetTriangles();
  return triangles ? triangles + 3 * m_i32Triangle : nullptr;
}

namespace {
// Called without a ground by a caller that did not test the state first.
void WarnContactWithoutGround() {
  static std::atomic<bool> warned{false};
  // exchange returns the old value, so just one caller logs even when several threads arrive
  // together.
  if (!warned.exchange(true)) PC_LOG(Warn, kMeshLog, "a ground contact without a ground was asked for its world point");
}
}  // namespace

// A contact on a dynamic ground is stored in the mesh's space and converted here with the node's
// present matrix, so the point travels with the ground after it was found. For other grounds, or
// without a node, the stored point is already the answer. Without a ground the stored value is
// still written, after the warning.
void CKGroundContact::GetWorldPoint(CKVector3* out) const {
  if (!m_pGround) WarnContactWithoutGround();
  const CKMatrix* m = m_pGround && m_pGround->GetClassId() == CDynamicGround::kClassId ? m_pGround->GetMatrix() : nullptr;
  if (m)
    m->TransformPoints(out, &m_vPoint, 1);
  else
    *out = m_vPoint;
}

// Tests the ground first, so a caller with no contact gets its fallback and no warning.
void CKGroundContact::GetWorldPointOr(const CKVector3& fallback, CKVector3* out) const {
  if (m_pGround == nullptr)
    *out = fallback;
  else
    GetWorldPoint(out);
}

// Follows the same rule as GetWorldPoint, but as a direction. The result is not normalised again.
void CKGroundContact::GetWorldNormal(CKVector3* out) const {
  if (!m_pGround) WarnContactWithoutGround();
  const CKMatrix* m = m_pGround && m_pGround->GetClassId() == CDynamicGround::kClassId ? m_pGround->GetMatrix() : nullptr;
  if (m)
    m->TransformVectors(out, &m_vNormal, 1);
  else
    *out = m_vNormal;
}

// ---- every collision object ------------------------------------------------------------------

CKCollisionObject::~CKCollisionObject() { CKCollisionObject::FreeGeometry(); }

std::int32_t CKCollisionObject::Reset(std::uint32_t mode) { return ResetRegisteringForSave(this, mode); }

// Size of the whole block from the vertex and triangle counts, which must be set before the call.
// Five vertices and three triangles need 60 + 20 = 80 bytes; on a ground, two edges and one height
// record add 8 + 12, making 100.
std::uint32_t CKCollisionObject::BlockBytesFor(std::uint16_t edges, std::uint16_t heights) const {
  return 12u * m_u16VertexCount + RoundUp4(6u * m_u16TriangleCount) + ExtraBlockBytes(edges, heights);
}

// The false it returns becomes Load's 0. The mesh stays behind as an object with no vertices or
// triangles, over which the loops here simply do nothing.
bool CKCollisionObject::FailLoad(CKStream* stream, const char* what) {
  const char* name = GetObjectTypeName(this);
  PC_LOG(Error, kMeshLog, "%s: %s at offset %d; the mesh is not loaded", name ? name : "collision mesh", what,
         stream->Tell());
  FreeGeometry();
  return false;
}

std::int32_t CKCollisionObject::Load(CKStream* stream, std::uint32_t mode) {
  // In other modes nothing is read and the call still reports success.
  if (mode != kModeLevel) return 1;
  FreeGeometry();
  std::uint32_t size = 0;
  std::uint16_t triangles = 0, vertices = 0;
  if (!stream->ReadValue(&size) || !stream->ReadValue(&triangles) || !stream->ReadValue(&vertices))
    return FailLoad(stream, "record cut off");
  const std::int64_t remaining = stream->GetRemaining();
  // Done in 64 bits and before any allocation, so a damaged count can neither wrap nor ask for
  // memory the stream could not fill.
  if (6ll * triangles + 12ll * vertices > remaining) return FailLoad(stream, "triangle and vertex counts beyond the record");
  m_u16TriangleCount = triangles;
  m_u16VertexCount = vertices;
  // Grounds add their edges and height records; their sum is checked once the counts are read.
  const bool exact = ExtraBlockBytes(1, 1) == 0;
  // Asking for the extra bytes of one edge and one height record tells the types apart: a ground
  // answers 16, a type without such lists 0. A ground's size can only be tested from below here,
  // since its two counts come later in the record.
  if (size < BlockBytesFor(0, 0) || size > remaining || (exact && size != BlockBytesFor(0, 0))) {
    m_u16TriangleCount = m_u16VertexCount = 0;
    return FailLoad(stream, "geometry block size does not match its counts");
  }
  // An empty mesh still gets 4 bytes, so a null pointer can only mean that memory ran out.
  m_pGeometry = AllocMemory(size ? size : 4);
  if (!m_pGeometry) {
    m_u16TriangleCount = m_u16VertexCount = 0;
    return FailLoad(stream, "no memory for the geometry block");
  }
  m_u32BlockBytes = size;
  unsigned char* block = static_cast<unsigned char*>(m_pGeometry);
  // In memory the vertices come first and the triangles after them, so m_pGeometry is also the
  // start of the vertices; with five vertices the triangles begin at byte 60. The file has the
  // opposite order, hence the two separate reads.
  m_pTriangles = reinterpret_cast<std::uint16_t*>(block + 12u * vertices);
  // The file holds the triangles first.
  if (stream->Read(m_pTriangles, 6 * triangles) != 6 * triangles || stream->Read(block, 12 * vertices) != 12 * vertices)
    return FailLoad(stream, "geometry cut off");
  // The tests index vertices without checking, so an index out of range has to be refused here.
  if (!IndicesBelow(m_pTriangles, 3u * triangles, vertices)) return FailLoad(stream, "a triangle names a vertex beyond the mesh");
  if (!ReadBox(stream, &m_Box) || !stream->ReadValue(&m_u16Flags2) || !stream->ReadValue(&m_u16Flags) ||
      !stream->ReadValue(&m_u8Extra))
    return FailLoad(stream, "record cut off");
  stream->ReadObjectRef(&m_pQuadtreeAgent);
  stream->ReadObjectRef(&m_pSector);
  m_u16QueryStamp = 0;
  // The derived fields follow directly in the record. The ray tree waits until they are accepted,
  // so a refused mesh never gets one.
  if (!LoadOwn(stream)) return FailLoad(stream, "bad record");
  BuildRayTree(stream);
  return 1;
}

namespace {
std::atomic<bool> g_bUseRayTrees{true};
}  // namespace

// Trees stay built when this is switched off; IntersectLocal reads the switch on each call.
// Relaxed order is enough because no other data depends on the flag.
void CKCollisionObject::UseRayTrees(bool use) { g_bUseRayTrees.store(use, std::memory_order_relaxed); }

void CKCollisionObject::BuildRayTree(CKStream* stream) {
  using collision_ray::BuildResult;
  const BuildResult result = collision_ray::BuildRayTree(m_pGeometry, GetVertices(), m_u16VertexCount, m_pTriangles,
                                                         m_u16TriangleCount, &m_pRayTree);
  // A mesh too small for a tree is normal and not logged. No outcome fails the load, since
  // IntersectLocal can walk the triangle list instead.
  if (result == BuildResult::kBuilt || result == BuildResult::kTooSmall) return;
  const char* name = GetObjectTypeName(this);
  const char* why = result == BuildResult::kDegenerate ? "its triangles have no area"
                    : result == BuildResult::kNoMemory ? "no memory for it"
                                                       : "its counts or coordinates do not allow one";
  PC_LOG(Warn, kMeshLog, "%s at offset %d: no ray tree (%s); rays walk its %d triangles",
         name ? name : "collision mesh", stream->Tell(), why, static_cast<int>(m_u16TriangleCount));
}

// Must write the fields in the order Load reads them. The block size includes the padding after
// the triangles, but the padding bytes themselves are not written.
std::int32_t CKCollisionObject::Save(CKStream* stream, std::uint32_t mode) {
  (void)mode;
  stream->WriteValue(m_u32BlockBytes);
  stream->WriteValue(m_u16TriangleCount);
  stream->WriteValue(m_u16VertexCount);
  stream->Write(m_pTriangles, 6 * m_u16TriangleCount);
  stream->Write(m_pGeometry, 12 * m_u16VertexCount);
  WriteBox(stream, m_Box);
  stream->WriteValue(m_u16Flags2);
  stream->WriteValue(m_u16Flags);
  stream->WriteValue(m_u8Extra);
  stream->WriteObjectRef(m_pQuadtreeAgent);
  stream->WriteObjectRef(m_pSector);
  SaveOwn(stream);
  return 1;
}

// The triangles lie inside the one block, so their pointer goes with it. With pointers and counts
// cleared, the call can be repeated.
void CKCollisionObject::FreeGeometry() {
  collision_ray::FreeRayTree(&m_pRayTree);
  FreeMemory(m_pGeometry);
  m_pGeometry = nullptr;
  m_pTriangles = nullptr;
  m_u16VertexCount = m_u16TriangleCount = 0;
  m_u32BlockBytes = 0;
}

void CKCollisionObject::SetActive(bool active) {
  // CDynamicGround::Refresh reads this flag and leaves an inactive ground's box and inverse as
  // they were. The level is told of a change even when the flag already had this value.
  m_u16Flags = static_cast<std::uint16_t>(active ? (m_u16Flags | kCollisionActive) : (m_u16Flags & ~kCollisionActive));
  if (CKLevel* level = g_pYellowPages ? g_pYellowPages->m_pLevel : nullptr) level->SetChangeFlags(1);
}

std::uint16_t CKCollisionObject::GetSectorIndex() const {
  // 0 also stands for a mesh without a sector.
  return m_pSector ? static_cast<std::uint16_t>(m_pSector->GetNumber()) : 0;
}

// The corner order decides the direction: (0,0,0), (0,0,1), (1,0,0) gives (0,1,0). A triangle
// without area gives the zero vector, for which PlaneHeight has its own case. The index is not
// checked.
void CKCollisionObject::GetTriangleNormal(std::int32_t triangle, CKVector3* out) const {
  const std::uint16_t* t = m_pTriangles + 3 * triangle;
  const CKVector3* v = GetVertices();
  CKVector3 n = Cross(Sub(v[t[1]], v[t[0]]), Sub(v[t[2]], v[t[0]]));
  const float length = FastSqrt(Dot(n, n));
  if (length != 0.0f) n = CKVector3(n.x / length, n.y / length, n.z / length);
  *out = n;
}

// Takes the ray as it is, so this version fits meshes whose vertices are in world space. The box
// test spares the triangles when the segment from the origin along the motion misses the mesh.
bool CKCollisionObject::IntersectRay(const CKCollisionRay* ray, CKRayHit* hit, std::uint8_t cull) {
  const CKSegment3 segment{ray->m_vOrigin, ray->m_vMotion};
  if (!SegmentIntersectsBox(&m_Box, &segment)) return false;
  return IntersectLocal(&ray->m_vOrigin, &ray->m_vMotion, hit, cull);
}

// hit->m_fFraction is input as well as output: only a nearer hit replaces it, so one record can be
// passed from mesh to mesh and ends with the nearest. If it holds 0.4 and this mesh is struck at
// 0.6, the record stays as it was and the result is false. The caller must therefore set the
// fraction before the first call.
bool CKCollisionObject::IntersectLocal(const CKVector3* origin, const CKVector3* motion, CKRayHit* hit,
                                       std::uint8_t cull) {
  const bool strict = IsStrictRay();
  // A strict ray that touches a triangle exactly at its start (0) or end (1) does not count; any
  // other ray accepts both, with the slack beyond them.
  const float lo = strict ? kTolerance : -kTolerance;
  const float hi = strict ? 1.0f - kTolerance : 1.0f + kTolerance;
  const CKVector3* v = GetVertices();
  bool found = false;
  // The tree works on copies, so if it cannot answer, the list walk below starts from an untouched
  // record.
  float fraction = hit->m_fFraction;
  std::int32_t triangle = -1;
  if (m_pRayTree && g_bUseRayTrees.load(std::memory_order_relaxed) &&
      collision_ray::IntersectRayTree(m_pRayTree, m_pGeometry, m_u16TriangleCount, v, m_pTriangles, *origin, *motion,
                                      lo, hi, cull, &fraction, &triangle)) {
    // A true result from the tree only means that it gave an answer; a triangle still at -1 says
    // that nothing nearer was found, and the list is not walked again.
    if (triangle >= 0) {
      hit->m_fFraction = fraction;
      hit->m_i32Triangle = triangle;
      found = true;
    }
  } else {
    for (std::int32_t i = 0; i < m_u16TriangleCount; ++i) {
      const std::uint16_t* t = m_pTriangles + 3 * i;
      float f;
      if (!collision_ray::RayTriangle(v[t[0]], v[t[1]], v[t[2]], *origin, *motion, lo, hi, cull, &f)) continue;
      // Strictly less, so of two triangles at the same fraction the earlier one in the list stays.
      if (f < hit->m_fFraction) {
        hit->m_fFraction = f;
        hit->m_i32Triangle = i;
        found = true;
      }
    }
  }
  if (found) hit->m_pMesh = this;
  return found;
}

// ---- grounds ---------------------------------------------------------------------------------

std::uint32_t CGround::ExtraBlockBytes(std::uint16_t edges, std::uint16_t heights) const {
  // An edge is two 16-bit vertex indices; a height record is two such indices and two floats.
  return 4u * edges + 12u * heights;
}

std::int32_t CGround::LoadOwn(CKStream* stream) {
  unsigned char* block = static_cast<unsigned char*>(m_pGeometry);
  const std::uint32_t base = BlockBytesFor(0, 0);
  std::uint16_t edges = 0, heights = 0;
  // The edge list is tested against both the stream and the block before it is read, because it is
  // written straight into the block behind the triangles.
  if (!stream->ReadValue(&edges) || 4ll * edges > stream->GetRemaining() || base + 4u * edges > m_u32BlockBytes)
    return 0;
  m_pEdges = edges ? reinterpret_cast<std::uint16_t*>(block + base) : nullptr;
  if (edges && stream->Read(m_pEdges, 4 * edges) != 4 * edges) return 0;
  m_u16EdgeCount = edges;
  if (!IndicesBelow(m_pEdges, 2u * edges, m_u16VertexCount)) return 0;
  // Now that both counts are known the block size must match exactly, which Load could not demand
  // of a ground.
  if (!stream->ReadValue(&heights) || 12ll * heights > stream->GetRemaining() ||
      BlockBytesFor(edges, heights) != m_u32BlockBytes)
    return 0;
  m_pHeights = heights ? reinterpret_cast<CKGroundHeightRecord*>(block + base + 4u * edges) : nullptr;
  for (std::uint16_t i = 0; i < heights; ++i) {
    CKGroundHeightRecord& r = m_pHeights[i];
    if (!stream->ReadValue(&r.m_u16Start) || !stream->ReadValue(&r.m_u16End) || !stream->ReadValue(&r.m_fStartOffset) ||
        !stream->ReadValue(&r.m_fEndOffset))
      return 0;
    // Gather looks up both ends without a check, so they are tested once here.
    if (r.m_u16Start >= m_u16VertexCount || r.m_u16End >= m_u16VertexCount) return 0;
  }
  m_u16HeightCount = heights;
  return stream->ReadValue(&m_fEdgeBaseHeight) && stream->ReadValue(&m_fWaterHeight);
}

void CGround::SaveOwn(CKStream* stream) {
  stream->WriteValue(m_u16EdgeCount);
  if (m_u16EdgeCount) stream->Write(m_pEdges, 4 * m_u16EdgeCount);
  stream->WriteValue(m_u16HeightCount);
  for (std::uint16_t i = 0; i < m_u16HeightCount; ++i) {
    const CKGroundHeightRecord& r = m_pHeights[i];
    stream->WriteValue(r.m_u16Start);
    stream->WriteValue(r.m_u16End);
    stream->WriteValue(r.m_fStartOffset);
    stream->WriteValue(r.m_fEndOffset);
  }
  stream->WriteValue(m_fEdgeBaseHeight);
  stream->WriteValue(m_fWaterHeight);
}

void CGround::FreeGeometry() {
  // Edges and height records lie in the block the base has just freed, so only the pointers and
  // counts remain to be cleared.
  CKCollisionObject::FreeGeometry();
  m_pEdges = nullptr;
  m_pHeights = nullptr;
  m_u16EdgeCount = m_u16HeightCount = 0;
}

// Returns 1 for a message it does not take or one without a payload, and 0 once a flag has been
// changed.
std::int32_t CGround::HandleMessage(std::uint16_t messageId, void* payload) {
  const bool first = messageId >= kMsgGroundFlag && messageId < kMsgGroundFlag + 16;
  const bool second = messageId >= kMsgGroundFlag2 && messageId < kMsgGroundFlag2 + 16;
  if ((!first && !second) || !payload) return 1;
  const std::uint8_t value = *static_cast<const std::uint8_t*>(payload);
  // The low four bits of the id choose the flag, which equals the offset from the first id only
  // while both bases are multiples of 16.
  const std::uint16_t bit = static_cast<std::uint16_t>(1u << (messageId & 0xF));
  std::uint16_t& word = first ? m_u16Flags : m_u16Flags2;
  // The two words read the byte differently: a 2 sets a bit in the first word but clears it in the
  // second.
  const bool set = first ? value != 0 : value == 1;
  word = static_cast<std::uint16_t>(set ? (word | bit) : (word & ~bit));
  return 0;
}

// Tests the contact's remembered triangle alone, with the normal stored at the search. p is in
// mesh space. On false the contact is unchanged and the caller can search the whole mesh. With
// keepFar a contact that is far stays far as the point comes near: with a near height of 0.5 and a
// distance of 0.3 it remains far instead of turning near.
bool CGround::CachedTest(const CKGroundProbe* probe, CKGroundContact* contact, const CKVector3* p,
                         bool keepFar) const {
  // The index comes from the contact's ground but the vertices from this one, so the contact must
  // belong to this mesh.
  const std::uint16_t* t = contact->GetTriangle();
  if (!t) return false;
  const CKVector3* v = GetVertices();
  if (!TriangleUnder(v[t[0]], v[t[1]], v[t[2]], *p)) return false;
  const float h = PlaneHeight(v[t[2]], contact->m_vNormal, *p);
  // Positive when the ground is above the point. Ground at height 1 under a point at 1.5 gives
  // -0.5, stored as at or below with distance 0.5; there is no limit on how far below it may lie.
  const float d = h - p->y;
  std::uint32_t state;
  if (d <= 0.0f)
    state = kGroundAtOrBelow;
  else if (d <= probe->m_fNearHeight && !(keepFar && contact->m_u32State == kGroundFar))
    state = kGroundNear;
  else if (d <= probe->m_fFarHeight)
    state = kGroundFar;
  else
    return false;
  contact->m_u32State = state;
  contact->m_fDistance = d <= 0.0f ? -d : d;
  contact->m_vPoint = CKVector3(p->x, h + kContactLift, p->z);
  return true;
}

// Walks the list and lets the first triangle under p decide, so where triangles overlap their
// order in the mesh matters, not their height. The contact is written only on success and then
// holds point and normal in mesh space.
bool CGround::SearchTest(const CKGroundProbe* probe, CKGroundContact* contact, const CKVector3* p) {
  const CKVector3* v = GetVertices();
  for (std::int32_t i = 0; i < m_u16TriangleCount; ++i) {
    const std::uint16_t* t = m_pTriangles + 3 * i;
    if (!TriangleUnder(v[t[0]], v[t[1]], v[t[2]], *p)) continue;
    CKVector3 n;
    GetTriangleNormal(i, &n);
    const float h = PlaneHeight(v[t[2]], n, *p);
    const float d = h - p->y;
    std::uint32_t state;
    if (d <= probe->m_fNearHeight)
      state = d <= 0.0f ? kGroundAtOrBelow : kGroundNear;
    else if (d <= probe->m_fFarHeight)
      state = kGroundFar;
    else
      return false;  // the first triangle under the point decides
    contact->m_pGround = this;
    contact->m_i32Triangle = i;
    contact->m_vNormal = n;
    contact->m_vPoint = CKVector3(p->x, h + kContactLift, p->z);
    contact->m_u32State = state;
    contact->m_fDistance = d <= 0.0f ? -d : d;
    return true;
  }
  return false;
}

bool CGround::FindGroundAtCachedTriangle(const CKGroundProbe* probe, CKGroundContact* contact,
                                         const CKVector3* point) {
  return CachedTest(probe, contact, point, false);
}

bool CGround::FindGroundBelow(const CKGroundProbe* probe, CKGroundContact* contact, const CKVector3* point) {
  return SearchTest(probe, contact, point);
}

void CGround::GatherEdgesWithHeights(CKGroundEdge* buffer, std::uint16_t* count, const CKCollisionRay* ray,
                                     const CKBox* box, float radius, std::uint8_t cull) {
  Gather(buffer, count, ray, box, radius, true, cull);
}

void CGround::GatherEdges(CKGroundEdge* buffer, std::uint16_t* count, const CKCollisionRay* ray, const CKBox* box,
                          std::uint8_t cull) {
  Gather(buffer, count, ray, box, 0.0f, false, cull);
}

// Appends from *count on, so several grounds can fill one buffer; kGroundEdgeLimit bounds the
// whole buffer, and edges beyond it are dropped. Ends are tested and stored in world space. With
// widen the box grows by 0.1 in x and z and edges are moved outwards by the radius.
void CGround::Gather(CKGroundEdge* buffer, std::uint16_t* count, const CKCollisionRay* ray, const CKBox* box,
                     float radius, bool widen, std::uint8_t cull) const {
  const float grow = widen ? 0.1f : 0.0f;
  const float minX = box->min.x - grow, maxX = box->max.x + grow;
  const float minZ = box->min.z - grow, maxZ = box->max.z + grow;
  const CKVector3* v = GetVertices();
  std::uint16_t n = *count;
  // Appends the edge A-B; false when the buffer is full.
  const auto append = [&](const CKVector3& a, const CKVector3& b, float ha, float hb, std::uint8_t kind) {
    if (n >= kGroundEdgeLimit) return false;
    const float dx = b.x - a.x, dz = b.z - a.z;
    // (dz, -dx) is the edge's normal; edges the motion leaves along it are skipped. For an edge
    // towards +z, a motion towards +x gives a positive product and drops it, one towards -x keeps
    // it. True is returned because a skipped edge does not mean a full buffer.
    if (cull && dz * ray->m_vMotion.x - dx * ray->m_vMotion.z > 0.0f) return true;
    CKGroundEdge& e = buffer[n++];
    e.m_fStartX = a.x;
    e.m_fStartZ = a.z;
    e.m_fDx = dx;
    e.m_fDz = dz;
    e.m_fEndY = b.y;
    e.m_fStartY = a.y;
    e.m_fEndOffset = hb;
    e.m_fStartOffset = ha;
    e.m_u8Kind = kind;
    // The fields set here keep whatever the buffer held when widen is off, so readers of a plain
    // gather must not use them.
    if (widen) {
      e.m_fEndX = b.x;
      e.m_fEndZ = b.z;
      e.m_fOrigStartX = a.x;
      e.m_fOrigStartZ = a.z;
      float nx = dz, nz = -dx;
      const float length = FastSqrt(nx * nx + nz * nz);
      // An edge without length in x-z keeps a zero normal and is not moved.
      if (length != 0.0f) {
        nx /= length;
        nz /= length;
      }
      e.m_fNormalX = nx;
      e.m_fNormalZ = nz;
      // Only the start moves; the unmoved ends are kept beside it and the deltas still hold. An
      // edge from (0,0) to (0,2) with radius 0.5 has normal (1,0) and now starts at (0.5,0).
      e.m_fStartX = a.x + radius * nx;
      e.m_fStartZ = a.z + radius * nz;
    }
    return true;
  };
  const auto outsideXZ = [&](const CKVector3& a, const CKVector3& b) {
    return std::max(a.x, b.x) < minX || std::min(a.x, b.x) > maxX || std::max(a.z, b.z) < minZ ||
           std::min(a.z, b.z) > maxZ;
  };
  for (std::uint16_t i = 0; i < m_u16EdgeCount; ++i) {
    CKVector3 a, b;
    EdgePointToWorld(&v[m_pEdges[2 * i]], &a);
    EdgePointToWorld(&v[m_pEdges[2 * i + 1]], &b);
    // Plain edges have no height of their own, so one below the box still counts, however deep;
    // only one wholly above it is left out.
    if (outsideXZ(a, b) || std::min(a.y, b.y) > box->max.y) continue;
    if (!append(a, b, 0.0f, 0.0f, 0)) {
      *count = n;
      return;
    }
  }
  for (std::uint16_t i = 0; i < m_u16HeightCount; ++i) {
    const CKGroundHeightRecord& r = m_pHeights[i];
    CKVector3 a, b;
    EdgePointToWorld(&v[r.m_u16Start], &a);
    EdgePointToWorld(&v[r.m_u16End], &b);
    if (outsideXZ(a, b)) continue;
    // Offsets may be negative, so the span is taken over all four heights: starts at 1 with offset
    // 2 and ends at 1.5 with offset -1 span 0.5 to 3.
    const float ys[4] = {a.y, a.y + r.m_fStartOffset, b.y, b.y + r.m_fEndOffset};
    const float top = *std::max_element(ys, ys + 4), bottom = *std::min_element(ys, ys + 4);
    if (top < box->min.y || bottom > box->max.y) continue;
    if (!append(a, b, r.m_fStartOffset, r.m_fEndOffset, 1)) break;
  }
  *count = n;
}

// ---- dynamic grounds -------------------------------------------------------------------------

std::int32_t CDynamicGround::LoadOwn(CKStream* stream) {
  // Makes the next UpdateFromNode refresh, provided its stamp is not 100 itself.
  m_u8RefreshStamp = 100;
  return CGround::LoadOwn(stream) && LoadCarried(stream, &m_LocalBox, &m_pNode, &m_pInverse);
}

void CDynamicGround::SaveOwn(CKStream* stream) {
  CGround::SaveOwn(stream);
  SaveCarried(stream, m_LocalBox, m_pNode, m_pInverse);
}

std::int32_t CDynamicGround::Save(CKStream* stream, std::uint32_t mode) {
  const std::int32_t result = CGround::Save(stream, mode);
  m_u8RefreshStamp = 100;
  return result;
}

CDynamicGround::~CDynamicGround() { CDynamicGround::FreeGeometry(); }

void CDynamicGround::FreeGeometry() {
  CGround::FreeGeometry();
  DestroyMatrix(&m_pInverse);
}

const CKMatrix* CDynamicGround::GetMatrix() const { return m_pNode ? m_pNode->GetWorldMatrix() : nullptr; }

// Brings the inverse and the world box up to the node's present matrix. The probes and ray tests
// use these stored results, so they see the mesh where it was at the last Refresh.
void CDynamicGround::Refresh() {
  const CKMatrix* world = GetMatrix();
  if (!world || !m_pInverse || !(m_u16Flags & kCollisionActive)) return;
  m_pInverse->Invert(world);
  TransformBox(&m_Box, &m_LocalBox, world);
}

void CDynamicGround::UpdateFromNode(std::uint8_t stamp) {
  // Repeated calls with one stamp do the work once.
  if (stamp == m_u8RefreshStamp) return;
  m_u8RefreshStamp = stamp;
  m_u16Flags = static_cast<std::uint16_t>(m_u16Flags & ~kCollisionMoved);
  Refresh();
}

// Refreshes regardless of the stamp and leaves kCollisionMoved set, until UpdateFromNode is called
// with a new stamp.
void CDynamicGround::FollowNode() {
  m_u16Flags = static_cast<std::uint16_t>(m_u16Flags & ~kCollisionMoved);
  Refresh();
  m_u16Flags = static_cast<std::uint16_t>(m_u16Flags | kCollisionMoved);
}

void CDynamicGround::SetFollowNode(CSGMovable* node) {
  m_pNode = node;
  // Only the inverse follows at once; the world box waits for the next Refresh.
  if (const CKMatrix* world = GetMatrix(); world && m_pInverse) m_pInverse->Invert(world);
}

// Gather calls this for both ends, so a moving ground's edges come out where the node has them
// now.
void CDynamicGround::EdgePointToWorld(const CKVector3* local, CKVector3* out) const {
  if (const CKMatrix* world = GetMatrix())
    world->TransformPoints(out, local, 1);
  else
    *out = *local;
}

bool CDynamicGround::FindGroundAtCachedTriangle(const CKGroundProbe* probe, CKGroundContact* contact,
                                                const CKVector3* point) {
  if (!m_pInverse) return false;
  CKVector3 p;
  m_pInverse->TransformPoints(&p, point, 1);
  return CachedTest(probe, contact, &p, true);
}

bool CDynamicGround::FindGroundBelow(const CKGroundProbe* probe, CKGroundContact* contact, const CKVector3* point) {
  if (!m_pInverse) return false;
  CKVector3 p;
  m_pInverse->TransformPoints(&p, point, 1);
  // Rejects points outside the mesh in x-z, and those so far below it that the far height cannot
  // reach: with the box's bottom at 2 and a far height of 1, points under 1 are out. There is no
  // upper limit, since ground may lie any distance below. The negated comparison also refuses a
  // height that is not a number.
  if (p.x < m_LocalBox.min.x || p.x > m_LocalBox.max.x || p.z < m_LocalBox.min.z || p.z > m_LocalBox.max.z ||
      !(p.y >= m_LocalBox.min.y - probe->m_fFarHeight))
    return false;
  return SearchTest(probe, contact, &p);
}

bool CDynamicGround::IntersectRay(const CKCollisionRay* ray, CKRayHit* hit, std::uint8_t cull) {
  const CKSegment3 segment{ray->m_vOrigin, ray->m_vMotion};
  if (!m_pInverse || !SegmentIntersectsBox(&m_Box, &segment)) return false;
  CKSegment3 local;
  // Origin and motion go through the same matrix, so a fraction along the local ray is the same as
  // along the world ray and can be compared with hits on other meshes.
  m_pInverse->TransformPoints(&local.origin, &ray->m_vOrigin, 1);
  m_pInverse->TransformVectors(&local.delta, &ray->m_vMotion, 1);
  // The world box around a turned mesh is looser than the local one, so this second test rejects
  // rays that pass only through its corners.
  if (!SegmentIntersectsBox(&m_LocalBox, &local)) return false;
  return IntersectLocal(&local.origin, &local.delta, hit, cull);
}

// ---- walls -----------------------------------------------------------------------------------

std::int32_t CWall::LoadOwn(CKStream* stream) {
  m_pLocalToWorld = LoadMatrix(stream);
  m_pWorldToLocal = LoadMatrix(stream);
  // Both matrices are required; if either is missing Load frees the mesh.
  return m_pLocalToWorld && m_pWorldToLocal;
}

void CWall::SaveOwn(CKStream* stream) {
  SaveMatrix(stream, m_pLocalToWorld);
  SaveMatrix(stream, m_pWorldToLocal);
}

CWall::~CWall() { CWall::FreeGeometry(); }

void CWall::FreeGeometry() {
  CKCollisionObject::FreeGeometry();
  DestroyMatrix(&m_pLocalToWorld);
  DestroyMatrix(&m_pWorldToLocal);
}

bool CWall::IntersectRay(const CKCollisionRay* ray, CKRayHit* hit, std::uint8_t cull) {
  const CKSegment3 segment{ray->m_vOrigin, ray->m_vMotion};
  // m_Box is in world space but the vertices are in the wall's, so the box is tested before the
  // ray is converted.
  if (!m_pWorldToLocal || !SegmentIntersectsBox(&m_Box, &segment)) return false;
  CKVector3 origin, motion;
  m_pWorldToLocal->TransformPoints(&origin, &ray->m_vOrigin, 1);
  m_pWorldToLocal->TransformVectors(&motion, &ray->m_vMotion, 1);
  return IntersectLocal(&origin, &motion, hit, cull);
}

// Tests the remembered triangle again, without a search. Height is measured along the wall's own y
// axis and may differ from the point by maxDistance to either side. The point is stored in wall
// space and, unlike a ground's, without a lift.
bool CWall::TestSurfaceAtTriangle(SurfaceContact* record, const CKVector3* point, float maxDistance) const {
  const std::uint16_t* t = record->m_pTriangle;
  // The record holds a pointer into the triangle list, so one from another wall or an earlier
  // block falls outside this range and is refused.
  if (!m_pWorldToLocal || !t || t < m_pTriangles || t >= m_pTriangles + 3 * m_u16TriangleCount) return false;
  CKVector3 p;
  m_pWorldToLocal->TransformPoints(&p, point, 1);
  const CKVector3* v = GetVertices();
  if (!TriangleUnder(v[t[0]], v[t[1]], v[t[2]], p)) return false;
  const float h = PlaneHeight(v[t[2]], record->m_vNormal, p);
  const float d = h - p.y;
  if (std::fabs(d) > maxDistance) return false;
  record->m_vPoint = CKVector3(p.x, h, p.z);
  record->m_u32State = d <= 0.0f ? kGroundAtOrBelow : kGroundNear;
  record->m_fDistance = d <= 0.0f ? -d : d;
  return true;
}

bool CWall::FindSurfaceTriangle(SurfaceContact* record, const CKVector3* point, float maxDistance) {
  if (!m_pWorldToLocal) return false;
  CKVector3 p;
  m_pWorldToLocal->TransformPoints(&p, point, 1);
  const CKVector3* v = GetVertices();
  for (std::int32_t i = 0; i < m_u16TriangleCount; ++i) {
    const std::uint16_t* t = m_pTriangles + 3 * i;
    if (!TriangleUnder(v[t[0]], v[t[1]], v[t[2]], p)) continue;
    CKVector3 n;
    GetTriangleNormal(i, &n);
    const float h = PlaneHeight(v[t[2]], n, p);
    const float d = h - p.y;
    // As with grounds, the first triangle under the point decides; if it is too far away, later
    // ones are not tried.
    if (std::fabs(d) > maxDistance) return false;
    record->m_pWall = this;
    record->m_pTriangle = t;
    record->m_vNormal = n;
    record->m_vPoint = CKVector3(p.x, h, p.z);
    record->m_u32State = d <= 0.0f ? kGroundAtOrBelow : kGroundNear;
    record->m_fDistance = d <= 0.0f ? -d : d;
    return true;
  }
  return false;
}

// ---- dynamic walls ---------------------------------------------------------------------------

std::int32_t CDynamicWall::LoadOwn(CKStream* stream) {
  m_u8RefreshStamp = 100;
  return CWall::LoadOwn(stream) && LoadCarried(stream, &m_LocalBox, &m_pNode, &m_pOffset);
}

void CDynamicWall::SaveOwn(CKStream* stream) {
  CWall::SaveOwn(stream);
  SaveCarried(stream, m_LocalBox, m_pNode, m_pOffset);
}

CDynamicWall::~CDynamicWall() { CDynamicWall::FreeGeometry(); }

void CDynamicWall::FreeGeometry() {
  CWall::FreeGeometry();
  DestroyMatrix(&m_pOffset);
  m_pNode = nullptr;
}

void CDynamicWall::Refresh() {
  const CKMatrix* world = m_pNode ? m_pNode->GetWorldMatrix() : nullptr;
  if (!world || !m_pOffset || !m_pLocalToWorld || !m_pWorldToLocal) return;
  // The order matters: the inverse and the world box are both derived from the product made here.
  m_pLocalToWorld->Multiply(m_pOffset, world);
  m_pWorldToLocal->Invert(m_pLocalToWorld);
  TransformBox(&m_Box, &m_LocalBox, m_pLocalToWorld);
  // The quadtree holds its own copy of the rectangle, which has to move with the box.
  if (m_pQuadtreeAgent) UpdateQuadtreeAgent();
}

void CDynamicWall::UpdateFromNode(std::uint8_t stamp) {
  if (stamp == m_u8RefreshStamp) return;
  m_u8RefreshStamp = stamp;
  Refresh();
}

void CDynamicWall::FollowNode() {
  // Ignores the stamp, so the wall is recomputed even if it was already refreshed for the same
  // one.
  Refresh();
  m_u16Flags = static_cast<std::uint16_t>(m_u16Flags | kCollisionMoved);
}

void CDynamicWall::SetFollowNode(CSGMovable* node) {
  m_pNode = node;
  // Matrices, box and quadtree entry follow the new node at once; with a null node they stay as
  // they were.
  Refresh();
}

void CDynamicWall::UpdateQuadtreeAgent() {
  if (!m_pQuadtreeAgent) return;
  // The tree works in x-z. Taking min and max again keeps the rectangle ordered even if the box
  // has its corners swapped on an axis.
  m_pQuadtreeAgent->SetRect(std::min(m_Box.min.x, m_Box.max.x), std::min(m_Box.min.z, m_Box.max.z),
                            std::max(m_Box.min.x, m_Box.max.x), std::max(m_Box.min.z, m_Box.max.z));
  m_pQuadtreeAgent->MarkDirty();
}

void RegisterCollisionObjectClasses() {
  RegisterClass<CCollisionMesh>(1, "CCollisionMesh");
  RegisterClass<CGround>(1, "CGround");
  RegisterClass<CDynamicGround>(1, "CDynamicGround");
  RegisterClass<CWall>(1, "CWall");
  RegisterClass<CDynamicWall>(1, "CDynamicWall");
}
