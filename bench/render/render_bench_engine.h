#pragma once
// The one graphics engine of the render benchmarks: the engine is global, so
// the first benchmark's scene starts it for all of them, on the Direct3D 9
// device over a headless window with every plugin their scenes use (world,
// particle tanks, animation, hierarchies). It runs until the program ends:
// the scenes live as long and their objects are the engine's.

#include "bench/gfx/headless_engine.h"
#include "gfx/world/anim.h"
#include "gfx/world/d3d9/world_plugin.h"
#include "gfx/world/hanim.h"
#include "gfx/world/particles/particle_tank.h"

namespace benchrender {

inline bool AttachRenderBenchPlugins() {
  return GfxWorldPluginAttach() && GfxParticleTankPluginAttach() && GfxAnimationToolkitAttach() &&
         GfxKeyframeRegisterStandard() && GfxAnimHierarchyPluginAttach();
}

// True once the engine runs.
inline bool StartRenderBenchEngine() {
  static benchgfx::HeadlessEngine* engine =
      new benchgfx::HeadlessEngine("RenderBench", 320, 240, 16 * 1024 * 1024, &AttachRenderBenchPlugins);
  return engine->Ok();
}

}  // namespace benchrender
