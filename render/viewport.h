#pragma once
// CKViewport: the frame buffer, gamma and loading screen. Stand-in: the gamma the
// window's focus handling saves and restores, and the loading screen, aspect and
// error flash as state the game manager drives (no thread, no drawing yet),
// the camera node and the main and background camera slots (filled by
// whoever owns the cameras), the view window and the projection to screen.

#include <cstdint>

#include "core/app_shell.h"  // CKColour
#include "core/math.h"
#include "core/utils.h"

class CSGMovable;
struct GfxCamera;
struct GfxRaster;

class CKViewport {
 public:
  float GetGamma() const { return m_fGamma; }
  // Clamps to 0..2 and sets the gamma ramp.
  void SetGamma(float gamma) {
    if (!(gamma >= 0.0f)) gamma = 0.0f;
    if (gamma > 2.0f) gamma = 2.0f;
    m_fGamma = gamma;
  }
  bool AppliesGamma() const { return m_bApplyGammaA || m_bApplyGammaB; }

  // Starts the "Loading" screen once; a second call while it runs does nothing.
  void StartLoadingScreen(std::uint32_t value) {
    if (m_u8LoadingState == 1) return;
    m_u8LoadingState = 1;
    m_u32LoadingValue = value;
    ++m_u32LoadingStarts;
  }
  // Stops a running loading screen; nothing when none runs.
  void StopLoadingScreen() {
    if (m_u8LoadingState == 0) return;
    m_u8LoadingState = 0;
    ++m_u32LoadingStops;
  }
  bool IsLoadingScreenRunning() const { return m_u8LoadingState == 1; }

  // 0 = take the ratio from the frame buffer.
  void SetAspect(float ratio) { m_fAspect = ratio; }
  float GetAspect() const { return m_fAspect; }

  // Fills the whole screen with the colour (when the frame buffer exists).
  void FlashErrorColour(const CKColour& colour, std::int32_t flag) {
    (void)flag;
    m_LastFlash = colour;
    ++m_u32Flashes;
  }

  // The node the 3D view is seen from; null while no camera exists.
  CSGMovable* GetCameraNode() const { return m_pCameraNode; }
  // The main camera's frame-buffer raster; null without one.
  GfxRaster* GetFrameRaster() const;

  // The main camera's view window (half width and height at distance 1); 0 without a camera.
  void GetViewWindow(float* x, float* y) const;
  // Projects a world point through the main camera's view matrix: (x / z, y /
  // z) in 0..1 across the view, in pixels of the frame buffer when pixels is
  // set; a z of exactly 0 counts as 0.000001. Nothing without both rasters.
  void ProjectToScreen(const CKVector3* point, float* out, std::uint8_t pixels) const;

  CSGMovable* m_pCameraNode = nullptr;
  GfxCamera* m_pMainCamera = nullptr;        // not owned by the stand-in
  GfxCamera* m_pBackgroundCamera = nullptr;  // not owned by the stand-in
  float m_fGamma = 1.0f;
  bool m_bApplyGammaA = false;
  bool m_bApplyGammaB = false;
  std::uint8_t m_u8LoadingState = 0;  // 1 while the loading screen runs
  std::uint32_t m_u32LoadingValue = 0;
  std::uint32_t m_u32LoadingStarts = 0;
  std::uint32_t m_u32LoadingStops = 0;
  float m_fAspect = 0.0f;
  CKColour m_LastFlash = {0, 0, 0, 0};
  std::uint32_t m_u32Flashes = 0;
};
