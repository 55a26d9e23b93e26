/*
 * Owns the screen: one frame raster and one depth raster shared by three cameras, the view window
 * and clip planes of the main camera, clearing, presenting, gamma and the loading screen. Init
 * creates the cameras first, then CreateRasters hooks the rasters into them, and CheckSize later
 * follows changes of the window size. RecomputeAspects derives the screen's shape, which
 * SetFieldOfView turns into the view window. During loading a worker thread draws under the device
 * lock until StopLoadingScreen clears a flag and waits for its semaphore. Drawing and view methods
 * do nothing useful until the rasters and the main camera exist.
 */
#include "render/viewport.h"
#include "ui2d/manager_2d.h"

#include <cmath>

#include "core/objects/class_registry.h"
#include "core/runtime/clock.h"
#include "core/runtime/error.h"
#include "core/runtime/error_table.h"
#include "core/objects/yellow_pages.h"
#include "gfx/core/camera.h"
#include "gfx/core/d3d9/driver.h"
#include "gfx/core/d3d9/state_shadow.h"
#include "gfx/core/engine.h"
#include "gfx/core/frame.h"
#include "gfx/core/math_matrix.h"
#include "gfx/core/raster.h"
#include "input_logic/input.h"
#include "platform/d3d9/d3d9.h"
#include "platform/os/log.h"
#include "render/sg_movable.h"
#include "render/video_manager.h"

namespace {

constexpr const char* kViewportLog = "render";
constexpr float kDegreesToRadians = 0.017453292f;
constexpr float kFourThirds = 4.0f / 3.0f;
constexpr std::uint32_t kFlashSleepMs = 21;
constexpr std::uint32_t kLoadingSleepMs = 10;
constexpr std::uint32_t kLoadingJoinMs = 1000;

// The input manager whose pads the loading screen keeps polled, and the game
// clock's frame record their effects run on.
CKInput* LoadingInput() { return g_pYellowPages != nullptr ? g_pYellowPages->m_pInput : nullptr; }
CKClock* LoadingClock() {
  return g_pYellowPages != nullptr && g_pYellowPages->m_pGameClock != nullptr ? g_pYellowPages->m_pGameClock->GetClock()
                                                                                 : nullptr;
}

// Takes a raster that is about to be destroyed out of the cameras, so none keeps a dangling
// pointer when CreateRasters returns early with an error. The array must have three entries; null
// ones are skipped.
void DetachRaster(GfxCamera* const* cameras, GfxRaster* raster) {
  for (std::size_t i = 0; i < 3; ++i) {
    if (cameras[i] == nullptr) continue;
    if (cameras[i]->m_pFrameBuffer == raster) cameras[i]->m_pFrameBuffer = nullptr;
    if (cameras[i]->m_pZBuffer == raster) cameras[i]->m_pZBuffer = nullptr;
  }
}

}  // namespace

// Makes the unit square the 2D drawing area. The camera stands at (0.5, 0.5, -1) and looks along
// +z; the view window is a half extent at distance 1, so on the plane z = 0 it covers 0.5 - 0.5 =
// 0 to 0.5 + 0.5 = 1 in both x and y.
void SetUp2DCamera(GfxCamera* camera, GfxFrame* frame) {
  GfxMatrix at{};
  at.right = GfxV3d{1.0f, 0.0f, 0.0f};
  at.up = GfxV3d{0.0f, 1.0f, 0.0f};
  at.at = GfxV3d{0.0f, 0.0f, 1.0f};
  at.pos = GfxV3d{0.5f, 0.5f, -1.0f};
  at.type = kGfxMatrixOrthonormal;
  GfxFrameTransform(frame, &at, 0);
  GfxCameraSetFrame(camera, frame);
  const GfxV2d window = {0.5f, 0.5f}, offset = {0.0f, 0.0f};
  GfxCameraSetViewWindow(camera, &window);
  GfxCameraSetViewOffset(camera, &offset);
  GfxCameraSetFarClip(camera, 1000.0f);
  GfxCameraSetNearClip(camera, 0.01f);
  GfxCameraSetProjection(camera, kGfxCameraPerspective);
}

CKViewport::CKViewport() {
  if (g_pYellowPages != nullptr) g_pYellowPages->m_pViewport = this;
}

CKViewport::~CKViewport() {
  // The loading thread works on this viewport through a bare pointer, so it has to end before the
  // members go.
  StopLoadingScreen();
  if (g_pYellowPages != nullptr && g_pYellowPages->m_pViewport == this) g_pYellowPages->m_pViewport = nullptr;
}

std::int32_t CKViewport::Init(CKAppParams* params) {
  m_pAppParams = params;
  if (params != nullptr) SetClearColour(params->m_BackColour);
  m_pCameraNode = static_cast<CSGMovable*>(CreateObjectByType(CSGMovable::kTypeId));
  m_u8ViewEnabled = 1;
  m_u32ViewReserved = 0;
  m_fAppliedFieldOfView = 0.0f;
  m_pMainCamera = GfxCameraCreate();
  // The main camera uses the node's own frame, so moving the node moves the view.
  if (m_pMainCamera != nullptr && m_pCameraNode != nullptr) GfxCameraSetFrame(m_pMainCamera, m_pCameraNode->GetFrame());
  m_p2DCamera = GfxCameraCreate();
  m_p2DFrame = GfxFrameCreate();
  if (m_p2DCamera != nullptr && m_p2DFrame != nullptr) SetUp2DCamera(m_p2DCamera, m_p2DFrame);
  m_pBackgroundCamera = GfxCameraCreate();
  if (m_pBackgroundCamera != nullptr && m_pMainCamera != nullptr) {
    // Shares the main camera's frame and so follows it. Its depth range, 0.000001 to 0.001, lies
    // wholly in front of the main camera's near plane, set to 0.1 below.
    GfxCameraSetFrame(m_pBackgroundCamera, GfxCameraGetFrame(m_pMainCamera));
    GfxCameraSetFarClip(m_pBackgroundCamera, 0.001f);
    GfxCameraSetNearClip(m_pBackgroundCamera, 0.000001f);
    GfxCameraSetProjection(m_pBackgroundCamera, kGfxCameraPerspective);
  }
  // After the cameras, because CreateRasters writes the raster pointers into them.
  CreateRasters();
  if (m_pMainCamera != nullptr) {
    GfxCameraSetNearClip(m_pMainCamera, 0.1f);
    GfxCameraSetFarClip(m_pMainCamera, 100.0f);
  }
  m_fFarClip = 100.0f;
  // Forced, since the view window has to be computed for the new rasters whatever angle was
  // applied before.
  SetFieldOfView(m_fFieldOfView, 0, true, true);
  // Gamma: the desktop ramp is never available here; the device's
  // full-screen gamma is used when it offers it.
  m_u8GdiGamma = 0;
  m_u8DeviceGamma = 0;
  if (const d3d9::D3DCAPS9* caps = GfxD3D9GetCaps())
    if ((caps->Caps2 & d3d9::D3DCAPS2_FULLSCREENGAMMA) != 0) m_u8DeviceGamma = 1;
  FlashErrorColour(params != nullptr ? params->m_BackColour : CKColour{0, 0, 0, 0}, 0);
  return 1;
}

// Takes things down from user to used: the loading thread, then the cameras, then the rasters, the
// 2D frame and the camera node. It can be called again, as each pointer is null afterwards.
void CKViewport::Release() {
  StopLoadingScreen();
  GfxCamera* cameras[3] = {m_pMainCamera, m_p2DCamera, m_pBackgroundCamera};
  for (GfxCamera*& camera : cameras) {
    if (camera == nullptr) continue;
    // The cameras only borrow their frames and rasters, which are destroyed further down, so they
    // are unhooked before they go.
    GfxCameraSetFrame(camera, nullptr);
    camera->m_pFrameBuffer = nullptr;
    camera->m_pZBuffer = nullptr;
    GfxCameraDestroy(camera);
  }
  m_pMainCamera = m_p2DCamera = m_pBackgroundCamera = nullptr;
  if (m_pFrameRaster != nullptr) GfxRasterDestroy(m_pFrameRaster);
  if (m_pDepthRaster != nullptr) GfxRasterDestroy(m_pDepthRaster);
  m_pFrameRaster = m_pDepthRaster = nullptr;
  if (m_p2DFrame != nullptr) GfxFrameDestroy(m_p2DFrame);
  m_p2DFrame = nullptr;
  if (m_pCameraNode != nullptr) {
    m_pCameraNode->ReleaseData();
    DestroyObject(m_pCameraNode);
    m_pCameraNode = nullptr;
  }
}

// Rebuilds both rasters and hooks them into the cameras. Returns 1, or the result of the error
// report; after a failed creation both raster pointers are null and the cameras hold neither.
std::int32_t CKViewport::CreateRasters() {
  GfxCamera* cameras[3] = {m_pMainCamera, m_p2DCamera, m_pBackgroundCamera};
  for (GfxRaster** raster : {&m_pFrameRaster, &m_pDepthRaster}) {
    if (*raster == nullptr) continue;
    DetachRaster(cameras, *raster);
    if (GfxRasterDestroy(*raster) == 0) {
      *raster = nullptr;
      return ReportErrorCode(kGLErrRasterDestruction, kGLErrRasterDestructionName);
    }
    *raster = nullptr;
  }
  std::int32_t width = 0, height = 0, depth = 0;
  if (m_pAppParams != nullptr) {
    if (m_pAppParams->m_bFullScreen == 1) {
      // In full screen the current video mode decides the size, and it is written back to the
      // parameters so that CheckSize compares with the real one. In a window the depth stays 0.
      GfxVideoMode mode{};
      if (GfxEngineGetVideoModeInfo(&mode, GfxEngineGetCurrentVideoMode()) != nullptr) {
        m_pAppParams->m_i32Width = mode.m_i32Width;
        m_pAppParams->m_i32Height = mode.m_i32Height;
        depth = mode.m_i32Depth;
      }
    }
    width = m_pAppParams->m_i32Width;
    height = m_pAppParams->m_i32Height;
  }
  // A width or height of 0 is no error: no raster is made, the cameras get null pointers, the
  // aspects fall back on 4:3 and the answer is still 1.
  if (width > 0 && height > 0) {
    GfxRaster* frame = GfxRasterCreate(width, height, depth, GfxRasterTypeCamera);
    GfxRaster* zbuffer = GfxRasterCreate(width, height, 0, GfxRasterTypeZBuffer);
    if (frame == nullptr || zbuffer == nullptr) {
      // Both or none.
      if (frame != nullptr) GfxRasterDestroy(frame);
      if (zbuffer != nullptr) GfxRasterDestroy(zbuffer);
      return ReportErrorCode(kGLErrRasterCreation, kGLErrRasterCreationName);
    }
    m_pFrameRaster = frame;
    m_pDepthRaster = zbuffer;
  }
  // Also done when no rasters were made, so the cameras always match the two members.
  for (GfxCamera* camera : cameras) {
    if (camera == nullptr) continue;
    camera->m_pFrameBuffer = m_pFrameRaster;
    camera->m_pZBuffer = m_pDepthRaster;
  }
  RecomputeAspects();
  if (CManager2d* manager = g_pYellowPages != nullptr ? g_pYellowPages->m_pManager2d : nullptr)
    manager->OnCameraChanged(m_p2DCamera);
  return 1;
}

// Brings the rasters in line with the size in the application parameters: matching rasters are
// kept, others are rebuilt by CreateRasters, after which the view window and the gamma are applied
// again.
std::int32_t CKViewport::CheckSize() {
  if (HasRasters() && m_pAppParams != nullptr && m_pFrameRaster->m_i32Width == m_pAppParams->m_i32Width &&
      m_pFrameRaster->m_i32Height == m_pAppParams->m_i32Height) {
    // A device reset for the new window size resizes the frame buffer in
    // place: the aspects, the view and the 2D manager follow it here.
    const float height = static_cast<float>(m_pFrameRaster->m_i32Height);
    // Compares shape, not size: going from 1280 x 720 to 1920 x 1080 keeps 1.778 and needs
    // nothing, while 1280 x 960 gives 1.333 and updates the view.
    if (height > 0.0f && static_cast<float>(m_pFrameRaster->m_i32Width) / height != m_fWidthOverHeight) {
      RecomputeAspects();
      SetFieldOfView(m_fFieldOfView, 0, true, true);
      if (CManager2d* manager = g_pYellowPages != nullptr ? g_pYellowPages->m_pManager2d : nullptr)
        manager->OnCameraChanged(m_p2DCamera);
    }
    return 1;
  }
  const std::int32_t result = CreateRasters();
  if (result == 1) {
    SetFieldOfView(m_fFieldOfView, 0, true, true);
    ReapplyGamma();
  }
  return result;
}

void CKViewport::RecomputeAspects() {
  m_fReferenceAspect = kFourThirds;
  m_fReferenceScale = 1.0f;
  const float width = m_pFrameRaster != nullptr ? static_cast<float>(m_pFrameRaster->m_i32Width) : 0.0f;
  const float height = m_pFrameRaster != nullptr ? static_cast<float>(m_pFrameRaster->m_i32Height) : 0.0f;
  // For 1280 x 720 this gives 1.778 and the raster aspect below 0.5625. Without a frame raster the
  // fallbacks 4/3 and 0.75 describe the same shape and keep the division for the inverse away from
  // 0.
  const float widthOverHeight = height != 0.0f ? width / height : kFourThirds;
  const float rasterAspect = width != 0.0f ? height / width : 0.75f;
  // The view's field of view is set every frame: only a new shape lays the 2D out again.
  const bool changed =
      !m_bAspectsComputed || widthOverHeight != m_fWidthOverHeight || rasterAspect != m_fRasterAspect;
  m_bAspectsComputed = true;
  m_fWidthOverHeight = widthOverHeight;
  m_fRasterAspect = rasterAspect;
  m_fInvRasterAspect = 1.0f / m_fRasterAspect;
  if (!changed) return;
  // Reached on the first computation and after a change of shape. SetFieldOfView comes through
  // here too, so without the test above each new angle would ask for a 2D layout.
  if (CManager2d* manager = g_pYellowPages != nullptr ? g_pYellowPages->m_pManager2d : nullptr) manager->SetResizePending();
}

void CKViewport::Clear(bool depthOnly) {
  if (!HasRasters() || m_pMainCamera == nullptr) return;
  const std::uint8_t rgba[4] = {m_ClearColour.r, m_ClearColour.g, m_ClearColour.b, m_ClearColour.a};
  GfxCameraClear(m_pMainCamera, rgba, depthOnly ? kGfxCameraClearZ : (kGfxCameraClearImage | kGfxCameraClearZ));
  const CKGameClock* clock = g_pYellowPages != nullptr ? g_pYellowPages->m_pGameClock : nullptr;
  // While the clock is stopped the clear colour goes back to the application's background colour.
  // This comes after the clear, so it shows from the next one; alpha is not compared.
  if (clock != nullptr && clock->GetClock() != nullptr && clock->GetClock()->GetMode() == kClockStopped &&
      m_pAppParams != nullptr) {
    const CKColour& back = m_pAppParams->m_BackColour;
    if (back.r != m_ClearColour.r || back.g != m_ClearColour.g || back.b != m_ClearColour.b) SetClearColour(back);
  }
}

// Turns an angle in degrees into the main camera's view window, whose half extents are measured at
// distance 1. Without rasters or a main camera it returns before storing anything, so the angle is
// not remembered either.
void CKViewport::SetFieldOfView(float degrees, std::uint32_t view, bool force, bool keep43) {
  (void)view;
  // Callers force the update when the raster's shape has changed but the angle has not, which this
  // test would otherwise skip.
  if (!force && std::fabs(m_fAppliedFieldOfView - degrees) < 0.001f) return;
  if (!HasRasters() || m_pMainCamera == nullptr) return;
  m_fAppliedFieldOfView = degrees;
  m_fFieldOfView = degrees;
  const float t = std::tan(degrees * kDegreesToRadians * 0.5f);
  RecomputeAspects();
  GfxV2d window;
  if (keep43) {
    // Keeps the height of a 4:3 view and widens it to fit. At 90 degrees t is 1: a 4:3 raster gets
    // 1 x 0.75, and a 1280 x 720 one gets 1 / (0.5625 * 1.333) = 1.333 x 0.75.
    window = {t / (m_fRasterAspect * kFourThirds), 0.75f * t};
  } else {
    // Keeps the width and fits the height instead: 1 x 0.5625 for the same 1280 x 720 raster at 90
    // degrees.
    window = {t, t * m_fRasterAspect};
  }
  GfxCameraSetViewWindow(m_pMainCamera, &window);
}

void CKViewport::SetClipPlanes(float far, bool automaticNear, float near, std::uint32_t view) {
  (void)view;
  // Written as a negation so that a NaN also becomes 1.
  if (!(far > 1.0f)) far = 1.0f;
  if (m_pMainCamera != nullptr) GfxCameraSetFarClip(m_pMainCamera, far);
  // A far plane of 500 gives a near plane of 0.5; 2000 would give 2 and is held at 0.99 below.
  // With far at least 1, that limit keeps the near plane in front of the far one.
  if (automaticNear) near = far * 0.001f;
  if (near > 0.99f) near = 0.99f;
  if (m_pMainCamera != nullptr) GfxCameraSetNearClip(m_pMainCamera, near);
  m_fFarClip = far;
}

void CKViewport::SetDisplayAspect(float aspect) {
  m_fDisplayAspect = aspect;
  RecomputeAspects();
  SetFieldOfView(m_fFieldOfView, 0, true, true);
}

void CKViewport::GetViewWindow(float* out) const {
  out[0] = m_pMainCamera != nullptr ? m_pMainCamera->m_ViewWindow.x : 0.0f;
  out[1] = m_pMainCamera != nullptr ? m_pMainCamera->m_ViewWindow.y : 0.0f;
}

// Takes a world point through the view matrix and divides by depth, giving fractions of the
// screen, or pixels on request: x = 3 at z = 4 is 0.75, or 960 on a raster 1280 wide. Without
// rasters or a camera, out is left as it was. The sign of z is not reported, so a caller that
// cares about points behind the camera must test for them itself.
void CKViewport::ProjectToScreen(const float* point, float* out, bool pixels) const {
  if (!HasRasters() || m_pMainCamera == nullptr) return;
  const GfxMatrix& m = m_pMainCamera->m_ViewMatrix;
  const float x = point[0] * m.right.x + point[1] * m.up.x + point[2] * m.at.x + m.pos.x;
  const float y = point[0] * m.right.y + point[1] * m.up.y + point[2] * m.at.y + m.pos.y;
  float z = point[0] * m.right.z + point[1] * m.up.z + point[2] * m.at.z + m.pos.z;
  // Avoids a division by 0 for a point in the camera's own plane; it lands very far off screen
  // instead.
  if (z == 0.0f) z = 0.000001f;
  out[0] = x / z;
  out[1] = y / z;
  if (pixels) {
    out[0] *= static_cast<float>(m_pFrameRaster->m_i32Width);
    out[1] *= static_cast<float>(m_pFrameRaster->m_i32Height);
  }
}

// Builds a ray from a pixel position by blending the frustum corners: 0 to 3 for the near plane, 4
// to 7 for the far one. The direction is not normalised: it reaches from the near to the far
// plane, so origin plus direction lies on the far plane. Without a view the ray starts at the
// origin and runs along +z.
void CKViewport::GetPickRay(const float* screen, float* outOrigin, float* outDirection) const {
  if (!HasRasters() || m_pMainCamera == nullptr) {
    outOrigin[0] = outOrigin[1] = outOrigin[2] = 0.0f;
    outDirection[0] = outDirection[1] = 0.0f;
    outDirection[2] = 1.0f;
    return;
  }
  const float u = screen[0] / static_cast<float>(m_pFrameRaster->m_i32Width);
  const float v = screen[1] / static_cast<float>(m_pFrameRaster->m_i32Height);
  const GfxV3d* c = m_pMainCamera->m_aFrustumCorners;
  auto lerp = [](const GfxV3d& a, const GfxV3d& b, float t) {
    return GfxV3d{a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t};
  };
  // u runs along the edges 0-1 and 3-2, and v goes from the first edge to the second. Pixel (640,
  // 360) of 1280 x 720 gives u = v = 0.5, the middle of both planes.
  const GfxV3d nearPoint = lerp(lerp(c[0], c[1], u), lerp(c[3], c[2], u), v);
  const GfxV3d farPoint = lerp(lerp(c[4], c[5], u), lerp(c[7], c[6], u), v);
  outOrigin[0] = nearPoint.x;
  outOrigin[1] = nearPoint.y;
  outOrigin[2] = nearPoint.z;
  outDirection[0] = farPoint.x - nearPoint.x;
  outDirection[1] = farPoint.y - nearPoint.y;
  outDirection[2] = farPoint.z - nearPoint.z;
}

void CKViewport::Present() {
  if (m_pMainCamera == nullptr || !HasRasters() || m_pAppParams == nullptr) return;
  void* window = m_pAppParams->m_hWnd;
  GfxCameraShowRaster(m_pMainCamera, &window, 0);
}

void CKViewport::FlashErrorColour(const CKColour& colour, std::int32_t unused) {
  (void)unused;
  // The loading thread may be drawing at this moment; the lock keeps its step and this flash
  // apart.
  GfxD3D9DeviceLock();
  // Colour and count are recorded even when there is nothing to draw on.
  m_LastFlash = colour;
  m_u32Flashes.fetch_add(1);
  if (!HasRasters() || m_pMainCamera == nullptr) {
    GfxD3D9DeviceUnlock();
    return;
  }
  const std::uint8_t rgba[4] = {colour.r, colour.g, colour.b, colour.a};
  // Cleared and presented twice so that both screen buffers carry the colour.
  for (int i = 0; i < 2; ++i) {
    GfxCameraClear(m_pMainCamera, rgba, kGfxCameraClearImage | kGfxCameraClearZ);
    Present();
  }
  GfxD3D9DeviceUnlock();
  // Slept after the unlock, so the loading thread is not held up meanwhile.
  SleepMilliseconds(kFlashSleepMs);
}

void CKViewport::StartLoadingScreen(std::uint32_t mode) {
  if (m_u8LoadingState == 1) return;
  // Starts at 0 with a maximum of 1: the thread releases it once, at its very end, and
  // StopLoadingScreen waits for that.
  if (!CreateSemaphoreObject(&m_LoadingSemaphore, 0, 1)) {
    PC_LOG(Warn, kViewportLog, "loading screen: no semaphore");
    return;
  }
  // The flag and the mode are set before the thread starts; a thread that found the flag at 0
  // would leave its loop at once.
  m_u8LoadingRunning.store(1);
  m_u32LoadingMode = mode;
  m_u8LoadingState = 1;
  m_LoadingStart.pWork = &CKViewport::LoadingThreadBody;
  m_LoadingStart.pFinish = nullptr;
  m_LoadingStart.pUserData = this;
  if (!StartWorkerThread(&m_hLoadingThread, &m_LoadingStart, "Loading", -1)) {
    // No thread: nothing will release the semaphore, so the state goes back.
    PC_LOG(Warn, kViewportLog, "loading screen: the thread did not start");
    m_u8LoadingRunning.store(0);
    m_u8LoadingState = 0;
    CloseSyncHandle(&m_LoadingSemaphore);
    return;
  }
  PumpWindowMessages(1);
}

// Ends the loading screen and returns once the thread has finished its step, stopped the loading
// video and blackened the screen. Does nothing when no loading screen runs, so Release and the
// destructor can both call it. The caller must not hold the device lock: the thread needs it to
// finish, and both would wait for ever.
void CKViewport::StopLoadingScreen() {
  if (m_u8LoadingState != 1) return;
  m_u8LoadingRunning.store(0);
  WaitForObject(&m_LoadingSemaphore);
  CloseSyncHandle(&m_LoadingSemaphore);
  // The thread only leaves its trampoline after the release: join it.
  FinishWorkerThread(m_hLoadingThread, kLoadingJoinMs);
  m_hLoadingThread = nullptr;
  PumpWindowMessages(1);
  m_u8LoadingState = 0;
}

void CKViewport::DrawLoadingStep() {
  // One whole drawing step under the device lock: the main thread's driver
  // calls wait for it.
  GfxD3D9DeviceLock();
  // Mode 0 clears picture and depth, mode 1 only the depth, so the picture already there stays.
  // Higher modes draw nothing and go straight to the present.
  if (m_u32LoadingMode <= 1 && HasRasters() && m_pMainCamera != nullptr) {
    const std::uint8_t black[4] = {0, 0, 0, 255};
    GfxCameraClear(m_pMainCamera, black,
                   m_u32LoadingMode == 0 ? (kGfxCameraClearImage | kGfxCameraClearZ) : kGfxCameraClearZ);
    if (GfxCameraBeginUpdate(m_pMainCamera) != nullptr) {
      // Inside the camera update, because StepLoadingVideo also renders the video.
      if (CVideoManager* videos = g_pYellowPages != nullptr ? g_pYellowPages->m_pVideoManager : nullptr)
        videos->StepLoadingVideo(LoadingClock());
      if (CKInput* input = LoadingInput()) input->NotifyPadsWithArg(LoadingClock());
      GfxCameraEndUpdate(m_pMainCamera);
    }
  }
  if (HasRasters()) {
    Present();
    m_u32LoadingFrames.fetch_add(1);
  }
  GfxD3D9DeviceUnlock();
}

void CKViewport::LoadingThreadBody(void* userData) {
  auto* viewport = static_cast<CKViewport*>(userData);
  // The flag is read once per step, so a stop takes effect after the step in progress.
  while (viewport->m_u8LoadingRunning.load() == 1) {
    PumpWindowMessages(1);
    if (CKInput* input = LoadingInput()) input->NotifyPads();
    // Slept outside the device lock, which gives the main thread a turn at the device between two
    // steps.
    SleepMilliseconds(kLoadingSleepMs);
    viewport->DrawLoadingStep();
  }
  // Both screen buffers end black.
  GfxD3D9DeviceLock();
  // The video is stopped by the thread that steps it, and before the clears, so no frame of it can
  // follow the black.
  if (CVideoManager* videos = g_pYellowPages != nullptr ? g_pYellowPages->m_pVideoManager : nullptr)
    videos->StopLoadingVideo();
  if (viewport->HasRasters() && viewport->m_pMainCamera != nullptr) {
    const std::uint8_t black[4] = {0, 0, 0, 255};
    for (int i = 0; i < 2; ++i) {
      GfxCameraClear(viewport->m_pMainCamera, black, kGfxCameraClearImage | kGfxCameraClearZ);
      viewport->Present();
    }
  }
  GfxD3D9DeviceUnlock();
  // Must stay the last use of the viewport: once released, the main thread goes on and closes the
  // semaphore.
  ReleaseSemaphoreOnce(&viewport->m_LoadingSemaphore);
}

// Fills 256 16-bit levels with a power curve. The two formulas meet at gamma 1, where the exponent
// is 1 and the ramp is straight. Gamma 0 gives 1 / 0.01 = 100, almost all black; gamma 2 gives 1 /
// 6, which lifts entry 128 from about 32900 to about 58400. The ends stay at 0 and 65535.
void CKViewport::BuildGammaRamp(float gamma, std::uint16_t* ramp256) {
  const float exponent = gamma < 1.0f ? 1.0f / (gamma * 0.99f + 0.01f) : 1.0f / (5.0f * gamma - 4.0f);
  for (int i = 0; i < 256; ++i)
    ramp256[i] = static_cast<std::uint16_t>(std::pow(static_cast<float>(i) / 255.0f, exponent) * 65535.0f);
}

bool CKViewport::SetGamma(float gamma) {
  if (m_u8GdiGamma == 0 && m_u8DeviceGamma == 0) return false;
  // The limits 0 to 2 keep both divisors in BuildGammaRamp at 0.01 or more; the negated test turns
  // a NaN into 0 as well.
  if (!(gamma >= 0.0f)) gamma = 0.0f;
  if (gamma > 2.0f) gamma = 2.0f;
  m_fGamma = gamma;
  std::uint16_t levels[256];
  BuildGammaRamp(gamma, levels);
  // The desktop ramp is never available here: the device's full-screen
  // gamma takes the ramp, the same for the three channels.
  GfxD3D9ResetStateCache();
  d3d9::IDirect3DDevice9* device = GfxD3D9GetDriver() != nullptr ? GfxD3D9GetDriver()->m_pDevice : nullptr;
  // Without a device the value is kept in m_fGamma and the answer is still true; false means only
  // that no kind of gamma is available.
  if (device == nullptr) return true;
  d3d9::D3DGAMMARAMP ramp;
  for (int i = 0; i < 256; ++i) ramp.red[i] = ramp.green[i] = ramp.blue[i] = levels[i];
  device->SetGammaRamp(0, 0, &ramp);
  return true;
}
