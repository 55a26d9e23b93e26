// The camera service's blends from one view to the next: the timed blend to a
// new target, the cut, the timed transition (owners) and the free transition
// (sector switches), the ground-clearance blend, the fog blend and the hold of
// the control direction after a switch.
#include <algorithm>
#include <cmath>

#include "camera/camera_base.h"
#include "camera/camera_fog_datas.h"
#include "camera/camera_service.h"
#include "camera/detail/service_access.h"
#include "camera/detail/vec.h"
#include "camera/detail/view_frame.h"
#include "core/game/game_manager.h"
#include "core/objects/yellow_pages.h"
#include "core/runtime/clock.h"

using camera::Add;
using camera::Cross;
using camera::Dot;
using camera::Length;
using camera::Scale;
using camera::Sub;
using camera::Unit;

namespace {

constexpr float kPi = 3.1415927f;
// A blended eye farther than this from the shown eye makes UpdateTransition give up the blend and
// take the camera's own view.
constexpr float kDropDistance = 999999.0f;

// The scaled game-time step of the game clock (0 without one).
float ScaledGameStep() {
  // Each link may be missing; the step is then 0, so a transition with owners stands still instead
  // of failing.
  const CKGameClock* clock = g_pYellowPages ? g_pYellowPages->m_pGameClock : nullptr;
  const CKClockBase* base = clock ? clock->GetClock() : nullptr;
  return base ? base->GetStep(0) : 0.0f;
}

float Blend(float a, float b, float t) { return a + (b - a) * t; }

// The fog values in the getters' order: main start, main density, background start, far share, background density.
void FogValues(const CKCameraFogDatas& fog, float out[5]) {
  // The index is the contract: PrepareFogBlend pairs these slots with m_aFogRamps one to one, so a
  // changed order here changes what each ramp holds.
  out[0] = fog.m_fMainFogStart;
  out[1] = fog.m_fMainFogDensity;
  out[2] = fog.m_fBackgroundFogStart;
  out[3] = fog.m_fBackgroundFarShare;
  out[4] = fog.m_fBackgroundFogDensity;
}

}  // namespace

// Each curve maps 0 to 0 and 1 to 1, so a blend starts and ends exactly on its two views. At t =
// 0.25, type 1 (slow at both ends) gives about 0.146, type 2 (slow start) 0.0625, type 3 (fast
// start) 0.5, and other types 0.25. t must not be negative because of the square root.
float CKSrvCamera::ShapeTransition(std::uint8_t type, float t) {
  switch (type) {
    case 1:
      return (std::cos((1.0f - t) * kPi) + 1.0f) * 0.5f;
    case 2:
      return t * t;
    case 3:
      return std::sqrt(t);
    default:
      return t;
  }
}

// Measures the way from the shown view to the desired one and resets the state that the branch
// without owners in UpdateTransition steps. With transitionRan set, the start speeds of the
// transition already under way are kept.
void CKSrvCamera::PrepareFreeTransition(bool transitionRan) {
  const CKVector3 move = Sub(m_Desired.m_vEye, m_vShownEye);
  m_fStartDistance = Length(move);
  // With no distance to cover, the zero vector is kept as it is, which avoids a division by zero.
  const CKVector3 direction = m_fStartDistance > 0.0f ? Scale(move, 1.0f / m_fStartDistance) : move;
  const CKVector3 cross = Cross(m_vShownAt, m_Desired.m_vForward);
  m_vTurnAxis = Unit(cross);
  // Rounding can push the dot product of two unit vectors just past 1, where acos gives NaN; hence
  // the clamp.
  m_fTurnAngle = std::acos(std::clamp(Dot(m_vShownAt, m_Desired.m_vForward), -1.0f, 1.0f));
  if (!transitionRan) {
    // Only the part of the motion that already heads for the goal counts; motion away from it
    // becomes 0.
    m_fStartEyeSpeed = std::max(0.0f, Dot(m_vEyeVelocity, direction));
    m_fStartTurnSpeed = std::max(0.0f, Dot(m_vTurnVelocity, m_vTurnAxis));
  }
  m_u8EyeDone = m_u8TurnDone = 0;
  // Zero tells UpdateTransition to seed the approach speed on its next eye step.
  m_u32FirstEyeStep = 0;
  m_EyeApproach = CKSmoothApproach{};
  // The first step measures how fast the goal runs away against this point.
  m_vFreeGoalEye = m_Desired.m_vEye;
}

// Rewrites m_Desired in stages: timed blend, transition, ground clearance, then the distance
// check. The order matters, since each stage works on the eye and target left by the one before,
// while the untouched copy in unblended stays the goal and the fallback.
void CKSrvCamera::UpdateTransition(float dt) {
  const CKCameraView unblended = m_Desired;
  // A zero duration is a cut, so no height easing from an earlier blend may carry over.
  if ((m_u32Flags & kFlagTransition) && m_fTransitionDuration == 0.0f) {
    m_u32Flags &= ~kFlagGroundBlend;
    m_ClearanceSpring = CKSpringState{};
  }
  // Blends yield only a direction; the target is put back at this distance along it, so the
  // camera's own look distance survives.
  const float distance = Length(Sub(m_Desired.m_vTarget, m_Desired.m_vEye));
  const auto endTransition = [this] {
    m_u32Flags &= ~kFlagTransition;
    SetViewContinuous(true);
    EndTransition(false);
    m_u8Retarget = 0;
  };

  // The timed blend of the direction to a new target.
  if ((m_u32Flags & kFlagTimedBlend) && (m_u32Flags & kFlagTransition) == 0) {
    // Only the direction is blended here; the eye stays the camera's. The end orientation is read
    // anew each frame, so a turning camera is still met exactly at t = 1.
    m_fTransitionElapsed += dt;
    if (m_fTransitionElapsed >= m_fTransitionDuration) {
      m_u32Flags &= ~kFlagTimedBlend;
      m_fTransitionElapsed = m_fTransitionDuration;
      m_u8Retarget = 0;
    }
    // A zero duration counts as finished, which also avoids dividing by it.
    const float t = m_fTransitionDuration > 0.0f ? m_fTransitionElapsed / m_fTransitionDuration : 1.0f;
    const CKVector3 forward = camera::SlerpForward(m_qTransitionStart, camera::ViewOrientation(m_Desired), t);
    m_Desired.m_vTarget = Add(m_Desired.m_vEye, Scale(forward, distance));
    UpdateDesiredFrame(&m_Desired);
  }

  if (m_u32Flags & kFlagTransition) {
    // These defaults stand for a cut or a transition that has just run out: m_Desired is then left
    // as the camera's own view and the lens and fog blending below is skipped.
    float t = 1.0f;
    bool blend = false;
    const CKQuaternion desiredOrientation = camera::ViewOrientation(m_Desired);
    if (m_fTransitionDuration == 0.0f) {
      endTransition();
    } else if (m_u32OwnerCount > 0) {
      // With owners, time comes from the scaled game clock and not from dt.
      m_fTransitionElapsed += ScaledGameStep();
      if (m_fTransitionElapsed >= m_fTransitionDuration) {
        m_fTransitionElapsed = m_fTransitionDuration;
        endTransition();
      } else {
        // An unknown type falls back to 0, the linear curve.
        t = ShapeTransition(m_u8TransitionType < kTransitionPresets ? m_u8TransitionType : 0,
                            m_fTransitionElapsed / m_fTransitionDuration);
        m_Desired.m_vEye = camera::Lerp(m_TransitionStart.m_vEye, unblended.m_vEye, t);
        const CKVector3 forward = camera::SlerpForward(m_qTransitionStart, desiredOrientation, t);
        m_Desired.m_vTarget = Add(m_Desired.m_vEye, Scale(forward, distance));
        blend = true;
      }
    } else {
      // The eye approaches the camera's eye with the type's speeds.
      CKVector3 eye = unblended.m_vEye;
      const float* preset = m_afTransitionPresets[m_u8TransitionType < kTransitionPresets ? m_u8TransitionType : 0];
      const float v = Length(m_vEyeVelocity);
      // Without acceleration, deceleration or speed the approach could never bring the eye: it arrives at once.
      if (m_fStartDistance == 0.0f || !(preset[0] > 0.0f && preset[2] > 0.0f && v + preset[1] > 0.0f)) m_u8EyeDone = 1;
      if (!m_u8EyeDone) {
        // Direction and distance are taken anew from the shown eye each frame, so the path bends
        // after a moving camera.
        const CKVector3 rest = Sub(unblended.m_vEye, m_vShownEye);
        const float r = Length(rest);
        const CKVector3 direction = r > 0.0f ? Scale(rest, 1.0f / r) : rest;
        const float reference = preset[1];
        // A fast eye gets stronger acceleration and braking by the fourth power of its speed
        // ratio. With preset speed 10 and v = 20, the ratio is 2, the factor 17 and the maximum
        // speed 30.
        const float ratio = reference != 0.0f ? v / reference : 0.0f;
        const float f = reference != 0.0f ? ratio * ratio * ratio * ratio + 1.0f : 1.0f;
        m_EyeApproach.m_fAcceleration = preset[0] * f;
        m_EyeApproach.m_fDeceleration = preset[2] * f;
        m_EyeApproach.m_fMaxSpeed = v + reference;
        // The approach brakes to stop on the camera's eye. When that eye runs away (the hero walks on
        // after a switch), braking as if it stood still would keep the blended eye trailing it by the
        // braking distance for as long as it runs, and the switch would never end (the fog stays
        // half-blended, the pitch limit and the beacons wait). Its speed away from the blended eye is
        // the approach's goal speed, so the eye catches up and the transition ends; a still or nearing
        // eye is approached as before.
        const float away = dt > 0.0f ? Dot(Sub(unblended.m_vEye, m_vFreeGoalEye), direction) / dt : 0.0f;
        m_EyeApproach.m_fTargetVelocity = std::max(0.0f, away);
        // Only the first step seeds the speed, with the faster of eye and target motion, so the
        // blend does not start from rest while the view is moving; later steps go on with the
        // speed held in m_EyeApproach.
        if (m_u32FirstEyeStep == 0) {
          m_EyeApproach.m_fSpeed = std::max(Length(m_vEyeVelocity), Length(m_vTargetVelocity));
          m_u32FirstEyeStep = 1;
        }
        // The approach runs along a line that starts at the shown eye, so its value restarts at 0
        // and its target is the remaining distance.
        m_EyeApproach.m_fValue = 0.0f;
        m_EyeApproach.m_fTarget = r;
        const float reached = m_EyeApproach.Step(dt);
        eye = Add(m_vShownEye, Scale(direction, reached));
        if (reached >= r) {
          m_u8EyeDone = 1;
          eye = unblended.m_vEye;
        }
      }
      // Must follow the away speed above, which needs the goal of the previous step.
      m_vFreeGoalEye = unblended.m_vEye;
      m_Desired.m_vEye = eye;
      // Progress is distance covered, not time. If the goal lies 10 from the start and the eye is
      // 4 from it, p is 0.4; with a duration of 2 the elapsed time becomes 0.8, which
      // UpdateFogBlend then reads for the colours.
      const float whole = Length(Sub(unblended.m_vEye, m_TransitionStart.m_vEye));
      float p = whole > 0.0f ? Length(Sub(eye, m_TransitionStart.m_vEye)) / whole : 1.0f;
      if (p >= 1.0f) p = 1.0f;
      if (m_u8EyeDone) p = 1.0f;
      m_fTransitionElapsed = p * m_fTransitionDuration;
      if (m_fTurnAngle == 0.0f) m_u8TurnDone = 1;
      if (!m_u8TurnDone) {
        const CKVector3 forward = camera::SlerpForward(m_qTransitionStart, desiredOrientation, p);
        m_Desired.m_vTarget = Add(eye, Scale(forward, distance));
        if (p == 1.0f) m_u8TurnDone = 1;
      } else {
        // Once the turn is done, the camera's own eye-to-target offset is carried over to the
        // blended eye.
        m_Desired.m_vTarget = Add(eye, Sub(unblended.m_vTarget, unblended.m_vEye));
      }
      t = p;
      blend = true;
      // t is 1 by now and blend stays set, so the lens values below still land on the camera's in
      // this last frame.
      if (m_u8EyeDone && m_u8TurnDone) endTransition();
    }
    if (blend) {
      m_Desired.m_fFieldOfView = Blend(m_TransitionStart.m_fFieldOfView, unblended.m_fFieldOfView, t);
      m_Desired.m_fFar = Blend(m_TransitionStart.m_fFar, unblended.m_fFar, t);
      m_Desired.m_fRoll = Blend(m_TransitionStart.m_fRoll, unblended.m_fRoll, t);
      UpdateDesiredFrame(&m_Desired);
      // Blending can turn the view away from the constrained point, so the limits are applied
      // again to the blended result. The new target lies on the corrected axis, level with the
      // point but at least 1 ahead of the eye.
      if (m_u8ConstrainedLink) {
        CKVector3 point;
        ConstrainedViewPoint(&point);
        CKMatrix m = camera::ViewMatrix(m_Desired);
        if (ConstrainView(&m, m_Desired.m_fFieldOfView, LookPresetIndex(), point)) {
          const CKVector3 at = camera::Row(m.at);
          m_Desired.m_vTarget = Add(m_Desired.m_vEye, Scale(at, std::max(1.0f, Dot(Sub(point, m_Desired.m_vEye), at))));
          UpdateDesiredFrame(&m_Desired);
        }
      }
      UpdateFogBlend(dt);
    }
  }

  // The ground clearance of a blended eye between two cameras that keep their eyes above the ground.
  const bool blending = (m_u32Flags & kFlagTransition) && m_fTransitionDuration != 0.0f && m_u32OwnerCount == 0;
  // The flags are read again because the transition may have ended above; kFlagGroundBlend alone
  // keeps the height easing going after that.
  if ((blending || (m_u32Flags & kFlagGroundBlend)) && m_pPreviousCamera && m_pCurrentCamera &&
      m_pPreviousCamera->UsesGroundClearance() && m_pCurrentCamera->UsesGroundClearance()) {
    // y0 is the blended height, y1 the height after the ground clamp and s the height last shown;
    // the cases below compare these three.
    const float y0 = m_Desired.m_vEye.y;
    ClampEyeToGround(&m_Desired.m_vEye, m_vShownEye, unblended.m_vEye, m_vSectorTestPoint, dt);
    const float y1 = m_Desired.m_vEye.y;
    const float s = m_vShownEye.y;
    // Gives up the blend and takes the camera's own eye and target at once.
    const auto endWithCamerasView = [&] {
      m_fTransitionElapsed = m_fTransitionDuration;
      m_Desired.m_vEye = unblended.m_vEye;
      m_Desired.m_vTarget = unblended.m_vTarget;
      m_u32Flags &= ~kFlagGroundBlend;
      m_ClearanceSpring = CKSpringState{};
      if (m_u32Flags & kFlagTransition) endTransition();
    };
    if (m_u32Flags & kFlagHoldViewJump) {
      endWithCamerasView();
    } else if (y1 != y0) {
      // The clamp moved the eye. With s = 5 and y0 = 4, a clamped height of 5.05 is within 0.1 of
      // s and starts the ground blend; 6 would be a visible jump, so the blend ends instead.
      if ((y0 <= s && y1 >= y0 && y1 - s <= 0.1f) || (y0 >= s && y1 <= y0 && y1 - s >= -0.1f))
        m_u32Flags |= kFlagGroundBlend;
      else
        endWithCamerasView();
    } else if (m_u32Flags & kFlagGroundBlend) {
      CKSpringState& spring = m_ClearanceSpring;
      // The gap is measured afresh each frame and only the velocity carries over. With a gap of 1,
      // no velocity and dt = 0.02, the acceleration is -25, the velocity -0.5 and the new gap
      // 0.99. The lower clamp of 0 keeps the eye from passing y1.
      spring.m_fValue = std::fabs(y1 - s);
      if (spring.m_fValue != 0.0f || spring.m_fVelocity != 0.0f) {
        const float a = spring.m_fValue != 0.0f ? -25.0f * spring.m_fValue - 5.0f * spring.m_fVelocity
                                                : -5.0f * spring.m_fVelocity;
        spring.m_fVelocity += a * dt;
        spring.m_fValue = std::clamp(spring.m_fValue + spring.m_fVelocity * dt, 0.0f, 1000000.0f);
      }
      m_Desired.m_vEye.y = y1 > s ? y1 - spring.m_fValue : y1 + spring.m_fValue;
      // The easing outlives the transition and ends only when the eye is within 0.01 of the wanted
      // height.
      if ((m_u32Flags & kFlagTransition) == 0 && std::fabs(y0 - m_Desired.m_vEye.y) <= 0.01f) {
        m_u32Flags &= ~kFlagGroundBlend;
        m_ClearanceSpring = CKSpringState{};
      }
    }
    UpdateDesiredFrame(&m_Desired);
  }

  // A blend that carries the view across the world is dropped.
  if (Length(Sub(m_Desired.m_vEye, m_vShownEye)) > kDropDistance) {
    m_Desired = unblended;
    UpdateDesiredFrame(&m_Desired);
    m_u32Flags &= ~(kFlagTransition | kFlagRechoose | kFlagTimedBlend);
    SetViewContinuous(true);
  }
}

// ---- fog -----------------------------------------------------------------------------------------------------------

void CKSrvCamera::PrepareFogBlend(bool transitionRan) {
  // Fog numbers run as ramps with a fixed rate: from 50 to 150 over a duration of 2 the rate is
  // 50. If a transition was already running, the values and colours reached so far are kept, so
  // the fog does not jump back to the previous camera's.
  float next[5];
  const CKCameraFogDatas& now = m_pCurrentCamera ? m_pCurrentCamera->GetFogDatas() : CKCameraFogDatas::Defaults();
  FogValues(now, next);
  if (m_pPreviousCamera && m_fTransitionDuration != 0.0f) {
    const CKCameraFogDatas& before = m_pPreviousCamera->GetFogDatas();
    float previous[5];
    FogValues(before, previous);
    for (int i = 0; i < 5; ++i) {
      m_aFogRamps[i].m_fTarget = next[i];
      m_aFogRamps[i].m_fRate = std::fabs(previous[i] - next[i]) / m_fTransitionDuration;
      if (!transitionRan) m_aFogRamps[i].m_fValue = previous[i];
    }
    if (!transitionRan) {
      std::copy(before.m_au8MainColor, before.m_au8MainColor + 4, m_aau8FogColors[0]);
      std::copy(before.m_au8BackgroundColor, before.m_au8BackgroundColor + 4, m_aau8FogColors[1]);
    }
  } else {
    // Without a previous camera or a duration, the fog takes the new values at once.
    for (int i = 0; i < 5; ++i) {
      m_aFogRamps[i].m_fTarget = m_aFogRamps[i].m_fValue = next[i];
      m_aFogRamps[i].m_fRate = 0.0f;
    }
    std::copy(now.m_au8MainColor, now.m_au8MainColor + 4, m_aau8FogColors[0]);
    std::copy(now.m_au8BackgroundColor, now.m_au8BackgroundColor + 4, m_aau8FogColors[1]);
  }
  // Copies both four-byte colours as one run of 8. It must come after the branches, because
  // UpdateFogBlend mixes from this fixed start.
  std::copy(&m_aau8FogColors[0][0], &m_aau8FogColors[0][0] + 8, &m_aau8FogStartColors[0][0]);
}

void CKSrvCamera::UpdateFogBlend(float dt) {
  const float t =
      m_fTransitionDuration > 0.0f ? std::clamp(m_fTransitionElapsed / m_fTransitionDuration, 0.0f, 1.0f) : 1.0f;
  const CKCameraFogDatas& now = m_pCurrentCamera ? m_pCurrentCamera->GetFogDatas() : CKCameraFogDatas::Defaults();
  const std::uint8_t* targets[2] = {now.m_au8MainColor, now.m_au8BackgroundColor};
  // Mixing from the fixed start and not from the last result keeps the rounding down from adding
  // up over frames. From 100 to 200 at t = 0.5 gives 150.
  for (int c = 0; c < 2; ++c)
    for (int i = 0; i < 4; ++i)
      m_aau8FogColors[c][i] = static_cast<std::uint8_t>(
          std::floor(static_cast<float>(m_aau8FogStartColors[c][i]) * (1.0f - t) + static_cast<float>(targets[c][i]) * t));
  for (CKRamp& ramp : m_aFogRamps) ramp.Step(dt);
}

// ---- control hold --------------------------------------------------------------------------------------------------

void CKSrvCamera::HoldControlDirection() {
  if (!m_u8HoldEnabled) return;
  CKGameManager* manager = camera::GameManager();
  CKObject* hero = manager ? manager->GetCurrentHeroNode() : nullptr;
  // A hold makes sense only while the camera follows the current hero and no owner holds the
  // transition.
  if (m_u32OwnerCount > 0 || !hero || hero != m_pTargetNode) {
    m_u8HoldActive = 0;
    return;
  }
  const float c =
      std::clamp(Dot(Unit(camera::Flat(m_Desired.m_vForward)), Unit(camera::Flat(m_vShownAt))), -1.0f, 1.0f);
  m_u8HoldActive = 1;
  const CKVector3* wanted = manager->GetCurrentHeroWantedDirection();
  // A zero vector is at 90 degrees to everything by the dot product, above the largest possible
  // hold angle of 36, so such a hold ends as soon as a wanted direction is there to compare.
  m_vHeldDirection = wanted ? *wanted : CKVector3(0.0f, 0.0f, 0.0f);
  // A fifth of the horizontal turn between the two views: a switch by 90 degrees lets the wanted
  // direction stray 18 degrees before the hold ends.
  m_fHoldAngle = std::acos(c) * 0.2f;
}

void CKSrvCamera::CheckControlHold() {
  if (!m_u8HoldActive) return;
  CKGameManager* manager = camera::GameManager();
  if (!manager || manager->GetCurrentHeroNode() != m_pTargetNode) {
    m_u8HoldActive = 0;
    return;
  }
  const CKVector3* position = manager->GetCurrentHeroPosition();
  const CKVector3* wanted = manager->GetCurrentHeroWantedDirection();
  // The comparison is exact, so the slightest change in one coordinate counts as moving.
  const bool stopped = position && position->x == m_vHeldPosition.x && position->y == m_vHeldPosition.y &&
                       position->z == m_vHeldPosition.z;
  // A missing wanted direction counts as unchanged, an angle of 0.
  const float c = wanted ? std::clamp(Dot(*wanted, m_vHeldDirection), -1.0f, 1.0f) : 1.0f;
  if (stopped || std::acos(c) >= m_fHoldAngle) m_u8HoldActive = 0;
}
