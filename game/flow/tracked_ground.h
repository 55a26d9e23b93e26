#pragma once
// Keeps the sample's tracked position on the level's ground: after each move
// the collision service looks for a ground up to 0.5 above or below it; when
// one is found the position takes its height, else it keeps its own.

struct CKVector3;

void KeepTrackedOnGround(CKVector3* position);
