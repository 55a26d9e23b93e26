/*
 * Drives one camera matrix from three remembered values: the distance, height and look height
 * relative to a follow point. AfterLoad must obtain the matrix, and Start must seed the values and
 * enter state 0, before Update has any effect. Each frame RunState0 lets player input and then the
 * follow point's motion change those values, places the eye from them, corrects it against walls
 * and ground, and reads the corrected eye back, so the next frame continues from there. m_vEye,
 * m_vLookAt and m_vRememberedFollow carry one frame's result to the next, and m_fIdleTimer decides
 * when the camera may drift back to stop 2.
 */
#include "camera/follow_camera.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "camera/camera_service.h"
#include "camera/detail/camera_log.h"
#include "camera/detail/record_read.h"
#include "camera/detail/service_access.h"
#include "camera/detail/vec.h"
#include "core/game/game_manager.h"
#include "core/io/stream.h"
#include "core/objects/yellow_pages.h"
#include "physics/collision/srv_collision.h"
#include "platform/os/log.h"
#include "render/sg_movable.h"

using camera::Add;
using camera::Dot;
using camera::Flat;
using camera::HorizontalDistance;
using camera::Scale;
using camera::Sub;
using camera::Unit;

using camera::GameManager;
using camera::kWorldUp;

namespace {

constexpr float kActionScale = 1.0f / 255.0f;
constexpr CKCollisionFilter kStartFilter{1, 0x80};

// Exact comparison without a tolerance: callers ask whether a point changed at all, so even the
// smallest motion counts.
bool Same(const CKVector3& a, const CKVector3& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }

CKVector3 Position(const CKMatrix& m) { return *CKVector3::From(&m.pos); }
CKVector3 FlatUnit(const CKVector3& v) { return Unit(Flat(v)); }

// Moves `value` towards `target` by at most `step`, never past it.
float MoveTowards(float value, float target, float step) {
  if (value < target) return std::min(value + step, target);
  return std::max(value - step, target);
}

// The fourth power with the sign kept flattens small inputs: 0.5 gives 0.0625 and -0.5 gives
// -0.0625, while 1 stays 1.
float Signed4(float s) {
  const float s2 = s * s;
  return s < 0.0f ? -s2 * s2 : s2 * s2;
}

}  // namespace

CKCameraClassicTrack2::~CKCameraClassicTrack2() { CKCameraClassicTrack2::ReleaseData(); }

// Clearing the pointer makes a second call harmless, which matters because the destructor runs
// this again after an explicit release.
void CKCameraClassicTrack2::ReleaseData() {
  if (m_pMatrix) CKMatrix::Destroy(m_pMatrix);
  m_pMatrix = nullptr;
}

// Modes other than the level mode succeed without touching the stream. Once one read fails, ok
// skips the reads after it, so a cut-off record leaves the object partly filled and the caller
// must heed the 0.
std::int32_t CKCameraClassicTrack2::Load(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  if (CKCameraBase::Load(stream, mode) != 1) return 0;
  bool ok = camera::ReadFields(stream, &m_fZoomSpeed, &m_fZoomAcceleration, &m_fTurnSpeed, &m_fTurnAcceleration);
  for (float& h : m_afLookHeights) ok = ok && stream->ReadValue(&h);
  for (ZoomStop& s : m_aStops) ok = ok && stream->ReadValue(&s.m_fDistance) && stream->ReadValue(&s.m_fHeight);
  ok = ok && camera::ReadFields(stream, &m_fAutoTurnStrength, &m_fAutoTurnRate, &m_fEyeSpeedLimit, &m_fGroundClearance,
                     &m_fZoomHoldTime, &m_fIdleTime, &m_fLookOffsetScale, &m_fLookRadius, &m_fLookSideLimit,
                     &m_fBlendFallRate, &m_fBlendRiseRate);
  if (!ok) {
    PC_LOG(Warn, kCameraLog, "follow camera record cut off at offset %d", stream->Tell());
    return 0;
  }
  return 1;
}

// Has to write the fields in the order Load reads them; a change on one side alone shifts the
// values that follow it in the record.
std::int32_t CKCameraClassicTrack2::Save(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  CKCameraBase::Save(stream, mode);
  for (const float f : {m_fZoomSpeed, m_fZoomAcceleration, m_fTurnSpeed, m_fTurnAcceleration}) stream->WriteValue(f);
  for (const float h : m_afLookHeights) stream->WriteValue(h);
  for (const ZoomStop& s : m_aStops) {
    stream->WriteValue(s.m_fDistance);
    stream->WriteValue(s.m_fHeight);
  }
  for (const float f : {m_fAutoTurnStrength, m_fAutoTurnRate, m_fEyeSpeedLimit, m_fGroundClearance, m_fZoomHoldTime,
                        m_fIdleTime, m_fLookOffsetScale, m_fLookRadius, m_fLookSideLimit, m_fBlendFallRate,
                        m_fBlendRiseRate})
    stream->WriteValue(f);
  return 1;
}

std::int32_t CKCameraClassicTrack2::AfterLoad(std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  // A second AfterLoad keeps the matrix it already owns instead of taking another from the pool.
  if (!m_pMatrix) m_pMatrix = CKMatrix::Create();
  // An empty pool does not fail the load: the method still returns 1, and Start and Update return
  // early while the matrix is null. The flag limits the message to one per camera object.
  if (!m_pMatrix && !m_bNoMatrixLogged) {
    PC_LOG(Warn, kCameraLog, "follow camera: the matrix pool is exhausted; the camera stays still");
    m_bNoMatrixLogged = true;
  }
  // Update runs only state 0, so the camera stays idle from here until Start has seeded it.
  m_u8CurrentState = kNoState;
  m_u8InitialState = 1;
  return 1;
}

// ---- points ------------------------------------------------------------------------------------------------------

bool CKCameraClassicTrack2::InLookMode() {
  const CKSrvCamera* service = CKSrvCamera::Get();
  return service && (service->m_pLookNode != nullptr || service->m_u8LookReturning != 0);
}

// In look mode the result depends on the matrix's facing as well as on the service, so two calls
// in one frame can differ once the matrix has turned. RunState0 therefore passes one copy along to
// the steps that must agree. Without a service the answer is the origin.
CKVector3 CKCameraClassicTrack2::GetFollowPoint() const {
  const CKSrvCamera* service = CKSrvCamera::Get();
  if (!service) return CKVector3(0.0f, 0.0f, 0.0f);
  const CKVector3 target = service->m_vTargetPoint;
  if (!InLookMode()) return target;
  const CKVector3 d = Sub(service->m_vLookPoint, target);
  const float r = std::sqrt(Dot(d, d));
  // A look point on the target gives no shift.
  if (r == 0.0f) return target;
  const CKVector3 u = Scale(d, 1.0f / r);
  CKVector3 v;
  // Inside the look radius the shift is half the way, limited along the facing; a radius of 0 is always far.
  if (r < m_fLookRadius) {
    // With a look radius of 4 and a look point 3 away, the shift is 1.5 before the limit applies.
    v = Scale(u, r * 0.5f);
    const CKVector3 f = m_pMatrix ? FlatUnit(*CKVector3::From(&m_pMatrix->at)) : CKVector3(0.0f, 0.0f, 0.0f);
    const float p = Dot(v, f);
    // On the forward side the whole vector is scaled, not just its part along the facing, so its
    // direction is kept: p of 2 against a limit of 1 halves v.
    if (p > m_fLookSideLimit)
      v = Scale(v, m_fLookSideLimit / p);
    else if (p < -m_fLookSideLimit)
      v = Scale(v, m_fLookSideLimit / p + 2.0f);
  } else {
    // From the radius outwards the shift has a fixed length: a scale of 0.5 and a radius of 4 give
    // 2, however far away the look point is.
    v = Scale(u, m_fLookOffsetScale * m_fLookRadius);
  }
  return Add(target, v);
}

CKVector3 CKCameraClassicTrack2::GetAimPoint(const CKVector3& follow) const {
  return CKVector3(follow.x, follow.y + m_fCurrentLookHeight, follow.z);
}

void CKCameraClassicTrack2::PlaceEye(const CKVector3& follow, const CKVector3& aim) {
  if (!m_pMatrix) return;
  // A hero gone below the ground plane it took off from: the camera keeps the height it has.
  const CKSrvCamera* service = CKSrvCamera::Get();
  if (service && (service->m_u32Flags & CKSrvCamera::kFlagGroundPlaneRequest) && follow.y < service->m_vPlanePoint.y)
    m_fCurrentHeight = ClampHeight(m_vEye.y - follow.y);
  // The current facing decides on which side the eye lands, so the matrix must already be turned
  // as wanted. Flattening it first keeps a steep view from shortening the horizontal distance.
  const CKVector3 f = FlatUnit(*CKVector3::From(&m_pMatrix->at));
  CKVector3 eye = Sub(follow, Scale(f, m_fCurrentDistance));
  eye.y += m_fCurrentHeight;
  // The position goes in before the look-at is built, because BuildLookAtMatrix gets no eye of its
  // own and works from the one in the matrix.
  SetMatrixPos(m_pMatrix, &eye);
  BuildLookAtMatrix(&aim, &kWorldUp, m_pMatrix);
}

float CKCameraClassicTrack2::OuterDistance() const {
  return InLookMode() ? std::max(m_aStops[4].m_fDistance, m_aStops[5].m_fDistance)
                      : std::max(m_aStops[1].m_fDistance, m_aStops[2].m_fDistance);
}

float CKCameraClassicTrack2::OuterHeight() const {
  return InLookMode() ? std::max(m_aStops[4].m_fHeight, m_aStops[5].m_fHeight)
                      : std::max(m_aStops[1].m_fHeight, m_aStops[2].m_fHeight);
}

float CKCameraClassicTrack2::ClampHeight(float height) const {
  const float lowHeight = m_aStops[0].m_fHeight;
  // The inner max keeps the upper bound from falling below the lower one, since std::clamp is
  // undefined for reversed bounds and the level data may hold outer stops lower than stop 0.
  return std::clamp(height, lowHeight, std::max(lowHeight, OuterHeight()));
}

void CKCameraClassicTrack2::SyncFromEye(const CKVector3& follow, const CKVector3& aim, const CKVector3& eye) {
  m_fCurrentHeight = ClampHeight(eye.y - follow.y);
  // The lower bound is 0 rather than stop 0, so an eye pushed close to the hero keeps its real
  // distance. With an outer distance of 5, 0.8 stays 0.8 and 7 becomes 5.
  m_fCurrentDistance = std::clamp(HorizontalDistance(eye, follow), 0.0f, std::max(0.0f, OuterDistance()));
  m_fCurrentLookHeight = aim.y - follow.y;
}

bool CKCameraClassicTrack2::ApplyNearHeightRule() {
  const CKSrvCamera* service = CKSrvCamera::Get();
  if (!service) return false;
  const float h0 = service->m_vSectorTestPoint.y - service->m_vTargetPoint.y + 2.8f;
  const ZoomStop& s0 = m_aStops[0];
  // Applies only nearer than stop 0. Up to 0.5 from the hero the least height is h0; from there it
  // runs linearly to stop 0's height. With h0 2.8 and stop 0 at distance 2.5 and height 1.8, a
  // distance of 1.5 gives 2.8 - 1.0 * 1.0 / 2.0 = 2.3. The divisor stays positive because this
  // branch needs a distance above 0.5 and below stop 0's.
  if (!(m_fCurrentDistance < s0.m_fDistance) || !(h0 > m_fCurrentHeight)) return false;
  float limit = h0;
  if (m_fCurrentDistance > 0.5f)
    limit = h0 + (s0.m_fHeight - h0) * (m_fCurrentDistance - 0.5f) / (s0.m_fDistance - 0.5f);
  if (!(m_fCurrentHeight < limit)) return false;
  // The small margin puts the height above the limit, so a repeated call with unchanged values
  // reports false.
  m_fCurrentHeight = limit + 0.001f;
  return true;
}

void CKCameraClassicTrack2::StopValues(float dt, std::uint32_t stop, float* distance, float* height,
                                       float* lookHeight) {
  std::uint32_t i = stop;
  if (InLookMode()) {
    // Stop 0 serves both modes, while zooming out in look mode heads for stop 5. Either one resets
    // the blend, so a later automatic zoom starts again from stop 4's values.
    if (stop == 0 || stop == 1) {
      i = stop == 0 ? 0 : 5;
      m_fLookBlend = 0.0f;
    } else {
      // Between stops 4 and 5 by how far the look point is from the target node.
      const CKSrvCamera* service = CKSrvCamera::Get();
      CKVector3 node = service->m_vTargetPoint;
      // The node's own world position is preferred; the target point stands in when there is no
      // node or it is not a movable.
      if (service->m_pTargetNode && service->m_pTargetNode->IsKindOf(CSGMovable::kTypeId))
        node = *static_cast<const CSGMovable*>(service->m_pTargetNode)->GetWorldPosition();
      const CKVector3 d = Sub(service->m_vLookPoint, node);
      const float goal =
          m_fLookRadius > 0.0f ? std::clamp(std::sqrt(Dot(d, d)) / m_fLookRadius, 0.0f, 1.0f) : 1.0f;
      // Rising and falling have separate rates, so the blend follows the goal over time. With a
      // radius of 4 and a look point 3 away the goal is 0.75; at a rate of 0.5 and a dt of 0.1 the
      // blend moves 0.05 towards it.
      const float rate = goal > m_fLookBlend ? m_fBlendRiseRate : m_fBlendFallRate;
      m_fLookBlend = MoveTowards(m_fLookBlend, goal, rate * dt);
      const float b = m_fLookBlend;
      *distance = b * m_aStops[5].m_fDistance + (1.0f - b) * m_aStops[4].m_fDistance;
      *height = b * m_aStops[5].m_fHeight + (1.0f - b) * m_aStops[4].m_fHeight;
      *lookHeight = b * m_afLookHeights[5] + (1.0f - b) * m_afLookHeights[4];
      return;
    }
  }
  *distance = m_aStops[i].m_fDistance;
  *height = m_aStops[i].m_fHeight;
  *lookHeight = m_afLookHeights[i];
}

// The result does not tell whether anything moved: it is true only when the near-height rule
// raised the height afterwards.
bool CKCameraClassicTrack2::ApproachZoomStop(float dt, std::uint32_t stop, float amount, std::uint32_t mask) {
  if (stop >= kStopCount) return false;
  float distance = 0.0f, height = 0.0f, lookHeight = 0.0f;
  StopValues(dt, stop, &distance, &height, &lookHeight);
  // Stop 3 changes only the distance and the look height, whatever the caller's mask asks for.
  if (stop == 3) mask &= ~kMoveHeight;
  const float gd = (mask & kMoveDistance) ? std::fabs(distance - m_fCurrentDistance) : 0.0f;
  const float gh = (mask & kMoveHeight) ? std::fabs(height - m_fCurrentHeight) : 0.0f;
  const float gl = (mask & kMoveLookHeight) ? std::fabs(lookHeight - m_fCurrentLookHeight) : 0.0f;
  const float largest = std::max({gd, gh, gl});
  // Nothing left to move; returning here also avoids dividing by zero below.
  if (largest == 0.0f) return false;
  // The amount is spent on the largest gap and the others move in proportion, so all finish
  // together. Gaps of 2, 1 and 0.5 with an amount of 0.5 give a step of 0.25 and moves of 0.5,
  // 0.25 and 0.125. An amount above the largest gap just ends on the stop.
  const float step = std::fabs(amount) / largest;
  if (gd > 0.0f) m_fCurrentDistance = MoveTowards(m_fCurrentDistance, distance, gd * step);
  if (gh > 0.0f) m_fCurrentHeight = MoveTowards(m_fCurrentHeight, height, gh * step);
  if (gl > 0.0f) m_fCurrentLookHeight = MoveTowards(m_fCurrentLookHeight, lookHeight, gl * step);
  return ApplyNearHeightRule();
}

// ---- eye against walls and ground -------------------------------------------------------------------------------

void CKCameraClassicTrack2::AdjustEye(float dt, const CKVector3* target, CKVector3* eye) {
  const bool look = InLookMode();
  const std::uint32_t exclude = look ? 0x280 : 0x180;
  const float outer = OuterDistance();
  EyeRules rules;
  const CKVector3 follow = GetFollowPoint();
  // The rules hold a pointer to this local, so it has to outlive the AdjustEyeWith call.
  if (look) rules.m_pCameraPoint = &follow;
  // The far distance leaves a fifth of slack beyond the outer stops: an outer distance of 5 gives
  // 6.
  rules.m_fFarDistance = 1.2f * outer;
  rules.m_bHighCheck = false;
  rules.m_FarFilter = CKCollisionFilter{1, exclude};
  rules.m_CheckFilter = CKCollisionFilter{8, exclude};
  rules.m_RayFilter = CKCollisionFilter{1, exclude};
  rules.m_fPushRemoval = 2.0f * dt;
  rules.m_fSpeedLimit = m_fEyeSpeedLimit;
  rules.m_bSmoothingJumps = true;
  rules.m_bLookEdge = look;
  rules.m_bSecondSweep = true;
  rules.m_fFreeDistance = std::min(m_fCurrentDistance, outer);
  rules.m_bMidRay = true;
  // When the base reports an adjustment, the idle drift is switched off; otherwise it would pull
  // the eye back towards stop 2 against the correction. Input or motion starts the timer again.
  if (AdjustEyeWith(rules, dt, target, eye)) m_fIdleTimer = FLT_MAX;
}

void CKCameraClassicTrack2::KeepEyeAboveGround(const CKVector3* lookAt, CKVector3* eye) {
  GroundRules rules;
  rules.m_bWideClearance = true;
  rules.m_bLookAtBelow = true;
  // A local copy, because the rules keep only its address during the call. It uses the current
  // look height, so the zoom values must be set before this runs.
  const CKVector3 aim = GetAimPoint();
  rules.m_pAimPoint = &aim;
  rules.m_CheckFilter = CKCollisionFilter{8, InLookMode() ? 0x280u : 0x180u};
  if (KeepEyeAboveGroundWith(rules, lookAt, eye)) m_fIdleTimer = FLT_MAX;
}

// ---- start -------------------------------------------------------------------------------------------------------

void CKCameraClassicTrack2::FindFreeStartEye(CKVector3* eye) {
  CKSrvCamera* service = CKSrvCamera::Get();
  if (!service) return;
  const CKCameraCollisionProfile& profile = service->GetCollisionProfile(m_u8CollisionProfile);
  const CKVector3 f = service->m_vSectorTestPoint;
  const float d = m_fCurrentDistance;
  CKCollisionRay sweep;
  sweep.m_vOrigin = CKVector3(f.x, f.y + profile.m_fHeightOffset, f.z);
  sweep.m_vMotion = Sub(*eye, sweep.m_vOrigin);
  CKCameraSweepHit hit;
  const std::int32_t result =
      CKCameraCollisionQueries::Get()->SweepCylinder(sweep, profile.m_fRadius, profile.m_fHeight, &hit, kStartFilter);
  // These two results leave the caller's eye as it was; with the others the hit's correction is
  // applied.
  if (result == 0 || result == 1) return;
  const CKVector3 e = Add(*eye, hit.m_vCorrection);
  const CKVector3 fe = Sub(e, f);
  const float free = Dot(fe, fe);
  // Both sides are squared, and 0.5625 is 0.75 squared, so an eye that keeps three quarters of the
  // distance is accepted: with d at 4, free must reach 9. A requested duration above 0 accepts the
  // corrected eye at any distance.
  if (service->m_fRequestedDuration > 0.0f || free >= 0.5625f * d * d) {
    *eye = e;
    return;
  }
  // Candidates round the target at 0, 45 and 90 degrees from straight behind it, each way and from the front.
  const float wanted = std::max(0.5625f * d * d, 1.1f * free);
  float best = free;
  CKVector3 bestEye = e;
  CKVector3 at = service->m_vShownAt;
  if (service->m_pTargetNode && service->m_pTargetNode->IsKindOf(CSGMovable::kTypeId)) {
    const GfxV3d& nodeAt = static_cast<const CSGMovable*>(service->m_pTargetNode)->GetWorldMatrix()->at;
    // A node facing straight up or down has no horizontal part and would put the candidates right
    // above the target, so the shown direction stays in use.
    if (nodeAt.x != 0.0f || nodeAt.z != 0.0f) at = CKVector3(nodeAt.x, nodeAt.y, nodeAt.z);
  }
  // The offset straight behind the target, which tryAngle turns about the vertical axis. For a
  // facing of (0, 0, 1) and d at 4 it is (0, 0, -4), and 90 degrees turns it to (-4, 0, 0).
  const CKVector3 o(-d * at.x, 0.0f, -d * at.z);
  CKSrvCollision* collision = CKSrvCollision::Get();
  const auto tryAngle = [&](float b) {
    const CKVector3 candidate(f.x + std::cos(b) * o.x + std::sin(b) * o.z, f.y + m_fCurrentHeight,
                              f.z + std::cos(b) * o.z - std::sin(b) * o.x);
    CKCollisionRay ray;
    ray.m_vOrigin = f;
    ray.m_vMotion = Sub(candidate, f);
    CKVector3 point = candidate;
    // An unobstructed candidate keeps this value, which beats any measured distance and so ends
    // the search.
    float value = FLT_MAX;
    CKEdgeHit edge;
    CKRayHit rayHit;
    if (collision && collision->FindEdgeCrossingCylinder(&ray, profile.m_fRadius, profile.m_fHeight, &edge, false,
                                                        &kStartFilter, true)) {
      point = Add(f, Scale(ray.m_vMotion, edge.m_fFraction));
    } else if (rayHit.Reset(), collision && collision->RayCast(&ray, &rayHit, 1, false, &kStartFilter)) {
      point = Add(f, Scale(ray.m_vMotion, rayHit.m_fFraction + 0.1f));
    }
    if (!Same(point, candidate)) {
      const CKVector3 v = Sub(point, f);
      value = Dot(v, v);
    }
    if (value > best) {
      best = value;
      bestEye = point;
    }
  };
  constexpr float kPi = 3.1415927f;
  for (const float a : {0.0f, 0.7853982f, 1.5707964f}) {
    // The search stops at the first good enough place, so the order sets the preference: straight
    // behind, then the front, then 45 degrees to either side behind, then the same in front.
    if (!(best < wanted)) break;
    tryAngle(a);
    if (best < wanted && a != 0.0f) tryAngle(-a);
    if (best < wanted && a != 1.5707964f) tryAngle(kPi - a);
    if (best < wanted && a != 0.0f) tryAngle(kPi + a);
  }
  *eye = best > free ? bestEye : e;
}

// Seeds the zoom values, clears what an earlier run left in the timers and speeds, and finds a
// first eye. It does nothing without a matrix or a service, and the camera then stays in its
// previous state.
void CKCameraClassicTrack2::Start(const CKVector3* previousEye) {
  CKSrvCamera* service = CKSrvCamera::Get();
  if (!m_pMatrix || !service) return;
  const bool look = InLookMode();
  if (look) {
    const CKVector3 d = Sub(service->m_vLookPoint, service->m_vTargetPoint);
    const float b = m_fLookRadius > 0.0f ? std::clamp(std::sqrt(Dot(d, d)) / m_fLookRadius, 0.0f, 1.0f) : 1.0f;
    m_fCurrentDistance = b * m_aStops[5].m_fDistance + (1.0f - b) * m_aStops[4].m_fDistance;
    m_fCurrentHeight = b * m_aStops[5].m_fHeight + (1.0f - b) * m_aStops[4].m_fHeight;
    m_fCurrentLookHeight = b * m_afLookHeights[5] + (1.0f - b) * m_afLookHeights[4];
  } else {
    m_fCurrentDistance = m_aStops[2].m_fDistance;
    m_fCurrentHeight = m_aStops[2].m_fHeight;
    m_fCurrentLookHeight = m_afLookHeights[2];
  }
  m_fPlayerTurnSpeed = 0.0f;
  m_fPlayerZoomSpeed = 0.0f;
  m_fTurnOffset = 0.0f;
  m_fZoomHoldTimer = 0.0f;
  m_fTurnDelay = 0.0f;
  m_fLookBlend = 0.0f;
  // FLT_MAX means no idle drift; the first input or motion replaces it with the idle time.
  m_fIdleTimer = FLT_MAX;

  const CKVector3 follow = GetFollowPoint();
  m_vRememberedFollow = follow;
  const CKVector3 lookAt = GetAimPoint(follow);
  CKVector3 eye;
  CKVector3 d;
  if (!previousEye) {
    d = FlatUnit(service->m_vShownAt);
  } else {
    // Only the direction from the earlier eye is used, so the view keeps its side while distance
    // and height come from the stops.
    eye = *previousEye;
    d = FlatUnit(Sub(lookAt, eye));
  }
  eye = Sub(follow, Scale(d, m_fCurrentDistance));
  eye.y += m_fCurrentHeight;
  if (m_u32Flags & kFlagAdjustEye) FindFreeStartEye(&eye);
  m_vEye = eye;
  KeepEyeAboveGround(&service->m_vSectorTestPoint, &eye);

  SetMatrixRight(m_pMatrix, &service->m_vShownRight);
  SetMatrixUp(m_pMatrix, &service->m_vShownUp);
  MatrixSetAt(m_pMatrix, &service->m_vShownAt);
  SetMatrixPos(m_pMatrix, &eye);
  BuildLookAtMatrix(&lookAt, &kWorldUp, m_pMatrix);
  // The ground step may have moved the eye, so the values are read back; otherwise the first frame
  // would place it from outdated ones.
  SyncFromEye(follow, lookAt, eye);
  // At moderate heights this makes the remembered point differ from the follow point, so the first
  // RunState0 rebuilds the view even for a hero at rest. Being vertical, it adds nothing to the
  // flat motion that AutomaticZoom measures.
  m_vRememberedFollow.y -= 0.00001f;
  m_vEye = eye;
  m_vLookAt = lookAt;
  EnterState0();
}

void CKCameraClassicTrack2::EnterState0() {
  m_u8CurrentState = 0;
  // The large time step uses up the turn delay and lets the offset move as far as 1000 times its
  // rate, so the view starts with the sideways shift instead of sliding into it.
  AutomaticTurn(1000.0f, &m_vLookAt);
}

// ---- update ------------------------------------------------------------------------------------------------------

void CKCameraClassicTrack2::Update(float dt) {
  if (!m_pMatrix) return;
  if (m_u8CurrentState == 0) RunState0(dt);
}

void CKCameraClassicTrack2::RunState0(float dt) {
  CKSrvCamera* service = CKSrvCamera::Get();
  if (!service) return;
  CKMatrix* m = m_pMatrix;
  const CKVector3 follow = GetFollowPoint();
  bool moved = false;
  if (!Same(follow, m_vRememberedFollow)) {
    // Turning towards the new follow point from the old eye gives the trailing behaviour: PlaceEye
    // then puts the eye behind along this new facing. It has to come before the input, whose
    // rotation adds to it.
    BuildLookAtMatrix(&follow, &kWorldUp, m);
    moved = true;
  }
  const std::uint32_t input = PlayerInput(dt);
  if (input != 0) {
    moved = true;
    m_fIdleTimer = m_fIdleTime;
  }
  if (input & kZoomInput) {
    // While this timer runs, forward motion does not pull the zoom to stop 2; it only brings a
    // camera nearer than stop 0 back out to stop 0.
    m_fZoomHoldTimer = m_fZoomHoldTime;
  } else {
    if (m_fZoomHoldTimer > 0.0f) m_fZoomHoldTimer = std::max(m_fZoomHoldTimer - dt, 0.0f);
    if (AutomaticZoom(dt, follow)) moved = true;
  }
  CKVector3 aim = GetAimPoint(follow);
  // The height test also catches a value changed without a move, such as a raise by the
  // near-height rule at the end of the previous frame.
  if (moved || follow.y + m_fCurrentHeight != m->pos.y) PlaceEye(follow, aim);

  const CKVector3 before = Position(*m);
  CKVector3 e = before;
  const CKVector3 test = service->m_vSectorTestPoint;
  AdjustEye(dt, &test, &e);
  KeepEyeAboveGround(&test, &e);
  if ((service->m_u32Flags & (CKSrvCamera::kFlagEyeOnGround | CKSrvCamera::kFlagHoldViewJump)) == 0) {
    // Limits the eye's vertical change against the last frame's eye, after both corrections: a
    // limit of 6 per second and a dt of 0.02 allow 0.12 either way. The service flags tested above
    // lift the limit.
    const float limit = m_fEyeSpeedLimit * dt;
    e.y = std::clamp(e.y, m_vEye.y - limit, m_vEye.y + limit);
  }
  if (!Same(e, before)) {
    SetMatrixPos(m, &e);
    // Over a descending hero the camera keeps its height.
    if (e.y < before.y && aim.y < m_vLookAt.y - 0.001f)
      SyncFromEye(follow, aim, CKVector3(e.x, before.y, e.z));
    else
      SyncFromEye(follow, aim, e);
    // The raised height reaches the matrix in the next frame. Clearing the zoom speed keeps the
    // player's zoom from pressing on against the rule.
    if (ApplyNearHeightRule()) m_fPlayerZoomSpeed = 0.0f;
    BuildLookAtMatrix(&aim, &kWorldUp, m);
  }
  // Runs after the last look-at is built, so the sideways shift goes into m_vLookAt and leaves the
  // matrix as it is.
  AutomaticTurn(dt, &aim);
  m_vEye = Position(*m);
  m_vLookAt = aim;
  if ((input & kZoomInput) == 0) m_fPlayerZoomSpeed = 0.0f;
  // Read again because in look mode the matrix's facing, changed above, can affect the point. The
  // next frame then compares points taken with the same facing.
  m_vRememberedFollow = GetFollowPoint();
}

std::uint32_t CKCameraClassicTrack2::PlayerInput(float dt) {
  CKSrvCamera* service = CKSrvCamera::Get();
  std::uint32_t result = 0;
  if (service && (service->m_u32Flags & CKSrvCamera::kFlagResetDone) &&
      (service->m_u32Flags & CKSrvCamera::kFlagViewJump) == 0) {
    CKGameManager* game = GameManager();
    // Turn.
    const float a = (static_cast<float>(GetCameraAction(3)) - static_cast<float>(GetCameraAction(2))) * kActionScale;
    if (a != 0.0f) {
      service->m_u32Flags |= CKSrvCamera::kFlagHandMoved;
      // The signed square makes small deflections finer: half deflection gives 0.25, so a turn
      // speed of 120 degrees per second is limited to 30 and the acceleration also falls to a
      // quarter.
      float a2 = a * std::fabs(a);
      if (game && game->IsCameraTurnInverted()) a2 = -a2;
      // A reversed input drops the old speed at once instead of first braking through it.
      if (m_fPlayerTurnSpeed * a2 < 0.0f) m_fPlayerTurnSpeed = 0.0f;
      const float limit = std::fabs(a2 * m_fTurnSpeed);
      m_fPlayerTurnSpeed = std::clamp(m_fPlayerTurnSpeed + a2 * m_fTurnAcceleration * dt, -limit, limit);
      const float angle = camera::WrapDegrees(m_fPlayerTurnSpeed * dt);
      // The pivot is the look-at stored by the last frame, since this frame's aim point is
      // computed only after the input.
      if (angle != 0.0f && m_pMatrix) m_pMatrix->RotateAboutPoint(&m_vLookAt, &kWorldUp, angle);
      result |= kTurned;
    } else {
      m_fPlayerTurnSpeed = 0.0f;
    }
    // Zoom.
    float z = (static_cast<float>(GetCameraAction(0)) - static_cast<float>(GetCameraAction(1))) * kActionScale;
    if (z != 0.0f) {
      service->m_u32Flags |= CKSrvCamera::kFlagHandMoved;
      if (game && game->IsCameraZoomInverted()) z = -z;
      const float z2 = z * std::fabs(z);
      if (m_fPlayerZoomSpeed * z2 < 0.0f) m_fPlayerZoomSpeed = 0.0f;
      const float limit = std::fabs(z2 * m_fZoomSpeed);
      m_fPlayerZoomSpeed = std::clamp(m_fPlayerZoomSpeed + z2 * m_fZoomAcceleration * dt, -limit, limit);
      // The amount carries no sign; the direction comes from the stop chosen below.
      const float amount = std::fabs(m_fPlayerZoomSpeed * dt);
      if (z2 > 0.0f) {
        // Beyond the outer distance the distance is left out, because approaching stop 1 would
        // then pull the camera in while the player zooms out.
        const std::uint32_t mask =
            kMoveLookHeight | kMoveHeight | (m_fCurrentDistance <= OuterDistance() ? kMoveDistance : 0u);
        ApproachZoomStop(dt, 1, amount, mask);
        result |= kZoomedOut;
      } else {
        ApproachZoomStop(dt, 0, amount, kMoveLookHeight | kMoveDistance | kMoveHeight);
        result |= kZoomedIn;
      }
      result |= kZoomInput;
    }
  }
  // AutomaticZoom and AutomaticTurn read this flag later in the same frame: the first does not
  // zoom, and the second pauses its delay.
  if (result != 0)
    m_u32Flags |= kFlagLooseAdjust;
  else
    m_u32Flags &= ~kFlagLooseAdjust;
  return result;
}

bool CKCameraClassicTrack2::AutomaticZoom(float dt, const CKVector3& follow) {
  if (m_u32Flags & kFlagLooseAdjust) {
    m_fIdleTimer = m_fIdleTime;
    return false;
  }
  CKSrvCamera* service = CKSrvCamera::Get();
  const bool look = InLookMode();
  const CKVector3 motion = Sub(follow, m_vRememberedFollow);
  // The motion along the camera's flat facing: positive when the follow point moves away, negative
  // when it comes closer. A sideways step gives about 0 and so causes hardly any zoom.
  float f = m_pMatrix ? Dot(motion, FlatUnit(*CKVector3::From(&m_pMatrix->at))) : 0.0f;
  if (look) f *= 10.0f;
  const bool holding = m_fZoomHoldTimer > 0.0f;
  constexpr std::uint32_t kAll = kMoveLookHeight | kMoveDistance | kMoveHeight;
  bool acted = true;
  if (holding && f > 0.001f && m_fCurrentDistance < m_aStops[0].m_fDistance)
    ApproachZoomStop(dt, 0, f, kAll);
  else if (!holding && f > 0.001f)
    ApproachZoomStop(dt, 2, f, kAll);
  else if (!holding && ((f < -0.001f && m_fCurrentDistance <= m_aStops[2].m_fDistance) ||
                        (look && !Same(follow, m_vRememberedFollow))))
    ApproachZoomStop(dt, 3, std::min(f, dt * m_fZoomSpeed), kAll);
  else
    acted = false;
  if (acted) {
    m_fIdleTimer = m_fIdleTime;
    return true;
  }
  // Motion too slow to zoom still counts as activity and restarts the idle wait.
  if (f != 0.0f) {
    m_fIdleTimer = m_fIdleTime;
    return false;
  }
  // The exact comparison works because this return comes before the countdown, so the marker value
  // is never reduced.
  if (m_fIdleTimer == FLT_MAX) return false;
  if (m_fIdleTimer > 0.0f) {
    // Set again on each waiting frame, so the drift starts from rest at half the player's zoom
    // speed and acceleration.
    m_DriftRamp = CKRamp{m_fZoomSpeed * 0.5f, m_fZoomAcceleration * 0.5f, 0.0f};
    m_fIdleTimer -= dt;
    return false;
  }
  // Any of these states, like active wall smoothing or far ground below, cancels the drift rather
  // than delaying it: the timer goes back to FLT_MAX until new input or motion.
  const std::uint32_t blocked = CKSrvCamera::kFlagViewJump | CKSrvCamera::kFlagCollisionPush |
                                CKSrvCamera::kFlagEyeOnGround | CKSrvCamera::kFlagEyeRaised;
  if (service && (service->m_u32Flags & blocked) == 0 &&
      (service->m_WallSmoothing.m_u8Flags & CKCameraWallSmoothing::kBits) == 0 &&
      service->m_EyeGround.m_Contact.m_u32State != kGroundFar) {
    const float amount = m_DriftRamp.Step(dt) * dt;
    ApproachZoomStop(dt, 2, amount, kAll);
    return amount != 0.0f;
  }
  m_fIdleTimer = FLT_MAX;
  return false;
}

void CKCameraClassicTrack2::AutomaticTurn(float dt, CKVector3* aim) {
  CKSrvCamera* service = CKSrvCamera::Get();
  CKGameManager* game = GameManager();
  float wanted = 0.0f;
  if (service && game && (service->m_u32Flags & CKSrvCamera::kFlagLeaderHangs) == 0 &&
      service->m_pTargetNode != nullptr && service->m_pTargetNode == game->GetCurrentHeroNode() &&
      m_fCurrentDistance > m_aStops[0].m_fDistance - 0.1f) {
    // Player input only pauses this delay. Losing one of the conditions above, such as the target
    // no longer being the current hero, restarts it at the full idle time.
    if ((m_u32Flags & kFlagLooseAdjust) == 0) m_fTurnDelay -= dt;
    if (m_fTurnDelay <= 0.0f && !InLookMode() && m_pMatrix) {
      const CKVector3* wantedDirection = game->GetCurrentHeroWantedDirection();
      const CKVector3 w = wantedDirection ? FlatUnit(*wantedDirection) : CKVector3(0.0f, 0.0f, 0.0f);
      wanted = Signed4(Dot(w, *CKVector3::From(&m_pMatrix->right))) * m_fAutoTurnStrength;
    }
  } else {
    m_fTurnDelay = m_fIdleTime;
  }
  // Also runs with wanted at 0, so a lost condition lets the shift fade at the same rate instead
  // of snapping back.
  m_fTurnOffset = MoveTowards(m_fTurnOffset, wanted, m_fAutoTurnRate * dt);
  if (m_fTurnOffset == 0.0f || !m_pMatrix) return;
  const CKVector3 toAim = Sub(*aim, Position(*m_pMatrix));
  float halfHeight = 0.0f, halfWidth = 0.0f;
  // Measuring the view at the aim's distance makes the shift a share of the picture: an offset of
  // 0.25 moves the aim by half the half width, a quarter of the full width, at any zoom.
  GetViewHalfSize(std::sqrt(Dot(toAim, toAim)), &halfHeight, &halfWidth);
  *aim = Add(*aim, Scale(*CKVector3::From(&m_pMatrix->right), 2.0f * m_fTurnOffset * halfWidth));
}
