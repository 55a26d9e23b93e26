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

  // Before a draw samples a surface: what waits is drawn first when it
  // writes that surface since the last copy, or wrote it at all and the draw
  // takes a decoded copy of its memory now (or the surface is decoded again
  // for the read).
  void PrepareRead(Surface* surface);
  // Before a command writes a surface that queued commands since the last
  // copy read.
  void PrepareWrite(Surface* surface);
  // A copy was queued (after its Reads and Writes): the commands after it
  // run once it is done, so they may read what came before it.
  void Divide() {
    m_sinceCopyRead.clear();
    m_sinceCopyWritten.clear();
  }
  // A surface the queued command writes or reads.
  void Writes(Surface* surface) { Hold(surface, true); }
  void Reads(Surface* surface) { Hold(surface, false); }
  // Draws everything queued and lets go of every surface.
  void Resolve();

 private:
  void Hold(Surface* surface, bool written);
  static bool Contains(const std::vector<Surface*>& list, const Surface* surface);
  static void Note(std::vector<Surface*>& list, Surface* surface);

  Rasteriser& m_rasteriser;
  std::vector<Surface*> m_held;
  std::vector<Surface*> m_written;
  std::vector<Surface*> m_sinceCopyRead;
  std::vector<Surface*> m_sinceCopyWritten;
  bool m_queueing = false;
  bool m_resolving = false;
};

}  // namespace d3d9::detail
