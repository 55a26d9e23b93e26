#pragma once
// The level's physics bodies as the collision debug map draws them: each
// shape of each body as its top-down rectangle at the body's world matrix.

#include <functional>

#include "core/math/math.h"

// Calls line(a, b) for each side of each body shape's outline (mesh shapes have none).
void ForEachPhysicsOutline(const std::function<void(const CKVector3&, const CKVector3&)>& line);
