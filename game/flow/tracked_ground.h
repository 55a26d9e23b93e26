#pragma once
// Keeps the sample's tracked position on the level's ground: after each move
// the collision service looks for a ground up to 0.5 above or below it; when
// one is found the position takes its height, else it keeps its own.

struct CKVector3;

void KeepTrackedOnGround(CKVector3* position);

// Walks the tracked position by `step`, swept first as a standing cylinder
// (radius 0.5, 1.8 tall) against the ground edges: it stops 0.002 before a
// wall or a drop and slides along it. Each contact the walk begins is logged
// (collision, debug) once.
void WalkTrackedStep(CKVector3* position, const CKVector3& step);
// A new play: the walk is in no contact.
void ResetTrackedWalk();
