#pragma once
// CKViewport: the renderer's view onto the window. It owns the frame-buffer
// and depth rasters, the three cameras drawing into them (main 3D camera on
// the camera node's frame, 2D camera on a frame of its own at (0.5, 0.5, -1)
// so the unit square fills the screen, background camera on the main
// camera's frame), the field of view, clip planes, clear colour, display
// aspect values and gamma, and the loading screen: a worker thread that keeps
// the window alive (black frames, pad polling, presents) while the main
// thread loads a level.
//
// Threads: everything runs on the main thread except the loading thread's
// body and FlashErrorColour (any thread). The loading thread holds the
// device lock for each whole drawing step; its running byte is atomic and
// the semaphore it releases once at its end is what StopLoadingScreen waits for.

#include <atomic>
#include <cstdint>

#include "core/objects/app_shell.h"  // CKColour, CKAppParams
#include "core/runtime/memory.h"
#include "core/runtime/threads.h"

class CSGMovable;
struct GfxCamera;
struct GfxFrame;
struct GfxRaster;

// Makes `camera` a 2D layer's camera on `frame`: the frame at (0.5, 0.5, -1) looking along z and
// a view window of 0.5, so that the unit square at z = 0 fills the screen.
void SetUp2DCamera(GfxCamera* camera, GfxFrame* frame);

class CKViewport {
 public:
  static void* operator new(std::size_t size) noexcept { return AllocMemory(size); }
  static void operator delete(void* block) { FreeMemory(block); }

  // Publishes itself in the directory (viewport entry); the destructor clears it.
  CKViewport();
  virtual ~CKViewport();

  // Cameras, rasters, field of view, gamma; the screen starts in the
  // background colour. 1.
  std::int32_t Init(CKAppParams* params);
  void Release();
  // Both rasters or none; 1, or 0x10004 / 0x10003 (reported).
  std::int32_t CreateRasters();
  std::int32_t CheckSize();
  void SetClearColour(const CKColour& colour) { m_ClearColour = {colour.r, colour.g, colour.b, 0}; }
  const CKColour& GetClearColour() const { return m_ClearColour; }
  void Clear(bool depthOnly);
  void SetFieldOfView(float degrees, std::uint32_t view, bool force, bool keep43);
  void SetClipPlanes(float far, bool automaticNear, float near, std::uint32_t view);
  // Stored as given, 0 included; the aspect values and the field of view follow.
  void SetDisplayAspect(float aspect);
  float GetDisplayAspect() const { return m_fDisplayAspect; }
  void GetViewWindow(float* out) const;
  void ProjectToScreen(const float* point, float* out, bool pixels) const;
  void GetPickRay(const float* screen, float* outOrigin, float* outDirection) const;
  // Clears to the colour and presents, twice, then sleeps 21 ms; nothing
  // without rasters. Any thread; allocates nothing.
  void FlashErrorColour(const CKColour& colour, std::int32_t unused);
  void StartLoadingScreen(std::uint32_t mode);
  void StopLoadingScreen();
  bool IsLoadingScreenRunning() const { return m_u8LoadingState == 1; }
  // A loading screen exists and was asked to end (any thread).
  bool IsLoadingStopRequested() const { return m_u8LoadingState == 1 && m_u8LoadingRunning.load() == 0; }
  // False when the machine offers no gamma control; clamps to 0..2.
  bool SetGamma(float gamma);
  void ReapplyGamma() { SetGamma(m_fGamma); }
  float GetGamma() const { return m_fGamma; }
  bool AppliesGamma() const { return m_u8GdiGamma != 0 || m_u8DeviceGamma != 0; }
  // The gamma ramp of g (3 x 256 values, the same for each colour).
  static void BuildGammaRamp(float gamma, std::uint16_t* ramp256);

  // Presents the main camera's frame buffer in the application window.
  void Present();
  bool HasRasters() const { return m_pFrameRaster != nullptr && m_pDepthRaster != nullptr; }
  GfxCamera* GetMainCamera() const { return m_pMainCamera; }
  GfxCamera* Get2DCamera() const { return m_p2DCamera; }
  GfxCamera* GetBackgroundCamera() const { return m_pBackgroundCamera; }
  GfxRaster* GetFrameRaster() const { return m_pFrameRaster; }
  GfxRaster* GetDepthRaster() const { return m_pDepthRaster; }
  // The node the 3D view is seen from; null while no camera exists.
  CSGMovable* GetCameraNode() const { return m_pCameraNode; }
  float GetRasterAspect() const { return m_fRasterAspect; }
  float GetWidthOverHeight() const { return m_fWidthOverHeight; }
  std::uint32_t GetLoadingFrames() const { return m_u32LoadingFrames.load(); }

 private:
  static void LoadingThreadBody(void* userData);
  void RecomputeAspects();
  void DrawLoadingStep();

 public:
  GfxRaster* m_pFrameRaster = nullptr;
  GfxRaster* m_pDepthRaster = nullptr;
  GfxCamera* m_pMainCamera = nullptr;
  GfxCamera* m_p2DCamera = nullptr;
  GfxCamera* m_pBackgroundCamera = nullptr;
  CKAppParams* m_pAppParams = nullptr;
  CSGMovable* m_pCameraNode = nullptr;
  float m_fFieldOfView = 70.0f;
  float m_fFarClip = 100.0f;
  std::uint8_t m_u8ViewEnabled = 0;
  std::uint32_t m_u32ViewReserved = 0;
  float m_fAppliedFieldOfView = 0.0f;
  CKColour m_ClearColour = {0, 0, 0, 0};
  float m_fRasterAspect = 0.75f;
  // Loading block.
  std::uint8_t m_u8LoadingState = 0;
  os::ThreadHandle m_hLoadingThread{};
  CKSyncHandle m_LoadingSemaphore;
  std::atomic<std::uint8_t> m_u8LoadingRunning{0};
  std::uint32_t m_u32LoadingMode = 0;
  CKThreadStart m_LoadingStart;
  std::atomic<std::uint32_t> m_u32LoadingFrames{0};
  // Flashes asked for (with or without rasters) and the last colour, under the device lock.
  std::atomic<std::uint32_t> m_u32Flashes{0};
  CKColour m_LastFlash = {0, 0, 0, 0};
  float m_fGamma = 1.0f;
  std::uint8_t m_u8GdiGamma = 0;
  std::uint8_t m_u8DeviceGamma = 0;
  std::uint16_t m_au16SavedRamp[3][256] = {};
  float m_fDisplayAspect = 4.0f / 3.0f;
  float m_fReferenceScale = 1.0f;
  float m_fReferenceAspect = 4.0f / 3.0f;
  float m_fReservedScale = 1.0f;
  float m_fWidthOverHeight = 4.0f / 3.0f;
  bool m_bAspectsComputed = false;  // the aspects above follow a raster
  float m_fInvRasterAspect = 4.0f / 3.0f;
  GfxFrame* m_p2DFrame = nullptr;
};
