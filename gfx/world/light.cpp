/*
 * Creates, destroys, edits and streams lights that live in a single pool. The pool exists between
 * GfxLightModuleOpen and GfxLightModuleClose, which the engine reaches through the callbacks set
 * by GfxLightModuleAttach; outside that span GfxLightCreate returns null. g_LightRegistry holds
 * the plugin extensions and gives the size of a pool entry, read once when the pool is created.
 * Streaming writes a fixed record followed by the extensions, and reading goes back through
 * GfxLightCreate so that a loaded light starts from the same defaults.
 */
#include "gfx/world/light.h"

#include <atomic>
#include <bit>
#include <climits>
#include <cstddef>
#include <cmath>
#include <numbers>

#include "gfx/core/chunk.h"
#include "gfx/core/chunk_extension.h"
#include "gfx/core/engine.h"
#include "gfx/core/error.h"
#include "gfx/core/free_list.h"
#include "gfx/core/memory.h"
#include "gfx/core/stream.h"
#include "gfx/world/material.h"
#include "gfx/world/sector.h"
#include "gfx/world/world.h"
#include "gfx/world/world_lock.h"
#include "platform/os/log.h"

namespace {

GfxPluginRegistry g_LightRegistry = GfxPluginRegistryMake(sizeof(GfxLight));
// Lights come from the light module's own pool (taken straight from its
// blocks, whatever the engine's pooling choice) so that the module's close
// can find every light still allocated.
GfxFreeList* g_pLightFreeList = nullptr;
constexpr std::uint32_t kLightFreeListHint = 0x40012;

// Goes through the full destroy, so a light left over at close also runs its plugin destructors
// and leaves its world and frame.
void LightDestroyLeftOver(void* entry, void* /*data*/) { GfxLightDestroy(static_cast<GfxLight*>(entry)); }

// Five floats (radius, three colours, negated cosine) and one 32-bit word of type and flags: 5 * 4
// + 4 = 24.
constexpr std::uint32_t kLightStructSize = 24;

// A local light in a world re-links to the sectors it reaches whenever its
// frame has been synchronised.
GfxFrameObject* LightSyncCallback(GfxFrameObject* object) {
  // The cast relies on m_Object standing at the start of GfxLight.
  auto* light = reinterpret_cast<GfxLight*>(object);
  if ((light->m_Object.m_Header.m_u8SubType & kGfxLightLocalBit) != 0 && light->m_pWorld != nullptr) {
    GfxLightRelinkSectors(light);
  }
  return object;
}

// Shifting byte by byte fixes the order as little-endian on any host: 0x00010203 becomes 03 02 01
// 00.
void LightPut32(std::uint8_t* out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::uint32_t LightGet32(const std::uint8_t* in) {
  return static_cast<std::uint32_t>(in[0]) | (static_cast<std::uint32_t>(in[1]) << 8) |
         (static_cast<std::uint32_t>(in[2]) << 16) | (static_cast<std::uint32_t>(in[3]) << 24);
}

void LightPutFloat(std::uint8_t* out, float value) { LightPut32(out, std::bit_cast<std::uint32_t>(value)); }
float LightGetFloat(const std::uint8_t* in) { return std::bit_cast<float>(LightGet32(in)); }

// Keeps the private grey bit in step with the colour, so it has to run after each colour change.
// The comparison is exact and leaves out the fourth component.
void LightUpdateGrey(GfxLight* light) {
  const GfxLightColour& colour = light->m_Colour;
  std::uint8_t& flags = light->m_Object.m_Header.m_u8PrivateFlags;
  if (colour.red == colour.green && colour.red == colour.blue) {
    flags |= kGfxLightPrivateGrey;
  } else {
    flags &= static_cast<std::uint8_t>(~kGfxLightPrivateGrey);
  }
}

// The engine's light-frame counter, read by lights made on a loading thread
// while the main thread advances it: atomic, so drawing takes no lock for it.
std::atomic_ref<std::uint16_t> LightFrameCounter() {
  return std::atomic_ref<std::uint16_t>(g_pGfxEngineGlobals->m_u16LightFrame);
}

}  // namespace

// The type must fit the 8-bit subtype of the object header. A new light is white, so the grey bit
// is set directly. Its light-frame stamp starts one behind the engine's counter (a counter of 0
// gives 65535), so it differs from the count at that moment.
GfxLight* GfxLightCreate(std::int32_t type) {
  if (type < 0 || type > 0xFF) {
    PC_LOG(Warn, "gfx", "light type %d does not fit a light", type);
    return nullptr;
  }
  GfxLight* light = nullptr;
  {
    const GfxWorldLayerLock lock;
    if (g_pLightFreeList != nullptr) light = static_cast<GfxLight*>(GfxFreeListAlloc(g_pLightFreeList, kGfxLightHint));
  }
  if (light == nullptr) {
    GfxErrorRecord(kGfxWorldErrorModule, kGfxErrorOutOfMemory);
    return nullptr;
  }
  light->m_Object.m_Header = GfxObjectHeader{kGfxObjectTypeLight, static_cast<std::uint8_t>(type),
                                             kGfxLightLightAtomics | kGfxLightLightWorld, kGfxLightPrivateGrey,
                                             nullptr};
  GfxLinkInitHead(&light->m_Object.m_InFrame);
  light->m_Object.m_pfnSync = LightSyncCallback;
  light->m_fRadius = 0.0f;
  light->m_Colour = GfxLightColour{1.0f, 1.0f, 1.0f, 1.0f};
  // A negated cosine of 0 is a cone angle of pi/2.
  light->m_fMinusCosAngle = 0.0f;
  GfxLinkInitHead(&light->m_WorldSectors);
  GfxLinkInitHead(&light->m_InWorld);
  // The counter moves with every lit object on the main thread.
  light->m_u16LightFrame = static_cast<std::uint16_t>(
      (g_pGfxEngineGlobals != nullptr ? LightFrameCounter().load(std::memory_order_relaxed) : 0) - 1);
  light->m_pWorld = nullptr;
  // Nothing links to the light yet, so on failure its entry goes straight back to the pool without
  // GfxLightDestroy.
  if (GfxRegistryInitObject(&g_LightRegistry, light) == nullptr) {
    const GfxWorldLayerLock lock;
    GfxFreeListFree(g_pLightFreeList, light);
    return nullptr;
  }
  return light;
}

// Plugin destructors run first, while the light still has its world and frame. Both links are then
// undone before the entry is freed, or they would point at released memory. The lock is held only
// for the return to the pool.
std::int32_t GfxLightDestroy(GfxLight* light) {
  GfxRegistryDeinitObject(&g_LightRegistry, light);
  if (light->m_pWorld != nullptr) GfxWorldRemoveLight(light->m_pWorld, light);
  if (GfxLightGetFrame(light) != nullptr) GfxObjectRemoveFromFrame(light);
  const GfxWorldLayerLock lock;
  GfxFreeListFree(g_pLightFreeList, light);
  return 1;
}

namespace {

// Engine data of the light module; the open count comes first, as in every
// world-layer module.
struct LightModuleData {
  std::int32_t m_i32NumOpens;
};

// The count is raised only once the pool exists, so a failed open leaves it unchanged.
void* LightModuleOpen(void* globals, std::int32_t offset, std::int32_t /*size*/) {
  if (!GfxLightModuleOpen()) return nullptr;
  ++reinterpret_cast<LightModuleData*>(static_cast<std::byte*>(globals) + offset)->m_i32NumOpens;
  return globals;
}

void* LightModuleClose(void* globals, std::int32_t offset, std::int32_t /*size*/) {
  GfxLightModuleClose();
  --reinterpret_cast<LightModuleData*>(static_cast<std::byte*>(globals) + offset)->m_i32NumOpens;
  return globals;
}

}  // namespace

std::int32_t GfxLightModuleAttach() {
  return GfxEngineRegisterPlugin(static_cast<std::int32_t>(sizeof(LightModuleData)), kGfxLightModuleId,
                                 LightModuleOpen, LightModuleClose) >= 0
             ? 1
             : 0;
}

// Opening again while the pool exists succeeds and keeps it. The entry size is fixed here, so
// light plugins have to be registered before the first open.
bool GfxLightModuleOpen() {
  if (g_pLightFreeList != nullptr) return true;
  g_pLightFreeList = GfxFreeListCreatePreallocated(g_LightRegistry.m_i32SizeOfStruct, 32, 0, 1, nullptr,
                                                   kLightFreeListHint);
  return g_pLightFreeList != nullptr;
}

// Remaining lights are destroyed before the pool, since worlds and frames may still link to them.
void GfxLightModuleClose() {
  if (g_pLightFreeList == nullptr) return;
  GfxFreeListForAllUsed(g_pLightFreeList, LightDestroyLeftOver, nullptr);
  GfxFreeListDestroy(g_pLightFreeList);
  g_pLightFreeList = nullptr;
}

// Returns the new count, not the old one. The cast wraps it like the stored counter: after 65535
// comes 0.
std::uint16_t GfxLightNextLightFrame() {
  return static_cast<std::uint16_t>(LightFrameCounter().fetch_add(1, std::memory_order_relaxed) + 1);
}

GfxLight* GfxLightSetRadius(GfxLight* light, float radius) {
  light->m_fRadius = radius;
  return light;
}

GfxLight* GfxLightSetColour(GfxLight* light, float red, float green, float blue) {
  light->m_Colour.red = red;
  light->m_Colour.green = green;
  light->m_Colour.blue = blue;
  LightUpdateGrey(light);
  return light;
}

// Inverts the stored negated cosine: -0.5 gives acos(0.5) = pi/3. The clamps keep values just
// outside -1 to 1, from rounding or a stream, away from acos, which would return NaN.
float GfxLightGetConeAngle(const GfxLight* light) {
  const float cosine = -light->m_fMinusCosAngle;
  if (cosine <= -1.0f) return std::numbers::pi_v<float>;
  if (cosine >= 1.0f) return 0.0f;
  return std::acos(cosine);
}

// Only the cosine is kept, so GfxLightGetConeAngle answers within 0 to pi: setting 3 * pi / 2
// reads back as about pi/2.
GfxLight* GfxLightSetConeAngle(GfxLight* light, float angle) {
  light->m_fMinusCosAngle = -std::cos(angle);
  return light;
}

GfxLight* GfxLightSetFrame(GfxLight* light, GfxFrame* frame) {
  GfxObjectSetFrame(light, frame);
  return light;
}

std::int32_t GfxLightRegisterPlugin(std::int32_t size, std::int32_t pluginId, GfxPluginConstructor constructor,
                                    GfxPluginDestructor destructor, GfxPluginCopy copy) {
  return GfxRegistryAddPlugin(&g_LightRegistry, size, pluginId, constructor, destructor, copy);
}

std::int32_t GfxLightRegisterStream(std::int32_t pluginId, GfxPluginStreamRead read, GfxPluginStreamWrite write,
                                    GfxPluginStreamSize size) {
  return GfxRegistryAddStreamCallbacks(&g_LightRegistry, pluginId, read, write, size);
}

std::int32_t GfxLightGetPluginOffset(std::int32_t pluginId) {
  return GfxRegistryGetPluginOffset(&g_LightRegistry, pluginId);
}

// The 48 bytes are the 24-byte record plus the chunk headers inside the light chunk; the light
// chunk's own header is not counted. Returns -1 if the extensions fail to report a size or the sum
// would overflow.
std::int32_t GfxLightStreamGetSize(const GfxLight* light) {
  const std::int32_t extensions = GfxRegistryExtensionsSize(&g_LightRegistry, light);
  if (extensions < 0 || extensions > INT32_MAX - 48) return -1;
  return 48 + extensions;
}

// The size is worked out before anything is written, so a failure there leaves the stream
// untouched.
GfxLight* GfxLightStreamWrite(GfxLight* light, GfxStream* stream) {
  const std::int32_t size = GfxLightStreamGetSize(light);
  if (size < 0) return nullptr;
  std::uint8_t record[kLightStructSize] = {};
  LightPutFloat(record, light->m_fRadius);
  LightPutFloat(record + 4, light->m_Colour.red);
  LightPutFloat(record + 8, light->m_Colour.green);
  LightPutFloat(record + 12, light->m_Colour.blue);
  LightPutFloat(record + 16, light->m_fMinusCosAngle);
  // Type in the upper half, flags in the lower: type 0x80 with flags 3 gives 0x00800003.
  LightPut32(record + 20, (static_cast<std::uint32_t>(light->m_Object.m_Header.m_u8SubType) << 16) |
                              light->m_Object.m_Header.m_u8Flags);
  const bool ok =
      GfxStreamWriteChunkHeader(stream, kGfxChunkLight, static_cast<std::uint32_t>(size), kGfxChunkLibraryVersion,
                                kGfxChunkLibraryBuild) != nullptr &&
      GfxStreamWriteChunkHeader(stream, kGfxChunkStruct, kLightStructSize, kGfxChunkLibraryVersion,
                                kGfxChunkLibraryBuild) != nullptr &&
      GfxStreamWrite(stream, record, kLightStructSize) != nullptr &&
      GfxRegistryWriteExtensions(&g_LightRegistry, stream, light) != nullptr;
  return ok ? light : nullptr;
}

// Expects the light chunk's header to have been read already, as it starts with the struct chunk
// inside.
GfxLight* GfxLightStreamRead(GfxStream* stream) {
  // A shorter struct leaves the rest zero; a longer one is skipped past the
  // 24 bytes of the record.
  std::uint8_t record[kLightStructSize];
  if (GfxStreamReadStructChunk(stream, record, kLightStructSize, nullptr) == nullptr) return nullptr;
  const std::uint32_t typeAndFlags = LightGet32(record + 20);
  const std::uint32_t type = typeAndFlags >> 16;
  // The upper half can hold up to 0xFFFF, but a light's subtype has 8 bits.
  if (type > 0xFF) {
    PC_LOG(Warn, "gfx", "light chunk: type 0x%x does not fit a light", type);
    GfxErrorRecord(kGfxWorldErrorModule, kGfxErrorShortRead);
    return nullptr;
  }
  GfxLight* light = GfxLightCreate(static_cast<std::int32_t>(type));
  if (light == nullptr) return nullptr;
  light->m_fRadius = LightGetFloat(record);
  // Using the setter also recomputes the grey bit, which is not in the record.
  GfxLightSetColour(light, LightGetFloat(record + 4), LightGetFloat(record + 8), LightGetFloat(record + 12));
  light->m_fMinusCosAngle = LightGetFloat(record + 16);
  light->m_Object.m_Header.m_u8Flags = static_cast<std::uint8_t>(typeAndFlags & 0xFF);
  // The plugin constructors have run by now, so a failed read needs the full destroy and not just
  // a return to the pool.
  if (GfxRegistryReadExtensions(&g_LightRegistry, stream, light) == nullptr) {
    GfxLightDestroy(light);
    return nullptr;
  }
  return light;
}
