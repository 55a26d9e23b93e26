/*
 * Runs a fixed mirror that takes up to two light beams and sends each out again along its own
 * outgoing ray. Rays report through HandleMessage, where Arrive fills one of two slots and Leave
 * empties it. Update then checks the first beam's angle, places the outgoing ray nodes from the
 * slots and drives the glow. The slots are kept packed: when one of two beams goes, the other ends
 * up in slot 0. Activate parents the collision volume to the mirror's node and Deactivate takes it
 * out again.
 */
#include "game/mechanisms/mirror.h"

#include <algorithm>
#include <cmath>

#include "audio/sound.h"
#include "audio/sound_dictionary.h"
#include "core/io/stream.h"
#include "core/runtime/clock.h"
#include "game/common/node_alpha.h"
#include "physics/collision/collision_object.h"
#include "platform/os/log.h"
#include "render/hot_spot.h"
#include "render/sg_hierarchy.h"
#include "render/sg_movable.h"

namespace {

constexpr const char* kMirrorLog = "meca";
constexpr float kMirrorRadToDeg = 57.29578f, kMirrorDegToRad = 0.01745329f;

// Hidden here means frozen: the leaf's frozen flag is the one state that showing, hiding and the
// hidden test share. A null node or one that is not a leaf is ignored.
void ShowMirrorNode(CKObject* node, bool shown) {
  if (node && node->IsKindOf(CSGLeaf::kTypeId)) static_cast<CSGLeaf*>(node)->SetFrozen(!shown);
}

bool IsMirrorNodeHidden(CKObject* node) {
  return node && node->IsKindOf(CSGLeaf::kTypeId) && static_cast<CSGLeaf*>(node)->IsFrozen();
}

void SwitchMirrorVolume(CKObject* volume, bool on) {
  if (volume && volume->IsKindOf(CKCollisionObject::kTypeId)) static_cast<CKCollisionObject*>(volume)->SetActive(on);
}

// A zero vector comes back unchanged instead of being divided by 0.
CKVector3 MirrorUnit(CKVector3 v) {
  const float length = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
  return length > 0.0f ? CKVector3{v.x / length, v.y / length, v.z / length} : v;
}

}  // namespace

// The reads follow the record's field order and stop at the first short one, since each is chained
// with &&. Outside level mode nothing beyond the base's record is read.
std::int32_t CKHkFixedMirror::Load(CKStream* stream, std::uint32_t mode) {
  if (CKHkLightMeca::Load(stream, mode) != 1) return 0;
  if (mode != kModeLevel) return 1;
  std::uint32_t count = 0;
  bool ok = stream->ReadObjectRef(&m_apOutgoing[0]) >= 4 && stream->ReadObjectRef(&m_apOutgoing[1]) >= 4 &&
            stream->ReadValue(&m_fMaxIncidence) && stream->ReadObjectRef(&m_pVolume) >= 4 &&
            stream->ReadObjectRef(&m_pUnread) >= 4 && stream->ReadObjectRef(&m_pGlowNode) >= 4 &&
            stream->ReadObjectRef(&m_pAimTarget) >= 4 && stream->ReadValue(&count);
  // Tested before the key array is allocated, so a corrupt count cannot ask for a huge block. The
  // product is taken in 64 bits: 0x20000000 keys times 8 would wrap to 0 in 32 bits and pass.
  if (ok && static_cast<std::int64_t>(count) * 8 > stream->GetRemaining()) {
    PC_LOG(Error, kMirrorLog, "mirror: %u glow keys do not fit the record at %d", count, stream->Tell());
    return 0;
  }
  if (ok) {
    m_GlowKeys.assign(count, GlowKey{0.0f, 0.0f});
    for (GlowKey& key : m_GlowKeys) ok = ok && stream->ReadValue(&key.m_fX) && stream->ReadValue(&key.m_fValue);
  }
  ok = ok && stream->ReadValue(&m_fUnreadFloat) && stream->ReadObjectRef(&m_pSounds) >= 4;
  if (!ok) {
    PC_LOG(Error, kMirrorLog, "mirror: record ends early at %d", stream->Tell());
    m_GlowKeys.clear();
    return 0;
  }
  return 1;
}

// The angle lies between the reversed beam direction and the mirror's at axis. With at (0,0,1), a
// beam running (0,0,-1) gives a cosine of 1 and 0 degrees; a cosine of 0.5 gives 60.
float CKHkFixedMirror::IncidenceAngle(const CKHkLightRay* ray) const {
  CKVector3 origin, up;
  const CSGMovable* node = Node();
  const CKMatrix* world = light_detail::WorldOf(node);
  if (ray == nullptr || world == nullptr || !ray->GetBeam(&origin, &up)) return 0.0f;
  const CKVector3 at = MirrorUnit(CKVector3{world->at.x, world->at.y, world->at.z});
  // Both ends clamped: a rounded -1.0000001 would give no angle at all.
  const float c = std::clamp(-(up.x * at.x + up.y * at.y + up.z * at.z), -1.0f, 1.0f);
  return std::acos(c) * kMirrorRadToDeg;
}

// Answers 0 when the beam is taken, 1 when its angle or its end point rules it out, and kBusy when
// both outgoing rays are already on. A slot counts as free by its outgoing ray being off, not by
// its incoming pointer. An angle equal to the maximum is refused.
std::int32_t CKHkFixedMirror::Arrive(CKHkLightRay* ray, bool radiusTest) {
  if (std::fabs(IncidenceAngle(ray)) >= m_fMaxIncidence) return 1;
  if (radiusTest && !IsWithinTargetRadius(ray->m_vBeamEnd)) return 1;
  const auto on = [](CKHkLightRay* r) { return r != nullptr && r->IsOn(); };
  if (!on(m_apOutgoing[0])) {
    if (m_apOutgoing[0]) m_apOutgoing[0]->HandleMessage(kMsgSwitchOn, nullptr);
    m_apIncoming[0] = ray;
    // The sound, the receiving flag and the glow belong to the first beam alone; a second one
    // finds them set and just fires the events again.
    m_OnEvents.Fire(this);
    PlaySound(kSoundAccept);
    SetFlag(kFlagReceiving, true);
    ShowMirrorNode(m_pGlowNode, true);
    return 0;
  }
  if (!on(m_apOutgoing[1])) {
    if (m_apOutgoing[1]) m_apOutgoing[1]->HandleMessage(kMsgSwitchOn, nullptr);
    m_apIncoming[1] = ray;
    m_OnEvents.Fire(this);
    return 0;
  }
  return kBusy;
}

// A ray held in neither slot is ignored, so a repeated leave has no effect.
void CKHkFixedMirror::Leave(CKHkLightRay* ray) {
  if (ray == nullptr || (ray != m_apIncoming[0] && ray != m_apIncoming[1])) return;
  CKLightRayEvent back;
  back.m_u8Op = CKLightRayEvent::kLeave;
  back.m_pRay = ray;
  // Sent back to the ray itself: it forgets the mirror.
  ray->HandleMessage(kMsgRayEvent, &back);
  // Two beams were held and one stays. The second outgoing ray is the one switched off whichever
  // beam left, and the survivor moves to slot 0, so the first outgoing ray, the flag and the glow
  // carry on without a break.
  if (m_apOutgoing[1] && m_apOutgoing[1]->IsOn()) {
    m_apOutgoing[1]->HandleMessage(kMsgSwitchOff, nullptr);
    if (ray == m_apIncoming[0]) m_apIncoming[0] = m_apIncoming[1];
    m_apIncoming[1] = nullptr;
    return;
  }
  if (m_apOutgoing[0]) m_apOutgoing[0]->HandleMessage(kMsgSwitchOff, nullptr);
  m_apIncoming[0] = nullptr;
  m_apIncoming[1] = nullptr;
  SetFlag(kFlagReceiving, false);
  m_OffEvents.Fire(this);
  ShowMirrorNode(m_pGlowNode, false);
}

std::int32_t CKHkFixedMirror::HandleMessage(std::uint16_t messageId, void* payload) {
  if (messageId != kMsgRayEvent) return CKHkLightMeca::HandleMessage(messageId, payload);
  const auto* event = static_cast<const CKLightRayEvent*>(payload);
  if (event == nullptr || event->m_pRay == nullptr) return 1;
  switch (event->m_u8Op) {
    case CKLightRayEvent::kArrive:
      return Arrive(event->m_pRay, true);
    case CKLightRayEvent::kForceArrive:
      return Arrive(event->m_pRay, false);
    case CKLightRayEvent::kLeave:
      Leave(event->m_pRay);
      return 0;
    default:
      return 1;
  }
}

// Update measures the glow's progress from the time stored here. Alpha starts at 0 so that the
// glow does not flash at its old strength before the next update.
void CKHkFixedMirror::Illuminate(float time) {
  m_fLitSince = time;
  m_u8Lit = 1;
  ShowMirrorNode(m_pGlowNode, true);
  game::SetNodeAlpha(m_pGlowNode, 0, false);
  PlaySound(kSoundLit);
}

void CKHkFixedMirror::PlaySound(std::uint32_t index) {
  if (CKSound* sound = m_pSounds ? m_pSounds->GetSound(index) : nullptr) sound->Play(0.0f);
}

// The volume is taken from its old parent before it is added under the mirror's branch, so it
// follows the mirror and has one parent at a time.
void CKHkFixedMirror::ParentVolume() {
  if (m_pVolume == nullptr || !m_pVolume->IsKindOf(CSGLeaf::kTypeId)) return;
  auto* volume = static_cast<CSGLeaf*>(m_pVolume);
  CSGMovable* node = Node();
  if (node == nullptr || !node->IsKindOf(CSGBranch::kTypeId)) return;
  if (CSGBranch* parent = volume->GetParent()) parent->RemoveChild(volume);
  static_cast<CSGBranch*>(node)->AddChild(volume);
}

void CKHkFixedMirror::OnRestart() {
  CKHkLightMeca::OnRestart();
  if (m_u32Flags & kLifeOwnerOff) return;
  ParentVolume();
  ShowMirrorNode(m_pGlowNode, false);
}

void CKHkFixedMirror::Activate() {
  CKHkLightMeca::Activate();
  m_apIncoming[0] = m_apIncoming[1] = nullptr;
  ParentVolume();
  ShowMirrorNode(m_pGlowNode, false);
  SwitchMirrorVolume(m_pVolume, true);
}

void CKHkFixedMirror::Deactivate() {
  CKHkLightMeca::Deactivate();
  // The braces copy both pointers before the loop starts, so the slots that Leave clears do not
  // disturb it. The second beam goes first, which spares moving it into slot 0.
  for (CKHkLightRay* ray : {m_apIncoming[1], m_apIncoming[0]}) {
    if (ray == nullptr) continue;
    CKLightRayEvent leave;
    leave.m_u8Op = CKLightRayEvent::kLeave;
    leave.m_pRay = ray;
    HandleMessage(kMsgRayEvent, &leave);
  }
  for (CKHkLightRay* ray : m_apOutgoing)
    if (ray) ShowMirrorNode(ray->m_pNode, false);
  ShowMirrorNode(m_pGlowNode, true);
  SwitchMirrorVolume(m_pVolume, false);
  if (m_pVolume && m_pVolume->IsKindOf(CSGLeaf::kTypeId))
    if (CSGBranch* parent = static_cast<CSGLeaf*>(m_pVolume)->GetParent()) parent->RemoveChild(static_cast<CSGLeaf*>(m_pVolume));
}

// Takes the direction u and the offset o from the pivot in world space and turns both into the
// mirror node's space, where the ray's matrix is set. The direction becomes the ray's up axis, the
// axis beams run along.
void CKHkFixedMirror::PlaceOutgoingRay(CKHkLightRay* outgoing, const CKVector3& u, const CKVector3& o) {
  CSGMovable* out = outgoing ? outgoing->Node() : nullptr;
  const CSGMovable* node = Node();
  const CKMatrix* world = light_detail::WorldOf(node);
  CKMatrix pivot;
  if (out == nullptr || world == nullptr || !light_detail::HotSpotMatrix(m_pPivotHotSpot, &pivot))
    return;
  CKMatrix inverse;
  inverse.Invert(world);
  CKVector3 local[2];
  const CKVector3 vectors[2] = {u, o};
  inverse.TransformVectors(local, vectors, 2);
  CKVector3 pivotLocal;
  const CKVector3 pivotWorld{pivot.pos.x, pivot.pos.y, pivot.pos.z};
  inverse.TransformPoints(&pivotLocal, &pivotWorld, 1);
  CKMatrix placed;
  MatrixSetIdentity(&placed);
  placed.pos = GfxV3d{pivotLocal.x + local[1].x, pivotLocal.y + local[1].y, pivotLocal.z + local[1].z};
  placed.up = local[0];
  // The matrix began as an identity and still carries that mark; with it left on, the new position
  // and axis could be skipped as if nothing had been set.
  placed.type &= ~kGfxMatrixIdentity;
  out->SetMatrix(&placed);
}

void CKHkFixedMirror::ReflectBeams() {
  for (int i = 0; i < 2; ++i)
    if (m_apOutgoing[i] && m_apIncoming[i] == nullptr) ShowMirrorNode(m_apOutgoing[i]->m_pNode, false);
  CKMatrix pm;
  CKVector3 c;
  if (!light_detail::HotSpotMatrix(m_pPivotHotSpot, &pm) || !GetTargetPoint(&c)) return;
  const CKVector3 pv{pm.pos.x, pm.pos.y, pm.pos.z};
  const float d = light_detail::Distance(c, pv);
  CKVector3 axis = MirrorUnit(CKVector3{pm.up.x, pm.up.y, pm.up.z});
  // A half turn about the pivot's up axis followed by a sign change is a mirror reflection with
  // that axis as the normal. With the axis at (0,1,0), a beam (0.6,-0.8,0) turns to o =
  // (-0.6,-0.8,0), and u = (0.6,0.8,0) leaves the surface.
  CKMatrix half;
  half.SetRotationDegrees(&axis, 180.0f);
  const auto reflect = [&](CKHkLightRay* ray, CKVector3* u, CKVector3* o) {
    CKVector3 origin, dir;
    ray->GetBeam(&origin, &dir);
    half.TransformVectors(o, &dir, 1);
    *u = CKVector3{-o->x, -o->y, -o->z};
  };
  float angle = 0.0f;
  if (CKHkLightRay* first = m_apIncoming[0]) {
    angle = IncidenceAngle(first);
    // Strictly greater, while Arrive refuses equality, so a beam resting exactly on the limit is
    // not dropped once it is held. Leave may move the second beam to slot 0 here; slot 1 is then
    // empty and the block below is skipped until a later update.
    if (std::fabs(angle) > m_fMaxIncidence) {
      CKLightRayEvent leave;
      leave.m_u8Op = CKLightRayEvent::kLeave;
      leave.m_pRay = first;
      HandleMessage(kMsgRayEvent, &leave);
    } else {
      CKVector3 u, o;
      CKVector3 aim;
      if (m_pAimTarget && m_pAimTarget->GetTargetPoint(&aim)) {
        u = MirrorUnit(CKVector3{aim.x - c.x, aim.y - c.y, aim.z - c.z});
        o = CKVector3{-u.x, -u.y, -u.z};
      } else {
        reflect(first, &u, &o);
      }
      o = MirrorUnit(o);
      // The ray starts behind the pivot and passes through it. The slanted path across depth d has
      // length d / cos(angle): 0.5 at 60 degrees gives 1.0.
      Vec3Scale(&o, d / std::cos(angle * kMirrorDegToRad));
      PlaceOutgoingRay(m_apOutgoing[0], u, o);
    }
  }
  if (CKHkLightRay* second = m_apIncoming[1]) {
    // The first beam's angle of this update (0 without one) sets the offset.
    CKVector3 u, o;
    reflect(second, &u, &o);
    o = MirrorUnit(o);
    Vec3Scale(&o, d / std::cos(angle * kMirrorDegToRad));
    PlaceOutgoingRay(m_apOutgoing[1], u, o);
  }
}

// Searches from the last key back to the latest one at or before t and interpolates towards the
// next. Keys (0, 0) and (0.5, 1) give 0.5 at t = 0.25. Past the last key its value holds; before
// the first, or with no keys, the glow is 1.
float CKHkFixedMirror::GlowAt(float t) const {
  for (std::size_t i = m_GlowKeys.size(); i-- > 0;) {
    const GlowKey& key = m_GlowKeys[i];
    if (!(key.m_fX <= t)) continue;
    if (i + 1 == m_GlowKeys.size()) return key.m_fValue;
    const GlowKey& next = m_GlowKeys[i + 1];
    // Keys at one x: the key's own value (no division by 0).
    if (next.m_fX == key.m_fX) return key.m_fValue;
    return key.m_fValue + (next.m_fValue - key.m_fValue) / (next.m_fX - key.m_fX) * (t - key.m_fX);
  }
  return 1.0f;
}

void CKHkFixedMirror::Update(CKClock* frame) {
  CKHkLightMeca::Update(frame);
  ReflectBeams();
  if (m_pGlowNode == nullptr || IsMirrorNodeHidden(m_pGlowNode)) return;
  if (m_pGlowNode->IsKindOf(CSGMovable::kTypeId)) {
    CKMatrix identity;
    MatrixSetIdentity(&identity);
    static_cast<CSGMovable*>(m_pGlowNode)->SetMatrix(&identity);
  }
  const float now = frame ? frame->GetGameTime() : 0.0f;
  // No delay: the glow is full at once.
  const float t = m_fLightDelay > 0.0f ? std::min((now - m_fLitSince) / m_fLightDelay, 1.0f) : 1.0f;
  const float e = std::clamp(GlowAt(t), 0.0f, 1.0f);
  // Scaled by 254, so a full glow writes 254 and a half one 127.
  game::SetNodeAlpha(m_pGlowNode, static_cast<std::uint8_t>(e * 254.0f), false);
}
