#pragma once
// The render managers' class registrations (the background manager is
// render/background_manager.h, the clone manager render/clone_manager.h, the
// light manager render/light_manager.h, the spawn manager render/spawn_pool.h,
// the flash manager ui2d/flash_ui.h).

#include <cstdint>

#include "render/clone_manager.h"
#include "render/light_manager.h"
#include "render/renderable.h"
#include "render/spawn_pool.h"


// Registers the managers above.
void RegisterRenderManagerClasses();
