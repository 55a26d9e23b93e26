/*
 * Takes a camera from begin update through clear and end update to the present. Begin and clear
 * first make the back buffer, or the camera's own swap chain, follow its window, then choose the
 * target and set the viewport; begin also loads the view and projection transforms and enters the
 * scene. The driver record carries state between the calls: the current camera, a pending copy
 * into a camera texture and whether a scene is open. End update relies on what begin stored there,
 * and the show call closes the scene before presenting.
 */
#include "gfx/core/d3d9/camera_frame.h"

#include <bit>
#include <cstring>

#include "gfx/core/camera.h"
#include "gfx/core/d3d9/buffer.h"
#include "gfx/core/d3d9/detail/driver_internal.h"
#include "gfx/core/d3d9/driver.h"
#include "gfx/core/d3d9/im2d.h"
#include "gfx/core/d3d9/im3d.h"
#include "gfx/core/d3d9/raster.h"
#include "gfx/core/d3d9/raster_extension.h"
#include "gfx/core/d3d9/render_state.h"
#include "gfx/core/d3d9/reset.h"
#include "gfx/core/d3d9/state_shadow.h"
#include "gfx/core/frame.h"
#include "gfx/core/free_list.h"
#include "gfx/core/math_cpu.h"
#include "gfx/core/math_matrix.h"
#include "gfx/core/pending_draw.h"
#include "gfx/core/raster.h"
#include "platform/d3d9/d3d9.h"
#include "platform/os/window.h"

using namespace d3d9;

namespace {

// Only the elements begin update names are rewritten; the rest stay identity.
D3DMATRIX g_CameraProjection = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};

IDirect3DDevice9* FrameDevice() { return g_GfxD3D9Driver.m_pDevice; }

// Sub rasters have no surface of their own here, so extension lookups go through the topmost
// raster. The climb ends at a raster without a parent or one that is its own parent; null gives
// null.
GfxRaster* TopOf(GfxRaster* raster) {
  while (raster && raster->m_pParent && raster->m_pParent != raster) raster = raster->m_pParent;
  return raster;
}

// Null means the raster uses the device's back buffer or a camera texture. Begin, clear, end and
// show choose their path by this answer.
IDirect3DSwapChain9* SwapChainOf(GfxRaster* raster) {
  GfxD3D9RasterExtension* extension = GfxD3D9GetRasterExtension(TopOf(raster));
  return extension ? extension->m_pSwapChain : nullptr;
}

// Asks the chain for the window it presents to. Null without a chain or when the query fails,
// which ClientSize then turns into false.
os::WindowHandle WindowOf(IDirect3DSwapChain9* swapChain) {
  D3DPRESENT_PARAMETERS parameters{};
  if (swapChain == nullptr || FAILED(swapChain->GetPresentParameters(&parameters))) return nullptr;
  return reinterpret_cast<os::WindowHandle>(parameters.hDeviceWindow);
}

// An empty area counts as failure, so a minimised window stops begin and clear before a reset is
// tried with a zero size. Both outputs may have been written even then.
bool ClientSize(os::WindowHandle window, std::int32_t* width, std::int32_t* height) {
  os::Rect client{};
  if (window == nullptr || !os::GetClientRect(window, &client)) return false;
  *width = client.right - client.left;
  *height = client.bottom - client.top;
  return *width > 0 && *height > 0;
}

// Either capability bit is enough. The copies here run between equal rectangles, so the filter
// never has to scale.
D3DTEXTUREFILTERTYPE CopyFilter() {
  constexpr DWORD kPointFilter = D3DPTFILTERCAPS_MINFPOINT | D3DPTFILTERCAPS_MAGFPOINT;  // 0x1000100
  return (g_GfxD3D9Driver.m_Caps.StretchRectFilterCaps & kPointFilter) ? D3DTEXF_POINT : D3DTEXF_NONE;
}

// The surface a camera texture renders into: the face of a cube (high nibble
// of the cube byte) or mip level 0. The caller releases it.
IDirect3DSurface9* CameraTextureSurface(GfxRaster* raster) {
  GfxD3D9RasterExtension* extension = GfxD3D9GetRasterExtension(TopOf(raster));
  if (extension == nullptr || extension->m_pNative == nullptr) return nullptr;
  IDirect3DSurface9* surface = nullptr;
  // A nonzero low nibble marks a cube and the high nibble picks the face: 0x31 is a cube texture
  // with face 3, negative y.
  if (extension->m_u8Cube & 0x0F) {
    auto* cube = static_cast<IDirect3DCubeTexture9*>(extension->m_pNative);
    if (FAILED(cube->GetCubeMapSurface(static_cast<D3DCUBEMAP_FACES>(extension->m_u8Cube >> 4), 0, &surface)))
      return nullptr;
  } else {
    auto* texture = static_cast<IDirect3DTexture9*>(extension->m_pNative);
    if (FAILED(texture->GetSurfaceLevel(0, &surface))) return nullptr;
  }
  return surface;
}

// The depth surface of a z raster (level 0 of a depth texture); a reference
// is taken only for the texture level, which the caller releases.
IDirect3DSurface9* ZSurface(GfxRaster* zRaster, IDirect3DSurface9** release) {
  *release = nullptr;
  GfxRaster* top = TopOf(zRaster);
  GfxD3D9RasterExtension* extension = GfxD3D9GetRasterExtension(top);
  if (extension == nullptr || extension->m_pNative == nullptr) return nullptr;
  // The raster holds the surface itself, so no reference is added and release stays null.
  if ((top->m_u8Type & 0x7) == GfxRasterTypeZBuffer) return static_cast<IDirect3DSurface9*>(extension->m_pNative);
  IDirect3DSurface9* surface = nullptr;
  if (FAILED(static_cast<IDirect3DTexture9*>(extension->m_pNative)->GetSurfaceLevel(0, &surface))) return nullptr;
  *release = surface;
  return surface;
}

// A device clear without rectangles covers just the viewport, so this also bounds the clears
// below. With atOrigin the raster's offset is ignored but its size is kept.
void SetViewport(const GfxRaster* raster, bool atOrigin) {
  D3DVIEWPORT9 viewport{};
  viewport.X = atOrigin ? 0 : static_cast<DWORD>(static_cast<std::int32_t>(raster->m_i16OffsetX));
  viewport.Y = atOrigin ? 0 : static_cast<DWORD>(static_cast<std::int32_t>(raster->m_i16OffsetY));
  viewport.Width = static_cast<DWORD>(raster->m_i32Width);
  viewport.Height = static_cast<DWORD>(raster->m_i32Height);
  viewport.MinZ = 0.0f;
  viewport.MaxZ = 1.0f;
  FrameDevice()->SetViewport(&viewport);
}

// Right and bottom are exclusive: offset 16, 8 and size 64 x 32 give 16, 8, 80, 40.
RECT RectOf(const GfxRaster* raster) {
  const std::int32_t x = raster->m_i16OffsetX, y = raster->m_i16OffsetY;
  return {x, y, x + raster->m_i32Width, y + raster->m_i32Height};
}

// Reset with the driver's presentation parameters; the restore sequence
// follows a success.
bool ResetDevice() {
  // Callers release the device resources first, because a reset fails while default-pool resources
  // are still alive.
  if (FAILED(gfx::d3d9detail::ResetWithStoredParameters())) return false;
  return GfxD3D9CameraFrameRestoreResources();
}

// The back buffer follows a resized device window. Failure for a minimised or
// empty client area, and when no reset brings the device back.
bool MatchDeviceWindow() {
  GfxD3D9Driver& d = g_GfxD3D9Driver;
  std::int32_t width = 0, height = 0;
  if (!ClientSize(static_cast<os::WindowHandle>(d.m_pWindow), &width, &height)) return false;
  // The usual case: while the sizes agree, nothing is released or reset.
  if (static_cast<std::uint32_t>(width) == d.m_u32ModeWidth && static_cast<std::uint32_t>(height) == d.m_u32ModeHeight)
    return true;
  IDirect3DDevice9* device = FrameDevice();
  GfxD3D9CameraFrameReleaseResources();
  if (SUCCEEDED(device->TestCooperativeLevel()) && d.m_PresentParameters.Windowed) {
    d.m_PresentParameters.BackBufferWidth = static_cast<UINT>(width);
    d.m_PresentParameters.BackBufferHeight = static_cast<UINT>(height);
  }
  if (SUCCEEDED(gfx::d3d9detail::ResetWithStoredParameters())) {
    if (GfxD3D9CameraFrameRestoreResources()) {
      // Recorded only after both the reset and the restore succeeded, so the mode size remains the
      // one to fall back to below.
      d.m_u32ModeWidth = static_cast<std::uint32_t>(width);
      d.m_u32ModeHeight = static_cast<std::uint32_t>(height);
      return true;
    }
    // A restore that stopped partway may have created some resources again, and these would block
    // the next reset.
    GfxD3D9CameraFrameReleaseResources();
  }
  if (!d.m_PresentParameters.Windowed) return true;
  // Back to the size of the current mode. The window keeps its size: the
  // platform's windows have no frame and are sized by their owner.
  d.m_PresentParameters.BackBufferWidth = d.m_u32ModeWidth;
  d.m_PresentParameters.BackBufferHeight = d.m_u32ModeHeight;
  // The mode size still differs from the window after this, so the next begin or clear tries the
  // window's size again.
  if (FAILED(gfx::d3d9detail::ResetWithStoredParameters())) return false;
  GfxD3D9CameraFrameRestoreResources();
  return true;
}

// A raster with its own swap chain follows its window: a new z-buffer when
// only the z raster's size is off, a new swap chain when the window was
// resized; then it becomes the render target.
bool MatchSwapChainWindow(GfxCamera* camera, GfxRaster* frame, IDirect3DSwapChain9* swapChain) {
  const os::WindowHandle window = WindowOf(swapChain);
  std::int32_t width = 0, height = 0;
  if (!ClientSize(window, &width, &height)) return false;
  GfxRaster* top = TopOf(frame);
  const std::int32_t madeWidth = top->m_i32SavedWidth ? top->m_i32SavedWidth : top->m_i32Width;
  const std::int32_t madeHeight = top->m_i32SavedHeight ? top->m_i32SavedHeight : top->m_i32Height;
  if (width == madeWidth && height == madeHeight) {
    GfxRaster* z = camera->m_pZBuffer;
    // A depth surface smaller than the render target cannot be used with it. Only a z raster that
    // is its own top is replaced; a sub raster is part of a larger one.
    if (z && TopOf(z) == z && (z->m_i32Width != width || z->m_i32Height != height)) {
      GfxRasterDestroy(z);
      camera->m_pZBuffer = GfxRasterCreate(width, height, 0, GfxRasterTypeZBuffer);
    }
  } else if (top == frame) {
    // This destroys the camera's frame and z rasters and makes new ones, so the old frame pointer
    // is dead and is read again. A frame that is a sub raster does not get here and keeps its
    // chain's old size.
    if (!GfxD3D9CreateWindowSwapChain(camera, window)) return false;
    frame = camera->m_pFrameBuffer;
  }
  GfxD3D9RasterExtension* extension = GfxD3D9GetRasterExtension(TopOf(frame));
  GfxD3D9SetRenderTarget(0, extension ? static_cast<IDirect3DSurface9*>(extension->m_pNative) : nullptr);
  IDirect3DSurface9* release = nullptr;
  // A camera without a z raster gets null, which unbinds the depth surface of the previous target.
  GfxD3D9SetDepthStencilSurface(camera->m_pZBuffer ? ZSurface(camera->m_pZBuffer, &release) : nullptr);
  if (release) release->Release();
  return true;
}

void TargetBackBuffer() {
  GfxD3D9SetRenderTarget(0, g_GfxD3D9Driver.m_pBackBuffer);
  GfxD3D9SetDepthStencilSurface(g_GfxD3D9Driver.m_pDepthStencil);
}

// Render target and depth of a camera texture: the texture itself when it is
// a render target, else the back buffer with the copy left for later.
// Answers the texture's surface when it is no render target (the caller
// copies into it and releases it).
bool TargetCameraTexture(GfxCamera* camera, GfxRaster* frame, IDirect3DSurface9** copyTarget) {
  *copyTarget = nullptr;
  IDirect3DSurface9* surface = CameraTextureSurface(frame);
  if (surface == nullptr) {
    TargetBackBuffer();
    return false;
  }
  D3DSURFACE_DESC desc{};
  surface->GetDesc(&desc);
  // A surface can be bound as a target only if it was created with render-target usage; other
  // textures have to be filled by a copy.
  if (desc.Usage & D3DUSAGE_RENDERTARGET) {
    GfxD3D9SetRenderTarget(0, surface);
    IDirect3DSurface9* release = nullptr;
    GfxD3D9SetDepthStencilSurface(camera->m_pZBuffer ? ZSurface(camera->m_pZBuffer, &release) : nullptr);
    if (release) release->Release();
    surface->Release();
    return true;
  }
  *copyTarget = surface;
  return false;
}

// The steps a draw needs before it reaches the device: a device that needs a
// reset is reset (retried once with the desktop's format when a windowed
// reset is refused), a lost one fails; then the scene is begun once.
bool EnsureInScene() { return GfxD3D9EnsureInScene(); }

// The view transform is the inverse of the frame's world matrix. The identity is set first, so a
// camera without a frame looks from the origin.
void SetViewTransform(GfxCamera* camera) {
  GfxMatrix inverse;
  GfxMatrixSetIdentityRows(&inverse);
  inverse.type = kGfxMatrixIdentityType;
  if (GfxFrame* frame = GfxCameraGetFrame(camera)) GfxMatrixInvert(&inverse, GfxFrameGetWorldMatrix(frame));
  // x is mirrored: the engine's camera looks down +z with +x to the left.
  const D3DMATRIX view = {{{-inverse.right.x, inverse.right.y, inverse.right.z, 0.0f},
                           {-inverse.up.x, inverse.up.y, inverse.up.z, 0.0f},
                           {-inverse.at.x, inverse.at.y, inverse.at.z, 0.0f},
                           {-inverse.pos.x, inverse.pos.y, inverse.pos.z, 1.0f}}};
  GfxD3D9SetTransform(D3DTS_VIEW, &view);
}

// Maps view space to clip space for row vectors. The far plane must differ from the near plane,
// since their distance is a divisor.
void SetProjectionTransform(const GfxCamera* camera) {
  D3DMATRIX& p = g_CameraProjection;
  p.m[0][0] = camera->m_RecipViewWindow.x;
  p.m[1][1] = camera->m_RecipViewWindow.y;
  // The view offset shears x and y in proportion to depth, and the negated copies in row 3 cancel
  // it at depth 1. With offset 0.5 and reciprocal window 1, a point on the axis gets 0.5 - 0.5 = 0
  // at depth 1 and 1.5 - 0.5 = 1 at depth 3, before any division by w.
  p.m[2][0] = camera->m_ViewOffset.x * camera->m_RecipViewWindow.x;
  p.m[2][1] = camera->m_ViewOffset.y * camera->m_RecipViewWindow.y;
  p.m[3][0] = -p.m[2][0];
  p.m[3][1] = -p.m[2][1];
  const float depth = camera->m_fFarPlane - camera->m_fNearPlane;
  if (camera->m_i32Projection == kGfxCameraParallel) {
    // Depth is linear and w stays 1. With near 1 and far 5 the scale is 0.25, and the row 3 term
    // of -0.25 takes z = 5 to 1.
    p.m[2][2] = 1.0f / depth;
    p.m[2][3] = 0.0f;
    p.m[3][3] = 1.0f;
  } else {
    // Here w receives the view depth. With near 1 and far 5 the scale is 1.25 and the row 3 term
    // -1.25: z = 1 gives 0, and z = 5 gives 5, which divided by w = 5 is 1.
    p.m[2][2] = camera->m_fFarPlane / depth;
    p.m[2][3] = 1.0f;
    // Written in both branches because the matrix persists between cameras, and a parallel camera
    // before this one left 1 here.
    p.m[3][3] = 0.0f;
  }
  p.m[3][2] = -p.m[2][2] * camera->m_fNearPlane;
  GfxD3D9SetTransform(D3DTS_PROJECTION, &p);
}

// Source and destination use the same rectangle, so the image lands in the texture at the frame's
// own offset and size. The rectangle has to lie inside both surfaces.
void CopyBackBufferTo(IDirect3DSurface9* surface, const GfxRaster* frame) {
  const RECT rect = RectOf(frame);
  FrameDevice()->StretchRect(g_GfxD3D9Driver.m_pBackBuffer, &rect, surface, &rect, CopyFilter());
}

}  // namespace

// A gathered draw is sent first, while the previous camera's transforms and target are still in
// place. Failure means that no target is ready or the scene could not be entered, so nothing
// should be drawn.
bool GfxD3D9CameraBeginUpdate(GfxCamera* camera) {
  GfxD3D9DeviceLockGuard lock;
  GfxSendPendingDraw();
  GfxD3D9Driver& d = g_GfxD3D9Driver;
  GfxFpuForceSinglePrecision();
  // Set before the checks, so the camera stays current even when begin fails later on, until end
  // update clears it.
  d.m_pCurrentCamera = camera;
  if (camera == nullptr || FrameDevice() == nullptr || camera->m_pFrameBuffer == nullptr) return false;
  SetViewTransform(camera);
  SetProjectionTransform(camera);

  GfxRaster* frame = camera->m_pFrameBuffer;
  if (IDirect3DSwapChain9* swapChain = SwapChainOf(frame)) {
    if (!MatchSwapChainWindow(camera, frame, swapChain)) return false;
    // Matching the window may have replaced the camera's frame raster, so the old pointer must not
    // be used below.
    frame = camera->m_pFrameBuffer;
  } else {
    if (!MatchDeviceWindow()) return false;
    if ((TopOf(frame)->m_u8Type & 0x7) == GfxRasterTypeCameraTexture) {
      IDirect3DSurface9* copyTarget = nullptr;
      if (!TargetCameraTexture(camera, frame, &copyTarget)) {
        // The texture cannot be drawn into directly: the scene goes to the back buffer, and this
        // flag tells end update to copy it over.
        d.m_i32CameraTextureCopyPending = 1;
        TargetBackBuffer();
      }
      // The reference only served to choose the path; end update fetches the surface again for its
      // copy.
      if (copyTarget) copyTarget->Release();
    } else {
      TargetBackBuffer();
    }
  }
  // Has to follow the binding of the target, because setting render target 0 resets the viewport
  // to the whole surface.
  SetViewport(frame, false);
  // Render states are 32-bit integers, and the fog distances are passed as the bit pattern of the
  // float: 1.0 becomes 0x3F800000.
  GfxSetRenderStateCached(D3DRS_FOGSTART, std::bit_cast<std::uint32_t>(camera->m_fFogPlane));
  GfxSetRenderStateCached(D3DRS_FOGEND, std::bit_cast<std::uint32_t>(camera->m_fFarPlane));
  return EnsureInScene();
}

// Can be called outside begin and end update, since it matches the window and sets the viewport
// itself. The z value written is 1, the far end of the viewport's depth range.
bool GfxD3D9CameraClear(GfxCamera* camera, const std::uint8_t* rgba, std::int32_t clearMode) {
  GfxD3D9DeviceLockGuard lock;
  GfxSendPendingDraw();
  GfxD3D9Driver& d = g_GfxD3D9Driver;
  IDirect3DDevice9* device = FrameDevice();
  if (camera == nullptr || device == nullptr || camera->m_pFrameBuffer == nullptr) return false;
  // The bytes arrive as red, green, blue, alpha and are packed with alpha on top: 255, 128, 0, 255
  // becomes 0xFFFF8000. Without an image clear or a colour it stays 0.
  D3DCOLOR colour = 0;
  if ((clearMode & kGfxCameraClearImage) && rgba)
    colour = D3DCOLOR_ARGB(rgba[3], rgba[0], rgba[1], rgba[2]);

  GfxRaster* frame = camera->m_pFrameBuffer;
  if (IDirect3DSwapChain9* swapChain = SwapChainOf(frame)) {
    if (!MatchSwapChainWindow(camera, frame, swapChain)) return false;
    SetViewport(camera->m_pFrameBuffer, true);
    // The mode goes to the device unchanged, so its bits must have the values of the D3DCLEAR
    // flags.
    return SUCCEEDED(device->Clear(0, nullptr, static_cast<DWORD>(clearMode), colour, 1.0f, 0));
  }
  if (!MatchDeviceWindow()) return false;

  if ((TopOf(frame)->m_u8Type & 0x7) == GfxRasterTypeCameraTexture) {
    IDirect3DSurface9* copyTarget = nullptr;
    TargetCameraTexture(camera, frame, &copyTarget);
    SetViewport(frame, false);
    DWORD flags = static_cast<DWORD>(clearMode);
    // The device refuses the whole clear, colour included, if z or stencil is asked for with no
    // depth surface bound.
    if (camera->m_pZBuffer == nullptr) flags &= ~static_cast<DWORD>(kGfxCameraClearZ | kGfxCameraClearStencil);
    const HRESULT hr = device->Clear(0, nullptr, flags, colour, 1.0f, 0);
    if (copyTarget) {
      CopyBackBufferTo(copyTarget, frame);
      copyTarget->Release();
    }
    return SUCCEEDED(hr);
  }

  TargetBackBuffer();
  SetViewport(frame, false);
  DWORD flags = 0;
  if (clearMode & kGfxCameraClearImage) flags |= D3DCLEAR_TARGET;
  // Clearing z takes the stencil along when there is one. A request for the stencil alone leaves z
  // as it is, and without a stencil it adds no flag.
  if (clearMode & kGfxCameraClearZ) {
    flags |= D3DCLEAR_ZBUFFER;
    if (d.m_i32StencilAvailable) flags |= D3DCLEAR_STENCIL;
  } else if ((clearMode & kGfxCameraClearStencil) && d.m_i32StencilAvailable) {
    flags |= D3DCLEAR_STENCIL;
  }
  device->Clear(0, nullptr, flags, colour, 1.0f, 0);
  return true;
}

// Works on the camera that begin update stored and ignores its argument. It leaves the scene open,
// so several cameras can draw before the show call ends it.
std::int32_t GfxD3D9CameraEndUpdate(GfxCamera*) {
  GfxD3D9DeviceLockGuard lock;
  GfxSendPendingDraw();
  GfxD3D9Driver& d = g_GfxD3D9Driver;
  GfxCamera* current = d.m_pCurrentCamera;
  GfxRaster* frame = current ? current->m_pFrameBuffer : nullptr;
  if (frame && FrameDevice() && (TopOf(frame)->m_u8Type & 0x7) == GfxRasterTypeCameraTexture &&
      SwapChainOf(frame) == nullptr && d.m_i32CameraTextureCopyPending) {
    // The flag is cleared even if the surface cannot be had, so a stale copy does not run for a
    // later camera.
    if (IDirect3DSurface9* surface = CameraTextureSurface(frame)) {
      CopyBackBufferTo(surface, frame);
      surface->Release();
    }
    d.m_i32CameraTextureCopyPending = 0;
  }
  d.m_pCurrentCamera = nullptr;
  return 1;
}

// Ends the scene, applies a changed sync setting, presents, and then moves the dynamic vertex
// buffers on to the next frame. Bit 0 of the flags asks for vertical sync.
bool GfxD3D9RasterShow(GfxRaster* raster, std::int32_t flags) {
  GfxD3D9DeviceLockGuard lock;
  GfxSendPendingDraw();
  GfxD3D9Driver& d = g_GfxD3D9Driver;
  IDirect3DDevice9* device = FrameDevice();
  if (device == nullptr) return false;
  if (d.m_i32InScene) {
    // Presenting inside an open scene is an error, and the cleared flag lets the next begin update
    // start a new one.
    device->EndScene();
    d.m_i32InScene = 0;
  }

  const bool vsync = (flags & 1) != 0;
  DWORD& interval = d.m_PresentParameters.PresentationInterval;
  const DWORD wanted = vsync ? D3DPRESENT_INTERVAL_ONE : D3DPRESENT_INTERVAL_IMMEDIATE;
  // The interval is a presentation parameter and changes only through a reset, so the reset is
  // limited to a real switch between the two values. Any other stored interval is left alone.
  if ((vsync && interval == D3DPRESENT_INTERVAL_IMMEDIATE) || (!vsync && interval == D3DPRESENT_INTERVAL_ONE)) {
    interval = wanted;
    GfxD3D9CameraFrameReleaseResources();
    ResetDevice();
  }

  HRESULT hr;
  const std::int32_t dx = d.m_ai32PresentOffset[0], dy = d.m_ai32PresentOffset[1];
  const auto backWidth = static_cast<LONG>(d.m_PresentParameters.BackBufferWidth);
  const auto backHeight = static_cast<LONG>(d.m_PresentParameters.BackBufferHeight);
  if (IDirect3DSwapChain9* swapChain = raster ? SwapChainOf(raster) : nullptr) {
    // A raster with its own chain presents to its own window, and the present offset does not
    // apply to it.
    hr = swapChain->Present(nullptr, nullptr, nullptr, nullptr, 0);
  } else if ((dx != 0 || dy != 0) && backWidth > 0 && backHeight > 0) {
    // Moves the unscaled image inside the window: offset 10, 20 with a 640 x 480 back buffer gives
    // the rectangle 10, 20, 650, 500.
    const RECT destination{dx, dy, dx + backWidth, dy + backHeight};
    hr = device->Present(nullptr, &destination, nullptr, nullptr);
  } else {
    hr = device->Present(nullptr, nullptr, nullptr, nullptr);
  }
  // A lost device can be reset only once it reports that it is ready for it; until then nothing is
  // done here. The result keeps the failed present, so this frame answers false even if the reset
  // succeeds.
  if (hr == D3DERR_DEVICELOST && device->TestCooperativeLevel() == D3DERR_DEVICENOTRESET) {
    GfxD3D9CameraFrameReleaseResources();
    ResetDevice();
  }
  // Runs after a failed present as well, so the slots rotate once per show call.
  GfxD3D9DynamicVertexBuffersNewFrame();
  return SUCCEEDED(hr);
}

// The offset stays in force for later presents of the device's own back buffer; 0, 0 goes back to
// a plain present.
void GfxD3D9SetPresentOffset(std::int32_t x, std::int32_t y) {
  GfxD3D9DeviceLockGuard lock;
  g_GfxD3D9Driver.m_ai32PresentOffset[0] = x;
  g_GfxD3D9Driver.m_ai32PresentOffset[1] = y;
}

// Gives the camera a swap chain for the window, wrapped in a new frame raster, and a z raster of
// the same size. MatchSwapChainWindow also calls it to rebuild the chain after a resize.
bool GfxD3D9CreateWindowSwapChain(GfxCamera* camera, void* window) {
  GfxD3D9DeviceLockGuard lock;
  GfxD3D9Driver& d = g_GfxD3D9Driver;
  IDirect3DDevice9* device = FrameDevice();
  // Additional chains exist only for windowed devices, and the device's own window already has the
  // implicit chain.
  if (camera == nullptr || device == nullptr || !d.m_PresentParameters.Windowed || window == nullptr ||
      window == d.m_pWindow)
    return false;
  os::Rect rect{};
  os::GetClientRect(static_cast<os::WindowHandle>(window), &rect);
  if (camera->m_pFrameBuffer) GfxRasterDestroy(camera->m_pFrameBuffer);
  if (camera->m_pZBuffer) GfxRasterDestroy(camera->m_pZBuffer);
  // From here on a failure leaves the camera without rasters, which begin update and clear answer
  // with false.
  camera->m_pFrameBuffer = nullptr;
  camera->m_pZBuffer = nullptr;

  D3DPRESENT_PARAMETERS parameters = d.m_PresentParameters;
  parameters.hDeviceWindow = static_cast<HWND>(window);
  // Zero makes Direct3D take the size from the window's client area, and 1 stands in where that
  // side is empty: a 640 x 0 area asks for width 0 and height 1, giving 640 x 1.
  parameters.BackBufferWidth = rect.right - rect.left <= 0 ? 1 : 0;
  parameters.BackBufferHeight = rect.bottom - rect.top <= 0 ? 1 : 0;
  // Depth comes from the camera's own z raster, which is bound along with the chain's back buffer.
  parameters.EnableAutoDepthStencil = 0;
  IDirect3DSwapChain9* swapChain = nullptr;
  if (FAILED(device->CreateAdditionalSwapChain(&parameters, &swapChain)) || swapChain == nullptr) return false;
  IDirect3DSurface9* backBuffer = nullptr;
  if (FAILED(swapChain->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &backBuffer)) || backBuffer == nullptr) {
    swapChain->Release();
    return false;
  }
  // The request may have held zeros, so the real size and format are read back from the surface.
  D3DSURFACE_DESC desc{};
  backBuffer->GetDesc(&desc);
  const auto width = static_cast<std::int32_t>(desc.Width);
  const auto height = static_cast<std::int32_t>(desc.Height);
  GfxRaster* raster = GfxRasterCreate(width, height, 0, GfxRasterTypeCamera | GfxRasterDontAllocate);
  GfxD3D9RasterExtension* extension = GfxD3D9GetRasterExtension(raster);
  if (raster == nullptr || extension == nullptr) {
    backBuffer->Release();
    swapChain->Release();
    return false;
  }
  const GfxD3D9FormatInfo* info = GfxD3D9GetFormatInfo(desc.Format);
  raster->m_i32Width = width;
  raster->m_i32Height = height;
  raster->m_i32Depth = info->m_u8Depth;
  // The raster keeps only the high byte of the 16-bit format: 0x0500 is stored as 0x05.
  raster->m_u8Format = static_cast<std::uint8_t>(info->m_u16RasterFormat >> 8);
  extension->m_pNative = backBuffer;
  extension->m_u8HasAlpha = info->m_u8Alpha;
  extension->m_Format = desc.Format;
  // The reference from the create call passes to the raster, so it is not released here.
  extension->m_pSwapChain = swapChain;
  extension->m_pWindow = window;
  // Listed so that a device reset releases the chain and builds it again.
  GfxD3D9RasterListAdd(raster);
  camera->m_pFrameBuffer = raster;
  camera->m_pZBuffer = GfxRasterCreate(width, height, 0, GfxRasterTypeZBuffer);
  // The surface lives as long as its swap chain, which the raster owns.
  backBuffer->Release();
  return true;
}

// Adapters to the common signature of the engine's standard functions: the first pointer is the
// camera or raster, and success becomes 1 or 0.
std::int32_t GfxD3D9StdCameraBeginUpdate(void* out, void*, std::int32_t) {
  return GfxD3D9CameraBeginUpdate(static_cast<GfxCamera*>(out)) ? 1 : 0;
}

// The second pointer is the colour as four bytes and may be null; the value is the clear mode.
std::int32_t GfxD3D9StdCameraClear(void* out, void* in, std::int32_t value) {
  return GfxD3D9CameraClear(static_cast<GfxCamera*>(out), static_cast<const std::uint8_t*>(in), value) ? 1 : 0;
}

std::int32_t GfxD3D9StdCameraEndUpdate(void* out, void*, std::int32_t) {
  return GfxD3D9CameraEndUpdate(static_cast<GfxCamera*>(out));
}

std::int32_t GfxD3D9StdRasterShow(void* out, void*, std::int32_t value) {
  return GfxD3D9RasterShow(static_cast<GfxRaster*>(out), value) ? 1 : 0;
}

// The driver's release and restore sequences (reset.h), which also take the
// video-memory rasters and the lights through a reset.
std::int32_t GfxD3D9CameraFrameReleaseResources() { return GfxD3D9ReleaseDeviceResources(); }

// False means that some resources are still missing. MatchDeviceWindow then releases what was made
// before it tries another reset.
bool GfxD3D9CameraFrameRestoreResources() { return GfxD3D9RestoreDeviceResources(); }
