#include "game/flow/tracked_ground.h"

#include <cmath>

#include "core/runtime/clock.h"
#include "game/flow/sample_hook.h"
#include "gfx/core/frame.h"
#include "physics/collision/srv_collision.h"
#include "render/sg_movable.h"
#include "platform/os/log.h"

namespace {

constexpr float kContactLift = 0.001f;  // a contact point lies this far above its ground
constexpr float kWalkerRadius = 0.5f;
constexpr float kWalkerHeight = 1.8f;

// The tracked position's contact, kept from frame to frame so that the next
// search starts with the triangle it stood on.
CKGroundContact g_TrackedContact;
// The last walk step met an edge: the next contact is not a new one.
bool g_bWalkInContact = false;

}  // namespace

void KeepTrackedOnGround(CKVector3* position) {
  CKSrvCollision* collision = CKSrvCollision::Get();
  if (!collision || !position) return;
  const CKGroundProbe probe{0.5f, 0.5f, {1, 8}};
  collision->FindGround(&probe, &g_TrackedContact, position, 1);
  if (!g_TrackedContact.IsFound()) return;
  CKVector3 point;
  g_TrackedContact.GetWorldPoint(&point);
  position->y = point.y - kContactLift;
}

void WalkTrackedStep(CKVector3* position, const CKVector3& step) {
  if (!position) return;
  CKSrvCollision* collision = CKSrvCollision::Get();
  CKVector3 motion = step;
  std::int32_t result = kSweepFree;
  if (collision) {
    const CKCollisionRay ray{*position, step};
    const CKCollisionFilter filter{1, 8};
    CKSweepHit hit;
    result = collision->SweepCylinder(&ray, kWalkerRadius, kWalkerHeight, &hit, nullptr, &filter, true);
    if (result != kSweepFree) AccumulateVector3(&motion, &hit.m_vCorrection);
  }
  AccumulateVector3(position, &motion);
  if (result != kSweepFree && !g_bWalkInContact)
    PC_LOG(Debug, "collision", "walk stopped at x=%.3f z=%.3f (result %d)", position->x, position->z, result);
  g_bWalkInContact = result != kSweepFree;
}

void ResetTrackedWalk() {
  g_bWalkInContact = false;
}
