#include "gfx/world/d3d9/world_plugin.h"

#include <cstddef>

#include "gfx/core/engine.h"
#include "gfx/core/link.h"
#include "gfx/world/atomic.h"
#include "gfx/world/clump.h"
#include "gfx/world/light.h"
#include "gfx/world/mesh.h"
#include "gfx/world/rights.h"
#include "gfx/world/sector.h"
#include "gfx/world/world.h"
#include "gfx/world/d3d9/instance.h"
#include "gfx/world/d3d9/world_pipelines.h"

namespace {

// Engine data of every world-layer module.
struct WorldModuleData {
  std::int32_t m_i32NumOpens;
};

// Live-object lists. Every atomic and clump carries a link (its
// liveness extension) that joins it to its list from construction to
// destruction, so the owning module's close can destroy what is left. The
// heads are static: objects may be made after attach and before open.
GfxLink g_WorldPluginLiveAtomics{&g_WorldPluginLiveAtomics, &g_WorldPluginLiveAtomics};
GfxLink g_WorldPluginLiveClumps{&g_WorldPluginLiveClumps, &g_WorldPluginLiveClumps};
std::int32_t g_i32WorldPluginAtomicLinkOffset = -1;
std::int32_t g_i32WorldPluginClumpLinkOffset = -1;

WorldModuleData* WorldModule(void* globals, std::int32_t offset) {
  return reinterpret_cast<WorldModuleData*>(static_cast<std::byte*>(globals) + offset);
}

void* WorldModuleOpen(void* globals, std::int32_t offset, std::int32_t /*size*/) {
  ++WorldModule(globals, offset)->m_i32NumOpens;
  return globals;
}

void* WorldModuleClose(void* globals, std::int32_t offset, std::int32_t /*size*/) {
  --WorldModule(globals, offset)->m_i32NumOpens;
  return globals;
}

// The world module's open makes the Direct3D 9 default pipelines first and
// fails without them; its close destroys them.
void* WorldPluginWorldOpen(void* globals, std::int32_t offset, std::int32_t size) {
  if (!GfxD3D9WorldPipelinesOpen()) return nullptr;
  return WorldModuleOpen(globals, offset, size);
}

void* WorldPluginWorldClose(void* globals, std::int32_t offset, std::int32_t size) {
  GfxD3D9WorldPipelinesClose();
  return WorldModuleClose(globals, offset, size);
}

void* WorldPluginObjectOpen(void* globals, std::int32_t offset, std::int32_t size) {
  if (!GfxWorldObjectModuleOpen()) return nullptr;
  return WorldModuleOpen(globals, offset, size);
}

void* WorldPluginObjectClose(void* globals, std::int32_t offset, std::int32_t size) {
  GfxWorldObjectModuleClose();
  return WorldModuleClose(globals, offset, size);
}

void* WorldPluginMeshOpen(void* globals, std::int32_t offset, std::int32_t size) {
  if (!GfxMeshModuleOpen()) return nullptr;
  return WorldModuleOpen(globals, offset, size);
}

void* WorldPluginMeshClose(void* globals, std::int32_t offset, std::int32_t size) {
  GfxMeshModuleClose();
  return WorldModuleClose(globals, offset, size);
}

void* WorldPluginObjectFromLink(GfxLink* link, std::int32_t offset) {
  return reinterpret_cast<std::byte*>(link) - offset;
}

void* WorldPluginAtomicClumpClose(void* globals, std::int32_t offset, std::int32_t size) {
  // Clumps first: a clump destroys its own atomics, which leave their list.
  while (!GfxLinkIsEmpty(&g_WorldPluginLiveClumps))
    GfxClumpDestroy(static_cast<GfxClump*>(
        WorldPluginObjectFromLink(g_WorldPluginLiveClumps.m_pNext, g_i32WorldPluginClumpLinkOffset)));
  while (!GfxLinkIsEmpty(&g_WorldPluginLiveAtomics))
    GfxAtomicDestroy(static_cast<GfxAtomic*>(
        WorldPluginObjectFromLink(g_WorldPluginLiveAtomics.m_pNext, g_i32WorldPluginAtomicLinkOffset)));
  return WorldModuleClose(globals, offset, size);
}

GfxLink* WorldPluginLink(void* object, std::int32_t offset) {
  return reinterpret_cast<GfxLink*>(static_cast<std::byte*>(object) + offset);
}

void* WorldPluginAtomicLive(void* object, std::int32_t offset, std::int32_t /*size*/) {
  GfxLinkInsertBack(&g_WorldPluginLiveAtomics, WorldPluginLink(object, offset));
  return object;
}
void* WorldPluginClumpLive(void* object, std::int32_t offset, std::int32_t /*size*/) {
  GfxLinkInsertBack(&g_WorldPluginLiveClumps, WorldPluginLink(object, offset));
  return object;
}
void* WorldPluginUnlive(void* object, std::int32_t offset, std::int32_t /*size*/) {
  GfxLinkRemove(WorldPluginLink(object, offset));
  return object;
}

bool WorldPluginRegisterModule(std::int32_t id, GfxPluginConstructor open, GfxPluginDestructor close) {
  return GfxEngineRegisterPlugin(static_cast<std::int32_t>(sizeof(WorldModuleData)), id, open, close) >= 0;
}

}  // namespace

std::int32_t GfxWorldPluginAttach() {
  constexpr auto kLinkSize = static_cast<std::int32_t>(sizeof(GfxLink));
  if (!WorldPluginRegisterModule(kGfxModuleMaterial, WorldModuleOpen, WorldModuleClose) ||
      !WorldPluginRegisterModule(kGfxModuleMesh, WorldPluginMeshOpen, WorldPluginMeshClose) ||
      !WorldPluginRegisterModule(kGfxModuleGeometry, WorldModuleOpen, WorldModuleClose) ||
      !WorldPluginRegisterModule(kGfxModuleAtomicClump, WorldModuleOpen, WorldPluginAtomicClumpClose))
    return 0;
  // The liveness extensions register with their modules; a copy keeps the
  // link its own constructor made.
  g_i32WorldPluginAtomicLinkOffset = GfxAtomicRegisterPlugin(kLinkSize, kGfxModuleAtomicClump, WorldPluginAtomicLive,
                                                              WorldPluginUnlive, nullptr);
  g_i32WorldPluginClumpLinkOffset = GfxClumpRegisterPlugin(kLinkSize, kGfxModuleAtomicClump, WorldPluginClumpLive,
                                                            WorldPluginUnlive, nullptr);
  if (g_i32WorldPluginAtomicLinkOffset < 0 || g_i32WorldPluginClumpLinkOffset < 0) return 0;
  if (GfxLightModuleAttach() == 0) return 0;
  if (!WorldPluginRegisterModule(kGfxModuleWorldSector, WorldModuleOpen, WorldModuleClose) ||
      !WorldPluginRegisterModule(kGfxModuleWorld, WorldPluginWorldOpen, WorldPluginWorldClose) ||
      !WorldPluginRegisterModule(kGfxModuleD3D9World, WorldModuleOpen, WorldModuleClose) ||
      !WorldPluginRegisterModule(kGfxModuleWorldObject, WorldPluginObjectOpen, WorldPluginObjectClose) ||
      GfxWorldObjectPluginAttach() == 0)
    return 0;
  if (GfxGeometryBinMeshPluginAttach() == 0 || GfxRightsPluginAttach() == 0) return 0;
  if (GfxClumpLinkPluginAttach() == 0) return 0;
  return GfxD3D9WorldPipelinesAttach();
}

std::int32_t GfxWorldPluginGetOpenCount(std::int32_t moduleId) {
  if (GfxEngineGetState() < kGfxEngineStateOpened) return -1;
  const std::int32_t offset = GfxEngineGetPluginOffset(moduleId);
  if (offset < 0) return -1;
  return GfxEngineModuleData<WorldModuleData>(offset)->m_i32NumOpens;
}
