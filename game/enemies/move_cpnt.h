#pragma once
// CKHkMoveCpnt: the movement tuning of one kind of enemy and the movement
// step its walking and approach states run every frame. It is embedded in
// every enemy parameter component (CKEnemyCpnt) and loaded with it.
//
// One Move steers towards a destination along the path its path follower
// plans: it blends three steering vectors (repulsion from blocked cells of the
// navigation grid, the avoidance push, the pull to the next path point or the
// destination), picks a target speed from the movement mode, turns the
// heading at a limited rate, ramps the speed, moves the position and sets the
// locomotion state with the rate its animation plays at. Where the path needs
// a jump, the step runs a scripted jump instead (take-off, a Bezier flight to
// the ground at the next path point, landing).
//
// The locomotion state, the animation rate and the speed ramp are fields of
// this shared parameter object, not of the enemy: every enemy's step rewrites
// them, and each enemy reads them right after its own step. Main thread only.

#include <cstdint>

#include "core/math/math.h"
#include "core/objects/object.h"
#include "core/world/ramp.h"

class CKPathFindingCpnt;
class CKPFGraphNode;
struct CKAvoidanceRecord;
struct CKGroundProbe;
struct CKPFMover;

// Per-enemy jump state, owned by the enemy hook and passed to every step.
struct CKMoveState {
  enum : std::uint8_t { kGround = 0, kTakeOff = 1, kFlight = 2, kFlightEnd = 3, kLanding = 4 };
  std::uint8_t m_u8JumpPhase = kGround;
  float m_fJumpTimer = 0.0f;
  float m_fFlightLength = 0.0f;
  CKVector3 m_vStart{0.0f, 0.0f, 0.0f};    // where the jump began
  CKVector3 m_vLanding{0.0f, 0.0f, 0.0f};  // kept from the previous jump when no ground is found
};

class CKHkMoveCpnt : public CKObject {
  K_CLASS(CKHkMoveCpnt, CKObject, kFamilyLogic, 192)
 public:
  static_assert(kTypeId == 12300);
  // Locomotion states.
  enum : std::uint32_t {
    kStanding = 0,
    kForward = 1,     // moving along the heading while facing a given direction
    kBackward = 2,
    kWalk = 3,
    kRun = 4,
    kStart = 5,       // starting from a standstill
    kSideLeft = 6,    // moving 45 to 135 degrees to the side of increasing angle
    kSideRight = 7,
    kTakeOff = 8,
    kFlight = 9,
    kFlightEnd = 10,
    kLanding = 11,
  };
  // Path follower status bits the step tests.
  enum : std::uint32_t {
    kStatusFailed = 0x1,
    kStatusReady = 0x2,
    kStatusPlanning = 0x4,
    kStatusCrossing = 0x40,
    kStatusTarget = 0x80,
  };
  static constexpr std::uint32_t kRecordFloats = 29;
  static constexpr float kSpeedMargin = 0.05f;

  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  std::int32_t Save(CKStream* stream, std::uint32_t mode) override;

  // One step. `state` may be null: then no jump is ever made. `mode` is the
  // enemy's home flags (0 to 3; 3 behaves as 0); `replan` 1 re-plans the path.
  void Move(CKVector3* position, float* heading, CKVector3* velocity, const CKVector3& destination,
            const CKVector3& facing, float dt, const CKGroundProbe& probe, const CKAvoidanceRecord& avoidance,
            CKPathFindingCpnt* follower, std::uint8_t mode, CKMoveState* state, std::uint8_t replan);
  // The repulsion from blocked navigation cells around the position ((0, 0, 0) off the graph).
  void ObstacleRepulsion(const CKVector3& position, CKVector3* out, CKPathFindingCpnt* follower) const;
  // One frame of a jump.
  void StepJump(CKVector3* position, float* heading, const CKVector3& destination, float dt,
                CKPathFindingCpnt* follower, CKMoveState* state);

  // Sets the animation rate from the locomotion state and the speed u reached.
  void UpdateAnimationRate(float u, float flightLength);

  // Heading of a unit vector: acos(d.z), 2 pi minus it for negative d.x; 0 for the zero vector.
  static float HeadingOf(const CKVector3& d);
  // Locomotion state for the movement heading against the body heading (states 1, 2, 6, 7).
  static std::uint32_t LocomotionDirection(float movementHeading, float heading);
  // The heading turned towards `target` by at most `step` the shorter way, wrapped into [0, 2 pi).
  // *reached is set when it arrived.
  static float TurnTowards(float heading, float target, float step, bool* reached);
  // The repulsion of the 2 x 2 cell window in window units: `blocked` bit 0
  // C00, bit 1 C10, bit 2 C01, bit 3 C11; (u, w) the window coordinates;
  // k = h / (h - r), or infinity when r >= h (any strength above 0 is full).
  // False for four blocked cells (not handled: the caller searches the grid).
  static bool CellWindowRepulsion(std::uint32_t blocked, float u, float w, float k, CKVector3* out);
  // A transition of the node with a single open passage that accepts the
  // mover holds the point in its box, and the node it leads to (enlarged by
  // 0.5 on x and z) holds it too.
  static bool IsInOpenTransition(const CKVector3& point, const CKPFGraphNode* node, const CKPFMover& mover);

  float m_fStepLength = 0.0f;
  float m_fAvoidanceRadius = 0.0f;
  float m_fWalkAnimLength = 0.0f;
  float m_fRunAnimLength = 0.0f;
  float m_fStrafeAnimLength = 0.0f;
  float m_fRunSpeed = 0.0f;
  float m_fWalkSpeed = 0.0f;
  float m_fSlowSpeed = 0.0f;
  float m_fRunAcceleration = 0.0f;
  float m_fWalkAcceleration = 0.0f;
  float m_fSlowAcceleration = 0.0f;
  float m_fRunTurnRate = 0.0f;   // radians per second
  float m_fWalkTurnRate = 0.0f;
  float m_fSlowTurnRate = 0.0f;  // also during a jump
  float m_fMinimumDrive = 0.0f;
  float m_fWalkDrive = 0.0f;
  float m_fTurnSlowdownAngle = 0.0f;
  float m_fStartTurnAngle = 0.0f;
  float m_fArrivalRadius = 0.0f;
  float m_fRunDistance = 0.0f;
  float m_fReplanDistance = 0.0f;
  float m_fObstacleWeight = 0.0f;
  float m_fAvoidanceWeight = 0.0f;
  float m_fGoalWeight = 0.0f;
  float m_fTakeOffTime = 0.0f;
  float m_fLandingTime = 0.0f;
  float m_fFlightTimePerMetre = 0.0f;
  float m_fArcHeight = 0.0f;
  float m_fFlightEndFraction = 0.0f;
  // Written by every step (shared by every enemy of this kind).
  std::uint32_t m_u32LocomotionState = kStanding;
  float m_fAnimationRate = 1.0f;
  CKRamp m_SpeedRamp{0.0f, 0.0f, 0.0f};
};
