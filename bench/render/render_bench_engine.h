#pragma once
// The one graphics engine of the render benchmarks: the engine is global, so
// the first case starts it for all of them, on the Direct3D 9 device over a
// headless window with every plugin their scenes use (world, particle tanks,
// animation, hierarchies). It runs until the program ends: the scenes live as
// long and their objects are the engine's. A case that starts an engine of
// its own lives in a program of its own (bench_render_post,
// bench_render_refraction).

#include <benchmark/benchmark.h>

#include "bench/gfx/headless_engine.h"
#include "gfx/core/engine.h"
#include "gfx/world/anim.h"
#include "gfx/world/d3d9/world_plugin.h"
#include "gfx/world/hanim.h"
#include "gfx/world/particles/particle_tank.h"

namespace benchrender {

inline bool AttachRenderBenchPlugins() {
  return GfxWorldPluginAttach() && GfxParticleTankPluginAttach() && GfxAnimationToolkitAttach() &&
         GfxKeyframeRegisterStandard() && GfxAnimHierarchyPluginAttach();
}

// True while the engine runs (the first call starts it).
inline bool StartRenderBenchEngine() {
  static benchgfx::HeadlessEngine* engine =
      new benchgfx::HeadlessEngine("RenderBench", 320, 240, 16 * 1024 * 1024, &AttachRenderBenchPlugins);
  return engine->Ok() && GfxEngineGetState() == kGfxEngineStateStarted;
}

// Every case calls this before it touches its scene: true (and the case
// reported as failed, timing nothing) when the engine does not run.
inline bool RenderBenchFailed(benchmark::State& state) {
  if (StartRenderBenchEngine()) return false;
  state.SkipWithError("the engine did not start");
  return true;
}

}  // namespace benchrender
