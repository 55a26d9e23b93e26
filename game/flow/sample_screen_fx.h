#pragma once
// The sample's level fade: level 1 fades in from black over its first second
// through the level's colour effect (the first CColorizedScreenFx among the
// renderer's renderables), which its game-manager record names as the screen
// fade.

class CColorizedScreenFx;

// The level's colour effect; null when the level has none.
CColorizedScreenFx* FindLevelColourFx();

inline constexpr float kSampleFadeSeconds = 1.0f;
