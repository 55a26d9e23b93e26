#pragma once
// The sample renderable's crowd (game/flow/sample_crowd.cpp): the team, its
// dictionary and animation of the stream beside level 1, read when a level's
// textures appear; every frame players switch on and off in a pattern, each
// sways with its own phase, its detail follows its distance, and the team is
// drawn. Main thread only.

#include <cstdint>

class CTextureDictionary;

// Reads the crowd again when the level's dictionary changed.
void SampleCrowdUpdate(const CTextureDictionary* dictionary);
// One presented frame (the picture follows the frame counter, never the clock).
void SampleCrowdDraw(std::uint32_t frame);
void SampleCrowdDestroy();
