/*
 * Creates the mutex on first call, whatever the static initialisation order.
 */
#include "gfx/core/object_lock.h"

std::recursive_mutex& GfxEngineObjectMutex() {
  static std::recursive_mutex mutex;
  return mutex;
}
