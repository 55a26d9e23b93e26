#pragma once
// What the camera classes read of the camera service and the game manager.

#include "core/math/math.h"

class CKGameManager;
class CKObject;
class CSGMovable;

namespace camera {

// The camera service's target point (the origin without a service).
CKVector3 TargetPoint();
// The level's game manager, or null.
CKGameManager* GameManager();
// The node as a scene movable, or null.
CSGMovable* MovableOf(CKObject* node);
const CSGMovable* MovableOf(const CKObject* node);
// The node's world position as stored, or `fallback` without a movable node.
CKVector3 NodePosition(const CKObject* node, const CKVector3& fallback);

}  // namespace camera
