#include "platform/d3d9/detail/draw_queue.h"

#include <algorithm>

#include "platform/d3d9/detail/raster.h"

namespace d3d9::detail {

void DrawQueue::Fetch(Surface* surface) {
  // A surface may be used or released on a thread of its own: the queue is
  // the device's, and drawn under the device's lock.
  auto guard = surface->Guard();
  if (m_queueing) {
    // The device is queueing a command on this surface: what waits stays queued.
    surface->MirrorWritten();
    return;
  }
  Resolve();
}

void DrawQueue::Forget(Surface* surface) {
  auto guard = surface->Guard();
  Resolve();
}

void DrawQueue::Hold(Surface* surface, bool written) {
  if (!surface) return;
  if (surface->Mirror() != this) {
    surface->SetMirror(this);
    m_held.push_back(surface);
  }
  surface->MirrorWritten();
  if (written && !Written(surface)) m_written.push_back(surface);
}

bool DrawQueue::Written(const Surface* surface) const {
  return std::find(m_written.begin(), m_written.end(), surface) != m_written.end();
}

void DrawQueue::PrepareRead(Surface* surface) {
  // Drawn into by what waits, or decoded again through another palette:
  // the waiting commands need the memory as it is now.
  if (!surface || surface->Mirror() != this) return;
  const D3DFORMAT format = surface->Desc().Format;
  if (Written(surface) || format == D3DFMT_P8 || format == D3DFMT_A8P8) Resolve();
}

void DrawQueue::PrepareWrite(Surface* surface) {
  if (surface && surface->Mirror() == this && !Written(surface)) Resolve();
}

void DrawQueue::Resolve() {
  if (m_resolving) return;
  m_resolving = true;
  m_rasteriser.Resolve();
  for (Surface* surface : m_held) surface->ReleaseMirror();
  m_held.clear();
  m_written.clear();
  m_resolving = false;
}

}  // namespace d3d9::detail
