// The camera service's shaping of the desired view: spring smoothing, the
// ground-plane constraint, the look glide, the constrained view, the eye's
// ground clamp, the pitch limit and the zoom.
#include <algorithm>
#include <cmath>

#include "camera/camera_base.h"
#include "camera/camera_service.h"
#include "camera/damped_spring.h"
#include "camera/detail/eye_ground.h"
#include "camera/detail/service_access.h"
#include "camera/detail/vec.h"
#include "camera/detail/view_frame.h"
#include "core/game/game_manager.h"
#include "physics/collision/collision_object.h"
#include "physics/collision/srv_collision.h"
#include "render/sg_movable.h"
#include "render/viewport.h"

using camera::Add;
using camera::Cross;
using camera::Dot;
using camera::kNearVertical;
using camera::Length;
using camera::NodePosition;
using camera::RotateAbout;
using camera::Row;
using camera::Scale;
using camera::Sub;
using camera::Unit;

namespace {

constexpr float kSubstep = 0.02f;
constexpr float kDeadError = 0.001f;
// The cosine of 45 degrees. Arc sine alone would not do for wide angles, since 80 and 100 degrees
// have the same sine; those go through the arc cosine, which tells them apart.
constexpr float kArcSwitch = 0.707f;
constexpr float kSpringMax = 100000.0f;

float Component(const CKVector3& v, int axis) { return axis == 0 ? v.x : axis == 1 ? v.y : v.z; }
float& Component(CKVector3& v, int axis) { return axis == 0 ? v.x : axis == 1 ? v.y : v.z; }

// The springs of SmoothTarget and SmoothEye: `state` moves towards `goal` with per-axis k and c.
void StepAxisSprings(CKVector3* state, CKVector3* velocity, const CKVector3& goal, const CKVector3& k,
                     const CKVector3& c, float dt) {
  // A dt of zero or less leaves state and velocity untouched.
  float left = dt;
  while (left > 0.0f) {
    const float h = std::min(left, kSubstep);
    left -= h;
    for (int axis = 0; axis < 3; ++axis) {
      float error = Component(goal, axis) - Component(*state, axis);
      // Within the dead zone the pull vanishes and only damping acts, so an axis may come to rest
      // up to 0.001 short of its goal instead of trembling around it.
      if (std::fabs(error) < kDeadError) error = 0.0f;
      float& v = Component(*velocity, axis);
      // Velocity is updated first and the position then uses the new velocity, which is more
      // stable than using the old one. With error 1, k 100, c 10, velocity 0 and h 0.02 the
      // velocity becomes 2 and the state moves by 0.04.
      v += h * (Component(k, axis) * error - Component(c, axis) * v);
      Component(*state, axis) += h * v;
    }
  }
}

// The angle between two unit directions: arc sine of the cross product's
// length above the switch (better conditioned near 0), else arc cosine.
float AngleBetween(float cosine, float crossLength) {
  // The bounds are needed because rounding can push a product of unit vectors just past 1, where
  // both arc functions return NaN.
  return cosine > kArcSwitch ? std::asin(std::min(crossLength, 1.0f)) : std::acos(std::clamp(cosine, -1.0f, 1.0f));
}

// Turns the matrix's rows so that the direction `from` (world) comes onto `to`.
bool TurnRows(CKMatrix* m, const CKVector3& from, const CKVector3& to) {
  const CKVector3 a = Unit(from), b = Unit(to);
  const CKVector3 cross = Cross(a, b);
  const float len = Length(cross);
  const float angle = AngleBetween(Dot(a, b), len);
  // A false result means that the matrix was not touched; ConstrainView passes this on as its
  // answer whether the view had to turn.
  if (angle == 0.0f) return false;
  // Opposite directions: any axis across them, the matrix's up row.
  const CKVector3 axis = len > 0.0f ? Scale(cross, 1.0f / len) : Unit(Row(m->up));
  // Only the three direction rows turn. The position row stays, so the view pivots about the eye.
  m->right = RotateAbout(Row(m->right), axis, angle);
  m->up = RotateAbout(Row(m->up), axis, angle);
  m->at = RotateAbout(Row(m->at), axis, angle);
  m->type = 0;
  return true;
}

}  // namespace

// Advances one spring by a single step of dt, without the substeps of StepAxisSprings, and returns
// the new value. The state persists in `s`, so a caller may overwrite the value before each call
// and still keep the velocity. A null speedLimit means no speed cap.
float DampedSpringStep(CKSpringState* s, float dt, float stiffness, float damping, float maximum, float minimum,
                       float speedTolerance, float valueTolerance, float bounce, const float* speedLimit) {
  // A spring at rest on its target leaves before the limits are tested, so a resting value outside
  // minimum and maximum is not pulled in.
  if (s->m_fTarget == s->m_fValue && s->m_fVelocity == 0.0f) return s->m_fValue;
  const float acceleration = s->m_fTarget == s->m_fValue
                                 ? -damping * s->m_fVelocity
                                 : (s->m_fTarget - s->m_fValue) * stiffness - damping * s->m_fVelocity;
  s->m_fVelocity += acceleration * dt;
  if (speedLimit) s->m_fVelocity = std::clamp(s->m_fVelocity, -*speedLimit, *speedLimit);
  s->m_fValue += dt * s->m_fVelocity;
  // At a limit the value is pinned and the velocity is multiplied by -bounce: 0 stops it, 1
  // reflects it in full, and -1 leaves it unchanged.
  if (s->m_fValue <= minimum) {
    s->m_fValue = minimum;
    s->m_fVelocity = -s->m_fVelocity * bounce;
  } else if (s->m_fValue >= maximum) {
    s->m_fValue = maximum;
    s->m_fVelocity = -s->m_fVelocity * bounce;
  }
  // Both tests must hold; with the value test alone, a spring swinging fast through its target
  // would be stopped there. Tolerances of 0 let it settle only on an exact hit.
  if (std::fabs(s->m_fVelocity) <= speedTolerance && std::fabs(s->m_fValue - s->m_fTarget) <= valueTolerance) {
    s->m_fValue = s->m_fTarget;
    s->m_fVelocity = 0.0f;
  }
  return s->m_fValue;
}

// ---- spring smoothing ----------------------------------------------------------------------------------------------

void CKSrvCamera::SmoothTarget(std::uint32_t preset, float dt) {
  if (preset >= kSpringPresets) preset = 0;
  const CKCameraView& last = m_Embedded;
  // The desired target is expressed in the right, up and forward axes of the last view, so that
  // each axis can have its own stiffness and damping. The velocity is kept in those axes too and
  // therefore turns with the view from call to call.
  const CKVector3 rel = Sub(m_Desired.m_vTarget, last.m_vEye);
  const CKVector3 goal(Dot(rel, last.m_vRight), Dot(rel, last.m_vUp), Dot(rel, last.m_vForward));
  // In its own axes the last target lies straight ahead of the last eye, so the spring starts at
  // (0, 0, distance) and not at zero.
  CKVector3 state(0.0f, 0.0f, Length(Sub(last.m_vTarget, last.m_vEye)));
  StepAxisSprings(&state, &m_vTargetSpringVelocity, goal, m_avStiffnessPresets[preset], m_avDampingPresets[preset], dt);
  m_Desired.m_vTarget = Add(last.m_vEye, Add(Add(Scale(last.m_vRight, state.x), Scale(last.m_vUp, state.y)),
                                             Scale(last.m_vForward, state.z)));
  UpdateDesiredFrame(&m_Desired);
}

// Works like SmoothTarget with the same preset tables, but has its own velocity. The state starts
// at zero because the last eye is itself the origin of the axes.
void CKSrvCamera::SmoothEye(std::uint32_t preset, float dt) {
  if (preset >= kSpringPresets) preset = 0;
  const CKCameraView& last = m_Embedded;
  const CKVector3 rel = Sub(m_Desired.m_vEye, last.m_vEye);
  const CKVector3 goal(Dot(rel, last.m_vRight), Dot(rel, last.m_vUp), Dot(rel, last.m_vForward));
  CKVector3 state(0.0f, 0.0f, 0.0f);
  StepAxisSprings(&state, &m_vEyeSpringVelocity, goal, m_avStiffnessPresets[preset], m_avDampingPresets[preset], dt);
  m_Desired.m_vEye = Add(last.m_vEye, Add(Add(Scale(last.m_vRight, state.x), Scale(last.m_vUp, state.y)),
                                          Scale(last.m_vForward, state.z)));
  UpdateDesiredFrame(&m_Desired);
}

// ---- ground plane --------------------------------------------------------------------------------------------------

void CKSrvCamera::SetGroundPlane(const CKVector3& normal) {
  // The normal is flipped to point upwards, so that a positive distance along it means above the
  // plane; ConstrainTargetToPlane relies on that sign.
  m_vGroundPlaneNormal = normal.y < 0.0f ? Scale(normal, -1.0f) : normal;
  m_vPlaneReference = m_vSectorTestPoint;
  // A repeated request only refreshes the normal and the reference. The plane point is set just
  // when no constraint is running yet; otherwise the plane would jump instead of easing on from
  // where it is.
  if (m_u32Flags & kFlagGroundPlaneRequest) return;
  m_u32Flags |= kFlagGroundPlaneRequest;
  if ((m_u32Flags & kFlagSecondReference) == 0) {
    m_vPlanePoint = m_vPlaneReference;
    m_u32Flags |= kFlagSecondReference;
  }
}

void CKSrvCamera::SetPlaneConstraint(bool on) {
  if (on) {
    m_u32Flags |= kFlagSecondReference;
    return;
  }
  m_u32Flags &= ~kFlagSecondReference;
  // The spring is cleared with the flag, so a later constraint does not inherit old velocity.
  m_PlaneSpring = CKSpringState{};
}

void CKSrvCamera::ConstrainTargetToPlane(float dt, CKVector3* point) {
  // Either flag keeps the constraint running. With kFlagSecondReference alone the plane eases onto
  // the incoming point and then releases itself at the end of this method.
  if ((m_u32Flags & (kFlagGroundPlaneRequest | kFlagSecondReference)) == 0 || !m_pTargetNode) return;
  const CKVector3& n = m_vGroundPlaneNormal;
  // The offset is split into a part along the normal and a part within the plane. With normal (0,
  // 1, 0), the plane point at the origin and the point at (3, 2, 4), the plane point slides to (3,
  // 0, 4) at once, and the height of 2 is left to the spring.
  const CKVector3 d = Sub(*point, m_vPlanePoint);
  const float along = Dot(d, n);
  const CKVector3 tangential = Sub(d, Scale(n, along));
  m_vPlanePoint = Add(m_vPlanePoint, tangential);
  m_vPlaneReference = Add(m_vPlaneReference, tangential);
  const bool grounded = (m_u32Flags & kFlagGroundPlaneRequest) != 0;
  // While the request stands, the reference keeps its height until the point sinks more than 0.01
  // below the plane. Without the request it follows the point directly.
  if (along < -0.01f || !grounded) m_vPlaneReference = *point;
  if (CKGameManager* manager = camera::GameManager()) {
    // The hero's position counts only when the hero is the node being followed, and it can raise
    // the reference but not lower it.
    const CKVector3* hero = manager->GetCurrentHeroNode() == m_pTargetNode ? manager->GetCurrentHeroPosition() : nullptr;
    if (hero && hero->y > m_vPlaneReference.y) m_vPlaneReference = *hero;
  }
  const float h = Dot(Sub(m_vPlaneReference, m_vPlanePoint), n);
  // Without a current camera both stay 0, so the spring gets no pull.
  float stiffness = 0.0f, damping = 0.0f;
  if (m_pCurrentCamera) m_pCurrentCamera->GetCollisionDamping(&stiffness, &damping);
  if (h >= 0.0f) {
    // The spring's value is the gap still open, set anew on each call, while its velocity carries
    // over. The plane moves by the part that was closed: a gap of 2 that shrinks to 1.8 moves it
    // by 0.2 along the normal.
    m_PlaneSpring.m_fValue = h;
    const float v = DampedSpringStep(&m_PlaneSpring, dt, stiffness, damping, kSpringMax, 0.0f, 0.0f, 0.0f, 0.0f);
    m_vPlanePoint = Add(m_vPlanePoint, Scale(n, h - v));
  } else {
    m_PlaneSpring.m_fValue = -h;
    // The same step for a reference below the plane, with the gap made positive. The bounce of -1
    // keeps the velocity when the gap reaches 0, where the rising case stops it.
    const float v = DampedSpringStep(&m_PlaneSpring, dt, stiffness, damping, kSpringMax, 0.0f, 0.0f, 0.0f, -1.0f);
    m_vPlanePoint = Add(m_vPlanePoint, Scale(n, h + v));
  }
  *point = m_vPlanePoint;
  // Once the request is gone and the gap is at most 0.01, the constraint ends and the point takes
  // the reference exactly, so no small offset remains.
  if (!grounded && m_PlaneSpring.m_fValue <= 0.01f) {
    SetPlaneConstraint(false);
    *point = m_vPlaneReference;
  }
}

// ---- look glide ----------------------------------------------------------------------------------------------------

void CKSrvCamera::SetLookNode(CKObject* node) {
  if (!node) {
    // Clearing the node starts the glide back, but only if there was a node; the look point then
    // begins its return from where it last was.
    if (m_pLookNode) m_u8LookReturning = 1;
    m_pLookNode = nullptr;
    return;
  }
  // The hold lets ConstrainView go on working during a transition although a look node is set. It
  // is placed before the test for the same node so that repeated calls renew it.
  if (m_u32Flags & kFlagTransition) m_u8LookHeld = 1;
  if (node == m_pLookNode) return;
  m_vLookPoint = NodePosition(node, m_vTargetPoint);
  // The glide time grows with distance, a tenth per unit: 10 units take 1.0. That equals the speed
  // of 10 units per unit of time used for the way back in UpdateLookPoint.
  m_fLookTimeTotal = m_fLookTimeLeft = Length(Sub(m_vLookPoint, m_vTargetPoint)) * 0.1f;
  m_u8LookReturning = 0;
  m_pLookNode = node;
}

// m_u8LookReturning has two meanings here. With a node set it says that the glide towards the node
// has finished; without one it says that the glide back to the target is under way.
void CKSrvCamera::UpdateLookPoint(float step) {
  if (m_pLookNode) {
    const CKVector3 node = NodePosition(m_pLookNode, m_vLookPoint);
    m_vLookPoint = node;
    if (!m_u8LookReturning) {
      m_fLookTimeLeft -= step;
      // A total of 0, for a node lying on the target point, must end the glide here, before it is
      // used as a divisor below.
      if (m_fLookTimeLeft <= 0.0f || m_fLookTimeTotal <= 0.0f) {
        m_fLookTimeLeft = 0.0f;
        m_u8LookReturning = 1;
      } else {
        // The look point is blended from the node's current position, so a moving node is still
        // met on time. With 0.25 left of 1.0 it lies a quarter of the way from the node to the
        // target.
        m_vLookPoint = Add(node, Scale(Sub(m_vTargetPoint, node), m_fLookTimeLeft / m_fLookTimeTotal));
      }
    }
  } else if (m_u8LookReturning) {
    const CKVector3 d = Sub(m_vTargetPoint, m_vLookPoint);
    const float len = Length(d);
    const float reach = 10.0f * step;
    // The last stretch snaps onto the target. This also catches a length of 0 before the division
    // below.
    if (len <= reach) {
      m_vLookPoint = m_vTargetPoint;
      m_u8LookReturning = 0;
    } else {
      m_vLookPoint = Add(m_vLookPoint, Scale(d, reach / len));
    }
  }
  // The hold does not outlast the transition.
  if ((m_u32Flags & kFlagTransition) == 0) m_u8LookHeld = 0;
}

// ---- constrained view ----------------------------------------------------------------------------------------------

std::uint32_t CKSrvCamera::LookPresetIndex() const {
  const std::uint32_t index = m_pCurrentCamera ? m_pCurrentCamera->GetLookHeightIndex() : 0;
  return index < kLookPresets ? index : 0;
}

void CKSrvCamera::ConstrainedViewPoint(CKVector3* out) const {
  *out = m_vTargetPoint;
  // While looking or gliding back, the midpoint is used, which brings both the target and the look
  // point into account: a target at x 0 and a look point at x 10 give x 5.
  if (m_pLookNode || m_u8LookReturning) *out = camera::Lerp(m_vTargetPoint, m_vLookPoint, 0.5f);
  out->y += LookPreset(0, LookPresetIndex());
}

void CKSrvCamera::GetViewHalfExtents(float fieldOfView, float distance, float* halfWidth, float* halfHeight) const {
  // The field of view is the full angle in degrees. At 90 degrees and distance 10 the half height
  // is 7.5, and the half width is 10 for an aspect of 0.75, height over width. A smaller aspect
  // widens the view and leaves its height alone.
  const float t = std::tan(fieldOfView * camera::kDegreesToRadians / 2.0f);
  const float aspect = m_pViewport ? m_pViewport->GetRasterAspect() : 0.75f;
  *halfHeight = t * distance * 0.75f;
  *halfWidth = t * distance / (aspect * 1.3333334f);
}

bool CKSrvCamera::ConstrainView(CKMatrix* m, float fieldOfView, std::uint32_t preset, const CKVector3& point) const {
  // During a look glide the window is not enforced unless the look is held.
  if ((m_pLookNode || m_u8LookReturning) && !m_u8LookHeld) return false;
  if (preset >= kLookPresets) preset = 0;
  bool turned = false;
  // The vertical pass comes first and the horizontal one measures the point again in the axes that
  // the first may have turned.
  for (int pass = 0; pass < 2; ++pass) {
    const CKVector3 d = Sub(point, Row(m->pos));
    const float x = Dot(d, Row(m->right)), y = Dot(d, Row(m->up)), z = Dot(d, Row(m->at));
    const float depth = std::fabs(z);
    float halfWidth = 0.0f, halfHeight = 0.0f;
    GetViewHalfExtents(fieldOfView, depth, &halfWidth, &halfHeight);
    float nx = x, ny = y;
    if (pass == 0) {
      // Preset margins are taken off the half extents at the point's depth, so they are world
      // lengths and not shares of the screen. With half height 7.5 and margin 3, a point at y 6 is
      // clamped to 4.5 and the view turns up. Margins larger than the extent shrink the window to
      // its centre line.
      const float top = std::max(0.0f, halfHeight - LookPreset(3, preset));
      const float bottom = std::max(0.0f, halfHeight - LookPreset(4, preset));
      ny = std::clamp(y, -bottom, top);
      // A point behind the eye forces a turn even if its height fits, since `depth` is positive
      // and the wanted direction therefore lies in front.
      if (ny == y && z >= 0.0f) continue;
    } else {
      const float left = std::max(0.0f, halfWidth - LookPreset(1, preset));
      const float right = std::max(0.0f, halfWidth - LookPreset(2, preset));
      nx = std::clamp(x, -left, right);
      if (nx == x) continue;
    }
    // The sight line onto the window edge, in the world.
    const CKVector3 wanted =
        Add(Add(Scale(Row(m->right), nx), Scale(Row(m->up), ny)), Scale(Row(m->at), depth));
    // Turn the frame so that its old `wanted` direction points at the point.
    turned = TurnRows(m, wanted, d) || turned;
  }
  return turned;
}

bool CKSrvCamera::UpdateConstrainedView(std::uint32_t preset, const CKVector3& point, float dt) {
  CKMatrix m = camera::ViewMatrix(m_Desired);
  const bool turned = ConstrainView(&m, m_Desired.m_fFieldOfView, preset, point);
  // A spring value other than 0 keeps the easing going after the point is back in the window, so
  // the view does not jump when the turn ends.
  if (turned || m_ConstrainedSpring.m_fValue != 0.0f) {
    const CKVector3& eye = m_Desired.m_vEye;
    const CKVector3 at = Row(m.at);
    // The target is set on the turned sight line at the point's depth, but at least 1 from the
    // eye, so that the two never coincide.
    m_Desired.m_vTarget = Add(eye, Scale(at, std::max(1.0f, std::fabs(Dot(Sub(point, eye), at)))));
    const CKVector3 d = Sub(m_Desired.m_vTarget, m_vPreviousSmoothedTarget);
    const float r = Length(d);
    const CKVector3 dir = r > 0.0f ? Scale(d, 1.0f / r) : d;
    m_ConstrainedSpring.m_fTarget = 0.0f;
    // The spring measures the distance still to go from the previous target and runs towards 0.
    // With r 2, dt 0.02 and no velocity it drops to 1.988, so the target moves by 0.012. The
    // maximum of r stops it from moving away from the goal.
    m_ConstrainedSpring.m_fValue = r;
    const float value = DampedSpringStep(&m_ConstrainedSpring, dt, 15.0f, 0.0f, r, 0.0f, 0.0f, 0.0f, 0.0f);
    m_Desired.m_vTarget = Add(m_vPreviousSmoothedTarget, Scale(dir, r - value));
    UpdateDesiredFrame(&m_Desired);
  }
  if (!turned && m_ConstrainedSpring.m_fVelocity != 0.0f && m_ConstrainedSpring.m_fValue < 0.001f)
    m_ConstrainedSpring = CKSpringState{};
  // Stored even when nothing was constrained, so a later easing starts from the target of the call
  // before.
  m_vPreviousSmoothedTarget = m_Desired.m_vTarget;
  return turned;
}

// ---- the eye above the ground --------------------------------------------------------------------------------------

void CKSrvCamera::ClampEyeToGround(CKVector3* eye, const CKVector3& previous, const CKVector3& unsmoothed,
                                   const CKVector3& test, float dt) {
  (void)dt;
  CKCameraBase* cam = m_pCurrentCamera;
  CKSrvCollision* collision = CKSrvCollision::Get();
  if (!cam || (cam->m_u32Flags & CKCameraBase::kFlagKeepAboveGround) == 0 || !collision) return;
  // Half the view's height at distance 1, the same formula as in GetViewHalfExtents.
  const float f = 0.75f * std::tan(m_Desired.m_fFieldOfView * camera::kDegreesToRadians / 2.0f);
  const float c = std::max(f, cam->GetGroundClearance() + 0.01f);
  CKCameraGroundQuery& query = m_EyeGroundClamp;
  CKVector3 q = *eye;
  const float d = eye->y - previous.y;
  // For a drop of more than 0.01 the probe starts at the new height and the reaches shift by the
  // drop: f 0.5 and d -0.2 give 0.3 and 0.7. Otherwise it starts at the previous height, and the
  // second reach grows by the unsmoothed rise.
  if (d < -0.01f) {
    query.m_fFirstReach = std::max(0.0f, f + d);
    query.m_fSecondReach = f - d;
  } else {
    q.y = previous.y;
    query.m_fFirstReach = 0.0f;
    query.m_fSecondReach = f + std::max(0.0f, unsmoothed.y - previous.y);
  }
  query.Probe(q);
  const CKGroundContact& k = query.m_Contact;
  // With no ground found, the eye falls back to its unsmoothed position; a camera that adjusts its
  // eye also breaks the view's continuity. The hold flag is cleared again at the next contact.
  if (!k.IsFound()) {
    if (cam->m_u32Flags & CKCameraBase::kFlagAdjustEye) {
      m_u32Flags |= kFlagHoldViewJump;
      SetViewContinuous(false);
    }
    *eye = unsmoothed;
    return;
  }
  m_u32Flags &= ~kFlagHoldViewJump;
  CKVector3 p;
  k.GetWorldPoint(&p);
  // Below an underside the eye is kept under the contact by f plus 0.01, unless the early return
  // finds the camera's eye height close enough to the test point.
  if (camera::IsUnderside(k.m_pGround)) {
    if (k.m_u32State == kGroundAtOrBelow && std::fabs(cam->m_vEye.y - test.y) <= k.m_fDistance) return;
    eye->y = p.y - f - 0.01f;
    return;
  }
  const CKGroundContact& first = m_EyeGround.m_Contact;
  const bool firstPasses = first.IsFound() && camera::IsUnderside(first.m_pGround);
  float minimum = 0.0f;
  // Near ground only ever lifts the eye. The clearance shrinks to 0.01 when the eye is held at a
  // wall or the other ground query reports an underside, where the full clearance might not fit.
  if (k.m_u32State == kGroundNear || (k.m_u32State == kGroundAtOrBelow && !firstPasses)) {
    const float cc = ((m_WallSmoothing.m_u8Flags & CKCameraWallSmoothing::kEyeHeld) || firstPasses) ? 0.01f : c;
    float h = p.y + cc;
    if (camera::MinimumHeight(k.m_pGround, &minimum)) h = std::max(h, minimum + cc);
    if ((m_u32Flags & kFlagEyeOnGround) == 0) eye->y = std::max(eye->y, h);
    return;
  }
  if (k.m_u32State != kGroundFar) return;
  // Far ground sets the height outright and so can also lower the eye. On a dynamic object the
  // clearance is measured along that object's up row, so it follows its tilt.
  CKVector3 rest = *eye;
  if (camera::IsDynamic(k.m_pGround))
    rest = Add(p, Scale(camera::UpRow(k.m_pGround), c));
  else
    rest.y = p.y + c;
  if (camera::MinimumHeight(k.m_pGround, &minimum)) rest.y = std::max(rest.y, minimum + c);
  CKGroundContact under;
  CKVector3 below;
  // The search for a place below an underside runs only with a ground plane request or a test
  // point lower than the contact. If it succeeds, its contact replaces the stored one along with
  // the eye.
  if (((m_u32Flags & kFlagGroundPlaneRequest) == 0 && test.y >= p.y) ||
      !camera::FindEyeUnderUnderside(k, q, f, query.m_Filter, test, &under, &below)) {
    *eye = rest;
    return;
  }
  query.m_Contact = under;
  *eye = below;
}

// ---- pitch limit ---------------------------------------------------------------------------------------------------

void CKSrvCamera::LimitPitch(float dt) {
  if ((m_u32Flags & kFlagTransition) || !m_pCurrentCamera || !m_pCurrentCamera->IsTurnRateLimited()) return;
  const float d = std::clamp(Dot(m_Desired.m_vRight, m_vShownRight), -1.0f, 1.0f);
  const float allowed = dt * m_fPitchTurnRate * camera::kDegreesToRadians;
  if ((m_u32Flags & kFlagPitchLimit) == 0) {
    // Limiting starts only when the view is steeper than 60 degrees, whose sine is 0.866, and the
    // right vector swings by more than is allowed; near the vertical a small move can spin the
    // heading. Once begun it continues at flatter angles until the swing fits into one step.
    if (!(std::fabs(m_Desired.m_vForward.y) > 0.866f && std::cos(allowed) > d)) return;
    m_u32Flags |= kFlagPitchLimit;
  }
  if (d >= 1.0f) {
    m_u32Flags &= ~kFlagPitchLimit;
    return;
  }
  const CKVector3 cross = Cross(m_Desired.m_vRight, m_vShownRight);
  const float len = Length(cross);
  // The part of the swing beyond the allowance. For a swing of 30 degrees with 2 allowed, the
  // desired view is turned back by 28.
  const float excess = AngleBetween(d, len) - allowed;
  if (excess <= 0.0f) {
    m_u32Flags &= ~kFlagPitchLimit;
    return;
  }
  const float distance = Length(Sub(m_Desired.m_vTarget, m_Desired.m_vEye));
  // Exactly opposite right vectors give no axis to turn about, so the shown target is kept for
  // this step.
  if (len == 0.0f) {
    m_Desired.m_vTarget = m_vShownTarget;
  } else {
    // Turned back towards the shown right vector by the excess.
    const CKVector3 axis = Scale(cross, 1.0f / len);
    m_Desired.m_vForward = RotateAbout(m_Desired.m_vForward, axis, excess);
    m_Desired.m_vRight = RotateAbout(m_Desired.m_vRight, axis, excess);
    m_Desired.m_vTarget = Add(m_Desired.m_vEye, Scale(m_Desired.m_vForward, distance));
  }
  UpdateDesiredFrame(&m_Desired);
}

// ---- zoom ----------------------------------------------------------------------------------------------------------

void CKSrvCamera::StartZoom(float factor, std::uint32_t preset) {
  const float fov = m_pCurrentCamera ? m_pCurrentCamera->m_fFieldOfView : m_Desired.m_fFieldOfView;
  // A low byte of 0xFF in the preset asks for an immediate change; other values choose a row of
  // speeds, with row 0 for those out of range.
  const bool atOnce = (preset & 0xFFu) == 0xFFu;
  const bool wasRunning = (m_u32Flags & kFlagZoom) != 0;
  const auto speeds = [&] {
    const float* p = m_afZoomPresets[preset < kZoomPresets ? preset : 0];
    m_Zoom.m_fAcceleration = p[0];
    m_Zoom.m_fMaxSpeed = p[1];
    m_Zoom.m_fDeceleration = p[2];
  };
  m_Zoom.m_fTargetVelocity = 0.0f;
  // A factor of 1 means back to the camera's own field of view, which needs no work unless a zoom
  // is running.
  if (factor == 1.0f) {
    if (!wasRunning) return;
    m_Zoom.m_fSpeed = 0.0f;
    m_Zoom.m_fTarget = fov;
    if (atOnce)
      m_Zoom.m_fValue = fov;
    else
      speeds();
  } else {
    m_Zoom.m_fTarget = factor * fov;
    if (atOnce) {
      m_Zoom.m_fValue = m_Zoom.m_fTarget;
      m_Zoom.m_fSpeed = 0.0f;
    } else {
      speeds();
      // A running zoom keeps its value and speed, so a new factor carries on from the present
      // angle. A fresh one starts from the camera's own: 60 with factor 0.5 goes from 60 to 30.
      if (!wasRunning) {
        m_Zoom.m_fValue = fov;
        m_Zoom.m_fSpeed = 0.0f;
      }
    }
  }
  m_u32Flags |= kFlagZoom;
}

void CKSrvCamera::UpdateZoom(float dt) {
  if ((m_u32Flags & kFlagZoom) == 0) return;
  m_Desired.m_fFieldOfView = m_Zoom.Step(dt);
  // The flag falls only when the angle equals the camera's own again. A zoom that has arrived at
  // another angle stays active and keeps writing it to the desired view.
  if (!m_pCurrentCamera || m_Desired.m_fFieldOfView == m_pCurrentCamera->m_fFieldOfView) m_u32Flags &= ~kFlagZoom;
}

// ---- orientation ---------------------------------------------------------------------------------------------------

void CKSrvCamera::OrientTowards(const CKVector3& point, const CKVector3& upReference, CKMatrix* m, bool keepPitch) {
  const CKVector3 d = Sub(point, Row(m->pos));
  if (d.x == 0.0f && d.y == 0.0f && d.z == 0.0f) return;
  CKVector3 at = Row(m->at);
  // Keeping the pitch turns only the heading: at.y stays, and the level part is scaled so that the
  // vector keeps length 1. With at.y 0.6 and d (3, 9, 4) the result is (0.48, 0.6, 0.64). A point
  // straight above or below leaves the direction as it was.
  if (keepPitch) {
    const float flat = std::sqrt(d.x * d.x + d.z * d.z);
    if (flat > 0.0f) {
      const float k = std::sqrt(std::max(0.0f, 1.0f - at.y * at.y)) / flat;
      at = CKVector3(d.x * k, at.y, d.z * k);
    }
  } else {
    at = Unit(d);
  }
  // Only the sign of the reference's y is used, so the view is either upright or upside down,
  // without roll.
  const CKVector3 up(0.0f, upReference.y < 0.0f ? -1.0f : 1.0f, 0.0f);
  CKVector3 right;
  // Close to the vertical the cross product with `at` loses its direction, so the old right row is
  // used to obtain a level vector.
  if (std::fabs(Dot(up, at)) < kNearVertical)
    right = Unit(Cross(up, at));
  else
    right = Unit(Cross(up, Row(m->right)));
  m->right = right;
  m->up = Cross(at, right);
  m->at = at;
  m->type = 0;
}
