/*
 * Open and close set two globals under the device lock; close clears only the limit, so the
 * ambient colour keeps its last value until the next open.
 */
#include "gfx/core/d3d9/lights_standin.h"

#include "gfx/core/d3d9/driver.h"

float GfxD3D9AmbientLightColour[4] = {0.0f, 0.0f, 0.0f, 1.0f};

namespace {
std::uint32_t g_u32LightLimit = 0;
}

std::int32_t GfxD3D9LightsOpen() {
  GfxD3D9DeviceLockGuard lock;
  g_u32LightLimit = GfxD3D9GetCaps()->MaxActiveLights;
  GfxD3D9AmbientLightColour[0] = 0.0f;
  GfxD3D9AmbientLightColour[1] = 0.0f;
  GfxD3D9AmbientLightColour[2] = 0.0f;
  GfxD3D9AmbientLightColour[3] = 1.0f;
  return 1;
}

void GfxD3D9LightsClose() {
  GfxD3D9DeviceLockGuard lock;
  g_u32LightLimit = 0;
}

std::uint32_t GfxD3D9LightsLimit() { return g_u32LightLimit; }
