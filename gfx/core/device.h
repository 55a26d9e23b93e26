#pragma once
// The engine's side of its display driver: the device record with its system
// function that answers numbered requests, the table of standard functions the
// driver installs, and the video-mode record.
//
// Standard functions share one shape, (out, in, value) -> 1 success / 0
// failure. Their pointer arguments fill out then in in the order the function
// lists them, the integer goes to value; e.g. raster create (raster, null,
// create word), raster lock (&pixels, raster, lock word), show raster (raster,
// device parameter, flags).

#include <cstdint>

struct GfxIm2DVertex;
struct GfxIm3DDevice;

using GfxDeviceSystemFunction = std::int32_t (*)(std::int32_t request, void* out, void* in, std::int32_t value);
using GfxStandardFunction = std::int32_t (*)(void* out, void* in, std::int32_t value);
using GfxSetRenderStateFunction = std::int32_t (*)(std::int32_t state, std::intptr_t value);
using GfxGetRenderStateFunction = std::int32_t (*)(std::int32_t state, void* value);
using GfxIm2DRenderLineFunction = std::int32_t (*)(GfxIm2DVertex* vertices, std::int32_t count, std::int32_t i1,
                                                   std::int32_t i2);
using GfxIm2DRenderTriangleFunction = std::int32_t (*)(GfxIm2DVertex* vertices, std::int32_t count, std::int32_t i1,
                                                       std::int32_t i2, std::int32_t i3);
using GfxIm2DRenderPrimitiveFunction = std::int32_t (*)(std::int32_t type, GfxIm2DVertex* vertices,
                                                        std::int32_t count);
using GfxIm2DRenderIndexedPrimitiveFunction = std::int32_t (*)(std::int32_t type, GfxIm2DVertex* vertices,
                                                               std::int32_t vertexCount, std::uint16_t* indices,
                                                               std::int32_t indexCount);

// The device record. The driver keeps one; device request 4 copies it into
// the engine globals at open.
struct GfxDevice {
  float m_fGamma;
  GfxDeviceSystemFunction m_pfnSystem;
  float m_fZBufferNear;
  float m_fZBufferFar;
  GfxSetRenderStateFunction m_pfnSetRenderState;
  GfxGetRenderStateFunction m_pfnGetRenderState;
  GfxIm2DRenderLineFunction m_pfnIm2DRenderLine;
  GfxIm2DRenderTriangleFunction m_pfnIm2DRenderTriangle;
  GfxIm2DRenderPrimitiveFunction m_pfnIm2DRenderPrimitive;
  GfxIm2DRenderIndexedPrimitiveFunction m_pfnIm2DRenderIndexedPrimitive;
  void* m_apReserved[4];  // left null by the driver
};

// Device requests (GfxEngineDeviceRequest).
enum GfxDeviceRequest : std::int32_t {
  kGfxDeviceOpen = 0,             // in: the device parameter
  kGfxDeviceClose = 1,
  kGfxDeviceStart = 2,
  kGfxDeviceStop = 3,
  kGfxDeviceGetBlock = 4,         // out: GfxDevice, in: GfxMemoryFunctions
  kGfxDeviceNumVideoModes = 5,    // out: int32
  kGfxDeviceVideoModeInfo = 6,    // out: GfxVideoMode, value: index
  kGfxDeviceSetVideoMode = 7,     // value: index
  kGfxDeviceFocus = 8,            // value: non-zero when gained
  kGfxDeviceCurrentVideoMode = 10,  // out: int32
  kGfxDeviceStandardFunctions = 11,  // out: table, value: slot count
  kGfxDeviceTextureMemory = 12,   // out: int32
  kGfxDeviceNumSubSystems = 13,   // out: int32
  kGfxDeviceSubSystemInfo = 14,   // out: GfxSubSystemInfo, value: index
  kGfxDeviceCurrentSubSystem = 15,  // out: int32
  kGfxDeviceSetSubSystem = 16,    // value: index
  kGfxDeviceFinishStart = 17,
  kGfxDeviceBeginStop = 18,
  kGfxDeviceMaxTextureSize = 19,  // out: int32
  kGfxDeviceId = 22,              // out: uint16
};

// Standard function slots.
enum GfxStandardFunctionIndex : std::int32_t {
  kGfxStdCameraBeginUpdate = 1,
  kGfxStdRgbaToPixel = 2,
  kGfxStdPixelToRgba = 3,
  kGfxStdRasterCreate = 4,
  kGfxStdRasterDestroy = 5,
  kGfxStdImageFromRaster = 6,
  kGfxStdRasterFromImage = 7,
  kGfxStdTextureSetRaster = 8,
  kGfxStdImageFindRasterFormat = 9,
  kGfxStdCameraEndUpdate = 10,
  kGfxStdSetRasterContext = 11,
  kGfxStdRasterSubRaster = 12,
  kGfxStdRasterClearRect = 13,
  kGfxStdRasterClear = 14,
  kGfxStdRasterLock = 15,
  kGfxStdRasterUnlock = 16,
  kGfxStdRasterRender = 17,
  kGfxStdRasterRenderScaled = 18,
  kGfxStdRasterRenderFast = 19,
  kGfxStdRasterShowRaster = 20,
  kGfxStdCameraClear = 21,
  kGfxStdHintRenderOrder = 22,
  kGfxStdRasterLockPalette = 23,
  kGfxStdRasterUnlockPalette = 24,
  kGfxStdNativeTextureGetSize = 25,
  kGfxStdNativeTextureRead = 26,
  kGfxStdNativeTextureWrite = 27,
  kGfxStdRasterGetMipLevels = 28,
  kGfxStandardFunctionCount = 29,
};

struct GfxVideoMode {
  std::int32_t m_i32Width;
  std::int32_t m_i32Height;
  std::int32_t m_i32Depth;  // 16 or 32 (0 when the format has no raster equivalent)
  std::int32_t m_i32Flags;  // bit 0: exclusive full screen
  std::int32_t m_i32RefreshRate;
  std::int32_t m_i32Format;  // raster format code
};

inline constexpr std::int32_t kGfxVideoModeFullScreen = 0x1;

struct GfxSubSystemInfo {
  char m_szName[80];
};

// The display driver the engine runs on: its plugin attach (called by
// GfxEngineInit after the core modules registered), its device record (read
// by GfxEngineOpen) and its side of 3D immediate mode (read when the
// immediate-mode module opens; null: none).
struct GfxDeviceDriver {
  std::int32_t (*m_pfnPluginAttach)();
  GfxDevice* (*m_pfnGetDevice)();
  const GfxIm3DDevice* m_pIm3D;
};

// Selects the driver for the next GfxEngineInit; null selects the stand-in
// device (gfx/core/standin_device.h). Refused (answers 0) while the engine is
// initialised.
std::int32_t GfxEngineSetDeviceDriver(const GfxDeviceDriver* driver);
// The driver of the initialised engine; null before init and after term.
const GfxDeviceDriver* GfxEngineGetActiveDeviceDriver();

// Calls the device's system function. A request the device does not answer
// gets the engine's default: 13 answers 1 sub-system, 14 names it (index 0
// only), 15 answers 0, 16 accepts index 0, 17 and 18 succeed; anything else
// records {1, 24} and fails.
std::int32_t GfxEngineDeviceRequest(GfxDevice* device, std::int32_t request, void* out, void* in,
                                    std::int32_t value);

// Calls standard function index of the engine globals; 0 when the slot is empty.
std::int32_t GfxEngineStandardCall(std::int32_t index, void* out, void* in, std::int32_t value);
