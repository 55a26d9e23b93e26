#pragma once
// The Direct3D 9 display driver: the device record and its system function,
// the one IDirect3D9 and IDirect3DDevice9 of the process, video modes,
// presentation parameters, multisampling, refresh-rate cap and the
// format information table.
//
// Other subsystems (graphics manager, renderer, video, shader manager) read
// m_pD3D and m_pDevice directly. Both are valid from a successful start
// (request 2) until stop (request 3); code that changes device state behind
// the driver's back calls GfxD3D9ResetStateCache (state_shadow.h).
//
// Threading: the driver's caches and shadows are used by the main thread and
// by the loading-screen thread, which draws through the multithreaded device
// while the main thread loads. Every entry function that reads or writes them
// takes the device lock (GfxD3D9DeviceLock); callers that need several calls
// to stay together (a draw after a flush) hold a GfxD3D9DeviceLockGuard.

#include <cstdint>

#include "gfx/core/device.h"
#include "platform/d3d9/d3d9_types.h"

namespace d3d9 {
class IDirect3D9;
class IDirect3DDevice9;
class IDirect3DSurface9;
}  // namespace d3d9

struct GfxCamera;
struct GfxMemoryFunctions;

// Video-mode entry of the driver's list (20 bytes).
struct GfxD3D9VideoModeEntry {
  std::uint32_t m_u32Width;
  std::uint32_t m_u32Height;
  std::uint32_t m_u32RefreshRate;  // Hz
  std::uint32_t m_u32Format;       // D3DFORMAT
  std::uint32_t m_u32Flags;        // kGfxVideoModeFullScreen; clear = windowed on the desktop
};

struct GfxD3D9ProcessorFeatures {
  std::int32_t m_i32Mmx;
  std::int32_t m_i32Sse;  // SSE or SSE2 present
  std::int32_t m_i32Sse2;
  std::int32_t m_i32Amd3DNow;
};

using GfxD3D9DeviceRestoreCallback = void (*)();

// The driver's static record. Zero at program start except where a value is
// given.
struct GfxD3D9Driver {
  void* m_pWindow;  // os window handle from open
  d3d9::IDirect3D9* m_pD3D;
  std::uint32_t m_u32Adapter;
  d3d9::D3DDEVTYPE m_DeviceType;  // always HAL

  d3d9::IDirect3DDevice9* m_pDevice;
  // Implicit swap chain surfaces; their reference is released at once, the
  // pointers stay valid while the device lives.
  d3d9::IDirect3DSurface9* m_pBackBuffer;
  d3d9::IDirect3DSurface9* m_pDepthStencil;

  std::int32_t m_i32Started;
  std::int32_t m_i32StencilAvailable;  // the chosen depth format has stencil bits
  std::int32_t m_i32InScene;
  std::int32_t m_i32CameraTextureCopyPending;
  GfxCamera* m_pCurrentCamera;

  GfxD3D9VideoModeEntry* m_pModes;  // engine memory; null until first needed
  std::int32_t m_i32NumModes;
  std::int32_t m_i32CurrentMode;
  std::int32_t m_i32TotalAdapterModes;  // sum over the three enumerated formats

  // Current video mode.
  std::uint32_t m_u32ModeWidth;
  std::uint32_t m_u32ModeHeight;
  std::uint32_t m_u32ModeRefreshRate;
  d3d9::D3DFORMAT m_ModeFormat;
  std::int32_t m_i32ModeDepth;  // colour bits
  std::uint32_t m_u32ModeFlags;
  std::int32_t m_i32ZBufferDepth;  // depth-buffer bits

  d3d9::D3DFORMAT m_DesktopFormat;  // at open
  d3d9::D3DPRESENT_PARAMETERS m_PresentParameters;  // reused by every Reset
  d3d9::D3DCAPS9 m_Caps;

  std::int32_t m_i32Multithreaded;

  std::uint32_t m_u32MaxMultisampling = 1;
  std::uint32_t m_u32RequestedMultisampling = 1;       // maskable level
  std::uint32_t m_u32NonMaskableLevels = 1;            // count plus one
  std::uint32_t m_u32RequestedNonMaskableQuality = 1;

  std::uint32_t m_u32RefreshRateCap = 0xFFFFFFFFu;  // no cap

  GfxD3D9ProcessorFeatures m_Features;
  std::uint16_t m_u16SavedFpuControlWord;

  GfxD3D9DeviceRestoreCallback m_pfnDeviceRestored;

  std::int32_t m_ai32PresentOffset[2];  // the frame's place in its window (GfxD3D9SetPresentOffset)

  const GfxMemoryFunctions* m_pMemoryFunctions;  // from request 4; kept, not read
};

extern GfxD3D9Driver g_GfxD3D9Driver;
inline GfxD3D9Driver* GfxD3D9GetDriver() { return &g_GfxD3D9Driver; }

// The driver to hand to GfxEngineSetDeviceDriver.
const GfxDeviceDriver* GfxD3D9DeviceDriver();

std::int32_t GfxD3D9DriverPluginAttach();
GfxDevice* GfxD3D9GetDevice();
std::int32_t GfxD3D9DeviceSystem(std::int32_t request, void* out, void* in, std::int32_t value);
std::int32_t GfxD3D9StandardFunctionDefault(void* out, void* in, std::int32_t value);

void GfxD3D9SetMultithreaded(std::int32_t flag);
void GfxD3D9SetRefreshRate(std::uint32_t hz);
std::uint32_t GfxD3D9GetMaxMultisampling();
const d3d9::D3DCAPS9* GfxD3D9GetCaps();
void GfxD3D9SetDeviceRestoreCallback(GfxD3D9DeviceRestoreCallback callback);
GfxD3D9DeviceRestoreCallback GfxD3D9GetDeviceRestoreCallback();

// Fills the driver's presentation parameters for a mode (width, height,
// refresh, format from the entry; flags decide full screen). Sets the
// depth-buffer depth and the stencil-available flag.
void GfxD3D9BuildPresentParameters(const GfxD3D9VideoModeEntry* mode, std::uint32_t flags,
                                   d3d9::D3DFORMAT desktopFormat);

// Format information, indexed by D3DFORMAT (0..127; 0 answers for others).
struct GfxD3D9FormatInfo {
  std::uint8_t m_u8Alpha;
  std::uint8_t m_u8Depth;         // bits per pixel
  std::uint16_t m_u16RasterFormat;  // raster format code
};
inline constexpr std::int32_t kGfxD3D9FormatInfoCount = 128;
const GfxD3D9FormatInfo* GfxD3D9GetFormatInfo(std::uint32_t format);

// Device lock guarding the driver's caches and shadows (recursive).
void GfxD3D9DeviceLock();
void GfxD3D9DeviceUnlock();
class GfxD3D9DeviceLockGuard {
 public:
  GfxD3D9DeviceLockGuard() { GfxD3D9DeviceLock(); }
  ~GfxD3D9DeviceLockGuard() { GfxD3D9DeviceUnlock(); }
  GfxD3D9DeviceLockGuard(const GfxD3D9DeviceLockGuard&) = delete;
  GfxD3D9DeviceLockGuard& operator=(const GfxD3D9DeviceLockGuard&) = delete;
};

// Test hooks. The factory function replaces Direct3DCreate9 at open (null
// restores it); the feature override replaces CPUID detection at open (null
// restores detection).
using GfxD3D9FactoryFunction = d3d9::IDirect3D9* (*)(std::uint32_t sdkVersion);
void GfxD3D9SetFactoryFunction(GfxD3D9FactoryFunction create);
void GfxD3D9SetProcessorFeaturesOverride(const GfxD3D9ProcessorFeatures* features);
// Back to the state at program start (device and factory must be gone).
void GfxD3D9ResetDriverForTest();
