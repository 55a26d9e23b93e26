/*
 * Holds one send function for the whole process and, per thread, an owner flag that a non-null set
 * raises and a null set lowers.
 */
#include "gfx/core/pending_draw.h"

namespace gfx::detail {
std::atomic<GfxPendingDrawFunction> g_pfnPendingDraw{nullptr};
thread_local bool t_bPendingDrawOwner = false;
}  // namespace gfx::detail

void GfxSetPendingDraw(GfxPendingDrawFunction send) {
  gfx::detail::t_bPendingDrawOwner = send != nullptr;
  gfx::detail::g_pfnPendingDraw.store(send, std::memory_order_relaxed);
}

GfxPendingDrawFunction GfxGetPendingDraw() {
  return gfx::detail::g_pfnPendingDraw.load(std::memory_order_relaxed);
}
