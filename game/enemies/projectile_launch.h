#pragma once
// The arithmetic and answers the thrown projectile types share: the arc that
// reaches a target point, and the answer to a victim's hit query.

#include <cstdint>

#include "core/math/math.h"

struct CKHitRequest;

// The launch that reaches `target` from `position` after L / h seconds without
// drag, with L the horizontal distance and h `horizontalSpeed` (h > 0):
// v = (D.x / L h, D.y / L h + gravity L / (2 h), D.z / L h), D = target - position;
// the speed is |v|, at most 999, the direction v / |v| (zero when |v| is 0).
// With L = 0 the shot goes straight down (D.y < 0) or up at speed h.
void ComputeApexLaunch(const CKVector3& position, const CKVector3& target, float horizontalSpeed, float gravity,
                       CKVector3* direction, float* speed);

// The hit query (0xC32) of a projectile type: the enemy group's hit
// definition `hitDefinitionIndex` gives the impulse (its push vector) and
// the damage; the source position becomes the world position of the
// request's touching node when it has one. 0 when answered; 1 when there is
// no enemy group, no request or no such definition.
std::int32_t AnswerProjectileHitQuery(std::uint32_t hitDefinitionIndex, CKHitRequest* request);
