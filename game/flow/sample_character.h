#pragma once
// The sample renderable's skinned character (game/flow/sample_character.cpp):
// the clump and animation of the stream beside level 1, read when a level's
// textures appear, animated and drawn every frame. Main thread only.

#include <cstdint>

class CTextureDictionary;
struct GfxWorld;

// Reads the character again when the level's dictionary changed.
void SampleCharacterUpdate(const CTextureDictionary* dictionary, GfxWorld* world);
// Steps the animation one presented frame (a thirtieth of a second: the
// picture follows the frame counter, never the clock), updates the bone
// matrices and draws the atomic.
void SampleCharacterDraw();
void SampleCharacterDestroy(GfxWorld* world);
