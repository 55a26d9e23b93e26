/*
 * Computes the eye and look-at point for five kinds of camera, mostly from the position of the
 * node the camera service follows. Start sets up a track's state and Update advances it by dt; the
 * rigid and axis tracks place the eye first and then hand it to AdjustAndKeepEye, which must come
 * last because placing overwrites m_vEye. The spy track instead moves both points towards stored
 * goals, and the free camera shifts them from stored start positions. Load and Save handle level
 * records only, base part first, and must agree on the order of the fields.
 */
#include "camera/camera_tracks.h"

#include <algorithm>
#include <cmath>

#include "camera/camera_service.h"
#include "camera/curve.h"
#include "camera/detail/camera_log.h"
#include "camera/detail/record_read.h"
#include "camera/detail/service_access.h"
#include "camera/detail/vec.h"
#include "core/io/stream.h"
#include "core/objects/forward_pass.h"
#include "game/mechanisms/marker_beacon.h"
#include "platform/os/log.h"
#include "render/sg_movable.h"

using camera::Add;
using camera::Dot;
using camera::Scale;
using camera::Sub;

using camera::Raised;
using camera::TargetPoint;

namespace {

// Yields null when there is no service, no target or a target that is not a movable, so callers
// must test it. The type check has to precede the cast.
const CSGMovable* TargetNode() {
  const CKSrvCamera* service = CKSrvCamera::Get();
  CKObject* node = service ? service->m_pTargetNode : nullptr;
  return node && node->IsKindOf(CSGMovable::kTypeId) ? static_cast<const CSGMovable*>(node) : nullptr;
}

using camera::ReadTrackFields;

// The fold writes the arguments from left to right, each with its own type, so their order is the
// record's layout. The axis track also passes its axis kind through here.
template <class... Fields>
void WriteFloats(CKStream* stream, Fields... fields) {
  (stream->WriteValue(fields), ...);
}

}  // namespace

// ---- fixed track -------------------------------------------------------------------------------------------------

std::int32_t CKCameraFixTrack::Load(CKStream* stream, std::uint32_t mode) {
  // Modes other than the level one read nothing and still count as success; the same holds for the
  // other tracks.
  if (mode != kModeLevel) return 1;
  if (CKCameraBase::Load(stream, mode) != 1) return 0;
  return ReadTrackFields(stream, "fixed camera", &m_fLookHeight, &m_fRoll) ? 1 : 0;
}

std::int32_t CKCameraFixTrack::Save(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  CKCameraBase::Save(stream, mode);
  WriteFloats(stream, m_fLookHeight, m_fRoll);
  return 1;
}

void CKCameraFixTrack::Start(const CKVector3* previousEye) {
  (void)previousEye;
  // Only the look-at point follows the target; the eye is not changed by this track.
  m_vLookAt = Raised(TargetPoint(), m_fLookHeight);
}

void CKCameraFixTrack::Update(float dt) {
  (void)dt;
  m_vLookAt = Raised(TargetPoint(), m_fLookHeight);
}

// ---- rigid track -------------------------------------------------------------------------------------------------

std::int32_t CKCameraRigidTrack::Load(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  if (CKCameraBase::Load(stream, mode) != 1) return 0;
  return ReadTrackFields(stream, "rigid camera", &m_vOffset.x, &m_vOffset.y, &m_vOffset.z, &m_fLookHeight,
                    &m_fGroundClearance)
             ? 1
             : 0;
}

std::int32_t CKCameraRigidTrack::Save(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  CKCameraBase::Save(stream, mode);
  WriteFloats(stream, m_vOffset.x, m_vOffset.y, m_vOffset.z, m_fLookHeight, m_fGroundClearance);
  return 1;
}

void CKCameraRigidTrack::Place() {
  const CKVector3 target = TargetPoint();
  switch (GetOffsetMode()) {
    case 0: {
      const CSGMovable* node = TargetNode();
      // Without a movable target the eye and look-at point keep their last values.
      if (!node) return;
      m_vLookAt = Raised(target, m_fLookHeight);
      // The offset turns with the node's facing, flattened onto the ground plane.
      const GfxV3d& at = node->GetWorldMatrix()->at;
      const float len = std::sqrt(at.x * at.x + at.z * at.z);
      // A node facing straight up or down has no heading. The look-at point has already moved on
      // by then, while the eye stays where it was.
      if (len == 0.0f) return;
      // The forward axis on the ground is (ax, az) and the side axis is (az, -ax). For a node
      // facing +x and an offset of (2, 3, -5), the eye lies at the target plus (-5, 3, -2).
      const float ax = at.x / len, az = at.z / len;
      const float side = m_vOffset.x, forward = m_vOffset.z;
      m_vEye = CKVector3(target.x + side * az + forward * ax, target.y + m_vOffset.y,
                         target.z - side * ax + forward * az);
      return;
    }
    // In this mode the offset is taken in world axes and does not turn with the node.
    case 1:
      m_vLookAt = Raised(target, m_fLookHeight);
      m_vEye = Add(target, m_vOffset);
      return;
    default:
      return;
  }
}

void CKCameraRigidTrack::Start(const CKVector3* previousEye) {
  (void)previousEye;
  Place();
}

void CKCameraRigidTrack::Update(float dt) {
  Place();
  AdjustAndKeepEye(dt);
}

// ---- axis track --------------------------------------------------------------------------------------------------

std::int32_t CKCameraAxisTrack::Load(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  if (CKCameraBase::Load(stream, mode) != 1) return 0;
  if (!ReadTrackFields(stream, "axis camera", &m_fLookHeight, &m_fEyeHeight, &m_fRadius, &m_fGroundClearance)) return 0;
  // The object reference and the axis kind sit between the two groups of floats. A short read of
  // either fails the load.
  if (stream->ReadObjectRef(&m_pAxis) < 4 || !stream->ReadValue(&m_u32AxisKind)) {
    PC_LOG(Warn, kCameraLog, "axis camera record cut off at offset %d", stream->Tell());
    return 0;
  }
  if (!ReadTrackFields(stream, "axis camera", &m_fMaxSpeed, &m_fAcceleration, &m_fDeceleration)) return 0;
  // An unknown kind is only logged. GetAxisPoint then finds no axis, so the angle keeps its last
  // goal.
  if (m_u32AxisKind > kAxisCurve)
    PC_LOG(Warn, kCameraLog, "axis camera: axis kind %u is none of 0, 1, 2; the angle stays", m_u32AxisKind);
  return 1;
}

std::int32_t CKCameraAxisTrack::Save(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  CKCameraBase::Save(stream, mode);
  WriteFloats(stream, m_fLookHeight, m_fEyeHeight, m_fRadius, m_fGroundClearance);
  stream->WriteObjectRef(m_pAxis);
  WriteFloats(stream, m_u32AxisKind, m_fMaxSpeed, m_fAcceleration, m_fDeceleration);
  return 1;
}

std::int32_t CKCameraAxisTrack::Reset(std::uint32_t mode) {
  CKForwardPass pass(ResetPass(), this);
  // If the pass cannot be entered, the reset ends here and still reports success.
  if (!pass.Entered()) return 1;
  CKCameraBase::Reset(mode);
  // Only point and curve axes are reset along with the track; an axis that is a scene node is left
  // alone. If the pass cannot follow the object, the pointer is dropped and the track goes on
  // without an axis.
  if (m_u32AxisKind == kAxisPoint || m_u32AxisKind == kAxisCurve)
    if (!pass.Follow(m_pAxis, "axis object", [&] { m_pAxis->Reset(mode); })) m_pAxis = nullptr;
  return 1;
}

// Each kind checks the object's type before the cast, so a kind that does not match its object
// gives false instead of a bad read.
bool CKCameraAxisTrack::GetAxisPoint(const CKVector3& target, CKVector3* out) const {
  if (!m_pAxis) return false;
  switch (m_u32AxisKind) {
    case kAxisNode:
      if (!m_pAxis->IsKindOf(CSGMovable::kTypeId)) return false;
      *out = *static_cast<const CSGMovable*>(m_pAxis)->GetWorldPosition();
      return true;
    case kAxisPoint:
      // A point object: a marker beacon, whose position is its first field.
      if (!m_pAxis->IsKindOf(CKMarkerBeacon::kTypeId)) return false;
      *out = static_cast<const CKMarkerBeacon*>(m_pAxis)->GetPosition();
      return true;
    case kAxisCurve: {
      if (!m_pAxis->IsKindOf(CKSpline4L::kTypeId)) return false;
      auto* curve = static_cast<CKSpline4L*>(m_pAxis);
      // A curve has no single axis point: the target is projected onto it, so the axis travels
      // along the curve with the target.
      curve->GetPositionAt(out, curve->ProjectOnPath(target, true));
      return true;
    }
    default:
      return false;
  }
}

bool CKCameraAxisTrack::AngleToTarget(const CKVector3& target, float* angle) const {
  CKVector3 axis;
  if (!GetAxisPoint(target, &axis)) return false;
  const CKVector3 d = Sub(target, axis);
  // A target exactly on the axis's z line gives no new angle. Update then keeps its last goal,
  // while Start falls back to 0.
  if (d.x == 0.0f && d.z != 0.0f) return false;
  *angle = AngleXZFromZ(&d);
  return true;
}

void CKCameraAxisTrack::PlaceEye(const CKVector3& target, float angle) {
  // Angle 0 places the eye on the +z side of the target and a quarter turn on the +x side: with
  // radius 5 the latter is the target plus (5, eye height, 0).
  m_vEye = CKVector3(target.x + std::sin(angle) * m_fRadius, target.y + m_fEyeHeight,
                     target.z + std::cos(angle) * m_fRadius);
  m_vLookAt = Raised(target, m_fLookHeight);
}

void CKCameraAxisTrack::Start(const CKVector3* previousEye) {
  (void)previousEye;
  const CKVector3 target = TargetPoint();
  // If no axis can be found at all, the last goal angle is used.
  float a = m_Angle.m_fTarget;
  // On the axis's z line the angle is 0 at the start.
  if (!AngleToTarget(target, &a)) {
    CKVector3 axis;
    if (GetAxisPoint(target, &axis)) a = 0.0f;
  }
  // The same angle fills both angle fields and the motion starts from 0, so the camera begins in
  // place and does not swing in.
  m_Angle = CKSmoothApproach{m_fAcceleration, m_fDeceleration, m_fMaxSpeed, a, 0.0f, a, 0.0f};
  PlaceEye(target, a);
}

void CKCameraAxisTrack::Update(float dt) {
  const CKVector3 target = TargetPoint();
  float goal = 0.0f;
  // The angle goes on stepping towards the last goal even when no new one is available.
  if (AngleToTarget(target, &goal)) m_Angle.m_fTarget = goal;
  PlaceEye(target, m_Angle.StepAngle(dt));
  AdjustAndKeepEye(dt);
}

// ---- spy track ---------------------------------------------------------------------------------------------------

void CKCameraSpyTrack::SetActionSource(ActionState source) { CKCameraBase::SetActionSource(source); }

std::int32_t CKCameraSpyTrack::Load(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  if (CKCameraBase::Load(stream, mode) != 1) return 0;
  return ReadTrackFields(stream, "spy camera", &m_fRestHeightA, &m_fRestHeightB, &m_fLookSpeed, &m_fEyeSpeed,
                    &m_fBrakingShare, &m_fTilt)
             ? 1
             : 0;
}

std::int32_t CKCameraSpyTrack::Save(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  CKCameraBase::Save(stream, mode);
  WriteFloats(stream, m_fRestHeightA, m_fRestHeightB, m_fLookSpeed, m_fEyeSpeed, m_fBrakingShare, m_fTilt);
  return 1;
}

CKVector3 CKCameraSpyTrack::RebuildEye(const CKVector3& point) const {
  // The eye sits at the rest height from the point, tilted from straight above towards -z.
  const float t = m_fTilt * camera::kDegreesToRadians;
  // With a rest height of 10 and a tilt of 30 degrees, the eye is 8.66 above the point and 5
  // towards -z.
  return CKVector3(point.x, point.y + m_fRestHeight * std::cos(t), point.z - m_fRestHeight * std::sin(t));
}

CKVector3 CKCameraSpyTrack::NodePosition() const {
  const CSGMovable* node = TargetNode();
  // The stored position stands in for a missing node, so Update sees no movement and starts no new
  // move.
  return node ? *node->GetWorldPosition() : m_vNodePosition;
}

void CKCameraSpyTrack::Start(const CKVector3* previousEye) {
  (void)previousEye;
  m_fRestHeight = m_fRestHeightA;
  if (const CKSrvCamera* service = CKSrvCamera::Get()) {
    m_vLookAt = service->m_vShownTarget;
    m_vEye = service->m_vShownEye;
  }
  // The eye is derived from the look-at point taken over from the shown view, so the track opens
  // on the same spot but at its own height and tilt.
  m_vEye = RebuildEye(m_vLookAt);
  m_vNodePosition = NodePosition();
  // Both moves start with speed 0; nothing glides until the node moves or action 4 gives them
  // speed.
  m_LookMove = Move{m_vLookAt, m_fLookSpeed, 0.0f};
  m_EyeMove = Move{m_vEye, m_fEyeSpeed, 0.0f};
}

void CKCameraSpyTrack::RunMove(Move* move, float fieldSpeed, float dt, CKVector3* point) {
  const CKVector3 d = Sub(move->m_vGoal, *point);
  const float remaining = std::sqrt(Dot(d, d));
  if (remaining == 0.0f) return;
  // Inside the braking distance, each step takes off speed in proportion to the way left. With
  // field speed 10, braking distance 4, 2 left and dt 0.1, the speed drops by 0.5. The floor of 0
  // prevents a reversal, and a braking distance of 0 never reaches the division.
  if (remaining < move->m_fBrakeDistance)
    move->m_fSpeed = std::max(move->m_fSpeed - fieldSpeed * remaining / move->m_fBrakeDistance * dt, 0.0f);
  const float step = move->m_fSpeed * dt;
  *point = step >= remaining ? move->m_vGoal : Add(*point, Scale(d, step / remaining));
}

void CKCameraSpyTrack::Update(float dt) {
  const auto action = [](std::uint32_t i) -> float { return GetCameraAction(i); };
  CKSrvCamera* service = CKSrvCamera::Get();
  // Ramps the rest height towards `goal` at the eye speed and stops both moves, since a running
  // move would pull the eye away from the position rebuilt here.
  const auto rest = [&](float goal) {
    CKRamp ramp{goal, m_fEyeSpeed, m_fRestHeight};
    m_fRestHeight = ramp.Step(dt);
    m_LookMove.m_fSpeed = 0.0f;
    m_EyeMove.m_fSpeed = 0.0f;
    m_vEye = RebuildEye(m_vLookAt);
  };
  if (action(5) > 0.0f) {
    rest(m_fRestHeightB);
  } else if (action(6) > 0.0f) {
    rest(m_fRestHeightA);
  } else if (service && (service->m_u32Flags & CKSrvCamera::kFlagResetDone) &&
             (action(0) > 0.0f || action(1) > 0.0f || action(2) > 0.0f || action(3) > 0.0f)) {
    service->m_u32Flags |= CKSrvCamera::kFlagHandMoved;
    m_LookMove.m_fSpeed = 0.0f;
    m_EyeMove.m_fSpeed = 0.0f;
    // An action value of 255 gives the full eye speed. With action 51, speed 10 and dt 0.1 the
    // view shifts by 0.2.
    const float scale = m_fEyeSpeed * dt / 255.0f;
    CKVector3 move(0.0f, 0.0f, 0.0f);
    // Of two opposing actions one wins: 0 over 1 here, and 3 over 2 below.
    if (action(0) > 0.0f)
      move.z = -action(0) * scale;
    else if (action(1) > 0.0f)
      move.z = action(1) * scale;
    if (action(3) > 0.0f)
      move.x = action(3) * scale;
    else if (action(2) > 0.0f)
      move.x = -action(2) * scale;
    // Eye and look-at point shift by the same amount, so the viewing direction stays. The stored
    // goals are not changed.
    m_vEye = Add(m_vEye, move);
    m_vLookAt = Add(m_vLookAt, move);
  } else if (action(4) > 0.0f) {
    // Gives both moves their speed back, so after a shift by hand the view returns to the last
    // stored goals.
    m_LookMove.m_fSpeed = m_fLookSpeed;
    m_EyeMove.m_fSpeed = m_fEyeSpeed;
  } else {
    const CKVector3 node = NodePosition();
    // New moves begin only when the node's position has changed, so a view shifted by hand stays
    // put while the node stands still.
    if (node.x != m_vNodePosition.x || node.y != m_vNodePosition.y || node.z != m_vNodePosition.z) {
      const float share = m_fBrakingShare * 0.01f;
      // The braking distance is a percentage of the path ahead: a share of 25 on a path of 8
      // starts braking 2 before the goal. The eye's move below uses its own path length.
      m_LookMove = Move{node, m_fLookSpeed, share * std::sqrt(Dot(Sub(node, m_vLookAt), Sub(node, m_vLookAt)))};
      const CKVector3 goalEye = RebuildEye(node);
      m_EyeMove = Move{goalEye, m_fEyeSpeed, share * std::sqrt(Dot(Sub(goalEye, m_vEye), Sub(goalEye, m_vEye)))};
      m_vNodePosition = node;
    }
  }
  // Runs after every branch. Branches that set the speeds to 0 thereby keep the points they have
  // just placed.
  RunMove(&m_LookMove, m_fLookSpeed, dt, &m_vLookAt);
  RunMove(&m_EyeMove, m_fEyeSpeed, dt, &m_vEye);
}

// ---- free camera -------------------------------------------------------------------------------------------------

std::int32_t CKCamera::Load(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  if (CKCameraBase::Load(stream, mode) != 1) return 0;
  return ReadTrackFields(stream, "free camera", &m_fRoll, &m_fMoveDuration, &m_vMoveOffset.x, &m_vMoveOffset.y,
                    &m_vMoveOffset.z)
             ? 1
             : 0;
}

std::int32_t CKCamera::Save(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  CKCameraBase::Save(stream, mode);
  WriteFloats(stream, m_fRoll, m_fMoveDuration, m_vMoveOffset.x, m_vMoveOffset.y, m_vMoveOffset.z);
  return 1;
}

void CKCamera::Start(const CKVector3* previousEye) {
  (void)previousEye;
  // The start positions serve as the base for the move in Update and as the place to which Stop
  // returns.
  m_vStartEye = m_vEye;
  m_vStartLookAt = m_vLookAt;
  m_fElapsed = 0.0f;
}

void CKCamera::Stop() {
  m_vEye = m_vStartEye;
  m_vLookAt = m_vStartLookAt;
}

void CKCamera::SetPosition(const CKVector3* point) {
  m_vEye = *point;
  // The start eye is changed too, since Update and Stop would otherwise put the eye back at the
  // old place.
  m_vStartEye = *point;
}

void CKCamera::Update(float dt) {
  // A duration of 0 means no move. Once the time is used up, the camera rests at the end position.
  if (m_fMoveDuration == 0.0f || !(m_fElapsed < m_fMoveDuration)) return;
  m_fElapsed += dt;
  // The offset is given in view axes: z forward, x sideways, y up. They can be rebuilt on each
  // call because eye and look-at point receive the same offset, which leaves the direction between
  // them unchanged.
  const CKVector3 d = camera::Unit(Sub(m_vLookAt, m_vEye));
  const CKVector3 worldUp(0.0f, 1.0f, 0.0f);
  const CKVector3 s = camera::Cross(worldUp, d);
  const CKVector3 u = camera::Cross(d, s);
  CKVector3 offset = Add(Add(Scale(d, m_vMoveOffset.z), Scale(s, m_vMoveOffset.x)), Scale(u, m_vMoveOffset.y));
  // The offset grows linearly, a quarter of it after 0.5 of a duration of 2. The step that reaches
  // or passes the duration uses it unscaled, so the move ends exactly on the full offset.
  if (m_fElapsed < m_fMoveDuration) offset = Scale(offset, m_fElapsed / m_fMoveDuration);
  // Adding to the start positions and not to the current ones keeps the offset from piling up over
  // the calls.
  m_vEye = Add(m_vStartEye, offset);
  m_vLookAt = Add(m_vStartLookAt, offset);
}
