/*
 * Runs the beacons that draw the camera's aim, in two halves. Each frame UpdateZone refreshes a
 * beacon's active and inside bits and its time inside, and enters an active beacon in the camera
 * service's list. UpdateBeaconAim then puts AcceptsView to the previous choice and to the listed
 * beacons, picks at most one, fires the end and start events and turns m_Desired towards the
 * beacon point. A change of choice also starts a timed turn from the shown view to the new one.
 * The zone half has to come first in a frame, because the aim reads the bits and the list it
 * leaves.
 */
#include "camera/camera_beacon.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "camera/camera_base.h"
#include "camera/camera_service.h"
#include "camera/detail/camera_log.h"
#include "camera/detail/service_access.h"
#include "camera/detail/vec.h"
#include "camera/detail/view_frame.h"
#include "core/io/stream.h"
#include "core/runtime/clock.h"
#include "gfx/core/frame.h"
#include "input_logic/bind_request.h"
#include "input_logic/detector.h"
#include "platform/os/log.h"
#include "render/sg_movable.h"
#include "render/viewport.h"

using camera::Add;
using camera::Dot;
using camera::Flat;
using camera::Length;
using camera::MovableOf;
using camera::Row;
using camera::Scale;
using camera::Sub;
using camera::Unit;

namespace {

// Tested against the camera's m_u32Flags. It stops the search through the active list, but a
// beacon already chosen can still be kept.
constexpr std::uint32_t kCameraNoBeacons = 0x10000;
// Radians to seconds at 30 degrees a second.
constexpr float kReturnSecondsPerRadian = 1.9098595f;

// The rows of `m` expressed in the frame of `frame` (m x transpose(frame)).
CKMatrix InFrame(const CKMatrix& m, const CKMatrix& frame) {
  CKMatrix out;
  MatrixSetIdentity(&out);
  // Each component is the dot product with one axis of `frame`, which undoes its rotation only
  // while those axes are orthonormal. The position row is not converted.
  const auto local = [&](const GfxV3d& row) {
    const CKVector3 v = Row(row);
    return CKVector3(Dot(v, Row(frame.right)), Dot(v, Row(frame.up)), Dot(v, Row(frame.at)));
  };
  out.right = local(m.right);
  out.up = local(m.up);
  out.at = local(m.at);
  out.type = 0;
  return out;
}

}  // namespace

// ---- the beacon ----------------------------------------------------------------------------------------------------

void CKCameraBeacon::ReleaseData() {
  if (m_pZone) m_pZone->ReleaseData();
  // Dropping the pointer makes a second release harmless and leaves ZoneHolds answering false.
  m_pZone = nullptr;
}

std::int32_t CKCameraBeacon::HandleMessage(std::uint16_t messageId, void* payload) {
  (void)payload;
  // 1 tells the caller that the message was not handled here, 0 that it was.
  if (messageId != kMsgActivate && messageId != kMsgDeactivate) return 1;
  SetActive(messageId == kMsgActivate);
  return 0;
}

std::int32_t CKCameraBeacon::Reset(std::uint32_t mode) {
  CKHook::Reset(mode);
  if (mode == kModeLevel && m_pZone) m_pZone->Reset(0);
  return 1;
}

std::int32_t CKCameraBeacon::Save(CKStream* stream, std::uint32_t mode) {
  CKHook::Save(stream, mode);
  // The hook's part is written in each mode, the beacon's own fields only in level mode. Their
  // order must match Load.
  if (mode != kModeLevel) return 1;
  stream->WriteValue(m_u8Flags);
  stream->WriteValue(m_u8Priority);
  stream->WriteObjectRef(m_pZone);
  stream->WriteValue(m_vZoneOffset.x);
  stream->WriteValue(m_vZoneOffset.y);
  stream->WriteValue(m_vZoneOffset.z);
  stream->WriteValue(m_fFacingLimit);
  stream->WriteValue(m_u8LookHeightIndex);
  stream->WriteValue(m_fDelay);
  m_AimStartEvents.Save(stream, mode);
  m_AimEndEvents.Save(stream, mode);
  return 1;
}

std::int32_t CKCameraBeacon::Load(CKStream* stream, std::uint32_t mode) {
  if (CKHook::Load(stream, mode) != 1) return 0;
  if (mode != kModeLevel) return 1;
  // The chain stops at the first short read, so the fields before it already hold new values when
  // the load fails. A reference needs at least 4 from ReadObjectRef to count as read.
  const bool ok = stream->ReadValue(&m_u8Flags) && stream->ReadValue(&m_u8Priority) &&
                  stream->ReadObjectRef(&m_pZone) >= 4 && stream->ReadValue(&m_vZoneOffset.x) &&
                  stream->ReadValue(&m_vZoneOffset.y) && stream->ReadValue(&m_vZoneOffset.z) &&
                  stream->ReadValue(&m_fFacingLimit) && stream->ReadValue(&m_u8LookHeightIndex) &&
                  stream->ReadValue(&m_fDelay);
  if (!ok) {
    PC_LOG(Warn, kCameraLog, "camera beacon record cut off at offset %d", stream->Tell());
    return 0;
  }
  // An index out of range is only logged: the field keeps it and the load goes on.
  if (m_u8LookHeightIndex >= CKSrvCamera::kLookPresets)
    PC_LOG(Warn, kCameraLog, "camera beacon look height index %u reads as 0: the table has %u", m_u8LookHeightIndex,
           CKSrvCamera::kLookPresets);
  if (m_AimStartEvents.Load(stream, mode) != 1 || m_AimEndEvents.Load(stream, mode) != 1) return 0;
  return 1;
}

std::int32_t CKCameraBeacon::AfterLoad(std::uint32_t mode) {
  CKLifeObject::AfterLoad(mode);
  if (mode == kModeLevel) m_u8State = (m_u8Flags & kFlagInitiallyActive) ? kStateActive : 0;
  return 1;
}

void CKCameraBeacon::OnPlayStart(std::uint32_t flag) {
  // Assigning the whole state also clears the inside bits, so a target already in the zone counts
  // as entering again and the delay restarts.
  if (flag == 0) m_u8State = (m_u8Flags & kFlagInitiallyActive) ? kStateActive : 0;
}

std::int32_t CKCameraBeacon::ExecuteCommand(void* command) {
  if (!command) return 1;
  std::uint32_t words[2];
  // Eight bytes are copied, so a command must hold at least two 32-bit words. The second word
  // selects: 0 switches on, 1 switches off, other values do nothing.
  std::memcpy(words, command, sizeof words);
  if (words[1] == 0) SetActive(true);
  if (words[1] == 1) SetActive(false);
  return 1;
}

std::int32_t CKCameraBeacon::BindCondition(CKBindRequest* request, std::uint32_t flag) {
  (void)flag;
  if (request->m_u32ConditionId != kConditionAimed) return 1;
  request->BindGetter(this, static_cast<CKBoolArgGetter>(&CKCameraBeacon::IsAimedAt), CKBindRequest::kValueBool);
  return 0;
}

bool CKCameraBeacon::IsAimedAt(std::uint32_t argument) {
  (void)argument;
  const CKSrvCamera* service = CKSrvCamera::Get();
  return service && service->IsAimingAt(this);
}

void CKCameraBeacon::SetActive(bool active) {
  // Switching on only adds its bit, so activating an active beacon keeps the inside bits and does
  // not restart the delay.
  if (active)
    m_u8State |= kStateActive;
  else
    m_u8State = 0;
}

void CKCameraBeacon::FireEvents(bool start) { (start ? m_AimStartEvents : m_AimEndEvents).Fire(this); }

void CKCameraBeacon::Update(CKClock* frame) {
  if (frame) UpdateZone(frame);
}

CKVector3 CKCameraBeacon::GetPosition() const { return camera::NodePosition(m_pNode, m_vZoneOffset); }

// A beacon without a zone holds no point and so can never be accepted.
bool CKCameraBeacon::ZoneHolds(const CKVector3& point) const { return m_pZone && m_pZone->IsInside(point); }

void CKCameraBeacon::UpdateZone(const CKClock* frame) {
  if ((m_u8Flags & kFlagZoneFollowsNode) && m_pZone) {
    CKVector3 centre = m_vZoneOffset;
    const CSGMovable* node = MovableOf(m_pNode);
    GfxFrame* parent = node && node->GetFrame() ? GfxFrameGetParent(node->GetFrame()) : nullptr;
    // Without a parent frame the offset is taken as world coordinates.
    if (parent) static_cast<const CKMatrix*>(GfxFrameGetWorldMatrix(parent))->TransformPoints(&centre, &centre, 1);
    const CMultiGeometryBasic::Shape& shape = m_pZone->GetShape();
    const float c[3] = {centre.x, centre.y, centre.z};
    // Only the centre moves and the size is kept: a box from 2 to 6 on one axis has a half size of
    // 2, so a centre of 10 makes it 8 to 12. Forms other than box and sphere stay where they are.
    if (m_pZone->GetForm() == CMultiGeometryBasic::kBox) {
      float max[3], min[3];
      for (int i = 0; i < 3; ++i) {
        const float half = (shape.m_Box.m_afMax[i] - shape.m_Box.m_afMin[i]) * 0.5f;
        max[i] = c[i] + half;
        min[i] = c[i] - half;
      }
      m_pZone->SetBox(max, min);
    } else if (m_pZone->GetForm() == CMultiGeometryBasic::kSphere) {
      m_pZone->SetSphere(c, shape.m_Sphere.m_fRadius, shape.m_Sphere.m_fRadiusSquared);
    }
  }
  if ((m_u8State & kStateActive) == 0) {
    m_u8State &= static_cast<std::uint8_t>(~(kStateWasInside | kStateInside));
    return;
  }
  CKSrvCamera* service = CKSrvCamera::Get();
  if (!service) return;
  // A beacon joins the list even while the target is outside its zone; AcceptsView turns it down
  // later.
  service->AddActiveBeacon(this);
  const bool was = (m_u8State & kStateInside) != 0;
  const bool inside = ZoneHolds(service->m_vSectorTestPoint);
  m_u8State = static_cast<std::uint8_t>((m_u8State & kStateActive) | (was ? kStateWasInside : 0) |
                                        (inside ? kStateInside : 0));
  if (inside && !was) m_fTimeInside = 0.0f;
  // Time counts only while the clock runs, and the entry frame is included. With a delay of 0.5
  // and frames of 0.2 the sums are 0.2, 0.4 and 0.6, so the third frame is the first to pass
  // AcceptsView.
  if (inside && frame && frame->GetMode() == kClockRunning && m_fTimeInside < m_fDelay)
    m_fTimeInside += frame->GetFrameLength();
}

bool CKCameraBeacon::AcceptsView(const CKBeaconQuery& query) {
  if (!IsInside() || m_fTimeInside < m_fDelay) return false;
  const CKMatrix& m = query.m_Matrix;
  const CKVector3 position = GetPosition();
  const CKVector3 d = Sub(position, Row(m.pos));
  const float f = Dot(d, Row(m.at));
  // The depth along the view axis must lie strictly between near and far. The negated comparisons
  // also reject a NaN.
  if (!(query.m_fNear < f && f < query.m_fFar)) return false;
  // The window widens with depth: at depth 10 and a width factor of 0.5 the beacon must be less
  // than 5 to either side.
  if (!(std::fabs(Dot(d, Row(m.right))) < f * query.m_fWidthFactor)) return false;
  if (!(std::fabs(Dot(d, Row(m.up))) < f * query.m_fHeightFactor)) return false;
  // The beacon chosen before skips the facing test, so the camera's own movement around it does
  // not end the aim.
  if (query.m_pPrevious == this) return true;
  const CSGMovable* node = MovableOf(m_pNode);
  const CKMatrix* world = node ? static_cast<const CKMatrix*>(node->GetWorldMatrix()) : nullptr;
  const CKVector3 facing = Unit(Flat(world ? Row(world->at) : CKVector3(0.0f, 0.0f, 1.0f)));
  const CKVector3 c1 = Unit(Flat(Sub(query.m_vCameraTarget, query.m_vCameraEye)));
  const CKVector3 c2 = Unit(Flat(Sub(query.m_vPoint, Row(m.pos))));
  // The minus sign makes the value large when the node faces back along the view direction. A
  // limit of 0.5 asks for less than 60 degrees between the two, and passing with either direction
  // is enough.
  return -Dot(facing, c1) > m_fFacingLimit || -Dot(facing, c2) > m_fFacingLimit;
}

// ---- the camera service's aim --------------------------------------------------------------------------------------

void CKSrvCamera::AddActiveBeacon(CKCameraBeacon* beacon) {
  CKPtrListNode* after = nullptr;
  for (CKPtrListNode* node = m_ActiveBeacons.m_pHead; node; node = node->m_pNext) {
    if (node->m_pValue == beacon) return;
    if (static_cast<CKCameraBeacon*>(node->m_pValue)->m_u8Priority > beacon->m_u8Priority) after = node;
  }
  m_ActiveBeacons.InsertAfter(after, beacon);
}

// Drops the aim and any running turn without firing end events. The list is emptied too, and
// active beacons join again at their next UpdateZone.
void CKSrvCamera::ClearBeaconAim() {
  m_u8Aiming = m_u8BeaconReturning = 0;
  m_pChosenBeacon = nullptr;
  m_i32BeaconLookHeightIndex = -1;
  m_fBeaconReturnLeft = m_fBeaconReturnTotal = 0.0f;
  m_ActiveBeacons.Clear();
}

void CKSrvCamera::UpdateBeaconAim(float dt, bool update) {
  CKCameraBase* cam = m_pCurrentCamera;
  // An owned service, a missing or unwilling camera or a look node suspends beacon aiming. The end
  // event fires once, because m_u8Aiming is cleared with it.
  if (m_u32OwnerCount > 0 || !cam || !cam->AcceptsCameraBeacons() || m_pLookNode) {
    if (m_u8Aiming) {
      if (m_pChosenBeacon) m_pChosenBeacon->FireEvents(false);
      m_pChosenBeacon = nullptr;
      m_u8Aiming = 0;
      m_i32BeaconLookHeightIndex = -1;
    }
    return;
  }
  const CKMatrix shown = [&] {
    CKCameraView s;
    s.m_vEye = m_vShownEye;
    s.m_vRight = m_vShownRight;
    s.m_vUp = m_vShownUp;
    s.m_vForward = m_vShownAt;
    return camera::ViewMatrix(s);
  }();
  bool change = false;
  // The skip lasts one call: the current choice stands untested and `change` stays false, so no
  // event fires.
  if (m_u8BeaconSkip) {
    m_u8BeaconSkip = 0;
  } else {
    CKCameraBeacon* previous = m_pChosenBeacon;
    const bool wasAiming = m_u8Aiming != 0;
    // These starting values let any accepted beacon win, even one of priority 0.
    float bestDistance = FLT_MAX;
    std::uint32_t bestPriority = 0;
    m_u8Aiming = 0;
    m_pChosenBeacon = nullptr;
    CKCameraBeacon* kept = nullptr;
    const auto choose = [&](CKCameraBeacon* beacon) {
      m_u8Aiming = 1;
      m_pChosenBeacon = beacon;
      m_vBeaconPoint = beacon->GetPosition();
      const CKVector3 d = Sub(m_vBeaconPoint, m_Desired.m_vEye);
      bestDistance = Dot(d, d);
      bestPriority = beacon->m_u8Priority;
    };
    CKBeaconQuery query;
    query.m_pCamera = cam;
    query.m_vCameraEye = cam->m_vEye;
    query.m_vCameraTarget = cam->m_vLookAt;
    // The previous beacon is tried first, against the shown view and not the desired one. If it
    // passes, its priority and distance become the mark that the listed beacons must beat.
    if (previous && (m_u32Flags & kFlagTransition) == 0) {
      query.m_vPoint = m_vTargetPoint;
      query.m_Matrix = shown;
      query.m_fNear = m_fShownFar * 0.001f;
      query.m_fFar = m_fShownFar;
      GetViewHalfExtents(m_fShownFieldOfView, 1.0f, &query.m_fWidthFactor, &query.m_fHeightFactor);
      query.m_pPrevious = previous;
      if (previous->AcceptsView(query)) {
        choose(previous);
        kept = previous;
      }
    }
    if ((cam->m_u32Flags & kCameraNoBeacons) == 0) {
      query.m_vPoint = m_vSectorTestPoint;
      query.m_Matrix = camera::ViewMatrix(m_Desired);
      query.m_fNear = m_Desired.m_fFar * 0.001f;
      query.m_fFar = m_Desired.m_fFar;
      GetViewHalfExtents(m_Desired.m_fFieldOfView, 1.0f, &query.m_fWidthFactor, &query.m_fHeightFactor);
      // Only a beacon kept just above is excused from the facing test. One that failed there, or
      // was not tried because of a transition, has to pass it again.
      query.m_pPrevious = kept;
      for (CKPtrListNode* node = m_ActiveBeacons.m_pHead; node; node = node->m_pNext) {
        CKCameraBeacon* beacon = static_cast<CKCameraBeacon*>(node->m_pValue);
        // Priorities only fall from here on, so no later beacon can win.
        if (beacon->m_u8Priority < bestPriority) break;
        if (!beacon->AcceptsView(query)) continue;
        const CKVector3 d = Sub(beacon->GetPosition(), m_Desired.m_vEye);
        // At equal priority the smaller squared distance to the desired eye wins, and a tie leaves
        // the choice as it is.
        if (beacon->m_u8Priority > bestPriority || Dot(d, d) < bestDistance) choose(beacon);
      }
    }
    change = (m_u8Aiming != 0) != wasAiming || m_pChosenBeacon != previous;
    if (change) {
      // The old beacon's end before the new beacon's start.
      if (previous) {
        previous->FireEvents(false);
        PC_LOG(Debug, kCameraLog, "beacon left");
      }
      if (m_pChosenBeacon) {
        m_pChosenBeacon->FireEvents(true);
        PC_LOG(Debug, kCameraLog, "beacon aimed");
      }
    }
  }
  m_i32BeaconLookHeightIndex = m_u8Aiming && m_pChosenBeacon ? m_pChosenBeacon->m_u8LookHeightIndex : -1;

  // Measured before the target moves, so both turns below swing the target around the eye at its
  // old distance.
  const float distance = Length(Sub(m_Desired.m_vTarget, m_Desired.m_vEye));
  if (m_u8Aiming && m_pChosenBeacon) {
    CKMatrix aimed = camera::ViewMatrix(m_Desired);
    OrientTowards(m_vBeaconPoint, camera::kWorldUp, &aimed,
                  (m_pChosenBeacon->m_u8Flags & CKCameraBeacon::kFlagKeepPitch) != 0);
    CKVector3 forward = Row(aimed.at);
    // A constrained camera takes the beacon's direction in full. Others go half way: a beacon 40
    // degrees aside turns the view by 20.
    if ((cam->m_u32Flags & CKCameraBase::kFlagConstrained) == 0) {
      CKQuaternion target;
      target.SetFromMatrix(&aimed);
      target.Normalize();
      forward = camera::SlerpForward(camera::ViewOrientation(m_Desired), target, 0.5f);
    }
    m_Desired.m_vTarget = Add(m_Desired.m_vEye, Scale(forward, distance));
    UpdateDesiredFrame(&m_Desired);
  }
  // The choice, its events and the aim hold even without `update`; only the timed turn is left
  // out.
  if (!update) return;
  if (change) {
    m_u8BeaconReturning = 1;
    CKMatrix s = shown;
    OrientTowards(m_vShownTarget, camera::kWorldUp, &s, false);
    const CKMatrix desired = camera::ViewMatrix(m_Desired);
    // The shown direction is stored relative to the desired view, so the turn still ends on that
    // view if it moves meanwhile.
    const CKMatrix rotation = InFrame(s, desired);
    m_qBeaconReturn.SetFromMatrix(&rotation);
    m_qBeaconReturn.Normalize();
    // The turn lasts in proportion to its angle: 90 degrees is 1.5708 radians, which gives 3
    // seconds. Rounding can push the dot product just past 1, where acos would return NaN, hence
    // the clamp.
    m_fBeaconReturnTotal = m_fBeaconReturnLeft =
        std::acos(std::clamp(Dot(m_Desired.m_vForward, m_vShownAt), -1.0f, 1.0f)) * kReturnSecondsPerRadian;
  }
  if (m_u8BeaconReturning) {
    m_fBeaconReturnLeft = std::max(0.0f, m_fBeaconReturnLeft - dt);
    // t runs from 0 at the shown direction to 1 at the desired one; with a total of 3 and 1.5 left
    // it is 0.5. A zero total gives 1 at once and avoids dividing by zero.
    const float t =
        m_fBeaconReturnTotal > 0.0f ? (m_fBeaconReturnTotal - m_fBeaconReturnLeft) / m_fBeaconReturnTotal : 1.0f;
    CKQuaternion identity;
    identity.x = identity.y = identity.z = 0.0f;
    identity.w = 1.0f;
    const CKVector3 local = camera::SlerpForward(m_qBeaconReturn, identity, t);
    // Turns the local direction back into world space along the desired axes.
    const CKVector3 forward = Add(Add(Scale(m_Desired.m_vRight, local.x), Scale(m_Desired.m_vUp, local.y)),
                                  Scale(m_Desired.m_vForward, local.z));
    m_Desired.m_vTarget = Add(m_Desired.m_vEye, Scale(forward, distance));
    UpdateDesiredFrame(&m_Desired);
    // The exact comparison works because std::max above stops the time at 0.
    if (m_fBeaconReturnLeft == 0.0f) {
      m_u8BeaconReturning = 0;
      if (!m_u8Aiming) {
        m_pChosenBeacon = nullptr;
        m_u8BeaconSkip = 0;
      }
    }
  }
}
