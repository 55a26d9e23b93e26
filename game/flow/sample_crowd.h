#pragma once
// The sample level's crowd (game/flow/sample_crowd.cpp): the game side of the
// clone manager's team. Once a team is bound, each player's body takes its
// own colour and each animated clone its own phase of the sway. Main thread
// only.

// Called once a frame before the scene updates.
void SampleCrowdTick();
// Forgets the team prepared: called when the renderable goes with its level,
// since the next level's team and dictionary may be made at the same addresses.
void SampleCrowdReset();
