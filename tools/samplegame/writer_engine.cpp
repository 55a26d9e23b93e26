/*
 * Lends a stream-writing callback a started graphics engine. A running engine is used as it is and
 * left running; from no engine at all, one is brought up, used and unwound around the call. In the
 * states between, the callback never runs and the result stays empty.
 */
#include "tools/samplegame/writer_engine.h"

#include <cstdio>

#include "gfx/core/device.h"
#include "gfx/core/engine.h"
#include "gfx/world/anim.h"
#include "gfx/world/d3d9/mateffect_d3d9.h"
#include "gfx/world/d3d9/world_plugin.h"
#include "gfx/world/hanim.h"
#include "gfx/world/skin.h"

namespace sample {

void UnwindWriterEngine() {
  // The state is read again before each step, so a start that broke off halfway is undone only
  // from where it got to.
  if (GfxEngineGetState() == kGfxEngineStateStarted) GfxEngineStop();
  if (GfxEngineGetState() == kGfxEngineStateOpened) GfxEngineClose();
  if (GfxEngineGetState() == kGfxEngineStateInitialised) GfxEngineTerm();
}

bool AttachSkinnedWriterPlugins() {
  return GfxWorldPluginAttach() && GfxMaterialEffectsPluginAttach() && GfxSkinPluginAttach() &&
         GfxAnimHierarchyPluginAttach() && GfxAnimationToolkitAttach() && GfxCompressedKeyframesRegister();
}

kwn::Bytes WriteWithGraphicsEngine(const char* what, bool (*attach)(), kwn::Bytes (*write)()) {
  kwn::Bytes bytes;
  if (GfxEngineGetState() == kGfxEngineStateStarted) {
    bytes = write();
  } else if (GfxEngineGetState() == kGfxEngineStateNone) {
    const GfxDeviceDriver* previous = GfxEngineGetActiveDeviceDriver();
    GfxEngineSetDeviceDriver(nullptr);
    void* window = nullptr;
    // The plugins attach between init and open, and the first failure skips the write.
    if (GfxEngineInit(nullptr, 0, 0) && (attach == nullptr || attach()) && GfxEngineOpen(&window) &&
        GfxEngineStart())
      bytes = write();
    UnwindWriterEngine();
    GfxEngineSetDeviceDriver(previous);
  }
  if (bytes.empty()) std::fprintf(stderr, "samplegame: the %s stream could not be written\n", what);
  return bytes;
}

}  // namespace sample
