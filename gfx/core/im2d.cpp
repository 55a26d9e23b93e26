/*
 * Passes 2D line, triangle and primitive draws to function pointers in the engine's device record.
 * Each call first runs GfxSendPendingDraw, so geometry gathered earlier is sent ahead of the 2D
 * draw, then hands its arguments on unchanged and returns the device's answer. A null pointer in
 * the record makes the call return 0 instead.
 */
#include "gfx/core/im2d.h"

#include "gfx/core/engine.h"
#include "gfx/core/pending_draw.h"

std::int32_t GfxIm2DRenderLine(GfxIm2DVertex* vertices, std::int32_t count, std::int32_t i1, std::int32_t i2) {
  // This runs before the pointer test, so the pending draw goes out even on a device without this
  // function.
  GfxSendPendingDraw();
  const GfxDevice& device = GfxEngineGetGlobals()->m_Device;
  return device.m_pfnIm2DRenderLine ? device.m_pfnIm2DRenderLine(vertices, count, i1, i2) : 0;
}

std::int32_t GfxIm2DRenderTriangle(GfxIm2DVertex* vertices, std::int32_t count, std::int32_t i1, std::int32_t i2,
                                   std::int32_t i3) {
  GfxSendPendingDraw();
  const GfxDevice& device = GfxEngineGetGlobals()->m_Device;
  return device.m_pfnIm2DRenderTriangle ? device.m_pfnIm2DRenderTriangle(vertices, count, i1, i2, i3) : 0;
}

std::int32_t GfxIm2DRenderPrimitive(std::int32_t type, GfxIm2DVertex* vertices, std::int32_t count) {
  GfxSendPendingDraw();
  const GfxDevice& device = GfxEngineGetGlobals()->m_Device;
  return device.m_pfnIm2DRenderPrimitive ? device.m_pfnIm2DRenderPrimitive(type, vertices, count) : 0;
}

std::int32_t GfxIm2DRenderIndexedPrimitive(std::int32_t type, GfxIm2DVertex* vertices, std::int32_t vertexCount,
                                           std::uint16_t* indices, std::int32_t indexCount) {
  GfxSendPendingDraw();
  const GfxDevice& device = GfxEngineGetGlobals()->m_Device;
  return device.m_pfnIm2DRenderIndexedPrimitive
             ? device.m_pfnIm2DRenderIndexedPrimitive(type, vertices, vertexCount, indices, indexCount)
             : 0;
}
