#include "gfx/world/world_lock.h"

#include "gfx/core/object_lock.h"

// One mutex with the engine's object lock: a world-layer load takes frames
// and cameras under it too.
std::recursive_mutex& GfxWorldLayerMutex() { return GfxEngineObjectMutex(); }
