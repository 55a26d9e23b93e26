/*
 * Registers the world layer's modules and plugins with the engine and counts how often each module
 * is open. Every module has an open and a close function that work on its own WorldModuleData,
 * found at an offset into the engine globals. An open function starts its module first and counts
 * only on success, returning null on failure; the close functions undo this. GfxWorldPluginAttach
 * does all the registering, and the world module's open is what makes the default pipelines.
 */
#include "gfx/world/d3d9/world_plugin.h"

#include <cstddef>

#include "gfx/core/engine.h"
#include "gfx/world/atomic.h"
#include "gfx/world/clump.h"
#include "gfx/world/light.h"
#include "gfx/world/material.h"
#include "gfx/world/mesh.h"
#include "gfx/world/rights.h"
#include "gfx/world/sector.h"
#include "gfx/world/world.h"
#include "gfx/world/d3d9/instance.h"
#include "gfx/world/d3d9/native_data.h"
#include "gfx/world/d3d9/world_pipelines.h"

namespace {

// Engine data of every world-layer module.
struct WorldModuleData {
  std::int32_t m_i32NumOpens;
};

// The offset is the one given to the module at registration, in bytes from the start of the engine
// globals.
WorldModuleData* WorldModule(void* globals, std::int32_t offset) {
  return reinterpret_cast<WorldModuleData*>(static_cast<std::byte*>(globals) + offset);
}

// Serves directly as the open function of modules with nothing of their own to start, and as the
// last step of the others. Returning globals, which is not null, reports success.
void* WorldModuleOpen(void* globals, std::int32_t offset, std::int32_t /*size*/) {
  ++WorldModule(globals, offset)->m_i32NumOpens;
  return globals;
}

void* WorldModuleClose(void* globals, std::int32_t offset, std::int32_t /*size*/) {
  --WorldModule(globals, offset)->m_i32NumOpens;
  return globals;
}

// The world module's open makes the Direct3D 9 default pipelines, then the
// world list, and fails without either; its close destroys both.
void* WorldPluginWorldOpen(void* globals, std::int32_t offset, std::int32_t size) {
  if (!GfxD3D9WorldPipelinesOpen()) return nullptr;
  // The pipelines already exist at this point, so a failure here must close them: this open did
  // not succeed and was not counted.
  if (!GfxWorldModuleOpen()) {
    GfxD3D9WorldPipelinesClose();
    return nullptr;
  }
  return WorldModuleOpen(globals, offset, size);
}

// Tears down in the reverse order of the open, the world list before the pipelines.
void* WorldPluginWorldClose(void* globals, std::int32_t offset, std::int32_t size) {
  GfxWorldModuleClose();
  GfxD3D9WorldPipelinesClose();
  return WorldModuleClose(globals, offset, size);
}

void* WorldPluginObjectOpen(void* globals, std::int32_t offset, std::int32_t size) {
  // Returning before WorldModuleOpen keeps a failed start out of the count. The mesh and material
  // opens below follow the same pattern.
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

void* WorldPluginMaterialOpen(void* globals, std::int32_t offset, std::int32_t size) {
  if (!GfxMaterialModuleOpen()) return nullptr;
  return WorldModuleOpen(globals, offset, size);
}

void* WorldPluginMaterialClose(void* globals, std::int32_t offset, std::int32_t size) {
  GfxMaterialModuleClose();
  return WorldModuleClose(globals, offset, size);
}

// Both pools or neither.
void* WorldPluginAtomicClumpOpen(void* globals, std::int32_t offset, std::int32_t size) {
  if (!GfxAtomicModuleOpen()) return nullptr;
  // The atomic module is already open here, so it is closed again before the failure is reported.
  if (!GfxClumpModuleOpen()) {
    GfxAtomicModuleClose();
    return nullptr;
  }
  return WorldModuleOpen(globals, offset, size);
}

void* WorldPluginAtomicClumpClose(void* globals, std::int32_t offset, std::int32_t size) {
  // Clumps first: a clump destroys its own atomics.
  GfxClumpModuleClose();
  GfxAtomicModuleClose();
  return WorldModuleClose(globals, offset, size);
}

// Registration yields the offset of the module's data, and a negative one means failure. All
// modules registered here use the same data struct, which lets GfxWorldPluginGetOpenCount read any
// of them.
bool WorldPluginRegisterModule(std::int32_t id, GfxPluginConstructor open, GfxPluginDestructor close) {
  return GfxEngineRegisterPlugin(static_cast<std::int32_t>(sizeof(WorldModuleData)), id, open, close) >= 0;
}

}  // namespace

// Returns 1 only if every step succeeds. The steps run in the order written and stop at the first
// failure; what was registered before it stays registered. The light module attaches between the
// atomic and clump module and the world sector module.
std::int32_t GfxWorldPluginAttach() {
  if (!WorldPluginRegisterModule(kGfxModuleMaterial, WorldPluginMaterialOpen, WorldPluginMaterialClose) ||
      !WorldPluginRegisterModule(kGfxModuleMesh, WorldPluginMeshOpen, WorldPluginMeshClose) ||
      !WorldPluginRegisterModule(kGfxModuleGeometry, WorldModuleOpen, WorldModuleClose) ||
      !WorldPluginRegisterModule(kGfxModuleAtomicClump, WorldPluginAtomicClumpOpen, WorldPluginAtomicClumpClose))
    return 0;
  if (GfxLightModuleAttach() == 0) return 0;
  if (!WorldPluginRegisterModule(kGfxModuleWorldSector, WorldModuleOpen, WorldModuleClose) ||
      !WorldPluginRegisterModule(kGfxModuleWorld, WorldPluginWorldOpen, WorldPluginWorldClose) ||
      !WorldPluginRegisterModule(kGfxModuleD3D9World, WorldModuleOpen, WorldModuleClose) ||
      !WorldPluginRegisterModule(kGfxModuleWorldObject, WorldPluginObjectOpen, WorldPluginObjectClose) ||
      GfxWorldObjectPluginAttach() == 0)
    return 0;
  if (GfxGeometryBinMeshPluginAttach() == 0 || GfxD3D9NativeDataPluginAttach() == 0 || GfxRightsPluginAttach() == 0)
    return 0;
  if (GfxClumpLinkPluginAttach() == 0) return 0;
  // Comes last, so the lights, usage flags and restore hook of Direct3D 9 are set up only once
  // everything above is registered.
  return GfxD3D9WorldPipelinesAttach();
}

// Returns -1 when the engine is not yet opened or the module is not registered, which differs from
// 0, a registered module that is not open. The id must be one registered through
// WorldPluginRegisterModule, because the data at its offset is read as WorldModuleData.
std::int32_t GfxWorldPluginGetOpenCount(std::int32_t moduleId) {
  if (GfxEngineGetState() < kGfxEngineStateOpened) return -1;
  const std::int32_t offset = GfxEngineGetPluginOffset(moduleId);
  if (offset < 0) return -1;
  return GfxEngineModuleData<WorldModuleData>(offset)->m_i32NumOpens;
}
