/*
 * Computes the eye and look-at point for two camera tracks bound to the target. One carries the
 * view rigidly in the axes of the target's node; the other puts the eye above the service's test
 * point and lets the player turn and pitch the view. Start sets the first view and Update renews
 * it each step, both reading the target's state from the camera service. The first-person view
 * direction persists between steps, and the look-at point is derived from it each time. Load and
 * Save add each track's floats after the base data, in one shared order.
 */
#include "camera/body_tracks.h"

#include <algorithm>
#include <cmath>

#include "camera/camera_service.h"
#include "camera/detail/camera_log.h"
#include "camera/detail/record_read.h"
#include "camera/detail/vec.h"
#include "core/game/game_manager.h"
#include "core/io/stream.h"
#include "core/objects/yellow_pages.h"
#include "platform/os/log.h"
#include "render/sg_hierarchy.h"
#include "render/sg_node.h"

using camera::Add;
using camera::Dot;
using camera::Flat;
using camera::Scale;
using camera::Sub;
using camera::Unit;

using camera::kWorldUp;

namespace {

constexpr float kRadiansToDegrees = 57.2958f;

// Without a service the origin stands in, which puts a first-person eye at (0, eye height, 0).
CKVector3 SectorTestPoint() {
  const CKSrvCamera* service = CKSrvCamera::Get();
  return service ? service->m_vSectorTestPoint : CKVector3(0.0f, 0.0f, 0.0f);
}

// The share of a full camera action: (a - b) / 255.
float ActionDifference(std::uint32_t a, std::uint32_t b) {
  // Opposed inputs cancel: 255 against 0 gives 1, and equal values give 0. Converting before
  // subtracting lets the result go negative whatever integer type the actions have.
  return (static_cast<float>(CKCameraBase::GetCameraAction(a)) - static_cast<float>(CKCameraBase::GetCameraAction(b))) /
         255.0f;
}

// False for a null service, so the branches that test this first may use the pointer.
bool PlayerMayTurn(CKSrvCamera* service) {
  return service && (service->m_u32Flags & CKSrvCamera::kFlagResetDone) != 0;
}

}  // namespace

// ---- ballistic track ---------------------------------------------------------------------------------------------

std::int32_t CKCameraBalistTrack::Load(CKStream* stream, std::uint32_t mode) {
  // Other modes count as success and leave the stream untouched.
  if (mode != kModeLevel) return 1;
  if (CKCameraBase::Load(stream, mode) != 1) return 0;
  return camera::ReadTrackFields(stream, "ballistic camera", &m_fLookSide, &m_fLookUp, &m_fEyeBack, &m_fEyeSide,
                                 &m_fEyeUp, &m_fGroundClearance)
             ? 1
             : 0;
}

std::int32_t CKCameraBalistTrack::Save(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  CKCameraBase::Save(stream, mode);
  // The order must match the one in Load, since the values carry no tags.
  for (const float f : {m_fLookSide, m_fLookUp, m_fEyeBack, m_fEyeSide, m_fEyeUp, m_fGroundClearance})
    stream->WriteValue(f);
  return 1;
}

bool CKCameraBalistTrack::Place() {
  const CKSrvCamera* service = CKSrvCamera::Get();
  CKObject* object = service ? service->m_pTargetNode : nullptr;
  // Leaves before anything is written, so the last eye and look-at point stay. The kind test also
  // guards the cast below.
  if (!object || !object->IsKindOf(CSGMovable::kTypeId)) return false;
  const auto* node = static_cast<const CSGMovable*>(object);
  // Directly under a sector root the node's own matrix is its world.
  const CKMatrix* m = node->GetWorldMatrix();
  if (object->IsKindOf(CSGLeaf::kTypeId)) {
    const CSGBranch* parent = static_cast<const CSGLeaf*>(object)->GetParent();
    if (parent && parent->IsKindOf(CSGSectorRoot::kTypeId)) m = node->GetModellingMatrix();
  }
  if (!m) return false;
  const CKVector3& right = *CKVector3::From(&m->right);
  const CKVector3& up = *CKVector3::From(&m->up);
  const CKVector3& at = *CKVector3::From(&m->at);
  // The eye is offset from the look-at point, not from the node. With the node at (10, 0, 0) and
  // unturned axes, look up 2, eye back -5 and eye up 1 give a look-at of (10, 2, 0) and an eye of
  // (10, 3, -5). The axes are used as they are, so a scaled node scales the offsets too.
  m_vLookAt = Add(*CKVector3::From(&m->pos), Add(Scale(right, m_fLookSide), Scale(up, m_fLookUp)));
  m_vEye = Add(m_vLookAt, Add(Add(Scale(at, m_fEyeBack), Scale(right, m_fEyeSide)), Scale(up, m_fEyeUp)));
  return true;
}

void CKCameraBalistTrack::Start(const CKVector3* previousEye) {
  (void)previousEye;
  Place();
}

void CKCameraBalistTrack::Update(float dt) {
  (void)dt;
  // Ground clearance applies only to a freshly placed view; without a target the kept view is not
  // adjusted again.
  if (Place()) KeepEyeAboveGround(&m_vLookAt, &m_vEye);
}

// ---- first-person track ------------------------------------------------------------------------------------------

std::int32_t CKCameraFirstPersonTrack::Load(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  if (CKCameraBase::Load(stream, mode) != 1) return 0;
  return camera::ReadTrackFields(stream, "first-person camera", &m_fEyeHeight, &m_fTurnSpeed, &m_fPitchSpeed) ? 1 : 0;
}

std::int32_t CKCameraFirstPersonTrack::Save(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  CKCameraBase::Save(stream, mode);
  for (const float f : {m_fEyeHeight, m_fTurnSpeed, m_fPitchSpeed}) stream->WriteValue(f);
  return 1;
}

void CKCameraFirstPersonTrack::Start(const CKVector3* previousEye) {
  const CKSrvCamera* service = CKSrvCamera::Get();
  const CKVector3 test = SectorTestPoint();
  m_vEye = CKVector3(test.x, test.y + m_fEyeHeight, test.z);
  // Looks onward along the line from the previous eye to the head, or else along the view now
  // shown, or else keeps its own direction. From (0, 5, -4) to an eye at (0, 2, 0) the offset is
  // (0, -3, 4), which flattens to (0, 0, 1).
  CKVector3 d = previousEye ? Sub(m_vEye, *previousEye)
                            : (service ? Sub(service->m_vShownTarget, service->m_vShownEye) : m_vViewDirection);
  d = Unit(Flat(d));
  // A purely vertical offset has no heading, so the old direction stays.
  if (Dot(d, d) > 0.0f) m_vViewDirection = d;
  m_vLookAt = Add(m_vEye, m_vViewDirection);
}

void CKCameraFirstPersonTrack::Update(float dt) {
  CKSrvCamera* service = CKSrvCamera::Get();
  const CKVector3 test = SectorTestPoint();
  m_vEye = CKVector3(test.x, test.y + m_fEyeHeight, test.z);
  const float t = ActionDifference(2, 3);
  if (m_fTurnSpeed != 0.0f && PlayerMayTurn(service) && t != 0.0f) {
    service->m_u32Flags |= CKSrvCamera::kFlagHandMoved;
    CKMatrix m;
    MatrixSetIdentity(&m);
    // Half input at 120 degrees per second over 0.05 s turns 3 degrees. Turning about world up
    // leaves the pitch as it was.
    m.SetRotationDegrees(&kWorldUp, camera::WrapDegrees(t * m_fTurnSpeed * dt));
    m.TransformVectors(&m_vViewDirection, &m_vViewDirection, 1);
  }
  float p = ActionDifference(0, 1);
  if (m_fPitchSpeed != 0.0f && PlayerMayTurn(service) && p != 0.0f) {
    service->m_u32Flags |= CKSrvCamera::kFlagHandMoved;
    CKObject* manager = g_pYellowPages ? g_pYellowPages->m_pGameManager : nullptr;
    // The sign flips before the step is worked out, so the limits below apply to the way the view
    // really turns.
    if (manager && manager->IsKindOf(CKGameManager::kTypeId) &&
        static_cast<CKGameManager*>(manager)->IsCameraZoomInverted())
      p = -p;
    float step = p * m_fPitchSpeed * dt;  // positive turns the view down
    // Taken after the turn above, so the pitch works on the new heading.
    const CKVector3 h = Unit(Flat(m_vViewDirection));
    // Rounding can push the dot product just past 1, where acos has no result, hence the clamp.
    // The angle has no sign; lookingDown supplies it.
    const float c = std::acos(std::clamp(Dot(h, m_vViewDirection), -1.0f, 1.0f)) * kRadiansToDegrees;
    // At 80 degrees down, a step of 10 is cut to 85 - 80 = 5; at 80 degrees up, the same step has
    // 85 + 80 = 165 to spare.
    const bool lookingDown = m_vViewDirection.y < 0.0f;
    // The pitch stays within the limit of the horizontal.
    if (step > 0.0f)
      step = std::min(step, lookingDown ? kPitchLimit - c : kPitchLimit + c);
    else
      step = std::max(step, -(lookingDown ? kPitchLimit + c : kPitchLimit - c));
    CKMatrix frame;
    MatrixSetIdentity(&frame);
    // The frame is built on world up and the flat heading, so its right axis is level and the turn
    // changes pitch alone. If no frame can be made, the pitch stays.
    if (step != 0.0f && frame.SetOrientationUpRight(&kWorldUp, &h)) {
      CKMatrix turn;
      MatrixSetIdentity(&turn);
      turn.SetRotationDegrees(CKVector3::From(&frame.right), step);
      turn.TransformVectors(&m_vViewDirection, &m_vViewDirection, 1);
    }
  }
  m_vLookAt = Add(m_vEye, m_vViewDirection);
}
