#pragma once
// The world layer's one lock. Sector files load on the streaming thread while
// the main thread draws, and both create and release materials, geometries,
// atomics and clumps: the layer's free lists, reference counts, the mesh serial
// counter and its resources-arena calls are shared. Whoever touches them from
// more than one thread holds this lock; the particle and team plugins take it
// for their shared tables and class lists too. Re-entrant, so a locked path
// may call another that locks. Device resources are guarded by the device's
// own lock, not this one.

#include <mutex>

std::recursive_mutex& GfxWorldLayerMutex();

// Scoped hold of the world-layer lock.
class GfxWorldLayerLock {
 public:
  GfxWorldLayerLock() : m_lock(GfxWorldLayerMutex()) {}
  GfxWorldLayerLock(const GfxWorldLayerLock&) = delete;
  GfxWorldLayerLock& operator=(const GfxWorldLayerLock&) = delete;

 private:
  std::lock_guard<std::recursive_mutex> m_lock;
};
