#pragma once
// The render callback of atomics whose material bends the screen behind them
// (material kinds 7 and 8): it draws in the late pass, after the scene the
// screen copy shows.

struct GfxAtomic;

// Answers the atomic, or null when it drew nothing.
GfxAtomic* RefractionRenderAtomic(GfxAtomic* atomic);
