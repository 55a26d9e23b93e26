/*
 * Traces light beams through the collision world, finds the target each beam falls on and drives
 * the beam's visuals. Targets register with the shared component while active. A ray that is on
 * casts its beam every update, then asks the component for the nearest target the beam reaches
 * before it is blocked. A new target is first only marked as lit, and the arrive message goes out
 * once its delay has passed. The component also lends each ray a fog box slot and holds one shared
 * marker. The ray's visuals follow from the trace result, so tracing must come before the node,
 * box and fade updates.
 */
#include "game/mechanisms/light_meca.h"

#include <algorithm>
#include <cmath>

#include "core/io/stream.h"
#include "core/runtime/clock.h"
#include "game/common/node_alpha.h"
#include "gfx/core/frame.h"
#include "input_logic/bind_request.h"
#include "physics/collision/collision_object.h"
#include "physics/collision/srv_collision.h"
#include "platform/os/log.h"
#include "render/anim_node.h"
#include "render/fog_box_node_fx.h"
#include "render/hot_spot.h"
#include "render/sg_hierarchy.h"
#include "render/sg_movable.h"

namespace {

constexpr const char* kLightLog = "meca";

CKVector3 LightSub(const CKVector3& a, const CKVector3& b) { return CKVector3{a.x - b.x, a.y - b.y, a.z - b.z}; }
CKVector3 LightAlong(const CKVector3& from, const CKVector3& dir, float s) {
  return CKVector3{from.x + dir.x * s, from.y + dir.y * s, from.z + dir.z * s};
}
float LightLength(const CKVector3& v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }

// Visibility is switched through the leaf's frozen flag; null and objects that are not leaves are
// ignored.
void ShowLightNode(CKObject* node, bool shown) {
  if (node && node->IsKindOf(CSGLeaf::kTypeId)) static_cast<CSGLeaf*>(node)->SetFrozen(!shown);
}

// The beam animations play by length: the time is the beam's length within the animation.
void ScrubLightAnimation(CSGMovable* node, float length) {
  if (node == nullptr || !node->IsKindOf(CAnimatedNode::kTypeId)) return;
  auto* animated = static_cast<CAnimatedNode*>(node);
  if (animated->GetAnimation() == nullptr) return;
  // The upper bound is kept at 0 or more because std::clamp needs its low bound not to exceed its
  // high one. With a duration of 30, a beam of length 42 shows the pose at 30.
  animated->SetAnimationTime(std::clamp(length, 0.0f, std::max(0.0f, animated->GetAnimationDuration())));
}

}  // namespace

namespace light_detail {

float Distance(const CKVector3& a, const CKVector3& b) { return LightLength(LightSub(a, b)); }

const CKMatrix* WorldOf(const CSGMovable* node) {
  if (node == nullptr) return nullptr;
  // The returned matrix is dropped: the call is made for its effect on the frame, before the
  // node's own world matrix is read below.
  if (GfxFrame* frame = node->GetFrame()) GfxFrameGetWorldMatrix(frame);
  return node->GetWorldMatrix();
}

bool HotSpotMatrix(const CSGHotSpot* spot, CKMatrix* out) {
  if (spot == nullptr || spot->m_pNode == nullptr) return false;
  WorldOf(spot->m_pNode);
  return spot->GetWorldMatrix(out);
}

// Without a collision service the segment counts as clear. Either an edge crossing or a ray hit
// blocks it, and the filter is the one CastLightRay uses, so both agree on what stops light.
bool IsSegmentClear(const CKVector3& origin, const CKVector3& motion) {
  CKSrvCollision* collision = CKSrvCollision::Get();
  if (collision == nullptr) return true;
  const CKCollisionFilter filter{1, 8};
  CKCollisionRay ray;
  ray.m_vOrigin = origin;
  ray.m_vMotion = motion;
  CKEdgeHit edge;
  if (collision->FindEdgeCrossing(&ray, 0.0f, &edge, false, &filter, true)) return false;
  CKRayHit hit;
  return !collision->RayCast(&ray, &hit, 1, false, &filter);
}

void ParentVolume(CKObject* volume, CSGMovable* node) {
  if (volume == nullptr || !volume->IsKindOf(CSGLeaf::kTypeId) || node == nullptr ||
      !node->IsKindOf(CSGBranch::kTypeId) || static_cast<CKObject*>(node) == volume)
    return;
  auto* leaf = static_cast<CSGLeaf*>(volume);
  auto* branch = static_cast<CSGBranch*>(node);
  if (leaf->GetParent() == branch) return;
  // The leaf is taken out of its old parent before it joins the new one, so it is not left in two
  // child lists.
  if (CSGBranch* parent = leaf->GetParent()) parent->RemoveChild(leaf);
  branch->AddChild(leaf);
}

void UnparentVolume(CKObject* volume) {
  if (volume == nullptr || !volume->IsKindOf(CSGLeaf::kTypeId)) return;
  auto* leaf = static_cast<CSGLeaf*>(volume);
  if (CSGBranch* parent = leaf->GetParent()) parent->RemoveChild(leaf);
}

void SetVolumeActive(CKObject* volume, bool on) {
  if (volume && volume->IsKindOf(CKCollisionObject::kTypeId)) static_cast<CKCollisionObject*>(volume)->SetActive(on);
}

}  // namespace light_detail

// ---- light base -----------------------------------------------------------------------------------------------

std::int32_t CKHkLightMeca::Load(CKStream* stream, std::uint32_t mode) {
  // Returns 1 on success and 0 on failure. The order of the reads is the record's layout, and the
  // chain stops at the first short read, leaving the later fields as they were. Modes other than
  // the level mode read only the base part.
  if (CKHook::Load(stream, mode) != 1) return 0;
  if (mode != kModeLevel) return 1;
  const bool ok = stream->ReadValue(&m_u8LightFlags) && stream->ReadValue(&m_fBeamWidth) &&
                  stream->ReadValue(&m_fTargetRadius) && stream->ReadValue(&m_fRayLength) &&
                  stream->ReadValue(&m_fLightDelay) && stream->ReadObjectRef(&m_pComponent) >= 4 &&
                  stream->ReadObjectRef(&m_pTargetHotSpot) >= 4 && stream->ReadObjectRef(&m_pPivotHotSpot) >= 4 &&
                  stream->ReadObjectRef(&m_pLinked) >= 4 && m_OnEvents.Load(stream, mode) == 1 &&
                  m_OffEvents.Load(stream, mode) == 1;
  if (!ok) {
    PC_LOG(Error, kLightLog, "light mechanism: record ends early at %d", stream->Tell());
    return 0;
  }
  return 1;
}

void CKHkLightMeca::ReleaseData() {
  CKHkMeca::ReleaseData();
  m_OnEvents.Clear();
  m_OffEvents.Clear();
}

// Returns 0 once a getter is bound. A nonzero flag or a null request gives 1 without reaching the
// base class.
std::int32_t CKHkLightMeca::BindCondition(CKBindRequest* request, std::uint32_t flag) {
  if (flag != 0 || request == nullptr) return 1;
  if (request->m_u32ConditionId == kConditionOn) {
    request->BindBoolGetter(this, static_cast<CKBoolGetter>(&CKHkLightMeca::IsOn));
    return 0;
  }
  if (request->m_u32ConditionId == kConditionReceiving) {
    request->BindBoolGetter(this, static_cast<CKBoolGetter>(&CKHkLightMeca::IsReceiving));
    return 0;
  }
  return CKHkMeca::BindCondition(request, flag);
}

// Clears the lit state, the receiving flag and the ray hit. For the edge hit only the flag is
// cleared; CastLightRay resets the record itself before each search.
void CKHkLightMeca::ResetLight() {
  m_fLitSince = 0.0f;
  m_u8Lit = 0;
  m_RayHit.Reset();
  m_u8RayHitFlag = m_u8EdgeHitFlag = 0;
  SetFlag(kFlagReceiving, false);
}

void CKHkLightMeca::Activate() {
  CKHkMeca::Activate();
  ResetLight();
  // AddTarget does not look for duplicates, so each Activate needs one matching Deactivate, with
  // the target flag and the component unchanged in between. Otherwise an entry for this object
  // stays in the list.
  if ((m_u8LightFlags & kFlagTarget) && m_pComponent) m_pComponent->AddTarget(this);
}

void CKHkLightMeca::Deactivate() {
  CKHkMeca::Deactivate();
  if ((m_u8LightFlags & kFlagTarget) && m_pComponent) m_pComponent->RemoveTarget(this);
}

// Stores the moment the beam arrived; TraceBeam measures m_fLightDelay from it, so calling this
// again restarts the wait.
void CKHkLightMeca::Illuminate(float time) {
  m_u8Lit = 1;
  m_fLitSince = time;
}

CSGMovable* CKHkLightMeca::Node() const {
  return m_pNode && m_pNode->IsKindOf(CSGMovable::kTypeId) ? static_cast<CSGMovable*>(m_pNode) : nullptr;
}

// On failure returns false and leaves the output untouched.
bool CKHkLightMeca::GetTargetPoint(CKVector3* out) const {
  CKMatrix world;
  if (!light_detail::HotSpotMatrix(m_pTargetHotSpot, &world)) return false;
  *out = CKVector3{world.pos.x, world.pos.y, world.pos.z};
  return true;
}

bool CKHkLightMeca::GetBeam(CKVector3* origin, CKVector3* unitUp) const {
  const CSGMovable* node = Node();
  const CKMatrix* world = light_detail::WorldOf(node);
  if (world == nullptr) return false;
  *origin = CKVector3{world->pos.x, world->pos.y, world->pos.z};
  CKVector3 up{world->up.x, world->up.y, world->up.z};
  const float length = LightLength(up);
  // A zero up row stays zero instead of being divided by 0; the beam then has no direction and its
  // end falls on the origin.
  if (length > 0.0f) up = CKVector3{up.x / length, up.y / length, up.z / length};
  *unitUp = up;
  return true;
}

bool CKHkLightMeca::IsWithinTargetRadius(const CKVector3& point) const {
  CKVector3 target;
  if (!GetTargetPoint(&target)) return false;
  const CKVector3 d = LightSub(point, target);
  const float r = m_fTargetRadius;
  // The axis tests reject most distant points before the square root. With r = 2, the offset (1.5,
  // 1.5, 0) passes them but fails the length test, at about 2.12.
  return std::fabs(d.x) <= r && std::fabs(d.y) <= r && std::fabs(d.z) <= r && LightLength(d) <= r;
}

// Returns the free length of the beam and stores its end point. The ray hit and the edge crossing
// are both fractions of m_fRayLength, and the nearer one wins: with a length of 20 and fractions
// 0.5 and 0.3 the result is 6. With no hit it is the full length. Without a node it returns 0 and
// m_vBeamEnd keeps its old value.
float CKHkLightMeca::CastLightRay() {
  m_RayHit.Reset();
  CKVector3 origin, up;
  if (!GetBeam(&origin, &up)) {
    m_u8RayHitFlag = m_u8EdgeHitFlag = 0;
    return 0.0f;
  }
  CKCollisionRay ray;
  ray.m_vOrigin = origin;
  ray.m_vMotion = CKVector3{up.x * m_fRayLength, up.y * m_fRayLength, up.z * m_fRayLength};
  float a = m_fRayLength, b = m_fRayLength;
  m_u8RayHitFlag = m_u8EdgeHitFlag = 0;
  if (CKSrvCollision* collision = CKSrvCollision::Get()) {
    const CKCollisionFilter filter{1, 8};
    if (collision->RayCast(&ray, &m_RayHit, 1, false, &filter)) {
      m_u8RayHitFlag = 1;
      a = m_RayHit.m_fFraction * m_fRayLength;
    }
    m_EdgeHit = CKEdgeHit{};
    if (collision->FindEdgeCrossing(&ray, 0.0f, &m_EdgeHit, false, &filter, true)) {
      m_u8EdgeHitFlag = 1;
      b = m_EdgeHit.m_fFraction * m_fRayLength;
    }
  }
  const float length = b < a ? b : a;
  m_vBeamEnd = LightAlong(origin, up, length);
  return length;
}

// ---- light ray ------------------------------------------------------------------------------------------------

std::int32_t CKHkLightRay::Load(CKStream* stream, std::uint32_t mode) {
  if (CKHkLightMeca::Load(stream, mode) != 1) return 0;
  if (mode != kModeLevel) return 1;
  const bool ok = stream->ReadObjectRef(&m_pFreeBeamAnim) >= 4 && stream->ReadObjectRef(&m_pTargetBeamAnim) >= 4 &&
                  stream->ReadObjectRef(&m_pTargetBeamNode) >= 4 && stream->ReadValue(&m_u8ToggleSetting) &&
                  stream->ReadValue(&m_u8BeamAlpha);
  if (!ok) {
    PC_LOG(Error, kLightLog, "light ray: record ends early at %d", stream->Tell());
    return 0;
  }
  return 1;
}

// The current target is dropped without a leave message, unlike in SwitchOff, and both fades start
// from zero.
void CKHkLightRay::OnRestart() {
  CKHkLightMeca::OnRestart();
  m_pCurrentTarget = m_pCandidate = nullptr;
  m_fFreeFade = m_fTargetFade = 0.0f;
}

void CKHkLightRay::Activate() {
  CKHkLightMeca::Activate();
  m_pCurrentTarget = m_pCandidate = nullptr;
  m_fFreeFade = m_fTargetFade = 0.0f;
}

void CKHkLightRay::Deactivate() {
  CKHkLightMeca::Deactivate();
  // The node is left alone when the owner is off. The box slot below is given back in either case,
  // so that another ray can claim it.
  if ((m_u32Flags & kLifeOwnerOff) == 0) ShowLightNode(m_pNode, false);
  if (m_pComponent) m_pComponent->RemoveBeamBox(this);
}

// Bit 1 of the setting gives the state for true, bit 0 the state for false. A setting of 2 follows
// the argument, 1 inverts it, 3 is on for both and 0 is off for both. A linked ray goes off
// regardless of the setting. No events fire here.
void CKHkLightRay::Toggle(bool on) {
  if (m_pLinked != nullptr)
    SetFlag(kFlagOn, false);
  else
    SetFlag(kFlagOn, (m_u8ToggleSetting & (on ? 2u : 1u)) != 0);
}

void CKHkLightRay::SwitchOn() {
  SetFlag(kFlagOn, true);
  // The linked object gets the same flag before the events fire, so listeners find both in the new
  // state.
  if (m_pLinked) m_pLinked->SetFlag(kFlagOn, true);
  m_OnEvents.Fire(this);
}

void CKHkLightRay::SwitchOff() {
  if (CKHkLightMeca* target = m_pCurrentTarget) {
    // Cleared before the message goes out, because the target may answer with a leave of its own
    // while this call is still running.
    m_pCurrentTarget = nullptr;
    SendEvent(target, CKLightRayEvent::kLeave);
  }
  SetFlag(kFlagOn, false);
  if (m_pLinked) m_pLinked->SetFlag(kFlagOn, false);
  m_OffEvents.Fire(this);
}

std::int32_t CKHkLightRay::HandleMessage(std::uint16_t messageId, void* payload) {
  switch (messageId) {
    case kMsgRayEvent: {
      const auto* event = static_cast<const CKLightRayEvent*>(payload);
      // A target that lets the beam go sends the leave back with this ray in it.
      if (event && event->m_u8Op == CKLightRayEvent::kLeave && event->m_pRay == this) m_pCurrentTarget = nullptr;
      return 0;
    }
    case kMsgSwitchOn:
      SwitchOn();
      return 0;
    case kMsgSwitchOff:
      SwitchOff();
      return 0;
    default:
      return CKHkLightMeca::HandleMessage(messageId, payload);
  }
}

// The event lives on the stack and is handled synchronously, so a receiver must not keep its
// address. The target's return value is the answer TraceBeam acts on.
std::int32_t CKHkLightRay::SendEvent(CKHkLightMeca* target, std::uint8_t op) {
  CKLightRayEvent event;
  event.m_u8Op = op;
  event.m_pRay = this;
  return target->HandleMessage(kMsgRayEvent, &event);
}

// Tells the linked object where the beam lands; a null point says that the target was lost. The
// copy is needed because the payload is not const. Without a linked object the result is 1.
std::int32_t CKHkLightRay::ReportHit(const CKVector3* point) {
  if (m_pLinked == nullptr) return 1;
  CKVector3 copy = point ? *point : CKVector3{0.0f, 0.0f, 0.0f};
  return m_pLinked->HandleMessage(kMsgHitReport, point ? &copy : nullptr);
}

// Clears the target's lit time, so a beam that returns has to wait out the full delay again.
// Callers clear m_pCurrentTarget first, for the same reason as in SwitchOff.
void CKHkLightRay::ForgetTarget(CKHkLightMeca* target, bool sendLeave) {
  target->m_u8Lit = 0;
  target->m_fLitSince = 0.0f;
  if (sendLeave) SendEvent(target, CKLightRayEvent::kLeave);
}

void CKHkLightRay::TraceBeam(float time) {
  float best = CastLightRay();
  // `best` enters as the collision length, so targets farther away than the first obstacle are
  // left out.
  CKHkLightMeca* candidate = m_pComponent ? m_pComponent->FindTarget(this, &best) : nullptr;
  m_pCandidate = candidate;
  if (candidate == nullptr) {
    if (CKHkLightMeca* current = m_pCurrentTarget) {
      m_pCurrentTarget = nullptr;
      ForgetTarget(current, true);
      ReportHit(nullptr);
    }
    return;
  }
  CKVector3 origin, up, point;
  // Both results can be ignored: FindTarget returns a candidate only after the same two queries
  // have succeeded for it.
  GetBeam(&origin, &up);
  candidate->GetTargetPoint(&point);
  // The end is placed on the beam's axis at the target's distance, not on the target point, so the
  // beam stays straight when it hits off centre.
  m_vBeamEnd = LightAlong(origin, up, light_detail::Distance(point, origin));
  if (candidate != m_pCurrentTarget) {
    if (CKHkLightMeca* current = m_pCurrentTarget) {
      m_pCurrentTarget = nullptr;
      ForgetTarget(current, true);
    }
    m_pCurrentTarget = candidate;
    candidate->Illuminate(time);
    // The arrive message waits for a later trace even when the delay is 0, since the first frame
    // on a target only starts the clock.
    return;
  }
  // With a delay of 0.5 and light since 10.0, the first offer comes on the first trace at 10.5 or
  // later. It is repeated each frame until the target reports that it is receiving.
  if (time - candidate->m_fLitSince >= candidate->m_fLightDelay && !candidate->IsReceiving()) {
    const std::int32_t answer = SendEvent(candidate, CKLightRayEvent::kArrive);
    // Answer 0 means accepted and the hit is passed on. Answer 1 leads to a forced arrive, but a
    // linked object is asked first and can prevent it by returning 0. Other answers do nothing
    // this frame.
    if (answer == 0) {
      if (m_pLinked) ReportHit(&point);
    } else if (answer == 1) {
      if (m_pLinked) {
        if (ReportHit(&point) != 0) SendEvent(candidate, CKLightRayEvent::kForceArrive);
      } else if (SendEvent(candidate, CKLightRayEvent::kForceArrive) != 0) {
        // Refused twice: the ray keeps lighting it and offers again next frame.
      }
    }
  } else if (m_pLinked && candidate->IsReceiving()) {
    // While the target is receiving, the linked object gets the hit point again every frame, so it
    // can follow a moving beam.
    ReportHit(&point);
  }
}

void CKHkLightRay::Update(CKClock* frame) {
  CKHkLightMeca::Update(frame);
  const bool on = IsOn();
  // This is only a first setting: UpdateFades runs last and shows a node again while its fade is
  // above 0. That is how a beam that was switched off fades out instead of vanishing at once.
  ShowLightNode(m_pNode, on);
  ShowLightNode(m_pTargetBeamNode, on);
  const float dt = frame ? frame->GetFrameLength() : 0.0f;
  const float time = frame ? frame->GetGameTime() : 0.0f;
  CSGMovable* node = Node();
  if (on) {
    TraceBeam(time);
    if (node != nullptr) {
      const CKMatrix* modelling = node->GetModellingMatrix();
      // Up and position are copied out because the pointer refers to the node's own matrix, which
      // is replaced below.
      const CKVector3 up{modelling->up.x, modelling->up.y, modelling->up.z};
      const CKVector3 position{modelling->pos.x, modelling->pos.y, modelling->pos.z};
      CKMatrix rebuilt;
      // Rebuilding from identity discards the width scale of the previous frame. Scaling the old
      // matrix again would compound it: a width of 2 would give 2, 4, 8 and so on.
      MatrixSetIdentity(&rebuilt);
      SetMatrixPos(&rebuilt, &position);
      node->SetMatrix(&rebuilt);
      // A beam close to the z axis cannot use z as its reference direction, as the two would be
      // almost parallel, so x is used instead. An up of (0, 0.6, 0.8) still uses z.
      if (std::fabs(up.z) >= 0.9f) {
        const CKVector3 right{1.0f, 0.0f, 0.0f};
        node->OrientUpRight(&up, &right);
      } else {
        const CKVector3 at{0.0f, 0.0f, 1.0f};
        node->OrientUpAt(&up, &at);
      }
      CKMatrix scaled = *node->GetModellingMatrix();
      // Only the two cross axes take the width; the length along up is shown through the animation
      // time.
      Vec3Scale(CKVector3::From(&scaled.right), m_fBeamWidth);
      Vec3Scale(CKVector3::From(&scaled.at), m_fBeamWidth);
      node->SetMatrix(&scaled);
      if (m_pTargetBeamNode != nullptr)
        if (const CKMatrix* world = light_detail::WorldOf(node)) m_pTargetBeamNode->SetMatrix(world);
      CKVector3 origin, unitUp;
      GetBeam(&origin, &unitUp);
      const float t = std::min(light_detail::Distance(m_vBeamEnd, origin), m_fRayLength);
      ScrubLightAnimation(node, t);
      // Without a candidate the target beam keeps its last length while it fades out.
      if (m_pCandidate) ScrubLightAnimation(m_pTargetBeamNode, t);
    }
    UpdateBeamBox();
  } else {
    // Runs on every frame the ray is off and does nothing when it holds no slot.
    if (m_pComponent) m_pComponent->RemoveBeamBox(this);
    m_fFreeFade = std::max(0.0f, m_fFreeFade - dt);
    m_fTargetFade = std::max(0.0f, m_fTargetFade - dt);
    CKVector3 origin, up;
    if (GetBeam(&origin, &up)) {
      const CKMatrix* world = light_detail::WorldOf(node);
      m_vBeamEnd = LightAlong(origin, CKVector3{world->up.x, world->up.y, world->up.z}, m_fRayLength);
    }
  }
  UpdateFades(dt, on);
}

void CKHkLightRay::UpdateBeamBox() {
  CSGMovable* node = Node();
  const CKMatrix* world = light_detail::WorldOf(node);
  if (world == nullptr || m_pComponent == nullptr) return;
  // A beam of no width has no box: the at row would be divided by 0.
  if (m_fBeamWidth == 0.0f) {
    m_pComponent->RemoveBeamBox(this);
    return;
  }
  CKVector3 origin{world->pos.x, world->pos.y, world->pos.z};
  const float length = std::min(light_detail::Distance(origin, m_vBeamEnd), m_fRayLength);
  CKMatrix box = *world;
  // The box is centred on the beam: for a length of 10 it moves 5 along up from the origin.
  AddScaledVector3(CKVector3::From(&box.pos), CKVector3::From(&box.up), length * 0.5f);
  Vec3Scale(CKVector3::From(&box.right), m_fBeamWidth);
  Vec3Scale(CKVector3::From(&box.up), m_fBeamWidth);
  // Update has already multiplied this row by the width, so dividing takes that out again: with a
  // width of 2, a row of length 2 returns to 1.
  Vec3Scale(CKVector3::From(&box.at), 1.0f / m_fBeamWidth);
  CKVector3 axis{world->right.x, world->right.y, world->right.z};
  // The right row carries the width scale, so it is normalised before it serves as a rotation
  // axis.
  NormalizeVector3(&axis);
  box.RotateKeepPosition(&axis, -90.0f);
  m_pComponent->SetBeamBox(this, box, length * kBeamBoxScale);
}

void CKHkLightRay::UpdateFades(float dt, bool on) {
  if (m_u8LightFlags & kFlagBeamHidden) {
    m_fFreeFade = m_fTargetFade = 0.0f;
  } else if (on) {
    // The two beams cross-fade: with a candidate the target beam gains dt and the free beam loses
    // it. From 0.25 and 0.75, a dt of 0.1 gives 0.35 and 0.65. Without a candidate the direction
    // is reversed.
    const float toward = m_pCandidate ? dt : -dt;
    m_fTargetFade = std::clamp(m_fTargetFade + toward, 0.0f, 1.0f);
    m_fFreeFade = std::clamp(m_fFreeFade - toward, 0.0f, 1.0f);
  }
  // Applies a fade as a share of m_u8BeamAlpha: an alpha of 200 at 0.5 becomes 100. Fades stay
  // within 0 to 1, so the product fits a byte. A fade of 0 hides the node.
  const auto apply = [this](CKObject* node, float fade) {
    if (node == nullptr) return;
    if (fade > 0.0f)
      game::SetNodeAlpha(node, static_cast<std::uint8_t>(m_u8BeamAlpha * fade), false), ShowLightNode(node, true);
    else
      ShowLightNode(node, false);
  };
  apply(m_pTargetBeamNode, m_fTargetFade);
  apply(m_pNode, m_fFreeFade);
}

// ---- component ------------------------------------------------------------------------------------------------

std::int32_t CKLightMecaCpnt::Load(CKStream* stream, std::uint32_t mode) {
  if (CKMecaBaseCpnt::Load(stream, mode) != 1) return 0;
  bool ok = true;
  // The record holds the slots from last to first, so the loop must run downwards for each effect
  // to reach its own slot.
  for (std::int32_t i = kBeamSlots - 1; i >= 0 && ok; --i) ok = stream->ReadObjectRef(&m_aSlots[i].m_pEffect) >= 4;
  ok = ok && stream->ReadObjectRef(&m_pMarkerNode) >= 4 && stream->ReadValue(&m_u32Value) &&
       stream->ReadValue(&m_u8SpeedRamp) && stream->ReadValue(&m_u8StickSteering);
  if (!ok) {
    PC_LOG(Error, kLightLog, "light component: record ends early at %d", stream->Tell());
    return 0;
  }
  return 1;
}

// Empties the target list and releases every slot and the marker. Targets registered before this
// call are lost, so they have to activate after it.
void CKLightMecaCpnt::OnAfterLoad() {
  m_Targets.assign(kTargetStep, nullptr);
  m_Targets.shrink_to_fit();
  m_u32TargetCount = 0;
  m_pMarkerOwner = nullptr;
  for (BeamSlot& slot : m_aSlots) slot.m_pUser = nullptr;
}

void CKLightMecaCpnt::Clear() {
  m_Targets.clear();
  m_Targets.shrink_to_fit();
  m_u32TargetCount = 0;
}

void CKLightMecaCpnt::AddTarget(CKHkLightMeca* meca) {
  // The vector's size serves as capacity, while m_u32TargetCount tells how many entries at the
  // front are in use. A full list grows by one step.
  if (m_u32TargetCount >= m_Targets.size()) m_Targets.resize(m_Targets.size() + kTargetStep, nullptr);
  m_Targets[m_u32TargetCount++] = meca;
}

void CKLightMecaCpnt::RemoveTarget(CKHkLightMeca* meca) {
  for (std::uint32_t i = 0; i < m_u32TargetCount; ++i) {
    if (m_Targets[i] != meca) continue;
    // The last entry fills the gap, so the order of targets is not kept. When the removed entry is
    // itself the last, it is copied onto itself and then cleared.
    m_Targets[i] = m_Targets[--m_u32TargetCount];
    m_Targets[m_u32TargetCount] = nullptr;
    // Five below the capacity: the storage gives back five (never below five).
    if (m_Targets.size() > kTargetStep && m_u32TargetCount + kTargetStep <= m_Targets.size()) {
      m_Targets.resize(m_Targets.size() - kTargetStep);
      m_Targets.shrink_to_fit();
    }
    return;
  }
}

// Returns the nearest target the beam reaches, or null, and lowers `best` to its distance. Each
// accepted target tightens the limit for those still to be tested. At equal distance the lower
// index wins, because the list is walked backwards and the test accepts equality.
CKHkLightMeca* CKLightMecaCpnt::FindTarget(CKHkLightMeca* ray, float* best) {
  CKVector3 origin, up;
  if (ray == nullptr || best == nullptr || !ray->GetBeam(&origin, &up)) return nullptr;
  CKHkLightMeca* result = nullptr;
  for (std::uint32_t i = m_u32TargetCount; i-- > 0;) {
    CKHkLightMeca* candidate = m_Targets[i];
    if (candidate == nullptr || candidate == ray->m_pLinked || candidate == ray) continue;
    CKVector3 p;
    if (!candidate->GetTargetPoint(&p)) continue;
    const float d = light_detail::Distance(p, origin);
    if (!(d <= *best)) continue;
    // The beam is sampled at the target's own distance. For a beam along x and a target at (3, 4,
    // 0), d is 5 and q is (5, 0, 0), about 4.47 away, so the target counts only if its radius is
    // at least that.
    const CKVector3 q = LightAlong(origin, up, d);
    if (!(light_detail::Distance(q, p) <= candidate->m_fTargetRadius)) continue;
    // The collision queries come last, so they run only for targets that passed the distance
    // tests. They follow the line to the target point, which can differ from the beam's axis.
    if (!light_detail::IsSegmentClear(origin, LightSub(p, origin))) continue;
    result = candidate;
    *best = d;
  }
  return result;
}

// Reuses the caller's slot, or else claims the first free one; when all are taken the beam simply
// gets no box. The claim holds until RemoveBeamBox, even if the slot has no effect.
void CKLightMecaCpnt::SetBeamBox(CKHkLightMeca* user, const CKMatrix& matrix, float size) {
  BeamSlot* slot = nullptr;
  for (BeamSlot& s : m_aSlots)
    if (s.m_pUser == user) slot = &s;
  if (slot == nullptr) {
    for (BeamSlot& s : m_aSlots)
      if (s.m_pUser == nullptr) {
        slot = &s;
        break;
      }
    if (slot == nullptr) return;
    slot->m_pUser = user;
  }
  CFogBoxNodeFx* effect = slot->m_pEffect;
  if (effect == nullptr) return;
  std::int32_t box = effect->FindOwnedBox(user);
  const bool added = box < 0;
  if (added) box = effect->AddOwnedBox(user, size);
  if (box < 0) return;
  FogBoxPlacement* placement = effect->GetPlacement(static_cast<std::uint32_t>(box));
  placement->m_fScale = size;
  // The matrix is copied into the placement's own storage; the pointer itself stays as it is.
  static_cast<GfxMatrix&>(*placement->m_pMatrix) = matrix;
  // Particles are respawned only for a new box, and only after its matrix and scale are in place.
  if (added) effect->RespawnParticles(1, static_cast<std::uint32_t>(box));
}

void CKLightMecaCpnt::RemoveBeamBox(CKHkLightMeca* user) {
  for (BeamSlot& slot : m_aSlots) {
    if (slot.m_pUser != user) continue;
    if (slot.m_pEffect) slot.m_pEffect->RemoveOwnedBox(user);
    slot.m_pUser = nullptr;
    return;
  }
}

void CKLightMecaCpnt::ShowMarker(CKHkLightMeca* owner, const CKMatrix& matrix) {
  // The first caller stays owner until it hides the marker. Others can still move the marker in
  // the meantime, but their HideMarker calls do nothing.
  if (m_pMarkerOwner == nullptr) m_pMarkerOwner = owner;
  ShowLightNode(m_pMarkerNode, true);
  if (m_pMarkerNode && m_pMarkerNode->IsKindOf(CSGMovable::kTypeId)) static_cast<CSGMovable*>(m_pMarkerNode)->SetMatrix(&matrix);
}

void CKLightMecaCpnt::HideMarker(CKHkLightMeca* owner) {
  // The null test matters when nobody owns the marker: a null caller would otherwise match the
  // empty owner.
  if (m_pMarkerOwner != owner || owner == nullptr) return;
  ShowLightNode(m_pMarkerNode, false);
  m_pMarkerOwner = nullptr;
}
