/*
 * Chooses which backend draws (OpenGL, software or recording) and implements the Direct3D object
 * that answers capability questions and creates devices. Direct3DCreate9 takes the process-wide
 * backend, which is settled on first use from the environment and the machine's OpenGL renderer
 * unless SetDeviceBackend has named one. The Direct3D constructor then tests the OpenGL adapter
 * against the reported capabilities and builds the mode list, and CreateDevice attaches an OpenGL
 * renderer when one can be made. Both steps fall back to software drawing instead of failing. The
 * free functions around them set process-wide switches and overrides, or look inside a device
 * after checking that it is this library's own.
 */
#include "platform/d3d9/detail/factory.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/d3d9/d3d9_test.h"
#include "platform/d3d9/detail/format.h"
#include "platform/os/log.h"
#include "platform/os/system.h"

namespace d3d9 {

namespace {

// PLAYCORE_DEVICE ("gl" or "software") forces a device; otherwise the
// machine's OpenGL renderer chooses (ChooseDeviceBackend), said in one line.
DeviceBackend BackendFromEnvironment() {
  const char* setting = std::getenv("PLAYCORE_DEVICE");
  const bool forced = setting && (std::strcmp(setting, "gl") == 0 || std::strcmp(setting, "software") == 0);
  // A forced setting skips the probe, so the adapter stays a default value. The conditional yields
  // a temporary, which the const reference keeps alive to the end of the function.
  const detail::GlAdapterInfo& adapter = forced ? detail::GlAdapterInfo{} : detail::ProbeGlAdapter();
  std::string why;
  const DeviceBackend backend =
      ChooseDeviceBackend(setting, adapter.available ? adapter.renderer.c_str() : nullptr, &why);
  if (!forced) {
    // ChooseDeviceBackend leaves the reason empty when it is given no renderer name; only the
    // probe knows why there is none.
    if (!adapter.available && why.empty()) why = adapter.reason;
    PC_LOG(Warn, "d3d9", "%s device: %s", backend == DeviceBackend::Gl ? "OpenGL" : "software", why.c_str());
  }
  return backend;
}

// Once CurrentBackend has set this flag nothing clears it, so the environment is read at most once
// per process.
std::atomic<bool> g_backendChosen{false};
std::atomic<DeviceBackend> g_backend{DeviceBackend::Gl};
std::mutex g_backendMutex;

// Checks the flag without the lock first, then again under it: of several threads that arrive
// together, one probes the machine and the others wait for its result.
DeviceBackend CurrentBackend() {
  if (g_backendChosen.load()) return g_backend;
  std::lock_guard<std::mutex> lock(g_backendMutex);
  if (!g_backendChosen.load()) {
    // The value is stored before the flag, so a thread that sees the flag set here and skips the
    // lock reads the finished choice.
    g_backend = BackendFromEnvironment();
    g_backendChosen = true;
  }
  return g_backend;
}

}  // namespace

namespace detail {
// Process-wide switches and counters, outside the unnamed namespace so that other source files can
// link to them. They are atomic because no lock covers them.
std::atomic<bool> g_referencePixelPath{false};
std::atomic<bool> g_levelSpans{true};
std::atomic<bool> g_countLevelSpans{false};
std::atomic<std::uint64_t> g_levelSpanTriangles{0};
std::atomic<bool> g_glPretransformedStreams{true};
std::atomic<std::uint64_t> g_glPretransformedStreamDraws{0};
namespace {
// The capability structure is too large to swap in one step, so the flag and the structure change
// and are read together under this mutex.
std::mutex g_capsMutex;
bool g_capsOverridden = false;
D3DCAPS9 g_capsOverride;
}  // namespace
}  // namespace detail

void UseReferencePixelPath(bool reference) { detail::g_referencePixelPath = reference; }

void UseLevelSpans(bool spans) { detail::g_levelSpans = spans; }

// Switches the counting and returns what was counted since the previous call. For example, call it
// with true, draw, then call it with false to get the triangles of those draws. The exchange reads
// and zeroes in one step, so an increment from another thread lands in this result or the next one
// and is not lost.
std::uint64_t CountLevelSpans(bool count) {
  detail::g_countLevelSpans = count;
  return detail::g_levelSpanTriangles.exchange(0);
}

void UseGlPretransformedStreams(bool streams) { detail::g_glPretransformedStreams = streams; }

// Reading also resets: a second call with no draws in between returns 0.
std::uint64_t GlPretransformedStreamDraws() { return detail::g_glPretransformedStreamDraws.exchange(0); }

// Copies the structure, so the caller's need not outlive the call. Null ends the override, and
// FixedCaps goes back to the built capabilities.
void OverrideCapabilities(const D3DCAPS9* caps) {
  std::lock_guard<std::mutex> lock(detail::g_capsMutex);
  detail::g_capsOverridden = caps != nullptr;
  if (caps) detail::g_capsOverride = *caps;
}

// Decides from its arguments alone, without reading the environment or probing, so the same inputs
// give the same backend. A setting of exactly "gl" or "software" wins over the renderer name; the
// comparison is case-sensitive, so "GL" is warned about and the renderer decides.
DeviceBackend ChooseDeviceBackend(const char* setting, const char* glRenderer, std::string* why) {
  std::string reason;
  DeviceBackend backend = DeviceBackend::Gl;
  if (setting && std::strcmp(setting, "gl") == 0) {
    reason = "PLAYCORE_DEVICE=gl";
  } else if (setting && std::strcmp(setting, "software") == 0) {
    backend = DeviceBackend::Software;
    reason = "PLAYCORE_DEVICE=software";
  } else {
    // An empty variable counts as unset and draws no warning.
    if (setting && *setting)
      PC_LOG(Warn, "d3d9", "PLAYCORE_DEVICE=%s is neither gl nor software: choosing by the machine", setting);
    std::string renderer = glRenderer ? glRenderer : "";
    // Matching is done on a lower-case copy, while the reason below quotes the name as given. The
    // lambda takes unsigned char because tolower is undefined for negative values other than EOF.
    std::transform(renderer.begin(), renderer.end(), renderer.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // Looks for the names of software OpenGL renderers anywhere in the string: a name such as
    // "llvmpipe (LLVM, 256 bits)" contains the first and selects the software device.
    const bool rasteriser = renderer.find("llvmpipe") != std::string::npos ||
                            renderer.find("softpipe") != std::string::npos ||
                            renderer.find("swrast") != std::string::npos;
    // The reason stays empty here on purpose: BackendFromEnvironment fills it with the probe's own
    // explanation.
    if (!glRenderer) {
      backend = DeviceBackend::Software;
    } else if (rasteriser) {
      backend = DeviceBackend::Software;
      reason = std::string("the only OpenGL renderer (") + glRenderer +
               ") is a software rasteriser; our software device is the exact reference (PLAYCORE_DEVICE=gl forces "
               "OpenGL)";
    } else {
      reason = std::string("OpenGL renderer ") + glRenderer;
    }
  }
  if (why) *why = reason;
  return backend;
}

namespace detail {
namespace {
std::atomic<bool> g_adapterOverridden{false};
std::atomic<DWORD> g_vendorOverride{0};
std::atomic<UINT> g_textureMemoryOverride{0};
}  // namespace

// Passes the caller's own figure through unless an adapter override is in force.
UINT ReportedTextureMemory(UINT built) {
  return g_adapterOverridden.load() ? g_textureMemoryOverride.load() : built;
}
}  // namespace detail

void OverrideAdapter(const AdapterOverride* adapter) {
  if (adapter != nullptr) {
    // The values are stored before the flag that turns them on, so a reader that finds the
    // override newly enabled does not pick up the initial zeros. Null leaves the old values in
    // place but switches them off.
    detail::g_vendorOverride = adapter->vendorId;
    detail::g_textureMemoryOverride = adapter->textureMemory;
  }
  detail::g_adapterOverridden = adapter != nullptr;
}

// Called before the first use, this keeps the environment from being consulted at all. It is also
// how Recording is selected, since ChooseDeviceBackend returns only Gl or Software. Direct3D
// objects that already exist keep the backend they were constructed with.
void SetDeviceBackend(DeviceBackend backend) {
  g_backendChosen = true;
  g_backend = backend;
}
DeviceBackend GetDeviceBackend() { return CurrentBackend(); }

// The dynamic_cast gives null for a null pointer and for a device of another implementation, so
// this and the queries below answer with a plain default instead of failing.
bool DrawsWithGl(IDirect3DDevice9* device) {
  detail::Device* ours = dynamic_cast<detail::Device*>(device);
  return ours && ours->Gl() != nullptr;
}

std::size_t GlProgramsLinked(IDirect3DDevice9* device) {
  detail::Device* ours = dynamic_cast<detail::Device*>(device);
  return ours && ours->Gl() ? ours->Gl()->ProgramCount() : 0;
}

std::size_t GlReadBacks(IDirect3DDevice9* device) {
  detail::Device* ours = dynamic_cast<detail::Device*>(device);
  return ours && ours->Gl() ? ours->Gl()->ReadBackCount() : 0;
}

bool GlPresentsToWindow(IDirect3DDevice9* device) {
  detail::Device* ours = dynamic_cast<detail::Device*>(device);
  return ours && ours->Gl() && ours->Gl()->PresentsToWindow();
}

std::size_t GlCompressedTextures(IDirect3DDevice9* device) {
  detail::Device* ours = dynamic_cast<detail::Device*>(device);
  return ours && ours->Gl() ? ours->Gl()->CompressedTextureCount() : 0;
}

// Returns -1 when there is no OpenGL renderer, because 0 is itself a real swap interval (no
// waiting for the display).
int GlSwapInterval(IDirect3DDevice9* device) {
  detail::Device* ours = dynamic_cast<detail::Device*>(device);
  return ours && ours->Gl() ? ours->Gl()->SwapInterval() : -1;
}

void KeepGlWindowFrames(bool keep) { detail::GlRenderer::KeepWindowFrames(keep); }

std::vector<std::uint32_t> LastGlWindowFrame(IDirect3DDevice9* device, int* width, int* height) {
  *width = *height = 0;
  detail::Device* ours = dynamic_cast<detail::Device*>(device);
  return ours && ours->Gl() ? ours->Gl()->LastWindowFrame(width, height) : std::vector<std::uint32_t>{};
}

// Makes the same test as the Direct3D constructor, against the same capabilities, so an override
// set by OverrideCapabilities counts here too.
bool GlDeviceAvailable(std::string* reason) {
  return detail::GlAdapterSuits(detail::FixedCaps(), reason);
}

IDirect3D9* Direct3DCreate9(UINT sdkVersion) {
  if (sdkVersion != D3D_SDK_VERSION) {
    PC_LOG(Error, "d3d9", "Direct3DCreate9: unsupported SDK version %u", sdkVersion);
    return nullptr;
  }
  const DeviceBackend backend = CurrentBackend();
  // The OpenGL device is not a kind of its own: it is the software kind with the second argument
  // true, and CreateDevice later attaches a renderer to it. Recording gets false and so draws
  // without OpenGL.
  return new detail::Direct3D(backend == DeviceBackend::Recording ? detail::DeviceBackendKind::Recording
                                                                  : detail::DeviceBackendKind::Software,
                              backend == DeviceBackend::Gl);
}

std::vector<std::string> TakeCallLog(IDirect3DDevice9* device) {
  detail::Device* ours = dynamic_cast<detail::Device*>(device);
  return ours ? ours->TakeCallLog() : std::vector<std::string>{};
}

bool LoseDevice(IDirect3DDevice9* device) {
  detail::Device* ours = dynamic_cast<detail::Device*>(device);
  if (!ours) return false;
  ours->LoseDevice();
  return true;
}

bool AllowDeviceReset(IDirect3DDevice9* device) {
  detail::Device* ours = dynamic_cast<detail::Device*>(device);
  if (!ours) return false;
  ours->AllowReset();
  return true;
}

}  // namespace d3d9

namespace d3d9::detail {

namespace {

// Display modes offered in each of the two display formats when the
// platform reports none.
constexpr struct {
  UINT width, height;
} kFallbackSizes[] = {{640, 480}, {800, 600}, {1024, 768}, {1280, 720}, {1280, 1024}, {1920, 1080}};
constexpr D3DFORMAT kDisplayFormats[] = {D3DFMT_X8R8G8B8, D3DFMT_R5G6B5};
constexpr UINT kRefreshRate = 60;

bool IsDisplayFormat(D3DFORMAT format) { return format == D3DFMT_X8R8G8B8 || format == D3DFMT_R5G6B5; }

}  // namespace

// Returns a copy made under the lock, so a concurrent OverrideCapabilities cannot leave the caller
// with a half-written structure.
D3DCAPS9 FixedCaps() {
  std::lock_guard<std::mutex> lock(g_capsMutex);
  return g_capsOverridden ? g_capsOverride : BuiltCapabilities();
}

D3DDISPLAYMODE DesktopMode() {
  os::DisplayMode desktop;
  if (os::GetDesktopDisplayMode(&desktop) && desktop.width > 0 && desktop.height > 0) {
    // Only a 16-bit desktop is reported as R5G6B5; any other depth becomes X8R8G8B8. An unknown
    // refresh rate is reported as 60.
    return {static_cast<UINT>(desktop.width), static_cast<UINT>(desktop.height),
            desktop.refreshRate > 0 ? static_cast<UINT>(desktop.refreshRate) : kRefreshRate,
            desktop.bitsPerPixel == 16 ? D3DFMT_R5G6B5 : D3DFMT_X8R8G8B8};
  }
  return {1024, 768, kRefreshRate, D3DFMT_X8R8G8B8};
}

// Only the 32-bit display format lets the back buffer differ, and then only by having alpha. A
// 16-bit display needs an exact match.
bool ValidBackBufferFormat(D3DFORMAT adapterFormat, D3DFORMAT backBufferFormat) {
  if (adapterFormat == D3DFMT_X8R8G8B8)
    return backBufferFormat == D3DFMT_X8R8G8B8 || backBufferFormat == D3DFMT_A8R8G8B8;
  if (adapterFormat == D3DFMT_R5G6B5) return backBufferFormat == D3DFMT_R5G6B5;
  return false;
}

Direct3D::Direct3D(DeviceBackendKind backend, bool gl) : m_backend(backend), m_gl(gl) {
  // The GL device reports the software device's capabilities: a context
  // that falls short of them is not used.
  if (m_gl) {
    std::string reason;
    if (!GlAdapterSuits(FixedCaps(), &reason)) {
      PC_LOG(Warn, "d3d9", "OpenGL device unavailable (%s): drawing with the software device", reason.c_str());
      m_gl = false;
    }
  }
  // The display's sizes and rates, each offered in both display formats:
  // presentation converts, so a 16-bit back buffer suits any display.
  std::vector<os::DisplayMode> sizes(static_cast<std::size_t>(std::max(0, os::EnumDisplayModes(nullptr, 0))));
  // The first call only counted the modes. The second may report a different number or a negative
  // one, so the list is cut to what was filled and never grown past its allocation.
  if (!sizes.empty()) {
    const int count = os::EnumDisplayModes(sizes.data(), static_cast<int>(sizes.size()));
    sizes.resize(static_cast<std::size_t>(std::clamp(count, 0, static_cast<int>(sizes.size()))));
  }
  // Covers both an empty first count and a second call that filled nothing. The six fallback sizes
  // in two formats give twelve modes.
  if (sizes.empty()) {
    for (const auto& size : kFallbackSizes)
      sizes.push_back({static_cast<int>(size.width), static_cast<int>(size.height), 32, static_cast<int>(kRefreshRate)});
  }
  for (D3DFORMAT format : kDisplayFormats) {
    for (const os::DisplayMode& mode : sizes) {
      if (mode.width <= 0 || mode.height <= 0) continue;
      const D3DDISPLAYMODE entry{static_cast<UINT>(mode.width), static_cast<UINT>(mode.height),
                                 mode.refreshRate > 0 ? static_cast<UINT>(mode.refreshRate) : kRefreshRate, format};
      // The platform's colour depth is not kept in an entry, so modes that differ only in depth
      // become equal. For example, 800x600 at 60 Hz listed in both 16 and 32 bits ends up once per
      // display format, not twice.
      const bool known = std::any_of(m_modes.begin(), m_modes.end(), [&](const D3DDISPLAYMODE& m) {
        return m.Width == entry.Width && m.Height == entry.Height && m.RefreshRate == entry.RefreshRate &&
               m.Format == entry.Format;
      });
      if (!known) m_modes.push_back(entry);
    }
  }
}

ULONG Direct3D::AddRef() { return ++m_refs; }

// The count is kept in a local because the member is gone after the delete.
ULONG Direct3D::Release() {
  const ULONG left = --m_refs;
  if (left == 0) delete this;
  return left;
}

UINT Direct3D::GetAdapterCount() { return 1; }

HRESULT Direct3D::GetAdapterIdentifier(UINT adapter, DWORD, D3DADAPTER_IDENTIFIER9* identifier) {
  if (adapter != 0 || !identifier) return D3DERR_INVALIDCALL;
  // Zeroing first also terminates the strings: each strncpy below stops one byte short of its
  // array, so the last byte remains zero even when a long renderer name is cut.
  std::memset(identifier, 0, sizeof(*identifier));
  // Both devices report the same (empty) vendor and device ids, so no
  // vendor-specific path of the engine turns on.
  if (m_gl) {
    const std::string description = "Playcore OpenGL device (" + ProbeGlAdapter().renderer + ")";
    std::strncpy(identifier->Driver, "playcore_gl", sizeof(identifier->Driver) - 1);
    std::strncpy(identifier->Description, description.c_str(), sizeof(identifier->Description) - 1);
  } else {
    std::strncpy(identifier->Driver, "playcore_sw", sizeof(identifier->Driver) - 1);
    std::strncpy(identifier->Description, "Playcore software rasteriser", sizeof(identifier->Description) - 1);
  }
  std::strncpy(identifier->DeviceName, "\\\\.\\DISPLAY1", sizeof(identifier->DeviceName) - 1);
  // Four 16-bit fields, highest first: 9 in the top one and 1 in the lowest, which reads as
  // version 9.0.0.1.
  identifier->DriverVersion = (static_cast<std::int64_t>(9) << 48) | 1;
  // Comes after the memset, which would otherwise wipe it. Only the vendor id is replaced here;
  // the texture memory override goes through ReportedTextureMemory.
  if (detail::g_adapterOverridden) identifier->VendorId = detail::g_vendorOverride;
  return D3D_OK;
}

UINT Direct3D::GetAdapterModeCount(UINT adapter, D3DFORMAT format) {
  if (adapter != 0) return 0;
  UINT count = 0;
  for (const D3DDISPLAYMODE& mode : m_modes) count += mode.Format == format ? 1 : 0;
  return count;
}

HRESULT Direct3D::EnumAdapterModes(UINT adapter, D3DFORMAT format, UINT index, D3DDISPLAYMODE* displayMode) {
  if (adapter != 0 || !displayMode) return D3DERR_INVALIDCALL;
  for (const D3DDISPLAYMODE& mode : m_modes) {
    if (mode.Format != format) continue;
    // The index counts only modes of the requested format. With index 1, the first match compares
    // 1 and lowers it to 0, and the second match is returned. An index past the last match runs
    // off the loop and fails, which is how a caller can detect the end.
    if (index-- == 0) {
      *displayMode = mode;
      return D3D_OK;
    }
  }
  return D3DERR_INVALIDCALL;
}

// Asks the platform on each call, so a desktop mode changed since construction is seen here
// although the mode list stays as built.
HRESULT Direct3D::GetAdapterDisplayMode(UINT adapter, D3DDISPLAYMODE* mode) {
  if (adapter != 0 || !mode) return D3DERR_INVALIDCALL;
  *mode = DesktopMode();
  return D3D_OK;
}

HRESULT Direct3D::CheckDeviceType(UINT adapter, D3DDEVTYPE deviceType, D3DFORMAT adapterFormat,
                                  D3DFORMAT backBufferFormat, BOOL windowed) {
  if (!ValidAdapter(adapter, deviceType)) return D3DERR_INVALIDCALL;
  if (!IsDisplayFormat(adapterFormat)) return D3DERR_NOTAVAILABLE;
  // An unknown back buffer format means "same as the display" only in a window; in full screen it
  // stays unknown and is refused below.
  if (windowed && backBufferFormat == D3DFMT_UNKNOWN) backBufferFormat = adapterFormat;
  // A window shares the desktop, so its display format must be the current one. On a 32-bit
  // desktop R5G6B5 is refused in a window but accepted in full screen.
  if (windowed && adapterFormat != DesktopMode().Format) return D3DERR_NOTAVAILABLE;
  return ValidBackBufferFormat(adapterFormat, backBufferFormat) ? D3D_OK : D3DERR_NOTAVAILABLE;
}

HRESULT Direct3D::CheckDeviceFormat(UINT adapter, D3DDEVTYPE deviceType, D3DFORMAT adapterFormat, DWORD usage,
                                    D3DRESOURCETYPE resourceType, D3DFORMAT checkFormat) {
  if (!ValidAdapter(adapter, deviceType) || !IsDisplayFormat(adapterFormat)) return D3DERR_INVALIDCALL;
  const FormatInfo info = GetFormatInfo(checkFormat);
  // Refused for every resource type, before the type is looked at.
  if (usage & (D3DUSAGE_AUTOGENMIPMAP | D3DUSAGE_DMAP)) return D3DERR_NOTAVAILABLE;
  switch (resourceType) {
    case D3DRTYPE_VERTEXBUFFER: return checkFormat == D3DFMT_VERTEXDATA ? D3D_OK : D3DERR_NOTAVAILABLE;
    case D3DRTYPE_INDEXBUFFER:
      return checkFormat == D3DFMT_INDEX16 || checkFormat == D3DFMT_INDEX32 ? D3D_OK : D3DERR_NOTAVAILABLE;
    case D3DRTYPE_SURFACE:
    case D3DRTYPE_TEXTURE:
    case D3DRTYPE_CUBETEXTURE: break;
    default: return D3DERR_NOTAVAILABLE;
  }
  if (usage & D3DUSAGE_DEPTHSTENCIL) {
    // One resource cannot be both a depth buffer and a colour target, so this is an invalid call
    // and not merely an unsupported format.
    if (usage & D3DUSAGE_RENDERTARGET) return D3DERR_INVALIDCALL;
    if (resourceType == D3DRTYPE_CUBETEXTURE) return D3DERR_NOTAVAILABLE;
    return IsSupportedDepthFormat(checkFormat) ? D3D_OK : D3DERR_NOTAVAILABLE;
  }
  // Reached only without the depth-stencil usage: a depth format is not offered as a plain
  // surface, a texture or a colour target.
  if (info.depth) return D3DERR_NOTAVAILABLE;
  if (usage & D3DUSAGE_RENDERTARGET) return info.renderTarget ? D3D_OK : D3DERR_NOTAVAILABLE;
  if (resourceType == D3DRTYPE_SURFACE) return info.bytesPerPixel ? D3D_OK : D3DERR_NOTAVAILABLE;
  return info.texture ? D3D_OK : D3DERR_NOTAVAILABLE;
}

HRESULT Direct3D::CheckDeviceMultiSampleType(UINT adapter, D3DDEVTYPE deviceType, D3DFORMAT surfaceFormat, BOOL,
                                             D3DMULTISAMPLE_TYPE multiSampleType, DWORD* qualityLevels) {
  if (!ValidAdapter(adapter, deviceType)) return D3DERR_INVALIDCALL;
  // Cleared before the remaining checks, so the refusals below leave the caller with 0 levels.
  if (qualityLevels) *qualityLevels = 0;
  if (multiSampleType > D3DMULTISAMPLE_16_SAMPLES) return D3DERR_INVALIDCALL;
  if (GetFormatInfo(surfaceFormat).bytesPerPixel == 0) return D3DERR_NOTAVAILABLE;
  // The rasteriser takes one sample per pixel.
  if (multiSampleType != D3DMULTISAMPLE_NONE) return D3DERR_NOTAVAILABLE;
  // One level means that quality 0 is the only valid choice.
  if (qualityLevels) *qualityLevels = 1;
  return D3D_OK;
}

HRESULT Direct3D::CheckDepthStencilMatch(UINT adapter, D3DDEVTYPE deviceType, D3DFORMAT adapterFormat,
                                         D3DFORMAT renderTargetFormat, D3DFORMAT depthStencilFormat) {
  if (!ValidAdapter(adapter, deviceType) || !IsDisplayFormat(adapterFormat)) return D3DERR_INVALIDCALL;
  // Each format is judged by itself: any supported target goes with any supported depth format,
  // whatever their bit depths.
  if (!GetFormatInfo(renderTargetFormat).renderTarget || !IsSupportedDepthFormat(depthStencilFormat))
    return D3DERR_NOTAVAILABLE;
  return D3D_OK;
}

HRESULT Direct3D::CheckDeviceFormatConversion(UINT adapter, D3DDEVTYPE deviceType, D3DFORMAT sourceFormat,
                                              D3DFORMAT targetFormat) {
  if (!ValidAdapter(adapter, deviceType)) return D3DERR_INVALIDCALL;
  // Source and target face the same test, so the answer is the same in both directions.
  return GetFormatInfo(sourceFormat).renderTarget && GetFormatInfo(targetFormat).renderTarget
             ? D3D_OK
             : D3DERR_NOTAVAILABLE;
}

HRESULT Direct3D::GetDeviceCaps(UINT adapter, D3DDEVTYPE deviceType, D3DCAPS9* caps) {
  if (!caps || !ValidAdapter(adapter, deviceType)) return D3DERR_INVALIDCALL;
  *caps = FixedCaps();
  return D3D_OK;
}

HRESULT Direct3D::CreateDevice(UINT adapter, D3DDEVTYPE deviceType, HWND focusWindow, DWORD behaviorFlags,
                               D3DPRESENT_PARAMETERS* presentationParameters,
                               IDirect3DDevice9** returnedDeviceInterface) {
  if (!returnedDeviceInterface) return D3DERR_INVALIDCALL;
  *returnedDeviceInterface = nullptr;
  if (!presentationParameters || !ValidAdapter(adapter, deviceType)) return D3DERR_INVALIDCALL;
  // Exactly one processing flag must be set. The masked value is compared with each flag as a
  // whole, so none, or two together such as software and hardware, matches nothing and is refused.
  const DWORD processing = behaviorFlags & (D3DCREATE_SOFTWARE_VERTEXPROCESSING |
                                            D3DCREATE_HARDWARE_VERTEXPROCESSING | D3DCREATE_MIXED_VERTEXPROCESSING);
  if (processing != D3DCREATE_SOFTWARE_VERTEXPROCESSING && processing != D3DCREATE_HARDWARE_VERTEXPROCESSING &&
      processing != D3DCREATE_MIXED_VERTEXPROCESSING) {
    return D3DERR_INVALIDCALL;
  }
  // A pure device is accepted only with hardware vertex processing.
  if ((behaviorFlags & D3DCREATE_PUREDEVICE) && processing != D3DCREATE_HARDWARE_VERTEXPROCESSING)
    return D3DERR_INVALIDCALL;
  Device* device = new Device(this, m_backend, adapter, focusWindow, behaviorFlags, FixedCaps());
  // The renderer is attached before Initialise runs. If it cannot be created, the device simply
  // stays a software one and creation goes on.
  if (m_gl && m_backend == DeviceBackendKind::Software) {
    std::string reason;
    // The presentation window takes precedence; the focus window stands in when none is given.
    HWND window = presentationParameters->hDeviceWindow ? presentationParameters->hDeviceWindow : focusWindow;
    std::unique_ptr<GlRenderer> renderer =
        GlRenderer::Create((behaviorFlags & D3DCREATE_MULTITHREADED) != 0, window, &reason);
    if (renderer) {
      PC_LOG(Info, "d3d9", "drawing with OpenGL (%s), %s", ProbeGlAdapter().renderer.c_str(),
             renderer->PresentsToWindow() ? "presenting on the window" : "handing the window its pixels");
      device->AttachGl(std::move(renderer));
    } else {
      PC_LOG(Warn, "d3d9", "OpenGL context failed (%s): drawing with the software device", reason.c_str());
    }
  }
  const HRESULT result = device->Initialise(presentationParameters);
  if (FAILED(result)) {
    // The device was never handed out, so its reference is dropped here; the caller's pointer is
    // still the null stored at the start.
    device->Release();
    return result;
  }
  *returnedDeviceInterface = device;
  return D3D_OK;
}

}  // namespace d3d9::detail
