#pragma once
// The sample level's look-at chain (game/flow/sample_chains.cpp): the sample
// hook plays its owner, enabling it each frame with the camera as its target;
// the chain runs after the scene has posed the figures and before they are
// drawn, so that the figure's head turns from the animated pose. Main thread
// only.

class CKClock;

// The owner's part: enables the level's first IK chain as a look-at chain
// towards the main camera's position.
void SampleLookAtCamera();
// Runs the level's first IK chain (after the scene graph's update).
void SampleChainsUpdate(CKClock* clock);
