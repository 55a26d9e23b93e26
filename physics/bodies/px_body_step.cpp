// The body step: a routine for a simulation driver that the program does not
// have (docs/physics.md). Nothing here runs unless a caller asks for it.

#include <cmath>

#include "physics/bodies/detail/px_math.h"
#include "physics/bodies/px_body.h"
#include "physics/bodies/px_parts.h"
#include "render/sg_movable.h"

namespace {

// The matrix and quaternion calls used here take and give degrees while the body's fields hold
// radians, so a turn of 0.1 rad goes out as about 5.73 degrees.
constexpr float kRadiansToDegrees = 57.29578f;
// Compared with half the square of the summed speed components, so a step counts as slow while
// that sum is below about 0.447 (0.447 * 0.447 / 2 = 0.1).
constexpr float kSlowEnergy = 0.1f;
constexpr float kRestingAfter = 0.1f;
constexpr float kAsleepAfter = 2.0f;

// NaN fails the comparison and infinity fails isfinite, so the divisions by dt further down get a
// positive finite number.
bool ValidStep(float dt) { return dt > 0.0f && std::isfinite(dt); }

// The limit steps: acc to its maximum (status bit `accBit`), then the new
// velocity to its maximum (status bit `velBit`), acc following it.
void ClampAcceleration(CKPxBody* body, CKVector3* acc, float maximum, std::uint32_t accBit) {
  // SetFlags both sets and clears, so the bit tells whether the latest call cut the value, not
  // whether some earlier one did.
  body->SetFlags(accBit, px::ClampLength(acc, maximum));
}

// Predicts the velocity after dt and, if it is too long, recomputes acc so that it ends exactly on
// the cut velocity. With velocity 8, acc 10, dt 0.5 and maximum 10 the prediction is 13, cut to
// 10, and acc becomes (10 - 8) / 0.5 = 4.
void ClampVelocity(CKPxBody* body, CKVector3* acc, const CKVector3& velocity, float maximum, float dt,
                   std::uint32_t velBit) {
  CKVector3 next = px::Add(velocity, px::Mul(*acc, dt));
  const bool clamped = px::ClampLength(&next, maximum);
  if (clamped) *acc = px::Mul(px::Sub(next, velocity), 1.0f / dt);
  body->SetFlags(velBit, clamped);
}

}  // namespace

// One locked axis is subtracted; with two locked, only the part along the remaining axis is kept.
// Mask 3 turns right + 2 up + 3 at into 3 at. Bits above the low three are ignored and mask 0
// leaves v alone. The projections need the frame's axes to be unit length and perpendicular.
void ApplyAxisLock(CKVector3* v, const CKMatrix& frame, std::uint32_t mask) {
  const auto along = [&](int axis) { return px::Mul(px::Axis(frame, axis), px::Dot(*v, px::Axis(frame, axis))); };
  switch (mask & 7u) {
    case 1: *v = px::Sub(*v, along(0)); break;
    case 2: *v = px::Sub(*v, along(1)); break;
    case 4: *v = px::Sub(*v, along(2)); break;
    case 3: *v = along(2); break;
    case 5: *v = along(1); break;
    case 6: *v = along(0); break;
    case 7: *v = CKVector3{0.0f, 0.0f, 0.0f}; break;
    default: break;
  }
}

// Mode 0 means no axis locks. The sleep test comes last because it judges the velocities that
// Integrate has just written.
void CKPxBody::Step(float dt, float aScale, float invDt, std::uint32_t reserved, std::uint8_t finish) {
  (void)reserved;
  if (!ValidStep(dt) || !m_pWorldMatrix) return;
  Integrate(dt, aScale, invDt, finish, 0);
  if (!(m_u32Flags & kPxBodyNeverSleeps)) SleepTest(dt);
}

// Runs the linear half, then the angular half, then the node and shape updates. Forces gathered in
// m_vForce and m_vTorque since the last step are used up here. The rotation changes only in step
// 15, so both sets of axis locks see the same axes.
void CKPxBody::Integrate(float dt, float aScale, float invDt, std::uint8_t finish, std::uint8_t mode) {
  const bool linearLimits = (m_u32Flags & kPxBodyLinearLimits) != 0;
  const bool angularLimits = (m_u32Flags & kPxBodyAngularLimits) != 0;
  // 1-2: damping forces.
  if (!(m_u32Flags & kPxBodyLinearDampingOff)) {
    // A damping force of k * v over dt removes k * dt / mass of the velocity. Capping k at mass /
    // dt limits that to the whole velocity, so damping can stop the body but not reverse it. For
    // mass 2 and invDt 60 the cap is 120.
    const float k = std::fmin(invDt * m_fMass, m_fLinearDamping);
    m_vForce = px::Add(m_vForce, px::Mul(m_vLinearVelocity, -k));
  }
  if (m_u32Flags & kPxBodyLateralDamping) {
    const float k2 = std::fmin(invDt * m_fMass, m_fLateralDamping);
    const CKVector3 a = px::Rotate(*m_pWorldMatrix, m_vLateralDampingAxis);
    // Only the velocity across the damping axis is braked; the part along it is taken out first,
    // so motion in that direction goes on undamped by this term.
    const CKVector3 across = px::Sub(m_vLinearVelocity, px::Mul(a, px::Dot(m_vLinearVelocity, a)));
    m_vForce = px::Add(m_vForce, px::Mul(across, -k2));
  }
  // 3-6: acceleration, limits and the displacement.
  CKVector3 acc = px::Mul(px::Add(m_vForce, px::Mul(m_vPreviousForce, 0.5f)), m_fInverseMass);
  // The previous force counts for half in the displacement and is then cleared, so it acts in one
  // step only and never enters the velocity change below.
  m_vPreviousForce = CKVector3{0.0f, 0.0f, 0.0f};
  if (linearLimits) {
    ClampAcceleration(this, &acc, m_fMaxLinearAcceleration, kPxBodyLinearAccelerationClamped);
    ClampVelocity(this, &acc, m_vLinearVelocity, m_fMaxLinearVelocity, dt, kPxBodyLinearVelocityClamped);
  }
  // Uses the velocity from before this step, so it must stay ahead of AddLinearVelocity. The
  // caller's aScale stands where the constant acceleration formula has half of dt squared.
  m_vLinearDisplacement = px::Add(px::Mul(acc, aScale), px::Mul(m_vLinearVelocity, dt));
  // The velocity change is driven by the current force alone, hence the second acceleration. Its
  // clamp overwrites the status bit left by the first one.
  acc = px::Mul(m_vForce, m_fInverseMass);
  if (linearLimits) ClampAcceleration(this, &acc, m_fMaxLinearAcceleration, kPxBodyLinearAccelerationClamped);
  // Displacement, acceleration and stored velocity are filtered together; a velocity left
  // unfiltered would bring the locked motion back in the next step.
  if (const std::uint32_t lock = mode & 7u) {
    ApplyAxisLock(&m_vLinearDisplacement, *m_pWorldMatrix, lock);
    ApplyAxisLock(&acc, *m_pWorldMatrix, lock);
    ApplyAxisLock(&m_vLinearVelocity, *m_pWorldMatrix, lock);
  }
  m_vLinearAcceleration = acc;
  // 7-9: move, velocity, the next step's force.
  m_pWorldMatrix->pos = px::Add(GetPosition(), m_vLinearDisplacement);
  // Once the position has moved, a matrix still marked as identity would be misread by code that
  // trusts the mark.
  m_pWorldMatrix->type &= ~kGfxMatrixIdentity;
  CKVector3 deltaV = px::Mul(acc, dt);
  AddLinearVelocity(&deltaV);
  // The force is replaced, not added to: the next step starts from weight alone (or zero), and
  // whatever is added in between comes on top.
  if ((m_u32Flags & kPxBodyGravityOff) || !m_pGravity)
    m_vForce = CKVector3{0.0f, 0.0f, 0.0f};
  else
    m_vForce = px::Mul(*m_pGravity, m_fMass);
  // 10-14: the angular twin.
  if (!(m_u32Flags & kPxBodyAngularDampingOff)) {
    // Same cap as the linear damping, with the inertia about the current spin axis in place of the
    // mass.
    const float k = std::fmin(GetInertiaAboutAxis(m_vAngularVelocity) * invDt, m_fAngularDamping);
    m_vTorque = px::Add(m_vTorque, px::Mul(m_vAngularVelocity, -k));
  }
  const CKMatrix& inverseInertia = *m_pWorldInverseInertia;
  CKVector3 aacc = px::Rotate(inverseInertia, px::Add(m_vTorque, px::Mul(m_vPreviousTorque, 0.5f)));
  m_vPreviousTorque = CKVector3{0.0f, 0.0f, 0.0f};
  if (angularLimits) {
    ClampAcceleration(this, &aacc, m_fMaxAngularAcceleration, kPxBodyAngularAccelerationClamped);
    ClampVelocity(this, &aacc, m_vAngularVelocity, m_fMaxAngularVelocity, dt, kPxBodyAngularVelocityClamped);
  }
  m_vAngularDisplacement = px::Add(px::Mul(aacc, aScale), px::Mul(m_vAngularVelocity, dt));
  aacc = px::Rotate(inverseInertia, m_vTorque);
  if (angularLimits) ClampAcceleration(this, &aacc, m_fMaxAngularAcceleration, kPxBodyAngularAccelerationClamped);
  if (const std::uint32_t lock = (mode >> 3) & 7u) {
    ApplyAxisLock(&m_vAngularDisplacement, *m_pWorldMatrix, lock);
    ApplyAxisLock(&aacc, *m_pWorldMatrix, lock);
    ApplyAxisLock(&m_vAngularVelocity, *m_pWorldMatrix, lock);
  }
  m_vAngularAcceleration = aacc;
  // 15: the rotation; the field keeps the unit axis.
  const float angle = px::Normalize(&m_vAngularDisplacement);
  if (angle != 0.0f) {
    if (angle > 0.0f) m_pWorldMatrix->RotateKeepPosition(&m_vAngularDisplacement, angle * kRadiansToDegrees);
    // Repeated small turns let the axes drift from unit length and right angles, so they are
    // repaired before the world inverse inertia is rebuilt from them.
    m_pWorldMatrix->Orthonormalize();
    UpdateWorldInertia();
  }
  // 16-19.
  CKVector3 deltaW = px::Mul(aacc, dt);
  AddAngularVelocity(&deltaW);
  // Unlike the force, the torque restarts at zero, since uniform gravity has no turning effect
  // about the centre of mass.
  m_vTorque = CKVector3{0.0f, 0.0f, 0.0f};
  if (finish == 1 && m_pNode) SyncNode();
  FinishStep(dt, finish);
}

void CKPxBody::SleepTest(float dt) {
  const float s = std::fabs(m_vLinearVelocity.x) + std::fabs(m_vLinearVelocity.y) + std::fabs(m_vLinearVelocity.z) +
                  std::fabs(m_vAngularVelocity.x) + std::fabs(m_vAngularVelocity.y) + std::fabs(m_vAngularVelocity.z);
  // Written as a negated comparison so that a NaN speed also returns here and does not advance the
  // timer.
  if (!(s * s * 0.5f < kSlowEnergy)) return;  // fast steps leave the timer as it is
  m_fSleepTimer += dt;
  // The longer limit is tested first. With dt = 0.25 the first slow step (0.25) marks the body
  // resting, the eighth reaches exactly 2.0 and is still resting, and the ninth (2.25) puts it to
  // sleep.
  if (m_fSleepTimer > kAsleepAfter) {
    PutToSleep();
  } else if (m_fSleepTimer > kRestingAfter) {
    m_u32Flags = (m_u32Flags & ~static_cast<std::uint32_t>(kPxBodyAwake | kPxBodyAsleep)) | kPxBodyResting;
  }
}

// Samples the values the step has just written, with both velocities given in world axes and again
// in body axes. The shapes are updated whatever finish says.
void CKPxBody::FinishStep(float dt, std::uint8_t finish) {
  if ((m_u32Flags & kPxBodyParameterReport) && finish == 1 && m_pParameterReport && m_pWorldMatrix) {
    CKPxParameterSample sample;
    sample.m_avQuantities[0] = m_vLinearAcceleration;
    sample.m_avQuantities[1] = m_vLinearVelocity;
    sample.m_avQuantities[2] = px::InverseRotate(*m_pWorldMatrix, m_vLinearVelocity);
    sample.m_avQuantities[3] = GetPosition();
    sample.m_avQuantities[4] = m_vAngularAcceleration;
    sample.m_avQuantities[5] = m_vAngularVelocity;
    sample.m_avQuantities[6] = px::InverseRotate(*m_pWorldMatrix, m_vAngularVelocity);
    sample.m_fTimeStep = dt;
    m_pParameterReport->TakeSample(sample);
  }
  UpdateShapes();
}

// FollowNode moves the body without finishing the step, so FinishStep is called here; the locked
// path gets it from Integrate. Neither path runs the sleep test.
void CKPxKinematic::Step(float dt, float aScale, float invDt, std::uint32_t reserved, std::uint8_t finish) {
  (void)reserved;
  if (!ValidStep(dt) || !m_pWorldMatrix) return;
  if (m_u8Mode & kFollow) {
    FollowNode(dt, invDt);
    FinishStep(dt, finish);
  } else {
    IntegrateLocked(dt, aScale, finish);
  }
}

void CKPxKinematic::IntegrateLocked(float dt, float aScale, std::uint8_t finish) {
  // The inverse is taken from dt itself, not from the caller's invDt. The mask drops the follow
  // bit and keeps the six lock bits.
  Integrate(dt, aScale, 1.0f / dt, finish, m_u8Mode & 0x3Fu);
}

// Derives the velocities that would carry the body to the node's pose in dt, then places it there
// directly. The limits shape the stored velocities and accelerations, not the pose, which is the
// target as computed.
void CKPxKinematic::FollowNode(float dt, float invDt) {
  if (!m_pNode || !m_pNode->GetWorldMatrix() || !m_pNodeOffset) return;
  CKMatrix target, inverse, relative;
  target.Multiply(m_pNodeOffset, m_pNode->GetWorldMatrix());
  inverse.Invert(m_pWorldMatrix);
  // Inverse of the current pose times the target gives the turn between them in world axes, which
  // is what m_vAngularVelocity is measured in.
  relative.Multiply(&inverse, &target);
  relative.Orthonormalize();
  CKQuaternion turn;
  turn.SetFromMatrix(&relative);
  CKVector3 axis{0.0f, 0.0f, 0.0f};
  float degrees = 0.0f;
  turn.GetAxisAngle(&axis, &degrees);
  const float radians = degrees / kRadiansToDegrees;
  // Angular velocity to reach the target's orientation in dt.
  const CKVector3 wt = px::Mul(axis, radians * invDt);
  CKVector3 aacc = px::Mul(px::Sub(wt, m_vAngularVelocity), invDt);
  CKVector3 nw = wt;
  if (m_u32Flags & kPxBodyAngularLimits) {
    SetFlags(kPxBodyAngularAccelerationClamped, px::ClampLength(&aacc, m_fMaxAngularAcceleration));
    nw = px::Add(m_vAngularVelocity, px::Mul(aacc, dt));
    SetFlags(kPxBodyAngularVelocityClamped, px::ClampLength(&nw, m_fMaxAngularVelocity));
    // Worked out again from the velocity that survived both clamps, so the stored acceleration and
    // velocity agree.
    aacc = px::Mul(px::Sub(nw, m_vAngularVelocity), invDt);
  }
  m_vAngularAcceleration = aacc;
  m_vAngularVelocity = nw;
  // Linear velocity to reach the target's position in dt.
  const CKVector3 vt = px::Mul(px::Sub(px::Position(target), GetPosition()), invDt);
  CKVector3 acc = px::Mul(px::Sub(vt, m_vLinearVelocity), invDt);
  // AddLinearVelocity takes a change, so the difference from the present velocity is passed, not
  // the new velocity itself.
  CKVector3 change = px::Sub(vt, m_vLinearVelocity);
  if (m_u32Flags & kPxBodyLinearLimits) {
    SetFlags(kPxBodyLinearAccelerationClamped, px::ClampLength(&acc, m_fMaxLinearAcceleration));
    CKVector3 nv = px::Add(m_vLinearVelocity, px::Mul(acc, dt));
    SetFlags(kPxBodyLinearVelocityClamped, px::ClampLength(&nv, m_fMaxLinearVelocity));
    acc = px::Mul(px::Sub(nv, m_vLinearVelocity), invDt);
    change = px::Sub(nv, m_vLinearVelocity);
  }
  m_vLinearAcceleration = acc;
  AddLinearVelocity(&change);
  // The world inverse inertia is not updated in this mode.
  CopyMatrix(m_pWorldMatrix, &target);
}
