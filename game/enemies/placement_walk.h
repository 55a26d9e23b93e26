#pragma once
// The walk of an enemy to the place its squad gives it: one frame at a time
// through the movement step of its data's CKHkMoveCpnt and the enemy hook's
// MoveStep, with the push the avoidance service left on its record. The
// enemy walks freely (no path plan): the step keeps it on the ground and in
// its fight zone's objective box, so a placement beyond the box's edge is
// reached only as far as the edge. When the push stands against the pull to
// the placement (two enemies meeting head on), the walk aims a little beside
// the placement, on the same hand of its way for every enemy (-x going +z),
// so that the two step round each other.
// Main thread only.

#include <cstdint>

#include "core/math/math.h"
#include "game/enemies/move_cpnt.h"

class CKClock;
class CKHkEnemy;
class CKObject;

// What the walk keeps of one enemy between frames.
struct CKPlacementWalk {
  // The movement mode: walk, run when the placement is far.
  static constexpr std::uint8_t kMoveMode = 2;
  // How far (metres) beside the placement the walk aims at most while pushed head on.
  static constexpr float kSideStep = 1.5f;
  // The footstep's place in the enemy model's sound list (after the voice and weapon sounds).
  static constexpr std::uint32_t kFootstepSound = 32;

  CKMoveState m_State;
  // Read from the shared movement parameters right after this enemy's step.
  std::uint32_t m_u32Locomotion = CKHkMoveCpnt::kStanding;
  float m_fAnimationRate = 1.0f;
  // The avoidance push the step used.
  CKVector3 m_vPush{0.0f, 0.0f, 0.0f};
  // False while the last step was refused (the enemy stayed where it was).
  bool m_bMoved = false;
  // Metres left to the next footstep (two a cycle of the walk, run or sideways animation), and
  // the footsteps played.
  float m_fStrideLeft = 0.0f;
  std::uint32_t m_u32Footsteps = 0;
};

// The movement parameters of the enemy's data (a CKEnemyCpnt), or null.
CKHkMoveCpnt* PlacementWalkParameters(const CKHkEnemy& enemy);

// One frame of the walk towards `target`, turning to `facing` once there: the
// position, heading and velocity move, MoveStep confines the move, and the
// enemy's node (when it is movable) is placed and turned. While it moves it plays a footstep
// (kFootstepSound of its model, at its node) at its first step and then every half cycle of its
// locomotion's animation length; standing, the next step starts a new stride. False when the enemy
// has no movement parameters (nothing done) or there is no frame.
bool StepPlacementWalk(CKHkEnemy& enemy, CKHkMoveCpnt& move, CKPlacementWalk& walk, const CKVector3& target,
                       const CKVector3& facing, CKClock* frame);

// At play start: logs (category enemies, debug) "soldier data kind <k>, <a> attacks" for the
// enemy's data when it is a CKZqEnemyCpnt and the next member of its list has other data (one
// line for a run of enemies that share their data).
void LogSoldierData(const CKHkEnemy& enemy);
