/*
 * Creates, locks, shows and destroys rasters by handing the device work to the engine's standard
 * calls, and keeps a stack of current rasters. Module state lives in a block inside the engine,
 * reached through an offset that has to be set first; a flag tells whether that block may be used.
 * Creation takes a raster from the module's free list, fills its fields, makes the standard call
 * and then runs the plugin constructors; destruction goes the other way.
 */
#include "gfx/core/raster.h"

#include <cstring>

#include "gfx/core/detail/engine_internal.h"
#include "gfx/core/engine.h"
#include "gfx/core/free_list.h"
#include "gfx/core/resources.h"
#include "platform/os/log.h"

namespace {

struct RasterModule {
  GfxRaster* m_apContext[kGfxRasterContextSlots];  // slot 0: the idle raster
  // Index of the current slot, not a pixel depth, so slot 0 is current until something is pushed.
  std::int32_t m_i32Depth;
  GfxRaster m_Idle;
  GfxFreeList* m_pRasters;
};

constexpr std::uint32_t kRasterHint = GfxMemoryHint(4, kGfxModuleRaster);
constexpr std::uint32_t kHintRaster = GfxMemoryHint(3, kGfxModuleRaster);

GfxPluginRegistry g_rasterRegistry = GfxPluginRegistryMake(sizeof(GfxRaster));
std::int32_t g_i32RasterModuleOffset = -1;
bool g_bRasterModuleOpen = false;

// Meaningful only while the module is open, so callers check RasterModuleIsOpen first.
RasterModule* TheRasterModule() { return GfxEngineModuleData<RasterModule>(g_i32RasterModuleOffset); }

bool RasterModuleIsOpen() { return g_bRasterModuleOpen; }

}  // namespace

namespace gfx::detail {

std::int32_t RasterModuleDataSize() { return static_cast<std::int32_t>(sizeof(RasterModule)); }
void SetRasterModuleOffset(std::int32_t offset) { g_i32RasterModuleOffset = offset; }

void* RasterModuleOpen(void* object, std::int32_t offset, std::int32_t) {
  auto* module = GfxPluginData<RasterModule>(object, offset);
  std::memset(static_cast<void*>(module), 0, sizeof(RasterModule));
  module->m_Idle.m_u8PrivateFlags = kGfxRasterPrivateIdle;
  module->m_apContext[0] = &module->m_Idle;
  module->m_i32Depth = 0;
  // The element size is read from the registry here, so plugin sizes have to be final before the
  // engine opens.
  module->m_pRasters = GfxFreeListCreate(g_rasterRegistry.m_i32SizeOfStruct, 128, 0, kRasterHint);
  if (module->m_pRasters == nullptr) return nullptr;
  // Set last, so a failed open leaves the module closed to callers.
  g_bRasterModuleOpen = true;
  return object;
}

void* RasterModuleClose(void* object, std::int32_t offset, std::int32_t) {
  auto* module = GfxPluginData<RasterModule>(object, offset);
  // From here on GfxRasterDestroy answers 0, so rasters have to be destroyed before the module
  // closes.
  g_bRasterModuleOpen = false;
  GfxFreeListDestroy(module->m_pRasters);
  module->m_pRasters = nullptr;
  return object;
}

}  // namespace gfx::detail

GfxRaster* GfxRasterCreate(std::int32_t width, std::int32_t height, std::int32_t depth, std::int32_t flags) {
  if (!RasterModuleIsOpen()) return nullptr;
  RasterModule* module = TheRasterModule();
  auto* raster = static_cast<GfxRaster*>(GfxEngineFreeListAlloc(module->m_pRasters, kHintRaster));
  if (raster == nullptr) return nullptr;
  // Clears the raster's own fields only; plugin data behind them is left to the constructors.
  std::memset(static_cast<void*>(raster), 0, sizeof(GfxRaster));
  raster->m_i32Width = width;
  raster->m_i32Height = height;
  raster->m_i32Depth = depth;
  raster->m_pParent = raster;
  if (!GfxEngineStandardCall(kGfxStdRasterCreate, raster, nullptr, flags)) {
    GfxEngineFreeListFree(module->m_pRasters, raster);
    return nullptr;
  }
  GfxRegistryInitObject(&g_rasterRegistry, raster);
  return raster;
}

std::int32_t GfxRasterDestroy(GfxRaster* raster) {
  if (raster == nullptr || !RasterModuleIsOpen()) return 0;
  // Plugins go first, while the raster still has what the standard call set up.
  GfxRegistryDeinitObject(&g_rasterRegistry, raster);
  GfxEngineStandardCall(kGfxStdRasterDestroy, raster, nullptr, 0);
  GfxEngineFreeListFree(TheRasterModule()->m_pRasters, raster);
  return 1;
}

std::uint8_t* GfxRasterLock(GfxRaster* raster, std::uint8_t level, std::int32_t lockMode) {
  std::uint8_t* pixels = nullptr;
  // The level sits above the low eight bits: level 2 with mode 1 gives 513. A mode of 256 or more
  // would run into the level.
  const std::int32_t word = (static_cast<std::int32_t>(level) << 8) + lockMode;
  if (!GfxEngineStandardCall(kGfxStdRasterLock, &pixels, raster, word)) return nullptr;
  return pixels;
}

GfxRaster* GfxRasterUnlock(GfxRaster* raster) {
  return GfxEngineStandardCall(kGfxStdRasterUnlock, raster, nullptr, 0) ? raster : nullptr;
}

std::uint8_t* GfxRasterLockPalette(GfxRaster* raster, std::int32_t lockMode) {
  std::uint8_t* palette = nullptr;
  if (!GfxEngineStandardCall(kGfxStdRasterLockPalette, &palette, raster, lockMode)) return nullptr;
  return palette;
}

GfxRaster* GfxRasterUnlockPalette(GfxRaster* raster) {
  const std::int32_t result = GfxEngineStandardCall(kGfxStdRasterUnlockPalette, raster, nullptr, 0);
  // Both flags are cleared after the call, whatever its result.
  raster->m_u8PrivateFlags &=
      static_cast<std::uint8_t>(~(kGfxRasterPrivatePaletteLocked | kGfxRasterPrivatePaletteLockedWrite));
  return result ? raster : nullptr;
}

std::int32_t GfxRasterGetNumLevels(GfxRaster* raster) {
  if ((raster->m_u8Format & 0x80) == 0) return 1;
  std::int32_t count = 0;
  // -1 marks a failed query, so test the answer before using it as a count.
  if (!GfxEngineStandardCall(kGfxStdRasterGetMipLevels, &count, raster, 0)) return -1;
  return count;
}

GfxRaster* GfxRasterRenderScaled(GfxRaster* raster, GfxRect* rectangle) {
  return GfxEngineStandardCall(kGfxStdRasterRenderScaled, raster, rectangle, 0) ? raster : nullptr;
}

GfxRaster* GfxRasterShowRaster(GfxRaster* raster, void* deviceParameter, std::int32_t flags) {
  // Runs once per call, before the show and even if the show then fails.
  GfxResourcesNextFrame();
  return GfxEngineStandardCall(kGfxStdRasterShowRaster, raster, deviceParameter, flags) ? raster : nullptr;
}

GfxRaster* GfxRasterPushContext(GfxRaster* raster) {
  if (!RasterModuleIsOpen()) return nullptr;
  RasterModule* module = TheRasterModule();
  // Slot 0 is taken by the idle raster, so at most kGfxRasterContextSlots - 1 rasters can be
  // pushed.
  if (module->m_i32Depth + 1 >= kGfxRasterContextSlots) {
    PC_LOG(Warn, "gfx", "raster context stack full (%d rasters pushed); push refused", module->m_i32Depth);
    return nullptr;
  }
  // The call comes before the push, so a refusal leaves the stack as it was.
  if (!GfxEngineStandardCall(kGfxStdSetRasterContext, raster, nullptr, 0)) return nullptr;
  module->m_apContext[++module->m_i32Depth] = raster;
  return raster;
}

GfxRaster* GfxRasterPopContext() {
  if (!RasterModuleIsOpen()) return nullptr;
  RasterModule* module = TheRasterModule();
  if (module->m_i32Depth <= 0) {
    PC_LOG(Warn, "gfx", "raster context stack empty; pop refused");
    return nullptr;
  }
  // With A then B pushed, depth goes from 2 to 1, B is answered and A becomes the context again;
  // popping the last one brings back the idle raster.
  GfxRaster* popped = module->m_apContext[module->m_i32Depth--];
  if (!GfxEngineStandardCall(kGfxStdSetRasterContext, module->m_apContext[module->m_i32Depth], nullptr, 0))
    return nullptr;
  return popped;
}

GfxRaster* GfxRasterGetCurrentContext() {
  if (!RasterModuleIsOpen()) return nullptr;
  RasterModule* module = TheRasterModule();
  return module->m_apContext[module->m_i32Depth];
}

std::int32_t GfxRasterRegisterPlugin(std::int32_t size, std::int32_t pluginId, GfxPluginConstructor constructor,
                                     GfxPluginDestructor destructor, GfxPluginCopy copy) {
  return GfxRegistryAddPlugin(&g_rasterRegistry, size, pluginId, constructor, destructor, copy);
}

std::int32_t GfxRasterGetPluginOffset(std::int32_t pluginId) {
  return GfxRegistryGetPluginOffset(&g_rasterRegistry, pluginId);
}

const GfxPluginRegistry* GfxRasterGetRegistry() { return &g_rasterRegistry; }
