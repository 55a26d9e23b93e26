/*
 * Turns a stored node, bone, point and rotation into world-space answers and into attachment
 * places for other nodes. GetEffectiveBone decides whether the bone can be used; GetNodeMatrix and
 * the attach methods start from its answer, and the position and matrix queries start from
 * GetNodeMatrix. The anchor half forwards the traversal's clock to its target through an interface
 * looked up at run time. Both loaders read their records in a fixed order and answer 0 when one is
 * cut short.
 */
#include "render/hot_spot.h"

#include "core/runtime/shared_vectors.h"
#include "core/io/stream.h"
#include "gfx/core/math_matrix.h"
#include "platform/os/log.h"
#include "render/anim_node.h"
#include "render/renderer.h"

namespace {
constexpr const char* kHotSpotLog = "graphics";
}  // namespace

std::int32_t CSGHotSpot::Save(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  stream->WriteObjectRef(m_pNode);
  stream->WriteValue(m_u8BoneIndex);
  // Load reads in this same order, so a field moved here must move there too.
  for (const float v : {m_vLocalPoint.x, m_vLocalPoint.y, m_vLocalPoint.z, m_qOrientation.x, m_qOrientation.y,
                        m_qOrientation.z, m_qOrientation.w})
    stream->WriteValue(v);
  return 1;
}

std::int32_t CSGHotSpot::Load(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  m_u8BoneIndex = kSGNoBone;
  m_vLocalPoint = CKVector3(0.0f, 0.0f, 0.0f);
  m_qOrientation = {{0.0f, 0.0f, 0.0f, 1.0f}};
  // The chain stops at the first failed read, so the fields after it keep the defaults set above.
  const bool ok = stream->ReadObjectRef(&m_pNode) >= 4 && stream->ReadValue(&m_u8BoneIndex) &&
                  stream->ReadValue(&m_vLocalPoint.x) && stream->ReadValue(&m_vLocalPoint.y) &&
                  stream->ReadValue(&m_vLocalPoint.z) && stream->ReadValue(&m_qOrientation.x) &&
                  stream->ReadValue(&m_qOrientation.y) && stream->ReadValue(&m_qOrientation.z) &&
                  stream->ReadValue(&m_qOrientation.w);
  if (!ok) {
    PC_LOG(Error, kHotSpotLog, "hot spot record: the stream ends inside it (offset %d)", stream->Tell());
    return 0;
  }
  return 1;
}

std::uint8_t CSGHotSpot::GetEffectiveBone() const {
  // This kind check is what makes the casts to CAnimatedNode sound, here and in both attach
  // methods.
  if (m_u8BoneIndex == kSGNoBone || !m_pNode || !m_pNode->IsKindOf(CAnimatedNode::kTypeId)) return kSGNoBone;
  const auto* animated = static_cast<const CAnimatedNode*>(m_pNode);
  // With 20 bones, 0 to 19 pass and a stored 20 becomes 255.
  if (m_u8BoneIndex >= animated->GetBoneCount()) return kSGNoBone;
  return m_u8BoneIndex;
}

void CSGHotSpot::GetLocalMatrix(CKMatrix* out) const {
  m_qOrientation.ToMatrixUnit(out);
  out->pos = m_vLocalPoint;
  out->type &= ~kGfxMatrixIdentity;
}

void CSGHotSpot::GetNodeMatrix(CKMatrix* out) const {
  // Needs a node: GetWorldPosition and GetWorldMatrix test for one before calling.
  const CKMatrix* world = m_pNode->GetWorldMatrix();
  const std::uint8_t bone = GetEffectiveBone();
  const bool bonesCurrent = m_pNode->GetFrameStamp() == GetRenderFrameStamp() ||
                            (m_pNode->GetFlags() & kAnimFlagBonesAlways) != 0;
  const CKMatrix* boneMatrix = bone != kSGNoBone && bonesCurrent ? m_pNode->GetBoneMatrix(bone) : nullptr;
  if (boneMatrix)
    GfxMatrixMultiply(out, boneMatrix, world);
  else
    *out = *world;
}

bool CSGHotSpot::GetWorldPosition(CKVector3* out) const {
  if (!m_pNode) return false;
  CKMatrix m;
  GetNodeMatrix(&m);
  m.TransformPoints(out, &m_vLocalPoint, 1);
  return true;
}

bool CSGHotSpot::GetWorldMatrix(CKMatrix* out) const {
  if (!m_pNode) return false;
  CKMatrix local;
  CKMatrix node;
  GetLocalMatrix(&local);
  GetNodeMatrix(&node);
  // The local transform applies first, then the node's; swapped, the local point would not turn
  // with the node.
  GfxMatrixMultiply(out, &local, &node);
  return true;
}

bool CSGHotSpot::AttachNode(CSGLeaf* node) const {
  if (!m_pNode) return false;
  const std::uint8_t bone = GetEffectiveBone();
  if (bone == kSGNoBone)
    m_pNode->AddChild(node);
  else
    static_cast<CAnimatedNode*>(m_pNode)->AttachToBone(bone, node);
  if (node) {
    CKMatrix local;
    GetLocalMatrix(&local);
    node->SetMatrix(&local);
  }
  return true;
}

// No SetMatrix here: writing the local matrix would undo the kept world placement.
bool CSGHotSpot::AttachNodeKeepWorld(CSGLeaf* node) const {
  if (!m_pNode) return false;
  const std::uint8_t bone = GetEffectiveBone();
  if (bone == kSGNoBone)
    m_pNode->AddChildKeepWorld(node);
  else
    static_cast<CAnimatedNode*>(m_pNode)->AttachToBoneKeepWorld(bone, node);
  return true;
}

bool CSGHotSpot::DetachNode(CSGLeaf* node) const {
  if (!m_pNode) return false;
  m_pNode->RemoveChild(node);
  return true;
}

std::int32_t CSGAnchor::Load(CKStream* stream, std::uint32_t mode) {
  if (!CSGLeaf::Load(stream, mode)) return 0;
  if (mode != kModeLevel) return 1;
  if (stream->ReadObjectRef(&m_pTarget) < 4) {
    PC_LOG(Error, kHotSpotLog, "anchor record: the stream ends in the target (offset %d)", stream->Tell());
    return 0;
  }
  // A reloaded anchor may have another target, so the warning is armed again.
  m_bWarned = false;
  return 1;
}

void CSGAnchor::Update(CRenderPass** passes, CKClock* clock, GfxCamera* camera, std::uint32_t reserved1,
                       std::uint32_t reserved2) {
  // The leaf part runs first, even for a frozen anchor or one without a target.
  CSGLeaf::Update(passes, clock, camera, reserved1, reserved2);
  if (IsFrozen() || !m_pTarget) return;
  if (auto* target = dynamic_cast<ISceneNotification*>(m_pTarget)) {
    target->OnSceneNotify(clock);
  } else if (!m_bWarned) {
    m_bWarned = true;
    PC_LOG(Warn, kHotSpotLog, "anchor: its target (class %u of family %u) takes no scene notification",
           m_pTarget->GetClassId(), m_pTarget->GetFamily());
  }
}
