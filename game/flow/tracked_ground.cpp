#include "game/flow/tracked_ground.h"

#include "physics/collision/srv_collision.h"

namespace {

constexpr float kContactLift = 0.001f;  // a contact point lies this far above its ground

// The tracked position's contact, kept from frame to frame so that the next
// search starts with the triangle it stood on.
CKGroundContact g_TrackedContact;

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
