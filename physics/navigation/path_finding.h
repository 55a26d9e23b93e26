#pragma once
// CKPathFindingCpnt: the component that steers one mover through the
// path-finding graph. Its owner places the mover (StartFrom), sets the target
// whenever it changes (SetTarget) and calls Follow every frame with the
// mover's position; the status says whether a waypoint is ready (bit 1) or
// something failed (bit 0). It goes straight when it can (same node, or one
// open transition away) and asks the path-finding service for a plan when it
// must, re-plans when the target moves or the line of sight breaks, and
// crosses transitions waypoint by waypoint.
//
// Flags word:
//   bit 0     watch the line: re-plan when the thin line to the waypoint breaks (data)
//   bit 1     a crossing is pending: the waypoint is a node's exit point
//   bit 2     the straight route to the target failed
//   bit 3     finish straight: when the goal waypoint comes, head for the target
//   bits 4-6  target state: 0 none, 1 not set, 2 unchanged, 3 moved within its
//             cell beyond the reach threshold, 4 moved to another cell, 5 new
//   bits 7-9  path state: 0 re-plan, 1 loaded, 2 placed, 3 arrived (or no target),
//             4 heading straight, 5 following a plan, 6 crossing, 7 off the walkable area
//   bit 10    no step classification: ClassifyNextStep answers 1
//
// Status: 0 idle; 2 a waypoint is ready; 66 the entry point of the next node
// (a crossing began); 130 the waypoint is the target; 194 the target, straight
// across one transition; 260 or 516 (bit 0 added after a failure) the service
// is planning; 1 no path; 9 off the graph or no free point near it; 10 off the
// walkable area, the waypoint leads back; 17 no target or none reachable; 33
// no free request slot or the search ran out of entries.
//
// The service is fetched from the directory on every call; without one,
// StartFrom and Follow answer status 9.
//
// Threading: main thread only.

#include <cstdint>

#include "core/math/math.h"
#include "core/objects/updatable.h"
#include "physics/collision/query_records.h"
#include "physics/navigation/path_graph.h"

class CKSrvPathFinding;

class CKPathFindingCpnt : public CKComponent {
  K_CLASS(CKPathFindingCpnt, CKComponent, kFamilyComponent, 35)
 public:
  static constexpr std::uint16_t kNoNode = 0xFFFF;
  static constexpr std::uint8_t kNoSlot = 255;
  static constexpr std::uint32_t kStepUnknown = 64;

  enum : std::uint32_t {
    kFlagWatchLine = 1u << 0,
    kFlagCrossingPending = 1u << 1,
    kFlagDirectFailed = 1u << 2,
    kFlagFinishStraight = 1u << 3,
    kFlagNoStepClass = 1u << 10,
  };
  enum : std::uint32_t {
    kStatusIdle = 0,
    kStatusWaypoint = 2,
    kStatusEntry = 66,
    kStatusTarget = 130,
    kStatusTargetAcross = 194,
    kStatusNoPath = 1,
    kStatusOffGraph = 9,
    kStatusWalkBack = 10,
    kStatusNoTarget = 17,
    kStatusNoSlot = 33,
  };

  // Gives its request back and leaves the service's debug map.
  ~CKPathFindingCpnt() override;

  // Record (mode 0 only): reach threshold f32, the planning mover (four
  // 32-bit values), flags u32. A short record answers 0 (logged).
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  std::int32_t Save(CKStream* stream, std::uint32_t mode) override;
  // The run-time values a fresh record starts from.
  std::int32_t AfterLoad(std::uint32_t mode) override;

  // Places the mover: false (status 9, path state 7) when the point is off
  // the graph or not walkable for the planning mover.
  bool StartFrom(const CKVector3& point);
  // The target point, in the given node (pulled into it) or located; a target
  // that is not walkable moves to the nearest free point (none: status 17, false).
  bool SetTarget(const CKVector3& point, std::uint16_t node = kNoNode);
  // One frame from the mover's position: the status.
  std::uint32_t Follow(const CKVector3& point);
  // Forgets any path: target state 1, path state 2, status 0.
  void Stop();
  void ReleaseRequest();
  // The kind of step the waypoint needs: 1 none, 2 step up, 4 climb, 16 drop,
  // 32 level, or the crossing class. `probe`'s far height is the sweeps' height
  // and its filter theirs.
  std::uint32_t ClassifyNextStep(const CKGroundProbe& probe);
  // Puts the position on the ground below its node box's top (0.01 under the
  // ground point) and locates it again: true when it stays in its node.
  bool GroundBelow(CKPFPosition* position) const;

  std::uint32_t GetTargetState() const { return (m_u32Flags >> 4) & 7u; }
  std::uint32_t GetPathState() const { return (m_u32Flags >> 7) & 7u; }
  void SetTargetState(std::uint32_t s) { m_u32Flags = (m_u32Flags & ~(7u << 4)) | ((s & 7u) << 4); }
  void SetPathState(std::uint32_t s) { m_u32Flags = (m_u32Flags & ~(7u << 7)) | ((s & 7u) << 7); }
  const CKVector3& GetWaypoint() const { return m_vWaypoint; }
  std::uint32_t GetStatus() const { return m_u32Status; }

  float m_fReachThreshold = 0.0f;  // squared horizontal distance
  CKPFMover m_PlanningMover;       // every query and request
  CKPFMover m_CurrentMover;        // the mover's abilities now; crossings check its classes
  CKVector3 m_vWaypoint{0.0f, 0.0f, 0.0f};
  std::uint32_t m_u32CrossingClass = kStepUnknown;
  std::uint32_t m_u32StepClass = kStepUnknown;
  std::uint32_t m_u32Status = 0;
  CKPFPosition m_Position;
  CKPFPosition m_PlannedTarget;
  CKPFPosition m_Target;
  std::uint32_t m_u32Flags = 0;
  std::uint16_t m_u16NextNode = kNoNode;
  std::uint8_t m_u8RequestSlot = kNoSlot;

 private:
  // Steps 4 to 6 of Follow.
  void FollowPath(CKSrvPathFinding* service);
  bool Reached() const;
  void HeadForTarget(std::uint32_t status);
  bool StraightRoute(CKSrvPathFinding* service);
  bool GoDirectOrPlan(CKSrvPathFinding* service);
  bool TryDirect(CKSrvPathFinding* service);
  bool Plan(CKSrvPathFinding* service);
  bool IsWaypointInSight(CKSrvPathFinding* service);
  // Pulls the next waypoint and applies the goal and exit rules shared by the path states.
  void PullWaypoint(CKSrvPathFinding* service);
  bool CrossesNow(CKSrvPathFinding* service);
};
