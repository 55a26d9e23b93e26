#pragma once
// A draw that a caller has gathered and not yet sent (the 2D toolkit gathers
// its quads and glyphs this way). While one waits, the first thing that could
// change what it looks like or where it falls in the draw order sends it: a
// change of a device state the driver shadows, any draw through the driver
// or immediate mode, a clear, and the end of a camera's update. The send
// function is cleared before it runs, so the draws it makes do not call it
// again; a caller gathering more sets it again.
//
// The thread that sets it owns it: only that thread's device calls send it
// (the loading-screen thread's draws never run the main thread's send).

#include <atomic>

using GfxPendingDrawFunction = void (*)();

namespace gfx::detail {
extern std::atomic<GfxPendingDrawFunction> g_pfnPendingDraw;
extern thread_local bool t_bPendingDrawOwner;
}  // namespace gfx::detail

// Replaces the waiting draw's send function (null: nothing waits); the
// calling thread becomes its owner.
void GfxSetPendingDraw(GfxPendingDrawFunction send);
GfxPendingDrawFunction GfxGetPendingDraw();

// Sends the waiting draw, if any and if this thread owns it.
inline void GfxSendPendingDraw() {
  const GfxPendingDrawFunction send = gfx::detail::g_pfnPendingDraw.load(std::memory_order_relaxed);
  if (send == nullptr || !gfx::detail::t_bPendingDrawOwner) return;
  gfx::detail::g_pfnPendingDraw.store(nullptr, std::memory_order_relaxed);
  send();
}
