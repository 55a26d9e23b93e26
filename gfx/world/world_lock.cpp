#include "gfx/world/world_lock.h"

std::recursive_mutex& GfxWorldLayerMutex() {
  static std::recursive_mutex mutex;
  return mutex;
}
