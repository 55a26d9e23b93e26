// Stand-in of the refraction render until the screen copy it samples exists:
// such atomics draw nothing, so the scene behind them shows unbent.
#include "render/refraction_render.h"

GfxAtomic* RefractionRenderAtomic(GfxAtomic* atomic) {
  (void)atomic;
  return nullptr;
}
