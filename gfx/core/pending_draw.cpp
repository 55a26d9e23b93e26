#include "gfx/core/pending_draw.h"

namespace gfx::detail {
GfxPendingDrawFunction g_pfnPendingDraw = nullptr;
}  // namespace gfx::detail

void GfxSetPendingDraw(GfxPendingDrawFunction send) { gfx::detail::g_pfnPendingDraw = send; }

GfxPendingDrawFunction GfxGetPendingDraw() { return gfx::detail::g_pfnPendingDraw; }
