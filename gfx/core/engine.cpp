/*
 * Drives the engine through its states: init, open and start lead up, and stop, close and term
 * lead back in reverse order, each refusing to run from the wrong state. The globals pointer
 * designates a static block until open replaces it with a heap block sized for the data of the
 * registered plugins, and close copies the fixed fields and error record back. Device requests and
 * standard calls go through whichever block is current, with built-in answers for some requests
 * the driver leaves unanswered.
 */
#include "gfx/core/engine.h"

#include <cstddef>
#include <cstring>

#include "gfx/core/detail/engine_internal.h"
#include "gfx/core/error.h"
#include "gfx/core/free_list.h"
#include "gfx/core/standin_device.h"

namespace {

// The block the globals designate while the engine is not open: the fixed
// fields and the error module's record, which is always the first block of the
// engine registry.
struct alignas(kGfxPluginDataAlignment) StaticBlock {
  GfxEngineGlobals m_Globals;
  // Must sit at the offset the registry gives its first plugin block, because one memcpy carries
  // globals and error together between the two blocks. RegisterCoreModules checks that the offsets
  // agree.
  alignas(kGfxPluginDataAlignment) GfxError m_Error;
};

StaticBlock g_static = {{}, {0, kGfxErrorNone}};

// Bytes carried between the static block and the open block at open and close.
constexpr std::size_t kCarriedSize = offsetof(StaticBlock, m_Error) + sizeof(GfxError);

// Plugin data starts behind the fixed fields, so the registry's struct size is the size of the
// whole open block.
GfxPluginRegistry g_engineRegistry = GfxPluginRegistryMake(sizeof(GfxEngineGlobals));
std::int32_t g_i32OpenCount = 0;
// The selection is only read by GfxEngineInit; the active driver is the one that init settled on
// and stays in use until term.
const GfxDeviceDriver* g_pDriver = nullptr;
const GfxDeviceDriver* g_pActiveDriver = nullptr;

GfxEngineGlobals* StaticGlobals() { return &g_static.m_Globals; }

// Points the globals back at the static block, carrying the open block's
// fixed fields and error record over, and frees the open block.
void ReturnToStaticBlock(GfxEngineGlobals* openBlock) {
  g_pGfxEngineGlobals = StaticGlobals();
  // The copy comes before the free because the block holds the error record and the current state.
  // The free function is then read from the static copy, not from the memory being released.
  std::memcpy(static_cast<void*>(&g_static), openBlock, kCarriedSize);
  g_static.m_Globals.m_Memory.m_pfnFree(openBlock);
}

}  // namespace

// Set statically, so state queries and error records have a block to work on before GfxEngineInit
// runs.
GfxEngineGlobals* g_pGfxEngineGlobals = &g_static.m_Globals;

namespace gfx::detail {

GfxError* ErrorRecord() {
  return GfxPluginData<GfxError>(g_pGfxEngineGlobals, static_cast<std::int32_t>(offsetof(StaticBlock, m_Error)));
}

std::int32_t ErrorModuleOffset() { return static_cast<std::int32_t>(offsetof(StaticBlock, m_Error)); }

}  // namespace gfx::detail

std::int32_t GfxEngineSetDeviceDriver(const GfxDeviceDriver* driver) {
  if (GfxEngineGetGlobals()->m_i32State != kGfxEngineStateNone) return 0;
  g_pDriver = driver;
  return 1;
}

const GfxDeviceDriver* GfxEngineGetActiveDeviceDriver() { return g_pActiveDriver; }

std::int32_t GfxEngineInit(const GfxMemoryFunctions* memory, std::uint32_t flags, std::int32_t resourcesArenaSize) {
  // Re-pointing the globals while an engine is open would lose the open
  // block, so the state is checked before anything changes.
  if (g_pGfxEngineGlobals->m_i32State != kGfxEngineStateNone) return 0;
  g_pGfxEngineGlobals = StaticGlobals();
  GfxEngineGlobals* globals = g_pGfxEngineGlobals;
  // One flag decides both the allocation pair and preallocation, so blocks are freed by the
  // counterpart of the function that allocated them.
  const bool pooled = (flags & kGfxEngineInitNoPooling) == 0;
  globals->m_pfnFreeListAlloc = pooled ? GfxFreeListAlloc : GfxFreeListHeapAlloc;
  globals->m_pfnFreeListFree = pooled ? GfxFreeListFree : GfxFreeListHeapFree;
  GfxFreeListSetPreallocation(pooled);
  globals->m_i32ResourcesArenaSize = resourcesArenaSize;
  g_static.m_Error = GfxError{0, kGfxErrorNone};

  GfxStringFunctionsFill(&globals->m_StringFunctions);
  // Memory comes up before the plugin registry, and each failure below undoes just the steps that
  // succeeded, in reverse order.
  if (!GfxMemoryOpen(memory)) return 0;
  if (!gfx::detail::OpenPluginRegistry(pooled)) {
    GfxMemoryClose();
    return 0;
  }
  g_pActiveDriver = g_pDriver != nullptr ? g_pDriver : GfxStandInDeviceDriver();
  // The driver attaches only after every core module registered, which keeps the error module's
  // data first in the registry.
  if (gfx::detail::RegisterCoreModules() && g_pActiveDriver->m_pfnPluginAttach() != 0) {
    globals->m_i32State = kGfxEngineStateInitialised;
    return 1;
  }
  gfx::detail::ClosePluginRegistry();
  GfxMemoryClose();
  return 0;
}

std::int32_t GfxEngineOpen(void* deviceParameter) {
  GfxEngineGlobals* const staticGlobals = g_pGfxEngineGlobals;
  if (staticGlobals->m_i32State != kGfxEngineStateInitialised) {
    GfxErrorRecord(kGfxErrorModuleCore, kGfxErrorWrongState);
    return 0;
  }
  if (deviceParameter == nullptr) {
    GfxErrorRecord(kGfxErrorModuleCore, kGfxErrorNullArgument);
    return 0;
  }
  GfxDevice* device = g_pActiveDriver->m_pfnGetDevice();
  if (device == nullptr) return 0;

  // Space is fixed here from the plugins registered so far; the block is not resized later.
  const auto size = static_cast<std::size_t>(g_engineRegistry.m_i32SizeOfStruct);
  auto* block = static_cast<GfxEngineGlobals*>(GfxMalloc(size, kGfxHintEngine));
  if (block == nullptr) {
    GfxErrorRecord(kGfxErrorModuleCore, kGfxErrorOutOfMemory);
    g_pGfxEngineGlobals = StaticGlobals();
    return 0;
  }
  // Module data is set up by the module opens at start; it starts zeroed so
  // that nothing reads leftovers before then.
  std::memset(static_cast<void*>(block), 0, size);
  std::memcpy(static_cast<void*>(block), staticGlobals, kCarriedSize);
  // Switched before the device requests, so that an error they record lands in the new block and
  // is carried back if opening fails.
  g_pGfxEngineGlobals = block;

  // The first request goes to the driver's own record and fills the copy in the block; the open
  // request already goes through that copy.
  if (!GfxEngineDeviceRequest(device, kGfxDeviceGetBlock, &block->m_Device, &block->m_Memory, 0) ||
      !GfxEngineDeviceRequest(&block->m_Device, kGfxDeviceOpen, nullptr, deviceParameter, 0)) {
    ReturnToStaticBlock(block);
    return 0;
  }
  // The block was zeroed, so a slot the driver leaves alone stays null and GfxEngineStandardCall
  // answers 0 for it.
  GfxEngineDeviceRequest(&block->m_Device, kGfxDeviceStandardFunctions, block->m_apfnStandardFunctions, nullptr,
                         kGfxStandardFunctionCount);
  ++g_i32OpenCount;
  block->m_i32State = kGfxEngineStateOpened;
  return 1;
}

std::int32_t GfxEngineStart() {
  GfxEngineGlobals* globals = g_pGfxEngineGlobals;
  // Module data exists only in the open block.
  if (globals->m_i32State != kGfxEngineStateOpened) {
    GfxErrorRecord(kGfxErrorModuleCore, kGfxErrorWrongState);
    return 0;
  }
  if (!GfxEngineDeviceRequest(&globals->m_Device, kGfxDeviceStart, nullptr, nullptr, 0)) return 0;
  // The plugin opens run with the device already started; if they fail, the device is stopped
  // again and the state remains opened.
  if (GfxRegistryInitObject(&g_engineRegistry, globals) == nullptr) {
    GfxEngineDeviceRequest(&globals->m_Device, kGfxDeviceStop, nullptr, nullptr, 0);
    return 0;
  }
  // Has to follow the plugin opens, since the image module receives the gamma in its own data.
  gfx::detail::SetImageGamma(globals->m_Device.m_fGamma);
  GfxEngineDeviceRequest(&globals->m_Device, kGfxDeviceFinishStart, nullptr, nullptr, 0);
  globals->m_i32State = kGfxEngineStateStarted;
  return 1;
}

std::int32_t GfxEngineStop() {
  GfxEngineGlobals* globals = g_pGfxEngineGlobals;
  if (globals->m_i32State != kGfxEngineStateStarted) {
    GfxErrorRecord(kGfxErrorModuleCore, kGfxErrorWrongState);
    return 0;
  }
  // Mirrors the start: the device is told first, then the plugins close while it is still running,
  // and only then does it stop.
  GfxEngineDeviceRequest(&globals->m_Device, kGfxDeviceBeginStop, nullptr, nullptr, 0);
  GfxRegistryDeinitObject(&g_engineRegistry, globals);
  const std::int32_t result = GfxEngineDeviceRequest(&globals->m_Device, kGfxDeviceStop, nullptr, nullptr, 0);
  if (result) globals->m_i32State = kGfxEngineStateOpened;
  return result;
}

std::int32_t GfxEngineClose() {
  GfxEngineGlobals* globals = g_pGfxEngineGlobals;
  // Closing a started engine would free the module data without the module
  // closes; the caller stops first.
  if (globals->m_i32State != kGfxEngineStateOpened) {
    GfxErrorRecord(kGfxErrorModuleCore, kGfxErrorWrongState);
    return 0;
  }
  // If the device refuses to close, the open block and the state stay as they were.
  if (!GfxEngineDeviceRequest(&globals->m_Device, kGfxDeviceClose, nullptr, nullptr, 0)) return 0;
  ReturnToStaticBlock(globals);
  --g_i32OpenCount;
  // The state carried back still says opened, so it is corrected here. It is written through the
  // global pointer because the local one now designates freed memory.
  g_pGfxEngineGlobals->m_i32State = kGfxEngineStateInitialised;
  return 1;
}

std::int32_t GfxEngineTerm() {
  GfxEngineGlobals* globals = g_pGfxEngineGlobals;
  // Unlike the other steps, a refusal here answers 0 without recording an error.
  if (g_i32OpenCount != 0 || globals->m_i32State != kGfxEngineStateInitialised) return 0;
  gfx::detail::ClosePluginRegistry();
  GfxMemoryClose();
  // In the initialised state the globals are the static block, so this write remains valid after
  // the memory module has closed.
  globals->m_i32State = kGfxEngineStateNone;
  g_pActiveDriver = nullptr;
  return 1;
}

std::int32_t GfxEngineGetOpenCount() { return g_i32OpenCount; }
std::int32_t GfxEngineGetState() { return g_pGfxEngineGlobals->m_i32State; }

std::int32_t GfxEngineRegisterPlugin(std::int32_t size, std::int32_t pluginId, GfxPluginConstructor open,
                                     GfxPluginDestructor close) {
  return GfxRegistryAddPlugin(&g_engineRegistry, size, pluginId, open, close, nullptr);
}

std::int32_t GfxEngineGetPluginOffset(std::int32_t pluginId) {
  return GfxRegistryGetPluginOffset(&g_engineRegistry, pluginId);
}

const GfxPluginRegistry* GfxEngineGetRegistry() { return &g_engineRegistry; }

std::int32_t GfxEngineDeviceRequest(GfxDevice* device, std::int32_t request, void* out, void* in,
                                    std::int32_t value) {
  // The device's own answer wins. A zero from it may mean failed or unknown; both fall through to
  // the defaults, so a failed start, for example, is recorded as an unsupported request.
  if (device != nullptr && device->m_pfnSystem != nullptr && device->m_pfnSystem(request, out, in, value) != 0)
    return 1;
  switch (request) {
    case kGfxDeviceNumSubSystems:
      if (out == nullptr) break;
      *static_cast<std::int32_t*>(out) = 1;
      return 1;
    case kGfxDeviceSubSystemInfo:
      // Only index 0 exists, matching the single sub-system reported above.
      if (value != 0 || out == nullptr) break;
      {
        auto* info = static_cast<GfxSubSystemInfo*>(out);
        GfxEngineGetGlobals()->m_StringFunctions.m_pfnCopy(info->m_szName, sizeof(info->m_szName),
                                                          "Only rendering sub system");
      }
      return 1;
    case kGfxDeviceCurrentSubSystem:
      if (out == nullptr) break;
      *static_cast<std::int32_t*>(out) = 0;
      return 1;
    case kGfxDeviceSetSubSystem:
      if (value != 0) break;
      return 1;
    // These two are notifications a driver may ignore, so no answer counts as success.
    case kGfxDeviceFinishStart:
    case kGfxDeviceBeginStop:
      return 1;
    default:
      break;
  }
  GfxErrorRecord(kGfxErrorModuleCore, kGfxErrorRequestUnsupported);
  return 0;
}

std::int32_t GfxEngineStandardCall(std::int32_t index, void* out, void* in, std::int32_t value) {
  // The index is checked before the table is read; an index out of range and an empty slot both
  // answer 0, just like a function that failed.
  if (index < 0 || index >= kGfxStandardFunctionCount) return 0;
  const GfxStandardFunction function = g_pGfxEngineGlobals->m_apfnStandardFunctions[index];
  return function != nullptr ? function(out, in, value) : 0;
}

std::int32_t GfxEngineGetNumVideoModes() {
  std::int32_t count = 0;
  // Failure answers -1, which keeps it apart from a device that reports zero modes.
  if (!GfxEngineDeviceRequest(&g_pGfxEngineGlobals->m_Device, kGfxDeviceNumVideoModes, &count, nullptr, 0))
    return -1;
  return count;
}

GfxVideoMode* GfxEngineGetVideoModeInfo(GfxVideoMode* out, std::int32_t index) {
  if (out == nullptr) return nullptr;
  if (!GfxEngineDeviceRequest(&g_pGfxEngineGlobals->m_Device, kGfxDeviceVideoModeInfo, out, nullptr, index))
    return nullptr;
  return out;
}

std::int32_t GfxEngineGetCurrentVideoMode() {
  std::int32_t index = 0;
  // Index 0 is a valid mode, hence -1 for failure here as well.
  if (!GfxEngineDeviceRequest(&g_pGfxEngineGlobals->m_Device, kGfxDeviceCurrentVideoMode, &index, nullptr, 0))
    return -1;
  return index;
}

std::int32_t GfxEngineSetVideoMode(std::int32_t index) {
  return GfxEngineDeviceRequest(&g_pGfxEngineGlobals->m_Device, kGfxDeviceSetVideoMode, nullptr, nullptr, index);
}

std::int32_t GfxEngineGetTextureMemorySize() {
  std::int32_t bytes = 0;
  if (!GfxEngineDeviceRequest(&g_pGfxEngineGlobals->m_Device, kGfxDeviceTextureMemory, &bytes, nullptr, 0))
    return -1;
  return bytes;
}
