#pragma once
// Arithmetic and answers shared by the projectile types that fly under gravity.

#include <cstdint>

#include "core/math/math.h"

struct CKHitRequest;

// The launch that reaches `target` from `position` along an apex arc after
// L / horizontalSpeed seconds without drag (L the horizontal distance). With
// L > 0 the velocity is (D.x/L h, D.y/L h + gravity L / (2 h), D.z/L h) for
// D = target - position; its length (capped at 999) goes to *speed and its
// direction to *direction ((0, 0, 0) for a zero velocity). With L = 0 the
// direction is straight down when the target is below, else straight up, at
// the horizontal speed. The caller refuses a horizontal speed not above 0.
void ComputeApexLaunch(const CKVector3& position, const CKVector3& target, float horizontalSpeed, float gravity,
                       CKVector3* direction, float* speed);

// The hit query of a projectile: the game manager's enemy group's hit
// definition `hitDefinitionIndex` gives the impulse (its push vector) and the
// damage; with a touching object set, the source position becomes that
// object's world position. 0 when answered; 1 without an enemy group, without
// a request, or for an index past the group's table.
std::int32_t AnswerProjectileHitQuery(std::uint32_t hitDefinitionIndex, CKHitRequest* request);
