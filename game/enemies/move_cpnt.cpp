/*
 * Turns an enemy's destination into one frame of movement and keeps the tuning values that shape
 * it. Move gathers a repulsion from the navigation grid, an avoidance push and a pull to the goal,
 * sums them into a drive vector whose length picks the speed, then turns the heading and shifts
 * the position. When a jump is due or under way it hands the whole frame to StepJump and returns,
 * so the two never move the enemy in the same step. Position, heading, velocity and jump phase
 * belong to the caller and carry over between frames, while the shared speed ramp is refilled from
 * the velocity at each use.
 */
#include "game/enemies/move_cpnt.h"

#include <bit>
#include <cmath>
#include <limits>

#include "core/io/stream.h"
#include "core/runtime/utils.h"
#include "game/mechanisms/srv_avoidance.h"
#include "physics/collision/collision_object.h"
#include "physics/collision/query_records.h"
#include "physics/collision/srv_collision.h"
#include "physics/navigation/cell_grid.h"
#include "physics/navigation/path_finding.h"
#include "physics/navigation/path_graph.h"
#include "physics/navigation/srv_path_finding.h"
#include "platform/os/log.h"

namespace {

constexpr const char* kMoveLog = "enemies";
constexpr float kPi = 3.14159265f;
constexpr float kMoveTwoPi = 6.28318531f;
// The destination box of an open transition is taken this much larger on x and z.
constexpr float kTransitionSlack = 0.5f;

// Window cells (bits of the blocked mask) and their centres in window units.
enum : std::uint32_t { kC00 = 1, kC10 = 2, kC01 = 4, kC11 = 8 };
// Indexed by bit number of the blocked mask. Neighbouring centres are one cell apart, which is 2
// in units of half a cell, so the border between two cells lies at 1.
constexpr float kCentreU[4] = {0.0f, 2.0f, 0.0f, 2.0f};
constexpr float kCentreW[4] = {0.0f, 0.0f, 2.0f, 2.0f};

float Length2D(float x, float z) { return std::sqrt(x * x + z * z); }

// The horizontal unit vector (x, z), zero for a zero vector, times `scale`.
CKVector3 ScaledUnit(float x, float z, float scale) {
  // The negated test also catches a NaN length, so no division by zero or by NaN takes place.
  const float l = Length2D(x, z);
  if (!(l > 0.0f)) return CKVector3{0.0f, 0.0f, 0.0f};
  return CKVector3{x / l * scale, 0.0f, z / l * scale};
}

// min(1, k x s); with the mover as wide as half a cell or wider (k infinite) a
// positive strength is full and any other none.
float Strength(float k, float s) {
  // Handled apart because infinity times a strength of 0 would give NaN instead of 0.
  if (std::isinf(k)) return s > 0.0f ? 1.0f : 0.0f;
  const float v = k * s;
  return v < 1.0f ? v : 1.0f;
}

bool IsZero(const CKVector3& v) { return v.x == 0.0f && v.y == 0.0f && v.z == 0.0f; }

// Corrects by a single turn, which is enough for a value less than one turn outside the range,
// such as a wrapped heading plus a small step.
float WrapHeading(float h) {
  if (h > kMoveTwoPi) return h - kMoveTwoPi;
  if (h < 0.0f) return h + kMoveTwoPi;
  return h;
}

}  // namespace

// ---- record --------------------------------------------------------------------------------------

std::int32_t CKHkMoveCpnt::Load(CKStream* stream, std::uint32_t mode) {
  // Other modes carry no record here, so they succeed without touching the stream or the fields.
  if (mode != kModeLevel) return 1;
  // The order of this list is the layout of the record and must match the list in Save. Removing
  // an entry without lowering kRecordFloats would leave a null pointer at the end, and the loop
  // below would hand it to the stream.
  float* const fields[kRecordFloats] = {
      &m_fStepLength,       &m_fAvoidanceRadius,  &m_fWalkAnimLength,     &m_fRunAnimLength,   &m_fStrafeAnimLength,
      &m_fRunSpeed,         &m_fWalkSpeed,        &m_fSlowSpeed,          &m_fRunAcceleration, &m_fWalkAcceleration,
      &m_fSlowAcceleration, &m_fRunTurnRate,      &m_fWalkTurnRate,       &m_fSlowTurnRate,    &m_fMinimumDrive,
      &m_fWalkDrive,        &m_fTurnSlowdownAngle, &m_fStartTurnAngle,    &m_fArrivalRadius,   &m_fRunDistance,
      &m_fReplanDistance,   &m_fObstacleWeight,   &m_fAvoidanceWeight,    &m_fGoalWeight,      &m_fTakeOffTime,
      &m_fLandingTime,      &m_fFlightTimePerMetre, &m_fArcHeight,        &m_fFlightEndFraction};
  // The run-time fields are reset before the stream is tested, so they start from rest even when
  // the load fails.
  m_u32LocomotionState = kStanding;
  m_fAnimationRate = 1.0f;
  m_SpeedRamp = CKRamp{0.0f, 0.0f, 0.0f};
  if (stream == nullptr) return 0;
  // Values go straight into the members. A short record therefore leaves the fields before the cut
  // with new values and those after it with their old ones.
  for (float* field : fields) {
    if (!stream->ReadValue(field)) {
      PC_LOG(Error, kMoveLog, "movement parameters: the record is cut short");
      return 0;
    }
  }
  return 1;
}

std::int32_t CKHkMoveCpnt::Save(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  if (stream == nullptr) return 0;
  // Same order as in Load, since the record has no names or tags to tell the values apart.
  const float fields[kRecordFloats] = {
      m_fStepLength,       m_fAvoidanceRadius,  m_fWalkAnimLength,     m_fRunAnimLength,   m_fStrafeAnimLength,
      m_fRunSpeed,         m_fWalkSpeed,        m_fSlowSpeed,          m_fRunAcceleration, m_fWalkAcceleration,
      m_fSlowAcceleration, m_fRunTurnRate,      m_fWalkTurnRate,       m_fSlowTurnRate,    m_fMinimumDrive,
      m_fWalkDrive,        m_fTurnSlowdownAngle, m_fStartTurnAngle,    m_fArrivalRadius,   m_fRunDistance,
      m_fReplanDistance,   m_fObstacleWeight,   m_fAvoidanceWeight,    m_fGoalWeight,      m_fTakeOffTime,
      m_fLandingTime,      m_fFlightTimePerMetre, m_fArcHeight,        m_fFlightEndFraction};
  for (const float value : fields) {
    if (!stream->WriteValue(value)) return 0;
  }
  return 1;
}

// ---- angles --------------------------------------------------------------------------------------

float CKHkMoveCpnt::HeadingOf(const CKVector3& d) {
  // Angle 0 points along +z and grows towards +x, which makes sin for x and cos for z the way
  // back. For example (1, 0, 0) gives pi / 2, and (-1, 0, 0) gives 2 pi - pi / 2 = 3 pi / 2.
  if (IsZero(d)) return 0.0f;
  // Rounding can push a normalised z slightly past 1, where acos would return NaN.
  if (std::fabs(d.z) > 1.0f) return d.z >= 0.0f ? 0.0f : kPi;
  const float a = std::acos(d.z);
  return d.x < 0.0f ? kMoveTwoPi - a : a;
}

// Sorts the angle between movement and body into four quarter-turn sectors centred on ahead,
// behind and the two sides. Both headings lie within one turn, so the raw difference may come out
// the long way round: movement 0.1 against heading 6.2 gives -6.1, which passes 7 pi / 4 (about
// 5.5) and is still forward.
std::uint32_t CKHkMoveCpnt::LocomotionDirection(float movementHeading, float heading) {
  const float d = movementHeading - heading;
  // A positive difference of 3 pi / 2 is the same as a quarter turn the other way, hence the side
  // right result here and the mirrored order for negative differences below.
  if (d > 0.0f) {
    if (d >= 7.0f * kPi / 4.0f) return kForward;
    if (d >= 5.0f * kPi / 4.0f) return kSideRight;
    if (d >= 3.0f * kPi / 4.0f) return kBackward;
    if (d >= kPi / 4.0f) return kSideLeft;
    return kForward;
  }
  const float e = -d;
  if (e >= 7.0f * kPi / 4.0f) return kForward;
  if (e >= 5.0f * kPi / 4.0f) return kSideLeft;
  if (e >= 3.0f * kPi / 4.0f) return kBackward;
  if (e >= kPi / 4.0f) return kSideRight;
  return kForward;
}

float CKHkMoveCpnt::TurnTowards(float heading, float target, float step, bool* reached) {
  // Example: heading 6.0 and target 0.2 differ by -5.8, longer than pi, so 0.48 remains in the
  // increasing direction. A step of 0.3 then gives 6.3, wrapped to about 0.02.
  const float delta = target - heading;
  float remaining = std::fabs(delta);
  float direction = delta > 0.0f ? 1.0f : -1.0f;
  // The shorter way round: through 2 pi when the plain difference exceeds pi.
  if (remaining > kPi) {
    remaining = kMoveTwoPi - remaining;
    direction = -direction;
  }
  // Landing exactly on the target stops the heading from swinging back and forth around it when
  // the step is larger than the rest of the turn.
  if (step >= remaining) {
    *reached = true;
    return WrapHeading(target);
  }
  *reached = false;
  return WrapHeading(heading + direction * step);
}

// ---- animation rate ------------------------------------------------------------------------------

void CKHkMoveCpnt::UpdateAnimationRate(float u, float flightLength) {
  // A length or time that is not positive plays the animation at the normal rate.
  const auto per = [](float value, float divisor) { return divisor > 0.0f ? value / divisor : 1.0f; };
  switch (m_u32LocomotionState) {
    case kForward:
    case kBackward:
    case kSideLeft:
    case kSideRight:
      // Speed over the distance one animation covers: 3 units per second with a length of 1.5
      // plays at twice the normal rate.
      m_fAnimationRate = per(u, m_fStrafeAnimLength);
      break;
    case kWalk:
      m_fAnimationRate = per(u, m_fWalkAnimLength);
      break;
    case kRun:
      m_fAnimationRate = per(u, m_fRunAnimLength);
      break;
    case kTakeOff:
      m_fAnimationRate = per(1.0f, m_fTakeOffTime);
      break;
    case kFlight:
      // The divisor is the time until the flight reaches its end fraction, so the flight animation
      // finishes just as the flight end state takes over. With fraction 0.8, 0.1 seconds per metre
      // and length 10 that is 0.8 seconds, a rate of 1.25.
      m_fAnimationRate = per(1.0f, m_fFlightEndFraction * m_fFlightTimePerMetre * flightLength);
      break;
    case kLanding:
      m_fAnimationRate = per(1.0f, m_fLandingTime);
      break;
    default:  // standing, start, end of the flight
      m_fAnimationRate = 1.0f;
      break;
  }
}

// ---- obstacles -----------------------------------------------------------------------------------

bool CKHkMoveCpnt::CellWindowRepulsion(std::uint32_t blocked, float u, float w, float k, CKVector3* out) {
  *out = CKVector3{0.0f, 0.0f, 0.0f};
  blocked &= 0xFu;
  const auto fromCell = [&](std::uint32_t cell, float s) {  // away from a blocked cell's centre
    const std::uint32_t i = static_cast<std::uint32_t>(std::countr_zero(cell));
    *out = ScaledUnit(u - kCentreU[i], w - kCentreW[i], Strength(k, s));
  };
  const auto toCell = [&](std::uint32_t cell, float s) {  // towards a free cell's centre
    const std::uint32_t i = static_cast<std::uint32_t>(std::countr_zero(cell));
    *out = ScaledUnit(kCentreU[i] - u, kCentreW[i] - w, Strength(k, s));
  };
  // The number of blocked cells selects the rule: away from a single one, straight off a wall of
  // two, and towards a free cell for a diagonal pair or for three.
  switch (std::popcount(blocked)) {
    case 0:
      return true;
    case 1:
      switch (blocked) {
        // The strength falls to 0 on the window sides away from the blocked cell, so the push
        // fades in smoothly as the mover approaches. With u = 1.5, w = 0.5 and k = 1 it is 0.5,
        // directed along (-0.5, -1.5), giving about (-0.16, -0.47).
        case kC11: fromCell(kC11, std::fmin(u, w)); break;
        case kC01: fromCell(kC01, std::fmin(w, 2.0f - u)); break;
        case kC10: fromCell(kC10, std::fmin(2.0f - w, u)); break;
        default: fromCell(kC00, 2.0f - std::fmax(u, w)); break;
      }
      return true;
    case 2:
      switch (blocked) {
        // Two blocked cells side by side act as a flat wall, so the push has one axis only and
        // movement along the wall is not slowed.
        case kC11 | kC01: *out = CKVector3{0.0f, 0.0f, -Strength(k, w)}; break;
        case kC10 | kC00: *out = CKVector3{0.0f, 0.0f, Strength(k, 2.0f - w)}; break;
        case kC11 | kC10: *out = CKVector3{-Strength(k, u), 0.0f, 0.0f}; break;
        case kC00 | kC01: *out = CKVector3{Strength(k, 2.0f - u), 0.0f, 0.0f}; break;
        case kC11 | kC00:
          // The diagonal u = w separates the two free cells, and the mover is drawn to the one on
          // its own side. The strength is the larger axis distance to that cell's centre and
          // vanishes on arrival there.
          if (u < w) toCell(kC01, std::fmax(2.0f - w, u));
          else toCell(kC10, std::fmax(2.0f - u, w));
          break;
        default:  // C01 and C10
          if (u < 2.0f - w) toCell(kC00, std::fmin(u, w));
          else toCell(kC11, std::fmin(2.0f - u, 2.0f - w));
          break;
      }
      return true;
    case 3: {
      const std::uint32_t free = ~blocked & 0xFu;
      switch (free) {
        // 2 - min(u, w) is the larger axis distance to the centre at (2, 2). The other cases
        // measure the same distance to their own free cell, so the pull ends at its centre.
        case kC11: toCell(kC11, 2.0f - std::fmin(u, w)); break;
        case kC01: toCell(kC01, std::fmax(2.0f - w, u)); break;
        case kC10: toCell(kC10, std::fmax(2.0f - u, w)); break;
        default: toCell(kC00, std::fmax(u, w)); break;
      }
      return true;
    }
    default:
      return false;
  }
}

bool CKHkMoveCpnt::IsInOpenTransition(const CKVector3& point, const CKPFGraphNode* node, const CKPFMover& mover) {
  if (node == nullptr || node->m_ppTransitions == nullptr) return false;
  for (std::uint16_t i = 0; i < node->m_u16TransitionCount; ++i) {
    const CKPFGraphTransition* transition = node->m_ppTransitions[i];
    if (transition == nullptr) continue;
    const std::uint32_t flags = transition->m_u32Flags;
    // Only an open transition with one passage counts. Those with several passages are passed over
    // before their passage list is looked at.
    if ((flags & CKPFGraphTransition::kSeveralPassages) != 0 || (flags & CKPFGraphTransition::kOpen) == 0) continue;
    if (!transition->AcceptsMover(mover)) continue;
    // A single passage: its exit box is the transition's own box.
    if (transition->m_pPassages == nullptr || transition->m_u32PassageCount == 0) continue;
    if (!transition->m_pPassages[0].m_ExitBox.Contains(&point)) continue;
    if (transition->m_pTarget == nullptr) continue;
    const CKBox& to = transition->m_pTarget->GetBox();
    // Only x and z are compared with the target node. Height is left to the exit box test above.
    if (point.x < to.min.x - kTransitionSlack || point.x > to.max.x + kTransitionSlack) continue;
    if (point.z < to.min.z - kTransitionSlack || point.z > to.max.z + kTransitionSlack) continue;
    return true;
  }
  return false;
}

void CKHkMoveCpnt::ObstacleRepulsion(const CKVector3& position, CKVector3* out, CKPathFindingCpnt* follower) const {
  *out = CKVector3{0.0f, 0.0f, 0.0f};
  CKSrvPathFinding* service = CKSrvPathFinding::Get();
  if (service == nullptr || follower == nullptr) return;
  // A local copy is located, with the follower's current node as the starting hint, so the
  // follower's own position record is not altered by this query.
  CKPFPosition at;
  at.m_vPoint = position;
  at.m_u16Node = follower->m_Position.m_u16Node;
  if (!service->LocateNode(&at)) return;
  CKPFGraphNode* node = service->GetNode(at.m_u16Node);
  if (node == nullptr) return;
  std::uint8_t cx = 0, cz = 0;
  float ox = 0.0f, oz = 0.0f;
  if (!service->CellOfPosition(at, &cx, &cz, &ox, &oz)) return;

  const CKPFMover& mover = follower->m_PlanningMover;
  CKCellGrid& grid = node->m_Grid;
  // Must come before the blocked tests below, because the grid is set up for this particular
  // mover.
  CKSrvPathFinding::PrepareGrid(grid, mover);
  const float c = g_fCellSize;
  const float h = g_fHalfCellSize;
  // The window is made of the four cells whose centres surround the position. In the lower half of
  // a cell it therefore begins one cell earlier, which may be -1 at the grid's edge; the signed
  // type keeps that value valid for IsCellInside.
  const std::int32_t lowX = ox < h ? cx - 1 : cx;
  const std::int32_t lowZ = oz < h ? cz - 1 : cz;

  std::uint32_t blocked = 0;
  for (std::uint32_t i = 0; i < 4; ++i) {
    // Bit 0 of i steps along x and bit 1 along z, which yields the order C00, C10, C01, C11 of the
    // mask.
    const std::int32_t x = lowX + static_cast<std::int32_t>(i & 1u);
    const std::int32_t z = lowZ + static_cast<std::int32_t>(i >> 1);
    bool isBlocked = false;
    if (grid.IsCellInside(x, z)) {
      isBlocked = grid.IsCellBlocked(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(z));
    } else {
      // Beyond the grid a cell is free only where an open transition leads on.
      const float dx = x < cx ? -c : (x > cx ? c : 0.0f);
      const float dz = z < cz ? -c : (z > cz ? c : 0.0f);
      // The probe is the mover's own position shifted by a whole cell, not the centre of the
      // outside cell, so it keeps the mover's offset within the cell.
      const CKVector3 probe{position.x + dx, position.y, position.z + dz};
      isBlocked = !IsInOpenTransition(probe, node, mover);
    }
    if (isBlocked) blocked |= 1u << i;
  }

  // Window coordinates: distance from the centre of C00 in half cells.
  const float u = (ox < h ? ox + h : ox - h) / h;
  const float w = (oz < h ? oz + h : oz - h) / h;
  const float r = mover.m_fRadius;
  // This factor brings the strength to 1 when the mover's edge touches the blocked cell. With h =
  // 0.5 and r = 0.25, k is 2, and at w = 0.5 the centre is 0.25 from the wall's border, exactly
  // the radius. From r = h on the formula would divide by zero or turn negative, hence infinity.
  const float k = r >= h ? std::numeric_limits<float>::infinity() : h / (h - r);
  if (CellWindowRepulsion(blocked, u, w, k, out)) return;

  // Walled in on all four sides: head for the nearest free cell (the costs are still the mover's).
  CKVector3 free;
  // Without a free cell the vector stays zero, as the window function has already cleared it.
  if (!grid.FindNearestFreeCell(position, &free)) return;
  *out = ScaledUnit(free.x - position.x, free.z - position.z, 1.0f);
}

// ---- jump ----------------------------------------------------------------------------------------

void CKHkMoveCpnt::StepJump(CKVector3* position, float* heading, const CKVector3& destination, float dt,
                            CKPathFindingCpnt* follower, CKMoveState* state) {
  CKVector3& p = *position;
  switch (state->m_u8JumpPhase) {
    // The first frame only plans the jump: it fixes both ends and the length, and leaves the
    // position where it is.
    case CKMoveState::kGround: {
      state->m_vStart = p;
      CKSrvPathFinding* service = CKSrvPathFinding::Get();
      CKSrvCollision* collision = CKSrvCollision::Get();
      const CKPFGraphNode* node =
          service && follower ? service->GetNode(follower->m_Position.m_u16Node) : nullptr;
      if (node && collision) {
        CKGroundProbe probe;
        probe.m_fNearHeight = probe.m_fFarHeight = 0.0f;
        probe.m_Filter.m_u32Include = 1;
        probe.m_Filter.m_u32Exclude = 8;
        const CKVector3& next = follower->m_vWaypoint;
        // The probe starts at the top of the current node's box above the next path point, so the
        // landing takes its height from the ground found there rather than from the path point.
        const CKVector3 top{next.x, node->GetBox().max.y, next.z};
        CKGroundContact contact;
        collision->FindGround(&probe, &contact, &top, 1);
        if (contact.IsFound()) contact.GetWorldPoint(&state->m_vLanding);
      }
      const CKVector3& s = state->m_vStart;
      const CKVector3& l = state->m_vLanding;
      // An estimate of the way flown: across, the height difference, and the arc once up and once
      // down. 4 across, 1 up and an arc of 1.5 give 4 + 1 + 3 = 8. It sets the flight's duration,
      // so longer jumps take longer.
      state->m_fFlightLength = Length2D(l.x - s.x, l.z - s.z) + std::fabs(l.y - s.y) + 2.0f * m_fArcHeight;
      state->m_fJumpTimer = 0.0f;
      // A take-off time of 0 skips that phase, so the flight begins on the next frame.
      if (m_fTakeOffTime <= 0.0f) {
        state->m_u8JumpPhase = CKMoveState::kFlight;
        m_u32LocomotionState = kFlight;
      } else {
        state->m_u8JumpPhase = CKMoveState::kTakeOff;
        m_u32LocomotionState = kTakeOff;
      }
      break;
    }
    case CKMoveState::kTakeOff:
      state->m_fJumpTimer += dt;
      if (state->m_fJumpTimer < m_fTakeOffTime) {
        m_u32LocomotionState = kTakeOff;
      } else {
        // The timer is cleared because its unit changes: seconds during take-off and landing, a
        // fraction from 0 to 1 in flight.
        state->m_fJumpTimer = 0.0f;
        state->m_u8JumpPhase = CKMoveState::kFlight;
        m_u32LocomotionState = kFlight;
      }
      break;
    case CKMoveState::kFlight:
    case CKMoveState::kFlightEnd: {
      const CKVector3& s = state->m_vStart;
      const CKVector3& l = state->m_vLanding;
      const float apex = std::fmax(s.y, l.y) + m_fArcHeight;
      const float duration = m_fFlightTimePerMetre * state->m_fFlightLength;
      // A flight without a positive duration lands at once.
      float t = duration > 0.0f ? state->m_fJumpTimer + dt / duration : 1.0f;
      // Clamping makes the last frame end exactly on the landing point however long the frame was.
      // The negated test also ends the flight if t is NaN.
      if (!(t < 1.0f)) t = 1.0f;
      state->m_fJumpTimer = t;
      const float p0[3] = {s.x, s.y, s.z};
      // The inner control points sit straight above the two ends, so the curve leaves and arrives
      // steeply. The apex is only a control height: on level ground the curve peaks at three
      // quarters of the arc height, 1.5 for an arc of 2.
      const float p1[3] = {s.x, apex, s.z};
      const float p2[3] = {l.x, apex, l.z};
      const float p3[3] = {l.x, l.y, l.z};
      float at[3];
      EvalCubicBezier(at, p0, p1, p2, p3, t);
      p = CKVector3{at[0], at[1], at[2]};
      if (t < m_fFlightEndFraction) {
        m_u32LocomotionState = kFlight;
      } else {
        state->m_u8JumpPhase = CKMoveState::kFlightEnd;
        m_u32LocomotionState = kFlightEnd;
      }
      // Comes after the fraction test so that arriving overrides the flight end state set just
      // above.
      if (t >= 1.0f) {
        state->m_fJumpTimer = 0.0f;
        if (m_fLandingTime <= 0.0f) {
          state->m_u8JumpPhase = CKMoveState::kGround;
          m_u32LocomotionState = kStanding;
        } else {
          state->m_u8JumpPhase = CKMoveState::kLanding;
          m_u32LocomotionState = kLanding;
        }
      }
      break;
    }
    case CKMoveState::kLanding:
      state->m_fJumpTimer += dt;
      if (state->m_fJumpTimer >= m_fLandingTime) {
        state->m_fJumpTimer = 0.0f;
        state->m_u8JumpPhase = CKMoveState::kGround;
        m_u32LocomotionState = kStanding;
      } else {
        m_u32LocomotionState = kLanding;
      }
      break;
    // Any other value is put back to the ground phase, so a bad phase cannot hold the enemy in the
    // jump branch of Move.
    default:  // not a phase: back on the ground
      state->m_fJumpTimer = 0.0f;
      state->m_u8JumpPhase = CKMoveState::kGround;
      m_u32LocomotionState = kStanding;
      break;
  }
  UpdateAnimationRate(0.0f, state->m_fFlightLength);
  // The body turns towards the landing point through all phases, including take-off and landing,
  // and ignores the height difference.
  const CKVector3 across{state->m_vLanding.x - state->m_vStart.x, 0.0f, state->m_vLanding.z - state->m_vStart.z};
  const float target = HeadingOf(ScaledUnit(across.x, across.z, 1.0f));
  bool reached = false;
  *heading = TurnTowards(*heading, target, m_fSlowTurnRate * dt, &reached);
  // The follower is told of the new position in every jump frame, after the move, so that it keeps
  // tracking the enemy while normal steering is suspended.
  if (follower) {
    follower->SetTarget(destination);
    follower->Follow(p);
  }
}

// ---- the step ------------------------------------------------------------------------------------

void CKHkMoveCpnt::Move(CKVector3* position, float* heading, CKVector3* velocity, const CKVector3& destination,
                        const CKVector3& facing, float dt, const CKGroundProbe& probe,
                        const CKAvoidanceRecord& avoidance, CKPathFindingCpnt* follower, std::uint8_t mode,
                        CKMoveState* state, std::uint8_t replan) {
  CKVector3& P = *position;
  float& H = *heading;
  CKVector3& V = *velocity;
  // Status is read once, before the follower is updated further down, so all decisions in this
  // step rest on the same state. Without a follower it is 0, which means steering straight to the
  // destination.
  const std::uint32_t status = follower ? follower->m_u32Status : 0u;
  const std::uint32_t followerFlags = follower ? follower->m_u32Flags : 0u;

  // 1-2. Obstacle and avoidance vectors.
  CKVector3 A{0.0f, 0.0f, 0.0f};
  if ((status & kStatusCrossing) == 0 || (followerFlags & CKPathFindingCpnt::kFlagNoStepClass) != 0)
    ObstacleRepulsion(P, &A, follower);
  CKVector3 E{avoidance.m_vPush.x, 0.0f, avoidance.m_vPush.z};

  // 3. A jump, once started, runs to its end.
  if (state != nullptr && follower != nullptr) {
    // A running jump continues whatever the follower reports. A new one needs a crossing whose
    // next step is classified as something other than 1 or unknown.
    bool jump = state->m_u8JumpPhase != CKMoveState::kGround;
    if (!jump && (status & kStatusCrossing) != 0) {
      const std::uint32_t step = follower->ClassifyNextStep(probe);
      jump = step != 1 && step != CKPathFindingCpnt::kStepUnknown;
    }
    if (jump) {
      StepJump(position, heading, destination, dt, follower, state);
      // The jump moved the position itself. With zero velocity the first walking step afterwards
      // takes the standstill branch.
      V = CKVector3{0.0f, 0.0f, 0.0f};
      return;
    }
  }

  // 4-6. The goal.
  const bool leads = (status & kStatusReady) != 0 &&
                     ((status & kStatusTarget) == 0 || (status & kStatusPlanning) != 0) &&
                     (status & kStatusFailed) == 0;
  // True only while a path leads and no planning is going on. The body may then face where it
  // walks; otherwise the caller's facing applies at a standstill and near the goal.
  const bool facingFree =
      (status & kStatusReady) != 0 && (status & (kStatusFailed | kStatusPlanning | kStatusTarget)) == 0;
  const CKVector3 G = leads ? follower->m_vWaypoint : destination;
  const CKVector3 D{G.x - P.x, 0.0f, G.z - P.z};
  const float dist = Length2D(D.x, D.z);
  const float R = m_fArrivalRadius;
  CKVector3 W{0.0f, 0.0f, 0.0f};
  if (dist > 0.0f) {
    // Near the final destination the pull shrinks with the distance so the enemy eases in: with a
    // radius of 2 and 0.5 to go its length is 0.25. Path points keep a full pull, as the enemy
    // should pass through them without slowing.
    const float over = (dist <= R && !leads) ? R : dist;
    W = CKVector3{D.x / over, 0.0f, D.z / over};
  }
  // Close to a path point the avoidance push is dropped, so it cannot hold the enemy off the point
  // it has to reach.
  if (dist < R && leads) E = CKVector3{0.0f, 0.0f, 0.0f};

  // 7. The steering sum, clamped to length 1.
  CKVector3 S{m_fObstacleWeight * A.x + m_fAvoidanceWeight * E.x + m_fGoalWeight * W.x, 0.0f,
              m_fObstacleWeight * A.z + m_fAvoidanceWeight * E.z + m_fGoalWeight * W.z};
  // This length, at most 1 after the clamp, is the drive that the speed thresholds below are
  // compared with. Opposing vectors cancel and so slow the enemy down.
  float m = Length2D(S.x, S.z);
  if (m > 1.0f) {
    S = CKVector3{S.x / m, 0.0f, S.z / m};
    m = 1.0f;
  }

  // 8. Path control.
  if (follower != nullptr) {
    const bool aZero = IsZero(A);
    // The path is kept up when the target bit is missing, during a crossing, on request, or when
    // an obstacle has cut the drive below half while the goal is still far.
    if ((status & kStatusTarget) == 0 || (status & kStatusCrossing) != 0 ||
        (m < 0.5f && !aZero && dist > m_fReplanDistance) || replan == 1) {
      follower->SetTarget(destination);
      follower->Follow(P);
    } else if (aZero) {
      follower->SetTarget(P);
      if (follower->m_u8RequestSlot != CKPathFindingCpnt::kNoSlot) follower->Stop();
    }
  }

  // 9-10. Speed, acceleration, turn rate and direction by mode.
  const float v = std::sqrt(V.x * V.x + V.y * V.y + V.z * V.z);
  const CKVector3 Sn = m > 0.0f ? CKVector3{S.x / m, 0.0f, S.z / m} : CKVector3{0.0f, 0.0f, 0.0f};
  float wanted = HeadingOf(Sn);
  float delta = std::fabs(wanted - H);
  // Takes the shorter way round, so 6.0 becomes about 0.28 and a small turn across angle 0 does
  // not count as a sharp one.
  if (delta > kPi) delta = kMoveTwoPi - delta;

  // kAlong moves where the body points and so curves through turns, kSteered moves along the
  // steering vector while the body turns on its own, and kStart is the same from a standstill.
  enum class Branch { kAlong, kSteered, kStart };
  float s = 0.0f, a = 0.0f, t = 0.0f;
  Branch branch = Branch::kSteered;
  // The margin keeps an enemy that has settled at exactly walking or slow speed in that speed's
  // own band. With a walk speed of 2, a velocity of 2.03 is still handled as walking.
  const float walkMargin = m_fWalkSpeed + kSpeedMargin;
  const float slowMargin = m_fSlowSpeed + kSpeedMargin;
  if (mode == 2) {
    s = m > m_fWalkDrive ? (dist > m_fRunDistance ? m_fRunSpeed : m_fWalkSpeed) : (m > m_fMinimumDrive ? m_fSlowSpeed : 0.0f);
    if (v > walkMargin) {
      if (delta > m_fTurnSlowdownAngle) s = m_fSlowSpeed;
      a = m_fRunAcceleration, t = m_fRunTurnRate, branch = Branch::kAlong;
    } else if (v > slowMargin) {
      if (delta > m_fTurnSlowdownAngle) s = m_fSlowSpeed;
      a = m_fWalkAcceleration, t = m_fWalkTurnRate, branch = Branch::kAlong;
    } else if (v <= 0.0f) {
      a = m_fRunAcceleration, t = m_fRunTurnRate, branch = Branch::kStart;
    } else {
      // A sharp turn holds back only the run speed here; walking speed is left as chosen.
      if (delta > m_fStartTurnAngle && s == m_fRunSpeed) s = m_fSlowSpeed;
      a = m_fRunAcceleration, t = m_fRunTurnRate, branch = Branch::kSteered;
    }
  } else if (mode == 1) {
    s = m > m_fWalkDrive ? m_fWalkSpeed : (m > m_fMinimumDrive ? m_fSlowSpeed : 0.0f);
    if (v > slowMargin) {  // also above walk + margin: that column is not tested in this mode
      if (delta > m_fTurnSlowdownAngle) s = m_fSlowSpeed;
      a = m_fWalkAcceleration, t = m_fWalkTurnRate, branch = Branch::kAlong;
    } else if (v <= 0.0f) {
      a = m_fSlowAcceleration, t = m_fSlowTurnRate, branch = Branch::kStart;
    } else {
      if (delta > m_fStartTurnAngle && s == m_fWalkSpeed) s = m_fSlowSpeed;
      a = m_fSlowAcceleration, t = m_fSlowTurnRate, branch = Branch::kSteered;
    }
  } else {  // mode 0, and mode 3 (both home bits) behaves as mode 0
    s = m > m_fMinimumDrive ? m_fSlowSpeed : 0.0f;
    a = m_fSlowAcceleration, t = m_fSlowTurnRate;
    branch = v <= 0.0f ? Branch::kStart : Branch::kSteered;
  }

  CKVector3 Dm{0.0f, 0.0f, 0.0f};
  switch (branch) {
    case Branch::kAlong:
      Dm = CKVector3{std::sin(H), 0.0f, std::cos(H)};
      // The animation follows the speed actually reached, not the wanted one, so an enemy told to
      // run shows the walk until it has accelerated.
      m_u32LocomotionState = v > m_fWalkSpeed ? kRun : kWalk;
      break;
    case Branch::kSteered: {
      Dm = Sn;
      // Saved before wanted may be replaced by the facing, because the strafe direction compares
      // the movement, not the facing, with the body.
      const float movement = wanted;
      if (!facingFree && dist <= R) wanted = HeadingOf(facing);
      m_u32LocomotionState = LocomotionDirection(movement, H);
      break;
    }
    case Branch::kStart:
      Dm = Sn;
      if (!facingFree) wanted = HeadingOf(facing);
      m_u32LocomotionState = kStart;
      break;
  }

  // 11. Turn the shorter way at the turn rate.
  if (wanted - H == 0.0f) {
    // Standing is shown only once the turn is finished; until then the state chosen by the branch
    // stays.
    if (m < m_fMinimumDrive) m_u32LocomotionState = kStanding;
  } else {
    bool reached = false;
    H = TurnTowards(H, wanted, t * dt, &reached);
    if (reached && m < m_fMinimumDrive) m_u32LocomotionState = kStanding;
  }
  H = WrapHeading(H);

  // 12. Translation: the ramp restarts from 0 when the velocity points away.
  float u = 0.0f;
  // No drive at all stops the enemy at once. With a drive but a wanted speed of 0, a moving enemy
  // goes through the ramp and brakes instead.
  if (m <= 0.0f || (s == 0.0f && IsZero(V))) {
    V = CKVector3{0.0f, 0.0f, 0.0f};
  } else {
    const float vl = std::sqrt(V.x * V.x + V.y * V.y + V.z * V.z);
    const float along = vl > 0.0f ? (V.x * Dm.x + V.y * Dm.y + V.z * Dm.z) / vl : 0.0f;
    // All three ramp fields are set each time because the previous values may come from another
    // enemy. Only the sign of the projection matters: turning back from a speed of 3 starts at 0
    // instead of carrying the 3 into the new direction.
    m_SpeedRamp.m_fValue = along > 0.0f ? v : 0.0f;
    m_SpeedRamp.m_fRate = a;
    m_SpeedRamp.m_fTarget = s;
    u = m_SpeedRamp.Step(dt);
    P.x += Dm.x * u * dt;
    // Dm has no vertical part in any branch, so the height is unchanged here.
    P.y += Dm.y * u * dt;
    P.z += Dm.z * u * dt;
    V = CKVector3{Dm.x * u, Dm.y * u, Dm.z * u};
  }

  // 13.
  UpdateAnimationRate(u, state ? state->m_fFlightLength : 0.0f);
}
