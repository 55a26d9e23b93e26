/*
 * Takes the engine through init, open and start, and unwinds those steps in the destructor.
 */
#include "tests/support/gfx_engine_scope.h"

#include "gfx/core/engine.h"

namespace playcore_test {

GfxEngineScope::GfxEngineScope() {
  if (GfxEngineGetState() != kGfxEngineStateNone) return;
  GfxEngineSetDeviceDriver(nullptr);
  void* window = nullptr;
  if (GfxEngineInit(nullptr, 0, 0) != 1) return;
  if (GfxEngineOpen(&window) != 1 || GfxEngineStart() != 1) return;
  m_bStarted = true;
}

GfxEngineScope::~GfxEngineScope() {
  if (!m_bStarted) return;
  // Each test reads the state the step before it left, so an engine already stopped or closed
  // elsewhere is unwound from where it stands.
  if (GfxEngineGetState() == kGfxEngineStateStarted) GfxEngineStop();
  if (GfxEngineGetState() == kGfxEngineStateOpened) GfxEngineClose();
  if (GfxEngineGetState() == kGfxEngineStateInitialised) GfxEngineTerm();
}

}  // namespace playcore_test
