/*
 * Draws the renderables hung on scene nodes and decides which of them, and which subtrees, are
 * reached. Load reads the head of a geometry chain, and AfterLoad makes that chain finite and
 * links its atomics to the node's frame, so it must run before the first Update. Update stops at a
 * frozen node; otherwise it calls Render for the node's own chain and then goes on to the
 * children. The sector, background and zone nodes build on this: one adds sector fields, one swaps
 * the camera, and one freezes itself while the camera is outside its zones.
 */
#include "render/sg_node.h"

#include "core/math/math.h"
#include "core/io/stream.h"
#include "core/objects/yellow_pages.h"
#include "game/enemies/multi_geometry_basic.h"
#include "gfx/core/camera.h"
#include "gfx/core/frame.h"
#include "gfx/world/atomic.h"
#include "platform/os/log.h"
#include "render/background_manager.h"
#include "render/geometry.h"
#include "render/renderer.h"
#include "render/viewport.h"

namespace {

constexpr const char* kNodeLog = "scene";

void ClearObjectsBit(GfxFrame* frame) {
  if (frame) frame->m_Header.m_u8PrivateFlags = static_cast<std::uint8_t>(frame->m_Header.m_u8PrivateFlags & ~kGfxFrameObjectsDirty);
}

bool InFrustum(const GfxCamera* camera, const GfxSphere* sphere) {
  // Without a camera there is no frustum to leave.
  return !camera || GfxCameraFrustumTestSphere(camera, sphere) != 0;
}

// Ends a renderable chain that comes back to one of its own geometries, so
// that every walk over it ends.
void CutRenderableCycle(CGeometry* first) {
  // Two walkers, one at double speed, meet only if the chain loops. For A, B, C and back to B they
  // meet at C; restarting one at A and stepping both singly brings them together at B, the first
  // repeated geometry. The last loop finds C, whose link to B is cut, leaving A, B, C.
  CGeometry* slow = first;
  CGeometry* fast = first;
  while (fast && fast->GetNextInNode()) {
    slow = slow->GetNextInNode();
    fast = fast->GetNextInNode()->GetNextInNode();
    if (slow == fast) break;
  }
  // An empty chain, or one that ends, leaves here untouched.
  if (!fast || !fast->GetNextInNode()) return;
  slow = first;
  while (slow != fast) {
    slow = slow->GetNextInNode();
    fast = fast->GetNextInNode();
  }
  CGeometry* last = slow;
  while (last->GetNextInNode() != slow) last = last->GetNextInNode();
  last->m_pExtraRef = nullptr;
  os::LogWrite(os::LogLevel::Error, kNodeLog, "scene node: renderable chain cut at its first repeated geometry");
}

CKViewport* NodeViewport() { return g_pYellowPages ? g_pYellowPages->m_pViewport : nullptr; }

}  // namespace

void CNode::ReleaseData() {
  // Only the head pointer is dropped; the geometries are not freed here.
  m_pRenderables = nullptr;
  CSGBranch::ReleaseData();
}

std::int32_t CNode::Load(CKStream* stream, std::uint32_t mode) {
  if (!CSGBranch::Load(stream, mode)) return 0;
  if (stream->ReadObjectRef(&m_pRenderables) < 4 || !stream->ReadValue(&m_fCullDistanceSq)) {
    os::LogWrite(os::LogLevel::Error, kNodeLog, "scene node record: the stream ends in the renderables (offset %d)",
                 stream->Tell());
    return 0;
  }
  return 1;
}

std::int32_t CNode::AfterLoad(std::uint32_t mode) {
  CSGBranch::AfterLoad(mode);
  // Must precede the walk below, which would never end on a looping chain. It also runs for a node
  // without a frame, since Render walks the chain too.
  CutRenderableCycle(m_pRenderables);
  if (!m_pFrame) return 1;
  CKUpdateAndExtractLock lock;
  for (CGeometry* renderable = m_pRenderables; renderable; renderable = renderable->GetNextInNode()) {
    GfxAtomic* atomic = renderable->GetAtomic();
    if (!atomic) continue;
    // Linked by hand: the frame module's own attach would mark the frame and
    // may queue it in the engine's dirty list, which the main thread owns.
    if (GfxObjectGetFrame(&atomic->m_Object)) GfxLinkRemove(&atomic->m_Object.m_InFrame);
    // Parent and list link change together: the parent is how the test above knows that the atomic
    // already sits in a frame's list. Running this again therefore relinks an atomic instead of
    // inserting it twice.
    atomic->m_Object.m_Header.m_pParent = m_pFrame;
    GfxLinkInsertFront(&m_pFrame->m_Objects, &atomic->m_Object.m_InFrame);
    atomic->m_Object.m_Header.m_u8PrivateFlags |= kGfxAtomicPrivateWorldBoundDirty;
  }
  return 1;
}

void CNode::Update(CRenderPass** passes, CKClock* clock, GfxCamera* camera, std::uint32_t reserved1,
                   std::uint32_t reserved2) {
  (void)reserved1; (void)reserved2;
  if (IsFrozen()) return;
  // The stamp moves only when something was drawn, but the children are updated either way, as
  // they are culled on their own.
  if (Render(passes, clock, camera) == 1) m_u16FrameStamp = GetRenderFrameStamp();
  UpdateChildren(passes, clock, camera);
}

std::uint8_t CNode::Render(CRenderPass** passes, CKClock* clock, GfxCamera* camera) {
  const std::uint32_t mode = GetCullingMode();
  // In this mode none of the node's own renderables are drawn; Update still visits the children.
  if (mode == kCullNever) return 0;
  const std::uint32_t distanceCull = static_cast<std::uint32_t>(IsDistanceCulled());
  bool drawn = false;
  if (mode == kCullStatic) {
    // Static geometry: the world spheres are computed on the first use since
    // loading only; afterwards the spheres stored in the atomics are tested.
    if (m_u16FrameStamp == 0) {
      // Marks the spheres as computed even if nothing passes the frustum test. Update stamps only
      // drawn nodes, so without this a node out of view would recompute them every frame.
      m_u16FrameStamp = 0xFFFF;
      for (CGeometry* renderable = m_pRenderables; renderable; renderable = renderable->GetNextInNode())
        if (renderable->GetAtomic()) renderable->GetWorldBoundingSphere(this);
      ClearObjectsBit(m_pFrame);
    }
    for (CGeometry* renderable = m_pRenderables; renderable; renderable = renderable->GetNextInNode()) {
      const GfxAtomic* atomic = renderable->GetAtomic();
      if (!atomic || !InFrustum(camera, &atomic->m_WorldBoundingSphere)) continue;
      renderable->Update(passes, clock, camera, distanceCull, m_fCullDistanceSq);
      drawn = true;
    }
    return drawn ? 1 : 0;
  }
  for (CGeometry* renderable = m_pRenderables; renderable; renderable = renderable->GetNextInNode()) {
    if (!renderable->GetAtomic()) continue;
    // Asked for in each remaining mode, though only kCullFrustum tests it, so no atomic has been
    // passed over when the objects bit is cleared below.
    const GfxSphere* sphere = renderable->GetWorldBoundingSphere(this);
    if (mode == kCullFrustum && (!sphere || !InFrustum(camera, sphere))) continue;
    // A renderable that then skips itself by distance still counts as drawn.
    renderable->Update(passes, clock, camera, distanceCull, m_fCullDistanceSq);
    drawn = true;
  }
  ClearObjectsBit(m_pFrame);
  return drawn ? 1 : 0;
}

void CNode::EnableDistanceCull(std::uint8_t value) {
  m_u32Flags = value ? (m_u32Flags | kSGFlagDistanceEnabled) : (m_u32Flags & ~kSGFlagDistanceEnabled);
  // Switching off also forgets the distance: a stored 400, meaning 20 units, becomes 1. Switching
  // on again does not bring it back.
  if (value == 0) {
    m_u32Flags &= ~kSGFlagDistanceConfigured;
    m_fCullDistanceSq = 1.0f;
  }
}

void CNode::SetCullingDisabled(std::uint8_t value) {
  const std::uint32_t bit = value ? 1u : 0u;
  // An unchanged state returns early, so a repeated call does not wipe a distance cull set since.
  // Turning culling back on does not restore the distance cull either.
  if (((m_u32Flags & kSGFlagCullDisabled) != 0) == (bit != 0)) return;
  m_u32Flags = bit ? (m_u32Flags | kSGFlagCullDisabled) : (m_u32Flags & ~kSGFlagCullDisabled);
  if (bit) EnableDistanceCull(0);
}

std::int32_t CSGSectorRoot::Load(CKStream* stream, std::uint32_t mode) {
  if (!CNode::Load(stream, mode)) return 0;
  if (mode != kModeLevel) return 1;
  std::uint32_t index = 0;
  if (!stream->ReadValue(&index) || stream->ReadObjectRef(&m_pSectorData) < 4) {
    os::LogWrite(os::LogLevel::Error, kNodeLog, "sector root record: the stream ends in the sector fields (offset %d)",
                 stream->Tell());
    return 0;
  }
  // Stored only after both reads succeed. The word is read unsigned and kept signed, so 0xFFFFFFFF
  // becomes -1.
  m_i32SectorIndex = static_cast<std::int32_t>(index);
  return 1;
}

void CSGBkgRootNode::Update(CRenderPass** passes, CKClock* clock, GfxCamera* camera, std::uint32_t reserved1,
                            std::uint32_t reserved2) {
  (void)reserved1; (void)reserved2;
  const CKViewport* viewport = NodeViewport();
  // The chosen camera also reaches the children, since CNode::Update hands on the one it is given.
  CNode::Update(passes, clock, viewport && viewport->m_pBackgroundCamera ? viewport->m_pBackgroundCamera : camera, 0,
                0);
}

CZoneNode::~CZoneNode() { FreeZones(); }

void CZoneNode::FreeZones() {
  // Frees the array, not the zones in it. The null test and the reset let the destructor run this
  // again after ReleaseData.
  if (m_ppZones) FreeMemory(m_ppZones);
  m_ppZones = nullptr;
  m_u32ZoneCount = 0;
}

void CZoneNode::ReleaseData() {
  CNode::ReleaseData();
  FreeZones();
}

std::int32_t CZoneNode::Reset(std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  for (std::uint32_t i = 0; i < m_u32ZoneCount; ++i)
    if (m_ppZones[i]) m_ppZones[i]->Reset(kModeLevel);
  return 1;
}

std::int32_t CZoneNode::Save(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  if (!stream->WriteValue(m_u32ZoneCount)) return 0;
  for (std::uint32_t i = 0; i < m_u32ZoneCount; ++i)
    if (stream->WriteObjectRef(m_ppZones[i]) < 4) return 0;
  return 1;
}

std::int32_t CZoneNode::Load(CKStream* stream, std::uint32_t mode) {
  if (!CNode::Load(stream, mode)) return 0;
  if (mode != kModeLevel) return 1;
  std::uint8_t showBackground = 0;
  std::uint32_t count = 0;
  if (!stream->ReadValue(&showBackground) || !stream->ReadCount(&count, 4)) {
    os::LogWrite(os::LogLevel::Error, kNodeLog, "zone node record: bad zone count (offset %d)", stream->Tell());
    return 0;
  }
  // Only bit 0 of the byte counts, moved to bit 12: 1 or 3 gives 0x1000, 2 gives 0. The old flag
  // is cleared first, so loading can also turn it off.
  m_u32Flags = (m_u32Flags & ~kSGFlagZoneBackground) | (static_cast<std::uint32_t>(showBackground & 1u) << 12);
  FreeZones();
  // An empty list still gets two slots, so a null array after the allocation always means no
  // memory. Count 5 gives 5 slots.
  const std::uint32_t capacity = count ? count : 2;
  m_ppZones = static_cast<CMultiGeometryBasic**>(AllocMemory(sizeof(CMultiGeometryBasic*) * capacity));
  if (!m_ppZones) {
    os::LogWrite(os::LogLevel::Error, kNodeLog, "zone node record: no memory for %u zones", count);
    return 0;
  }
  for (std::uint32_t i = 0; i < capacity; ++i) m_ppZones[i] = nullptr;
  m_u32ZoneCapacity = capacity;
  for (std::uint32_t i = 0; i < count; ++i) stream->ReadObjectRef(&m_ppZones[i]);
  // Raised last: until here it is the 0 from FreeZones, so a failed allocation leaves a node with
  // no zones.
  m_u32ZoneCount = count;
  return 1;
}

bool CZoneNode::IsInside(const CKVector3* p) const {
  // One matching zone is enough, and empty slots and other forms are skipped. Box limits are
  // inclusive, so a box from 0 to 10 contains 10. With no zones the answer is false.
  for (std::uint32_t i = 0; i < m_u32ZoneCount; ++i) {
    const CMultiGeometryBasic* zone = m_ppZones[i];
    if (!zone) continue;
    const CMultiGeometryBasic::Shape& shape = zone->GetShape();
    if (zone->GetForm() == CMultiGeometryBasic::kBox) {
      const CMultiGeometryBasic::Box& box = shape.m_Box;
      if (box.m_afMin[0] <= p->x && p->x <= box.m_afMax[0] && box.m_afMin[2] <= p->z && p->z <= box.m_afMax[2] &&
          box.m_afMin[1] <= p->y && p->y <= box.m_afMax[1])
        return true;
    } else if (zone->GetForm() == CMultiGeometryBasic::kSphere) {
      const CMultiGeometryBasic::Sphere& sphere = shape.m_Sphere;
      const CKVector3 centre(sphere.m_afCentre[0], sphere.m_afCentre[1], sphere.m_afCentre[2]);
      if (PointsWithinDistanceSq(p, &centre, sphere.m_fRadius, sphere.m_fRadiusSquared)) return true;
    }
  }
  return false;
}

void CZoneNode::Update(CRenderPass** passes, CKClock* clock, GfxCamera* camera, std::uint32_t reserved1,
                       std::uint32_t reserved2) {
  (void)reserved1; (void)reserved2;
  const CKViewport* viewport = NodeViewport();
  CSGMovable* cameraNode = viewport ? viewport->GetCameraNode() : nullptr;
  // Without a camera node nothing stands in a zone.
  const bool outside = !cameraNode || !IsInside(CKVector3::From(&cameraNode->GetModellingMatrix()->pos));
  // Set before CNode::Update, which returns at once for a frozen node, so leaving the zones hides
  // the subtree in the same frame. The frozen state is not tested before this point, or the node
  // could never thaw.
  SetFrozen(outside);
  if ((m_u32Flags & kSGFlagZoneBackground) && GetRenderer() && GetRenderer()->m_pBackgroundManager)
    GetRenderer()->m_pBackgroundManager->SetSectorRootFrozen(GetSectorIndex(), outside);
  CNode::Update(passes, clock, camera, 0, 0);
}
