/*
 * Attaches the world layer to Direct3D 9, stores a word of usage flags inside each geometry and
 * world sector, and keeps a linked list of dynamic geometries. Attaching registers the plugin
 * data, whose offsets the flag accessors then use, and hooks the device-restore callback. After a
 * restore, that callback walks the list and sets lock words, which the next instancing of each
 * geometry acts on.
 */
#include "gfx/world/d3d9/world_pipelines.h"

#include <cstddef>

#include "gfx/core/d3d9/driver.h"
#include "gfx/core/memory.h"
#include "gfx/world/d3d9/instance.h"
#include "gfx/world/d3d9/lights.h"
#include "gfx/world/geometry.h"
#include "gfx/world/world.h"
#include "platform/os/log.h"

namespace {

// Negative until registration succeeds. Until then the setters do nothing and the getters return
// 0, so no address is formed from a bad offset.
std::int32_t g_i32GeometryUsageOffset = -1;
std::int32_t g_i32SectorUsageOffset = -1;
GfxD3D9DeviceRestoreCallback g_pfnPreviousRestore = nullptr;

// An entry owns only itself; the geometry is merely pointed to and is never freed through the
// list.
struct DynamicGeometry {
  DynamicGeometry* m_pNext;
  GfxGeometry* m_pGeometry;
};
DynamicGeometry* g_pDynamicGeometries = nullptr;
constexpr std::uint32_t kDynamicGeometryHint = 0x3050D;

std::uint32_t* UsageFlags(void* object, std::int32_t offset) {
  return reinterpret_cast<std::uint32_t*>(static_cast<std::byte*>(object) + offset);
}
const std::uint32_t* UsageFlags(const void* object, std::int32_t offset) {
  return reinterpret_cast<const std::uint32_t*>(static_cast<const std::byte*>(object) + offset);
}

// Registered as both constructor and destructor: a word of flags owns nothing, so zeroing it
// serves for either.
void* UsageConstruct(void* object, std::int32_t offset, std::int32_t /*size*/) {
  *UsageFlags(object, offset) = 0;
  return object;
}
void* UsageCopy(void* destination, const void* source, std::int32_t offset, std::int32_t /*size*/) {
  *UsageFlags(destination, offset) = *UsageFlags(source, offset);
  return destination;
}

}  // namespace

std::int32_t GfxD3D9UsageFlagsPluginAttach() {
  constexpr auto kSize = static_cast<std::int32_t>(sizeof(std::uint32_t));
  g_i32GeometryUsageOffset =
      GfxGeometryRegisterPlugin(kSize, kGfxD3D9UsageFlagsPluginId, UsageConstruct, UsageConstruct, UsageCopy);
  g_i32SectorUsageOffset =
      GfxWorldSectorRegisterPlugin(kSize, kGfxD3D9UsageFlagsPluginId, UsageConstruct, UsageConstruct, UsageCopy);
  // Both registrations are tried before either is judged, so one offset can be valid although the
  // result is 0.
  return g_i32GeometryUsageOffset >= 0 && g_i32SectorUsageOffset >= 0 ? 1 : 0;
}

void GfxGeometrySetUsageFlags(GfxGeometry* geometry, std::uint32_t flags) {
  if (g_i32GeometryUsageOffset >= 0) *UsageFlags(geometry, g_i32GeometryUsageOffset) = flags;
}
std::uint32_t GfxGeometryGetUsageFlags(const GfxGeometry* geometry) {
  return g_i32GeometryUsageOffset >= 0 ? *UsageFlags(geometry, g_i32GeometryUsageOffset) : 0;
}
void GfxWorldSectorSetUsageFlags(GfxWorldSector* sector, std::uint32_t flags) {
  if (g_i32SectorUsageOffset >= 0) *UsageFlags(sector, g_i32SectorUsageOffset) = flags;
}
std::uint32_t GfxWorldSectorGetUsageFlags(const GfxWorldSector* sector) {
  return g_i32SectorUsageOffset >= 0 ? *UsageFlags(sector, g_i32SectorUsageOffset) : 0;
}

// The whole list is searched first, since a second entry would survive a single removal.
void GfxD3D9DynamicGeometryAdd(GfxGeometry* geometry) {
  for (DynamicGeometry* node = g_pDynamicGeometries; node != nullptr; node = node->m_pNext)
    if (node->m_pGeometry == geometry) return;
  auto* node = static_cast<DynamicGeometry*>(GfxMalloc(sizeof(DynamicGeometry), kDynamicGeometryHint));
  if (node == nullptr) {
    // Without its entry the geometry is not rewritten after a reset; its
    // dynamic stream is refilled on its next change instead.
    PC_LOG(Warn, "gfx", "dynamic geometry not listed: out of memory");
    return;
  }
  *node = DynamicGeometry{g_pDynamicGeometries, geometry};
  g_pDynamicGeometries = node;
}

// Must be called before a listed geometry is freed, because the restore callback writes through
// the stored pointer. Walking by the address of the link lets the head and later entries be
// unlinked the same way.
void GfxD3D9DynamicGeometryRemove(GfxGeometry* geometry) {
  for (DynamicGeometry** at = &g_pDynamicGeometries; *at != nullptr; at = &(*at)->m_pNext) {
    if ((*at)->m_pGeometry == geometry) {
      DynamicGeometry* node = *at;
      *at = node->m_pNext;
      GfxFree(node);
      return;
    }
  }
}

void GfxD3D9DynamicGeometryClear() {
  while (g_pDynamicGeometries != nullptr) {
    DynamicGeometry* node = g_pDynamicGeometries;
    g_pDynamicGeometries = node->m_pNext;
    GfxFree(node);
  }
}

void GfxD3D9WorldDeviceRestoreCallback() {
  if (g_pfnPreviousRestore != nullptr) g_pfnPreviousRestore();
  // Nothing is rewritten here. GfxD3D9AtomicInstancedData later finds the nonzero lock word and,
  // if the serial still matches, re-instances the data.
  for (DynamicGeometry* node = g_pDynamicGeometries; node != nullptr; node = node->m_pNext)
    node->m_pGeometry->m_u16Lock = kGfxGeometryLockAll;
}

std::int32_t GfxD3D9WorldPipelinesAttach() {
  if (!GfxD3D9LightPluginAttach() || GfxD3D9UsageFlagsPluginAttach() == 0) return 0;
  // Instanced data kept outside the arena is freed by this side's own free.
  GfxWorldSetInstancedDataFree(GfxD3D9InstancedDataFree);
  const GfxD3D9DeviceRestoreCallback current = GfxD3D9GetDeviceRestoreCallback();
  // Without this test a second attach would save the callback as its own predecessor, and a
  // restore would then call itself without end.
  if (current != GfxD3D9WorldDeviceRestoreCallback) {
    g_pfnPreviousRestore = current;
    GfxD3D9SetDeviceRestoreCallback(GfxD3D9WorldDeviceRestoreCallback);
  }
  return 1;
}
