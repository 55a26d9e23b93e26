/*
 * Draws a lightning bolt for a limited time by stretching an animated model between two points and
 * turning it with the camera. The data object carries the size, duration and option bits. The node
 * takes its end points from it in Start, then Update rebuilds the matrix and advances the
 * animation until the elapsed time reaches the duration, when it calls Stop. State flows both
 * ways: Update can write end points and length back into the data, and Stop clears option bits
 * there, so an owner sets points and bits again before the next Start.
 */
#include "fx/lightning_object.h"

#include <cstring>

#include "core/game/saving_manager.h"
#include "core/io/stream.h"
#include "core/runtime/random.h"
#include "gfx/world/atomic.h"
#include "gfx/world/geometry.h"
#include "platform/os/log.h"
#include "render/anim_controller.h"
#include "render/anim_node.h"
#include "render/geometry.h"
#include "render/node_fx.h"
#include "render/sg_node.h"

namespace {

constexpr const char* kLightningLog = "fx";
constexpr std::uint32_t kLightningBlendAdditive = 2;
constexpr std::uint32_t kLightningWhite = 0xFFFFFFFFu;

// A draw of 0 gives 0.0 and a draw of 32767 gives 1.0. Start uses the result as the animation's
// start time and, times the jitter range, as an offset factor.
float LightningUnit() { return static_cast<float>(RandomInt()) / 32767.0f; }

CKVector3 LightningAlong(const CKVector3& p, const CKVector3& d, float s) {
  return CKVector3(p.x + s * d.x, p.y + s * d.y, p.z + s * d.z);
}

}  // namespace

// ---------------------------------------------------------------- data

std::uint32_t CKLightningObjectFxData::GetNodeType() { return CKLightningObjectNodeFx::kTypeId; }

std::int32_t CKLightningObjectFxData::Load(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  std::uint8_t random = 0;
  // Values go straight into the members, so a record that ends after the width returns 0 but
  // leaves the new duration and width in place.
  if (!LoadBase(stream, mode) || !stream->ReadValue(&m_fDuration) || !stream->ReadValue(&m_fWidth) ||
      !stream->ReadValue(&m_fLength) || !stream->ReadValue(&random) || !stream->ReadValue(&m_fAnimationSpeed) ||
      !stream->ReadValue(&m_u32Colour)) {
    PC_LOG(Warn, kLightningLog, "lightning data record cut off at offset %d", stream->Tell());
    return 0;
  }
  // Replaces bit 0 alone, so bits the owner has already set survive a load: options 0x06 with a
  // record byte of 3 become 0x07.
  m_u8Options = static_cast<std::uint8_t>((m_u8Options & ~kRandomStart) | (random & 1));
  return 1;
}

std::int32_t CKLightningObjectFxData::Save(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  SaveBase(stream, mode);
  stream->WriteValue(m_fDuration);
  stream->WriteValue(m_fWidth);
  stream->WriteValue(m_fLength);
  // The writes must keep the order of the reads in Load. The other option bits are requests for
  // one use, which Stop clears, so they stay out of the record.
  stream->WriteValue(static_cast<std::uint8_t>(m_u8Options & kRandomStart));
  stream->WriteValue(m_fAnimationSpeed);
  stream->WriteValue(m_u32Colour);
  return 1;
}

// ---------------------------------------------------------------- node

std::int32_t CKLightningObjectNodeFx::Load(CKStream* stream, std::uint32_t mode) {
  if (!CKNode3dFx::Load(stream, mode)) return 0;
  if (mode != kModeLevel) return 1;
  CKObject* set = nullptr;
  if (stream->ReadObjectRef(&set) < 4) {
    PC_LOG(Error, kLightningLog, "lightning node record cut off (offset %d)", stream->Tell());
    return 0;
  }
  // Cleared first, so a null reference or an object of another kind leaves no earlier set behind.
  m_pAnimations = nullptr;
  if (set != nullptr && set->IsKindOf(CAnimationDictionary::kTypeId))
    m_pAnimations = static_cast<CAnimationDictionary*>(set);
  else if (set != nullptr)
    PC_LOG(Warn, kLightningLog, "lightning node's animation set is not an animation dictionary; the bolt stays still");
  return 1;
}

std::int32_t CKLightningObjectNodeFx::Save(CKStream* stream, std::uint32_t mode) {
  CKNode3dFx::Save(stream, mode);
  if (mode == kModeLevel) stream->WriteObjectRef(m_pAnimations);
  return 1;
}

std::int32_t CKLightningObjectNodeFx::Reset(std::uint32_t mode) {
  AddToSaveList(this);
  CKNode3dFx::Reset(mode);
  if (m_pAnimations != nullptr) m_pAnimations->Reset(mode);
  return 1;
}

CNode* CKLightningObjectNodeFx::SceneNode() const {
  return m_pSceneObject != nullptr && m_pSceneObject->IsKindOf(CNode::kTypeId) ? static_cast<CNode*>(m_pSceneObject)
                                                                              : nullptr;
}

// Does nothing unless the scene node can be animated and the set has an animation at (0, 0), so
// callers need no checks of their own.
void CKLightningObjectNodeFx::PlayBolt(float startTime) {
  CNode* node = SceneNode();
  if (node == nullptr || m_pAnimations == nullptr || !node->IsKindOf(CAnimatedNode::kTypeId)) return;
  if (GfxAnimation* bolt = m_pAnimations->GetAnimation(0, 0))
    static_cast<CAnimatedNode*>(node)->PlayAnimation(bolt, startTime);
}

std::int32_t CKLightningObjectNodeFx::AfterLoad(std::uint32_t mode) {
  (void)mode;
  CNode* node = SceneNode();
  if (node == nullptr) {
    // The set belongs to the level, which frees it when it goes.
    m_pAnimations = nullptr;
    return 1;
  }
  if (CGeometry* geometry = node->GetRenderables()) geometry->SetBlendMode(kLightningBlendAdditive);
  PlayBolt(0.0f);
  return 1;
}

void CKLightningObjectNodeFx::ReleaseData() {
  m_pData = nullptr;
  if (m_pAnimations != nullptr) m_pAnimations->ReleaseData();
  m_pAnimations = nullptr;
  CKNode3dFx::ReleaseData();
}

void CKLightningObjectNodeFx::SetData(CKFxData* data) {
  // Data of another kind becomes null, which makes the next Update stop the node.
  m_pData = data != nullptr && data->IsKindOf(CKLightningObjectFxData::kTypeId)
                ? static_cast<CKLightningObjectFxData*>(data)
                : nullptr;
}

// Overwrites the colour of every vertex in the mesh. The write sits between lock and unlock, which
// name the prelight colours as the part that changes. A mesh without such colours is left alone.
void CKLightningObjectNodeFx::PaintBolt(std::uint32_t rgba) {
  CNode* node = SceneNode();
  CGeometry* geometry = node != nullptr ? node->GetRenderables() : nullptr;
  GfxAtomic* atomic = geometry != nullptr ? geometry->GetAtomic() : nullptr;
  GfxGeometry* mesh = atomic != nullptr ? atomic->m_pGeometry : nullptr;
  if (mesh == nullptr || mesh->m_pPreLitColours == nullptr) return;
  GfxRGBA colour;
  std::memcpy(&colour, &rgba, 4);
  GfxGeometryLock(mesh, kGfxGeometryLockPrelight);
  for (std::int32_t v = 0; v < mesh->m_i32NumVertices; ++v) mesh->m_pPreLitColours[v] = colour;
  GfxGeometryUnlock(mesh);
}

void CKLightningObjectNodeFx::Start() {
  // Returns before the idle flag is cleared, so a node without a scene node does not become
  // active.
  if (SceneNode() == nullptr) return;
  m_u8Flags = static_cast<std::uint8_t>(m_u8Flags & ~kFlagIdle);
  m_fElapsed = 0.0f;
  const std::uint8_t options = m_pData != nullptr ? m_pData->m_u8Options : 0;
  PlayBolt((options & CKLightningObjectFxData::kRandomStart) != 0 ? LightningUnit() : 0.0f);
  if (m_pData != nullptr) {
    if ((options & CKLightningObjectFxData::kPaintColour) != 0) PaintBolt(m_pData->m_u32Colour);
    if ((options & CKLightningObjectFxData::kRandomOffset) != 0) {
      // One factor is drawn per end, so the ends move by different amounts along the same jitter
      // vector. With a range of 2, a draw of 0.5 gives factor 1 and shifts that end by the whole
      // vector.
      m_fStartFactor = LightningUnit() * m_pData->m_fJitterRange;
      m_fEndFactor = LightningUnit() * m_pData->m_fJitterRange;
      m_vStart = LightningAlong(m_pData->m_vStart, m_pData->m_vJitter, m_fStartFactor);
      m_vEnd = LightningAlong(m_pData->m_vEnd, m_pData->m_vJitter, m_fEndFactor);
    } else {
      m_vStart = m_pData->m_vStart;
      m_vEnd = m_pData->m_vEnd;
    }
  }
  Show();
}

void CKLightningObjectNodeFx::Update(CKClock* frame) {
  CNode* node = SceneNode();
  // The time is tested before the step: with a duration of 0.1 and steps of 0.04 the bolt is
  // placed at 0, 0.04 and 0.08, and the update at 0.12 stops it. A duration of 0 stops at the
  // first update.
  if (node == nullptr || m_pData == nullptr || !(m_fElapsed < m_pData->m_fDuration)) {
    Stop();
    return;
  }
  const float dt = CKSceneNodeFx::ScaledStep(frame);
  // The speed scales the animation alone; the bolt's lifetime below counts the plain step.
  if (node->IsKindOf(CAnimatedNode::kTypeId))
    static_cast<CAnimatedNode*>(node)->AdvanceAnimationTime(dt * m_pData->m_fAnimationSpeed);
  CKVector3 cameraAt(0.0f, 0.0f, 1.0f);
  CKVector3 cameraUp(0.0f, 1.0f, 0.0f);
  if (const CKMatrix* camera = CKSceneNodeFx::CameraMatrix()) {
    cameraAt = *CKVector3::From(&camera->at);
    cameraUp = *CKVector3::From(&camera->up);
  }
  const std::uint8_t options = m_pData->m_u8Options;
  if ((options & CKLightningObjectFxData::kTwoPoints) != 0) {
    if ((options & CKLightningObjectFxData::kRandomOffset) != 0) {
      m_vStart = LightningAlong(m_pData->m_vStart, m_pData->m_vJitter, m_fStartFactor);
      m_vEnd = LightningAlong(m_pData->m_vEnd, m_pData->m_vJitter, m_fEndFactor);
    }
    m_pData->m_vStart = m_vStart;
    m_pData->m_vEnd = m_vEnd;
    // Stored in the data because the scale at the end reads the length from there: ends (0,0,0)
    // and (3,4,0) store 5.
    m_pData->m_fLength = Vec3Distance(&m_vStart, &m_vEnd);
  } else {
    // The bolt hangs down the screen: start (0,10,0), camera up (0,1,0) and length 4 put the end
    // at (0,6,0).
    m_vEnd = LightningAlong(m_vStart, cameraUp, -m_pData->m_fLength);
  }
  CKMatrix matrix{};
  MatrixSetIdentity(&matrix);
  if (const CKMatrix* modelling = node->GetModellingMatrix()) matrix = *modelling;
  const CKVector3 mid((m_vStart.x + m_vEnd.x) * 0.5f, (m_vStart.y + m_vEnd.y) * 0.5f, (m_vStart.z + m_vEnd.z) * 0.5f);
  SetMatrixPos(&matrix, &mid);
  CKVector3 d(m_vEnd.x - m_vStart.x, m_vEnd.y - m_vStart.y, m_vEnd.z - m_vStart.z);
  // When both ends coincide there is no direction to normalise, and d stays zero.
  if (GetVector3Length(&d) != 0.0f) NormalizeVector3(&d);
  CKVector3 right{};
  // Crossing with the camera's view axis makes the width axis perpendicular to both the bolt and
  // the view, so the bolt shows its broad side as the camera moves.
  CrossVector3(&right, &d, &cameraAt);
  CKVector3 up{};
  CrossVector3(&up, &d, &right);
  MatrixSetAt(&matrix, &d);
  SetMatrixRight(&matrix, &right);
  SetMatrixUp(&matrix, &up);
  // The copied type flags, identity among them, no longer describe the matrix once its rows are
  // replaced.
  matrix.type = 0;
  node->SetMatrix(&matrix);
  // Scaling comes after SetMatrix, which would otherwise replace it. The at row runs along the
  // bolt, so z takes the length and x the width.
  node->ScaleXYZ(m_pData->m_fWidth, 1.0f, m_pData->m_fLength);
  m_fElapsed += dt;
}

void CKLightningObjectNodeFx::Stop() {
  m_u8Flags = static_cast<std::uint8_t>(m_u8Flags | kFlagIdle);
  if (m_pData != nullptr) {
    // White goes back before the bit is cleared, since the bit is the record that the mesh was
    // tinted.
    if ((m_pData->m_u8Options & CKLightningObjectFxData::kPaintColour) != 0) {
      PaintBolt(kLightningWhite);
      m_pData->m_u8Options = static_cast<std::uint8_t>(m_pData->m_u8Options & ~CKLightningObjectFxData::kPaintColour);
    }
    // Together with the step above this leaves just the level's random start bit: options 0x0F end
    // as 0x01.
    m_pData->m_u8Options = static_cast<std::uint8_t>(
        m_pData->m_u8Options & ~(CKLightningObjectFxData::kRandomOffset | CKLightningObjectFxData::kTwoPoints));
  }
  Hide();
}
