#pragma once
// The render managers the renderer owns, as thin stand-ins that answer as an
// empty level: nothing to flash (the background manager is
// render/background_manager.h, the clone manager render/clone_manager.h, the
// light manager render/light_manager.h, the spawn manager render/spawn_pool.h). Each keeps the
// interface the renderer and the graphics manager call; their own subsystems
// replace them.

#include <cstdint>

#include "render/clone_manager.h"
#include "render/light_manager.h"
#include "render/renderable.h"
#include "render/spawn_pool.h"


class CKFlashManager : public CKObject {
  K_CLASS(CKFlashManager, CKObject, kFamilyGraphics, 28)
 public:
  void Shutdown() {}
  // Stops every flash screen that is running (none in the stand-in).
  void StopAll() {}
};

// Registers the stand-ins above.
void RegisterRenderManagerClasses();
