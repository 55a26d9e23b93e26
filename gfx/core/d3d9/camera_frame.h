#pragma once
// The camera frame of the driver: device standard functions 1 (camera begin
// update), 21 (camera clear), 10 (camera end update) and 20 (show raster).
//
// Begin update turns the camera into view, projection and viewport, picks the
// render target (the device back buffer, a camera texture, or the back buffer
// of a window's own swap chain), keeps the back buffer matched to a resized
// window and begins the scene once per frame; show raster ends the scene and
// presents, resetting the device when the vertical-sync choice changes or the
// device comes back from a loss.
//
//   GfxCameraBeginUpdate(camera);                       // scene begun
//   GfxCameraClear(camera, rgba, kGfxCameraClearImage | kGfxCameraClearZ);
//   ... draw ...
//   GfxCameraEndUpdate(camera);
//   GfxRasterShowRaster(camera->m_pFrameBuffer, &window, vsync ? 1 : 0);  // scene ended, presented
//
// Main thread, and the loading-screen thread on a multithreaded device; every
// function takes the device lock.

#include <cstdint>

struct GfxCamera;
struct GfxRaster;

bool GfxD3D9CameraBeginUpdate(GfxCamera* camera);
// rgba: red, green, blue, alpha; clearMode: kGfxCameraClear* bits.
bool GfxD3D9CameraClear(GfxCamera* camera, const std::uint8_t* rgba, std::int32_t clearMode);
std::int32_t GfxD3D9CameraEndUpdate(GfxCamera* camera);  // 1
// flags bit 0: wait for vertical sync (presentation interval one).
bool GfxD3D9RasterShow(GfxRaster* raster, std::int32_t flags);
// Where the device's frame is put in its window: moved by (x, y) pixels (x right, y down); the
// uncovered part of the window is black. (0, 0) puts it in place. Kept over device resets.
void GfxD3D9SetPresentOffset(std::int32_t x, std::int32_t y);
// Gives the camera its own swap chain on another window of a windowed device,
// with new frame-buffer and z-buffer rasters of the window's size (the old
// ones are destroyed).
bool GfxD3D9CreateWindowSwapChain(GfxCamera* camera, void* window);

// The standard-function shapes of the four (device.h).
std::int32_t GfxD3D9StdCameraBeginUpdate(void* out, void* in, std::int32_t value);
std::int32_t GfxD3D9StdCameraClear(void* out, void* in, std::int32_t value);
std::int32_t GfxD3D9StdCameraEndUpdate(void* out, void* in, std::int32_t value);
std::int32_t GfxD3D9StdRasterShow(void* out, void* in, std::int32_t value);

// The release before and the restore after a device reset as the camera
// frame runs them around its own resets. Restore answers false when a
// resource could not be made again.
std::int32_t GfxD3D9CameraFrameReleaseResources();
bool GfxD3D9CameraFrameRestoreResources();
