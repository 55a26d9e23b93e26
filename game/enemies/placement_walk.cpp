/*
 * Walks an enemy straight to a given place, one frame per call. StepPlacementWalk picks an aim
 * from the target and the avoidance push, lets CKHkMoveCpnt work out position, heading and
 * velocity, has the enemy's MoveStep accept or refuse the result, then plays footsteps and places
 * the node. What must last between frames is kept in CKPlacementWalk, because the movement
 * parameters sit in data that several enemies may share.
 */
#include "game/enemies/placement_walk.h"

#include <cmath>

#include "core/runtime/clock.h"
#include "game/common/game_utils.h"
#include "game/enemies/enemy_cpnt.h"
#include "game/enemies/enemy_hook.h"
#include "platform/os/log.h"
#include "render/sg_movable.h"

namespace {

constexpr const char* kPlacementWalkLog = "enemies";

CSGMovable* WalkMovable(CKObject* node) {
  return node && node->IsKindOf(CSGMovable::kTypeId) ? static_cast<CSGMovable*>(node) : nullptr;
}

const CKEnemyCpnt* WalkData(const CKObject* data) {
  return data && data->IsKindOf(CKEnemyCpnt::kTypeId) ? static_cast<const CKEnemyCpnt*>(data) : nullptr;
}

// Where the step aims: the placement, or beside it while the push stands against the pull.
CKVector3 WalkAim(const CKVector3& position, const CKVector3& target, const CKVector3& push) {
  const float dx = target.x - position.x, dz = target.z - position.z;
  const float distance = std::sqrt(dx * dx + dz * dz);
  const float pushed = std::sqrt(push.x * push.x + push.z * push.z);
  // Without a pull, without a push, or with a push that does not oppose the way, the aim is the
  // placement itself. The negated comparisons also send NaN lengths here, before the divisions
  // below.
  if (!(distance > 0.0f) || !(pushed > 0.0f) || push.x * dx + push.z * dz >= 0.0f) return target;
  // From the origin to (0, 0, 10) with push (0, 0, -0.5): side is 1.5 * 0.5 = 0.75 and the aim is
  // (-0.75, 0, 10). Near the target the distance caps the side step.
  const float side = std::fmin(distance, CKPlacementWalk::kSideStep) * std::fmin(pushed, 1.0f);
  return CKVector3{target.x - dz / distance * side, target.y, target.z + dx / distance * side};
}

// Half the distance a cycle of the locomotion's animation covers (0: no footsteps).
float WalkStride(const CKHkMoveCpnt& move, std::uint32_t locomotion) {
  switch (locomotion) {
    case CKHkMoveCpnt::kWalk: return move.m_fWalkAnimLength * 0.5f;
    case CKHkMoveCpnt::kRun: return move.m_fRunAnimLength * 0.5f;
    case CKHkMoveCpnt::kStanding: return 0.0f;
    default: return move.m_fStrafeAnimLength * 0.5f;
  }
}

void StepFootsteps(CKHkEnemy& enemy, const CKHkMoveCpnt& move, CKPlacementWalk& walk) {
  const float stride = WalkStride(move, walk.m_u32Locomotion);
  if (!(stride > 0.0f) || !walk.m_bMoved) {
    walk.m_fStrideLeft = 0.0f;
    return;
  }
  const float dx = enemy.m_Position.x - enemy.m_vPreviousPosition.x;
  const float dz = enemy.m_Position.z - enemy.m_vPreviousPosition.z;
  // With a stride of 0.8 and 0.05 moved, a fresh walk goes from 0 to -0.05, sounds at once and has
  // 0.75 left.
  walk.m_fStrideLeft -= std::sqrt(dx * dx + dz * dz);
  if (walk.m_fStrideLeft > 0.0f) return;
  // One footstep a frame at most; a long frame does not pile them up.
  walk.m_fStrideLeft = std::fmax(walk.m_fStrideLeft + stride, 0.0f);
  enemy.PlaySound(CKPlacementWalk::kFootstepSound, true, false, 1.0f);
  ++walk.m_u32Footsteps;
}

}  // namespace

CKHkMoveCpnt* PlacementWalkParameters(const CKHkEnemy& enemy) {
  // The const is cast away because Move writes its results into these parameters.
  const CKEnemyCpnt* data = WalkData(enemy.m_pEnemyData);
  return data ? const_cast<CKHkMoveCpnt*>(&data->m_Move) : nullptr;
}

bool StepPlacementWalk(CKHkEnemy& enemy, CKHkMoveCpnt& move, CKPlacementWalk& walk, const CKVector3& target,
                       const CKVector3& facing, CKClock* frame) {
  if (frame == nullptr) return false;
  const float dt = frame->GetStep(0);
  // Taken before Move changes the position; StepFootsteps measures the frame's travel from it.
  enemy.m_vPreviousPosition = enemy.m_Position;
  if (!(dt > 0.0f)) return true;
  // No path plan: the walk goes straight, and the step does not ask the path graph.
  enemy.m_u32MoveFlags = (enemy.m_u32MoveFlags | CKHkEnemy::kMoveFree) & ~CKHkEnemy::kMoveFreeCancel;
  walk.m_vPush = enemy.m_Avoidance.m_vPush;
  const CKVector3 aim = WalkAim(enemy.m_Position, target, walk.m_vPush);
  move.Move(&enemy.m_Position, &enemy.m_fHeading, &enemy.m_vVelocity, aim, facing, dt, enemy.m_Ground.m_Probe,
            enemy.m_Avoidance, nullptr, CKPlacementWalk::kMoveMode, &walk.m_State, 0);
  // The shared parameters hold this enemy's results only until the next enemy's step.
  walk.m_u32Locomotion = move.m_u32LocomotionState;
  walk.m_fAnimationRate = move.m_fAnimationRate;
  walk.m_bMoved = enemy.MoveStep();
  // A refused step must not leave the speed Move worked out for it.
  if (!walk.m_bMoved) enemy.m_vVelocity = CKVector3{0.0f, 0.0f, 0.0f};
  StepFootsteps(enemy, move, walk);
  // Heading is in radians from +z towards +x: 0 faces (0, 0, 1).
  enemy.m_vFacing = CKVector3{std::sin(enemy.m_fHeading), 0.0f, std::cos(enemy.m_fHeading)};
  if (CSGMovable* node = WalkMovable(enemy.m_pNode)) {
    const CKVector3 up{0.0f, 1.0f, 0.0f};
    node->OrientAtUp(&enemy.m_vFacing, &up);
    game::PlaceNode(node, enemy.m_Position);
  }
  return true;
}

void LogSoldierData(const CKHkEnemy& enemy) {
  const CKObject* data = enemy.m_pEnemyData;
  if (data == nullptr || !data->IsKindOf(CKZqEnemyCpnt::kTypeId)) return;
  const CKHook* next = enemy.m_pNextHook;
  // Neighbours alone are compared, so soldier data in the order A, A, B, A logs three lines.
  if (next != nullptr && next->IsKindOf(CKHkEnemy::kTypeId) && static_cast<const CKHkEnemy*>(next)->m_pEnemyData == data)
    return;
  const auto* soldier = static_cast<const CKZqEnemyCpnt*>(data);
  PC_LOG(Debug, kPlacementWalkLog, "soldier data kind %u, %u attacks", soldier->m_u32Kind, soldier->m_u32AttackCount);
}
