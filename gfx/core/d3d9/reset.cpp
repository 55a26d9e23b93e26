/*
 * Takes a Direct3D 9 device through a reset in three steps: release the resources and bindings,
 * reset with the presentation parameters kept in g_GfxD3D9Driver, then restore. Explicit resets,
 * mode changes and multisampling changes take these steps under both locks, while
 * GfxD3D9EnsureInScene takes them at drawing time under the device lock alone, once a lost device
 * can be reset. Other modules join in through a fixed table of release and restore callbacks, run
 * in two stages. A mode or multisampling change that fails falls back to a saved copy of the
 * previous parameters.
 */
#include "gfx/core/d3d9/reset.h"

#include "gfx/core/d3d9/buffer.h"
#include "gfx/core/d3d9/detail/driver_internal.h"
#include "gfx/core/d3d9/driver.h"
#include "gfx/core/d3d9/im2d.h"
#include "gfx/core/d3d9/im3d.h"
#include "gfx/core/d3d9/raster.h"
#include "gfx/core/d3d9/render_state.h"
#include "gfx/core/d3d9/state_shadow.h"
#include "gfx/core/free_list.h"
#include "gfx/core/object_lock.h"
#include "platform/d3d9/d3d9.h"
#include "platform/os/log.h"
#include "platform/os/window.h"

using namespace d3d9;

namespace {

// A reset gives back the free lists' empty blocks, which a loading thread
// allocates from under the engine's object lock: the reset paths take that
// lock first, then the device's (the engine's one lock order).
class ResetLockGuard {
 public:
  ResetLockGuard() : m_Objects(GfxEngineObjectMutex()) {}

 private:
  // Members are constructed in declaration order and destroyed in reverse, so this one must stay
  // above m_Device to keep the lock order.
  std::lock_guard<std::recursive_mutex> m_Objects;
  GfxD3D9DeviceLockGuard m_Device;
};

// Either function may be null and is then skipped. A release can run twice with no restore
// between, because a failed reset leaves everything released and the next attempt starts with a
// release again, so release functions must tolerate having nothing left to free.
struct ResetCallbackEntry {
  GfxD3D9ResetReleaseFunction m_pfnRelease;
  GfxD3D9ResetRestoreFunction m_pfnRestore;
  GfxD3D9ResetStage m_Stage;
};

struct ResetCallbacks {
  ResetCallbackEntry m_aEntries[kGfxD3D9MaxResetCallbacks];
  std::int32_t m_i32Count;
};

ResetCallbacks g_resetCallbacks;

// Visible overlapped window: WS_VISIBLE | WS_CLIPSIBLINGS | WS_OVERLAPPEDWINDOW.
constexpr std::uint32_t kResetWindowedStyle = 0x10CF0000u;

GfxD3D9Driver& ResetDriver() { return g_GfxD3D9Driver; }

// Runs in registration order. The callbacks must not unregister entries from here: removal shifts
// the later entries down, and the loop would step over one.
void ResetRunReleases(GfxD3D9ResetStage stage) {
  for (std::int32_t i = 0; i < g_resetCallbacks.m_i32Count; ++i) {
    const ResetCallbackEntry& entry = g_resetCallbacks.m_aEntries[i];
    if (entry.m_Stage == stage && entry.m_pfnRelease) entry.m_pfnRelease();
  }
}

// A failing restore does not stop the loop; the later callbacks of the stage still run, and the
// failure shows only in the result.
bool ResetRunRestores(GfxD3D9ResetStage stage) {
  bool ok = true;
  for (std::int32_t i = 0; i < g_resetCallbacks.m_i32Count; ++i) {
    const ResetCallbackEntry& entry = g_resetCallbacks.m_aEntries[i];
    if (entry.m_Stage == stage && entry.m_pfnRestore && !entry.m_pfnRestore()) ok = false;
  }
  return ok;
}

using gfx::d3d9detail::ResetWithStoredParameters;

void ResetSetCurrentMode(const GfxD3D9VideoModeEntry& entry) {
  GfxD3D9Driver& d = ResetDriver();
  d.m_u32ModeWidth = entry.m_u32Width;
  d.m_u32ModeHeight = entry.m_u32Height;
  d.m_u32ModeRefreshRate = entry.m_u32RefreshRate;
  d.m_ModeFormat = static_cast<D3DFORMAT>(entry.m_u32Format);
  d.m_i32ModeDepth = gfx::d3d9detail::DisplayFormatDepth(entry.m_u32Format);
  d.m_u32ModeFlags = entry.m_u32Flags;
}

// Rebuilds a mode entry from the driver's fields, so it works even when no mode list has been
// built. The colour depth is left out because ResetSetCurrentMode derives it from the format.
GfxD3D9VideoModeEntry ResetCurrentModeEntry() {
  const GfxD3D9Driver& d = ResetDriver();
  return {d.m_u32ModeWidth, d.m_u32ModeHeight, d.m_u32ModeRefreshRate, static_cast<std::uint32_t>(d.m_ModeFormat),
          d.m_u32ModeFlags};
}

// What a failed change puts back besides the presentation parameters.
struct ResetSavedPresentation {
  D3DPRESENT_PARAMETERS m_Parameters;
  std::int32_t m_i32ZBufferDepth;
  std::int32_t m_i32StencilAvailable;
};

// Copies by value, so it must run before GfxD3D9BuildPresentParameters replaces the stored
// parameters.
ResetSavedPresentation ResetSavePresentation() {
  const GfxD3D9Driver& d = ResetDriver();
  return {d.m_PresentParameters, d.m_i32ZBufferDepth, d.m_i32StencilAvailable};
}

void ResetPutBack(const ResetSavedPresentation& saved) {
  GfxD3D9Driver& d = ResetDriver();
  d.m_PresentParameters = saved.m_Parameters;
  d.m_i32ZBufferDepth = saved.m_i32ZBufferDepth;
  d.m_i32StencilAvailable = saved.m_i32StencilAvailable;
}

// After a change failed (the new reset, or the restore after it): back to the
// kept parameters. 1 when that reset succeeded (the restore then ran).
std::int32_t ResetFallBack(bool resetSucceeded, const ResetSavedPresentation& saved) {
  // A reset that succeeded was followed by a restore that may have recreated part of the
  // resources, and these must go before the device can be reset again. After a failed reset they
  // are still released from the first time.
  if (resetSucceeded) GfxD3D9ReleaseDeviceResources();
  ResetPutBack(saved);
  if (FAILED(ResetWithStoredParameters())) {
    PC_LOG(Error, "gfx", "the device could not be reset to its previous parameters either");
    return 0;
  }
  GfxD3D9RestoreDeviceResources();
  return 1;
}

}  // namespace

bool GfxD3D9RegisterResetCallbacks(GfxD3D9ResetReleaseFunction release, GfxD3D9ResetRestoreFunction restore,
                                   GfxD3D9ResetStage stage) {
  GfxD3D9DeviceLockGuard lock;
  for (std::int32_t i = 0; i < g_resetCallbacks.m_i32Count; ++i) {
    const ResetCallbackEntry& entry = g_resetCallbacks.m_aEntries[i];
    // The pair of functions identifies an entry and the stage does not count: registering the same
    // pair for the other stage is refused too.
    if (entry.m_pfnRelease == release && entry.m_pfnRestore == restore) return false;
  }
  if (g_resetCallbacks.m_i32Count >= kGfxD3D9MaxResetCallbacks) return false;
  g_resetCallbacks.m_aEntries[g_resetCallbacks.m_i32Count++] = {release, restore, stage};
  return true;
}

void GfxD3D9UnregisterResetCallbacks(GfxD3D9ResetReleaseFunction release, GfxD3D9ResetRestoreFunction restore) {
  GfxD3D9DeviceLockGuard lock;
  for (std::int32_t i = 0; i < g_resetCallbacks.m_i32Count; ++i) {
    const ResetCallbackEntry& entry = g_resetCallbacks.m_aEntries[i];
    if (entry.m_pfnRelease != release || entry.m_pfnRestore != restore) continue;
    // Closes the gap and keeps the order of the rest: removing A from A, B, C leaves B, C with a
    // count of 2. The old copy of C beyond the count is not read.
    for (std::int32_t j = i + 1; j < g_resetCallbacks.m_i32Count; ++j)
      g_resetCallbacks.m_aEntries[j - 1] = g_resetCallbacks.m_aEntries[j];
    --g_resetCallbacks.m_i32Count;
    return;
  }
}

void GfxD3D9ResetCallbacksClearForTest() {
  GfxD3D9DeviceLockGuard lock;
  g_resetCallbacks = {};
}

namespace gfx::d3d9detail {

// The caller must have released the resources first: Direct3D 9 refuses a reset while default-pool
// resources still exist. The scene flag is cleared on failure as well, so the next
// GfxD3D9EnsureInScene begins a new scene.
HRESULT ResetWithStoredParameters() {
  GfxD3D9Driver& d = g_GfxD3D9Driver;
  const HRESULT hr = d.m_pDevice->Reset(&d.m_PresentParameters);
  // A reset ends any scene the device had open.
  d.m_i32InScene = 0;
  return hr;
}

// A bound object is kept alive by the device's own reference, so releasing it elsewhere would not
// free it in time for the reset. These calls go straight to the device and bypass the cached
// setters, which is why GfxD3D9ReleaseDeviceResources resets the shader and stream shadows as
// well.
void UnbindDeviceObjects(IDirect3DDevice9* device) {
  for (DWORD stage = 0; stage < 8; ++stage) device->SetTexture(stage, nullptr);
  device->SetIndices(nullptr);
  for (UINT stream = 0; stream < 4; ++stream) device->SetStreamSource(stream, nullptr, 0, 0);
  device->SetPixelShader(nullptr);
  device->SetVertexDeclaration(nullptr);
  device->SetVertexShader(nullptr);
}

}  // namespace gfx::d3d9detail

std::int32_t GfxD3D9ReleaseDeviceResources() {
  GfxD3D9DeviceLockGuard lock;
  GfxD3D9Driver& d = ResetDriver();
  gfx::d3d9detail::ResetShaderAndStreamShadows();
  gfx::d3d9detail::ResetTransformShadow();
  if (IDirect3DDevice9* device = d.m_pDevice) gfx::d3d9detail::UnbindDeviceObjects(device);
  // Puts the device's own back buffer and depth surface in place of any texture target, so that no
  // render target about to be released stays bound.
  GfxD3D9SetRenderTarget(0, d.m_pBackBuffer);
  for (std::uint32_t index = 1; index < 4; ++index) GfxD3D9SetRenderTarget(index, nullptr);
  GfxD3D9SetDepthStencilSurface(d.m_pDepthStencil);
  GfxD3D9Im2DClose();
  GfxD3D9Im3DRelease();
  // The immediate stage is released before the dynamic vertex buffers and the buffer stage after
  // them; GfxD3D9RestoreDeviceResources brings the two stages back in the opposite order.
  ResetRunReleases(kGfxD3D9ResetStageImmediate);
  GfxD3D9DynamicVertexBuffersRelease();
  ResetRunReleases(kGfxD3D9ResetStageBuffers);
  GfxD3D9RasterReleaseVideoMemory();
  // A reset found at drawing time (the device lock already held) cannot wait
  // for the object lock without turning the lock order round: the purge only
  // trims memory, so it is left for a later reset when another thread holds
  // the lock.
  std::unique_lock<std::recursive_mutex> objects(GfxEngineObjectMutex(), std::try_to_lock);
  // Callers that came through ResetLockGuard already own this recursive mutex and can take it
  // again; only the drawing path really competes for it.
  if (objects.owns_lock()) GfxFreeListPurgeAll();
  return 1;
}

bool GfxD3D9RestoreDeviceResources() {
  GfxD3D9DeviceLockGuard lock;
  GfxD3D9Driver& d = ResetDriver();
  bool ok = d.m_pDevice != nullptr;
  if (ok) {
    d.m_pBackBuffer = nullptr;
    d.m_pDepthStencil = nullptr;
    // GetRenderTarget adds a reference, which is given back at once: the driver keeps a borrowed
    // pointer, valid while the device holds the surface. A reference kept here would make the next
    // reset fail. The depth surface is handled the same way.
    if (SUCCEEDED(d.m_pDevice->GetRenderTarget(0, &d.m_pBackBuffer)) && d.m_pBackBuffer) d.m_pBackBuffer->Release();
    if (SUCCEEDED(d.m_pDevice->GetDepthStencilSurface(&d.m_pDepthStencil)) && d.m_pDepthStencil)
      d.m_pDepthStencil->Release();
    // The reset bound the new back buffer and depth surface; the shadows
    // must not trust pointers to the released ones.
    gfx::d3d9detail::ResetTargetShadows();
    // Stops at the first failure, and the second phase is then skipped, since it runs only once
    // video memory and buffers are back.
    ok = GfxD3D9RasterRestoreVideoMemory() && GfxD3D9DynamicVertexBuffersRestore() &&
         ResetRunRestores(kGfxD3D9ResetStageBuffers);
  }
  if (ok) {
    GfxD3D9RestoreRenderStates();
    ok = gfx::d3d9detail::RestoreLightShadow();
    // The call stands before "&& ok" so that it runs even when an earlier step failed; swapping
    // the operands would skip it. The next two steps follow the same pattern.
    ok = GfxD3D9Im2DOpen() && ok;
    ok = GfxD3D9Im3DRestore() && ok;
    ok = ResetRunRestores(kGfxD3D9ResetStageImmediate) && ok;
  }
  if (!ok) PC_LOG(Warn, "gfx", "device resources were not all restored after a reset");
  // Called whether or not the restore succeeded.
  if (d.m_pfnDeviceRestored) d.m_pfnDeviceRestored();
  return ok;
}

bool GfxD3D9ResetDevice() {
  ResetLockGuard lock;
  GfxD3D9Driver& d = ResetDriver();
  if (d.m_pDevice == nullptr) return false;
  GfxD3D9ReleaseDeviceResources();
  if (FAILED(ResetWithStoredParameters())) return false;
  return GfxD3D9RestoreDeviceResources();
}

// Returns true only with a scene open on a usable device, so callers must skip drawing on false.
// With a scene already open it costs only the cooperative-level test.
bool GfxD3D9EnsureInScene() {
  GfxD3D9DeviceLockGuard lock;
  GfxD3D9Driver& d = ResetDriver();
  IDirect3DDevice9* device = d.m_pDevice;
  if (device == nullptr) return false;
  const HRESULT level = device->TestCooperativeLevel();
  // The device was lost and can now be reset. Other failures, such as a device that is still lost,
  // only clear the scene flag and leave the attempt to a later call.
  if (level == D3DERR_DEVICENOTRESET) {
    GfxD3D9ReleaseDeviceResources();
    HRESULT hr = ResetWithStoredParameters();
    // A windowed back buffer may no longer match the desktop format, so the reset is tried once
    // more with the adapter's current format. A full-screen device gets no second try.
    if (hr == D3DERR_INVALIDCALL) {
      if (!d.m_PresentParameters.Windowed) return false;
      // The desktop may have changed its format while the device was lost.
      D3DDISPLAYMODE display{};
      if (d.m_pD3D && SUCCEEDED(d.m_pD3D->GetAdapterDisplayMode(d.m_u32Adapter, &display))) {
        d.m_ModeFormat = display.Format;
        d.m_i32ModeDepth = gfx::d3d9detail::DisplayFormatDepth(display.Format);
        d.m_PresentParameters.BackBufferFormat = display.Format;
      }
      hr = ResetWithStoredParameters();
    }
    if (FAILED(hr)) return false;
    GfxD3D9RestoreDeviceResources();
  } else if (FAILED(level)) {
    d.m_i32InScene = 0;
    return false;
  }
  if (d.m_i32InScene) return true;
  if (FAILED(device->BeginScene())) return false;
  d.m_i32InScene = 1;
  return true;
}

// Returns 1 also when nothing is changed: driver not started, no device, no mode list, index out
// of range or already current. It returns 0 only when the fallback reset fails too.
std::int32_t GfxD3D9ChangeVideoMode(std::int32_t index) {
  ResetLockGuard lock;
  GfxD3D9Driver& d = ResetDriver();
  if (!d.m_i32Started || d.m_pDevice == nullptr) return 1;
  // The list is built on demand, as the mode requests build it.
  if (d.m_pModes == nullptr && !gfx::d3d9detail::BuildModeList()) return 1;
  if (index < 0 || index >= d.m_i32NumModes || index == d.m_i32CurrentMode) return 1;
  const ResetSavedPresentation saved = ResetSavePresentation();
  GfxD3D9ReleaseDeviceResources();
  d.m_pDevice->TestCooperativeLevel();
  const GfxD3D9VideoModeEntry entry = d.m_pModes[index];
  GfxD3D9BuildPresentParameters(&entry, entry.m_u32Flags, d.m_DesktopFormat);
  const bool reset = SUCCEEDED(ResetWithStoredParameters());
  // The restore runs only after a successful reset, and the flag passed on tells ResetFallBack
  // whether there may be resources to release again.
  if (!reset || !GfxD3D9RestoreDeviceResources()) {
    PC_LOG(Warn, "gfx", "video mode %d refused by the device; keeping the previous mode", index);
    return ResetFallBack(reset, saved);
  }
  // The mode fields are written only after success, so the fallback has no mode to put back.
  d.m_i32CurrentMode = index;
  ResetSetCurrentMode(entry);
  auto* window = static_cast<os::WindowHandle>(d.m_pWindow);
  if (window) {
    if (d.m_PresentParameters.Windowed) {
      os::SetWindowStyle(window, kResetWindowedStyle);
      os::Rect rect{0, 0, static_cast<int>(d.m_PresentParameters.BackBufferWidth),
                    static_cast<int>(d.m_PresentParameters.BackBufferHeight)};
      os::AdjustWindowRect(&rect, kResetWindowedStyle);
      os::Rect client{};
      if (os::GetClientRect(window, &client)) {
        // In a window the recorded size is that of the client area, replacing the size
        // ResetSetCurrentMode took from the entry.
        d.m_u32ModeWidth = static_cast<std::uint32_t>(client.right - client.left);
        d.m_u32ModeHeight = static_cast<std::uint32_t>(client.bottom - client.top);
      }
    } else {
      os::Rect rect{0, 0, static_cast<int>(entry.m_u32Width), static_cast<int>(entry.m_u32Height)};
      os::AdjustWindowRect(&rect, kResetWindowedStyle);
    }
  }
  return 1;
}

std::int32_t GfxD3D9SetMultisampling(std::uint32_t level) {
  ResetLockGuard lock;
  GfxD3D9Driver& d = ResetDriver();
  if (!d.m_i32Started || d.m_pDevice == nullptr || level == d.m_u32RequestedMultisampling) return 1;
  const std::uint32_t keptLevel = d.m_u32RequestedMultisampling;
  const std::uint32_t keptQuality = d.m_u32RequestedNonMaskableQuality;
  const ResetSavedPresentation saved = ResetSavePresentation();

  // A maximum of 0 counts as 1, which also keeps the division below from dividing by zero. With a
  // maximum of 4, a request for 8 becomes 4.
  const std::uint32_t maximum = d.m_u32MaxMultisampling ? d.m_u32MaxMultisampling : 1;
  if (level > maximum) level = maximum;
  d.m_u32RequestedMultisampling = level;
  if (level > 1) {
    // Steps down to the first sample count the adapter accepts: if 4 and 3 are refused and 2 is
    // accepted, the result is 2. It stops at 1 without asking, because Direct3D's type 1 means
    // non-maskable multisampling, not one sample.
    while (d.m_u32RequestedMultisampling > 1 &&
           FAILED(d.m_pD3D->CheckDeviceMultiSampleType(
               d.m_u32Adapter, D3DDEVTYPE_HAL, d.m_ModeFormat, d.m_PresentParameters.Windowed,
               static_cast<D3DMULTISAMPLE_TYPE>(d.m_u32RequestedMultisampling), nullptr)))
      --d.m_u32RequestedMultisampling;
    // Scales the clamped level, not the lowered one, onto the quality levels: level 2 of 4 with 8
    // quality levels gives 2 * 8 / 4 = 4. Multiplying first matters, since 2 / 4 alone would
    // truncate to 0.
    d.m_u32RequestedNonMaskableQuality = level * d.m_u32NonMaskableLevels / maximum;
  } else {
    d.m_u32RequestedMultisampling = 1;
    d.m_u32RequestedNonMaskableQuality = 1;
  }

  GfxD3D9ReleaseDeviceResources();
  d.m_pDevice->TestCooperativeLevel();
  const GfxD3D9VideoModeEntry current = ResetCurrentModeEntry();
  // The level is not an argument here, so the requested values must already be in the driver
  // record.
  GfxD3D9BuildPresentParameters(&current, current.m_u32Flags, d.m_DesktopFormat);
  const bool reset = SUCCEEDED(ResetWithStoredParameters());
  if (reset && GfxD3D9RestoreDeviceResources()) return 1;
  PC_LOG(Warn, "gfx", "multisampling level %u refused by the device; keeping the previous level", level);
  // Unlike the mode fields, these were overwritten before the reset and are not part of the saved
  // presentation, so they are put back by hand.
  d.m_u32RequestedMultisampling = keptLevel;
  d.m_u32RequestedNonMaskableQuality = keptQuality;
  return ResetFallBack(reset, saved);
}
