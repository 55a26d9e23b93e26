/*
 * Steers one mover through the node graph, one waypoint at a time. SetTarget stores the goal and
 * rates how far it has moved since the last plan; Follow then takes the mover's new position,
 * weighs that target state against the path state, and leaves a waypoint and a status for the
 * caller. A straight walk is preferred where it is clear; otherwise a request slot of the
 * path-finding service hands out waypoints, and a separate crossing state carries the mover from
 * one node to the next. StartFrom comes before SetTarget, because it drops the target. The
 * component holds at most one slot, which goes back through ReleaseRequest before another is
 * taken.
 */
#include "physics/navigation/path_finding.h"

#include <cmath>

#include "core/io/stream.h"
#include "physics/collision/collision_object.h"
#include "physics/collision/srv_collision.h"
#include "physics/navigation/navigation_log.h"
#include "physics/navigation/srv_path_finding.h"
#include "platform/os/log.h"

namespace {

// The field order is the record format and must stay the same as in WriteMover. The chain stops at
// the first failed read and leaves the later fields as they were.
bool ReadMover(CKStream* stream, CKPFMover* mover) {
  return stream->ReadValue(&mover->m_u32Flags) && stream->ReadValue(&mover->m_fRadius) &&
         stream->ReadValue(&mover->m_fStepTolerance) && stream->ReadValue(&mover->m_fClimbLimit);
}

bool WriteMover(CKStream* stream, const CKPFMover& mover) {
  return stream->WriteValue(mover.m_u32Flags) && stream->WriteValue(mover.m_fRadius) &&
         stream->WriteValue(mover.m_fStepTolerance) && stream->WriteValue(mover.m_fClimbLimit);
}

// Squared distance in the x-z plane; height does not count. Offsets of 3 and 4 give 25, so a limit
// compared with this result works as a squared length.
float Distance2XZ(const CKVector3& a, const CKVector3& b) {
  const float dx = a.x - b.x, dz = a.z - b.z;
  return dx * dx + dz * dz;
}

// Path and target states.
enum : std::uint32_t {
  // The numeric order matters: FollowPath uses a range test from kPathArrived to kPathCrossing to
  // decide whether there is progress to check. Replan, placed and off-area fall into its default
  // case, which looks for a new route.
  kPathReplan = 0,
  kPathPlaced = 2,
  kPathArrived = 3,
  kPathStraight = 4,
  kPathPlanned = 5,
  kPathCrossing = 6,
  kPathOffArea = 7,
};
// Values above kTargetUnset mean that a target exists, and Follow relies on that order. Planning,
// or finding a straight route, sets the state back to kTargetSame.
enum : std::uint32_t {
  kTargetNone = 0,
  kTargetUnset = 1,
  kTargetSame = 2,
  kTargetMovedInCell = 3,
  kTargetMovedCell = 4,
  kTargetNew = 5,
};

// Bits of the status word that NextWaypoint returns and m_u32Status keeps.
constexpr std::uint32_t kBusy = 1u << 2, kExitBit = 1u << 6, kGoalBit = 1u << 7, kOutOfEntriesBit = 1u << 5;

}  // namespace

// The service keeps a pointer to the finder it shows, so that pointer is cleared here before it
// can dangle. The slot is given back first.
CKPathFindingCpnt::~CKPathFindingCpnt() {
  ReleaseRequest();
  if (CKSrvPathFinding* service = CKSrvPathFinding::Get())
    if (service->GetShownFinder() == this) service->ShowFinder(nullptr);
}

// Modes other than kModeLevel read nothing and count as success. The order of threshold, mover and
// flags must match Save.
std::int32_t CKPathFindingCpnt::Load(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  if (!stream->ReadValue(&m_fReachThreshold) || !ReadMover(stream, &m_PlanningMover) ||
      !stream->ReadValue(&m_u32Flags)) {
    PC_LOG(Error, kNavigationLog, "path finder: record ends early");
    return 0;
  }
  return 1;
}

std::int32_t CKPathFindingCpnt::Save(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  return stream->WriteValue(m_fReachThreshold) && WriteMover(stream, m_PlanningMover) &&
                 stream->WriteValue(m_u32Flags)
             ? 1
             : 0;
}

std::int32_t CKPathFindingCpnt::AfterLoad(std::uint32_t mode) {
  (void)mode;
  m_CurrentMover.m_u32Flags = m_PlanningMover.m_u32Flags;
  m_CurrentMover.m_fRadius = m_PlanningMover.m_fRadius;
  m_u8RequestSlot = kNoSlot;
  m_u16NextNode = kNoNode;
  m_u32CrossingClass = kStepUnknown;
  m_u32Status = kStatusIdle;
  // The flags come from the record, so run-time bits saved with them are reset here. Bit 0 and the
  // bits from 10 up keep their loaded values; of bits 4 to 9, the six that Stop clears before it
  // sets both states, just 4 and 7 end up set.
  m_u32Flags &= ~((1u << 1) | (1u << 2) | (1u << 3) | (1u << 5) | (1u << 6) | (1u << 8) | (1u << 9));
  m_u32Flags |= (1u << 4) | (1u << 7);
  m_Position.ClearNode();
  m_PlannedTarget.ClearNode();
  m_Target.ClearNode();
  return 1;
}

// May be called repeatedly: the slot number is reset, so a slot is given back once. The pending
// crossing belongs to the request and is dropped with it, even if no slot was held.
void CKPathFindingCpnt::ReleaseRequest() {
  if (m_u8RequestSlot != kNoSlot) {
    if (CKSrvPathFinding* service = CKSrvPathFinding::Get()) service->ReleaseRequest(m_u8RequestSlot);
    m_u8RequestSlot = kNoSlot;
  }
  m_u32Flags &= ~kFlagCrossingPending;
}

// Places the mover and forgets its target, so until SetTarget is called Follow reports
// kStatusNoTarget. False means the point lies in no node or is not walkable for the planning
// mover; the path state is then off-area.
bool CKPathFindingCpnt::StartFrom(const CKVector3& point) {
  ReleaseRequest();
  SetTargetState(kTargetUnset);
  m_CurrentMover.m_u32Flags = m_PlanningMover.m_u32Flags;
  m_CurrentMover.m_fRadius = m_PlanningMover.m_fRadius;
  m_Position.m_vPoint = point;
  CKSrvPathFinding* service = CKSrvPathFinding::Get();
  if (service && service->LocateNode(&m_Position) && service->IsWalkable(m_Position, m_PlanningMover)) {
    SetPathState(kPathPlaced);
    m_u32Status = kStatusIdle;
    return true;
  }
  m_u32Status = kStatusOffGraph;
  SetPathState(kPathOffArea);
  return false;
}

void CKPathFindingCpnt::Stop() {
  ReleaseRequest();
  m_u32Flags &= ~(0x3Fu << 4);
  SetTargetState(kTargetUnset);
  SetPathState(kPathPlaced);
  m_u32Status = kStatusIdle;
}

// Returns false without a service, or when the target is not walkable and its node has no free
// point to replace it. Otherwise m_Target is set and the target state tells the next Follow how
// much of the current route still holds.
bool CKPathFindingCpnt::SetTarget(const CKVector3& point, std::uint16_t node) {
  CKSrvPathFinding* service = CKSrvPathFinding::Get();
  if (!service) return false;
  m_Target.m_vPoint = point;
  if (node != kNoNode) {
    m_Target.m_u16Node = node;
    service->PullIntoNode(&m_Target);
  } else {
    // The lookup starts with the mover's own node filled in. A point outside the graph is replaced
    // by the nearest point of a node.
    m_Target.m_u16Node = m_Position.m_u16Node;
    if (!service->LocateNode(&m_Target)) m_Target = service->NearestNodePoint(m_Target);
  }
  if (!service->IsWalkable(m_Target, m_PlanningMover)) {
    CKPFGraphNode* target = service->GetNode(m_Target.m_u16Node);
    CKVector3 free;
    // The grid mask and the cost table are shared by all queries, so they must be set for this
    // mover right before the search.
    if (target) CKSrvPathFinding::PrepareGrid(target->m_Grid, m_PlanningMover);
    if (!target || !target->m_Grid.FindNearestFreePoint(m_Target.m_vPoint, &free, m_PlanningMover.m_fRadius)) {
      m_u32Status = kStatusNoTarget;
      SetTargetState(kTargetNone);
      return false;
    }
    m_Target.m_vPoint = free;
  }
  // Without an earlier target, or with one in another node, there is nothing to compare by cell,
  // so the target counts as new.
  const std::uint32_t state = GetTargetState();
  if (state == kTargetNone || state == kTargetUnset || state == kTargetNew ||
      m_PlannedTarget.m_u16Node != m_Target.m_u16Node) {
    SetTargetState(kTargetNew);
    m_PlannedTarget = m_Target;
    return true;
  }
  std::uint8_t tx = 0, tz = 0, px = 0, pz = 0;
  const bool sameCell = m_Target.m_u16Node != kNoNode && m_PlannedTarget.m_u16Node != kNoNode &&
                        service->CellOfPosition(m_Target, &tx, &tz, nullptr, nullptr) &&
                        service->CellOfPosition(m_PlannedTarget, &px, &pz, nullptr, nullptr) && tx == px && tz == pz;
  if (!sameCell) {
    SetTargetState(kTargetMovedCell);
    // A pending kTargetMovedCell is kept until a route takes it up. The planned target was already
    // moved along with it, so comparing again would give kTargetSame and lose the move.
    m_PlannedTarget = m_Target;
  } else if (state != kTargetMovedCell) {
    // With a threshold of 0.25, a move of 0.4 gives 0.16 and counts as the same target, while 0.6
    // gives 0.36 and counts as moved. In the first case the planned target stays put, so small
    // moves add up until they pass the threshold.
    if (Distance2XZ(m_Target.m_vPoint, m_PlannedTarget.m_vPoint) > m_fReachThreshold) {
      SetTargetState(kTargetMovedInCell);
      m_PlannedTarget = m_Target;
    } else {
      SetTargetState(kTargetSame);
    }
  }
  return true;
}

// The threshold is a squared distance: 0.25 means within 0.5 units, the limit included.
bool CKPathFindingCpnt::Reached() const { return Distance2XZ(m_Position.m_vPoint, m_vWaypoint) <= m_fReachThreshold; }

// Recording the target as planned makes the next SetTarget measure its move from here.
void CKPathFindingCpnt::HeadForTarget(std::uint32_t status) {
  m_vWaypoint = m_Target.m_vPoint;
  m_PlannedTarget = m_Target;
  m_u32Status = status;
}

// Takes the mover's current position, brings the route up to date and returns the status; the
// point to walk to is left in m_vWaypoint.
std::uint32_t CKPathFindingCpnt::Follow(const CKVector3& point) {
  CKSrvPathFinding* service = CKSrvPathFinding::Get();
  if (!service) return m_u32Status = kStatusOffGraph;
  const std::uint16_t old = m_Position.m_u16Node;
  m_Position.m_vPoint = point;
  service->LocateNode(&m_Position);
  // A planned waypoint belongs to the node it was pulled for. Changing node outside a crossing
  // therefore forces a new route.
  if (GetPathState() == kPathPlanned && m_Position.m_u16Node != old) SetPathState(kPathReplan);

  // A crossing is exempt, since the mover may leave the walkable cells between two nodes, and
  // handling that as off-area would throw away the request halfway.
  if (GetPathState() != kPathCrossing &&
      (m_Position.m_u16Node == kNoNode || !service->IsWalkable(m_Position, m_PlanningMover))) {
    SetPathState(kPathOffArea);
    ReleaseRequest();
    // An existing target is marked new so that a route is sought again once the mover is back on
    // walkable ground.
    if (GetTargetState() > kTargetUnset) SetTargetState(kTargetNew);
    // The way back is searched from the nearest node point if the position is in no node.
    // m_Position itself is not changed.
    const CKPFPosition from = m_Position.m_u16Node == kNoNode ? service->NearestNodePoint(m_Position) : m_Position;
    CKPFGraphNode* node = service->GetNode(from.m_u16Node);
    bool found = false;
    if (node) {
      CKSrvPathFinding::PrepareGrid(node->m_Grid, m_PlanningMover);
      found = node->m_Grid.FindNearestFreePoint(from.m_vPoint, &m_vWaypoint, m_PlanningMover.m_fRadius);
    }
    return m_u32Status = found ? kStatusWalkBack : kStatusOffGraph;
  }
  if (GetTargetState() == kTargetNone || GetTargetState() == kTargetUnset) {
    ReleaseRequest();
    SetPathState(kPathArrived);
    return m_u32Status = kStatusNoTarget;
  }
  FollowPath(service);
  if (m_u32Status == kStatusNoPath) {
    // One more search with closed transitions allowed.
    m_PlanningMover.m_u32Flags |= CKPFMover::kUsesClosedTransitions;
    Plan(service);
    m_PlanningMover.m_u32Flags &= ~CKPFMover::kUsesClosedTransitions;
  }
  return m_u32Status;
}

// Works in two stages: the first switch reacts to a moved target, the second to progress along the
// route. The path state is read again in between, because the first stage may have replaced the
// route.
void CKPathFindingCpnt::FollowPath(CKSrvPathFinding* service) {
  const std::uint32_t target = GetTargetState();
  const bool inTargetNode = m_Position.m_u16Node == m_Target.m_u16Node;
  switch (GetPathState()) {
    case kPathArrived:
      // The target moved within its cell and the line is not watched, so the mover walks straight
      // to it without a clearance test.
      if (target == kTargetMovedInCell && !(m_u32Flags & kFlagWatchLine)) {
        HeadForTarget(kStatusTarget);
        SetTargetState(kTargetSame);
        SetPathState(kPathStraight);
        m_u32Flags &= ~kFlagDirectFailed;
      } else if (target == kTargetMovedInCell || target == kTargetMovedCell || target == kTargetNew) {
        GoDirectOrPlan(service);
      }
      break;
    case kPathStraight:
      if (target == kTargetMovedInCell) {
        // A failed StraightRoute leaves m_vWaypoint alone, so the mover first finishes the old
        // line and turns to the moved target from there.
        if (!TryDirect(service)) {
          m_u32Status = kStatusWaypoint;
          m_u32Flags |= kFlagFinishStraight;
        }
      } else if (target == kTargetMovedCell || target == kTargetNew) {
        GoDirectOrPlan(service);
      }
      break;
    case kPathPlanned:
      if (target == kTargetMovedInCell) {
        if (inTargetNode && !TryDirect(service)) {
          m_u32Flags |= kFlagDirectFailed;
          // The current waypoint is the old goal. Clearing the goal bit keeps its arrival from
          // ending the route; the finish flag then adds a straight walk to the moved target.
          if (m_u32Status & kGoalBit) {
            m_u32Flags = (m_u32Flags & ~kFlagDirectFailed) | kFlagFinishStraight;
            m_u32Status &= ~kGoalBit;
          }
        }
      } else if ((target == kTargetMovedCell && inTargetNode) || target == kTargetNew) {
        GoDirectOrPlan(service);
      }
      break;
    case kPathCrossing:
      break;
    default:
      GoDirectOrPlan(service);
      break;
  }

  if (m_u32Status & kOutOfEntriesBit) return;
  const std::uint32_t path = GetPathState();
  if (path < kPathArrived || path > kPathCrossing) return;

  switch (path) {
    case kPathStraight:
      if (Reached()) {
        // Reaching the old waypoint starts one more straight leg to the target; without the flag,
        // the mover has arrived.
        if (m_u32Flags & kFlagFinishStraight) {
          m_u32Flags &= ~(kFlagDirectFailed | kFlagFinishStraight);
          SetPathState(kPathStraight);
        } else {
          SetPathState(kPathArrived);
        }
        HeadForTarget(kStatusTarget);
      } else if ((m_u32Flags & kFlagWatchLine) && !IsWaypointInSight(service)) {
        Plan(service);
      }
      return;
    case kPathPlanned:
      // The request is still being worked on and is polled on each call. Bit 0 of the old status
      // is carried along while it stays busy and dropped when a result arrives.
      if (m_u32Status & kBusy) {
        const std::uint32_t failed = m_u32Status & 1u;
        const std::uint32_t state = service->NextWaypoint(m_u8RequestSlot, &m_u16NextNode, &m_vWaypoint);
        if (state & kBusy) {
          m_u32Status = state | failed;
          return;
        }
        m_u32Status = state;
        if ((state & kGoalBit) && (m_u32Flags & kFlagDirectFailed)) {
          m_u32Status = kStatusWaypoint;
          m_u32Flags = (m_u32Flags & ~kFlagDirectFailed) | kFlagFinishStraight;
        }
        if (!(m_u32Status & kExitBit)) return;
        // The mover already stands at the exit, so the transition is checked at once. If it is
        // closed or gone, a new plan is made instead of a pending crossing.
        if (Reached()) {
          const CKPFGraphTransition* transition = service->FindTransition(m_Position.m_u16Node, m_u16NextNode);
          if (m_u16NextNode == m_Position.m_u16Node || !transition || !transition->IsOpen()) {
            Plan(service);
            return;
          }
        }
        m_u32Flags |= kFlagCrossingPending;
        m_u32Status = kStatusWaypoint;
        return;
      }
      if (!Reached()) {
        if ((m_u32Flags & kFlagWatchLine) && !IsWaypointInSight(service)) Plan(service);
        return;
      }
      // The order of these tests matters: an exit is stored as a plain waypoint plus the pending
      // flag, so without this test first the mover would pull the next waypoint and skip
      // CrossesNow.
      if (m_u32Flags & kFlagCrossingPending) {
        CrossesNow(service);
        return;
      }
      if (m_u32Flags & kFlagFinishStraight) {
        ReleaseRequest();
        m_u32Flags &= ~(kFlagDirectFailed | kFlagFinishStraight);
        SetPathState(kPathStraight);
        HeadForTarget(kStatusTarget);
        return;
      }
      if (m_u32Status & kGoalBit) {
        ReleaseRequest();
        SetPathState(kPathArrived);
        HeadForTarget(kStatusTarget);
        return;
      }
      PullWaypoint(service);
      return;
    case kPathCrossing:
      // A crossing ends when the mover is in the next node and has also reached the entry point;
      // one of the two is not enough.
      if (m_Position.m_u16Node != m_u16NextNode || !Reached()) return;
      if (target == kTargetMovedInCell && inTargetNode) {
        if (TryDirect(service)) return;
        m_u32Flags |= kFlagDirectFailed;
        if (m_u32Status & kGoalBit) {
          m_u32Flags = (m_u32Flags & ~kFlagDirectFailed) | kFlagFinishStraight;
          m_u32Status = kStatusWaypoint;
        }
      } else if ((target == kTargetMovedCell && inTargetNode) || target == kTargetNew) {
        GoDirectOrPlan(service);
        return;
      }
      // The same request goes on in the new node, starting with its next waypoint.
      SetPathState(kPathPlanned);
      PullWaypoint(service);
      return;
    case kPathArrived:
      if ((m_u32Flags & kFlagWatchLine) && !Reached()) Plan(service);
      return;
    default:
      return;
  }
}

// Fetches the next waypoint and recasts two results as plain waypoints: a goal whose target has
// moved gets the finish flag, and an exit gets the pending-crossing flag.
void CKPathFindingCpnt::PullWaypoint(CKSrvPathFinding* service) {
  const std::uint32_t state = service->NextWaypoint(m_u8RequestSlot, &m_u16NextNode, &m_vWaypoint);
  m_u32Status = state;
  if ((state & kGoalBit) && (m_u32Flags & kFlagDirectFailed)) {
    m_u32Status = kStatusWaypoint;
    m_u32Flags = (m_u32Flags & ~kFlagDirectFailed) | kFlagFinishStraight;
  }
  if (m_u32Status & kExitBit) {
    m_u32Flags |= kFlagCrossingPending;
    m_u32Status = kStatusWaypoint;
  }
}

// Returns false in two ways: a closed or missing transition has caused a new plan, or the current
// mover does not fit the passage. In the second case nothing changes and the flag stays pending,
// so a later Follow tries again.
bool CKPathFindingCpnt::CrossesNow(CKSrvPathFinding* service) {
  const CKPFGraphTransition* transition = service->FindTransition(m_Position.m_u16Node, m_u16NextNode);
  if (m_u16NextNode == m_Position.m_u16Node || !transition || !transition->IsOpen()) {
    Plan(service);
    return false;
  }
  const bool sameMover = m_CurrentMover.m_u32Flags == m_PlanningMover.m_u32Flags &&
                         m_CurrentMover.m_fRadius == m_PlanningMover.m_fRadius;
  if (!sameMover && transition->m_u32PassageCount > 0) {
    // The only passage, the first whose exit box holds the position, or the last.
    const CKPFPassage* passage = &transition->m_pPassages[transition->m_u32PassageCount - 1];
    if (transition->m_u32PassageCount == 1) {
      passage = &transition->m_pPassages[0];
    } else {
      for (std::uint32_t p = 0; p < transition->m_u32PassageCount; ++p)
        if (transition->m_pPassages[p].m_ExitBox.Contains(&m_Position.m_vPoint)) {
          passage = &transition->m_pPassages[p];
          break;
        }
    }
    // The low byte holds the classes the passage demands, and the mover needs every one: byte 6
    // with mask 2 leaves 2 and is refused, with mask 7 it leaves 6 and passes.
    const std::uint32_t byte = passage->m_u32Word & 0xFFu;
    // 0x80: any class.
    if (byte != CKPFMover::kAnyClass && (m_CurrentMover.GetClassMask() & byte) != byte) return false;
  }
  const CKPFRequest* request = service->GetRequest(m_u8RequestSlot);
  m_u32Flags &= ~kFlagCrossingPending;
  if (request) {
    m_vWaypoint = request->m_vEntryPoint;
    m_u32CrossingClass = request->m_u32PassageClass;
  }
  if (transition->m_u32Flags & CKPFGraphTransition::kSeveralPassages) {
    m_u32Flags &= ~kFlagNoStepClass;
  } else {
    m_u32Flags |= kFlagNoStepClass;
  }
  SetPathState(kPathCrossing);
  // The results go to locals so that m_u16NextNode and the entry point in m_vWaypoint, which the
  // crossing is tested against, survive this call.
  std::uint16_t node = m_u16NextNode;
  CKVector3 ignored;
  service->NextWaypoint(m_u8RequestSlot, &node, &ignored);
  m_u32StepClass = kStepUnknown;
  m_u32Status = kStatusEntry;
  return true;
}

// Tries the direct walk, within one node or across to another. On failure it changes nothing,
// which its callers depend on; on success the request is no longer needed and is released.
bool CKPathFindingCpnt::StraightRoute(CKSrvPathFinding* service) {
  if (m_Position.m_u16Node == m_Target.m_u16Node) {
    if (!service->IsSegmentClear(m_Position, m_Target, m_PlanningMover, false)) return false;
    HeadForTarget(kStatusTarget);
  } else {
    if (!service->IsDirectCrossingClear(m_Position, m_Target, m_PlanningMover)) return false;
    m_vWaypoint = m_Target.m_vPoint;
    m_u32Status = kStatusTargetAcross;
    m_u32StepClass = kStepUnknown;
    m_u32CrossingClass = 1;
    m_u32Flags |= kFlagNoStepClass;
  }
  SetTargetState(kTargetSame);
  SetPathState(kPathStraight);
  m_u32Flags &= ~(kFlagDirectFailed | kFlagFinishStraight);
  ReleaseRequest();
  return true;
}

// True means a straight route; false is returned after planning, even if the plan succeeded.
bool CKPathFindingCpnt::GoDirectOrPlan(CKSrvPathFinding* service) {
  if (StraightRoute(service)) return true;
  Plan(service);
  return false;
}

// Unlike GoDirectOrPlan this keeps the existing route on failure and just records that the
// straight line was blocked.
bool CKPathFindingCpnt::TryDirect(CKSrvPathFinding* service) {
  if (StraightRoute(service)) return true;
  m_u32Flags = (m_u32Flags | kFlagDirectFailed) & ~kFlagFinishStraight;
  return false;
}

// The old slot is released first so that it can be used again. If none is free, the replan state
// makes a later Follow try again.
bool CKPathFindingCpnt::Plan(CKSrvPathFinding* service) {
  ReleaseRequest();
  m_PlannedTarget = m_Target;
  m_u8RequestSlot = service->TakeRequest(m_Position, m_Target, m_PlanningMover);
  if (m_u8RequestSlot == kNoSlot) {
    SetPathState(kPathReplan);
    m_u32Status = kStatusNoSlot;
    return false;
  }
  const std::uint32_t failed = m_u32Status & 1u;
  m_u32Status = service->NextWaypoint(m_u8RequestSlot, &m_u16NextNode, &m_vWaypoint) | failed;
  SetTargetState(kTargetSame);
  SetPathState(kPathPlanned);
  m_u32Flags &= ~(kFlagCrossingPending | kFlagDirectFailed | kFlagFinishStraight | kFlagNoStepClass);
  return true;
}

bool CKPathFindingCpnt::IsWaypointInSight(CKSrvPathFinding* service) {
  if (m_u32Status & kExitBit) return true;
  CKPFPosition waypoint;
  waypoint.m_vPoint = m_vWaypoint;
  waypoint.m_u16Node = m_Position.m_u16Node;
  return service->IsSegmentClear(m_Position, waypoint, m_PlanningMover, true);
}

// Drops the position to the ground, probing from the top of its node's box. It is left unchanged
// if no ground is near; otherwise it is moved, and true says that it stayed in the same node.
bool CKPathFindingCpnt::GroundBelow(CKPFPosition* position) const {
  CKSrvCollision* collision = CKSrvCollision::Get();
  CKSrvPathFinding* service = CKSrvPathFinding::Get();
  if (!collision || !service) return false;
  const CKPFGraphNode* node = service->GetNode(position->m_u16Node);
  const CKVector3 probePoint{position->m_vPoint.x, node ? node->GetBox().max.y : position->m_vPoint.y,
                             position->m_vPoint.z};
  CKGroundProbe probe;
  probe.m_fNearHeight = probe.m_fFarHeight = 0.0f;
  probe.m_Filter.m_u32Include = 1;
  probe.m_Filter.m_u32Exclude = 8;
  CKGroundContact contact;
  collision->FindGround(&probe, &contact, &probePoint, 1);
  if (contact.m_u32State >= kGroundFar) return false;
  CKVector3 ground;
  contact.GetWorldPointOr(probePoint, &ground);
  ground.y -= 0.01f;
  const std::uint16_t before = position->m_u16Node;
  position->m_vPoint = ground;
  service->LocateNode(position);
  return position->m_u16Node == before;
}

// The measured class is cached in m_u32StepClass until a new crossing or straight route across
// nodes resets it. A definite crossing class is returned as it is; heights are measured just for
// kAnyClass.
std::uint32_t CKPathFindingCpnt::ClassifyNextStep(const CKGroundProbe& probe) {
  if (m_u32StepClass != kStepUnknown) return m_u32StepClass;
  if (m_u32Flags & kFlagNoStepClass) return m_u32StepClass = 1;
  CKSrvPathFinding* service = CKSrvPathFinding::Get();
  if (!service) return m_u32CrossingClass;
  CKPFPosition waypoint;
  waypoint.m_vPoint = m_vWaypoint;
  waypoint.m_u16Node = m_Position.m_u16Node;
  service->LocateNode(&waypoint);
  if (m_u32CrossingClass != CKPFMover::kAnyClass) return m_u32CrossingClass;
  CKPFPosition position = m_Position;
  GroundBelow(&position);
  GroundBelow(&waypoint);
  const float dy = waypoint.m_vPoint.y - position.m_vPoint.y;
  if (std::fabs(dy) > m_PlanningMover.m_fStepTolerance) {
    // With a tolerance of 0.3 and a climb limit of 1, a height change of -0.5 gives 16, 0.5 gives
    // 2 and 1.5 gives 4. A change of 0.2 goes on to the sweeps below.
    m_u32StepClass = dy < 0.0f ? 16u : (dy > m_PlanningMover.m_fClimbLimit ? 4u : 2u);
    return m_u32StepClass;
  }
  CKSrvCollision* collision = CKSrvCollision::Get();
  if (!collision) return m_u32StepClass = 32;
  // On nearly level ground, two sweeps run from the waypoint back to the mover, half a unit below
  // and above the ground points. A contact on either gives class 4, two free sweeps give 32.
  for (const float lift : {-0.5f, 0.5f}) {
    CKCollisionRay ray;
    ray.m_vOrigin = CKVector3{waypoint.m_vPoint.x, waypoint.m_vPoint.y + lift, waypoint.m_vPoint.z};
    ray.m_vMotion = CKVector3{position.m_vPoint.x - waypoint.m_vPoint.x, position.m_vPoint.y - waypoint.m_vPoint.y,
                              position.m_vPoint.z - waypoint.m_vPoint.z};
    CKSweepHit hit;
    // Any contact: the sweeps have no result 1.
    if (collision->SweepPoint(&ray, probe.m_fFarHeight, &hit, nullptr, &probe.m_Filter, true) != kSweepFree)
      return m_u32StepClass = 4;
  }
  return m_u32StepClass = 32;
}
