#pragma once
// The sample's level fade: as the game flow will, level 1 fades in from
// black over its first second through the level's colour effect (the first
// CColorizedScreenFx among the renderer's renderables). Sample behaviour: it
// leaves with the sample.

class CColorizedScreenFx;

// The level's colour effect; null when the level has none.
CColorizedScreenFx* FindLevelColourFx();
// Starts the fade from opaque black to clear black, one way, over
// kSampleFadeSeconds on the whole screen (layer 3), and switches it on;
// false when the level has no colour effect.
bool StartSampleLevelFade();

inline constexpr float kSampleFadeSeconds = 1.0f;
