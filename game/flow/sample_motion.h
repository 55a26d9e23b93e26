#pragma once
// What moves the sample clump's level objects that the level's own means do
// not move yet: every plain node's morphing geometry (two morph targets)
// swings between its targets, and every particle geometry whose atomic
// carries emitters advances them, both by the game clock. A level's emitters
// start warm (a fixed run of steps, the same every run). Main thread only;
// the sample renderable's tick calls it.

class CKClock;

void SampleMotionTick(CKClock* clock);
// Forgets the warmed emitters: called when the renderable goes with its level,
// since the next level's objects may be made at the same addresses.
void SampleMotionReset();
