// The movement step: the held path, moving grounds, the steep test, the
// movement machine's selection and update, the wall sweep, confinement and
// ground step, the node lag and the speed and slope classes; and the jump
// and landing routines.

#include <algorithm>
#include <cmath>

#include "camera/camera_service.h"
#include "core/runtime/clock.h"
#include "game/common/game_utils.h"
#include "game/hero/grp_hero.h"
#include "game/hero/hk_hero.h"
#include "physics/collision/srv_collision.h"
#include "platform/os/log.h"
#include "render/hot_spot.h"
#include "render/sg_movable.h"

using namespace heroflag;
using game::Add;
using game::Sub;

namespace {

bool IsCurrentHero(const CKHkHero* hero) { return hero->m_team && hero->m_team->GetCurrentHero() == hero; }

}  // namespace

void CKHkHero::UpdateMovement(CKClock* frame) {
  const float dt = frame ? frame->GetFrameLength() : 0.0f;
  const float now = frame ? frame->GetGameTime() : 0.0f;
  // 1.
  SetBit(m_u32W[0], kW0WasAirborne, IsAirborne());
  const bool landedFlag = (m_u32W[0] & kW0Landed) != 0;
  m_u32W[0] &= ~kW0Landed;
  // 2. The held path: the kind-0 hot spot poses the hero.
  if ((m_u32W[1] & kW1Held) || (m_u32W[2] & kW2PlacedByHotSpot)) {
    m_movement.LeaveAll(this, frame);
    const CSGHotSpot* spot = m_hotSpotIndices[0] != 255 ? GetHotSpot(m_hotSpotIndices[0]) : nullptr;
    CKMatrix matrix;
    if (spot && spot->GetWorldMatrix(&matrix)) {  // without one the previous pose stays
      m_previousPosition = m_position;
      m_position = *CKVector3::From(&matrix.pos);
      const CKVector3 facing = game::HorizontalDirection(*CKVector3::From(&matrix.at));
      if (!game::IsZero(facing)) m_facing = facing;
      m_frameMove = Sub(m_position, m_previousPosition);
      if (dt > 0.0f) {  // a zero frame keeps the speeds
        const float horizontal = game::HorizontalLength(m_frameMove) / dt;
        m_speed = horizontal < 0.001f ? 0.0f : horizontal;
        m_verticalSpeed = m_frameMove.y / dt;
      }
    }
    SetGroundProbe(0.0f, 0.0f);
    StepOnGround(frame, &m_position);
    m_pathFinder.StartFrom(m_position);
    m_speedClass = ClassifySpeed(m_speed);
    return;
  }
  // 3.
  FollowMovingGround(frame, landedFlag);
  // 4. Steep ground.
  const float dot = m_groundNormal.y;  // the normal against the up vector
  const float angle = dot >= 1.0f ? 0.0f : std::acos(std::max(dot, -1.0f)) * game::kDegreesPerRadian;
  const bool steep = ((m_u32W[1] & kW1GroundSlide) && Tuning(TuningByte::SlideGroundSteep)) ||
                     (Tuning(TuningByte::SteepTest) && angle >= Tuning(TuningByte::SteepAngle));
  if (steep) {
    if ((m_u32W[0] & kW0Steep) == 0) {
      m_steepSince = now;
      m_u32W[0] |= kW0Steep;
    }
  } else {
    m_u32W[0] &= ~kW0Steep;
  }
  // 5.
  const std::uint8_t before = m_movement.GetCurrent();
  const std::uint8_t selected = m_movement.Select(this, frame);
  if (selected != before) m_movement.SwitchTo(this, frame, selected);
  if (before != m_movement.GetCurrent() && m_movement.GetCurrent() != kNoState && IsCurrentHero(this)) {
    static const char* const kNames[] = {"walk", "propelled", "dash", "slide", "curve", "bounce", "swim", "ledge", "teeter"};
    auto name = [this](std::uint8_t index) -> const char* {
      if (index == kNoState) return "none";
      const std::uint32_t priority = m_movement.GetPriority(index);
      switch (priority) {
        case 0: return kNames[0];
        case 10: return kNames[1];
        case 11: return kNames[2];
        case 30: return kNames[3];
        case 50: return kNames[4];
        case 40: return kNames[5];
        case 60: return kNames[6];
        case 70: return kNames[7];
        case 20: return kNames[8];
        default: return "?";
      }
    };
    PC_LOG(Debug, "hero", "hero %u: movement %s -> %s", m_teamIndex, name(before), name(m_movement.GetCurrent()));
  }
  // 6.
  m_frameMove = m_ownMove = m_extraMove = CKVector3{0.0f, 0.0f, 0.0f};
  m_ownMove = Add(m_ownMove, m_carryMove);
  for (const CKVector3& push : m_pushMoves) m_extraMove = Add(m_extraMove, push);
  const bool stillBefore = m_speed == 0.0f;
  // 7.
  if ((m_u32W[2] & kW2StateFrozen) == 0) m_movement.UpdateCurrent(this, frame);
  // 8.
  SetBit(m_u32W[1], kW1StartedMoving, stillBefore && m_speed != 0.0f);
  // 9.
  KeepInView();
  // 10.
  m_frameMove = Add(m_extraMove, m_ownMove);
  CKVector3 target = Add(m_position, m_frameMove);
  m_lastFrameMove = m_frameMove;
  if (m_u32W[2] & kW2NoCollision) {
    // 11.
    m_previousPosition = m_position;
    m_position = target;
    m_pathFinder.StartFrom(m_position);
  } else {
    // 12.
    if (Tuning(TuningByte::WallSweep) && (m_u32W[3] & kW3NoWallSweep) == 0 && (m_u32W[2] & kW2NoWallSweep) == 0)
      SweepWalls(&m_frameMove, &target, m_carryMove, game::IsZero(m_carryMove));
    ConfineToWalkable(frame, &m_frameMove, &target);
    SetGroundProbe(m_frameMove.y, m_speed);
    StepOnGround(frame, &target);
  }
  // 13. Node lag.
  if (Tuning(TuningByte::NodeLag) && (m_u32W[1] & (kW1Placed | kW1NodeLags | kW1Hanging)) == 0 &&
      ((m_u32W[0] & kW0TouchingWall) || (m_u32W[1] & kW1Confined) || !game::IsZero(m_pushMoves[1]) ||
       !game::IsZero(m_pushMoves[2])) &&
      m_pNode && m_pNode->IsKindOf(CSGMovable::kTypeId)) {
    const CKVector3* node = static_cast<const CSGMovable*>(m_pNode)->GetWorldPosition();
    m_nodeOffset = Sub(*node, target);
    m_nodeOffset.y = 0.0f;
    m_u32W[1] |= kW1NodeLags;
  }
  // 14.
  m_speedClass = ClassifySpeed(m_speed);
  ClassifySlope();
}

// ---------------------------------------------------------------- jumps and landings

std::uint8_t CKHkHero::NextJumpIndex(std::uint8_t index) const {
  const std::uint8_t count = m_jumps ? CountJumps() : 0;
  for (std::uint32_t i = index == 255 ? 0u : index + 1u; i < count; ++i)
    if (m_jumps[i].m_u8Available) return static_cast<std::uint8_t>(i);
  return 255;
}

void CKHkHero::NotifyCameraAirborne(bool on) {
  if (!IsLeader() || (m_u32W[2] & kW2OnLedge) || (m_u32W[1] & kW1Held)) return;
  CKSrvCamera* camera = CKSrvCamera::Get();
  if (camera == nullptr) return;
  if (on && !IsAirborne())
    camera->SetGroundPlane(CKVector3{0.0f, 1.0f, 0.0f});
  else if (!on && IsAirborne())
    camera->ReleaseGroundPlane();
}

void CKHkHero::Land() {
  NotifyCameraAirborne(false);
  const bool wasAirborne = IsAirborne();
  m_u32W[0] &= ~(kW0Airborne | kW0TookOff | kW0Bumped);
  m_u32W[4] &= ~kW4LeftLedgeInAir;
  m_jumpIndex = 255;
  m_u32W[0] |= kW0Landed;
  if (wasAirborne && IsCurrentHero(this))
    PC_LOG(Debug, "hero", "hero %u: landed at (%.2f, %.2f, %.2f)", m_teamIndex, static_cast<double>(m_position.x),
           static_cast<double>(m_position.y), static_cast<double>(m_position.z));
}

void CKHkHero::SetAirborne(bool on) {
  NotifyCameraAirborne(on);
  SetBit(m_u32W[0], kW0Airborne, on);
  if (on) {
    m_u32W[0] &= ~kW0Landed;
  } else {
    m_u32W[0] &= ~(kW0Bumped | kW0TookOff);
    m_u32W[4] &= ~kW4LeftLedgeInAir;
    m_jumpIndex = 255;
  }
}

void CKHkHero::SetLanded(bool on) {
  SetBit(m_u32W[0], kW0Landed, on);
  if (!on) return;
  NotifyCameraAirborne(false);
  m_u32W[0] &= ~(kW0Airborne | kW0Bumped | kW0TookOff);
  m_u32W[4] &= ~kW4LeftLedgeInAir;
  m_jumpIndex = 255;
}

void CKHkHero::SetJumping(bool on) {
  SetBit(m_u32W[0], kW0TookOff, on);
  if (on && !IsAirborne()) {
    NotifyCameraAirborne(true);
    m_u32W[0] |= kW0Airborne;
    m_u32W[0] &= ~kW0Landed;
  }
}

void CKHkHero::SetHeadBumped(bool on) {
  if (on && !IsAirborne()) return;
  SetBit(m_u32W[0], kW0Bumped, on);
}

void CKHkHero::ResetPropel() {
  m_speed = m_verticalSpeed = 0.0f;
  m_propel.m_fDeceleration = 0.0f;
  m_propel.m_fTurnRate = Tuning(TuningWord::PropelTurnRate);
  m_propel.m_vDirection = m_propel.m_vTargetDirection = m_facing;
  m_propel.m_u8FollowGround = 1;
}

void CKHkHero::SetSlideTilt(bool on) { SetBit(m_u32W[3], kW3SlidePose, on); }

void CKHkHero::TakeOff(CKClock* frame, bool jump) {
  if (!Tuning(TuningByte::CanJump)) return;
  const float now = frame ? frame->GetGameTime() : 0.0f;
  const bool airborne = IsAirborne();
  if (!airborne && !jump) {  // a fall
    const std::uint8_t index = NextJumpIndex(m_jumpIndex);
    if (index == 255) return;
    m_takeOffPoint = m_previousPosition;
    SetBit(m_u32W[5], kW5DrawnAtTakeOff, WasNodeDrawn());
    m_fallStart = now;
    if ((m_u32W[1] & kW1Sliding) == 0) m_verticalSpeed = 0.0f;
    m_jumpIndex = index;
    NotifyCameraAirborne(true);
    m_u32W[0] |= kW0Airborne;
    SetLanded(false);
    return;
  }
  if ((m_u32W[0] & (kW0Bumped | kW0NoJump)) || (m_u32W[2] & kW2JumpBlocked)) return;
  if (IsLeader() && !airborne && m_ground.m_pGround && m_ground.m_u32State < kGroundNone &&
      !m_ground.m_pGround->IsKindOf(CDynamicGround::kTypeId)) {
    CKSrvCollision* collision = CKSrvCollision::Get();
    CKGroundProbe probe;
    probe.m_fNearHeight = Tuning(TuningValue::StepTolerance);
    probe.m_fFarHeight = 0.1f;
    probe.m_Filter = CKCollisionFilter{1, 0};
    CKGroundContact contact = m_ground;
    const CKVector3 head{m_position.x, m_position.y + Tuning(TuningValue::JumpHeadRoom), m_position.z};
    if (collision) {
      collision->FindGround(&probe, &contact, &head, 1);
      if (contact.m_pGround != m_ground.m_pGround) return;  // another ground lies above the feet
    }
  }
  const std::uint8_t index = airborne && now - m_fallStart < Tuning(TuningValue::FirstJumpGrace)
                                 ? m_jumpIndex
                                 : NextJumpIndex(m_jumpIndex);
  if (index == 255 || m_jumps == nullptr || index >= CountJumps()) return;
  if (!airborne) {
    m_takeOffPoint = m_previousPosition;
    SetBit(m_u32W[5], kW5DrawnAtTakeOff, WasNodeDrawn());
  }
  m_verticalSpeed = m_jumps[index].m_fVerticalSpeed;
  m_jumpIndex = index;
  m_fallStart = kNoTime;
  NotifyCameraAirborne(true);
  m_u32W[0] |= kW0Airborne;
  SetLanded(false);
  m_u32W[0] |= kW0TookOff;
  if (!airborne) SetAirborne(true);
  if (IsCurrentHero(this))
    PC_LOG(Debug, "hero", "hero %u: take-off at (%.2f, %.2f, %.2f)", m_teamIndex, static_cast<double>(m_position.x),
           static_cast<double>(m_position.y), static_cast<double>(m_position.z));
}
