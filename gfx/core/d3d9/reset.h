#pragma once
// Everything around IDirect3DDevice9::Reset. A reset loses every default-pool
// object, so each one is bracketed:
//
//   GfxD3D9ReleaseDeviceResources();     // shadows, bindings, targets, default-pool objects
//   device->Reset(&driver->m_PresentParameters);
//   GfxD3D9RestoreDeviceResources();     // only after a successful Reset; ends with the
//                                        // device-restored callback, success or not
//
// It happens when the device is lost (GfxD3D9EnsureInScene notices it before
// drawing), when the graphics manager changes the video mode or the
// multisampling level, and when the camera frame resizes the window, finds
// the device lost at present or changes vertical sync (GfxD3D9ResetDevice).
//
// The driver's own default-pool owners are called directly: 2D and 3D
// immediate mode, the dynamic vertex buffers and the video-memory rasters.
// Further modules that own default-pool objects register a release and a
// restore function at one of two stages:
//
//   GfxD3D9RegisterResetCallbacks(OverlayRelease, OverlayRestore);              // immediate stage
//   GfxD3D9RegisterResetCallbacks(PoolRelease, PoolRestore, kGfxD3D9ResetStageBuffers);
//
// Release order: 2D and 3D immediate mode, immediate-stage functions
// (registration order), dynamic vertex buffers, buffer-stage functions, the
// video-memory rasters, then the free lists are purged. Restore order: the
// rasters, the dynamic vertex buffers and the buffer-stage functions (a
// failure stops the restore there), render, texture-stage and sampler
// states, lights, 2D and 3D immediate mode and the immediate-stage functions
// (a failure makes the restore fail), then the device-restored callback.
//
// The camera frame's own resets (window resize, loss at present, vertical
// sync) run the same two sequences.
//
// Threading: the thread that owns the device; every entry takes the device
// lock (driver.h).

#include <cstdint>

using GfxD3D9ResetReleaseFunction = void (*)();
using GfxD3D9ResetRestoreFunction = bool (*)();

enum GfxD3D9ResetStage : std::int32_t {
  kGfxD3D9ResetStageImmediate = 0,  // re-opened after the states and lights are back
  kGfxD3D9ResetStageBuffers = 1,    // rebuilt right after the rasters
};

inline constexpr std::int32_t kGfxD3D9MaxResetCallbacks = 8;

// False when the table is full or the pair is registered already. Either
// function may be null.
bool GfxD3D9RegisterResetCallbacks(GfxD3D9ResetReleaseFunction release, GfxD3D9ResetRestoreFunction restore,
                                   GfxD3D9ResetStage stage = kGfxD3D9ResetStageImmediate);
void GfxD3D9UnregisterResetCallbacks(GfxD3D9ResetReleaseFunction release, GfxD3D9ResetRestoreFunction restore);

// Answers 1.
std::int32_t GfxD3D9ReleaseDeviceResources();
bool GfxD3D9RestoreDeviceResources();

// Release, Reset with the stored presentation parameters, restore after a
// successful Reset. True when both succeeded.
bool GfxD3D9ResetDevice();

// Before drawing: resets a device that is lost but resettable (a windowed
// device that refuses the stored parameters is retried once with the
// desktop's current format), then makes sure a scene is open. False while
// the device cannot draw (lost, or the reset failed).
bool GfxD3D9EnsureInScene();

// index: entry of the driver's mode list (0 is the windowed desktop). Answers
// 1 also when nothing had to change, and when a failed change fell back to
// the previous mode; 0 only when even the fallback reset failed.
std::int32_t GfxD3D9ChangeVideoMode(std::int32_t index);
// level: maskable sample count, 0 or 1 switches multisampling off; clamped
// to the maximum and lowered to what the adapter accepts. Same answers as
// GfxD3D9ChangeVideoMode.
std::int32_t GfxD3D9SetMultisampling(std::uint32_t level);

// Device stop: the registered callbacks stay; the table is cleared only by
// the test reset.
void GfxD3D9ResetCallbacksClearForTest();
