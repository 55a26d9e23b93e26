/*
 * Drives the life of the Direct3D 9 device and answers the engine's requests about it, from
 * listing adapters and video modes to handing out the table of standard functions. Requests enter
 * through one switch that holds the device lock, and the helpers behind it work on a single shared
 * driver record. Opening makes the factory and picks an adapter and mode, starting turns that
 * choice into a device, and stopping and closing undo the two in reverse. Adapter and mode are
 * chosen between opening and starting, because starting builds the presentation parameters from
 * them. Small setters let a caller replace the factory, the processor features and the threading
 * flag, which are read when the next open or start runs.
 */
#include <cstring>
#include <mutex>

#include "gfx/core/d3d9/buffer.h"
#include "gfx/core/d3d9/camera_frame.h"
#include "gfx/core/d3d9/detail/driver_internal.h"
#include "gfx/core/d3d9/blit.h"
#include "gfx/core/d3d9/driver.h"
#include "gfx/core/d3d9/im2d.h"
#include "gfx/core/d3d9/im3d.h"
#include "gfx/core/d3d9/native_texture.h"
#include "gfx/core/d3d9/raster.h"
#include "gfx/core/d3d9/raster_convert.h"
#include "gfx/core/d3d9/raster_extension.h"
#include "gfx/core/d3d9/render_state.h"
#include "gfx/core/engine.h"
#include "gfx/core/math_cpu.h"
#include "gfx/core/raster.h"
#include "platform/d3d9/d3d9.h"
#include "platform/os/log.h"
#include "platform/os/window.h"

using namespace d3d9;

GfxD3D9Driver g_GfxD3D9Driver;

namespace {

// Recursive, so that a thread already inside a device request can call another function that takes
// the lock without blocking itself.
std::recursive_mutex g_deviceLock;

// Null means Direct3DCreate9. Only Open reads it, so a replacement has to be set before the open
// request.
GfxD3D9FactoryFunction g_pfnFactory = nullptr;
bool g_bFeaturesOverridden = false;
GfxD3D9ProcessorFeatures g_FeaturesOverride{};

// Stays at -1 until the plugin is attached, and GfxD3D9GetRasterExtension answers null as long as
// it is negative.
std::int32_t g_i32RasterExtensionOffset = -1;
// Indexed directly by Direct3D format number. Formats without a row in FillFormatInfo stay all
// zero.
GfxD3D9FormatInfo g_aFormatInfo[kGfxD3D9FormatInfoCount];

// The block that the get-block request copies out whole. The standard functions are not part of
// what is set here; they go out through a request of their own, into a table the caller supplies.
GfxDevice g_Device = {
    1.0f,
    GfxD3D9DeviceSystem,
    0.0f,
    1.0f,
    GfxD3D9SetRenderState,
    GfxD3D9GetRenderState,
    GfxD3D9Im2DRenderLine,
    GfxD3D9Im2DRenderTriangle,
    GfxD3D9Im2DRenderPrimitive,
    GfxD3D9Im2DRenderIndexedPrimitive,
    {nullptr, nullptr, nullptr, nullptr},
};

// Clears the table first, so a format without a row reads as no alpha, zero bits and raster code
// 0.
void FillFormatInfo() {
  std::memset(g_aFormatInfo, 0, sizeof(g_aFormatInfo));
  struct Row {
    std::uint32_t format;
    std::uint8_t alpha;
    std::uint8_t bits;
    std::uint16_t raster;
  };
  // Columns are format number, alpha flag, bits and raster format code. Row 21 (A8R8G8B8) gives
  // alpha, 32 bits and 0x500, the code FillVideoModeInfo answers for the same format, so the two
  // have to be changed together. Several formats may share a code: 70, 73 and 80 all give 0x700,
  // which means a code cannot be turned back into one format.
  static constexpr Row kRows[] = {
      {20, 0, 24, 0},       {21, 1, 32, 0x500},   {22, 0, 32, 0x600},  {23, 0, 16, 0x200},  {24, 0, 16, 0xA00},
      {25, 1, 16, 0x100},   {26, 1, 16, 0x300},   {27, 0, 8, 0},       {28, 1, 8, 0},       {29, 1, 16, 0},
      {30, 0, 16, 0},       {31, 1, 32, 0},       {32, 1, 32, 0},      {35, 1, 32, 0},      {33, 0, 32, 0},
      {34, 0, 32, 0},       {36, 1, 64, 0},       {40, 1, 16, 0},      {41, 0, 8, 0x2000},  {50, 0, 8, 0x400},
      {51, 1, 16, 0},       {52, 1, 8, 0},        {60, 0, 16, 0},      {61, 0, 16, 0},      {81, 0, 16, 0},
      {111, 0, 16, 0},      {117, 0, 16, 0},      {62, 0, 32, 0},      {63, 0, 32, 0},      {64, 0, 32, 0},
      {112, 0, 32, 0},      {114, 0, 32, 0},      {67, 1, 32, 0},      {70, 0, 16, 0x700},  {73, 0, 16, 0x700},
      {80, 0, 16, 0x700},   {71, 0, 32, 0x900},   {75, 0, 32, 0x900},  {77, 0, 32, 0x900},  {79, 0, 32, 0x900},
      {82, 0, 32, 0x900},   {83, 0, 32, 0x900},   {110, 0, 64, 0},     {115, 0, 64, 0},     {113, 1, 64, 0},
      {116, 1, 128, 0},
  };
  // The format number is used as the index without a check, so kGfxD3D9FormatInfoCount must stay
  // above the largest row, 117.
  for (const Row& row : kRows) g_aFormatInfo[row.format] = {row.alpha, row.bits, row.raster};
}

// An override replaces the measurement as a whole; nothing is merged. MMX is asked from the
// compiler's builtin, and on a processor that is not x86 it stays 0.
GfxD3D9ProcessorFeatures MeasureProcessorFeatures() {
  if (g_bFeaturesOverridden) return g_FeaturesOverride;
  const GfxCpuFeatures cpu = GfxCpuDetectFeatures();
  GfxD3D9ProcessorFeatures features{};
#if defined(__x86_64__) || defined(__i386__)
  features.m_i32Mmx = __builtin_cpu_supports("mmx") ? 1 : 0;
#endif
  features.m_i32Sse = cpu.sse;
  features.m_i32Sse2 = cpu.sse2;
  features.m_i32Amd3DNow = cpu.amd3DNow;
  return features;
}

// Built from the features stored at open, not from a new measurement, so that FinishStart and Stop
// hand the math code the same set. The MMX flag is not passed on.
GfxCpuFeatures MathFeatures() {
  const GfxD3D9ProcessorFeatures& f = g_GfxD3D9Driver.m_Features;
  GfxCpuFeatures cpu;
  cpu.sse = f.m_i32Sse;
  cpu.sse2 = f.m_i32Sse2;
  cpu.amd3DNow = f.m_i32Amd3DNow;
  return cpu;
}

// Keeps the depth in step with the format by deriving it: R5G6B5 gives 16, X8R8G8B8 gives 32, and
// an unlisted format gives 0. Set the mode through here so the fields cannot drift apart.
void SetCurrentMode(const D3DDISPLAYMODE& mode, std::uint32_t flags) {
  GfxD3D9Driver& d = g_GfxD3D9Driver;
  d.m_u32ModeWidth = mode.Width;
  d.m_u32ModeHeight = mode.Height;
  d.m_u32ModeRefreshRate = mode.RefreshRate;
  d.m_ModeFormat = mode.Format;
  d.m_i32ModeDepth = gfx::d3d9detail::DisplayFormatDepth(mode.Format);
  d.m_u32ModeFlags = flags;
}

// The argument points to a variable that holds the window handle; it is not the handle itself.
// Nothing is created on the device side yet: this only makes the factory, settles on an adapter
// and takes the desktop mode as the current one.
std::int32_t Open(void* in) {
  GfxD3D9Driver& d = g_GfxD3D9Driver;
  if (in == nullptr) return 0;
  d.m_pWindow = *static_cast<void**>(in);
  d.m_pD3D = g_pfnFactory ? g_pfnFactory(D3D_SDK_VERSION) : Direct3DCreate9(D3D_SDK_VERSION);
  if (d.m_pD3D == nullptr) return 0;

  const UINT adapters = d.m_pD3D->GetAdapterCount();
  d.m_u32Adapter = 0;
  d.m_DeviceType = D3DDEVTYPE_HAL;
  bool found = false;
  // The first adapter that answers for a hardware device wins, and its capabilities are left in
  // the driver record by the same call. If adapter 0 fails and adapter 1 answers, adapter 1 is
  // used and later ones are not asked.
  for (UINT adapter = 0; adapter < adapters; ++adapter) {
    if (SUCCEEDED(d.m_pD3D->GetDeviceCaps(adapter, D3DDEVTYPE_HAL, &d.m_Caps))) {
      d.m_u32Adapter = adapter;
      found = true;
      break;
    }
  }
  if (!found) {
    PC_LOG(Error, "gfx", "no display adapter answers its capabilities");
    // The pointer is cleared after the release because other requests take a non-null factory as
    // the sign that the driver is open.
    d.m_pD3D->Release();
    d.m_pD3D = nullptr;
    return 0;
  }
  d.m_i32TotalAdapterModes = gfx::d3d9detail::CountAdapterModes();

  D3DDISPLAYMODE desktop{};
  d.m_pD3D->GetAdapterDisplayMode(d.m_u32Adapter, &desktop);
  // Flags of 0 leave the full-screen bit unset, so without a later mode selection the driver
  // starts windowed. The multisampling probe below is told the same.
  SetCurrentMode(desktop, 0);
  d.m_DesktopFormat = desktop.Format;
  d.m_i32CurrentMode = 0;
  gfx::d3d9detail::ProbeMultisampling(d.m_ModeFormat, true);
  d.m_Features = MeasureProcessorFeatures();
  return 1;
}

// Drops the factory and the mode list but does not touch the device, which Stop releases, so Stop
// has to come first. Clearing the pointer makes a second call harmless.
std::int32_t Close() {
  GfxD3D9Driver& d = g_GfxD3D9Driver;
  gfx::d3d9detail::FreeModeList();
  if (d.m_pD3D) d.m_pD3D->Release();
  d.m_pD3D = nullptr;
  return 1;
}

// Picks exactly one vertex processing mode, as CreateDevice demands. A pure device is asked for
// only together with hardware transform and lighting; an adapter that reports the pure bit alone
// still gets software processing.
std::uint32_t BehaviourFlags(const D3DCAPS9& caps) {
  std::uint32_t flags = g_GfxD3D9Driver.m_i32Multithreaded ? D3DCREATE_MULTITHREADED : 0;
  const bool hardwareTnl = (caps.DevCaps & D3DDEVCAPS_HWTRANSFORMANDLIGHT) != 0;
  const bool pure = (caps.DevCaps & D3DDEVCAPS_PUREDEVICE) != 0;
  if (hardwareTnl && pure)
    flags |= D3DCREATE_HARDWARE_VERTEXPROCESSING | D3DCREATE_PUREDEVICE;
  else if (hardwareTnl)
    flags |= D3DCREATE_HARDWARE_VERTEXPROCESSING;
  else
    flags |= D3DCREATE_SOFTWARE_VERTEXPROCESSING;
  return flags;
}

// Needs an open factory and no existing device, so a second start without a stop is refused. The
// order matters: the device comes first, then the borrowed surfaces and shadows, then the managers
// that work on the device.
std::int32_t Start() {
  GfxD3D9Driver& d = g_GfxD3D9Driver;
  if (d.m_pD3D == nullptr || d.m_pDevice != nullptr) return 0;
  D3DDISPLAYMODE display{};
  d.m_pD3D->GetAdapterDisplayMode(d.m_u32Adapter, &display);
  std::memset(&d.m_PresentParameters, 0, sizeof(d.m_PresentParameters));
  const GfxD3D9VideoModeEntry current = {d.m_u32ModeWidth, d.m_u32ModeHeight, d.m_u32ModeRefreshRate,
                                         d.m_ModeFormat, d.m_u32ModeFlags};
  // The display format is asked for again just above, because the desktop may have changed its
  // mode since Open, and it can differ from the format of the selected mode.
  GfxD3D9BuildPresentParameters(&current, d.m_u32ModeFlags, display.Format);

  // Another adapter may have been selected since Open, and SelectAdapter does not read
  // capabilities. BehaviourFlags depends on this fresh copy.
  d.m_pD3D->GetDeviceCaps(d.m_u32Adapter, d.m_DeviceType, &d.m_Caps);
  // The bit is cleared in the driver's own copy after it was read, so everything that goes through
  // GfxD3D9GetCaps sees the corrected value. Reading the capabilities again later would bring the
  // bit back.
  D3DADAPTER_IDENTIFIER9 identifier{};
  if (SUCCEEDED(d.m_pD3D->GetAdapterIdentifier(d.m_u32Adapter, 0, &identifier)) && identifier.VendorId == 0x1002 &&
      identifier.DeviceId == 0x5157) {
    // This adapter reports stream offsets it does not honour.
    d.m_Caps.DevCaps2 &= ~D3DDEVCAPS2_STREAMOFFSET;
  }

  IDirect3DDevice9* device = nullptr;
  const HRESULT hr =
      d.m_pD3D->CreateDevice(d.m_u32Adapter, d.m_DeviceType, static_cast<HWND>(d.m_pWindow),
                             BehaviourFlags(d.m_Caps), &d.m_PresentParameters, &device);
  if (FAILED(hr) || device == nullptr) {
    PC_LOG(Error, "gfx", "CreateDevice failed (0x%08X)", static_cast<unsigned>(hr));
    d.m_i32Started = 0;
    return 0;
  }
  d.m_pDevice = device;

  if (d.m_pWindow) {
    os::Rect client{};
    // From here on the mode size is the window's client area, not the size in the mode list: a
    // client rectangle from (0, 0) to (1280, 720) stores 1280 by 720. If the query fails, the
    // selected size stays.
    if (os::GetClientRect(static_cast<os::WindowHandle>(d.m_pWindow), &client)) {
      d.m_u32ModeWidth = static_cast<std::uint32_t>(client.right - client.left);
      d.m_u32ModeHeight = static_cast<std::uint32_t>(client.bottom - client.top);
    }
  }

  d.m_pBackBuffer = nullptr;
  d.m_pDepthStencil = nullptr;
  // GetRenderTarget and GetDepthStencilSurface each add a reference, which is given back at once.
  // The stored pointers are borrowed from the device; a reference kept here would make a later
  // device reset fail, since Direct3D 9 wants its back buffer references gone by then.
  if (SUCCEEDED(device->GetRenderTarget(0, &d.m_pBackBuffer)) && d.m_pBackBuffer) d.m_pBackBuffer->Release();
  if (SUCCEEDED(device->GetDepthStencilSurface(&d.m_pDepthStencil)) && d.m_pDepthStencil)
    d.m_pDepthStencil->Release();

  // A new device starts from default state, so values remembered from an earlier device must be
  // forgotten, or a later set could be skipped as already done.
  gfx::d3d9detail::ResetTargetShadows();
  gfx::d3d9detail::ResetShaderAndStreamShadows();
  gfx::d3d9detail::ResetTransformShadow();
  gfx::d3d9detail::FreeLightShadow();

  // On failure the device is released and its pointer cleared, which lets Start be tried again.
  if (!GfxD3D9RasterListOpen()) {
    device->Release();
    d.m_pDevice = nullptr;
    return 0;
  }
  GfxD3D9Im2DOpen();
  GfxD3D9SetRenderStateDefaults();
  GfxD3D9BufferManagersOpen();
  // Set last, once every step has succeeded. SelectVideoMode refuses to work while this flag is
  // on.
  d.m_i32Started = 1;
  return 1;
}

// Takes down what Start built but keeps the factory, so another mode can be selected and the
// device started again. With no device it still clears the shadows and answers 1.
std::int32_t Stop() {
  GfxD3D9Driver& d = g_GfxD3D9Driver;
  d.m_i32Started = 0;
  gfx::d3d9detail::FreeModeList();
  GfxMathRestoreProcessorState(MathFeatures());
  gfx::d3d9detail::FreeTransformShadow();
  gfx::d3d9detail::FreeLightShadow();

  if (IDirect3DDevice9* device = d.m_pDevice) {
    // Bound objects are taken off the device first, because the device holds references to them.
    // Their owners then close while the device is still there, and the driver's reference to the
    // device goes last.
    gfx::d3d9detail::UnbindDeviceObjects(device);
    GfxD3D9VertexDeclarationCacheClose();
    GfxD3D9RasterListClose();
    GfxD3D9BufferManagersClose();
    GfxD3D9Im2DClose();
    device->Release();
  }
  // The two surface pointers were borrowed and carry no reference, so they are only cleared.
  d.m_pDevice = nullptr;
  d.m_pBackBuffer = nullptr;
  d.m_pDepthStencil = nullptr;
  gfx::d3d9detail::ResetTargetShadows();
  gfx::d3d9detail::ResetShaderAndStreamShadows();
  return 1;
}

// Builds the mode list on first use, and again after Stop has freed it. The index is checked after
// that, because the number of modes is not known before.
std::int32_t FillVideoModeInfo(GfxVideoMode* out, std::int32_t index) {
  GfxD3D9Driver& d = g_GfxD3D9Driver;
  if (d.m_pModes == nullptr && !gfx::d3d9detail::BuildModeList()) return 0;
  if (out == nullptr || index < 0 || index >= d.m_i32NumModes) return 0;
  const GfxD3D9VideoModeEntry& entry = d.m_pModes[index];
  out->m_i32Width = static_cast<std::int32_t>(entry.m_u32Width);
  out->m_i32Height = static_cast<std::int32_t>(entry.m_u32Height);
  out->m_i32Depth = gfx::d3d9detail::DisplayFormatDepth(entry.m_u32Format);
  out->m_i32Flags = static_cast<std::int32_t>(entry.m_u32Flags);
  out->m_i32RefreshRate = static_cast<std::int32_t>(entry.m_u32RefreshRate);
  // A2R10G10B10 shares code 0x500 and depth 32 with A8R8G8B8, so a caller cannot tell the two
  // apart from this record. A format outside the list answers code 0.
  std::int32_t format = 0;
  switch (entry.m_u32Format) {
    case D3DFMT_A8R8G8B8:
    case D3DFMT_A2R10G10B10: format = 0x500; break;
    case D3DFMT_X8R8G8B8: format = 0x600; break;
    case D3DFMT_R5G6B5: format = 0x200; break;
    case D3DFMT_X1R5G5B5: format = 0xA00; break;
    case D3DFMT_A1R5G5B5: format = 0x100; break;
    default: break;
  }
  out->m_i32Format = format;
  return 1;
}

// Refused once the device is started, because Start has by then built the presentation parameters
// from the mode. The index counts in the same list that FillVideoModeInfo reads.
std::int32_t SelectVideoMode(std::int32_t index) {
  GfxD3D9Driver& d = g_GfxD3D9Driver;
  if (d.m_i32Started) return 0;
  if (d.m_pModes == nullptr && !gfx::d3d9detail::BuildModeList()) return 0;
  if (index < 0 || index >= d.m_i32NumModes) return 0;
  const GfxD3D9VideoModeEntry& entry = d.m_pModes[index];
  SetCurrentMode({entry.m_u32Width, entry.m_u32Height, entry.m_u32RefreshRate, static_cast<D3DFORMAT>(entry.m_u32Format)},
                 entry.m_u32Flags);
  d.m_i32CurrentMode = index;
  // Probed again because the result depends on both the format and windowed use; windowed here
  // means that the full-screen bit is not set.
  gfx::d3d9detail::ProbeMultisampling(d.m_ModeFormat, (d.m_u32ModeFlags & kGfxVideoModeFullScreen) == 0);
  return 1;
}

std::int32_t SelectAdapter(std::int32_t value) {
  GfxD3D9Driver& d = g_GfxD3D9Driver;
  // An index the factory does not know would make every later query fail.
  if (d.m_pD3D == nullptr || value < 0 || static_cast<UINT>(value) >= d.m_pD3D->GetAdapterCount()) return 0;
  d.m_u32Adapter = static_cast<std::uint32_t>(value);
  d.m_i32TotalAdapterModes = gfx::d3d9detail::CountAdapterModes();
  D3DDISPLAYMODE display{};
  d.m_pD3D->GetAdapterDisplayMode(d.m_u32Adapter, &display);
  // The old flags are kept, so a full-screen choice outlives the change of adapter, and the probe
  // below tests for the same choice.
  SetCurrentMode(display, d.m_u32ModeFlags);
  if (!gfx::d3d9detail::BuildModeList()) return 0;
  gfx::d3d9detail::ProbeMultisampling(d.m_ModeFormat, (d.m_u32ModeFlags & kGfxVideoModeFullScreen) == 0);
  return 1;
}

// Standard function 8: stores in through out (the texture's raster).
std::int32_t StoreValue(void* out, void* in, std::int32_t) {
  // Only the destination is checked. A null value is stored like any other, which clears the
  // target.
  if (out == nullptr) return 0;
  *static_cast<void**>(out) = in;
  return 1;
}

// Every entry gets the default first, so the caller can call any slot without a null check; a
// function the driver lacks simply answers 0.
void FillStandardFunctions(GfxStandardFunction* table, std::int32_t count) {
  if (table == nullptr) return;
  for (std::int32_t i = 0; i < count; ++i) table[i] = GfxD3D9StandardFunctionDefault;
  // A table with a single entry receives nothing but the default.
  if (count <= 1) return;
  // Slots not listed keep the default.
  struct Slot {
    std::int32_t index;
    GfxStandardFunction function;
  };
  // Each entry names its own index, so the order of the rows has no meaning and a new function
  // needs only a new row.
  static constexpr Slot kSlots[] = {
      {kGfxStdCameraBeginUpdate, GfxD3D9StdCameraBeginUpdate},
      {kGfxStdRasterCreate, GfxD3D9RasterCreate},
      {kGfxStdRasterDestroy, GfxD3D9RasterDestroy},
      {kGfxStdTextureSetRaster, StoreValue},
      {kGfxStdCameraEndUpdate, GfxD3D9StdCameraEndUpdate},
      {kGfxStdSetRasterContext, GfxD3D9SetRasterContext},
      {kGfxStdRasterSubRaster, GfxD3D9RasterSubRaster},
      {kGfxStdRasterClearRect, GfxD3D9RasterClearRect},
      {kGfxStdRasterClear, GfxD3D9RasterClear},
      {kGfxStdRasterLock, GfxD3D9RasterLock},
      {kGfxStdRasterUnlock, GfxD3D9RasterUnlock},
      {kGfxStdRasterRender, GfxD3D9RasterRender},
      {kGfxStdRasterRenderScaled, GfxD3D9RasterRenderScaled},
      {kGfxStdRasterRenderFast, GfxD3D9RasterRenderFast},
      {kGfxStdRasterShowRaster, GfxD3D9StdRasterShow},
      {kGfxStdCameraClear, GfxD3D9StdCameraClear},
      {kGfxStdRasterLockPalette, GfxD3D9RasterLockPalette},
      {kGfxStdRasterUnlockPalette, GfxD3D9RasterUnlockPalette},
      {kGfxStdRasterGetMipLevels, GfxD3D9RasterGetMipLevelCount},
      {kGfxStdRgbaToPixel, GfxD3D9RgbaToPixel},
      {kGfxStdPixelToRgba, GfxD3D9PixelToRgba},
      {kGfxStdImageFromRaster, GfxD3D9RasterToImage},
      {kGfxStdRasterFromImage, GfxD3D9ImageToRaster},
      {kGfxStdImageFindRasterFormat, GfxD3D9ImageFindRasterFormat},
      {kGfxStdNativeTextureGetSize, GfxD3D9NativeTextureGetSize},
      {kGfxStdNativeTextureRead, GfxD3D9NativeTextureRead},
      {kGfxStdNativeTextureWrite, GfxD3D9NativeTextureWrite},
  };
  // The check keeps a caller with a shorter table from being written past its end: with 21
  // entries, index 20 is filled and index 21 is skipped.
  for (const Slot& slot : kSlots)
    if (slot.index < count) table[slot.index] = slot.function;
}

}  // namespace

namespace gfx::d3d9detail {

std::int32_t DisplayFormatDepth(std::uint32_t format) {
  switch (format) {
    case D3DFMT_A8R8G8B8:
    case D3DFMT_X8R8G8B8:
    case D3DFMT_A2R10G10B10: return 32;
    case D3DFMT_R5G6B5:
    case D3DFMT_X1R5G5B5:
    case D3DFMT_A1R5G5B5: return 16;
    default: return 0;
  }
}

}  // namespace gfx::d3d9detail

// Calls must come in pairs on the same thread. The lock counts its depth, so it is free for others
// only after as many unlocks as locks.
void GfxD3D9DeviceLock() { g_deviceLock.lock(); }
void GfxD3D9DeviceUnlock() { g_deviceLock.unlock(); }

// The record is built on the first call and lives as long as the program, so the pointer may be
// kept.
const GfxDeviceDriver* GfxD3D9DeviceDriver() {
  static const GfxDeviceDriver kDriver = {GfxD3D9DriverPluginAttach, GfxD3D9GetDevice, GfxD3D9Im3DDevice()};
  return &kDriver;
}

// Reserves room for the driver's extension in the rasters and keeps its offset. Until this has
// succeeded, GfxD3D9GetRasterExtension answers null and the format table holds only zeroes.
std::int32_t GfxD3D9DriverPluginAttach() {
  g_i32RasterExtensionOffset =
      GfxRasterRegisterPlugin(static_cast<std::int32_t>(sizeof(GfxD3D9RasterExtension)), kGfxD3D9RasterExtensionId,
                              GfxD3D9RasterExtensionConstruct, GfxD3D9RasterExtensionDestruct, nullptr);
  if (g_i32RasterExtensionOffset < 0) return 0;
  FillFormatInfo();
  return 1;
}

std::int32_t GfxD3D9RasterExtensionOffset() { return g_i32RasterExtensionOffset; }

GfxD3D9RasterExtension* GfxD3D9GetRasterExtension(GfxRaster* raster) {
  if (raster == nullptr || g_i32RasterExtensionOffset < 0) return nullptr;
  return GfxPluginData<GfxD3D9RasterExtension>(raster, g_i32RasterExtensionOffset);
}

// Never answers null: a number beyond the table, such as the four-character code of a compressed
// format, gets a shared all-zero record.
const GfxD3D9FormatInfo* GfxD3D9GetFormatInfo(std::uint32_t format) {
  static const GfxD3D9FormatInfo kNone = {0, 0, 0};
  return format < kGfxD3D9FormatInfoCount ? &g_aFormatInfo[format] : &kNone;
}

GfxDevice* GfxD3D9GetDevice() { return &g_Device; }

std::int32_t GfxD3D9StandardFunctionDefault(void*, void*, std::int32_t) { return 0; }

// Answers 1 when a request was carried out and 0 when it was refused or is unknown. What out, in
// and value mean depends on the request, and the casts below trust the caller to pass the matching
// type. The lock is held for the whole request.
std::int32_t GfxD3D9DeviceSystem(std::int32_t request, void* out, void* in, std::int32_t value) {
  GfxD3D9DeviceLockGuard lock;
  GfxD3D9Driver& d = g_GfxD3D9Driver;
  switch (request) {
    case kGfxDeviceOpen: return Open(in);
    case kGfxDeviceClose: return Close();
    case kGfxDeviceStart: return Start();
    case kGfxDeviceStop: return Stop();
    case kGfxDeviceGetBlock:
      if (out == nullptr) return 0;
      std::memcpy(out, &g_Device, sizeof(GfxDevice));
      // Only the pointer is kept, so the caller's function table has to outlive the driver's use
      // of it.
      d.m_pMemoryFunctions = static_cast<const GfxMemoryFunctions*>(in);
      return 1;
    case kGfxDeviceNumVideoModes:
      if (out == nullptr) return 0;
      if (d.m_pModes == nullptr && !gfx::d3d9detail::BuildModeList()) return 0;
      *static_cast<std::uint32_t*>(out) = static_cast<std::uint32_t>(d.m_i32NumModes);
      return 1;
    case kGfxDeviceVideoModeInfo: return FillVideoModeInfo(static_cast<GfxVideoMode*>(out), value);
    case kGfxDeviceSetVideoMode: return SelectVideoMode(value);
    case kGfxDeviceFocus:
      if (d.m_pDevice == nullptr) return 0;
      // Only a full-screen window is hidden or restored. A windowed device leaves its window alone
      // and still answers 1.
      if (!d.m_PresentParameters.Windowed)
        os::ShowWindow(static_cast<os::WindowHandle>(d.m_pWindow), value ? os::SW_RESTORE : os::SW_HIDE);
      return 1;
    case kGfxDeviceCurrentVideoMode:
      if (out == nullptr) return 0;
      *static_cast<std::uint32_t*>(out) = static_cast<std::uint32_t>(d.m_i32CurrentMode);
      return 1;
    case kGfxDeviceStandardFunctions:
      FillStandardFunctions(static_cast<GfxStandardFunction*>(out), value);
      return 1;
    case kGfxDeviceTextureMemory:
      if (out == nullptr || d.m_pDevice == nullptr) return 0;
      *static_cast<std::uint32_t*>(out) = d.m_pDevice->GetAvailableTextureMem();
      return 1;
    case kGfxDeviceNumSubSystems:
      if (out == nullptr || d.m_pD3D == nullptr) return 0;
      *static_cast<std::uint32_t*>(out) = d.m_pD3D->GetAdapterCount();
      return 1;
    case kGfxDeviceSubSystemInfo: {
      if (out == nullptr || d.m_pD3D == nullptr || value < 0) return 0;
      D3DADAPTER_IDENTIFIER9 identifier{};
      // An index past the last adapter is caught by the failing call, so only negative values need
      // a check of their own.
      if (FAILED(d.m_pD3D->GetAdapterIdentifier(static_cast<UINT>(value), 0, &identifier))) return 0;
      auto* info = static_cast<GfxSubSystemInfo*>(out);
      // The copy goes through the engine's string functions and is given the size of the
      // destination.
      GfxEngineGetGlobals()->m_StringFunctions.m_pfnCopy(info->m_szName, sizeof(info->m_szName),
                                                        identifier.Description);
      return 1;
    }
    case kGfxDeviceCurrentSubSystem:
      if (out == nullptr) return 0;
      *static_cast<std::uint32_t*>(out) = d.m_u32Adapter;
      return 1;
    case kGfxDeviceSetSubSystem: return SelectAdapter(value);
    case kGfxDeviceFinishStart:
      // Read before the processor routines are installed, so the saved word does not depend on
      // what the installation does.
      d.m_u16SavedFpuControlWord = GfxFpuGetControlWord();
      GfxMathInstallProcessorRoutines(MathFeatures());
      return 1;
    // Answers the longer of the two limits: 4096 by 2048 gives 4096. The capabilities are filled
    // by Open, so the request works before the device is started.
    case kGfxDeviceMaxTextureSize:
      if (out == nullptr) return 0;
      *static_cast<std::uint32_t*>(out) =
          d.m_Caps.MaxTextureWidth > d.m_Caps.MaxTextureHeight ? d.m_Caps.MaxTextureWidth : d.m_Caps.MaxTextureHeight;
      return 1;
    // Writes 16 bits, unlike the neighbouring requests that write 32, so only the low half of a
    // wider variable would be set.
    case kGfxDeviceId:
      if (out == nullptr) return 0;
      *static_cast<std::uint16_t*>(out) = 2;
      return 1;
    default: return 0;
  }
}

// Takes effect at the next Start, where BehaviourFlags reads it; a device that already exists
// keeps its behaviour.
void GfxD3D9SetMultithreaded(std::int32_t flag) {
  GfxD3D9DeviceLockGuard lock;
  g_GfxD3D9Driver.m_i32Multithreaded = flag;
}

std::uint32_t GfxD3D9GetMaxMultisampling() {
  GfxD3D9DeviceLockGuard lock;
  return g_GfxD3D9Driver.m_u32MaxMultisampling;
}

// Points at the live record, without the lock. Open and Start overwrite it, so values copied from
// it can go stale.
const D3DCAPS9* GfxD3D9GetCaps() { return &g_GfxD3D9Driver.m_Caps; }

void GfxD3D9SetDeviceRestoreCallback(GfxD3D9DeviceRestoreCallback callback) {
  GfxD3D9DeviceLockGuard lock;
  g_GfxD3D9Driver.m_pfnDeviceRestored = callback;
}

GfxD3D9DeviceRestoreCallback GfxD3D9GetDeviceRestoreCallback() {
  GfxD3D9DeviceLockGuard lock;
  return g_GfxD3D9Driver.m_pfnDeviceRestored;
}

// Passing null brings back Direct3DCreate9 for the next open.
void GfxD3D9SetFactoryFunction(GfxD3D9FactoryFunction create) {
  GfxD3D9DeviceLockGuard lock;
  g_pfnFactory = create;
}

// The features are copied, so the caller's record may go away afterwards. Null ends the override.
// Either way the change shows only after the next Open, which is when features are measured.
void GfxD3D9SetProcessorFeaturesOverride(const GfxD3D9ProcessorFeatures* features) {
  GfxD3D9DeviceLockGuard lock;
  g_bFeaturesOverridden = features != nullptr;
  if (features) g_FeaturesOverride = *features;
}

// The lists are freed before the record is overwritten, because their pointers would otherwise be
// lost. Factory and device are not released here, so stop and close come first. The raster
// extension offset and format table survive, so the plugin stays attached.
void GfxD3D9ResetDriverForTest() {
  GfxD3D9DeviceLockGuard lock;
  gfx::d3d9detail::FreeModeList();
  gfx::d3d9detail::FreeTransformShadow();
  gfx::d3d9detail::FreeLightShadow();
  g_GfxD3D9Driver = GfxD3D9Driver{};
  g_pfnFactory = nullptr;
  g_bFeaturesOverridden = false;
}
