/*
 * Turns what the adapter reports into the driver's mode list, its multisampling limits and the
 * presentation parameters for creating or resetting a device. BuildModeList needs
 * m_i32TotalAdapterModes filled in beforehand, because it sizes the list. ProbeMultisampling sets
 * the limits and puts both requests back to 1, so a request has to be stored after it and before
 * GfxD3D9BuildPresentParameters reads it. The refresh rate cap works the same way: it takes effect
 * when the parameters are next built. Results go into g_GfxD3D9Driver; the device itself is not
 * touched.
 */
#include <cstring>

#include "gfx/core/d3d9/detail/driver_internal.h"
#include "gfx/core/d3d9/driver.h"
#include "gfx/core/memory.h"
#include "platform/d3d9/d3d9.h"
#include "platform/os/window.h"

using namespace d3d9;

namespace {

// The display formats the mode list is built from, in enumeration order.
constexpr D3DFORMAT kModeFormats[] = {D3DFMT_R5G6B5, D3DFMT_X8R8G8B8, D3DFMT_A2R10G10B10};

constexpr std::uint32_t kHintModeList = 0x1040411;

// The range test relies on the consecutive D3DFORMAT values 21 to 25: A8R8G8B8, X8R8G8B8, R5G6B5,
// X1R5G5B5 and A1R5G5B5.
bool IsWindowedDesktopFormat(D3DFORMAT format) {
  return (format >= D3DFMT_A8R8G8B8 && format <= D3DFMT_A1R5G5B5) || format == D3DFMT_A2R10G10B10;
}

// Both checks are needed: a format may exist as a depth surface on the adapter and still not work
// together with the chosen back buffer format.
bool DepthFormatUsable(D3DFORMAT adapterFormat, D3DFORMAT backBufferFormat, D3DFORMAT depthFormat) {
  GfxD3D9Driver& d = g_GfxD3D9Driver;
  return d.m_pD3D->CheckDeviceFormat(d.m_u32Adapter, D3DDEVTYPE_HAL, adapterFormat, D3DUSAGE_DEPTHSTENCIL,
                                     D3DRTYPE_SURFACE, depthFormat) == D3D_OK &&
         d.m_pD3D->CheckDepthStencilMatch(d.m_u32Adapter, D3DDEVTYPE_HAL, adapterFormat, backBufferFormat,
                                          depthFormat) == D3D_OK;
}

}  // namespace

namespace gfx::d3d9detail {

// Counts the same formats that BuildModeList walks, duplicates included, so the total is an upper
// bound for its full-screen entries.
std::int32_t CountAdapterModes() {
  GfxD3D9Driver& d = g_GfxD3D9Driver;
  std::int32_t total = 0;
  for (D3DFORMAT format : kModeFormats)
    total += static_cast<std::int32_t>(d.m_pD3D->GetAdapterModeCount(d.m_u32Adapter, format));
  return total;
}

// The pointer has to end as null, since BuildModeList reallocates whatever list it finds there.
void FreeModeList() {
  GfxD3D9Driver& d = g_GfxD3D9Driver;
  if (d.m_pModes) GfxFree(d.m_pModes);
  d.m_pModes = nullptr;
  d.m_i32NumModes = 0;
}

bool BuildModeList() {
  GfxD3D9Driver& d = g_GfxD3D9Driver;
  if (d.m_pD3D == nullptr) return false;
  // One entry more than the adapter's modes, for the windowed desktop in entry 0.
  const std::int32_t capacity = d.m_i32TotalAdapterModes + 1;
  const std::size_t bytes = static_cast<std::size_t>(capacity) * sizeof(GfxD3D9VideoModeEntry);
  auto* modes = static_cast<GfxD3D9VideoModeEntry*>(d.m_pModes ? GfxRealloc(d.m_pModes, bytes, kHintModeList)
                                                                : GfxMalloc(bytes, kHintModeList));
  if (modes == nullptr) return false;
  d.m_pModes = modes;

  D3DDISPLAYMODE display{};
  d.m_pD3D->GetAdapterDisplayMode(d.m_u32Adapter, &display);
  modes[0] = {display.Width, display.Height, display.RefreshRate, display.Format, 0};
  // Entry 0 is written in any case but counted only for a usable desktop format; otherwise the
  // first full-screen mode overwrites it.
  std::int32_t count = IsWindowedDesktopFormat(display.Format) ? 1 : 0;
  // The windowed desktop entry never absorbs a full-screen mode; without it
  // the full-screen entries start at 0 and all of them are compared.
  const std::int32_t firstFullScreen = count;

  for (D3DFORMAT format : kModeFormats) {
    const UINT modesOfFormat = d.m_pD3D->GetAdapterModeCount(d.m_u32Adapter, format);
    // The count is asked for again here and may have grown since the total was taken, so capacity
    // also ends the loop.
    for (UINT index = 0; index < modesOfFormat && count < capacity; ++index) {
      D3DDISPLAYMODE mode{};
      if (FAILED(d.m_pD3D->EnumAdapterModes(d.m_u32Adapter, format, index, &mode))) continue;
      bool absorbed = false;
      for (std::int32_t i = firstFullScreen; i < count; ++i) {
        GfxD3D9VideoModeEntry& entry = modes[i];
        // Modes that differ only in refresh rate share one entry with the highest rate: 1920x1080
        // at 60 and 75 Hz in one format becomes a single entry with 75.
        if (entry.m_u32Width == mode.Width && entry.m_u32Height == mode.Height && entry.m_u32Format == mode.Format) {
          if (mode.RefreshRate > entry.m_u32RefreshRate) entry.m_u32RefreshRate = mode.RefreshRate;
          absorbed = true;
          break;
        }
      }
      if (!absorbed) modes[count++] = {mode.Width, mode.Height, mode.RefreshRate, mode.Format, kGfxVideoModeFullScreen};
    }
  }

  d.m_i32NumModes = count;
  // Gives back the room that merged modes left over. If shrinking fails, the larger block stays in
  // use.
  if (count < capacity && count > 0) {
    if (void* shrunk =
            GfxRealloc(modes, static_cast<std::size_t>(count) * sizeof(GfxD3D9VideoModeEntry), kHintModeList))
      d.m_pModes = static_cast<GfxD3D9VideoModeEntry*>(shrunk);
  }
  return true;
}

void ProbeMultisampling(D3DFORMAT format, bool windowed) {
  GfxD3D9Driver& d = g_GfxD3D9Driver;
  d.m_u32MaxMultisampling = 1;
  d.m_u32RequestedMultisampling = 1;
  d.m_u32NonMaskableLevels = 1;
  d.m_u32RequestedNonMaskableQuality = 1;
  if (d.m_pD3D == nullptr) return;
  // Goes through all counts, since support may have gaps: an adapter that accepts 2, 4 and 8 ends
  // with 8.
  for (std::uint32_t samples = 2; samples <= 16; ++samples) {
    if (SUCCEEDED(d.m_pD3D->CheckDeviceMultiSampleType(d.m_u32Adapter, D3DDEVTYPE_HAL, format, windowed ? 1 : 0,
                                                       static_cast<D3DMULTISAMPLE_TYPE>(samples), nullptr)))
      d.m_u32MaxMultisampling = samples;
  }
  DWORD levels = 0;
  if (SUCCEEDED(d.m_pD3D->CheckDeviceMultiSampleType(d.m_u32Adapter, D3DDEVTYPE_HAL, format, windowed ? 1 : 0,
                                                     D3DMULTISAMPLE_NONMASKABLE, &levels))) {
    // Stored as the level count plus one, because 1 stands for no multisampling: 4 quality levels
    // give 5, which GfxD3D9BuildPresentParameters maps back to quality 3.
    d.m_u32NonMaskableLevels = levels + 1;
    if (d.m_u32NonMaskableLevels > d.m_u32MaxMultisampling) d.m_u32MaxMultisampling = d.m_u32NonMaskableLevels;
  }
}

}  // namespace gfx::d3d9detail

// Fills the stored parameters only; the caller creates or resets the device with them. mode is
// read only for full screen and desktopFormat only for windowed, so mode may be null in the
// windowed case. The order matters: the back buffer format has to be settled before the depth
// format and multisampling are tested against it.
void GfxD3D9BuildPresentParameters(const GfxD3D9VideoModeEntry* mode, std::uint32_t flags, D3DFORMAT desktopFormat) {
  GfxD3D9DeviceLockGuard lock;
  GfxD3D9Driver& d = g_GfxD3D9Driver;
  D3DPRESENT_PARAMETERS& p = d.m_PresentParameters;
  const bool fullScreen = (flags & kGfxVideoModeFullScreen) != 0;
  D3DFORMAT adapterFormat;
  p.BackBufferCount = 1;
  p.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
  if (fullScreen) {
    p.Windowed = 0;
    // Takes the lower of the mode's rate and the cap: with a cap of 75, a 120 Hz mode runs at 75
    // and a 60 Hz mode at 60. A cap of 0 gives 0, which leaves the rate to Direct3D.
    p.FullScreen_RefreshRateInHz =
        mode->m_u32RefreshRate >= d.m_u32RefreshRateCap ? d.m_u32RefreshRateCap : mode->m_u32RefreshRate;
    p.BackBufferWidth = mode->m_u32Width;
    p.BackBufferHeight = mode->m_u32Height;
    p.SwapEffect = D3DSWAPEFFECT_FLIP;
    adapterFormat = static_cast<D3DFORMAT>(mode->m_u32Format);
  } else {
    p.Windowed = 1;
    p.FullScreen_RefreshRateInHz = 0;
    // The window has no frame here, so its rectangle is its client area.
    // Zero asks the device for the client size; a zero-sized window gets 1.
    os::Rect rect{};
    if (d.m_pWindow) os::GetClientRect(static_cast<os::WindowHandle>(d.m_pWindow), &rect);
    p.BackBufferWidth = rect.right - rect.left == 0 ? 1 : 0;
    p.BackBufferHeight = rect.bottom - rect.top == 0 ? 1 : 0;
    // The copy swap effect allows just one back buffer, which is the count set above.
    p.SwapEffect = D3DSWAPEFFECT_COPY;
    adapterFormat = desktopFormat;
  }
  const BOOL windowed = p.Windowed;

  p.BackBufferFormat = adapterFormat;
  // Prefers a back buffer with an alpha channel where the adapter can pair it with this display
  // format. adapterFormat stays as it is, because the later checks need the display format too.
  if (adapterFormat == D3DFMT_X8R8G8B8 &&
      SUCCEEDED(d.m_pD3D->CheckDeviceType(d.m_u32Adapter, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DFMT_A8R8G8B8, windowed)))
    p.BackBufferFormat = D3DFMT_A8R8G8B8;

  p.EnableAutoDepthStencil = 1;
  d.m_i32ZBufferDepth = gfx::d3d9detail::DisplayFormatDepth(p.BackBufferFormat);
  bool chosen = false;
  if (d.m_i32ZBufferDepth == 32) {
    static constexpr struct {
      D3DFORMAT format;
      bool stencil;
    } kDepth32[] = {{D3DFMT_D24S8, true}, {D3DFMT_D24X4S4, true}, {D3DFMT_D32, false}, {D3DFMT_D24X8, false}};
    // Ordered by preference, formats with stencil first. If none fits, the depth drops to 16 and
    // the choice below takes over, where D16 is the last resort and is not tested.
    for (const auto& candidate : kDepth32) {
      if (DepthFormatUsable(adapterFormat, p.BackBufferFormat, candidate.format)) {
        p.AutoDepthStencilFormat = candidate.format;
        d.m_i32StencilAvailable = candidate.stencil ? 1 : 0;
        chosen = true;
        break;
      }
    }
    if (!chosen) d.m_i32ZBufferDepth = 16;
  }
  if (!chosen) {
    if (DepthFormatUsable(adapterFormat, p.BackBufferFormat, D3DFMT_D15S1)) {
      p.AutoDepthStencilFormat = D3DFMT_D15S1;
      d.m_i32StencilAvailable = 1;
    } else {
      p.AutoDepthStencilFormat = D3DFMT_D16;
      d.m_i32StencilAvailable = 0;
    }
  }

  p.MultiSampleType = D3DMULTISAMPLE_NONE;
  p.MultiSampleQuality = 0;
  if (d.m_u32RequestedMultisampling > 1 || d.m_u32RequestedNonMaskableQuality > 1) {
    DWORD levels = 0;
    if (SUCCEEDED(d.m_pD3D->CheckDeviceMultiSampleType(
            d.m_u32Adapter, D3DDEVTYPE_HAL, p.BackBufferFormat, windowed,
            static_cast<D3DMULTISAMPLE_TYPE>(d.m_u32RequestedMultisampling), &levels)) &&
        levels > 0) {
      p.MultiSampleType = static_cast<D3DMULTISAMPLE_TYPE>(d.m_u32RequestedMultisampling);
      // Qualities count from 0, so 4 reported levels allow 3 at most.
      p.MultiSampleQuality = levels - 1;
    } else if (SUCCEEDED(d.m_pD3D->CheckDeviceMultiSampleType(d.m_u32Adapter, D3DDEVTYPE_HAL, p.BackBufferFormat,
                                                              windowed, D3DMULTISAMPLE_NONMASKABLE, &levels)) &&
               levels > 0) {
      p.MultiSampleType = D3DMULTISAMPLE_NONMASKABLE;
      // Undoes the offset from ProbeMultisampling: with 4 levels a request of 5 gives quality 3,
      // and a request of 9 gives 7, which is cut to 3.
      const std::uint32_t requested = d.m_u32RequestedNonMaskableQuality - 2;
      p.MultiSampleQuality = requested < levels - 1 ? requested : levels - 1;
    }
    // Direct3D 9 accepts multisampling only with the discard swap effect, so this replaces the
    // flip or copy chosen above.
    if (p.MultiSampleType != D3DMULTISAMPLE_NONE) p.SwapEffect = D3DSWAPEFFECT_DISCARD;
  }

  p.hDeviceWindow = static_cast<HWND>(d.m_pWindow);
  p.Flags = 0;
}

// Lowers the cap to a rate the adapter really has. With modes at 60, 75 and 85 Hz, 75 is kept and
// 70 becomes 60; a request below every mode ends as 0, the same as no cap. Without a Direct3D
// object the value is stored as given.
void GfxD3D9SetRefreshRate(std::uint32_t hz) {
  GfxD3D9DeviceLockGuard lock;
  GfxD3D9Driver& d = g_GfxD3D9Driver;
  d.m_u32RefreshRateCap = hz;
  if (hz == 0 || d.m_pD3D == nullptr) return;
  bool exact = false;
  std::uint32_t highestBelow = 0;
  for (D3DFORMAT format : kModeFormats) {
    const UINT count = d.m_pD3D->GetAdapterModeCount(d.m_u32Adapter, format);
    for (UINT index = count; index-- > 0;) {
      D3DDISPLAYMODE mode{};
      if (FAILED(d.m_pD3D->EnumAdapterModes(d.m_u32Adapter, format, index, &mode))) continue;
      if (mode.RefreshRate == hz) {
        exact = true;
        // Leaves only the loop over this format. The other formats are still searched, but exact
        // stays true and the cap is kept.
        break;
      }
      if (mode.RefreshRate < hz && mode.RefreshRate > highestBelow) highestBelow = mode.RefreshRate;
    }
  }
  if (!exact) d.m_u32RefreshRateCap = highestBelow;
}
