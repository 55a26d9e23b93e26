/*
 * Implements what effect kinds share: reading and writing the head of a data record, giving pooled
 * nodes back, showing and hiding what a node draws, and the alpha and curve helpers. A node's life
 * rests on two flag bits, idle and taken, together with its owner. The service sets the owner and
 * starts the node, and Release or StopAndRelease undoes the hold only for that same owner. Show
 * and Hide work through the scene object that Load resolved, and do nothing when it is missing or
 * of another type.
 */
#include "fx/fx_node.h"

#include <vector>

#include "core/io/stream.h"
#include "core/objects/yellow_pages.h"
#include "platform/os/log.h"
#include "render/geometry.h"
#include "render/material.h"
#include "render/sg_node.h"
#include "render/sg_hierarchy.h"
#include "ui2d/manager_2d.h"
#include "ui2d/object_2d.h"
#include "ui2d/scene_2d.h"

namespace {

// Set means hidden. Show and Hide change this bit alone and keep the node's other flags.
constexpr std::uint32_t kFxNodeHiddenBit = 0x4;

// Null while the yellow pages or the 2D manager is missing; Show and Hide of 2D nodes then do
// nothing.
CScene2d* FxBackLayer() {
  CManager2d* manager = g_pYellowPages != nullptr ? g_pYellowPages->m_pManager2d : nullptr;
  return manager != nullptr ? manager->GetLayer(kLayerBack) : nullptr;
}

}  // namespace

bool CKFxData::LoadBase(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return true;
  std::uint32_t mark = 0;
  // The mark is read only to move past it. If it is cut short the key is not read and keeps its
  // earlier value.
  if (!stream->ReadValue(&mark) || !stream->ReadValue(&m_u8EventKey)) {
    PC_LOG(Warn, "fx", "effect data record cut off at offset %d", stream->Tell());
    return false;
  }
  return true;
}

void CKFxData::SaveBase(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return;
  stream->WriteValue(kSaveMark);
  stream->WriteValue(m_u8EventKey);
}

// Only the hold ends here. A held node that still runs becomes kRunning and cannot be handed out
// until its Stop sets the idle bit; one that had already stopped becomes kFree at once.
void CKNodeFx::Release(const CKObject* owner) {
  if (!IsTaken() || owner != m_pOwner) return;
  m_u8Flags = static_cast<std::uint8_t>(m_u8Flags & ~kFlagTaken);
  m_pOwner = nullptr;
}

void CKNodeFx::StopAndRelease(const CKObject* owner) {
  if (!IsTaken() || owner != m_pOwner) return;
  m_u8Flags = static_cast<std::uint8_t>(m_u8Flags & ~kFlagTaken);
  // The owner is cleared after Stop, so an override of Stop can still read m_pOwner.
  Stop();
  m_pOwner = nullptr;
}

// With idle as 0x1 and taken as 0x2, flags 0 give kRunning, 1 kFree, 2 kHeld and 3 kHeldStopped.
FxNodeState CKNodeFx::GetState() const {
  if (IsIdle()) return IsTaken() ? FxNodeState::kHeldStopped : FxNodeState::kFree;
  return IsTaken() ? FxNodeState::kHeld : FxNodeState::kRunning;
}

std::int32_t CKNodeFx::Load(CKStream* stream, std::uint32_t mode) {
  (void)mode;
  CKBase* object = nullptr;
  // A reference takes four bytes, so a smaller result means the record ended early.
  if (stream->ReadObjectRef(&object, CKObject::kTypeId) < 4) {
    PC_LOG(Warn, "fx", "effect node record cut off at offset %d", stream->Tell());
    m_pSceneObject = nullptr;
    return 0;
  }
  m_pSceneObject = static_cast<CKObject*>(object);
  return 1;
}

std::int32_t CKNodeFx::Save(CKStream* stream, std::uint32_t mode) {
  (void)mode;
  stream->WriteObjectRef(m_pSceneObject);
  return 1;
}

std::int32_t CKNodeFx::Reset(std::uint32_t mode) {
  if (m_pSceneObject != nullptr) m_pSceneObject->Reset(mode);
  return 1;
}

void CKNode3dFx::Show() {
  if (m_pSceneObject == nullptr || !m_pSceneObject->IsKindOf(CSGLeaf::kTypeId)) return;
  CSGLeaf* node = static_cast<CSGLeaf*>(m_pSceneObject);
  node->SetFlags(node->GetFlags() & ~kFxNodeHiddenBit);
}

void CKNode3dFx::Hide() {
  if (m_pSceneObject == nullptr || !m_pSceneObject->IsKindOf(CSGLeaf::kTypeId)) return;
  CSGLeaf* node = static_cast<CSGLeaf*>(m_pSceneObject);
  node->SetFlags(node->GetFlags() | kFxNodeHiddenBit);
}

void CKNode2dFx::Show() {
  if (m_pSceneObject == nullptr || !m_pSceneObject->IsKindOf(CKObject2d::kTypeId)) return;
  CKObject2d* object = static_cast<CKObject2d*>(m_pSceneObject);
  CScene2d* layer = FxBackLayer();
  // The Contains test lets Show be called again, as Resume does, without adding the object twice.
  if (layer != nullptr && !layer->Contains(object)) layer->AddChild(object);
}

void CKNode2dFx::Hide() {
  if (m_pSceneObject == nullptr || !m_pSceneObject->IsKindOf(CKObject2d::kTypeId)) return;
  CKObject2d* object = static_cast<CKObject2d*>(m_pSceneObject);
  CScene2d* layer = FxBackLayer();
  if (layer != nullptr && layer->Contains(object)) layer->RemoveChild(object);
}

void SetFxGeometryAlpha(CGeometry* geometry, std::uint8_t alpha) {
  if (geometry == nullptr) return;
  std::uint32_t value = alpha;
  const CMaterial* material = geometry->GetMaterial();
  const std::uint32_t kind = material != nullptr ? material->GetKind() : 0;
  // With alpha 128 the colour's top byte becomes 0x80 and the geometry turns translucent. Under a
  // forced blend with a material of kind 1 to 6 the value is 255 instead, so translucency is
  // switched off.
  if ((geometry->m_u32RenderFlags & kGeometryForcedBlend) != 0 && kind >= 1 && kind <= 6) value = 255;
  geometry->SetColour((geometry->GetColour() & 0x00FFFFFFu) | (value << 24));
  CGeometry::SetTranslucent(geometry, value < 255);
}

void SetFxNodeAlpha(CNode* node, std::uint8_t alpha) {
  if (node == nullptr) return;
  // A second pointer goes half as fast: once the list loops, the walk meets it and stops (setting
  // an alpha again changes nothing), and the per-frame walk allocates nothing.
  CGeometry* slow = node->GetRenderables();
  std::uint32_t steps = 0;
  for (CGeometry* geometry = slow; geometry != nullptr; geometry = geometry->GetNextInNode()) {
    SetFxGeometryAlpha(geometry, alpha);
    // In a loop of two, A then B, the slow pointer moves to B on step 2, and step 3, back on A,
    // finds B next and stops. Both have been set by then, since the walk can only meet the slow
    // pointer after a full turn.
    if ((++steps & 1u) == 0) slow = slow->GetNextInNode();
    if (geometry->GetNextInNode() == slow) break;
  }
}

float FxCurveValue(const std::vector<CKFxCurveKey>& keys, float t) {
  if (keys.empty()) return 0.0f;
  for (std::size_t i = 0; i + 1 < keys.size(); ++i) {
    const CKFxCurveKey& a = keys[i];
    const CKFxCurveKey& b = keys[i + 1];
    // The test makes b.t greater than a.t, so the division never has a zero divisor. Keys (0, 0)
    // and (2, 10) give 2.5 at t = 0.5; t = 2 matches no pair and gets the last value, 10.
    if (a.t <= t && t < b.t) return a.value + (b.value - a.value) * (t - a.t) / (b.t - a.t);
  }
  return keys.back().value;
}

bool ReadFxCurve(CKStream* stream, std::vector<CKFxCurveKey>* keys) {
  keys->clear();
  std::uint32_t count = 0;
  // Each key takes 8 bytes, and the count is checked on that basis before resize allocates
  // anything.
  if (!stream->ReadCount(&count, 2 * sizeof(float))) return false;
  keys->resize(count);
  for (CKFxCurveKey& key : *keys) {
    if (!stream->ReadValue(&key.t) || !stream->ReadValue(&key.value)) {
      keys->clear();
      return false;
    }
  }
  return true;
}
