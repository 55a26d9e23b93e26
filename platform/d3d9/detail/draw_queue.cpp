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
  if (written) {
    Note(m_written, surface);
    Note(m_sinceCopyWritten, surface);
  } else {
    Note(m_sinceCopyRead, surface);
  }
}

bool DrawQueue::Contains(const std::vector<Surface*>& list, const Surface* surface) {
  return std::find(list.begin(), list.end(), surface) != list.end();
}

void DrawQueue::Note(std::vector<Surface*>& list, Surface* surface) {
  if (!Contains(list, surface)) list.push_back(surface);
}

void DrawQueue::PrepareRead(Surface* surface) {
  // Drawn into by what waits alongside this draw, decoded now from memory
  // that waits to be drawn, or decoded again through another palette: the
  // memory must be as the waiting commands leave it. A draw that samples
  // the memory itself after a copy runs after everything before the copy.
  if (!surface || surface->Mirror() != this) return;
  const D3DFORMAT format = surface->Desc().Format;
  const bool decoded = format != D3DFMT_A8R8G8B8;
  if (Contains(m_sinceCopyWritten, surface) || (decoded && Contains(m_written, surface)) || format == D3DFMT_P8 ||
      format == D3DFMT_A8P8)
    Resolve();
}

void DrawQueue::PrepareWrite(Surface* surface) {
  if (surface && surface->Mirror() == this && Contains(m_sinceCopyRead, surface)) Resolve();
}

void DrawQueue::Resolve() {
  if (m_resolving) return;
  m_resolving = true;
  m_rasteriser.Resolve();
  for (Surface* surface : m_held) surface->ReleaseMirror();
  m_held.clear();
  m_written.clear();
  m_sinceCopyRead.clear();
  m_sinceCopyWritten.clear();
  m_resolving = false;
}

}  // namespace d3d9::detail
