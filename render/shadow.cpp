/*
 * Lends a fixed pool of renderers to registered casters and turns the drawable ones into tank
 * particles each frame. Load builds the pools, RegisterCaster then links a caster into an active
 * list when a slot is free and into a waiting queue otherwise, and CKSrvShadow::Update demotes,
 * promotes and draws, in that order. CKShadowRenderer::Update computes one quad and carries the
 * colour and normal from frame to frame. Slots and entries move between free, active and waiting
 * lists by relinking, so they have to be unlinked before they are returned. OnStop should come
 * before ReleaseData, because the latter leaves the casters' registered flags set.
 */
#include "render/shadow.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "core/objects/class_registry.h"
#include "core/runtime/clock.h"
#include "core/runtime/memory.h"
#include "core/io/stream.h"
#include "core/objects/yellow_pages.h"
#include "gfx/core/texture.h"
#include "gfx/world/particles/particle_tank.h"
#include "platform/os/log.h"
#include "render/geometry.h"
#include "render/material.h"
#include "render/renderer.h"
#include "render/sg_node.h"
#include "render/viewport.h"

namespace {

constexpr const char* kShadowLog = "shadow";
// Heights at or below this draw the shadow at full size.
constexpr float kShadowGroundContact = 0.05f;
// Below this squared cross product the facing is too close to the normal.
constexpr float kShadowParallel = 0.0175f;
constexpr std::uint32_t kTankDataChanged = 0x800000;
// 2 * 255 + 2 = 512 steps, more than the 255 entries a waiting queue can hold, so the bound does
// not cut a proper walk short.
constexpr std::uint32_t kWalkLimit = 2 * kShadowPoolLimit + 2;

// Without a camera the eye is the origin, so the result is then the node's distance from the world
// origin.
float DistanceToEye(const CSGLeaf* node) {
  CKVector3 eye;
  ShadowCameraEye(&eye);
  return Vec3Distance(node->GetWorldPosition(), &eye);
}

bool DrawnThisFrame(const CSGLeaf* node) { return node->GetFrameStamp() == GetRenderFrameStamp(); }

std::uint8_t KindOf(const CKShadowCpnt* component) { return component->m_u8Kind; }

// Moves the node's geometries (and, for a whole subtree, those below it) to
// the pass after the shadows, the pass fixed; effect kinds 7 to 11 keep theirs.
void MoveToCasterPass(CSGLeaf* node, bool wholeSubtree, CSGWalk* walk) {
  // The recursion shares one walk object, and a refused visit ends this branch.
  if (!node || !walk->Visit()) return;
  if (node->IsKindOf(CNode::kTypeId)) {
    for (CGeometry* geometry = static_cast<CNode*>(node)->GetRenderables(); geometry;
         geometry = geometry->GetNextInNode()) {
      // A geometry without a material counts as kind 0 and is therefore moved.
      const std::uint32_t kind = geometry->GetMaterial() ? geometry->GetMaterial()->GetKind() : 0;
      if (kind >= 7 && kind <= 11) continue;
      // The old pass index is masked out before the new one is OR-ed in; otherwise the bits of
      // both would mix into a third index. The other flags survive.
      geometry->m_u32RenderFlags =
          (geometry->m_u32RenderFlags & ~kRenderPassIndexMask) | kShadowCasterPass | kGeometryPassFixed;
    }
  }
  if (!wholeSubtree || !node->IsKindOf(CSGBranch::kTypeId)) return;
  for (CSGLeaf* child = static_cast<CSGBranch*>(node)->GetFirstChild(); child; child = child->GetNextSibling())
    MoveToCasterPass(child, true, walk);
}

template <class T>
T* AllocShadowRecords(std::uint32_t count) {
  // At least one record is allocated, so a null result means that memory ran out and not that the
  // count was zero.
  auto* records = static_cast<T*>(AllocMemory(sizeof(T) * (count > 0 ? count : 1)));
  if (records) std::uninitialized_default_construct_n(records, count > 0 ? count : 1);
  return records;
}

// Moves the drawn colour towards the target by at most step (the four
// channels as one vector); the bytes are the truncated floats.
void StepColour(CKShadowRenderer* r, float step) {
  // The floats keep the fraction that the bytes lose. With a step of 5.1 and alpha going from 0 to
  // 255, the scale is 5.1 / 255 = 0.02: the float becomes 5.1 and the byte 5, then 10.2 and 10.
  // Stepping the bytes themselves would stall once a step fell below 1.
  float delta[4];
  float lengthSq = 0.0f;
  for (int i = 0; i < 4; ++i) {
    delta[i] = static_cast<float>(r->m_au8TargetColour[i]) - r->m_afDrawnColour[i];
    lengthSq += delta[i] * delta[i];
  }
  // Closer than one step, the colour lands exactly on the target. That prevents overshoot and
  // makes the bytes equal, which is what stops the caller from stepping again.
  if (lengthSq < step * step) {
    for (int i = 0; i < 4; ++i) {
      r->m_afDrawnColour[i] = r->m_au8TargetColour[i];
      r->m_au8DrawnColour[i] = r->m_au8TargetColour[i];
    }
    return;
  }
  const float scale = step / FastSqrt(lengthSq);
  for (int i = 0; i < 4; ++i) {
    r->m_afDrawnColour[i] = std::clamp(r->m_afDrawnColour[i] + delta[i] * scale, 0.0f, 255.0f);
    r->m_au8DrawnColour[i] = static_cast<std::uint8_t>(r->m_afDrawnColour[i]);
  }
}

}  // namespace

// A missing directory, viewport or camera node all end in the origin and false; callers here
// ignore the result and measure from the origin.
bool ShadowCameraEye(CKVector3* out) {
  const CKViewport* viewport = g_pYellowPages ? g_pYellowPages->m_pViewport : nullptr;
  const CSGMovable* camera = viewport ? viewport->GetCameraNode() : nullptr;
  if (!camera) {
    *out = CKVector3(0.0f, 0.0f, 0.0f);
    return false;
  }
  *out = *CKVector3::From(&camera->GetModellingMatrix()->pos);
  return true;
}

// ---------------------------------------------------------------------------
// CKShadowCpnt

std::int32_t CKShadowCpnt::Load(CKStream* stream, std::uint32_t mode) {
  // Other modes succeed without reading anything.
  if (mode != kModeLevel) return 1;
  bool ok = true;
  // The reads follow the record's field order. After the first failure the && chain skips the
  // remaining reads, so later fields keep the values they had.
  for (float* value : {&m_fWidth, &m_fLength, &m_fFadeHeight, &m_fMinFactor, &m_fMaxDistance, &m_fFadeDistance})
    ok = ok && stream->ReadValue(value);
  for (std::uint8_t& channel : m_au8Colour) ok = ok && stream->ReadValue(&channel);
  ok = ok && stream->ReadValue(&m_fColourSpeed) && stream->ReadValue(&m_fTurnSpeed);
  for (std::uint8_t* value : {&m_u8Kind, &m_u8RectangleIndex, &m_u8AlwaysShown, &m_u8SmoothNormal})
    ok = ok && stream->ReadValue(value);
  if (!ok) {
    PC_LOG(Warn, kShadowLog, "shadow component: the stream ends in its record (offset %d)", stream->Tell());
    return 0;
  }
  // The kind indexes two-element list arrays. It is set to 1 even though loading fails, so the
  // component does not keep an index beyond them.
  if (m_u8Kind > 1) {
    PC_LOG(Warn, kShadowLog, "shadow component: kind %u is neither 0 nor 1", m_u8Kind);
    m_u8Kind = 1;
    return 0;
  }
  return 1;
}

// ---------------------------------------------------------------------------
// CKShadowRenderer

void CKShadowRenderer::Init(CKShadowCpnt* component, CSGLeaf* node, CKShadowCaster* caster) {
  // Renderers are pooled, so whatever the previous caster left has to be overwritten here. Colour
  // and both speeds are copied now: later changes to the component's RGB or speeds show up only
  // after another Init, while its alpha, sizes and distances are read afresh in Update.
  m_pComponent = component;
  m_pNode = node;
  m_pCaster = caster;
  for (int i = 0; i < 4; ++i) {
    m_au8TargetColour[i] = component->m_au8Colour[i];
    m_au8DrawnColour[i] = component->m_au8Colour[i];
    m_afDrawnColour[i] = component->m_au8Colour[i];
  }
  m_fColourSpeed = component->m_fColourSpeed;
  m_fTurnSpeed = component->m_fTurnSpeed;
  // With smoothing on, the quad starts out level and turns towards the real ground normal over the
  // following frames.
  m_vTargetNormal = CKVector3(0.0f, 1.0f, 0.0f);
  m_vDrawnNormal = CKVector3(0.0f, 1.0f, 0.0f);
  if (m_pService && m_pService->GetShadowGeometry() && m_pService->GetShadowGeometry()->GetMaterial())
    m_pService->GetShadowGeometry()->GetMaterial()->SetTexture(m_pService->GetTexture());
  m_Probe = CKGroundProbe{0.2f, 0.0f, {1, 8}};
  // Clears the contact found for the slot's previous caster.
  m_Contact.Reset();
}

std::int32_t CKShadowRenderer::Reset(std::uint8_t keep) {
  // Byte and float are zeroed together; StepColour continues from the float, so a stale one would
  // bring the old alpha straight back.
  if (keep == 0) {
    m_au8DrawnColour[3] = 0;
    m_afDrawnColour[3] = 0.0f;
  }
  return 0;
}

void CKShadowRenderer::Forget() {
  m_pComponent = nullptr;
  m_pNode = nullptr;
  m_pCaster = nullptr;
}

// Every return of 1 comes before the first write to the outputs, so they are untouched then. The
// caster's record may already have changed by that point. Colour and normal are stepped at the
// end, after the current values have been used.
std::int32_t CKShadowRenderer::Update(CKClock* clock, CKMatrix* outMatrix, float* outRectangle,
                                      std::uint8_t* outColour) {
  CKShadowCpnt* cpnt = m_pComponent;
  CKShadowCaster* caster = m_pCaster;
  if (!cpnt || !caster || !m_pNode) return 1;
  // Always shown lifts the frame-stamp and distance tests, but not the off flag, a rectangle index
  // beyond the table or a ground query that finds nothing.
  const bool always = cpnt->m_u8AlwaysShown != 0;
  if (caster->m_u8Flags & kShadowOff) return 1;
  if (!DrawnThisFrame(m_pNode) && !always) return 1;
  const float* rectangle = m_pService ? m_pService->GetRectangle(cpnt->m_u8RectangleIndex) : nullptr;
  if (!rectangle) return 1;

  // Without this flag, position, normal and height are taken as the caster's owner last wrote
  // them.
  if (caster->m_u8Flags & kShadowQueryGround) {
    if (caster->m_u8Flags & kShadowPositionFromNode) caster->m_vPosition = *m_pNode->GetWorldPosition();
    CKSrvCollision* collision = CKSrvCollision::Get();
    if (!collision) return 1;
    // The caster's position is the start of the probe and is then overwritten with the contact
    // point. An owner that clears kShadowPositionFromNode but keeps the query must write a new
    // position before the next frame, or the probe starts from the last ground point.
    collision->FindGround(&m_Probe, &m_Contact, &caster->m_vPosition, 1);
    if (!m_Contact.IsFound()) return 1;
    if (m_Contact.m_pGround && (m_Contact.m_pGround->m_u16Flags & kCollisionNoShadow)) return 1;
    m_Contact.GetWorldPoint(&caster->m_vPosition);
    if (!(caster->m_u8Flags & kShadowKeepNormal)) m_Contact.GetWorldNormal(&caster->m_vNormal);
    if (!(caster->m_u8Flags & kShadowKeepHeight)) caster->m_fHeight = m_Contact.m_fDistance;
  }

  CKVector3 eye;
  ShadowCameraEye(&eye);
  // Measured from the node and not from the ground point, which matches the test in IsEligible.
  const float d = Vec3Distance(m_pNode->GetWorldPosition(), &eye);
  if (!(d < cpnt->m_fMaxDistance) && !always) return 1;

  CKVector3 n = caster->m_vNormal;
  // The new ground normal becomes the target while this frame still uses the drawn one, which is
  // turned further at the end of the method.
  if (cpnt->m_u8SmoothNormal) {
    m_vTargetNormal = n;
    n = m_vDrawnNormal;
  }

  // The quad: at = the ground normal, right across the caster's facing, up along it.
  NormalizeVector3(&n);
  const CKMatrix* modelling = m_pNode->GetModellingMatrix();
  CKVector3 a = *CKVector3::From(&modelling->at);
  NormalizeVector3(&a);
  CKVector3 right;
  // The cross products keep the quad in the ground plane: facing (0, 0, 1) on ground with normal
  // (0, 1, 0) gives an up axis of (0, 0, 1), and a tilted facing is flattened onto the ground.
  CrossVector3(&right, &a, &n);
  // For two unit vectors this is the squared sine of the angle between them; 0.0175 corresponds to
  // about 7.6 degrees. A node facing nearly straight down or up would give an unstable right axis,
  // so its up axis stands in for the facing.
  if (right.x * right.x + right.y * right.y + right.z * right.z < kShadowParallel) {
    a = *CKVector3::From(&modelling->up);
    NormalizeVector3(&a);
    CrossVector3(&right, &a, &n);
  }
  NormalizeVector3(&right);
  CKVector3 up;
  CrossVector3(&up, &n, &right);
  MatrixSetIdentity(outMatrix);
  outMatrix->type = 0;
  SetMatrixRight(outMatrix, &right);
  SetMatrixUp(outMatrix, &up);
  MatrixSetAt(outMatrix, &n);

  CKVector3 toEye;
  // The quad is pulled towards the eye by the camera lift, since a quad lying exactly in the
  // ground plane would compete with it for depth. Moving along the line of sight leaves its centre
  // at the same place on screen.
  GetVector3Difference(&toEye, &eye, &caster->m_vPosition);
  NormalizeVector3(&toEye);
  CKVector3 position;
  MultiplyAddVector3(&position, &caster->m_vPosition, m_pService ? m_pService->GetCameraLift() : 0.0f, &toEye);
  SetMatrixPos(outMatrix, &position);

  // Height: smaller and fainter above the ground; distance: fainter towards
  // the maximum distance. The drawn alpha follows its target at the colour speed.
  float factor = 1.0f;
  if (caster->m_fHeight > kShadowGroundContact)
    factor = std::max(1.0f - caster->m_fHeight / cpnt->m_fFadeHeight, cpnt->m_fMinFactor);
  // With height 0.5 and fade height 2 the factor is 1 - 0.25 = 0.75, so a quad of width 2 is drawn
  // 1.5 wide. The normal axis is not scaled.
  MatrixScaleAxes(outMatrix, factor * cpnt->m_fWidth, factor * cpnt->m_fLength, 1.0f);
  float alpha = cpnt->m_au8Colour[3];
  const float band = cpnt->m_fMaxDistance - cpnt->m_fFadeDistance;
  // With alpha 255, fade distance 20, maximum 30 and d = 25, this gives 255 / 10 * 5 = 127.5; a
  // height factor of 0.75 lowers it to 95.6, stored as 95. Equal distances would divide by zero
  // and skip the fade. An always-shown caster past the maximum gets a negative value, which the
  // clamp turns into 0.
  if (d > cpnt->m_fFadeDistance && band != 0.0f) alpha = alpha / band * (cpnt->m_fMaxDistance - d);
  alpha = std::clamp(alpha * factor, 0.0f, 255.0f);
  m_au8TargetColour[3] = static_cast<std::uint8_t>(alpha);

  // The colour is copied before it is stepped, so a newly registered shadow is first written with
  // alpha 0.
  std::memcpy(outColour, m_au8DrawnColour, 4);
  std::memcpy(outRectangle, rectangle, 4 * sizeof(float));

  // Without a clock the step is 0 and neither colour nor normal advances.
  const float frameStep = clock ? clock->GetStep(0) : 0.0f;
  if (cpnt->m_u8SmoothNormal) {
    CKVector3 delta;
    GetVector3Difference(&delta, &m_vTargetNormal, &m_vDrawnNormal);
    const float lengthSq = delta.x * delta.x + delta.y * delta.y + delta.z * delta.z;
    if (lengthSq != 0.0f) {
      const float step = frameStep * m_fTurnSpeed;
      // Same landing rule as in StepColour. The normal moves along a straight line between the two
      // vectors and can be shorter than 1 on the way, which is why the drawn copy is normalized
      // before use.
      if (lengthSq < step * step)
        m_vDrawnNormal = m_vTargetNormal;
      else
        AddScaledVector3(&m_vDrawnNormal, &delta, step / FastSqrt(lengthSq));
    }
  }
  if (std::memcmp(m_au8DrawnColour, m_au8TargetColour, 4) != 0) StepColour(this, frameStep * m_fColourSpeed * 255.0f);
  return 0;
}

// ---------------------------------------------------------------------------
// CKSrvShadow

CKSrvShadow::CKSrvShadow() { m_u32UpdateKey = 0; }

CKSrvShadow::~CKSrvShadow() { ReleaseData(); }

std::int32_t CKSrvShadow::Init() {
  if (g_pYellowPages) g_pYellowPages->m_pSrvShadow = this;
  return 1;
}

void CKSrvShadow::Shutdown() {
  // The directory entry is cleared only while it still points here, so a service published later
  // is not removed.
  if (g_pYellowPages && g_pYellowPages->m_pSrvShadow == this) g_pYellowPages->m_pSrvShadow = nullptr;
}

void CKSrvShadow::FreePools() {
  if (m_pRenderers) {
    // The count has to mirror BuildPools, which constructs one renderer even for a pool of zero.
    // Slots and entries hold plain pointers and need no destructor call.
    std::destroy_n(m_pRenderers, m_u32RendererCount > 0 ? m_u32RendererCount : 1);
    FreeMemory(m_pRenderers);
  }
  if (m_pSlots) FreeMemory(m_pSlots);
  if (m_pEntries) FreeMemory(m_pEntries);
  // The list heads point into the freed blocks, so they are all cleared with them.
  m_pRenderers = nullptr;
  m_pSlots = nullptr;
  m_pEntries = nullptr;
  m_pFreeSlots = nullptr;
  m_pFreeEntries = nullptr;
  m_apActive[0] = m_apActive[1] = nullptr;
  m_apWaiting[0] = m_apWaiting[1] = nullptr;
  m_u32RendererCount = 0;
  m_u32WaitingCount = 0;
}

bool CKSrvShadow::BuildPools(std::uint32_t renderers, std::uint32_t waiting) {
  FreePools();
  if (renderers > kShadowPoolLimit || waiting > kShadowPoolLimit) return false;
  const std::uint32_t made = renderers > 0 ? renderers : 1;
  m_pRenderers = static_cast<CKShadowRenderer*>(AllocMemory(sizeof(CKShadowRenderer) * made));
  m_pSlots = AllocShadowRecords<ShadowRendererSlot>(renderers);
  m_pEntries = AllocShadowRecords<ShadowWaitingEntry>(waiting);
  // The renderers are still raw memory here. They are freed directly and the pointer nulled, so
  // that FreePools does not run destructors on objects that were never constructed.
  if (!m_pRenderers || !m_pSlots || !m_pEntries) {
    if (m_pRenderers) FreeMemory(m_pRenderers);
    m_pRenderers = nullptr;
    FreePools();
    return false;
  }
  for (std::uint32_t i = 0; i < made; ++i) new (&m_pRenderers[i]) CKShadowRenderer(this);
  m_u32RendererCount = renderers;
  m_u32WaitingCount = waiting;
  // Linking from the back makes the free list start at index 0: three renderers are handed out as
  // 0, 1, 2. For an empty pool the spare renderer gets no slot and is not handed out.
  for (std::uint32_t i = renderers; i-- > 0;) {
    m_pSlots[i].m_pRenderer = &m_pRenderers[i];
    m_pSlots[i].m_pNext = m_pFreeSlots;
    m_pFreeSlots = &m_pSlots[i];
  }
  for (std::uint32_t i = waiting; i-- > 0;) {
    m_pEntries[i].m_pNext = m_pFreeEntries;
    m_pFreeEntries = &m_pEntries[i];
  }
  return true;
}

bool CKSrvShadow::SetRectangles(const float* rectangles, std::uint8_t count) {
  // The old table is freed before the copy, so the argument must not point into it. With a count
  // of 0 the table stays empty, GetRectangle returns null and no shadow is drawn.
  if (m_pRectangles) FreeMemory(m_pRectangles);
  m_pRectangles = nullptr;
  m_u8RectangleCount = 0;
  if (count == 0) return true;
  m_pRectangles = static_cast<float*>(AllocMemory(sizeof(float) * 4 * count));
  if (!m_pRectangles) return false;
  std::memcpy(m_pRectangles, rectangles, sizeof(float) * 4 * count);
  m_u8RectangleCount = count;
  return true;
}

std::int32_t CKSrvShadow::Load(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  std::uint32_t renderers = 0;
  std::uint32_t waiting = 0;
  if (!stream->ReadValue(&renderers) || !stream->ReadValue(&waiting)) {
    PC_LOG(Warn, kShadowLog, "shadow service: the stream ends in the pool sizes (offset %d)", stream->Tell());
    return 0;
  }
  // Update gathers slots in arrays of kShadowPoolLimit elements, so larger pools are refused
  // before anything is allocated.
  if (renderers > kShadowPoolLimit || waiting > kShadowPoolLimit) {
    PC_LOG(Warn, kShadowLog, "shadow service: pools of %u renderers and %u waiting casters exceed 255", renderers,
           waiting);
    return 0;
  }
  if (stream->ReadObjectRef(&m_pShadowNode) < 4 || stream->ReadObjectRef(&m_pShadowGeometry) < 4) {
    PC_LOG(Warn, kShadowLog, "shadow service: the stream ends in its references (offset %d)", stream->Tell());
    return 0;
  }
  // Drops the reference held from an earlier load before the pointer is overwritten.
  if (m_pTexture) GfxTextureRelease(m_pTexture);
  m_pTexture = nullptr;
  stream->ReadTextureRef(&m_pTexture, true);
  std::uint8_t count = 0;
  // Each rectangle takes 16 bytes, and two bytes and a four-byte float follow: for 2 rectangles,
  // 38 bytes must remain. This check is what allows the loop below to ignore its read results.
  if (!stream->ReadValue(&count) || stream->GetRemaining() < static_cast<std::int32_t>(16 * count + 6)) {
    PC_LOG(Warn, kShadowLog, "shadow service: the rectangle table is cut off (offset %d)", stream->Tell());
    return 0;
  }
  float rectangles[4 * 255];
  for (std::uint32_t i = 0; i < 4u * count; ++i) stream->ReadValue(&rectangles[i]);
  if (!SetRectangles(rectangles, count) || !stream->ReadValue(&m_au8RecordBytes[0]) ||
      !stream->ReadValue(&m_au8RecordBytes[1]) || !stream->ReadValue(&m_fCameraLift))
    return 0;
  // Built last, so a record that is cut short does not replace existing pools.
  if (!BuildPools(renderers, waiting)) {
    PC_LOG(Error, kShadowLog, "shadow service: no memory for its pools");
    return 0;
  }
  m_u8AfterLoad = 1;
  return 1;
}

std::int32_t CKSrvShadow::AfterLoad(std::uint32_t mode) {
  (void)mode;
  m_u8AfterLoad = 0;
  return 1;
}

void CKSrvShadow::ReleaseData() {
  // The lists go with the pools; the casters' records are not touched here:
  // their owners may already be gone (the level's end unregistered them).
  FreePools();
  if (m_pRectangles) FreeMemory(m_pRectangles);
  m_pRectangles = nullptr;
  m_u8RectangleCount = 0;
  if (m_pTexture) GfxTextureRelease(m_pTexture);
  m_pTexture = nullptr;
  m_pShadowNode = nullptr;
  m_pShadowGeometry = nullptr;
}

void CKSrvShadow::OnStart() {
  if (m_pShadowNode) m_pShadowNode->SetIdentity();
}

// The caller must already have unlinked the slot, because its next pointer is overwritten here.
// The slot keeps its renderer for life; only the caster's pointers are dropped.
void CKSrvShadow::ReturnSlot(ShadowRendererSlot* slot) {
  slot->m_pComponent = nullptr;
  slot->m_pNode = nullptr;
  slot->m_pCaster = nullptr;
  slot->m_pRenderer->Forget();
  slot->m_pNext = m_pFreeSlots;
  m_pFreeSlots = slot;
}

// Clears the entry's pointers, so callers copy what they still need first. As with slots, it must
// be unlinked beforehand.
void CKSrvShadow::ReturnEntry(ShadowWaitingEntry* entry) {
  entry->m_pComponent = nullptr;
  entry->m_pNode = nullptr;
  entry->m_pCaster = nullptr;
  entry->m_pNext = m_pFreeEntries;
  m_pFreeEntries = entry;
}

bool CKSrvShadow::OnStop() {
  for (ShadowRendererSlot*& head : m_apActive) {
    while (ShadowRendererSlot* slot = head) {
      // The head advances before ReturnSlot redirects the next pointer into the free list.
      // Clearing the caster's flag lets it register again without force.
      head = slot->m_pNext;
      slot->m_pRenderer->Reset(1);
      if (slot->m_pCaster) slot->m_pCaster->m_u8Registered = 0;
      ReturnSlot(slot);
    }
  }
  for (ShadowWaitingEntry*& head : m_apWaiting) {
    while (ShadowWaitingEntry* entry = head) {
      head = entry->m_pNext;
      if (entry->m_pCaster) entry->m_pCaster->m_u8Registered = 0;
      ReturnEntry(entry);
    }
  }
  return true;
}

bool CKSrvShadow::IsEligible(const CKShadowCpnt* component, const CSGLeaf* node) {
  if (component->m_u8AlwaysShown) return true;
  return DrawnThisFrame(node) && DistanceToEye(node) < component->m_fMaxDistance;
}

// Takes no kind and searches both, so it also finds a caster that was listed under a different
// kind than it is now being registered with. The pointer to the link lets the head and a middle
// element be unlinked the same way.
void CKSrvShadow::TakeOutOfLists(CKShadowCaster* caster) {
  for (ShadowRendererSlot*& head : m_apActive) {
    for (ShadowRendererSlot** link = &head; *link; link = &(*link)->m_pNext) {
      if ((*link)->m_pCaster != caster) continue;
      ShadowRendererSlot* slot = *link;
      *link = slot->m_pNext;
      slot->m_pRenderer->Reset(1);
      ReturnSlot(slot);
      return;
    }
  }
  for (ShadowWaitingEntry*& head : m_apWaiting) {
    for (ShadowWaitingEntry** link = &head; *link; link = &(*link)->m_pNext) {
      if ((*link)->m_pCaster != caster) continue;
      ShadowWaitingEntry* entry = *link;
      *link = entry->m_pNext;
      ReturnEntry(entry);
      return;
    }
  }
}

void CKSrvShadow::RegisterCaster(CKShadowCpnt* component, CSGLeaf* node, CKShadowCaster* caster, std::uint8_t force,
                                 ShadowRendererSlot* slot, std::uint8_t wholeSubtree) {
  // A null slot means one is taken from the free list, or the caster waits. A non-null slot must
  // already be outside both the active and the free list, and its caster must be in no list, since
  // the search for a duplicate is skipped.
  if (!component || !node || !caster) return;
  if (caster->m_u8Registered && force != 1) return;
  const std::uint8_t kind = KindOf(component);
  if (kind > 1) {
    PC_LOG(Warn, kShadowLog, "shadow service: a caster of kind %u is not queued", kind);
    return;
  }
  // A forced registration of a listed caster moves it: it is never listed twice.
  if (caster->m_u8Registered && !slot) TakeOutOfLists(caster);
  caster->m_u8Registered = 1;
  {
    CSGWalk walk(CSGWalk::kDown);
    // Done for waiting casters too, before it is known whether a renderer is free. Promotions pass
    // 0 for the subtree and touch only the node's own geometries.
    MoveToCasterPass(node, wholeSubtree != 0, &walk);
  }
  if (!slot) {
    slot = m_pFreeSlots;
    if (!slot) {
      ShadowWaitingEntry* entry = m_pFreeEntries;
      if (!entry) return;  // neither a renderer nor a place in the queue
      m_pFreeEntries = entry->m_pNext;
      entry->m_pComponent = component;
      entry->m_pNode = node;
      entry->m_pCaster = caster;
      // New entries go to the front, so among eligible casters of one kind the latest to be queued
      // is promoted first.
      entry->m_pNext = m_apWaiting[kind];
      m_apWaiting[kind] = entry;
      return;
    }
    m_pFreeSlots = slot->m_pNext;
  }
  // Init sets the drawn alpha to full strength and Reset(0) then drops it to 0, so the order
  // matters for the fade-in. Marking it as drawn makes a first Update without a shadow send the
  // caster back to the queue.
  slot->m_pRenderer->Init(component, node, caster);
  slot->m_pComponent = component;
  slot->m_pNode = node;
  slot->m_pCaster = caster;
  slot->m_pRenderer->m_u8WasDrawn = 1;
  slot->m_pRenderer->Reset(0);
  slot->m_pNext = m_apActive[kind];
  m_apActive[kind] = slot;
}

void CKSrvShadow::UnregisterCaster(CKShadowCaster* caster, CKShadowCpnt* component) {
  if (!caster || !component) return;
  // Only the lists of this kind are searched, so the component must still have the kind it was
  // registered with.
  const std::uint8_t kind = KindOf(component);
  ShadowRendererSlot* freed = nullptr;
  if (kind <= 1) {
    for (ShadowRendererSlot** link = &m_apActive[kind]; *link; link = &(*link)->m_pNext) {
      if ((*link)->m_pCaster != caster) continue;
      freed = *link;
      *link = freed->m_pNext;
      freed->m_pRenderer->Reset(1);
      break;
    }
    if (!freed) {
      for (ShadowWaitingEntry** link = &m_apWaiting[kind]; *link; link = &(*link)->m_pNext) {
        if ((*link)->m_pCaster != caster) continue;
        ShadowWaitingEntry* entry = *link;
        *link = entry->m_pNext;
        ReturnEntry(entry);
        break;
      }
    }
  }
  // Also a caster that found neither a renderer nor a waiting place.
  caster->m_u8Registered = 0;
  if (!freed) return;
  // The slot is not returned yet: it is kept out of the free list and offered directly to an
  // eligible waiting caster, kind 0 first. It goes to the free list only if none qualifies.
  freed->m_pComponent = nullptr;
  freed->m_pNode = nullptr;
  freed->m_pCaster = nullptr;
  freed->m_pRenderer->Forget();

  for (ShadowWaitingEntry*& head : m_apWaiting) {
    for (ShadowWaitingEntry** link = &head; *link; link = &(*link)->m_pNext) {
      ShadowWaitingEntry* entry = *link;
      if (!IsEligible(entry->m_pComponent, entry->m_pNode)) continue;
      *link = entry->m_pNext;
      // Copied out because ReturnEntry nulls the entry's pointers.
      CKShadowCpnt* next = entry->m_pComponent;
      CSGLeaf* node = entry->m_pNode;
      CKShadowCaster* nextCaster = entry->m_pCaster;
      ReturnEntry(entry);
      RegisterCaster(next, node, nextCaster, 1, freed, 0);
      return;
    }
  }
  ReturnSlot(freed);
}

// Moves an active caster to the front of its kind's waiting queue and frees its renderer; the
// registered flag stays set. A node that is not active under this kind is left alone.
void CKSrvShadow::Demote(CSGLeaf* node, CKShadowCpnt* component) {
  const std::uint8_t kind = KindOf(component);
  if (kind > 1) return;
  for (ShadowRendererSlot** link = &m_apActive[kind]; *link; link = &(*link)->m_pNext) {
    if ((*link)->m_pNode != node) continue;
    // Without a free waiting place the caster keeps its renderer: it would
    // otherwise fall out of both lists while still registered.
    ShadowWaitingEntry* entry = m_pFreeEntries;
    if (!entry) return;
    ShadowRendererSlot* slot = *link;
    *link = slot->m_pNext;
    slot->m_pRenderer->Reset(1);
    m_pFreeEntries = entry->m_pNext;
    entry->m_pComponent = slot->m_pComponent;
    entry->m_pNode = slot->m_pNode;
    entry->m_pCaster = slot->m_pCaster;
    entry->m_pNext = m_apWaiting[kind];
    m_apWaiting[kind] = entry;
    ReturnSlot(slot);
    return;
  }
}

void CKSrvShadow::Update(CKClock* frame) {
  if (!frame || frame->GetMode() != kClockRunning) return;
  GfxAtomic* tank = m_pShadowGeometry ? m_pShadowGeometry->GetAtomic() : nullptr;
  GfxParticleTankInfo* info = tank ? GfxParticleTankGetData(tank) : nullptr;
  GfxPTankLockStruct matrices{nullptr, 0};
  GfxPTankLockStruct rectangles{nullptr, 0};
  GfxPTankLockStruct colours{nullptr, 0};
  bool writable = false;
  if (info) {
    // The three locks are stored separately so that a failed one does not skip the next. If one
    // fails, the lists are still maintained but the particle count becomes 0.
    const bool m = GfxParticleTankLock(tank, &matrices, kGfxPTankMatrix, kGfxPTankLockWrite) != 0;
    const bool r = GfxParticleTankLock(tank, &rectangles, kGfxPTankVtx2TexCoords, kGfxPTankLockWrite) != 0;
    const bool c = GfxParticleTankLock(tank, &colours, kGfxPTankColour, kGfxPTankLockWrite) != 0;
    writable = m && r && c && matrices.m_pData && rectangles.m_pData && colours.m_pData;
  }

  // Priority: a qualifying kind-0 caster pushes out the kind-1 caster at its
  // place in the active list when no renderer is free.
  if (m_apWaiting[0] && m_apActive[1] && !m_pFreeSlots) {
    CSGLeaf* demote[kShadowPoolLimit];
    CKShadowCpnt* demoteCpnt[kShadowPoolLimit];
    std::uint32_t count = 0;
    const ShadowWaitingEntry* entry = m_apWaiting[0];
    const ShadowRendererSlot* slot = m_apActive[1];
    // Both lists advance together even when the waiting caster does not qualify: with the first
    // out of view and the second in view, the second active caster is demoted and the first stays.
    // Being always shown does not count here, unlike in IsEligible.
    for (; entry && slot && count < kShadowPoolLimit; entry = entry->m_pNext, slot = slot->m_pNext) {
      if (!DrawnThisFrame(entry->m_pNode) || !(DistanceToEye(entry->m_pNode) < entry->m_pComponent->m_fMaxDistance))
        continue;
      demote[count] = slot->m_pNode;
      demoteCpnt[count++] = slot->m_pComponent;
    }
    // Demoting is put off until the walk is over, because it relinks the active list being walked.
    for (std::uint32_t i = 0; i < count; ++i) Demote(demote[i], demoteCpnt[i]);
  }

  // Promotion: waiting casters in view take the free renderers, list 0 first.
  for (ShadowWaitingEntry*& head : m_apWaiting) {
    std::uint32_t steps = 0;
    // Skipping an entry moves the link forward; taking one leaves it in place, since it then
    // already refers to the next entry. The free-slot test guarantees that the registration below
    // gets a renderer and does not queue the caster again.
    for (ShadowWaitingEntry** link = &head; *link && m_pFreeSlots && steps < kWalkLimit; ++steps) {
      ShadowWaitingEntry* entry = *link;
      if (!IsEligible(entry->m_pComponent, entry->m_pNode)) {
        link = &entry->m_pNext;
        continue;
      }
      *link = entry->m_pNext;
      CKShadowCpnt* component = entry->m_pComponent;
      CSGLeaf* node = entry->m_pNode;
      CKShadowCaster* caster = entry->m_pCaster;
      ReturnEntry(entry);
      RegisterCaster(component, node, caster, 1, nullptr, 0);
    }
  }

  // Drawing: one particle per shadow, list 0 first, never beyond the tank.
  std::int32_t counter = 0;
  if (writable) {
    // A snapshot of both lists, because Demote in the loop below changes the next pointers. With
    // kind 0 first, a tank smaller than the active lists leaves out kind 1 before kind 0.
    ShadowRendererSlot* drawList[kShadowPoolLimit];
    std::uint32_t listed = 0;
    for (ShadowRendererSlot* head : m_apActive)
      for (ShadowRendererSlot* slot = head; slot && listed < kShadowPoolLimit; slot = slot->m_pNext)
        drawList[listed++] = slot;
    for (std::uint32_t i = 0; i < listed && counter < info->m_i32MaxPCount; ++i) {
      ShadowRendererSlot* slot = drawList[i];
      CKMatrix matrix;
      float rectangle[4];
      std::uint8_t colour[4];
      if (slot->m_pRenderer->Update(frame, &matrix, rectangle, colour) == 0) {
        slot->m_pRenderer->m_u8WasDrawn = 1;
        // Particle n starts n strides into the locked data: with a stride of 80, particle 2 begins
        // at byte 160. The counter grows only after a drawn shadow, so the particles stay packed
        // without gaps.
        std::memcpy(matrices.m_pData + counter * matrices.m_i32Stride, &matrix, sizeof(CKMatrix));
        std::memcpy(rectangles.m_pData + counter * rectangles.m_i32Stride, rectangle, sizeof(rectangle));
        std::memcpy(colours.m_pData + counter * colours.m_i32Stride, colour, sizeof(colour));
        ++counter;
      } else if (slot->m_pRenderer->m_u8WasDrawn == 1) {
        slot->m_pRenderer->m_u8WasDrawn = 0;
        Demote(slot->m_pNode, slot->m_pComponent);
      }
    }
  }
  // Runs even when nothing could be written, so that the locks are released and the count of 0
  // replaces last frame's.
  if (info) {
    info->m_i32PCount = counter;
    info->m_u32UpdateFlags |= kTankDataChanged;
    m_pShadowGeometry->UnlockTank();
  }
  m_u32LastDrawn = static_cast<std::uint32_t>(counter);
  if (m_pShadowNode) m_pShadowNode->SetFrozen(counter == 0);
}

void RegisterShadowClasses() {
  RegisterClass<CKShadowCpnt>(1, "CKShadowCpnt");
  RegisterClass<CKSrvShadow>(1, "CKSrvShadow");
}

// Matches by component, active lists first. A registered caster that got neither a renderer nor a
// waiting place is not found.
CKShadowCaster* CKSrvShadow::FindCaster(const CKShadowCpnt* component) const {
  if (!component) return nullptr;
  for (const ShadowRendererSlot* slot : m_apActive)
    for (; slot; slot = slot->m_pNext)
      if (slot->m_pComponent == component) return slot->m_pCaster;
  for (const ShadowWaitingEntry* entry : m_apWaiting)
    for (; entry; entry = entry->m_pNext)
      if (entry->m_pComponent == component) return entry->m_pCaster;
  return nullptr;
}

CKSrvShadow* CKSrvShadow::Get() {
  CKService* service = g_pYellowPages ? g_pYellowPages->m_pSrvShadow : nullptr;
  // The directory holds the base type, so the class is checked before the cast. The result is null
  // before Init and after Shutdown.
  return service && service->IsKindOf(kTypeId) ? static_cast<CKSrvShadow*>(service) : nullptr;
}
