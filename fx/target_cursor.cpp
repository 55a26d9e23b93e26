/*
 * Animates a marker node at a point chosen by a holder: a fade-in, then pulses in scale and alpha,
 * then a fade-out. The data class only carries the tuning record, while the node class keeps the
 * running state in flag bits, one timer shared by both fades, and the current alpha and scale.
 * Start sets that state up, and SetPosition moves the stored placement. Update advances the state
 * and builds the drawn matrix afresh from the placement, so turn, size and offset never pile up in
 * it. Start() resets the placement to the identity, so a position has to be given after it.
 */
#include "fx/target_cursor.h"

#include <cmath>
#include <vector>

#include "camera/camera_service.h"
#include "core/game/saving_manager.h"
#include "core/io/stream.h"
#include "core/math/math_convert.h"
#include "platform/os/log.h"
#include "render/geometry.h"
#include "render/material.h"
#include "render/node_fx.h"
#include "render/sg_node.h"

namespace {

constexpr const char* kCursorLog = "fx";
// A bit of the scene node's own flags. The node effect's m_u8Flags uses the same value for
// kFlagFadingIn, so the two sets must not be mixed.
constexpr std::uint32_t kCursorHiddenBit = 0x4;
constexpr std::uint16_t kCursorMsgStart = 0x1B00;
constexpr std::uint16_t kCursorMsgStop = 0x1B02;

// A blended alpha as a byte: clamped to the byte's range, then truncated.
std::uint8_t CursorAlphaByte(float alpha) {
  // The clamp comes before the conversion because a blend can leave the byte's range, and
  // narrowing alone would wrap it: 260 would become 4.
  const float clamped = alpha < 0.0f ? 0.0f : (alpha > 255.0f ? 255.0f : alpha);
  return static_cast<std::uint8_t>(FloatToInt32(clamped));
}

void CursorIdentity(CKMatrix* m) {
  MatrixSetIdentity(m);
  // The type has to agree with the contents. Code that later moves such a matrix clears the
  // identity bit again, as SetPosition does.
  m->type = kGfxMatrixIdentityType;
}

CKVector3 CursorRow(const GfxV3d& row) { return CKVector3(row.x, row.y, row.z); }

}  // namespace

// ---------------------------------------------------------------- data

std::uint32_t CKTargetCursorFxData::GetNodeType() { return CKTargetCursorNodeFx::kTypeId; }

std::int32_t CKTargetCursorFxData::Load(CKStream* stream, std::uint32_t mode) {
  if (!LoadBase(stream, mode)) return 0;
  if (mode != 0) return 1;
  // The order of the reads is the record format and must stay in step with Save. The chain stops
  // at the first failed read, so the fields before it hold new values and those after it keep
  // their old ones.
  const bool ok = stream->ReadValue(&m_fFadeInTime) && stream->ReadValue(&m_fFadeOutTime) &&
                  stream->ReadValue(&m_u8FadeInStartAlpha) && stream->ReadValue(&m_u8FadeInEndAlpha) &&
                  stream->ReadValue(&m_u8FadeOutEndAlpha) && stream->ReadValue(&m_fFadeInStartScale) &&
                  stream->ReadValue(&m_fFadeInEndScale) && stream->ReadValue(&m_fFadeOutEndScale) &&
                  stream->ReadValue(&m_fFadeInTurnSpeed) && stream->ReadValue(&m_fFadeOutTurnSpeed) &&
                  stream->ReadValue(&m_fPulseScaleMin) && stream->ReadValue(&m_fPulseScaleMax) &&
                  stream->ReadValue(&m_fPulseScaleSpeed) && stream->ReadValue(&m_u8PulseAlphaMin) &&
                  stream->ReadValue(&m_u8PulseAlphaMax) && stream->ReadValue(&m_fPulseAlphaSpeed) &&
                  stream->ReadValue(&m_fSteadyTurnSpeed) && stream->ReadValue(&m_vOffset.x) &&
                  stream->ReadValue(&m_vOffset.y) && stream->ReadValue(&m_vOffset.z) &&
                  stream->ReadValue(&m_fNearDistance) && stream->ReadValue(&m_fNearFactor) &&
                  stream->ReadValue(&m_fFarDistance) && stream->ReadValue(&m_fFarFactor);
  if (!ok) {
    PC_LOG(Error, kCursorLog, "target cursor record cut off (offset %d)", stream->Tell());
    return 0;
  }
  return 1;
}

std::int32_t CKTargetCursorFxData::Save(CKStream* stream, std::uint32_t mode) {
  SaveBase(stream, mode);
  if (mode != 0) return 1;
  stream->WriteValue(m_fFadeInTime);
  stream->WriteValue(m_fFadeOutTime);
  stream->WriteValue(m_u8FadeInStartAlpha);
  stream->WriteValue(m_u8FadeInEndAlpha);
  stream->WriteValue(m_u8FadeOutEndAlpha);
  // The floats go out in runs, broken where the byte-sized alphas stand in the record. A byte
  // cannot join a list, since its elements must all be of one type.
  for (float v : {m_fFadeInStartScale, m_fFadeInEndScale, m_fFadeOutEndScale, m_fFadeInTurnSpeed, m_fFadeOutTurnSpeed,
                  m_fPulseScaleMin, m_fPulseScaleMax, m_fPulseScaleSpeed})
    stream->WriteValue(v);
  stream->WriteValue(m_u8PulseAlphaMin);
  stream->WriteValue(m_u8PulseAlphaMax);
  for (float v : {m_fPulseAlphaSpeed, m_fSteadyTurnSpeed, m_vOffset.x, m_vOffset.y, m_vOffset.z, m_fNearDistance,
                  m_fNearFactor, m_fFarDistance, m_fFarFactor})
    stream->WriteValue(v);
  return 1;
}

std::int32_t CKTargetCursorFxData::HandleMessage(std::uint16_t messageId, void* payload) {
  (void)payload;
  // Both messages answer 0 and any other id answers 1. The payload is never read.
  return messageId == kCursorMsgStart || messageId == kCursorMsgStop ? 0 : 1;
}

// ---------------------------------------------------------------- node

std::int32_t CKTargetCursorNodeFx::Load(CKStream* stream, std::uint32_t mode) {
  if (!CKNode3dFx::Load(stream, mode)) return 0;
  if (mode != 0) return 1;
  CKBase* cursor = nullptr;
  if (stream->ReadObjectRef(&cursor, CNode::kTypeId) < 4) {
    PC_LOG(Error, kCursorLog, "target cursor node record cut off (offset %d)", stream->Tell());
    return 0;
  }
  // The reference is stored without a check of its kind. GetCursorNode checks it at each use and
  // answers null for anything that is not a CNode.
  m_pCursorNode = static_cast<CKObject*>(cursor);
  return 1;
}

std::int32_t CKTargetCursorNodeFx::Save(CKStream* stream, std::uint32_t mode) {
  CKNode3dFx::Save(stream, mode);
  return 1;
}

std::int32_t CKTargetCursorNodeFx::Reset(std::uint32_t mode) {
  (void)mode;
  return AddToSaveList(this);
}

std::int32_t CKTargetCursorNodeFx::AfterLoad(std::uint32_t mode) {
  if (mode == 0) CursorIdentity(&m_CursorMatrix);
  return 1;
}

void CKTargetCursorNodeFx::ReleaseData() {
  // Both pointers are dropped, not deleted. With them null, Update and the holder's Start return
  // at once.
  m_pData = nullptr;
  m_pCursorNode = nullptr;
  CursorIdentity(&m_CursorMatrix);
  CKNode3dFx::ReleaseData();
}

void CKTargetCursorNodeFx::SetData(CKFxData* data) {
  // Data of another kind counts as none. Without data Update does nothing, and FadeOut takes its
  // time as zero and stops at once.
  m_pData = data != nullptr && data->IsKindOf(CKTargetCursorFxData::kTypeId) ? static_cast<CKTargetCursorFxData*>(data)
                                                                              : nullptr;
}

CNode* CKTargetCursorNodeFx::GetCursorNode() const {
  return m_pCursorNode != nullptr && m_pCursorNode->IsKindOf(CNode::kTypeId) ? static_cast<CNode*>(m_pCursorNode)
                                                                             : nullptr;
}

void CKTargetCursorNodeFx::ShowCursor(bool shown) {
  CNode* node = GetCursorNode();
  if (node == nullptr) return;
  // Changes the one bit and leaves the node's other flags as they are.
  node->SetFlags(shown ? (node->GetFlags() & ~kCursorHiddenBit) : (node->GetFlags() | kCursorHiddenBit));
}

void CKTargetCursorNodeFx::Start() {
  // The taken bit must be set before Start(m_pOwner) below, because IsHeldBy refuses a node that
  // is not taken.
  m_u8Flags = static_cast<std::uint8_t>((m_u8Flags & ~kFlagIdle) | kFlagTaken);
  if (GetCursorNode() != nullptr) {
    ShowCursor(true);
    Start(m_pOwner);
  }
  CursorIdentity(&m_CursorMatrix);
  // Camera facing is on again after every start, so a caller that wants the rotation kept has to
  // set the flag afterwards.
  m_u8Flags = static_cast<std::uint8_t>(m_u8Flags & ~kFlagKeepRotation);
}

void CKTargetCursorNodeFx::Stop() {
  m_u8Flags = static_cast<std::uint8_t>(m_u8Flags | kFlagIdle);
  ShowCursor(false);
}

// Restarts the animation only: it neither clears the idle bit nor unhides the cursor, which is the
// work of Start() without arguments. Called during a fade-out, it cancels it.
void CKTargetCursorNodeFx::Start(const CKObject* holder) {
  if (!IsHeldBy(holder) || GetCursorNode() == nullptr || m_pData == nullptr) return;
  m_u8Flags = static_cast<std::uint8_t>(m_u8Flags & ~kFlagFadingOut);
  m_fAngle = 0.0f;
  m_fFadeTimer = m_pData->m_fFadeInTime;
  if (m_pData->m_fFadeInTime != 0.0f) {
    m_u8Flags = static_cast<std::uint8_t>(m_u8Flags | kFlagFadingIn);
    m_u8Alpha = m_pData->m_u8FadeInStartAlpha;
    m_fScale = m_pData->m_fFadeInStartScale;
  } else {
    // Without a fade-in the pulses begin at once from their minimum, so both must rise. With a
    // fade-in the directions are chosen when it ends.
    m_u8Flags = static_cast<std::uint8_t>((m_u8Flags & ~kFlagFadingIn) | kFlagScaleRising | kFlagAlphaRising);
    m_u8Alpha = m_pData->m_u8PulseAlphaMin;
    m_fScale = m_pData->m_fPulseScaleMin;
  }
  // Sent right away, because Update sends the alpha only when its own step changes it and would
  // not notice the value set here.
  SetAlpha(m_u8Alpha);
}

void CKTargetCursorNodeFx::SetPosition(const CKObject* holder, float x, float y, float z) {
  if (!IsHeldBy(holder)) return;
  CNode* node = GetCursorNode();
  if (node == nullptr) return;
  const CKVector3 position(x, y, z);
  // The stored placement is what Update builds from. The node's own matrix is moved below as well,
  // so the marker is in place before the next Update while keeping its present rotation and size.
  SetMatrixPos(&m_CursorMatrix, &position);
  m_CursorMatrix.type &= ~kGfxMatrixIdentity;
  if (const CKMatrix* modelling = node->GetModellingMatrix()) {
    CKMatrix moved = *modelling;
    SetMatrixPos(&moved, &position);
    moved.type &= ~kGfxMatrixIdentity;
    node->SetMatrix(&moved);  // marks the frame dirty
  }
}

// Freezes the current alpha and scale as the start of the fade, so a marker halfway through a
// fade-in or a pulse goes on without a jump. A second call during the fade-out starts the full
// time again from the values reached by then.
void CKTargetCursorNodeFx::FadeOut(const CKObject* holder, bool immediate) {
  if (!IsHeldBy(holder)) return;
  const float time = m_pData != nullptr ? m_pData->m_fFadeOutTime : 0.0f;
  m_fFadeTimer = time;
  if (time > 0.0f && !immediate) {
    // The fade-out takes over from a fade-in still under way: both share the timer.
    m_u8Flags = static_cast<std::uint8_t>((m_u8Flags & ~kFlagFadingIn) | kFlagFadingOut);
    m_u8FadeOutStartAlpha = m_u8Alpha;
    m_fFadeOutStartScale = m_fScale;
  } else {
    Stop();
  }
}

void CKTargetCursorNodeFx::StopAndRelease(const CKObject* holder, bool immediate) {
  // FadeOut has to come first: it checks the holder, and after Release that check would fail and
  // the marker would not fade.
  FadeOut(holder, immediate);
  Release(holder);
}

// Passes the alpha on to the drawn node without storing it in m_u8Alpha. PulseAlpha does the
// reverse and leaves the sending to Update.
void CKTargetCursorNodeFx::SetAlpha(std::uint8_t alpha) {
  CNode* node = GetCursorNode();
  SetFxNodeAlpha(node, alpha);
}

// Picks the directions in which the pulses carry on from the fade-in. Outside the pulse range the
// value must head back towards it: at scale 2.0 with a maximum of 1.2, a rising pulse would snap
// to 1.2 in one step, a falling one shrinks gradually. Inside the range the fade's own direction
// goes on: a fade from 2.0 to 1.0 that stands at 1.1 keeps shrinking. Needs m_pData, which Update
// has checked.
void CKTargetCursorNodeFx::ChoosePulseDirections() {
  const CKTargetCursorFxData& d = *m_pData;
  bool scaleRises;
  if (m_fScale <= d.m_fPulseScaleMin) scaleRises = true;
  else if (m_fScale >= d.m_fPulseScaleMax) scaleRises = false;
  else scaleRises = d.m_fFadeInStartScale <= d.m_fFadeInEndScale;
  bool alphaRises;
  if (m_u8Alpha <= d.m_u8PulseAlphaMin) alphaRises = true;
  else if (m_u8Alpha >= d.m_u8PulseAlphaMax) alphaRises = false;
  else alphaRises = d.m_u8FadeInStartAlpha <= d.m_u8FadeInEndAlpha;
  m_u8Flags = static_cast<std::uint8_t>(m_u8Flags & ~(kFlagScaleRising | kFlagAlphaRising));
  if (scaleRises) m_u8Flags = static_cast<std::uint8_t>(m_u8Flags | kFlagScaleRising);
  if (alphaRises) m_u8Flags = static_cast<std::uint8_t>(m_u8Flags | kFlagAlphaRising);
}

// Moves the scale by x and turns round at the limits. What overshoots is cut off, not reflected:
// 1.15 plus 0.1 with a maximum of 1.2 gives 1.2, and the next call shrinks.
void CKTargetCursorNodeFx::PulseScale(float x) {
  if (m_pData == nullptr) return;
  if ((m_u8Flags & kFlagScaleRising) != 0) {
    m_fScale += x;
    if (m_fScale >= m_pData->m_fPulseScaleMax) {
      m_fScale = m_pData->m_fPulseScaleMax;
      m_u8Flags = static_cast<std::uint8_t>(m_u8Flags & ~kFlagScaleRising);
    }
  } else {
    m_fScale -= x;
    if (m_fScale <= m_pData->m_fPulseScaleMin) {
      m_fScale = m_pData->m_fPulseScaleMin;
      m_u8Flags = static_cast<std::uint8_t>(m_u8Flags | kFlagScaleRising);
    }
  }
}

// Works like PulseScale, but in whole alpha units. A time step of 0.05 at speed 200 moves by 10,
// so a rising 250 with a maximum of 255 reaches 260, is set to 255 and falls from then on.
void CKTargetCursorNodeFx::PulseAlpha(float x) {
  if (m_pData == nullptr) return;
  // Sums in 64 bits, before they are narrowed: the alpha never wraps.
  const std::int64_t step = FloatToInt32(x);
  const std::int64_t alpha = m_u8Alpha;
  std::int64_t next;
  if ((m_u8Flags & kFlagAlphaRising) != 0) {
    next = alpha + step;
    if (next >= m_pData->m_u8PulseAlphaMax) {
      next = m_pData->m_u8PulseAlphaMax;
      m_u8Flags = static_cast<std::uint8_t>(m_u8Flags & ~kFlagAlphaRising);
    }
  } else {
    next = alpha - step;
    if (next <= m_pData->m_u8PulseAlphaMin) {
      next = m_pData->m_u8PulseAlphaMin;
      m_u8Flags = static_cast<std::uint8_t>(m_u8Flags | kFlagAlphaRising);
    }
  }
  // A negative speed walks the other way; the byte's range still holds.
  m_u8Alpha = static_cast<std::uint8_t>(next < 0 ? 0 : (next > 255 ? 255 : next));
}

void CKTargetCursorNodeFx::Update(CKClock* frame) {
  CNode* node = GetCursorNode();
  if (node == nullptr || m_pData == nullptr) return;
  const CKTargetCursorFxData& d = *m_pData;
  const float dt = CKSceneNodeFx::ScaledStep(frame);
  // 1-4. The fade or the pulses.
  const std::uint8_t before = m_u8Alpha;
  float turnSpeed;
  // The fade-in is tested first and wins over a fade-out, which is why FadeOut clears its flag.
  // The pulses run only when neither flag is set.
  if ((m_u8Flags & kFlagFadingIn) != 0) {
    m_fFadeTimer -= dt;
    if (m_fFadeTimer <= 0.0f) {
      // Runs before the last blend below, so it judges by the alpha and scale of the previous
      // step.
      ChoosePulseDirections();
      m_fFadeTimer = 0.0f;
      m_u8Flags = static_cast<std::uint8_t>(m_u8Flags & ~kFlagFadingIn);
    }
    // g is the share of the fade still left, from 1 down to 0. With a time of 0.5 and 0.125 left
    // it is 0.25, so an alpha going from 0 to 255 stands at 191. The timer was set to exactly 0 at
    // the end, which yields the exact end values.
    const float g = d.m_fFadeInTime != 0.0f ? m_fFadeTimer / d.m_fFadeInTime : 0.0f;
    m_u8Alpha = CursorAlphaByte(g * d.m_u8FadeInStartAlpha + (1.0f - g) * d.m_u8FadeInEndAlpha);
    m_fScale = g * d.m_fFadeInStartScale + (1.0f - g) * d.m_fFadeInEndScale;
    turnSpeed = d.m_fFadeInTurnSpeed;
  } else if ((m_u8Flags & kFlagFadingOut) != 0) {
    m_fFadeTimer -= dt;
    if (m_fFadeTimer <= 0.0f) {
      m_fFadeTimer = 0.0f;
      m_u8Flags = static_cast<std::uint8_t>(m_u8Flags & ~kFlagFadingOut);
      // Stop sets the idle bit and hides the node but does not end this update: the final blend
      // and the placement below still run.
      Stop();
    }
    // Blends from the values FadeOut froze, not from the fade-in's settings. With a quarter of the
    // time left, a start alpha of 200 and an end of 0, the alpha is 50.
    const float g = d.m_fFadeOutTime > 0.0f ? m_fFadeTimer / d.m_fFadeOutTime : 0.0f;
    m_u8Alpha = CursorAlphaByte((1.0f - g) * d.m_u8FadeOutEndAlpha + g * m_u8FadeOutStartAlpha);
    m_fScale = (1.0f - g) * d.m_fFadeOutEndScale + g * m_fFadeOutStartScale;
    turnSpeed = d.m_fFadeOutTurnSpeed;
  } else {
    PulseAlpha(dt * d.m_fPulseAlphaSpeed);
    PulseScale(dt * d.m_fPulseScaleSpeed);
    turnSpeed = d.m_fSteadyTurnSpeed;
  }
  // 5. The turn about the view axis.
  m_fAngle += dt * turnSpeed;
  // 6. The distance factor.
  const CKSrvCamera* camera = CKSrvCamera::Get();
  const CKVector3 eye = camera != nullptr ? camera->m_vShownEye : CKVector3(0.0f, 0.0f, 0.0f);
  // Equal factors make the distance irrelevant, so the square root is skipped.
  if (d.m_fNearFactor == d.m_fFarFactor) {
    m_fFactor = d.m_fNearFactor;
  } else {
    const CKVector3 at = CursorRow(m_CursorMatrix.pos);
    const float dx = at.x - eye.x, dy = at.y - eye.y, dz = at.z - eye.z;
    const float distance = std::sqrt(dx * dx + dy * dy + dz * dz);
    // Between the two distances the factor is linear: near 10 with factor 1 and far 50 with factor
    // 3 give 2 at distance 30. The division is reached only when the distance lies strictly
    // between them, so the divisor is above zero.
    if (distance <= d.m_fNearDistance) m_fFactor = d.m_fNearFactor;
    else if (distance >= d.m_fFarDistance) m_fFactor = d.m_fFarFactor;
    else
      m_fFactor = d.m_fNearFactor + (d.m_fFarFactor - d.m_fNearFactor) * (distance - d.m_fNearDistance) /
                                        (d.m_fFarDistance - d.m_fNearDistance);
  }
  // 7. Facing the camera's forward axis.
  CKMatrix m = m_CursorMatrix;
  if ((m_u8Flags & kFlagKeepRotation) == 0) {
    const CKVector3 forward = camera != nullptr ? camera->m_vShownAt : CKVector3(0.0f, 0.0f, 1.0f);
    // The hint is a vector at right angles to the forward axis. For a camera looking straight up
    // or down the usual (z, 0, -x) would be zero and could not be normalised, so the other form is
    // used: forward (0, -1, 0) gives (-1, 0, 0).
    CKVector3 hint = forward.x == 0.0f && forward.z == 0.0f ? CKVector3(forward.y, -forward.x, 0.0f)
                                                            : CKVector3(forward.z, 0.0f, -forward.x);
    NormalizeVector3(&hint);
    m.SetOrientationAtUp(&forward, &hint);
  }
  // 8. The turn, 9. the size.
  m.Roll(m_fAngle);
  const float s = m_fFactor * m_fScale;
  m.right = {m.right.x * s, m.right.y * s, m.right.z * s};
  m.up = {m.up.x * s, m.up.y * s, m.up.z * s};
  m.at = {m.at.x * s, m.at.y * s, m.at.z * s};
  // Scaled axes are in general no longer of unit length, so the normal bit has to go along with
  // the identity bit.
  m.type &= ~(kGfxMatrixIdentity | kGfxMatrixNormal);
  node->SetMatrix(&m);
  node->UpdateWorldMatrix();
  // 10. The offset in view axes: z along the line of sight, x sideways, y up.
  CKVector3 line(m.pos.x - eye.x, m.pos.y - eye.y, m.pos.z - eye.z);
  // A marker exactly at the eye has no line of sight, and a zero vector cannot be normalised.
  if (line.x != 0.0f || line.y != 0.0f || line.z != 0.0f) NormalizeVector3(&line);
  // at = the line of sight, right = world up x at (unchanged, the identity, along the up axis).
  const CKVector3 up(0.0f, 1.0f, 0.0f);
  CKMatrix view{};
  CursorIdentity(&view);
  view.SetOrientationAtRight(&line, &up);
  const CKVector3& o = d.m_vOffset;
  // The offset uses the axes of `view`, not the scaled ones of m, so it is in world units whatever
  // the marker's size. With the line of sight along +z, an offset of (0, 0, -2) brings the marker
  // two units nearer to the eye.
  m.pos = {m.pos.x + view.right.x * o.x + view.up.x * o.y + view.at.x * o.z,
           m.pos.y + view.right.y * o.x + view.up.y * o.y + view.at.y * o.z,
           m.pos.z + view.right.z * o.x + view.up.z * o.y + view.at.z * o.z};
  m.type &= ~kGfxMatrixIdentity;
  node->SetMatrix(&m);
  // 11. The alpha, when it changed.
  if (m_u8Alpha != before) SetAlpha(m_u8Alpha);
}
