// The viewport's view window and projection (see render/viewport.h).
#include "gfx/core/camera.h"
#include "gfx/core/raster.h"
#include "render/viewport.h"

// Projects points through the main camera's view matrix and reads back that camera's view window
// and frame buffer, falling back to zeros or null without a camera.
void CKViewport::GetViewWindow(float* x, float* y) const {
  *x = m_pMainCamera ? m_pMainCamera->m_ViewWindow.x : 0.0f;
  *y = m_pMainCamera ? m_pMainCamera->m_ViewWindow.y : 0.0f;
}

void CKViewport::ProjectToScreen(const CKVector3* point, float* out, std::uint8_t pixels) const {
  const GfxCamera* camera = m_pMainCamera;
  // Without a camera or both rasters, `out` keeps whatever the caller put there.
  if (!camera || !camera->m_pFrameBuffer || !camera->m_pZBuffer) return;
  CKVector3 view;
  static_cast<const CKMatrix*>(&camera->m_ViewMatrix)->TransformPoints(&view, point, 1);
  // A depth of exactly 0 would divide by zero; with 0.000001, x = 2 gives 2,000,000.
  const float z = view.z == 0.0f ? 0.000001f : view.z;
  out[0] = view.x / z;
  out[1] = view.y / z;
  if (pixels) {
    out[0] *= static_cast<float>(camera->m_pFrameBuffer->m_i32Width);
    out[1] *= static_cast<float>(camera->m_pFrameBuffer->m_i32Height);
  }
}

GfxRaster* CKViewport::GetFrameRaster() const { return m_pMainCamera ? m_pMainCamera->m_pFrameBuffer : nullptr; }
