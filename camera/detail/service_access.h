#pragma once
// What the camera classes read of the camera service and the game manager.

#include "core/math/math.h"

class CKGameManager;

namespace camera {

// The camera service's target point (the origin without a service).
CKVector3 TargetPoint();
// The level's game manager, or null.
CKGameManager* GameManager();

}  // namespace camera
