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
constexpr float kPlatformRise = 1.0f;
constexpr float kPlatformLegSeconds = 4.0f;

// The tracked position's contact, kept from frame to frame so that the next
// search starts with the triangle it stood on.
CKGroundContact g_TrackedContact;
// The last walk step met an edge: the next contact is not a new one.
bool g_bWalkInContact = false;
// The platform's node and its lowest height, as first seen.
const CSGMovable* g_pPlatformNode = nullptr;
float g_fPlatformBaseY = 0.0f;
bool g_bPlatformBaseKnown = false;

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
  g_bPlatformBaseKnown = false;
}

void MoveSamplePlatform(CKClock* frame) {
  CKBase* object = SampleLevelObject(CDynamicGround::kFamily, CDynamicGround::kClassId, 0);
  if (!frame || !object || !object->IsKindOf(CDynamicGround::kTypeId)) return;
  auto* platform = static_cast<CDynamicGround*>(object);
  CSGMovable* node = platform->m_pNode;
  if (!node) return;
  // A triangle wave: 0 to 1 over the first leg, back over the second.
  const float phase = std::fmod(frame->GetGameTime() / kPlatformLegSeconds, 2.0f);
  const float rise = kPlatformRise * (phase <= 1.0f ? phase : 2.0f - phase);
  // The node's first height is its lowest.
  const bool first = !g_bPlatformBaseKnown || g_pPlatformNode != node;
  if (first) {
    g_fPlatformBaseY = node->GetModellingMatrix()->pos.y;
    g_pPlatformNode = node;
    g_bPlatformBaseKnown = true;
  }
  CKMatrix matrix = *node->GetModellingMatrix();
  matrix.pos.y = g_fPlatformBaseY + rise;
  node->SetMatrix(&matrix);
  // The node hangs in no scene: its world matrix follows at once.
  if (GfxFrame* gfxFrame = node->GetFrame()) GfxFrameGetWorldMatrix(gfxFrame);
  // The ground follows now and is marked moved. The clusters list their grounds
  // by height as of their last rebuild: the first placement asks for one, so
  // that the platform comes before the floor under it.
  platform->FollowNode();
  if (first) platform->SetActive(true);
}
