/*
 * Draws scenery nodes whose fade distances and shake settings come from a shared pool entry. Both
 * node classes hand the work to a SpawnNodeLink: Load reads its record, AfterLoad calls SetUp to
 * keep the rest matrix, and Update calls CheckVisibility and then Draw. CheckVisibility does more
 * than test: it also sets the fade alpha, watches for movers in the activation box and poses the
 * node, so Draw must follow it. The animated class also borrows an instance from the pool before
 * drawing.
 */
#include "render/spawn_node.h"

#include <cfloat>
#include <cstring>

#include "core/io/stream.h"
#include "core/objects/yellow_pages.h"
#include "gfx/core/camera.h"
#include "gfx/core/frame.h"
#include "gfx/world/atomic.h"
#include "platform/os/log.h"
#include "render/geometry.h"
#include "render/material.h"
#include "render/renderer.h"
#include "render/spawn_pool.h"
#include "render/viewport.h"

namespace {

constexpr const char* kSpawnNodeLog = "spawn";

CKViewport* SpawnViewport() { return g_pYellowPages ? g_pYellowPages->m_pViewport : nullptr; }

// The alpha is the top byte of the colour: 0x80FFFFFF gives 128.
std::uint32_t AlphaOf(const CGeometry* renderable) { return renderable->GetColour() >> 24; }

// Blend modes 1 to 6 of the material's effect kind keep their own alpha when
// the renderable forces blending.
bool KeepsOwnAlpha(const CGeometry* renderable) {
  if (!(renderable->m_u32RenderFlags & kGeometryForcedBlend) || !renderable->GetMaterial()) return false;
  const std::uint32_t kind = renderable->GetMaterial()->GetKind();
  return kind >= 1 && kind <= 6;
}

bool MoverInside(const SpawnMover& mover, const CKBox& box) {
  // A mover without a node counts as outside, so an activator that loses its node is let go.
  return mover.m_pNode && box.Contains(mover.m_pNode->GetWorldPosition());
}

bool IsNonZero(const CKVector3& v) {
  // FLT_MIN is the smallest normal positive float, so zero and denormal components count as no
  // movement.
  return v.x > FLT_MIN || v.x < -FLT_MIN || v.y > FLT_MIN || v.y < -FLT_MIN || v.z > FLT_MIN || v.z < -FLT_MIN;
}

}  // namespace

// ---------------------------------------------------------------------------
// SpawnNodeLink

std::int32_t SpawnNodeLink::Load(CKStream* stream) {
  // Gives up the matrix of an earlier load; SetUp makes the next one.
  Release();
  float box[6];
  // After the first failed read ok stays false and the remaining reads are skipped.
  bool ok = stream->ReadObjectRef(&m_pPool) >= 4 && stream->ReadValue(&m_u32EntryIndex);
  for (float& value : m_WorldSphere) ok = ok && stream->ReadValue(&value);
  for (float& value : m_LocalSphere) ok = ok && stream->ReadValue(&value);
  for (float& value : box) ok = ok && stream->ReadValue(&value);
  if (!ok) {
    PC_LOG(Warn, kSpawnNodeLog, "spawn node: the stream ends in its link record (offset %d)", stream->Tell());
    return 0;
  }
  // The record stores the maximum corner before the minimum.
  m_ActivationBox.max = CKVector3(box[0], box[1], box[2]);
  m_ActivationBox.min = CKVector3(box[3], box[4], box[5]);
  return 1;
}

void SpawnNodeLink::SetUp(CSGMovable* node) {
  Release();
  // The base matrix is the rest pose. Shakes are built on copies of it, so they do not add up from
  // frame to frame. Without it ApplyEntryAnimation returns early and the node is still drawn, at
  // rest.
  m_pBaseMatrix = CKMatrix::Create();
  if (m_pBaseMatrix) {
    CopyMatrix(m_pBaseMatrix, node->GetModellingMatrix());
    node->SetMatrix(m_pBaseMatrix);
  } else {
    PC_LOG(Error, kSpawnNodeLog, "spawn node: the matrix pool is exhausted, the node does not shake");
  }
  // -1 means no animation slot has been taken yet; ApplyEntryAnimation takes one on its first run.
  m_i32AnimIndex = -1;
  m_pActivator = nullptr;
  m_u8KeepPlaying = 0;
  // A unit vector, so there is a direction to normalise before a mover has supplied one.
  m_vActivatorDirection = CKVector3(1.0f, 0.0f, 0.0f);
}

void SpawnNodeLink::Release() {
  if (m_pBaseMatrix) CKMatrix::Destroy(m_pBaseMatrix);
  // Cleared so that ReleaseData followed by the destructor destroys the matrix once.
  m_pBaseMatrix = nullptr;
}

// Answers false when the node is not to be drawn this frame. The culling tests come first, so a
// culled node neither looks for movers nor advances its shake or fade.
bool SpawnNodeLink::CheckVisibility(CNode* node, CKClock* clock) {
  CKSpawnPoolParams* entry = m_pPool ? m_pPool->GetShakePool(m_u32EntryIndex) : nullptr;
  const CSpawnPoolRenderParam* fade = m_pPool ? m_pPool->GetFadeRange(m_u32EntryIndex) : nullptr;
  if (!entry || !fade) return false;

  CKViewport* viewport = SpawnViewport();
  // Stays 0 without a camera node. The distance is kept squared, and the pool's limits are
  // compared with it directly: a node 20 units away is tested as 400.
  float d2 = 0.0f;
  if (viewport && viewport->GetCameraNode()) {
    CKVector3 delta;
    const CKMatrix* eye = viewport->GetCameraNode()->GetModellingMatrix();
    GetVector3Difference(&delta, node->GetWorldPosition(), CKVector3::From(&eye->pos));
    d2 = delta.x * delta.x + delta.y * delta.y + delta.z * delta.z;
  }
  CGeometry* first = node->GetRenderables();
  // The first renderable's flag speaks for the whole node. It lifts the distance cull and the
  // fade, but not the frustum test.
  const bool neverFade = first && (first->m_u32RenderFlags & kSpawnNeverFade);
  if (d2 > fade->m_fCullDistance && !neverFade) return false;
  if (GfxCamera* camera = viewport ? viewport->GetMainCamera() : nullptr) {
    // This is the sphere left by the last shaken pose, since the pose for this frame is applied
    // further down.
    const GfxSphere sphere{{m_WorldSphere[0], m_WorldSphere[1], m_WorldSphere[2]}, m_WorldSphere[3]};
    if (GfxCameraFrustumTestSphere(camera, &sphere) == 0) return false;
  }

  std::uint32_t alpha = 255;
  if (d2 > fade->m_fFadeStart && !neverFade) {
    // Linear in the squared distance. With a fade start of 400 and an inverse range of 0.002, a d2
    // of 650 gives 255 * (1 - 0.5) = 127.5, stored as 127.
    float value = 255.0f * (1.0f - (d2 - fade->m_fFadeStart) * fade->m_fInverseRange);
    // Clamped before the byte is stored (a cull distance below the fade start
    // makes the band negative).
    value = value < 0.0f ? 0.0f : (value > 255.0f ? 255.0f : value);
    alpha = static_cast<std::uint32_t>(value);
  }

  // UpdateActivation must stand first: it can start the slot and it changes m_u8KeepPlaying, which
  // the last test reads.
  if (UpdateActivation(entry) || (entry->GetFlags() & kShakeLooping) || m_u8KeepPlaying == 1)
    ApplyEntryAnimation(node, entry, clock);

  // The first renderable stands for the rest: if it already has the wanted alpha, the loop is
  // skipped.
  if (!first || alpha == AlphaOf(first)) return true;
  for (CGeometry* renderable = first; renderable; renderable = renderable->GetNextInNode()) {
    const std::uint32_t own = alpha != 255 && KeepsOwnAlpha(renderable) ? 255 : alpha;
    // Only the top byte changes: 0xFF336699 with alpha 127 becomes 0x7F336699.
    renderable->SetColour((renderable->GetColour() & 0x00FFFFFFu) | (own << 24));
    const bool translucent = own < 255;
    // The pass is chosen again only when a renderable crosses between opaque and translucent, not
    // at each step of the fade.
    if (translucent != ((renderable->m_u32RenderFlags & kGeometryTranslucent) != 0)) {
      renderable->m_u32RenderFlags =
          translucent ? (renderable->m_u32RenderFlags | kGeometryTranslucent)
                      : (renderable->m_u32RenderFlags & ~kGeometryTranslucent);
      renderable->SelectPass();
    }
  }
  return true;
}

// Answers whether the mover logic wants the shake applied this frame, and starts the slot when a
// mover enters or keeps moving inside the box.
bool SpawnNodeLink::UpdateActivation(CKSpawnPoolParams* entry) {
  // Answering true lets ApplyEntryAnimation run once and take a slot.
  if (m_i32AnimIndex == -1) return true;
  const auto slot = static_cast<std::uint32_t>(m_i32AnimIndex);
  // The run-on after a mover has left ends when its slot stops playing.
  if (!entry->IsSlotPlaying(slot)) m_u8KeepPlaying = 0;
  if (!(entry->GetFlags() & kShakeEnabled) || (entry->GetFlags() & kShakeLooping)) return false;

  CSpawnManager* manager = GetSpawnManager();
  // The first mover in list order found inside becomes the activator and is kept until it leaves;
  // others are ignored meanwhile.
  if (!m_pActivator) {
    const std::uint32_t count = manager ? manager->GetMoverCount() : 0;
    for (std::uint32_t i = 0; i < count; ++i) {
      SpawnMover* mover = manager->GetMover(i);
      if (!MoverInside(*mover, m_ActivationBox)) continue;
      m_pActivator = mover;
      // A slot already playing is not restarted. The mover is remembered, so from the next frame
      // the branch for a known activator answers true while it stays inside.
      if (entry->IsSlotPlaying(slot)) return false;
      entry->Start(m_i32AnimIndex);
      m_vActivatorDirection = mover->m_vDirection;
      return true;
    }
    return false;
  }
  if (MoverInside(*m_pActivator, m_ActivationBox)) {
    // The shake starts again only after it has ended and only if the mover has a direction; one
    // standing still in the box does not set it off again.
    if (!entry->IsSlotPlaying(slot) && IsNonZero(m_pActivator->m_vDirection)) {
      m_vActivatorDirection = m_pActivator->m_vDirection;
      entry->Start(m_i32AnimIndex);
    }
    return true;
  }
  m_pActivator = nullptr;
  // The mover has left. A shake still in progress is played to its end through this flag, which
  // CheckVisibility reads right after the return.
  m_u8KeepPlaying = entry->IsSlotPlaying(slot) ? 1 : 0;
  return false;
}

void SpawnNodeLink::ApplyEntryAnimation(CNode* node, CKSpawnPoolParams* entry, CKClock* clock) {
  if (!(entry->GetFlags() & kShakeEnabled) || !m_pBaseMatrix) return;
  if (m_i32AnimIndex == -1) m_i32AnimIndex = static_cast<std::int32_t>(entry->AcquireSlot());
  const auto slot = static_cast<std::uint32_t>(m_i32AnimIndex);
  if (!entry->IsSlotPlaying(slot)) {
    // Puts the rest pose back; otherwise the node would stay in the last shaken pose.
    node->SetMatrix(m_pBaseMatrix);
    return;
  }
  CKMatrix shaken;
  CopyMatrix(&shaken, m_pBaseMatrix);
  const CKMatrix* shake = nullptr;
  if (entry->GetFlags() & kShakeLooping) {
    // A looping shake has no mover behind it, so it is asked for with a zero direction.
    const CKVector3 none(0.0f, 0.0f, 0.0f);
    shake = entry->GetMatrix(slot, &none, true, clock);
  } else {
    // The mover's direction in the node's own space bends the shake.
    CKVector3 local;
    m_pBaseMatrix->InverseRotateVectors(&local, &m_vActivatorDirection, 1);
    NormalizeVector3(&local);
    shake = entry->GetMatrix(slot, &local, true, clock);
  }
  // If the entry gives no matrix, the copy is still the rest pose.
  if (shake) shaken.PreTransform(shake);
  node->SetMatrix(&shaken);
  // The sphere below is carried to world space through the node, so the world matrix has to be
  // current first.
  node->RefreshWorldMatrix(true);
  CKVector3 centre;
  const CKVector3 localCentre(m_LocalSphere[0], m_LocalSphere[1], m_LocalSphere[2]);
  // Computed from the local sphere each time, so errors do not build up. The result serves the
  // next frustum test and the sphere CSpawnAnimatedNode hands to its instance.
  CSGMovable::TransformSphereToWorld(node, &centre, &m_WorldSphere[3], &localCentre, m_LocalSphere[3]);
  m_WorldSphere[0] = centre.x;
  m_WorldSphere[1] = centre.y;
  m_WorldSphere[2] = centre.z;
}

void SpawnNodeLink::Draw(CNode* node, CRenderPass** passes, CKClock* clock, const float* sphere, GfxCamera* camera) {
  CGeometry* first = node->GetRenderables();
  // A given sphere replaces the bound of each atomic, and clearing the dirty bit makes it count as
  // current. Renderables without an atomic are passed over.
  if (sphere) {
    for (CGeometry* renderable = first; renderable; renderable = renderable->GetNextInNode()) {
      GfxAtomic* atomic = renderable->GetAtomic();
      if (!atomic) continue;
      atomic->m_WorldBoundingSphere.m_Center = {sphere[0], sphere[1], sphere[2]};
      atomic->m_WorldBoundingSphere.m_fRadius = sphere[3];
      atomic->m_Object.m_Header.m_u8PrivateFlags &= static_cast<std::uint8_t>(~kGfxAtomicPrivateWorldBoundDirty);
    }
  }
  // The returned spheres are not used; the calls are made before the frame's dirty mark is cleared
  // and before the renderables are updated.
  for (CGeometry* renderable = first; renderable; renderable = renderable->GetNextInNode())
    renderable->GetWorldBoundingSphere(node);
  if (GfxFrame* frame = node->GetFrame())
    frame->m_Header.m_u8PrivateFlags = static_cast<std::uint8_t>(frame->m_Header.m_u8PrivateFlags & ~kGfxFrameObjectsDirty);
  for (CGeometry* renderable = first; renderable; renderable = renderable->GetNextInNode())
    renderable->Update(passes, clock, camera, 0, 0.0f);
}

// ---------------------------------------------------------------------------
// CSpawnNode

CSpawnNode::~CSpawnNode() { m_Link.Release(); }

void CSpawnNode::ReleaseData() {
  CNode::ReleaseData();
  m_Link.Release();
}

std::int32_t CSpawnNode::Load(CKStream* stream, std::uint32_t mode) {
  if (!CNode::Load(stream, mode)) return 0;
  // The link record follows the base node's data and is read in level mode only.
  return mode == kModeLevel ? m_Link.Load(stream) : 1;
}

std::int32_t CSpawnNode::AfterLoad(std::uint32_t mode) {
  CNode::AfterLoad(mode);
  // Runs after the base class, because SetUp copies the node's modelling matrix as the rest pose.
  if (mode == kModeLevel) m_Link.SetUp(this);
  return 1;
}

void CSpawnNode::Update(CRenderPass** passes, CKClock* clock, GfxCamera* camera, std::uint32_t reserved1,
                        std::uint32_t reserved2) {
  (void)reserved1; (void)reserved2;
  // Frozen is tested first, so a frozen node does not advance its shake either. A node that fails
  // here also leaves its children without an update.
  if (IsFrozen() || !m_Link.CheckVisibility(this, clock)) return;
  m_Link.Draw(this, passes, clock, nullptr, camera);
  m_u16FrameStamp = GetRenderFrameStamp();
  UpdateChildren(passes, clock, camera);
}

// ---------------------------------------------------------------------------
// CSpawnAnimatedNode

CSpawnAnimatedNode::~CSpawnAnimatedNode() {
  // The pool owns the shared hierarchy: the animated node must not destroy it.
  ForgetHierarchy();
  m_Link.Release();
}

void CSpawnAnimatedNode::ReleaseData() {
  m_i32AnimSlot = -1;
  // Must come before the base class's release, which would otherwise still see the pool's
  // hierarchy.
  ForgetHierarchy();
  m_pController = nullptr;
  CAnimatedNode::ReleaseData();
  m_Link.Release();
}

// Writes nothing. It drops the ties to the pool, and the next visible Update asks for an instance
// again.
std::int32_t CSpawnAnimatedNode::Save(CKStream* stream, std::uint32_t mode) {
  (void)stream; (void)mode;
  m_i32AnimSlot = -1;
  ForgetHierarchy();
  m_pController = nullptr;
  return 1;
}

std::int32_t CSpawnAnimatedNode::Load(CKStream* stream, std::uint32_t mode) {
  if (!CAnimatedNode::Load(stream, mode)) return 0;
  return mode == kModeLevel ? m_Link.Load(stream) : 1;
}

std::int32_t CSpawnAnimatedNode::AfterLoad(std::uint32_t mode) {
  CAnimatedNode::AfterLoad(mode);
  if (mode == kModeLevel) {
    m_Link.SetUp(this);
    m_i32AnimSlot = -1;
  }
  return 1;
}

void CSpawnAnimatedNode::Update(CRenderPass** passes, CKClock* clock, GfxCamera* camera, std::uint32_t reserved1,
                                std::uint32_t reserved2) {
  (void)reserved1; (void)reserved2;
  // CheckVisibility answers false without a pool, so m_pPool can be used unchecked below.
  if (IsFrozen() || !m_Link.CheckVisibility(this, clock)) return;
  m_u16FrameStamp = GetRenderFrameStamp();
  CKSpawnPool* pool = m_Link.m_pPool;
  // Asked for on the first visible frame. While the slot is -1 the pool is asked again each frame;
  // any other negative answer is kept.
  if (m_i32AnimSlot == -1) m_i32AnimSlot = pool->AcquireInstance(this);
  if (m_i32AnimSlot < 0) {
    // A pool without instances: the copy is drawn unanimated.
    m_Link.Draw(this, passes, clock, nullptr, camera);
    return;
  }
  float sphere[4];
  // A copy is handed on, so the link's own sphere stays as it is whatever the pool does with it.
  // Draw then gives the same array to the atomics.
  std::memcpy(sphere, m_Link.m_WorldSphere, sizeof(sphere));
  pool->UpdateInstance(this, passes, clock, m_i32AnimSlot, camera, sphere);
  m_Link.Draw(this, passes, clock, sphere, camera);
}
