#pragma once
// The sample level's blending figure (game/flow/sample_character.cpp): the
// game side of the animated node in blend mode that the level holds beside
// the plain one. It starts on the sway and, once a second and a half of game
// time has passed, cross-fades in half a second to the bow, then back, and
// so on, through the node's animation API. Main thread only.

class CKClock;

// Called once a frame before the scene updates; finds the level's first
// blend-mode animated node under the scene root and drives it.
void SampleFiguresTick(CKClock* clock);
// Forgets the driven figure: called when the renderable goes with its level,
// since the next level's node and animations may be made at the same addresses.
void SampleFiguresReset();
