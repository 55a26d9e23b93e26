/*
 * Runs a fire ball whose node is placed, turned, scaled and faded anew in each Update. The holder
 * calls Start first, because Start clears the carrier and direction, and then AttachToNode and
 * SetDirection feed the values that Update reads. Update goes in a fixed order: texture scroll,
 * orientation, position, scale, fade. The flags byte links the steps: it selects the fade under
 * way and tells whether the trail is driven from here and is emitting. Once the alpha falls below
 * 0, Update calls Stop, which hides the ball and puts its trail to rest.
 */
#include "fx/fire_ball.h"

#include <cmath>

#include "core/game/saving_manager.h"
#include "core/io/stream.h"
#include "gfx/core/float_convert.h"
#include "gfx/world/particles/particle_standard.h"
#include "platform/os/log.h"
#include "render/geometry.h"
#include "render/material.h"
#include "render/node_fx.h"
#include "render/sg_node.h"

namespace {

constexpr const char* kFireBallLog = "fx";
constexpr std::uint32_t kFireBallBlendAdditive = 2;

// Gives null for a null object or one that is not a CNode, so callers need a single test before
// using the scene object.
CNode* FireBallNode(CKObject* object) {
  return object != nullptr && object->IsKindOf(CNode::kTypeId) ? static_cast<CNode*>(object) : nullptr;
}

CKVector3 FireBallRow(const GfxV3d& row) { return CKVector3(row.x, row.y, row.z); }

// The trail's node moved to `position`, its orientation kept.
void PlaceTrail(CParticlesNodeFx* trail, const CKVector3& position) {
  // A null trail and a trail without a matrix both end here, so callers pass m_pTrail unchecked.
  const CKMatrix* own = trail != nullptr ? trail->GetModellingMatrix() : nullptr;
  if (own == nullptr) return;
  CKMatrix placed = *own;
  SetMatrixPos(&placed, &position);
  // With a position written in, the matrix may no longer be an identity; a flag left set would let
  // it be treated as one and the move be lost.
  placed.type &= ~kGfxMatrixIdentity;
  trail->SetMatrix(&placed);
}

}  // namespace

// ---------------------------------------------------------------- data

std::uint32_t CKFireBallFxData::GetNodeType() { return CKFireBallNodeFx::kTypeId; }

std::int32_t CKFireBallFxData::Load(CKStream* stream, std::uint32_t mode) {
  if (!LoadBase(stream, mode)) return 0;
  if (mode != 0) return 1;
  // The v speed comes before the u speed in the record, and Save writes the same order.
  if (!stream->ReadValue(&m_fVScroll) || !stream->ReadValue(&m_fUScroll) || !stream->ReadValue(&m_fWidth) ||
      !stream->ReadValue(&m_fLength) || !stream->ReadValue(&m_fFadeIn) || !stream->ReadValue(&m_fFadeOut)) {
    PC_LOG(Error, kFireBallLog, "fire ball data record cut off (offset %d)", stream->Tell());
    return 0;
  }
  return 1;
}

std::int32_t CKFireBallFxData::Save(CKStream* stream, std::uint32_t mode) {
  SaveBase(stream, mode);
  if (mode != 0) return 1;
  stream->WriteValue(m_fVScroll);
  stream->WriteValue(m_fUScroll);
  stream->WriteValue(m_fWidth);
  stream->WriteValue(m_fLength);
  stream->WriteValue(m_fFadeIn);
  stream->WriteValue(m_fFadeOut);
  return 1;
}

// ---------------------------------------------------------------- node

std::int32_t CKFireBallNodeFx::Load(CKStream* stream, std::uint32_t mode) {
  if (!CKNode3dFx::Load(stream, mode)) return 0;
  if (mode != 0) return 1;
  // The flags byte is taken whole from the record. That is how kFlagTrailNotStarted gets set, and
  // Start leaves that bit alone.
  if (stream->ReadObjectRef(&m_pTrail) < 4 || !stream->ReadValue(&m_u32Spare) || !stream->ReadValue(&m_u8Flags)) {
    PC_LOG(Error, kFireBallLog, "fire ball node record cut off (offset %d)", stream->Tell());
    return 0;
  }
  return 1;
}

std::int32_t CKFireBallNodeFx::Save(CKStream* stream, std::uint32_t mode) {
  CKNode3dFx::Save(stream, mode);
  if (mode == 0) {
    stream->WriteObjectRef(m_pTrail);
    stream->WriteValue(m_u32Spare);
    stream->WriteValue(m_u8Flags);
  }
  return 1;
}

// The results of the base and the trail are not passed on; the return value is 1 either way.
std::int32_t CKFireBallNodeFx::Reset(std::uint32_t mode) {
  AddToSaveList(this);
  CKNode3dFx::Reset(mode);
  if (m_pTrail != nullptr) m_pTrail->Reset(mode);
  return 1;
}

std::int32_t CKFireBallNodeFx::AfterLoad(std::uint32_t mode) {
  (void)mode;
  if (CNode* node = FireBallNode(m_pSceneObject)) {
    if (CGeometry* geometry = node->GetRenderables()) geometry->SetBlendMode(kFireBallBlendAdditive);
  }
  // The carrier is not part of the record, so a loaded node begins unattached.
  m_pCarrier = nullptr;
  return 1;
}

// Drops the pointers without deleting what they point to; the trail and the carrier are not owned
// here.
void CKFireBallNodeFx::ReleaseData() {
  m_pData = nullptr;
  m_pCarrier = nullptr;
  m_pTrail = nullptr;
  CKNode3dFx::ReleaseData();
}

void CKFireBallNodeFx::SetData(CKFxData* data) {
  m_pData = data != nullptr && data->IsKindOf(CKFireBallFxData::kTypeId) ? static_cast<CKFireBallFxData*>(data)
                                                                        : nullptr;
}

void CKFireBallNodeFx::AttachToNode(CSGMovable* carrier, const CKObject* owner) {
  if (IsHeldBy(owner)) m_pCarrier = carrier;
}

// Stores the reverse of the flight, which Update uses as the up axis, the one the length is scaled
// along. A flight of (0, 0, 1) is kept as (0, 0, -1). A zero direction means unsteered, and the
// carrier's orientation is used again.
void CKFireBallNodeFx::SetDirection(const CKVector3& direction, const CKObject* owner) {
  if (IsHeldBy(owner)) m_vBack = CKVector3(-direction.x, -direction.y, -direction.z);
}

// Sets a flag and leaves the work to Update. A fade-in still running need not be cancelled: Update
// tests the fade-out first and goes on from the alpha reached so far.
void CKFireBallNodeFx::StartFadeOut(const CKObject* owner) {
  if (IsHeldBy(owner)) m_u8Flags = static_cast<std::uint8_t>(m_u8Flags | kFlagFadingOut);
}

void CKFireBallNodeFx::Start() {
  CNode* node = FireBallNode(m_pSceneObject);
  if (node == nullptr) return;
  // The other bits are kept, above all kFlagTrailNotStarted, which comes from the level record and
  // must last through every start.
  m_u8Flags = static_cast<std::uint8_t>(((m_u8Flags & ~(kFlagIdle | kFlagFadingOut)) | kFlagFadingIn));
  m_u8Alpha = 0;
  Show();
  m_vBack = CKVector3(0.0f, 0.0f, 0.0f);
  m_pCarrier = nullptr;
  if (const CKMatrix* modelling = node->GetModellingMatrix()) {
    CKMatrix matrix = *modelling;
    // The position goes back to the origin while the rotation and scale rows stay; Update moves
    // the ball once a carrier is attached.
    const CKVector3 origin(0.0f, 0.0f, 0.0f);
    SetMatrixPos(&matrix, &origin);
    matrix.type &= ~kGfxMatrixIdentity;
    node->SetMatrix(&matrix);
  }
}

// Switches the node and its emitter together. Turning on also lifts the freeze that Stop sets.
// Turning off leaves the emitter active and the node unfrozen, so freezing is a separate step in
// Stop.
void CKFireBallNodeFx::TrailEmission(bool on) {
  if (m_pTrail == nullptr) return;
  PrtEmitter* emitter = m_pTrail->GetEmitter();
  if (on) {
    m_pTrail->SetFlags((m_pTrail->GetFlags() & ~kSGFlagFrozen) | kParticlesEmitting);
    if (emitter != nullptr) emitter->m_u32Flags |= kPrtEmitterActive | kPrtEmitterEmit;
  } else {
    m_pTrail->SetFlags(m_pTrail->GetFlags() & ~kParticlesEmitting);
    if (emitter != nullptr) emitter->m_u32Flags &= ~kPrtEmitterEmit;
  }
}

void CKFireBallNodeFx::ApplyAlpha() {
  CNode* node = FireBallNode(m_pSceneObject);
  CGeometry* geometry = node != nullptr ? node->GetRenderables() : nullptr;
  SetFxGeometryAlpha(geometry, m_u8Alpha);
}

void CKFireBallNodeFx::Update(CKClock* frame) {
  CNode* node = FireBallNode(m_pSceneObject);
  if (node == nullptr) {
    Stop();
    return;
  }
  if (m_pData == nullptr) return;
  const float dt = CKSceneNodeFx::ScaledStep(frame);
  // The texture scroll: an offset past 1.0 starts again at 0.
  CGeometry* geometry = node->GetRenderables();
  CMaterial* material = geometry != nullptr ? geometry->GetMaterial() : nullptr;
  if (GfxMatrix* uv = material != nullptr ? material->GetUVTransformMatrix() : nullptr) {
    uv->pos.x += dt * m_pData->m_fUScroll;
    // The overshoot is dropped: 0.98 plus a step of 0.05 gives 1.03, which becomes 0 and not 0.03.
    if (uv->pos.x > 1.0f) uv->pos.x = 0.0f;
    uv->pos.y += dt * m_pData->m_fVScroll;
    if (uv->pos.y > 1.0f) uv->pos.y = 0.0f;
    uv->type &= ~kGfxMatrixIdentity;
  }
  // The orientation: the length against the flight, or the carrier's.
  const CKMatrix* modelling = node->GetModellingMatrix();
  const bool hasBack = m_vBack.x != 0.0f || m_vBack.y != 0.0f || m_vBack.z != 0.0f;
  if (hasBack && modelling != nullptr) {
    CKVector3 right = FireBallRow(modelling->right);
    // The row still carries the scale of the last frame; without unit length the 0.01 limit below
    // would depend on the ball's width.
    NormalizeVector3(&right);
    // The right row serves as second axis while it is nearly square to the back direction;
    // otherwise the at row is used. With back (0, 0, -1) and right (1, 0, 0) the product is 0 and
    // right is taken. With back (1, 0, 0) it is 1, and right, being parallel, could not fix the
    // rotation.
    if (std::fabs(right.x * m_vBack.x + right.y * m_vBack.y + right.z * m_vBack.z) < 0.01f) {
      node->OrientUpRight(&m_vBack, &right);
    } else {
      CKVector3 at = FireBallRow(modelling->at);
      NormalizeVector3(&at);
      node->OrientUpAt(&m_vBack, &at);
    }
  } else if (m_pCarrier != nullptr) {
    // This replaces the whole matrix, last frame's scale included, so the scale below starts
    // afresh.
    if (const CKMatrix* carried = m_pCarrier->GetModellingMatrix()) node->SetMatrix(carried);
  } else if (const CKMatrix* held = node->GetModellingMatrix()) {
    // Neither steered nor carried: the last orientation, its rows back to unit length so that
    // the scale below does not build up frame after frame.
    CKMatrix matrix = *held;
    CKVector3 rows[3] = {FireBallRow(matrix.right), FireBallRow(matrix.up), FireBallRow(matrix.at)};
    // A row of length 0 has no direction to restore and is left as it is.
    for (CKVector3& row : rows)
      if (GetVector3Length(&row) != 0.0f) NormalizeVector3(&row);
    matrix.right = rows[0];
    matrix.up = rows[1];
    matrix.at = rows[2];
    node->SetMatrix(&matrix);
  }
  // The position.
  if (m_pCarrier != nullptr) {
    if (const CKMatrix* carried = m_pCarrier->GetModellingMatrix()) {
      CKMatrix matrix = *node->GetModellingMatrix();
      // Needed for a steered ball, whose orientation step does not take the carrier's position.
      const CKVector3 position = FireBallRow(carried->pos);
      SetMatrixPos(&matrix, &position);
      matrix.type &= ~kGfxMatrixIdentity;
      node->SetMatrix(&matrix);
      if ((m_u8Flags & kFlagTrailEmitting) != 0 && (m_u8Flags & kFlagTrailNotStarted) == 0)
        PlaceTrail(m_pTrail, position);
    }
  }
  // Comes after orientation and position, because the SetMatrix calls above with the carrier's
  // matrix or unit rows would wipe out an earlier scale.
  node->ScaleXYZ(m_pData->m_fWidth, m_pData->m_fLength, m_pData->m_fWidth);
  // The fade.
  if ((m_u8Flags & kFlagFadingOut) != 0) {
    const float a = static_cast<float>(m_u8Alpha) - dt * m_pData->m_fFadeOut;
    if ((m_u8Flags & kFlagTrailNotStarted) != 0) TrailEmission(false);
    // With the bit cleared, the PlaceTrail call above no longer runs from the next update on.
    m_u8Flags = static_cast<std::uint8_t>(m_u8Flags & ~kFlagTrailEmitting);
    if (a < 0.0f) {
      m_u8Alpha = 0;
      m_u8Flags = static_cast<std::uint8_t>(m_u8Flags & ~kFlagFadingOut);
      // The early return skips the ApplyAlpha at the end, so the final 0 has to be applied here.
      ApplyAlpha();
      Stop();
      return;
    }
    m_u8Alpha = static_cast<std::uint8_t>(FloatToInt32(a));
  } else if ((m_u8Flags & kFlagFadingIn) != 0) {
    const float a = static_cast<float>(m_u8Alpha) + dt * m_pData->m_fFadeIn;
    // At 500 units per second and a dt of 0.02 the alpha gains 10 a frame: 250 after 25 frames,
    // then 260, which is cut to 255 and ends the fade-in. Exactly 255 waits one more frame. The
    // trail starts here, when the ball has reached full alpha.
    if (a > 255.0f) {
      m_u8Alpha = 255;
      m_u8Flags = static_cast<std::uint8_t>(m_u8Flags & ~kFlagFadingIn);
      if ((m_u8Flags & kFlagTrailNotStarted) == 0 && m_pTrail != nullptr) {
        // Started where the ball is: left where it stood, the trail would emit its first flames
        // there (the world's origin, or where it last ran) before the next update moves it.
        if (m_pCarrier != nullptr)
          if (const CKMatrix* carried = m_pCarrier->GetModellingMatrix())
            PlaceTrail(m_pTrail, FireBallRow(carried->pos));
        TrailEmission(true);
        m_u8Flags = static_cast<std::uint8_t>(m_u8Flags | kFlagTrailEmitting);
      }
    } else {
      m_u8Alpha = static_cast<std::uint8_t>(FloatToInt32(a));
    }
  }
  ApplyAlpha();
}

void CKFireBallNodeFx::Stop() {
  m_u8Flags = static_cast<std::uint8_t>(m_u8Flags | kFlagIdle);
  // A trail marked kFlagTrailNotStarted is left untouched; otherwise it is frozen as well, until
  // TrailEmission(true) thaws it.
  if ((m_u8Flags & kFlagTrailNotStarted) == 0 && m_pTrail != nullptr) {
    TrailEmission(false);
    m_pTrail->SetFlags(m_pTrail->GetFlags() | kSGFlagFrozen);
  }
  m_u8Flags = static_cast<std::uint8_t>(m_u8Flags & ~(kFlagTrailEmitting | kFlagFadingOut));
  Hide();
  m_pCarrier = nullptr;
  m_vBack = CKVector3(0.0f, 0.0f, 0.0f);
}
