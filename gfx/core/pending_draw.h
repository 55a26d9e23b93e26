#pragma once
// A draw that a caller has gathered and not yet sent (the 2D toolkit gathers
// its quads and glyphs this way). While one waits, the first thing that could
// change what it looks like or where it falls in the draw order sends it: a
// change of a device state the driver shadows, any draw through the driver
// or immediate mode, a clear, and the end of a camera's update. The send
// function is cleared before it runs, so the draws it makes do not call it
// again; a caller gathering more sets it again.
//
// Main thread only.

using GfxPendingDrawFunction = void (*)();

namespace gfx::detail {
extern GfxPendingDrawFunction g_pfnPendingDraw;
}  // namespace gfx::detail

// Replaces the waiting draw's send function (null: nothing waits).
void GfxSetPendingDraw(GfxPendingDrawFunction send);
GfxPendingDrawFunction GfxGetPendingDraw();

// Sends the waiting draw, if any.
inline void GfxSendPendingDraw() {
  if (gfx::detail::g_pfnPendingDraw == nullptr) return;
  const GfxPendingDrawFunction send = gfx::detail::g_pfnPendingDraw;
  gfx::detail::g_pfnPendingDraw = nullptr;
  send();
}
