/*
 * Draws a trail of two ribbons that follow edge points supplied from outside, and fades it out
 * after a stop. Each ribbon is a chain of point pairs, newest first, with row 0 and row 1 as its
 * two edges. Each frame Update lets Emit add to or slide the chains, Shape widens them and pushes
 * them apart, and WriteVertices samples each row as a Bezier curve into the mesh. AfterLoad checks
 * the sizes once and sets the drawable flag, on which the later steps rely for their divisions and
 * array bounds. Stop only begins the fade; FinishFade makes the node idle.
 */
#include "fx/hedge_hop_trail.h"

#include <cmath>
#include <cstring>

#include "core/game/saving_manager.h"
#include "core/io/stream.h"
#include "core/runtime/utils.h"
#include "gfx/world/atomic.h"
#include "gfx/world/geometry.h"
#include "gfx/world/material.h"
#include "platform/os/log.h"
#include "render/geometry.h"
#include "render/material.h"
#include "render/node_fx.h"
#include "render/sg_node.h"

namespace {

constexpr const char* kHedgeHopLog = "fx";
constexpr std::uint32_t kHedgeHopLockFading = 0x0A;
constexpr std::uint32_t kHedgeHopLockEmitting = 0x1A;

// Null when the geometry or its atomic is missing, so callers can pass on whatever FirstGeometry
// gave them.
GfxGeometry* HedgeHopMesh(CGeometry* geometry) {
  GfxAtomic* atomic = geometry != nullptr ? geometry->GetAtomic() : nullptr;
  return atomic != nullptr ? atomic->m_pGeometry : nullptr;
}
GfxV3d* HedgeHopVertices(GfxGeometry* mesh) {
  if (mesh == nullptr || mesh->m_i32NumMorphTargets < 1) return nullptr;
  return GfxGeometryGetMorphTarget(mesh, 0)->m_pVerts;
}
CKVector3 HedgeHopSub(const CKVector3& a, const CKVector3& b) { return CKVector3(a.x - b.x, a.y - b.y, a.z - b.z); }
// a + s u
CKVector3 HedgeHopAdd(const CKVector3& a, const CKVector3& u, float s) {
  return CKVector3(a.x + s * u.x, a.y + s * u.y, a.z + s * u.z);
}

}  // namespace

// ---------------------------------------------------------------- data

std::uint32_t CKHedgeHopTrailFxData::GetNodeType() { return CKHedgeHopTrailNodeFx::kTypeId; }

// The record's order differs from the fields' order.
#define HEDGE_HOP_RECORD_FIELDS(X)                                                                            \
  X(m_fSpareA) X(m_fWidthGrowth) X(m_fSegmentLength) X(m_fSeparationStart) X(m_fWidthStart) X(m_fWidthDecay) \
      X(m_fFadeSpeed) X(m_fSeparationLimit) X(m_fRepulsionSpeed) X(m_fSpareB) X(m_fSpareC)                   \
          X(m_fSeparationGrowth) X(m_fWidthFloor)

std::int32_t CKHedgeHopTrailFxData::Load(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  if (!LoadBase(stream, mode)) return 0;
  bool ok = true;
// A read runs only if all before it succeeded, so after a cut the remaining fields keep their old
// values. Load and Save expand the same field list, which keeps their order equal.
#define HEDGE_HOP_READ(field) ok = ok && stream->ReadValue(&field);
  HEDGE_HOP_RECORD_FIELDS(HEDGE_HOP_READ)
#undef HEDGE_HOP_READ
  if (!ok) {
    PC_LOG(Error, kHedgeHopLog, "hedge-hop trail data record cut off (offset %d)", stream->Tell());
    return 0;
  }
  return 1;
}

std::int32_t CKHedgeHopTrailFxData::Save(CKStream* stream, std::uint32_t mode) {
  SaveBase(stream, mode);
  if (mode != kModeLevel) return 1;
#define HEDGE_HOP_WRITE(field) stream->WriteValue(field);
  HEDGE_HOP_RECORD_FIELDS(HEDGE_HOP_WRITE)
#undef HEDGE_HOP_WRITE
  return 1;
}

#undef HEDGE_HOP_RECORD_FIELDS

// ---------------------------------------------------------------- node

std::int32_t CKHedgeHopTrailNodeFx::Load(CKStream* stream, std::uint32_t mode) {
  if (!CKNode3dFx::Load(stream, mode)) return 0;
  if (mode != kModeLevel) return 1;
  if (!stream->ReadValue(&m_u32VertexCount) || !stream->ReadValue(&m_u32Points)) {
    PC_LOG(Error, kHedgeHopLog, "hedge-hop trail node record cut off (offset %d)", stream->Tell());
    // Zero counts make AfterLoad reject the node, so a half-read record never draws.
    m_u32VertexCount = m_u32Points = 0;
    return 0;
  }
  return 1;
}

std::int32_t CKHedgeHopTrailNodeFx::Save(CKStream* stream, std::uint32_t mode) {
  CKNode3dFx::Save(stream, mode);
  if (mode == kModeLevel) {
    stream->WriteValue(m_u32VertexCount);
    stream->WriteValue(m_u32Points);
  }
  return 1;
}

std::int32_t CKHedgeHopTrailNodeFx::Reset(std::uint32_t mode) {
  AddToSaveList(this);
  return CKNode3dFx::Reset(mode);
}

CGeometry* CKHedgeHopTrailNodeFx::FirstGeometry() const {
  return m_pSceneObject != nullptr && m_pSceneObject->IsKindOf(CNode::kTypeId)
             ? static_cast<CNode*>(m_pSceneObject)->GetRenderables()
             : nullptr;
}

std::int32_t CKHedgeHopTrailNodeFx::AfterLoad(std::uint32_t mode) {
  (void)mode;
  // The identity stays in place when there is no material or it has no matrix of its own.
  MatrixSetIdentity(&m_UVTransform);
  CGeometry* geometry = FirstGeometry();
  if (geometry != nullptr && geometry->GetMaterial() != nullptr)
    if (const GfxMatrix* uv = geometry->GetMaterial()->GetUVTransformMatrix()) std::memcpy(&m_UVTransform, uv, 64);
  m_Buffer.clear();
  m_Samples.clear();
  m_bDrawable = false;
  const std::uint32_t n = m_u32Points;
  // Each ribbon's vertices are split evenly between its two rows, so 20 vertices give 10 samples a
  // row.
  const std::uint32_t samples = m_u32VertexCount / 2;
  GfxGeometry* mesh = HedgeHopMesh(geometry);
  // Two ribbons of vertex count vertices each, in 64 bits.
  const std::uint64_t needed = 2ull * m_u32VertexCount;
  // The lower bound also protects Emit, which divides by the point count less one.
  if (n < 2 || n > kMaxBezierControlPoints) {
    PC_LOG(Warn, kHedgeHopLog, "hedge-hop trail of %u points (2 to %u); it never draws", n, kMaxBezierControlPoints);
  } else if (samples < 2) {
    PC_LOG(Warn, kHedgeHopLog, "hedge-hop trail of %u vertices a ribbon, 4 needed; it never draws", m_u32VertexCount);
  } else if (HedgeHopVertices(mesh) == nullptr || static_cast<std::uint64_t>(mesh->m_i32NumVertices) < needed) {
    PC_LOG(Warn, kHedgeHopLog, "hedge-hop trail geometry holds %d vertices, %llu needed; it never draws",
           mesh != nullptr ? mesh->m_i32NumVertices : 0, static_cast<unsigned long long>(needed));
  } else {
    // points x 48 bytes: both rows of both ribbons.
    m_Buffer.assign(static_cast<std::size_t>(n) * 4, CKVector3(0.0f, 0.0f, 0.0f));
    // Three floats for each sample of one row; the four rows use this buffer in turn. With 6
    // points and 20 vertices a ribbon there are 24 control points, 30 floats here and 40 mesh
    // vertices.
    m_Samples.resize(static_cast<std::size_t>(samples) * 3);
    m_bDrawable = true;
  }
  return 1;
}

void CKHedgeHopTrailNodeFx::ReleaseData() {
  m_Buffer.clear();
  // Clearing alone keeps the capacity; this asks for the memory to be given back.
  m_Buffer.shrink_to_fit();
  m_Samples.clear();
  m_Samples.shrink_to_fit();
  m_bDrawable = false;
  m_pData = nullptr;
  CKNode3dFx::ReleaseData();
}

void CKHedgeHopTrailNodeFx::SetData(CKFxData* data) {
  // Data of another kind counts as none, which Update and Stop both test for.
  m_pData = data != nullptr && data->IsKindOf(CKHedgeHopTrailFxData::kTypeId)
                ? static_cast<CKHedgeHopTrailFxData*>(data)
                : nullptr;
}

// The two points go to row 0 and row 1 of the ribbon's head; ribbon 1 uses slots 2 and 3. Emit
// reads them each frame, so they have to be set before Update for the trail to follow.
void CKHedgeHopTrailNodeFx::SetEdgePoints(std::uint32_t ribbon, const CKVector3& a, const CKVector3& b) {
  if (ribbon >= 2) return;
  m_aEdges[ribbon * 2] = a;
  m_aEdges[ribbon * 2 + 1] = b;
}

void CKHedgeHopTrailNodeFx::Start() {
  m_u8Flags = static_cast<std::uint8_t>(m_u8Flags & ~kFlagIdle);
  Show();
  m_u8State = kEmitting;
  // The chains grow again from their heads. Starting during a fade also cancels it, as the state
  // above is replaced.
  m_ai32Count[0] = m_ai32Count[1] = 0;
  // The last fade left the vertex alpha at 0, so both the geometry's and the vertices' alpha go
  // back to full here.
  SetFxGeometryAlpha(FirstGeometry(), 255);
  if (m_bDrawable)
    if (GfxGeometry* mesh = HedgeHopMesh(FirstGeometry()); mesh != nullptr && mesh->m_pPreLitColours != nullptr)
      for (std::int32_t i = 0; i < mesh->m_i32NumVertices; ++i) mesh->m_pPreLitColours[i].m_u8Alpha = 255;
}

void CKHedgeHopTrailNodeFx::Stop() {
  // The trail fades out: the update's fade step ends it.
  if ((m_u8Flags & kFlagIdle) != 0) return;
  // Emission ends but the node stays busy. Update returns early without a drawable mesh or data
  // and would never reach the fade step, so that case finishes at once.
  m_u8State = kFading;
  // Nothing drawn, nothing to fade.
  if (!m_bDrawable || m_pData == nullptr) FinishFade();
}

void CKHedgeHopTrailNodeFx::FinishFade() {
  m_u8State = 0;
  m_u8Flags = static_cast<std::uint8_t>(m_u8Flags | kFlagIdle);
  Hide();
  CGeometry* geometry = FirstGeometry();
  if (geometry != nullptr) {
    // Undoes what fading changed on the geometry, so the next start finds it opaque.
    geometry->SetColour(geometry->GetColour() | 0xFF000000u);
    if ((geometry->m_u32RenderFlags & kGeometryTranslucent) != 0) CGeometry::SetTranslucent(geometry, false);
  }
}

// The count runs from 0 to the point count plus one, and that last value means the chain is full.
// Until then the head pair follows the edges, and a new pair is added once it is far enough from
// the pair behind. From then on the chain slides instead of growing.
void CKHedgeHopTrailNodeFx::Emit(std::uint32_t j) {
  const std::uint32_t n = m_u32Points;
  std::int32_t& c = m_ai32Count[j];
  if (c <= static_cast<std::int32_t>(n)) {
    const float d = Vec3Distance(&Point(j, 0, 0), &Point(j, 0, 1));
    // The full length is shared out over the gaps between points: a length of 8 with 5 points adds
    // a pair every 2 units.
    if (d < m_pData->m_fSegmentLength / static_cast<float>(n - 1)) {
      Point(j, 0, 0) = m_aEdges[j * 2];
      Point(j, 1, 0) = m_aEdges[j * 2 + 1];
    } else {
      ++c;
      if (c <= static_cast<std::int32_t>(n)) {
        // Copies from the tail towards the head so that no pair is overwritten before it has been
        // moved on.
        for (std::uint32_t row = 0; row < 2; ++row)
          for (std::uint32_t i = n - 1; i > 0; --i) Point(j, row, i) = Point(j, row, i - 1);
        Point(j, 0, 0) = m_aEdges[j * 2];
        Point(j, 1, 0) = m_aEdges[j * 2 + 1];
      }
    }
  }
  if (c > static_cast<std::int32_t>(n)) Slide(j);
}

// Pulls a full chain along by the distance its head has moved. Each pair moves that far towards
// where the pair ahead was, so the trail follows the path. Both rows get the same shift, which
// keeps the width.
void CKHedgeHopTrailNodeFx::Slide(std::uint32_t j) {
  const std::uint32_t n = m_u32Points;
  // The distance and the first direction need the old head, so they are taken before it is
  // replaced.
  const float m = Vec3Distance(&m_aEdges[j * 2], &Point(j, 0, 0));
  CKVector3 u = HedgeHopSub(Point(j, 0, 0), Point(j, 0, 1));
  NormalizeVector3(&u);
  Point(j, 0, 0) = m_aEdges[j * 2];
  Point(j, 1, 0) = m_aEdges[j * 2 + 1];
  for (std::uint32_t k = 1; k < n; ++k) {
    Point(j, 0, k) = HedgeHopAdd(Point(j, 0, k), u, m);
    Point(j, 1, k) = HedgeHopAdd(Point(j, 1, k), u, m);
    if (k + 1 < n) {
      CKVector3 next = HedgeHopSub(Point(j, 0, k), Point(j, 0, k + 1));
      // Two coinciding points give no direction, so the last valid one is kept.
      if (NormalizeVector3(&next) != 0.0f) u = next;
    }
  }
}

// Runs while fading too, so the ribbons keep widening and drifting apart after emission has ended.
void CKHedgeHopTrailNodeFx::Shape(float dt) {
  const std::uint32_t n = m_u32Points;
  const CKHedgeHopTrailFxData& data = *m_pData;
  for (std::uint32_t j = 0; j < 2; ++j) {
    // In use: the head and the c points added behind it. (Counting the head
    // out would lay point 1 onto the head, and the chain could never grow.)
    const std::uint32_t c = m_ai32Count[j] <= 0 ? 0u : static_cast<std::uint32_t>(m_ai32Count[j]);
    const std::uint32_t used = c == 0 ? 0u : (c < n ? c + 1 : n);
    float limit = data.m_fWidthStart;
    // Goes from the oldest pair in use to the head, so the width limit is largest at the tail.
    // With a start of 2, a decay of 10 and a floor of 1.7 the limits are 2, 1.8 and 1.7.
    for (std::uint32_t i = used; i-- > 0;) {
      const CKVector3& a = Point(j, 0, i);
      CKVector3 across = HedgeHopSub(Point(j, 1, i), a);
      const float length = NormalizeVector3(&across);
      float w = length + data.m_fWidthGrowth * dt;
      if (w > limit) w = limit;
      // Row 0 stays put and row 1 is set at the new width along the old direction.
      Point(j, 1, i) = HedgeHopAdd(a, across, w);
      limit = limit * (1.0f - data.m_fWidthDecay / 100.0f);
      if (limit < data.m_fWidthFloor) limit = data.m_fWidthFloor;
    }
    // The unused rest sits on the last pair in use, so the curve ends there.
    if (used > 0)
      for (std::uint32_t i = used; i < n; ++i) {
        Point(j, 0, i) = Point(j, 0, used - 1);
        Point(j, 1, i) = Point(j, 1, used - 1);
      }
  }
  // The ribbons repel where closer than the separation of their index.
  float separation = data.m_fSeparationStart;
  // Each ribbon takes half the movement, so the gap opens by the full speed: with dt 0.02 and
  // speed 3 each side moves 0.03 and the gap grows by 0.06.
  const float push = dt * data.m_fRepulsionSpeed / 2.0f;
  for (std::uint32_t i = 0; i < n; ++i) {
    const float limit = separation < data.m_fSeparationLimit ? separation : data.m_fSeparationLimit;
    CKVector3 apart = HedgeHopSub(Point(1, 0, i), Point(0, 0, i));
    const float s = NormalizeVector3(&apart);
    if (s < limit) {
      // Both rows move together, so the push leaves the ribbon's width alone.
      for (std::uint32_t row = 0; row < 2; ++row) {
        Point(0, row, i) = HedgeHopAdd(Point(0, row, i), apart, -push);
        Point(1, row, i) = HedgeHopAdd(Point(1, row, i), apart, push);
      }
    }
    // The wanted gap grows along the trail: from 1 with a growth of 10 it is 1, 1.1, 1.21, until
    // the limit caps it.
    separation *= 1.0f + data.m_fSeparationGrowth / 100.0f;
  }
}

void CKHedgeHopTrailNodeFx::WriteVertices(float dt) {
  GfxGeometry* mesh = HedgeHopMesh(FirstGeometry());
  GfxV3d* vertices = HedgeHopVertices(mesh);
  if (vertices == nullptr) return;
  const bool fading = (m_u8State & kFading) != 0;
  GfxGeometryLock(mesh, fading ? kHedgeHopLockFading : kHedgeHopLockEmitting);
  const std::uint32_t n = m_u32Points;
  const std::uint32_t half = m_u32VertexCount / 2;
  for (std::uint32_t j = 0; j < 2; ++j)
    for (std::uint32_t row = 0; row < 2; ++row) {
      // A row that cannot be sampled keeps its previous vertices.
      if (!SampleBezierCurve(n, &Point(j, row, 0).x, half, m_Samples.data())) continue;
      // Ribbon 1 follows ribbon 0, and row 1 follows row 0 within each. With 20 vertices a ribbon
      // the four rows start at 0, 10, 20 and 30.
      GfxV3d* out = vertices + j * m_u32VertexCount + row * half;
      for (std::uint32_t s = 0; s < half; ++s)
        out[s] = GfxV3d{m_Samples[3 * s], m_Samples[3 * s + 1], m_Samples[3 * s + 2]};
    }
  bool faded = false;
  if (fading && mesh->m_pPreLitColours != nullptr) {
    // Alpha falls in whole steps and the fraction is dropped: a speed of 200 with dt 0.016 gives
    // 3.2, so 3 a frame and 85 frames from 255 to 0.
    const float drop = m_pData->m_fFadeSpeed * dt;
    // A NaN or negative fade speed drops nothing; a huge one everything.
    const std::int32_t step = drop >= 255.0f ? 255 : (drop >= 1.0f ? static_cast<std::int32_t>(drop) : 0);
    faded = true;
    for (std::uint32_t v = 0; v < 2 * m_u32VertexCount; ++v) {
      std::uint8_t& alpha = mesh->m_pPreLitColours[v].m_u8Alpha;
      alpha = static_cast<std::uint8_t>(alpha > step ? alpha - step : 0);
      // The fade is over only when every vertex has reached 0.
      faded = faded && alpha == 0;
    }
  } else if (fading) {
    faded = true;  // nothing to fade
  }
  GfxGeometryUnlock(mesh);
  if (CGeometry* geometry = FirstGeometry()) geometry->BuildMeshes();
  // Comes last, after the mesh is unlocked and rebuilt, because it hides the node and changes the
  // geometry's colour and flags.
  if (faded) FinishFade();
}

void CKHedgeHopTrailNodeFx::UpdateBounds() {
  CGeometry* geometry = FirstGeometry();
  GfxAtomic* atomic = geometry != nullptr ? geometry->GetAtomic() : nullptr;
  // An atomic can only have come from a non-null scene object, so the pointer needs no test of its
  // own here.
  if (atomic == nullptr || !m_pSceneObject->IsKindOf(CSGMovable::kTypeId)) return;
  if ((atomic->m_Interpolator.m_i32Flags & kGfxInterpolatorDirtySphere) != 0) GfxAtomicResyncMorphSphere(atomic);
  const CKMatrix* world = static_cast<CSGMovable*>(m_pSceneObject)->GetWorldMatrix();
  const GfxV3d centre = world != nullptr ? world->pos : GfxV3d{0.0f, 0.0f, 0.0f};
  // The vertices move each frame, so no fitted sphere is kept; a fixed radius around the node's
  // position takes its place. The dirty flag is cleared after it so that the sphere is not marked
  // for another resync.
  atomic->m_BoundingSphere = GfxSphere{centre, kNeverCulled};
  atomic->m_Interpolator.m_i32Flags &= ~kGfxInterpolatorDirtySphere;
  atomic->m_Object.m_Header.m_u8PrivateFlags =
      static_cast<std::uint8_t>(atomic->m_Object.m_Header.m_u8PrivateFlags | kGfxAtomicPrivateWorldBoundDirty);
}

void CKHedgeHopTrailNodeFx::Update(CKClock* frame) {
  // Without data no step runs at all, so the data has to stay set until a fade has ended.
  if (!m_bDrawable || m_pData == nullptr) return;
  const float dt = CKSceneNodeFx::ScaledStep(frame);
  // Emission comes before shaping, so that new or shifted pairs get their width and spacing before
  // they are drawn in the same frame.
  if ((m_u8State & kEmitting) != 0) {
    Emit(0);
    Emit(1);
  }
  if ((m_u8State & (kEmitting | kFading)) != 0) {
    Shape(dt);
    WriteVertices(dt);
  }
  UpdateBounds();
}
