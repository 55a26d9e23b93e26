#pragma once
// Stand-in for the Direct3D 9 light code of the world layer, which is not
// built yet: only the ambient accumulator that the material set-up reads and
// the open and close that reset it. The world layer's light functions
// replace this file when they land.

#include <cstdint>

// Red, green, blue, alpha; (0, 0, 0, 1) after open.
extern float GfxD3D9AmbientLightColour[4];

// Empties the light lists (none here), takes the device's MaxActiveLights as
// the limit (0 = unlimited) and resets the ambient accumulator. Answers 1.
std::int32_t GfxD3D9LightsOpen();
void GfxD3D9LightsClose();
// The light limit taken at open.
std::uint32_t GfxD3D9LightsLimit();
