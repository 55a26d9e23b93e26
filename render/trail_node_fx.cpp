// CTrailNodeFx: trail sources, their histories and the ribbon geometry.
#include "render/trail_node_fx.h"

#include <cstring>

#include "core/runtime/clock.h"
#include "core/runtime/memory.h"
#include "core/io/stream.h"
#include "core/runtime/utils.h"
#include "gfx/core/frame.h"
#include "gfx/world/atomic.h"
#include "gfx/world/geometry.h"
#include "platform/os/log.h"
#include "render/anim_node.h"
#include "render/detail/node_fx_tank.h"
#include "render/geometry.h"
#include "render/hot_spot.h"
#include "render/renderer.h"

namespace {

constexpr const char* kTrailLog = "effects";
// Update gives the atomic's bounding sphere this radius instead of one measured from the vertices.
// It is large because the recorded points lie in world space and may trail far from the sphere's
// centre, which is the parent's present position.
constexpr float kTrailRadius = 300000.0f;
// Bytes a source takes in the record at least (both references 4 bytes).
constexpr std::uint32_t kTrailSourceBytes = 22;


}  // namespace


CTrailNodeFx::~CTrailNodeFx() { FreeSources(); }

// With the count at zero GetSource answers null and the loops over the sources make no pass, so
// later calls do not reach the freed array.
void CTrailNodeFx::FreeSources() {
  FxFreeArray(m_pSources);
  FxFreeArray(m_pPointBuffer);
  m_u32Sources = 0;
}

void CTrailNodeFx::ReleaseData() {
  CNode::ReleaseData();
  FreeSources();
}

// Reads sources in level mode only, freeing an earlier set first so that a second load replaces
// it. A source that fails to read or has bad counts frees the whole set. Each m_pPoints stays null
// until AfterLoad deals out the shared buffer; ResetTrail, Record and Rebuild's sampling skip a
// source in that state.
std::int32_t CTrailNodeFx::Load(CKStream* stream, std::uint32_t mode) {
  if (!CKSceneNodeFx::Load(stream, mode)) return 0;
  if (mode != kModeLevel) return 1;
  FreeSources();
  const std::int32_t at = stream->Tell();
  std::uint32_t count = 0;
  // The count is checked against the bytes left before it sizes an allocation: 2 bone bytes, 4 of
  // colour, 8 of references and 8 of counts make up the 22. The product is taken in 64 bits, since
  // a count of 0x10000000 times 22 would wrap in 32.
  if (!stream->ReadValue(&count) ||
      static_cast<std::uint64_t>(count) * kTrailSourceBytes > static_cast<std::uint64_t>(stream->GetRemaining())) {
    PC_LOG(Error, kTrailLog, "trail record at offset %d: its sources do not fit the record", at);
    return 0;
  }
  m_pSources = FxAllocArray<TrailSource>(count);
  if (count > 0 && m_pSources == nullptr) return 0;
  m_u32Sources = count;
  for (std::uint32_t i = 0; i < count; ++i) {
    TrailSource& source = m_pSources[i];
    source = TrailSource{};
    bool ok = stream->ReadValue(&source.m_u8BoneA) && stream->ReadValue(&source.m_u8BoneB) &&
              stream->Read(source.m_au8Colour, 4) == 4;
    // Hot spots of another kind are refused by the reference reader.
    ok = ok && stream->ReadObjectRef(&source.m_pHotSpotA, kTrailHotSpotType) >= 4 &&
         stream->ReadObjectRef(&source.m_pHotSpotB, kTrailHotSpotType) >= 4;
    ok = ok && stream->ReadValue(&source.m_u32Points) && stream->ReadValue(&source.m_u32Vertices);
    if (!ok) {
      PC_LOG(Error, kTrailLog, "trail record at offset %d: source %u cut off", at, i);
      FreeSources();
      return 0;
    }
    // Record moves N - 1 points, which would wrap at N = 0, and the curve sampler is handed N
    // control points. Half of the vertices go to each edge, so 4 is the smallest count accepted: 3
    // / 2 is 1 and is refused.
    if (source.m_u32Points == 0 || source.m_u32Points > kMaxBezierControlPoints || source.m_u32Vertices / 2 < 2) {
      PC_LOG(Error, kTrailLog, "trail record at offset %d: source %u has %u points and %u vertices", at, i,
             source.m_u32Points, source.m_u32Vertices);
      FreeSources();
      return 0;
    }
  }
  return 1;
}

// Writes the fields in the order Load reads them, so a change to one must be made in the other.
// Histories, flags and live lengths are not saved: a loaded trail starts idle.
std::int32_t CTrailNodeFx::Save(CKStream* stream, std::uint32_t mode) {
  CKSceneNodeFx::Save(stream, mode);
  if (mode != kModeLevel) return 1;
  stream->WriteValue(m_u32Sources);
  for (std::uint32_t i = 0; i < m_u32Sources; ++i) {
    const TrailSource& source = m_pSources[i];
    stream->WriteValue(source.m_u8BoneA);
    stream->WriteValue(source.m_u8BoneB);
    stream->Write(source.m_au8Colour, 4);
    stream->WriteObjectRef(source.m_pHotSpotA);
    stream->WriteObjectRef(source.m_pHotSpotB);
    stream->WriteValue(source.m_u32Points);
    stream->WriteValue(source.m_u32Vertices);
  }
  return 1;
}

std::int32_t CTrailNodeFx::AfterLoad(std::uint32_t mode) {
  CKSceneNodeFx::AfterLoad(mode);
  if (mode != kModeLevel) return 1;
  std::uint64_t points = 0, vertices = 0;
  for (std::uint32_t i = 0; i < m_u32Sources; ++i) {
    points += 2ull * m_pSources[i].m_u32Points;
    vertices += m_pSources[i].m_u32Vertices;
  }
  const GfxAtomic* atomic = FirstAtomic();
  const GfxGeometry* geometry = atomic != nullptr ? atomic->m_pGeometry : nullptr;
  // Rebuild writes one source's vertices after another's without a bounds check of its own, so
  // their sum has to fit the geometry here. Two sources of 40 and 60 vertices need at least 100.
  if (m_u32Sources > 0 && (geometry == nullptr || vertices > static_cast<std::uint64_t>(geometry->m_i32NumVertices))) {
    PC_LOG(Error, kTrailLog, "trail: %llu vertices, its geometry holds %d", static_cast<unsigned long long>(vertices),
           geometry != nullptr ? geometry->m_i32NumVertices : 0);
    return 0;
  }
  if (points > 0x7FFFFFFFull / sizeof(CKVector3)) return 0;
  m_pPointBuffer = FxAllocArray<CKVector3>(static_cast<std::size_t>(points));
  if (points > 0 && m_pPointBuffer == nullptr) return 0;
  CKVector3* next = m_pPointBuffer;
  for (std::uint32_t i = 0; i < m_u32Sources; ++i) {
    // Each source takes 2N points of the shared buffer. With N of 8 and 5, the first slice starts
    // at point 0, the second at 16, and the buffer holds 26.
    m_pSources[i].m_pPoints = next;
    m_pSources[i].m_u8Flags = 0;
    m_pSources[i].m_u8LiveLength = 0;
    next += 2ull * m_pSources[i].m_u32Points;
  }
  return 1;
}

// The node's mode picks where the points come from for all of its sources; mode 3 has no case and
// gives no pair. The outputs count only when the answer is true, as a failed second hot spot can
// leave the first point written.
bool CTrailNodeFx::CurrentPair(const TrailSource& source, CKVector3* a, CKVector3* b) const {
  switch (GetMode()) {
    case kTrailModeBones: {
      if (m_pParent == nullptr || !m_pParent->IsKindOf(CAnimatedNode::kTypeId)) return false;
      const auto* parent = static_cast<const CAnimatedNode*>(m_pParent);
      const std::int32_t bones = parent->GetBoneCount();
      if (source.m_u8BoneA >= bones || source.m_u8BoneB >= bones) return false;
      const CKMatrix* boneA = parent->GetBoneMatrix(source.m_u8BoneA);
      const CKMatrix* boneB = parent->GetBoneMatrix(source.m_u8BoneB);
      if (boneA == nullptr || boneB == nullptr) return false;
      const CKMatrix* world = parent->GetWorldMatrix();
      world->TransformPoints(a, CKVector3::From(&boneA->pos), 1);
      world->TransformPoints(b, CKVector3::From(&boneB->pos), 1);
      return true;
    }
    case kTrailModePoints:
      *a = source.m_PointA;
      *b = source.m_PointB;
      return true;
    case kTrailModeHotSpots:
      // Load accepted only hot spots here.
      return source.m_pHotSpotA != nullptr && source.m_pHotSpotB != nullptr &&
             static_cast<const CSGHotSpot*>(source.m_pHotSpotA)->GetWorldPosition(a) &&
             static_cast<const CSGHotSpot*>(source.m_pHotSpotB)->GetWorldPosition(b);
    default:
      return false;
  }
}

// Flags and live length stay as they are, and the vertices follow at the next Rebuild, which
// Update runs once some source has recorded. Without a current pair the old history is kept.
void CTrailNodeFx::ResetTrail(std::uint32_t index) {
  TrailSource* source = GetSource(index);
  CKVector3 a, b;
  if (source == nullptr || source->m_pPoints == nullptr || !CurrentPair(*source, &a, &b)) return;
  const std::uint32_t n = source->m_u32Points;
  for (std::uint32_t k = 0; k < n; ++k) {
    source->m_pPoints[k] = a;
    source->m_pPoints[n + k] = b;
  }
}

// A source records while its recording flag is set and afterwards until its live length runs out;
// a stopped trail still takes new pairs at its head while its tail collapses. Nothing is shifted
// before CurrentPair has succeeded, so a missing pair leaves both history and live length
// untouched.
bool CTrailNodeFx::Record(TrailSource* source) {
  const bool recording = (source->m_u8Flags & kTrailRecording) != 0;
  if ((!recording && source->m_u8LiveLength == 0) || source->m_pPoints == nullptr) return false;
  CKVector3 a, b;
  // A source without a pair (a bone the parent lacks) records nothing.
  if (!CurrentPair(*source, &a, &b)) return false;
  const std::uint32_t n = source->m_u32Points;
  CKVector3* edgeA = source->m_pPoints;
  CKVector3* edgeB = source->m_pPoints + n;
  // Both edges move one slot towards the old end and drop their oldest point. The ranges overlap,
  // which memmove allows and memcpy does not; with N = 1 no bytes move.
  std::memmove(edgeA + 1, edgeA, sizeof(CKVector3) * (n - 1));
  std::memmove(edgeB + 1, edgeB, sizeof(CKVector3) * (n - 1));
  edgeA[0] = a;
  edgeB[0] = b;
  if (!recording) {
    // Stopped: the tail shrinks by one slot per rebuild.
    const std::uint32_t c = source->m_u8LiveLength < n ? source->m_u8LiveLength : n;
    // With N = 5 and a live length of 3, slots 3 and 4 copy slot 2 and the length becomes 2; next
    // time slots 2 to 4 copy slot 1. The early return above keeps c at 1 or more here. A length of
    // N or more collapses nothing until it falls below N.
    for (std::uint32_t k = c; k < n; ++k) {
      edgeA[k] = edgeA[c - 1];
      edgeB[k] = edgeB[c - 1];
    }
    --source->m_u8LiveLength;
  }
  return true;
}

void CTrailNodeFx::Rebuild(GfxAtomic* atomic) {
  GfxGeometry* geometry = atomic->m_pGeometry;
  bool colours = false;
  for (std::uint32_t i = 0; i < m_u32Sources; ++i) colours = colours || (m_pSources[i].m_u8Flags & kTrailColourChanged) != 0;
  // The lock has to name what will be written, so prelit colours are included only when at least
  // one source has a new colour.
  GfxGeometryLock(geometry, kGfxGeometryLockVertices | (colours ? kGfxGeometryLockPrelight : 0u));
  GfxMorphTarget* target = GfxGeometryGetMorphTarget(geometry, 0);
  std::uint32_t first = 0;
  for (std::uint32_t i = 0; i < m_u32Sources; ++i) {
    TrailSource& source = m_pSources[i];
    const std::uint32_t half = source.m_u32Vertices / 2;
    GfxV3d* vertices = target->m_pVerts != nullptr ? target->m_pVerts + first : nullptr;
    // The flag is cleared only once the colours are written; a geometry without prelit colours
    // leaves it set.
    if ((source.m_u8Flags & kTrailColourChanged) != 0 && geometry->m_pPreLitColours != nullptr) {
      GfxRGBA colour;
      std::memcpy(&colour, source.m_au8Colour, 4);
      for (std::uint32_t v = 0; v < source.m_u32Vertices; ++v) geometry->m_pPreLitColours[first + v] = colour;
      source.m_u8Flags &= static_cast<std::uint8_t>(~kTrailColourChanged);
    }
    // Advanced before the skip below, so a source without points keeps its share of the vertices
    // and the next source still writes to its own.
    first += source.m_u32Vertices;
    if (vertices == nullptr || source.m_pPoints == nullptr) continue;
    const std::uint32_t n = source.m_u32Points;
    for (std::uint32_t edge = 0; edge < 2; ++edge) {
      const CKVector3* points = source.m_pPoints + edge * n;
      GfxV3d* out = vertices + edge * half;
      // The N points are the control points of one curve, sampled at half places. A live length of
      // 0 puts the edge's vertices on its newest point instead, recording or not.
      if (source.m_u8LiveLength != 0) {
        SampleBezierCurve(n, &points[0].x, half, &out[0].x);
      } else {
        for (std::uint32_t v = 0; v < half; ++v) out[v] = points[0];
      }
    }
  }
  GfxGeometryUnlock(geometry);
  if (m_pRenderables != nullptr) m_pRenderables->BuildMeshes();
}

// A frozen node or a clock that does not run returns before UpdateChildren, so the children are
// not updated either.
void CTrailNodeFx::Update(CRenderPass** passes, CKClock* clock, GfxCamera* camera, std::uint32_t reserved1,
                          std::uint32_t reserved2) {
  (void)reserved1; (void)reserved2;
  if (IsFrozen() || ClockMode(clock) != kClockRunning) return;
  bool changed = false;
  // Record stands first in the expression: with changed first, the short circuit would skip the
  // sources after the first one that recorded.
  for (std::uint32_t i = 0; i < m_u32Sources; ++i) changed = Record(&m_pSources[i]) || changed;
  GfxAtomic* atomic = FirstAtomic();
  if (atomic != nullptr && atomic->m_pGeometry != nullptr) {
    if (changed) Rebuild(atomic);
    const CKVector3* centre = m_pParent != nullptr ? m_pParent->GetWorldPosition() : GetWorldPosition();
    // The sphere is given here: it must not be taken back from the mesh's
    // own (made when every vertex sat at the origin); only its world copy is
    // brought up to date.
    atomic->m_BoundingSphere = GfxSphere{*centre, kTrailRadius};
    atomic->m_Interpolator.m_i32Flags &= ~kGfxInterpolatorDirtySphere;
    atomic->m_Object.m_Header.m_u8PrivateFlags =
        static_cast<std::uint8_t>(atomic->m_Object.m_Header.m_u8PrivateFlags | kGfxAtomicPrivateWorldBoundDirty);
  }
  // The ribbon's vertices are world positions.
  if (m_pFrame != nullptr) {
    // The points were brought into world space when they were recorded, so any world matrix but
    // the identity would move them a second time.
    MatrixSetIdentity(const_cast<CKMatrix*>(GetWorldMatrix()));
    m_pFrame->m_Header.m_u8PrivateFlags = static_cast<std::uint8_t>(m_pFrame->m_Header.m_u8PrivateFlags & ~0x04u);
  }
  if (changed && Render(passes, clock, camera) == 1) m_u16FrameStamp = GetRenderFrameStamp();
  UpdateChildren(passes, clock, camera);
}
