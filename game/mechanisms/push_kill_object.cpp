/*
 * Moves a hazard part through its phases and answers the hit requests it receives. Load reads the
 * key table and the tuning values, and Activate copies the node's matrix as the base from which
 * later positions are worked out. Update then picks the phase from the running flag, the approach
 * offset and the cycle time, and runs the matching steps before it places the effects. Messages
 * and Toggle only change the running flag, so a start or stop shows in the next Update. Deactivate
 * restores the base matrix, so that the next activation does not copy a displaced one.
 */
#include "game/mechanisms/push_kill_object.h"

#include <algorithm>
#include <cmath>

#include "audio/sound.h"
#include "audio/sound_dictionary.h"
#include "camera/camera_base.h"
#include "camera/camera_service.h"
#include "core/io/stream.h"
#include "core/math/vec3_ops.h"
#include "core/runtime/clock.h"
#include "core/runtime/random.h"
#include "core/world/ramp.h"
#include "fx/fx_node.h"
#include "fx/fx_service.h"
#include "game/common/hit_request.h"
#include "game/mechanisms/hazard_fx.h"
#include "game/hero/grp_hero.h"
#include "game/hero/hk_hero.h"
#include "input_logic/bind_request.h"
#include "physics/collision/srv_collision.h"
#include "platform/os/log.h"
#include "render/bounding_volume.h"
#include "render/hot_spot.h"
#include "render/sg_hierarchy.h"

namespace {
constexpr const char* kKillLog = "mechanisms";
}  // namespace

CSGMovable* CKHkPushKillObject::Node() const {
  return m_pNode && m_pNode->IsKindOf(CSGMovable::kTypeId) ? static_cast<CSGMovable*>(m_pNode) : nullptr;
}

std::int32_t CKHkPushKillObject::Reset(std::uint32_t mode) {
  CKHook::Reset(mode);
  return 1;
}

std::int32_t CKHkPushKillObject::Load(CKStream* stream, std::uint32_t mode) {
  if (CKHook::Load(stream, mode) != 1) return 0;
  m_fBasePitch = kDefaultBasePitch;
  if (mode != kModeLevel) return 1;
  stream->ReadObjectRef(&m_pUnused);
  if (m_OnHit.Load(stream, mode) != 1) return 0;
  std::uint32_t count = 0;
  // The size of one key goes into the count check, so an oversized table is refused before it is
  // allocated. Zero is refused too, because the last key's time is the length of the cycle.
  if (!stream->ReadCount(&count, sizeof(Key)) || count == 0) {
    PC_LOG(Error, kKillLog, "kill object: the key table is empty or longer than the record");
    return 0;
  }
  m_Keys.assign(count, Key{0.0f, 0.0f});
  bool ok = true;
  // After the first failed read, ok skips the later value reads, and the single test further down
  // reports the failure.
  for (Key& key : m_Keys) ok = ok && stream->ReadValue(&key.m_fTime) && stream->ReadValue(&key.m_fOffset);
  stream->ReadObjectRef(&m_pSounds);
  ok = ok && stream->ReadValue(&m_u8SpinEnabled) && stream->ReadValue(&m_fSpinMax) &&
       stream->ReadValue(&m_fSpinAcceleration) && stream->ReadValue(&m_u8CycleAxis) &&
       stream->ReadValue(&m_u8ApproachAxis) && stream->ReadValue(&m_fParkedOffset) &&
       stream->ReadValue(&m_fApproachTargetSpeed) && stream->ReadValue(&m_fApproachAcceleration) &&
       stream->ReadValue(&m_u8ToggleBits);
  stream->ReadObjectRef(&m_pKillVolume);
  ok = ok && stream->ReadValue(&m_u8Damage);
  for (float& f : m_afImpulse) ok = ok && stream->ReadValue(&f);
  ok = ok && stream->ReadValue(&m_vUnused.x) && stream->ReadValue(&m_vUnused.y) && stream->ReadValue(&m_vUnused.z);
  for (float& f : m_afTrailOffset) ok = ok && stream->ReadValue(&f);
  stream->ReadObjectRef(&m_pTrailFx);
  stream->ReadObjectRef(&m_pAttachedFx);
  stream->ReadObjectRef(&m_pHitFx);
  stream->ReadObjectRef(&m_pHeroHitFx);
  ok = ok && stream->ReadValue(&m_fLow) && stream->ReadValue(&m_fHigh) && stream->ReadValue(&m_fSlowFraction) &&
       stream->ReadValue(&m_fLowestPitch) && stream->ReadValue(&m_fBasePitch);
  stream->ReadObjectRef(&m_pHitCamera);
  ok = ok && stream->ReadValue(&m_fCameraTime);
  if (!ok) {
    PC_LOG(Error, kKillLog, "kill object: the record is cut short at offset %d", stream->Tell());
    m_Keys.clear();
    return 0;
  }
  // PlaceEffects uses the cycle axis as an index into the three trail offsets, and AxisRow would
  // take a larger value for row 2, so both axes must be 0 to 2.
  if (m_u8CycleAxis > 2 || m_u8ApproachAxis > 2) {
    PC_LOG(Error, kKillLog, "kill object: axis %u or %u names no matrix row", m_u8CycleAxis, m_u8ApproachAxis);
    m_Keys.clear();
    return 0;
  }
  return 1;
}

std::int32_t CKHkPushKillObject::AfterLoad(std::uint32_t mode) {
  CKLifeObject::AfterLoad(mode);
  return 1;
}

void CKHkPushKillObject::OnPlayStart(std::uint32_t flag) {
  (void)flag;
  Toggle(false);
}

// Bit 0 of m_u8ToggleBits is the running flag for off, bit 1 the one for on. With the value 2, off
// gives (2 >> 0) & 1 = 0 and on gives (2 >> 1) & 1 = 1; with the value 1 the part runs when
// toggled off.
void CKHkPushKillObject::Toggle(bool on) {
  m_u8Running = static_cast<std::uint8_t>((m_u8ToggleBits >> (on ? 1 : 0)) & 1u);
}

void CKHkPushKillObject::Clear() { m_Keys.clear(); }

std::int32_t CKHkPushKillObject::HandleMessage(std::uint16_t messageId, void* payload) {
  const std::int32_t base = CKHkMeca::HandleMessage(messageId, payload);
  // An answer of 2 or 3 from the base class ends the handling, so a start, stop or hit is then
  // ignored here.
  if (base == 2 || base == 3) return base;
  switch (messageId) {
    case kMsgStart:
      m_u8Running = 1;
      return 0;
    case kMsgStop:
      m_u8Running = 0;
      return 0;
    case CKHitRequest::kMessage:
      if (payload) ReplyToHit(static_cast<CKHitRequest*>(payload));
      return 0;
    default:
      return base;
  }
}

std::int32_t CKHkPushKillObject::BindCondition(CKBindRequest* request, std::uint32_t flag) {
  if (request && request->m_u32ConditionId == kCondRunning) {
    request->BindBoolGetter(this, static_cast<CKBoolGetter>(&CKHkPushKillObject::IsRunning));
    return 0;
  }
  return CKHkMeca::BindCondition(request, flag);
}

void CKHkPushKillObject::SetUpNode(CKObject* node) {
  if (m_pSounds == nullptr || node == nullptr || !node->IsKindOf(CSGMovable::kTypeId)) return;
  for (std::uint32_t i = kSoundLeave; i <= kSoundHit; ++i)
    if (CKSound* sound = m_pSounds->GetSound(i)) sound->AttachTo(static_cast<CSGMovable*>(node));
}

// The row is normalised, so an offset along it keeps its length even when the base matrix carries
// a scale.
CKVector3 CKHkPushKillObject::AxisRow(std::uint8_t axis) const {
  const GfxV3d& row = axis == 0 ? m_BaseMatrix.right : axis == 1 ? m_BaseMatrix.up : m_BaseMatrix.at;
  CKVector3 v{row.x, row.y, row.z};
  NormalizeVector3(&v);
  return v;
}

// The position is always base plus offset, never the last position plus a step, so no error builds
// up and the approach and cycle offsets do not add. Only the position of the current matrix is
// replaced, which keeps the rotation StepSpin has set. Base x 10 with row (1, 0, 0) and offset 2
// gives x 12.
void CKHkPushKillObject::PlaceAlong(std::uint8_t axis, float offset) {
  CSGMovable* node = Node();
  if (node == nullptr || node->GetModellingMatrix() == nullptr) return;
  CKMatrix matrix;
  CopyMatrix(&matrix, node->GetModellingMatrix());
  const CKVector3 base{m_BaseMatrix.pos.x, m_BaseMatrix.pos.y, m_BaseMatrix.pos.z};
  const CKVector3 at = vec3::Add(base, vec3::Scale(AxisRow(axis), offset));
  SetMatrixPos(&matrix, &at);
  node->SetMatrix(&matrix);
}

void CKHkPushKillObject::AttachVolume(bool attach) {
  if (m_pKillVolume == nullptr) return;
  CSGMovable* node = Node();
  if (attach) {
    if (node && node->IsKindOf(CSGBranch::kTypeId) && m_pKillVolume->GetParent() != node)
      static_cast<CSGBranch*>(node)->AddChild(m_pKillVolume);
  } else if (CSGBranch* parent = m_pKillVolume->GetParent()) {
    parent->RemoveChild(m_pKillVolume);
  }
}

// The effect node pointers are dropped without a release, so nodes still held must go back through
// PlaceEffects(false) before this call.
void CKHkPushKillObject::ResetMotion() {
  m_fCycleTime = 0.0f;
  m_fPreviousOffset = 0.0f;
  m_fOffset = 0.0f;
  m_fSpinAngle = 0.0f;
  m_fSpinSpeed = 0.0f;
  m_fApproachSpeed = 0.0f;
  m_fApproachOffset = m_fParkedOffset;
  m_pTrailNode = nullptr;
  m_pAttachedNode = nullptr;
  m_fNominalPitch = 1.0f;
}

void CKHkPushKillObject::Activate() {
  CKHkMeca::Activate();
  ResetMotion();
  CKSound* cycle = m_pSounds ? m_pSounds->GetSound(kSoundCycle) : nullptr;
  const float s = cycle ? cycle->m_fPitchSpread : 0.0f;
  // This must follow ResetMotion, which sets the pitch to 1. A draw of 0 gives base + s and a draw
  // of 32767 gives base - s: with base 1.3 and spread 0.1 the pitch lies between 1.4 and 1.2.
  m_fNominalPitch = m_fBasePitch + s - 2.0f * s * static_cast<float>(RandomInt()) / 32767.0f;
  m_u32Cycles = 0;
  if (CSGMovable* node = Node(); node && node->GetModellingMatrix()) {
    CopyMatrix(&m_BaseMatrix, node->GetModellingMatrix());
    m_bHasBase = true;
  }
  AttachVolume(true);
  if (CKSrvCollision* collision = CKSrvCollision::Get(); collision && m_pKillVolume)
    collision->ActivateVolume(m_pKillVolume);
  // A step of zero time puts the node at its parked offset at once; the base matrix has to be
  // copied before this moves it.
  StepApproach(0.0f);
}

void CKHkPushKillObject::Deactivate() {
  CKHkMeca::Deactivate();
  PlaceEffects(false);
  if (CSGMovable* node = Node(); node && m_bHasBase) node->SetMatrix(&m_BaseMatrix);
  m_bHasBase = false;
  if (CKSrvCollision* collision = CKSrvCollision::Get(); collision && m_pKillVolume)
    collision->DeactivateVolume(m_pKillVolume);
  AttachVolume(false);
}

void CKHkPushKillObject::OnRestart() {
  if (!(m_u32Flags & kLifeOwnerOff)) {
    PlaceEffects(false);
    if (CSGMovable* node = Node(); node && m_bHasBase) node->SetMatrix(&m_BaseMatrix);
    AttachVolume(true);
  }
  ResetMotion();
}

void CKHkPushKillObject::Update(CKClock* frame) {
  const float dt = frame ? frame->GetFrameLength() : 0.0f;
  CKSrvCollision* collision = CKSrvCollision::Get();
  if (m_u8Running) {
    if (collision && m_pKillVolume) collision->ActivateVolume(m_pKillVolume);
    // The cycle may start only when the approach offset is exactly 0, since PlaceAlong would
    // otherwise jump from the approach position to the cycle position.
    if (m_fApproachOffset != 0.0f) {
      StepApproach(dt);
      PlaceEffects(false);
      return;
    }
    if (!StepSpin(dt)) return;
    StepCycle(dt);
    PlaceEffects(true);
    return;
  }
  // A cycle time of exactly 0 means that no cycle is under way. The spin has to run down first;
  // until StepSpin returns true, the return below also holds back the way to the parked offset and
  // the switching off of volume and effects.
  if (m_fCycleTime == 0.0f) {
    if (!StepSpin(dt)) return;
    StepApproach(dt);
    if (collision && m_pKillVolume) collision->DeactivateVolume(m_pKillVolume);
    PlaceEffects(false);
    return;
  }
  // Stopped in mid-cycle: the steps go on as if running until StepCycle wraps the time to 0, which
  // leads to the branch above in the next frame.
  StepSpin(dt);
  StepCycle(dt);
  PlaceEffects(true);
}

void CKHkPushKillObject::StepApproach(float dt) {
  // The end the part sets out from: the parked offset when running, 0 when stopped. The sound
  // plays only while the part stands exactly there and has somewhere to go, so a parked offset of
  // 0 makes no sound.
  const float leaving = m_u8Running ? m_fParkedOffset : 0.0f;
  CKAccelRamp ramp{m_u8Running ? 0.0f : m_fParkedOffset, m_fApproachTargetSpeed, m_fApproachSpeed,
                   m_fApproachAcceleration, m_fApproachOffset};
  if (m_fApproachOffset == leaving && leaving != ramp.m_fTarget)
    if (CKSound* sound = m_pSounds ? m_pSounds->GetSound(kSoundLeave) : nullptr) {
      sound->SetLoop(false);
      sound->Play(0.0f);
    }
  ramp.Step(dt);
  m_fApproachOffset = ramp.m_fValue;
  m_fApproachSpeed = ramp.m_fSpeed;
  if (m_bHasBase) PlaceAlong(m_u8ApproachAxis, m_fApproachOffset);
}

bool CKHkPushKillObject::StepSpin(float dt) {
  if (!m_u8SpinEnabled) return true;
  bool reached = false;
  if (!m_u8Running && m_fCycleTime == 0.0f) {
    // The clamp lands exactly on 0 or on the maximum, which is what makes the equality tests for
    // the goal speed work. Speed 350 with acceleration 100, a step of 0.2 and a maximum of 360
    // gives 370, cut to 360.
    m_fSpinSpeed = std::max(m_fSpinSpeed - dt * m_fSpinAcceleration, 0.0f);
    reached = m_fSpinSpeed == 0.0f;
  } else {
    m_fSpinSpeed = std::min(m_fSpinSpeed + dt * m_fSpinAcceleration, m_fSpinMax);
    reached = m_fSpinSpeed == m_fSpinMax;
  }
  m_fSpinAngle -= dt * m_fSpinSpeed;
  // For draws from 0 to 32767 the integer division gives 0 to 3, so a turning part also jumps by
  // 0, 90, 180 or 270 in each frame.
  if (m_fSpinSpeed != 0.0f) m_fSpinAngle += 90.0f * static_cast<float>(RandomInt() * 4 / 32768);
  CSGMovable* node = Node();
  if (node && m_bHasBase) {
    // The orientation is rebuilt from the base before the turn, because m_fSpinAngle is the whole
    // angle and not the step of this frame.
    const CKVector3 at{m_BaseMatrix.at.x, m_BaseMatrix.at.y, m_BaseMatrix.at.z};
    const CKVector3 up{0.0f, 1.0f, 0.0f};
    node->OrientAtUp(&at, &up);
    const CKVector3 own{0.0f, 0.0f, 1.0f};
    node->Rotate(&own, m_fSpinAngle);
  }
  return reached;
}

// The search runs from the back and expects keys in rising time order. Before the first key the
// result is 0, from the last key on its offset. With keys (0, 0) and (2, 4), time 0.5 gives 0 +
// 0.5 / 2 * 4 = 1.
float CKHkPushKillObject::OffsetAt(float time) const {
  for (std::size_t i = m_Keys.size(); i-- > 0;) {
    const Key& key = m_Keys[i];
    if (key.m_fTime > time) continue;
    if (i + 1 == m_Keys.size()) return key.m_fOffset;
    const Key& next = m_Keys[i + 1];
    const float span = next.m_fTime - key.m_fTime;
    if (span <= 0.0f) return key.m_fOffset;
    return key.m_fOffset + (time - key.m_fTime) / span * (next.m_fOffset - key.m_fOffset);
  }
  return 0.0f;
}

void CKHkPushKillObject::StepCycle(float dt) {
  if (m_Keys.empty()) return;
  m_fPreviousOffset = m_fOffset;
  m_fCycleTime += dt;
  // The time beyond the last key is dropped, not carried over. The offset goes straight to the one
  // at time 0, so the first and last keys need equal offsets for a cycle without a jump.
  if (m_fCycleTime >= m_Keys.back().m_fTime) {
    m_fCycleTime = 0.0f;
    ++m_u32Cycles;
    PC_LOG(Debug, kKillLog, "ram: cycle %u", m_u32Cycles);
  }
  m_fOffset = OffsetAt(m_fCycleTime);
  if (m_bHasBase) PlaceAlong(m_u8CycleAxis, m_fOffset);
  // The slow zone at either end. With low 0, high 10 and fraction 0.2 it is 2 wide; offset 1 gives
  // f = 0.5, and with pitches 1.3 and 0.9 the result is 1.3 - 0.5 * 0.4 = 1.1.
  const float span = (m_fHigh - m_fLow) * m_fSlowFraction;
  float f = 1.0f;
  if (span > 0.0f) {
    const float d = std::fabs(m_fLow - m_fOffset);
    if (d < span) {
      f = d / span;
    } else if (m_fHigh - m_fOffset < span) {
      f = (m_fHigh - m_fOffset) / span;
    }
  }
  float pitch = m_fNominalPitch - (1.0f - f) * (m_fNominalPitch - m_fLowestPitch);
  // An offset beyond m_fHigh makes f negative; the clamps keep the pitch in range, and the lower
  // limit wins because it comes last.
  pitch = std::min(pitch, m_fNominalPitch);
  pitch = std::max(pitch, m_fLowestPitch);
  m_fCyclePitch = pitch;
  if (CKSound* sound = m_pSounds ? m_pSounds->GetSound(kSoundCycle) : nullptr) sound->SetPitch(pitch);
  m_fTrailIntensity = (1.0f - f) * 2.0f;
}

void CKHkPushKillObject::PlaceEffects(bool start) {
  CSGMovable* node = Node();
  const CKVector3 axis = AxisRow(m_u8CycleAxis);
  const bool grows = m_fOffset > m_fPreviousOffset;
  const CKVector3 offset = vec3::Scale(axis, (grows ? 1.0f : -1.0f) * m_afTrailOffset[m_u8CycleAxis]);
  if (m_pTrailFx && m_bHasBase) {
    CKMatrix trail;
    CopyMatrix(&trail, &m_BaseMatrix);
    const CKMatrix* m = node ? node->GetModellingMatrix() : nullptr;
    const CKVector3 at = m ? vec3::Add(CKVector3{m->pos.x, m->pos.y, m->pos.z}, offset) : offset;
    SetMatrixPos(&trail, &at);
    // Negating right and up turns the trail half a turn about its at row when the offset is
    // growing.
    if (grows) {
      trail.right = GfxV3d{-trail.right.x, -trail.right.y, -trail.right.z};
      trail.up = GfxV3d{-trail.up.x, -trail.up.y, -trail.up.z};
    }
    hazard_fx::SetFxPlacement(m_pTrailFx, trail);
  }
  if (m_pAttachedFx) {
    CKMatrix attached;
    MatrixSetIdentity(&attached);
    CKVector3 local = offset;
    if (const CKMatrix* m = node ? node->GetModellingMatrix() : nullptr) {
      const CKVector3 r{m->right.x, m->right.y, m->right.z}, u{m->up.x, m->up.y, m->up.z}, a{m->at.x, m->at.y, m->at.z};
      // The attached effect is placed relative to the node, so the world offset is projected onto
      // the node's three rows.
      local = CKVector3{vec3::Dot(offset, r), vec3::Dot(offset, u), vec3::Dot(offset, a)};
    }
    SetMatrixPos(&attached, &local);
    hazard_fx::SetFxPlacement(m_pAttachedFx, attached);
  }
  CKSound* cycle = m_pSounds ? m_pSounds->GetSound(kSoundCycle) : nullptr;
  if (start) {
    CKSrvFx* fx = CKSrvFx::Get();
    // A node is taken only while none is held, so calling this each frame does not start a second
    // trail.
    if (m_pTrailNode == nullptr && fx && m_pTrailFx) {
      m_pTrailNode = fx->TakeFree(m_pTrailFx, this);
      if (cycle && !cycle->IsPlaying()) {
        cycle->SetLoop(true);
        cycle->Play(0.0f);
      }
    }
    if (m_pAttachedNode == nullptr && fx && m_pAttachedFx) {
      hazard_fx::AttachFxTo(m_pAttachedFx, m_pNode);
      m_pAttachedNode = fx->TakeFree(m_pAttachedFx, this);
    }
    return;
  }
  if (m_pTrailNode) {
    m_pTrailNode->StopAndRelease(this);
    m_pTrailNode = nullptr;
  }
  if (cycle && cycle->IsPlaying()) cycle->Stop(false);
  if (m_pAttachedNode) {
    m_pAttachedNode->Release(this);
    m_pAttachedNode = nullptr;
  }
}

void CKHkPushKillObject::ReplyToHit(CKHitRequest* request) {
  request->m_u8Damage = m_u8Damage;
  request->m_u8HitThroughProtection = 0;
  // The array is used back to front: stored values 1, 2, 3 give the impulse (3, 2, 1).
  request->m_vImpulse = CKVector3{m_afImpulse[2], m_afImpulse[1], m_afImpulse[0]};
  request->m_u32Kind = 0;
  if (CKSound* sound = m_pSounds ? m_pSounds->GetSound(kSoundHit) : nullptr) sound->Play(0.0f);
  CKSrvFx* fx = CKSrvFx::Get();
  if (fx && m_pHitFx) fx->RequestFx(m_pHitFx, this);
  CKVector3 spot{0.0f, 0.0f, 0.0f};
  bool haveSpot = false;
  if (request->m_pHero && request->m_pHero->IsKindOf(CKHkHero::kTypeId)) {
    auto* hero = static_cast<CKHkHero*>(request->m_pHero);
    CKGrpHero* team = hero->GetTeam();
    // Index 255 stands for no hot spot; the hero's own position is then the fallback.
    const std::uint8_t index = team ? team->GetHotSpotIndex(hero->GetTeamIndex(), 0) : 255;
    CSGHotSpot* hotSpot = index == 255 ? nullptr : hero->GetHotSpot(index);
    haveSpot = hotSpot && hotSpot->GetWorldPosition(&spot);
    if (!haveSpot && hero->GetPosition()) {
      spot = *hero->GetPosition();
      haveSpot = true;
    }
  }
  if (m_pHitCamera)
    if (CKSrvCamera* camera = CKSrvCamera::Get()) camera->RequestCameraSwitch(this, m_pHitCamera, m_fCameraTime);
  if (m_pHeroHitFx && fx) {
    if (haveSpot) hazard_fx::SetFxPosition(m_pHeroHitFx, spot);
    fx->RequestFx(m_pHeroHitFx, this);
  }
  m_OnHit.Fire(this);
}
