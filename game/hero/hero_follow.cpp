// Follower movement: a hero that does not lead itself walks to its formation
// slot (or to a point it was sent to) over the path-finding graph. The path
// finder gives the next waypoint; the steering turns it into the wanted
// direction and target speed the walk state carries out; transitions are
// jumped or crossed with help (the hero is placed on the far side when it
// cannot get there); other heroes are kept clear of; a hero pushed off its
// path is put back onto it. The per-frame confinement keeps a follower's
// move on the walkable cells.

#include <algorithm>
#include <cmath>

#include "core/runtime/clock.h"
#include "game/common/game_utils.h"
#include "game/hero/grp_hero.h"
#include "game/hero/hero_internal.h"
#include "game/hero/hk_hero.h"
#include "physics/collision/collision_object.h"
#include "physics/collision/query_records.h"
#include "physics/collision/srv_collision.h"
#include "physics/navigation/cell_grid.h"
#include "physics/navigation/srv_path_finding.h"
#include "render/sg_movable.h"

using heroimpl::GameTimeOf;
using namespace heroflag;
using heroimpl::kFollowFailed;
using heroimpl::kFollowWaypoint;
using heroimpl::kFollowStraight;
using heroimpl::kFollowTransition;
using heroimpl::kFollowTarget;
using game::Add;
using game::Dot;
using game::Scale;
using game::Sub;

namespace {

// Lets a hero be off the cells without being brought back: it may idle there, and unforced resyncs
// skip it.
constexpr std::uint32_t kW1FreeOfCells = 1u << 16;
// Set whenever ConfineToWalkable does not apply. The next confined frame then first checks whether
// the hero's own position is back on the graph, before it corrects the move.
constexpr std::uint32_t kW1OffCells = 1u << 17;
// Like kW4Regroup, makes the confinement apply to a leader.
constexpr std::uint32_t kW1RegroupPath = 1u << 29;
constexpr std::uint32_t kW2Drowning = 1u << 15;
// One of the bits in kW4FrameBits. A hero pushed this frame does not idle in FollowLeader but
// steers again.
constexpr std::uint32_t kW4Pushed = 1u << 5;
constexpr std::uint32_t kHeroKind = 13890;

// A missing clock counts as a frame of zero length, so callers have to guard any division by the
// result.
float FrameLength(CKClock* frame) { return frame ? frame->GetFrameLength() : 0.0f; }

// Compares each axis on its own, for unit vectors. A facing of (1, 0, 0) matches directions up to
// about 1.1 degrees away, where z reaches 0.02.
bool FacesWithin(const CKVector3& facing, const CKVector3& direction) {
  return std::fabs(facing.x - direction.x) <= 0.02f && std::fabs(facing.y - direction.y) <= 0.02f &&
         std::fabs(facing.z - direction.z) <= 0.02f;
}

bool SamePoint(const CKVector3& a, const CKVector3& b) { return !game::Vec3NotEqual(a, b); }

// A service without nodes is treated like no service, so callers need just one null test before
// using the graph.
CKSrvPathFinding* Graph() {
  CKSrvPathFinding* service = CKSrvPathFinding::Get();
  return service && service->GetNodeCount() > 0 ? service : nullptr;
}

}  // namespace

// ---------------------------------------------------------------- following

void CKHkHero::FollowLeader(CKClock* frame) {
  CKHkHero* leader = GetLeaderHero();
  if (leader == nullptr || leader == this || m_team == nullptr) return;
  const CKVector3 away = Sub(m_position, leader->m_position);
  const CKVector3 dir = game::HorizontalDirection(away);
  const float dist = game::HorizontalLength(away);
  // True on the walkable cells, or off them with leave to be there.
  const bool free = (m_u32W[1] & kW1OffCells) == 0 || (m_u32W[1] & kW1FreeOfCells) != 0;
  const bool near = dist < Tuning(TuningValue::FollowerNear);
  const bool far = dist > Tuning(TuningValue::FollowerFar);
  const bool still = m_speed == 0.0f;
  const float halfFront = static_cast<float>(m_team->m_u16FrontAngle) * 0.5f * game::kRadiansPerDegree;
  // The front angle is split evenly to both sides of the leader's heading. Wrapping keeps the
  // comparison right across the half turn: headings of 170 and -170 degrees differ by 20, not 340.
  const bool outside = std::fabs(game::WrapAnglePi(leader->m_heading - AngleXZFromX(&dir))) > halfFront;
  // A standing follower may stay put near the leader if it is beyond FollowerFar or outside the
  // leader's front. One that stands close in front of the leader fails this and has to move to its
  // slot.
  if (free && (m_u32W[0] & kW0TouchedKind3) == 0 && (m_u32W[4] & kW4Pushed) == 0 && still && near && (far || outside)) {
    m_followTarget = m_position;
    m_followDirection = m_facing;
    m_followStatus = 0;
    return;
  }
  float speed = 0.0f;
  // The leader's own speed goes with the slot, so a follower already in place keeps pace. Without
  // a slot the target is the hero's own position at speed 0, which brings it to a halt.
  if (const CKFormationSlot* slot = m_team->AssignFormationSlot(this)) {
    m_followTarget = slot->m_vPosition;
    speed = leader->m_speed;
  } else {
    m_followTarget = m_position;
  }
  m_followDirection = m_facing;
  GoToPoint(frame, m_followTarget, m_followDirection, speed, false);
}

// Planning has to come first, since it fills the path point, goal and status that the other two
// steps read; the resync may then move the hero before it is steered. Without a waypoint the hero
// keeps its facing and is given speed 0. The result is true only when the last leg was planned and
// the hero stands there facing `direction`.
bool CKHkHero::GoToPoint(CKClock* frame, const CKVector3& target, const CKVector3& direction, float speed,
                         bool bandSpeed) {
  const bool planned = PlanPathStep(frame, target, &m_pathPoint, &m_pathGoal);
  ResyncOnNavGraph(frame, false);
  const bool steered = (m_followStatus & kFollowWaypoint)
                           ? SteerToPathPoint(frame, m_pathPoint, m_pathGoal, direction, speed, bandSpeed)
                           : SteerToPathPoint(frame, m_pathPoint, m_pathGoal, m_facing, 0.0f, bandSpeed);
  return planned && steered;
}

// Differs from GoToPoint in ending exactly on the goal. A failed plan is handed on to the
// steering, so that the hero cannot count as arrived at a goal left over from an earlier plan.
bool CKHkHero::GoToPointExact(CKClock* frame, const CKVector3& target, const CKVector3& direction, bool walkSpeed,
                              bool runSpeed, bool resync) {
  const bool planned = PlanPathStep(frame, target, &m_pathPoint, &m_pathGoal);
  if (resync) ResyncOnNavGraph(frame, false);
  const bool steered = SteerToPointExact(frame, m_pathPoint, m_pathGoal, direction, !planned, walkSpeed, runSpeed);
  return planned && steered;
}

// Leaves both outputs untouched when the path finder gives no waypoint and no other hero blocks
// the way. It returns true on the last leg, and also when another hero is in the way and the hero
// is told to wait where it is.
bool CKHkHero::PlanPathStep(CKClock* frame, const CKVector3& target, CKVector3* pathPoint, CKVector3* goal) {
  const float now = GameTimeOf(frame);
  // 1. The mover of this frame: an airborne hero crosses only the jump passages it still has jumps for.
  m_pathFinder.m_CurrentMover = m_pathFinder.m_PlanningMover;
  if (IsAirborne()) {
    // Counts the jumps that follow the current one in the chain, where 255 marks its end. The
    // bound of 255 ends the loop even if the chain never does.
    std::uint32_t left = 0;
    if (m_jumpIndex != 255)
      for (std::uint8_t j = NextJumpIndex(m_jumpIndex); j != 255 && left < 255; j = NextJumpIndex(j)) ++left;
    std::uint32_t mask = m_pathFinder.m_CurrentMover.GetClassMask();
    // With one jump left, bits 8 and 4 are cleared and 2 stays; with none left all three go; with
    // three or more the mask is unchanged.
    if (left < 3) mask &= ~8u;
    if (left < 2) mask &= ~4u;
    if (left < 1) mask &= ~2u;
    m_pathFinder.m_CurrentMover.SetClassMask(mask);
  }
  // 2. One path step.
  m_pathFinder.SetTarget(target);
  const std::uint32_t status = m_pathFinder.Follow(m_position);
  // Both this and the next line compare the new status with last frame's, so they have to run
  // before m_followStatus is overwritten. The time is taken on entering a transition and limits
  // how long the crossing may last.
  if ((status & kFollowTransition) && (m_followStatus & kFollowTransition) == 0) m_transitionSince = now;
  // A transition that gives way to a straight path forces the hero back onto the graph. With the
  // callers here, m_pathPoint still holds the previous waypoint at this moment.
  if ((status & kFollowStraight) && (m_followStatus & kFollowTransition)) ResyncOnNavGraph(frame, true);
  m_followStatus = status;
  // 3. The waypoint and the goal.
  if (status & kFollowWaypoint) {
    *pathPoint = m_pathFinder.GetWaypoint();
    // The path finder may have planned to another point than the one asked for; the goal is then
    // that point, brought to ground height.
    if (SamePoint(m_pathFinder.m_PlannedTarget.m_vPoint, target))
      *goal = target;
    else
      GroundHeightAtNavPoint(m_pathFinder.m_PlannedTarget, goal);
    // On the last leg the hero steers for the goal itself.
    if (status & kFollowTarget) *pathPoint = *goal;
  }
  // 4-6. Crossing a transition.
  if (status & kFollowTransition) {
    const std::uint32_t step = m_pathFinder.ClassifyNextStep(m_groundProbe);
    // A zero vector stands for "no landing point yet", so the point is worked out once and kept
    // for the rest of the crossing.
    const bool zeroLanding = game::IsZero(m_landingPoint);
    if (step == 1) {
      if (zeroLanding) m_landingPoint = m_position;
    } else if (step == 2 || step == 4 || step == 8 || step == 16 || step == 32) {
      // On the ground, steps 2, 4 and 8 all start a jump. In the air, 4 and 8 jump again as soon
      // as the hero stops rising, while 2 does not.
      if ((step == 2 || step == 4 || step == 8) && (!IsAirborne() || (step != 2 && m_verticalSpeed <= 0.0f)))
        TakeOff(frame, true);
      if (game::IsZero(m_landingPoint)) {
        CKPFPosition landing;
        landing.m_vPoint = m_pathFinder.GetWaypoint();
        landing.m_u16Node = m_pathFinder.m_u16NextNode;
        const float waypointY = landing.m_vPoint.y;
        // Works on a copy, so that looking for the far side's ground leaves the hero's own contact
        // alone.
        CKGroundContact contact = m_ground;
        if (CKSrvPathFinding* service = Graph()) {
          if (landing.m_u16Node == CKPFPosition::kNoNode) service->LocateNode(&landing);
          const CKPFGraphNode* node = service->GetNode(landing.m_u16Node);
          game::SnapPFPositionToGround(&contact, &landing);
          // Ground found above the top of the node's box does not belong to that node. If the box
          // ends at 5 and the snap gives 8, the waypoint's own height is used again.
          if (node && landing.m_vPoint.y > node->GetBox().max.y) landing.m_vPoint.y = waypointY;
        }
        m_landingPoint = landing.m_vPoint;
      }
    }
    HelpAcrossTransition(now, step);
  } else {
    // Forgets the landing point, so that the next transition works out its own.
    m_landingPoint = CKVector3{0.0f, 0.0f, 0.0f};
  }
  // 7. Clear of the other heroes' goals and bodies.
  if ((m_u32W[1] & kW1Steered) == 0 && (status & kFollowTransition) == 0 && m_team) {
    const float spacing = Tuning(static_cast<TuningValue>(37));
    const float radius = Tuning(TuningValue::Radius);
    bool blocked = false;
    const std::uint8_t count = m_team->GetHeroCount();
    for (std::uint8_t i = 0; i < count && !blocked; ++i) {
      const CKHkHero* other = m_team->GetHero(i);
      if (other == nullptr || other == this) continue;
      const CKVector3 g = Sub(other->m_pathGoal, *pathPoint);
      const CKVector3 b = Sub(other->m_position, *pathPoint);
      const float reach = other->Tuning(TuningValue::Radius) + radius;
      // Tests squares along x and z, not circles: with a reach of 1, an offset of (0.9, 0.9)
      // blocks although the distance is about 1.27. Height plays no part.
      blocked = (std::fabs(g.x) < spacing && std::fabs(g.z) < spacing) || (std::fabs(b.x) < reach && std::fabs(b.z) < reach);
    }
    // Making its own position both waypoint and goal gives the steering a distance of zero, so the
    // hero slows and waits until the way clears.
    if (blocked) {
      *pathPoint = *goal = m_position;
      return true;
    }
  }
  return (status & kFollowWaypoint) && (status & kFollowTarget);
}

// Puts the hero on the landing point when it can no longer get there by itself, judged by the kind
// of step, or when the crossing has taken too long. Steps on the last leg are left alone.
void CKHkHero::HelpAcrossTransition(float now, std::uint32_t step) {
  if ((m_followStatus & kFollowTarget) != 0 || game::IsZero(m_landingPoint)) return;
  const bool waited = now - m_transitionSince > Tuning(static_cast<TuningValue>(43));
  const bool below = m_landingPoint.y > m_position.y;
  bool place = false;
  if (step == 1 || step == 32) {
    if (IsAirborne()) {
      // In the air, the hero has dropped too far below the landing point to reach it.
      place = m_landingPoint.y - m_position.y > Tuning(TuningValue::LandingPlaceDepth);
    } else if (m_u32W[2] & kW2WallHeadOn) {
      // On the ground, a wall met head on counts only if the hero is not facing the landing point.
      place = !FacesWithin(m_facing, game::HorizontalDirection(Sub(m_landingPoint, m_position)));
    }
  } else if (step == 2 || step == 4 || step == 8) {
    // The jump has failed: the hero no longer rises and is still lower than the landing point.
    place = m_verticalSpeed <= 0.0f && (m_u32W[0] & kW0TookOff) == 0 && below;
  } else if (step == 16) {
    place = below;
  }
  if (!place) place = waited;
  // When Relocate returns false the wait starts over, so the time limit does not trigger another
  // attempt on each frame.
  if (place && !Relocate(m_landingPoint, m_facing, false, true, -1, false)) m_transitionSince = now;
}

// Distance is measured to the goal but direction to the next waypoint, so the hero slows for the
// end of the path and not at each corner. Returns true once it stands still near the goal and
// faces `direction`.
bool CKHkHero::SteerToPathPoint(CKClock* frame, const CKVector3& pathPoint, const CKVector3& goal,
                                const CKVector3& direction, float speed, bool bandSpeed) {
  const float g = game::HorizontalLength(Sub(goal, m_position));
  const CKVector3 d = game::HorizontalDirection(Sub(pathPoint, m_position));
  // A speed this high is meant to fall into the top band. The index is still checked against the
  // band count, and without a band the top speed b is 0.
  const std::uint8_t fastest = ClassifySpeed(1000.0f);
  const CKHeroSpeedBand* band = m_speedBands && fastest < CountSpeedBands() ? &m_speedBands[fastest] : nullptr;
  float b = band ? band->m_afTargetSpeeds[0] : 0.0f;
  // The band's own speed replaces its first target speed for a hero that was not drawn, or one
  // crossing a transition that has not failed.
  if (band && (!WasNodeDrawn() || ((m_followStatus & kFollowTransition) && (m_followStatus & kFollowFailed) == 0)))
    b = band->m_fBandSpeed;
  float c = bandSpeed || IsAirborne() ? b : speed;
  const float stop = Tuning(TuningValue::FollowerStop);
  const float length = FrameLength(frame);
  const float slowest = Tuning(static_cast<TuningValue>(31));
  bool arrived = false;
  if (g < stop && (c == 0.0f || m_speed == 0.0f) && !IsAirborne()) {
    m_targetSpeed = 0.0f;
    // The hero turns to the wanted direction only after it has stopped; until then it brakes along
    // its facing.
    m_wantedDirection = m_speed != 0.0f ? m_facing : direction;
    arrived = true;
  } else if (g < stop) {
    // The waypoint lies behind, so the hero has run past it. It slows instead of turning round, by
    // the speed that makes up the gap in one frame: with c = 5, g = 0.1 and a frame of 0.05 the
    // target is 5 - 2 = 3, but never below `slowest`.
    if (Dot(d, m_facing) < 0.0f) {
      // A zero frame length keeps the target speed.
      m_targetSpeed = length > 0.0f ? std::max(slowest, c - g / length) : c;
      m_wantedDirection = m_facing;
    } else if (g < stop * 0.5f) {
      // Nearly in place: easing off while holding the facing avoids turning after a direction that
      // swings quickly at such short range.
      m_targetSpeed = std::max(slowest, c - Tuning(static_cast<TuningValue>(30)));
      m_wantedDirection = m_facing;
    } else {
      m_targetSpeed = c;
      m_wantedDirection = d;
    }
  } else {
    // Catching up: C = -1 skips the division.
    if (c != -1.0f) {
      // The distance f over which the extra speed fades out shrinks as c grows. If the tuning
      // value were 12 and c = 3, f would be 3; with b = 7 and g = 1.5, half the gap of 4 is added
      // and c becomes 5. From f outwards the hero gets the full b.
      const float f = Tuning(static_cast<TuningValue>(32)) / (c + 1.0f);
      if (f > 0.0f) c += std::max(b - c, 0.0f) * std::min(g, f) / f;
    }
    m_targetSpeed = std::min(b, c);
    m_wantedDirection = d;
  }
  AvoidHero(frame);
  return arrived && m_speed == 0.0f && FacesWithin(m_facing, direction);
}

// Covers the last stretch with a direct push, so the hero ends on the goal and not merely near it.
// Without speed bands m_targetSpeed keeps its old value until the goal is close.
bool CKHkHero::SteerToPointExact(CKClock* frame, const CKVector3& pathPoint, const CKVector3& goal,
                                 const CKVector3& direction, bool planningFailed, bool walkSpeed, bool runSpeed) {
  const CKVector3 toGoal = Sub(goal, m_position);
  const float g = game::HorizontalLength(toGoal);
  const CKVector3 d = game::HorizontalDirection(Sub(pathPoint, m_position));
  bool arrived = false;
  if (g < Tuning(static_cast<TuningValue>(28)) && !planningFailed) {
    m_targetSpeed = 0.0f;
    // The rest of the way goes in as a push for the move, horizontal only. AvoidHero below may
    // replace it when another hero is touched.
    m_pushMoves[1] = CKVector3{toGoal.x, 0.0f, toGoal.z};
    if (m_speed == 0.0f) m_wantedDirection = direction;
    arrived = true;
  } else {
    const std::uint8_t fastest = ClassifySpeed(1000.0f);
    const CKHeroSpeedBand* band = m_speedBands && fastest < CountSpeedBands() ? &m_speedBands[fastest] : nullptr;
    // Creeps only on the final leg; a corner of the path that happens to lie near the goal does
    // not slow the hero.
    if (g < Tuning(static_cast<TuningValue>(29)) && SamePoint(pathPoint, goal)) {
      m_targetSpeed = Tuning(static_cast<TuningValue>(31));
    } else if (band) {
      const bool crossing = (m_followStatus & kFollowTransition) != 0;
      // walkSpeed wins over everything else. Otherwise a crossing, runSpeed or an undrawn hero
      // selects the band's own speed.
      m_targetSpeed = walkSpeed || (!crossing && !runSpeed && WasNodeDrawn()) ? band->m_afTargetSpeeds[0] : band->m_fBandSpeed;
    }
    m_wantedDirection = d;
  }
  AvoidHero(frame);
  // g was measured before the push took effect, so arrival is reported on a later call, once the
  // hero really is within 0.01.
  return arrived && m_speed == 0.0f && g < 0.01f && FacesWithin(m_facing, direction);
}

// Sidesteps a touched hero with a push at right angles to that hero's movement. The push
// overwrites m_pushMoves[1], which is why the steering methods call this last.
void CKHkHero::AvoidHero(CKClock* frame) {
  if ((m_u32W[0] & kW0TouchedKind3) == 0 || m_touchedObject == nullptr || !m_touchedObject->IsKindOf(kHeroKind)) return;
  const CKHkHero* other = static_cast<const CKHkHero*>(m_touchedObject);
  const CKVector3 away = game::HorizontalDirection(Sub(m_position, other->m_position));
  CKVector3 v = other->m_frameMove;
  // A hero that stands still gives no direction, so the sidestep is taken from this hero's own
  // move when it is held up, or else from its facing.
  if (game::IsZero(v)) v = (m_u32W[0] & kW0TouchingWall) || (m_u32W[1] & kW1Confined) ? m_frameMove : m_facing;
  // The length has to be read before v is normalized below. The cap keeps the sidestep within what
  // the catch-up speed covers in one frame.
  const float s = std::min(game::Length(v), FrameLength(frame) * Tuning(TuningValue::NodeCatchUpSpeed));
  // A quarter turn in the ground plane: (1, 0, 0) becomes (0, 0, 1). If that side leads towards
  // the other hero, the push is reversed below.
  v = game::Normalized(CKVector3{-v.z, 0.0f, v.x});
  CKVector3 push = Scale(v, s);
  if (Dot(v, away) <= 0.0f) push = Scale(push, -1.0f);
  m_pushMoves[1] = push;
}

// Puts the hero back on its path at m_pathPoint. Unforced, it acts only after a contact that drove
// the hero backwards; forced, it skips those tests but still needs a walkable point.
void CKHkHero::ResyncOnNavGraph(CKClock* frame, bool force) {
  if (!force) {
    if ((m_u32W[1] & (kW1FreeOfCells | kW1NodeLags)) || (m_u32W[0] & (kW0TouchedKind1 | kW0TouchedKind3)) == 0 ||
        (m_followStatus & kFollowWaypoint) == 0)
      return;
    const CKVector3 a = game::HorizontalDirection(m_frameMove), b = game::HorizontalDirection(m_pushMoves[0]);
    // -0.7071 is the cosine of 135 degrees, so the move or the push has to point well back against
    // the facing. A zero vector gives 0 and does not count.
    if (Dot(a, m_facing) > -0.7071f && Dot(b, m_facing) > -0.7071f) return;
  }
  CKPFPosition point;
  point.m_vPoint = m_pathPoint;
  point.m_u16Node = m_pathFinder.m_Position.m_u16Node;
  if (!LocateWalkable(&point, m_pathFinder.m_CurrentMover, false)) return;
  CKVector3 p;
  GroundHeightAtNavPoint(point, &p);
  const CKVector3 dir = game::HorizontalDirection(Sub(p, m_position));
  // The hero is already at the point horizontally, so there is neither a move to make nor a
  // direction to face.
  if (game::IsZero(dir)) return;
  Relocate(p, dir, false, false, -1, false);
  if ((m_u32W[1] & kW1Held) == 0 && m_pNode && m_pNode->IsKindOf(CSGMovable::kTypeId)) {
    // Taken after Relocate, so that it holds the gap between the node, as it stands now, and the
    // hero's new position. A gap longer than the tuned limit also starts a jump.
    m_nodeOffset = Sub(*static_cast<const CSGMovable*>(m_pNode)->GetWorldPosition(), m_position);
    m_u32W[1] |= kW1NodeLags;
    const float jump = Tuning(static_cast<TuningValue>(72));
    if (Dot(m_nodeOffset, m_nodeOffset) > jump * jump) TakeOff(frame, true);
  }
}

// Heads straight for a point without asking the path finder. Returns true on arrival, and at once
// for speed 0.
bool CKHkHero::MoveStraightTo(CKClock* frame, const CKVector3& point, float speed) {
  m_speed = m_targetSpeed = speed;
  if (speed == 0.0f) return true;
  const CKVector3 toPoint = Sub(point, m_position);
  const CKVector3 flat = game::HorizontalDirection(toPoint);
  // With the point straight above or below there is no horizontal direction, so facing and heading
  // stay as they are.
  if (!game::IsZero(flat)) {
    m_facing = m_wantedDirection = flat;
    m_heading = AngleXZFromX(&m_facing);
  }
  const CKVector3 left = Sub(m_followTarget, m_position);
  const float reach = FrameLength(frame) * speed;
  // Close enough to be covered within this frame: at speed 4 and a frame of 0.05 that is 0.2. The
  // hero is then placed on the point, so it cannot run past.
  if (left.x * left.x + left.z * left.z <= reach * reach) {
    Relocate(point, m_facing, false, true, -1, false);
    m_targetSpeed = 0.0f;
    return true;
  }
  // The push is the vertical share of the speed: at speed 5 with (3, 4, 0) still to go, it is 4.
  const float length = game::Length(toPoint);
  // A zero length skips the division.
  if ((m_u32W[2] & kW2NoCollision) && length > 0.0f) m_pushMoves[1].y = speed * toPoint.y / length;
  return false;
}

// ---------------------------------------------------------------- walkable cells

void CKHkHero::ConfineToWalkable(CKClock* frame, CKVector3* frameMove, CKVector3* target) {
  m_u32W[1] &= ~kW1Confined;
  const bool leader = IsLeader();
  CKSrvPathFinding* service = Graph();
  // Cases in which the cells do not bind the hero. The path finder is restarted from the move's
  // target so that it keeps up with the hero, and the hero is marked as off the cells.
  if ((m_u32W[0] & kW0CarryMoves) || (m_u32W[4] & kW4LeftLedgeInAir) ||
      (leader && (m_u32W[4] & kW4Regroup) == 0 && (m_u32W[1] & kW1RegroupPath) == 0) ||
      (!leader && ((m_u32W[2] & kW2Drowning) || (m_u32W[4] & kW4FollowerStopped))) || (m_u32W[2] & kW2OnLedge) ||
      service == nullptr) {
    m_pathFinder.StartFrom(*target);
    m_u32W[1] |= kW1OffCells;
    return;
  }
  // A crossing leaves the cells on purpose, so the move is passed through unchanged.
  if (m_followStatus & kFollowTransition) {
    m_u32W[1] &= ~kW1OffCells;
    return;
  }
  const CKPFPosition& own = m_pathFinder.m_Position;
  // The hero was off the cells and its own position is still not valid, so it has to get back
  // before correcting a move makes sense.
  if ((m_u32W[1] & kW1OffCells) && (!service->IsInsideNode(&own) || !service->IsWalkable(own, m_pathFinder.m_CurrentMover))) {
    bool replace = false;
    if ((m_u32W[0] & kW0TouchingWall) && (m_u32W[0] & kW0MovementLocked) == 0 && (m_u32W[2] & kW2MoveStopped) == 0 &&
        (m_u32W[3] & kW3StoppedAfterFall) == 0 && Tuning(TuningByte::CanJump)) {
      CKSrvCollision* collision = CKSrvCollision::Get();
      CKSweepHit hit, stop;
      CKCollisionRay ray;
      // Sweeps the last move again from a raised origin, to see whether the way is free above a
      // low obstacle.
      ray.m_vOrigin = CKVector3{m_position.x, m_position.y + Tuning(static_cast<TuningValue>(40)), m_position.z};
      ray.m_vMotion = m_lastFrameMove;
      const CKCollisionFilter filter{1, 8};
      // Without a collision service the way counts as free.
      const std::int32_t found =
          collision ? collision->SweepCylinder(&ray, Tuning(TuningValue::Radius), m_height, &hit, &stop, &filter, true)
                    : kSweepFree;
      if (found == kSweepFree) {
        if (!IsAirborne()) TakeOff(frame, true);
        return;
      }
      // The obstacle faces the wanted direction to within 45 degrees, or something of kind 3 is in
      // the way. Otherwise the move goes on unconfined.
      replace = (Dot(hit.m_vNormal, m_wantedDirection) <= -0.7071f && (m_u32W[1] & kW1FreeOfCells) == 0) ||
                (m_u32W[0] & kW0TouchedKind3);
      if (!replace) return;
    } else {
      // A hero free to move is left alone if it has no node or its waypoint lies higher; otherwise
      // it is put at the waypoint.
      if ((m_u32W[0] & kW0MovementLocked) == 0 && (m_u32W[2] & kW2MoveStopped) == 0 &&
          (m_u32W[3] & kW3StoppedAfterFall) == 0 && (own.m_u16Node == CKPFPosition::kNoNode || m_pathPoint.y > m_position.y))
        return;
      replace = true;
    }
    // Without a waypoint there is nowhere to put the hero, and the move is corrected below
    // instead.
    if (replace && (m_followStatus & kFollowWaypoint)) {
      Relocate(m_pathPoint, m_facing, (m_u32W[1] & kW1Steered) != 0, true, -1, false);
      return;
    }
  }
  // 5. The target onto the graph.
  CKPFPosition placed;
  placed.m_vPoint = *target;
  placed.m_u16Node = own.m_u16Node;
  if (placed.m_u16Node == CKPFPosition::kNoNode) placed = service->NearestNodePoint(placed);
  // NearestNodePoint may have changed the point as well; only its node is wanted here.
  placed.m_vPoint = *target;
  const std::uint16_t before = placed.m_u16Node;
  service->LocateNode(&placed);
  // A move may change nodes only over a transition the hero can simply walk through. Otherwise it
  // is held to the node it started in.
  if (placed.m_u16Node != before && !CanCrossTransition(before, placed.m_u16Node)) placed.m_u16Node = before;
  const CKPFMover& mover = m_pathFinder.m_CurrentMover;
  if (service->IsWalkable(placed, mover)) {
    // Already on a walkable cell inside the node: the move stands as it is.
    if (service->IsInsideNode(&placed)) {
      m_u32W[1] &= ~kW1OffCells;
      return;
    }
  } else if (CKPFGraphNode* node = service->GetNode(placed.m_u16Node)) {
    // Costs and mask have to be set for this mover before the search, because they decide which
    // cells count as free.
    SetCellCostsForMover(mover.GetKinds());
    node->m_Grid.SetMask((mover.m_u32Flags & CKPFMover::kObstaclesBlock) == 0);
    CKVector3 free;
    // If no free cell is found, x and z stay those of the target.
    if (node->m_Grid.FindNearestFreePoint(placed.m_vPoint, &free, mover.m_fRadius)) {
      placed.m_vPoint.x = free.x;
      placed.m_vPoint.z = free.z;
    }
  }
  // 6. The move corrected onto the cells.
  m_u32W[1] |= kW1Confined;
  CKVector3 p;
  GroundHeightAtNavPoint(placed, &p);
  CKPFPosition ground;
  ground.m_vPoint = p;
  ground.m_u16Node = placed.m_u16Node;
  // In the air or in water the height is pulled to the ground only where the ground point is
  // walkable; a walking hero always takes the ground height.
  if (IsAirborne() || (m_u32W[2] & kW2Swimming)) {
    if (service->IsWalkable(ground, mover)) placed.m_vPoint.y = p.y;
  } else {
    placed.m_vPoint.y = p.y;
  }
  *target = placed.m_vPoint;
  *frameMove = Sub(*target, m_position);
  m_u32W[1] &= ~kW1OffCells;
}

// Tests a point against the graph for `mover`. The node in `position` may be changed even when the
// result is false, for example when sameNodeOnly rejects the node just found.
bool CKHkHero::LocateWalkable(CKPFPosition* position, const CKPFMover& mover, bool sameNodeOnly) {
  CKSrvPathFinding* service = Graph();
  if (service == nullptr) return false;
  const std::uint16_t before = position->m_u16Node;
  if (!service->LocateNode(position)) return false;
  if (sameNodeOnly && position->m_u16Node != before) return false;
  const CKPFGraphNode* node = service->GetNode(position->m_u16Node);
  if (node == nullptr) return false;
  const CKBox& box = node->GetBox();
  const CKVector3& p = position->m_vPoint;
  if (p.x < box.min.x || p.x > box.max.x || p.z < box.min.z || p.z > box.max.z || p.y < box.min.y || p.y > box.max.y)
    return false;
  return service->IsWalkable(*position, mover);
}

// Accepts a point only with walkable cells and permitted ground, and moves its height to the
// ground or the water surface. `raised` tells the caller that the water set the height.
bool CKHkHero::ValidateNavPoint(CKGroundContact* contact, CKPFPosition* position, const CKPFMover& mover,
                                bool sameNodeOnly, bool* raised) {
  if (raised) *raised = false;
  if (Graph() == nullptr) {
    // A level without a path graph: the ground below the point alone.
    CKGroundProbe probe = m_groundProbe;
    probe.m_fNearHeight = probe.m_fFarHeight = Tuning(TuningValue::StepTolerance);
    CKVector3 point = position->m_vPoint;
    if (!game::FindGroundBelow(contact, &point, &probe)) return false;
    position->m_vPoint.y = point.y + 0.01f;
    return true;
  }
  if (!LocateWalkable(position, mover, sameNodeOnly)) return false;
  if (!game::SnapPFPositionToGround(contact, position)) return false;
  const CGround* ground = contact->m_pGround;
  // Without a team no ground is forbidden.
  const std::uint16_t forbidden = m_team ? m_team->m_u16ForbiddenGroundFlags : 0;
  if (ground && (ground->m_u16Flags2 & forbidden)) return false;
  // Ground at 2 under water reaching 5 gives a height of 5, so the point lies on the surface.
  if (ground && (ground->m_u16Flags & kCollisionWater) && ground->m_fWaterHeight > position->m_vPoint.y) {
    position->m_vPoint.y = ground->m_fWaterHeight;
    if (raised) *raised = true;
  }
  return true;
}

// True only for two different, valid nodes. Callers that allow staying in the same node have to
// test for that first, as ConfineToWalkable does.
bool CKHkHero::CanCrossTransition(std::uint16_t a, std::uint16_t b) {
  if (a == CKPFPosition::kNoNode || b == CKPFPosition::kNoNode || a == b) return false;
  CKSrvPathFinding* service = Graph();
  const CKPFGraphTransition* transition = service ? service->FindTransition(a, b) : nullptr;
  // A single passage (bit 0 clear) that is open (bit 2).
  return transition && (transition->m_u32Flags & CKPFGraphTransition::kSeveralPassages) == 0 &&
         transition->AcceptsMover(m_pfMover) && (transition->m_u32Flags & CKPFGraphTransition::kOpen) != 0;
}

void CKHkHero::GroundHeightAtNavPoint(const CKPFPosition& position, CKVector3* out) {
  CKSrvPathFinding* service = Graph();
  const CKPFGraphNode* node = service ? service->GetNode(position.m_u16Node) : nullptr;
  // The search starts at the top of the node's box, so it also finds ground lying above the given
  // point. Without a node it starts at the point itself.
  const CKVector3 top{position.m_vPoint.x, node ? node->GetBox().max.y : position.m_vPoint.y, position.m_vPoint.z};
  CKGroundContact contact = m_ground;
  if (CKSrvCollision* collision = CKSrvCollision::Get()) {
    CKGroundProbe probe;
    probe.m_fNearHeight = probe.m_fFarHeight = 0.0f;
    probe.m_Filter.m_u32Include = 1;
    probe.m_Filter.m_u32Exclude = 8;
    collision->FindGround(&probe, &contact, &top, 1);
  } else {
    // Clears the copied contact, so the hero's current ground is not mistaken for the ground at
    // this point.
    contact.Reset();
  }
  CKVector3 point;
  // Without ground the given point is used, and it too is lowered by 0.01.
  contact.GetWorldPointOr(position.m_vPoint, &point);
  point.y -= 0.01f;
  *out = point;
}
