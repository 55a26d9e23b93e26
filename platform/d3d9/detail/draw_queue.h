#pragma once
// The software device's queue of draws and clears as its surfaces see it.
// Every surface a queued command writes (targets, depth) or reads (textures)
// names the queue as its mirror: any other use of that surface's memory
// (a lock, a copy, a present, a release) first draws everything queued.

#include <vector>

#include "platform/d3d9/detail/objects.h"

namespace d3d9::detail {

class Rasteriser;

class DrawQueue final : public SurfaceMirror {
 public:
  explicit DrawQueue(Rasteriser& rasteriser) : m_rasteriser(rasteriser) {}
  ~DrawQueue() { Resolve(); }
  DrawQueue(const DrawQueue&) = delete;
  DrawQueue& operator=(const DrawQueue&) = delete;

  void Fetch(Surface* surface) override;
  void Forget(Surface* surface) override;

  // While a command is being queued, the device takes its surfaces' memory
  // without drawing what waits (the new command goes after it).
  class Queueing {
   public:
    explicit Queueing(DrawQueue& queue) : m_queue(queue) { m_queue.m_queueing = true; }
    ~Queueing() { m_queue.m_queueing = false; }
    Queueing(const Queueing&) = delete;
    Queueing& operator=(const Queueing&) = delete;

   private:
    DrawQueue& m_queue;
  };

  // Before a command reads a surface: what waits is drawn first when it
  // writes that surface (or the surface is decoded again for the read).
  void PrepareRead(Surface* surface);
  // Before a command writes a surface that queued commands read.
  void PrepareWrite(Surface* surface);
  // A surface the queued command writes or reads.
  void Writes(Surface* surface) { Hold(surface, true); }
  void Reads(Surface* surface) { Hold(surface, false); }
  // Draws everything queued and lets go of every surface.
  void Resolve();

 private:
  void Hold(Surface* surface, bool written);
  bool Written(const Surface* surface) const;

  Rasteriser& m_rasteriser;
  std::vector<Surface*> m_held;
  std::vector<Surface*> m_written;
  bool m_queueing = false;
  bool m_resolving = false;
};

}  // namespace d3d9::detail
