#pragma once
// The sample renderable's material-effect showcase (game/flow/sample_effects.cpp):
// the effect cubes of the stream beside level 1, read when a level's textures
// appear, drawn every frame after the sample clump. Main thread only.

#include <cstdint>

struct GfxFrame;
struct GfxTexDictionary;
struct GfxWorld;

// Reads the cubes again when the level's dictionary changed; the bump map
// follows the light on lightFrame.
void SampleEffectsUpdate(const GfxTexDictionary* dictionary, GfxWorld* world, GfxFrame* lightFrame);
// frame: the presented-frame counter (the scroll moves with it, never with time).
void SampleEffectsDraw(std::uint32_t frame);
void SampleEffectsDestroy(GfxWorld* world);
// The cubes' own textures ("chrome" among them), or null before they are read.
GfxTexDictionary* SampleEffectsTextures();
