/*
 * Creates, searches, renders and tears down worlds, each a tree of sectors with leaves holding the
 * geometry, and keeps lights, clumps and atomics tied to the world they are in. A new world is a
 * single empty leaf; creation runs the plugin constructors and then enters the world in a global
 * list, which is how a sector is later traced back to its world. Clumps and atomics carry their
 * world pointer in plugin memory, so GfxWorldObjectPluginAttach has to succeed before clumps can
 * be added. Destruction takes the world off the list first, then frees the tree, and lets lights,
 * cameras and clumps leave without destroying the lights or clumps themselves.
 */
#include "gfx/world/world.h"

#include <cstddef>
#include <initializer_list>

#include "gfx/core/chunk_extension.h"
#include "gfx/core/engine.h"
#include "gfx/core/error.h"
#include "gfx/core/frame.h"
#include "gfx/core/free_list.h"
#include "gfx/core/math_matrix.h"
#include "gfx/core/memory.h"
#include "gfx/core/pipeline.h"
#include "gfx/core/resources.h"
#include "gfx/world/atomic.h"
#include "gfx/world/clump.h"
#include "gfx/world/geometry.h"
#include "gfx/world/light.h"
#include "gfx/world/mesh.h"
#include "gfx/world/sector.h"
#include "gfx/world/world_camera.h"
#include "gfx/world/world_lock.h"

namespace {

// Creation allocates the size held in these registries, not the plain sizeof, so that plugin data
// fits behind the struct.
GfxPluginRegistry g_WorldRegistry = GfxPluginRegistryMake(sizeof(GfxWorld));
GfxPluginRegistry g_WorldSectorRegistry = GfxPluginRegistryMake(sizeof(GfxWorldSector));

// Live worlds, for finding the world of a sector: entries from the world
// module's pool (8 a block) while it is open, else from the memory
// functions. Guarded by the world-layer lock.
struct WorldListEntry {
  GfxWorld* m_pWorld;
  std::int32_t m_i32Size;  // the world registry's size when it was made
  GfxLink m_Link;
};
// The head starts out pointing at itself, which is the empty list, so worlds can be listed before
// the module is opened.
GfxLink g_WorldList{&g_WorldList, &g_WorldList};
GfxFreeList* g_pWorldListFreeList = nullptr;
constexpr std::uint32_t kWorldListFreeListHint = 0x4000B;
constexpr std::int32_t kWorldListEntriesPerBlock = 8;

// Steps back from the embedded link to the entry around it. The list head is a bare link with no
// entry, so it must not be passed here.
WorldListEntry* WorldEntryFromLink(GfxLink* link) {
  return reinterpret_cast<WorldListEntry*>(reinterpret_cast<char*>(link) - offsetof(WorldListEntry, m_Link));
}

void WorldListAdd(GfxWorld* world) {
  const GfxWorldLayerLock lock;
  auto* entry = static_cast<WorldListEntry*>(
      GfxFreeListAllocOrHeap(g_pWorldListFreeList, sizeof(WorldListEntry), kGfxWorldHint));
  // Without an entry the world is only unknown to GfxWorldSectorGetWorld.
  if (entry == nullptr) return;
  entry->m_pWorld = world;
  entry->m_i32Size = g_WorldRegistry.m_i32SizeOfStruct;
  GfxLinkInsertBack(&g_WorldList, &entry->m_Link);
}

// The caller holds the world-layer lock. The link is taken out first because it lives inside the
// memory being given back.
void WorldListEntryFree(WorldListEntry* entry) {
  GfxLinkRemove(&entry->m_Link);
  GfxFreeListFreeOrHeap(g_pWorldListFreeList, entry);
}

void WorldListRemove(const GfxWorld* world) {
  const GfxWorldLayerLock lock;
  for (GfxLink* link = g_WorldList.m_pNext; link != &g_WorldList; link = link->m_pNext) {
    WorldListEntry* entry = WorldEntryFromLink(link);
    // Returning at once matters: the loop would otherwise read the next pointer out of the entry
    // just freed.
    if (entry->m_pWorld == world) {
      WorldListEntryFree(entry);
      return;
    }
  }
}

GfxLight* WorldLightFromLink(GfxLink* link) { return GfxLightFromWorldLink(link); }


// Compares addresses over the whole tree, with no use of bounding boxes, so the cost grows with
// the number of sectors. The sector searched for is not dereferenced and may be a plane node as
// well as a leaf.
bool WorldTreeHolds(const GfxWorldSector* node, const GfxWorldSector* sector) {
  if (node == sector) return true;
  if (node->m_i32Kind == kGfxSectorLeaf) return false;
  const auto* plane = reinterpret_cast<const GfxWorldPlaneSector*>(node);
  return WorldTreeHolds(plane->m_pLeft, sector) || WorldTreeHolds(plane->m_pRight, sector);
}

// Calls back for every leaf under the node, left before right.
void WorldForAllLeaves(GfxWorldSector* node, void (*callback)(GfxWorldSector* leaf)) {
  if (node->m_i32Kind == kGfxSectorLeaf) {
    callback(node);
    return;
  }
  const auto* plane = reinterpret_cast<const GfxWorldPlaneSector*>(node);
  WorldForAllLeaves(plane->m_pLeft, callback);
  WorldForAllLeaves(plane->m_pRight, callback);
}

// Frees every leaf's arrays and every sector record under the node.
void WorldFreeTree(GfxWorldSector* node) {
  // A leaf's mesh, instanced data and links are not freed here; GfxWorldDestroy has to release
  // them beforehand, while the leaves can still be walked.
  if (node->m_i32Kind == kGfxSectorLeaf) {
    GfxFree(node->m_pTriangles);
    GfxFree(node->m_pVertices);
    GfxFree(node->m_pNormals);
    for (GfxTexCoords* set : node->m_pTexCoords) GfxFree(set);
    GfxFree(node->m_pPreLitColours);
  } else {
    const auto* plane = reinterpret_cast<const GfxWorldPlaneSector*>(node);
    WorldFreeTree(plane->m_pLeft);
    WorldFreeTree(plane->m_pRight);
  }
  // The node goes last, since the child pointers used above are stored in it.
  GfxFree(node);
}

// A null from the callback ends the walk early. The world is returned either way, so the caller
// cannot tell a stopped walk from a finished one.
GfxWorld* WorldForLights(GfxLink* head, GfxWorldLightCallback callback, void* data, GfxWorld* world) {
  GfxLink* link = head->m_pNext;
  while (link != head) {
    GfxLink* next = link->m_pNext;  // the callback may remove the light
    if (callback(WorldLightFromLink(link), data) == nullptr) break;
    link = next;
  }
  return world;
}

}  // namespace

// The box is copied into the world and into both boxes of its root leaf, and must not be null. On
// failure everything made so far is undone and null is returned. Until the world is listed this is
// done by hand, in reverse order; from then on GfxWorldDestroy can do it, because every field it
// reads has been set.
GfxWorld* GfxWorldCreate(const GfxBBox* box) {
  auto* world = static_cast<GfxWorld*>(
      GfxMalloc(static_cast<std::size_t>(g_WorldRegistry.m_i32SizeOfStruct), kGfxWorldHint));
  if (world == nullptr) {
    GfxErrorRecord(kGfxWorldErrorModule, kGfxErrorOutOfMemory);
    return nullptr;
  }
  world->m_Header = GfxObjectHeader{kGfxObjectTypeWorld, 0, 0, 0, nullptr};
  world->m_u32Flags = 0;
  world->m_i32RenderOrder = kGfxWorldBackToFront;
  GfxMaterialListInit(&world->m_MatList);
  world->m_i32Reserved = 0;
  world->m_i32NumClumps = 0;
  GfxLinkInitHead(&world->m_Clumps);
  world->m_pClumpList = &world->m_Clumps;
  GfxLinkInitHead(&world->m_LocalLights);
  GfxLinkInitHead(&world->m_GlobalLights);
  world->m_i32Counters[0] = world->m_i32Counters[1] = world->m_i32Counters[2] = 0;
  world->m_BoundingBox = *box;
  world->m_pfnRenderSector = GfxWorldSectorRenderCallback;
  world->m_pPipeline = nullptr;

  auto* sector = static_cast<GfxWorldSector*>(
      GfxMalloc(static_cast<std::size_t>(g_WorldSectorRegistry.m_i32SizeOfStruct), kGfxWorldHint));
  if (sector == nullptr) {
    GfxErrorRecord(kGfxWorldErrorModule, kGfxErrorOutOfMemory);
    GfxFree(world);
    return nullptr;
  }
  // The root is a leaf with no arrays and zero counts. The null pointers matter to later code:
  // GfxWorldDestroy tests the mesh and instanced data before freeing them, and
  // GfxWorldBuildSectorMeshes builds where the mesh is still null.
  sector->m_i32Kind = kGfxSectorLeaf;
  sector->m_pTriangles = nullptr;
  sector->m_pVertices = nullptr;
  sector->m_pNormals = nullptr;
  for (GfxTexCoords*& set : sector->m_pTexCoords) set = nullptr;
  sector->m_pPreLitColours = nullptr;
  sector->m_pInstancedData = nullptr;
  GfxLinkInitHead(&sector->m_AtomicLinks);
  GfxLinkInitHead(&sector->m_LightLinks);
  sector->m_BoundingBox = *box;
  sector->m_TightBoundingBox = *box;
  sector->m_pMesh = nullptr;  // built below
  sector->m_pPipeline = nullptr;
  sector->m_u16MatListWindowBase = 0;
  sector->m_u16NumVertices = 0;
  sector->m_u16NumTriangles = 0;
  // The root is set before the world is listed, because GfxWorldSectorGetWorld follows it for
  // every listed world.
  world->m_pRootSector = sector;

  if (GfxRegistryInitObject(&g_WorldRegistry, world) == nullptr) {
    GfxFree(sector);
    GfxFree(world);
    return nullptr;
  }
  // The world's plugins have been constructed by now, so a failure here must run their destructors
  // before the memory goes.
  if (GfxRegistryInitObject(&g_WorldSectorRegistry, sector) == nullptr) {
    GfxRegistryDeinitObject(&g_WorldRegistry, world);
    GfxFree(sector);
    GfxFree(world);
    return nullptr;
  }
  WorldListAdd(world);
  if (!GfxWorldBuildSectorMeshes(world)) {
    GfxWorldDestroy(world);
    return nullptr;
  }
  return world;
}

// Gives a mesh to each leaf that has none and leaves existing meshes alone, so it can be called
// again. The first failure stops the walk and returns false; leaves visited before it keep their
// meshes.
bool GfxWorldBuildSectorMeshes(GfxWorld* world) {
  struct Walk {
    GfxWorld* m_pWorld;
    bool Leaves(GfxWorldSector* node) {
      if (node->m_i32Kind != kGfxSectorLeaf) {
        auto* plane = reinterpret_cast<GfxWorldPlaneSector*>(node);
        return Leaves(plane->m_pLeft) && Leaves(plane->m_pRight);
      }
      if (node->m_pMesh != nullptr) return true;
      // Without a triangle array the count is taken as 0, whatever the sector stores. Such a leaf
      // still needs a mesh header: a null result counts as failure even for 0 triangles, as in a
      // newly created world.
      const std::int32_t triangles = node->m_pTriangles != nullptr ? node->m_u16NumTriangles : 0;
      node->m_pMesh = GfxMeshBuildFromTriangles(node->m_pTriangles, triangles, &m_pWorld->m_MatList,
                                                node->m_u16MatListWindowBase,
                                                (m_pWorld->m_u32Flags & kGfxGeometryTriStrip) != 0 ? kGfxMeshStrips : 0);
      return node->m_pMesh != nullptr;
    }
  } walk{world};
  return walk.Leaves(world->m_pRootSector);
}

// The order of the steps matters. Unlisting comes first, so that GfxWorldSectorGetWorld cannot
// walk a tree that is being taken apart. Always returns 1.
std::int32_t GfxWorldDestroy(GfxWorld* world) {
  WorldListRemove(world);
  // The meshes go while the material list they were built from still exists.
  WorldForAllLeaves(world->m_pRootSector, [](GfxWorldSector* leaf) {
    if (leaf->m_pMesh != nullptr) GfxMeshHeaderDestroy(leaf->m_pMesh);
    leaf->m_pMesh = nullptr;
  });
  GfxMaterialListDestroy(&world->m_MatList);
  // The sector plugins' destructors run on leaves, before WorldFreeTree releases the memory their
  // data sits in. Plane nodes get no destructor call here.
  WorldForAllLeaves(world->m_pRootSector, [](GfxWorldSector* leaf) {
    if (leaf->m_pInstancedData != nullptr) GfxWorldFreeInstancedData(leaf->m_pInstancedData);
    leaf->m_pInstancedData = nullptr;
    GfxWorldSectorFreeAtomicLinks(leaf);
    GfxWorldSectorFreeLightLinks(leaf);
    GfxRegistryDeinitObject(&g_WorldSectorRegistry, leaf);
  });
  // Worlds built here are never one memory block: every sector record and
  // array is its own allocation.
  WorldFreeTree(world->m_pRootSector);
  world->m_pRootSector = nullptr;
  // Lights and cameras still in the world leave it, so that none keeps a
  // pointer to freed memory.
  for (GfxLink* head : {&world->m_LocalLights, &world->m_GlobalLights}) {
    // Takes the first light until the list is empty, so no iterator can go stale. Clearing the
    // light's world lets it be added to another world later without GfxWorldAddLight trying to
    // unlink it from this one.
    while (!GfxLinkIsEmpty(head)) {
      GfxLight* light = WorldLightFromLink(head->m_pNext);
      GfxLinkRemove(head->m_pNext);
      GfxLightFreeSectorLinks(light);
      light->m_pWorld = nullptr;
    }
  }
  GfxWorldRemoveAllCameras(world);
  GfxWorldRemoveAllClumps(world);
  // World plugin destructors run with the root sector already null and the clump and light lists
  // empty, so they cannot rely on any of these.
  GfxRegistryDeinitObject(&g_WorldRegistry, world);
  GfxFree(world);
  return 1;
}

// A light is in one world at a time, because it has a single link, so it leaves its old world
// first. Adding it again to the same world moves it to the back of its list.
GfxWorld* GfxWorldAddLight(GfxWorld* world, GfxLight* light) {
  if (light->m_pWorld != nullptr) GfxWorldRemoveLight(light->m_pWorld, light);
  light->m_pWorld = world;
  // The subtype bit picks the list. A local light also has its frame marked dirty, if it has one;
  // without a frame it is still listed.
  if ((light->m_Object.m_Header.m_u8SubType & kGfxLightLocalBit) != 0) {
    if (GfxLightGetFrame(light) != nullptr) GfxFrameMarkDirty(GfxLightGetFrame(light));
    GfxLinkInsertBack(&world->m_LocalLights, &light->m_InWorld);
  } else {
    GfxLinkInsertBack(&world->m_GlobalLights, &light->m_InWorld);
  }
  return world;
}

// The light must be linked in a world's list. The world argument is merely handed back: the
// unlinking works from the light's own link, whichever list holds it.
GfxWorld* GfxWorldRemoveLight(GfxWorld* world, GfxLight* light) {
  light->m_pWorld = nullptr;
  GfxLightFreeSectorLinks(light);
  GfxLinkRemove(&light->m_InWorld);
  return world;
}

GfxWorld* GfxWorldForAllGlobalLights(GfxWorld* world, GfxWorldLightCallback callback, void* data) {
  return WorldForLights(&world->m_GlobalLights, callback, data, world);
}

GfxWorld* GfxWorldForAllLocalLights(GfxWorld* world, GfxWorldLightCallback callback, void* data) {
  return WorldForLights(&world->m_LocalLights, callback, data, world);
}

// Holds the lock for the whole search. GfxWorldDestroy needs the same lock to unlist a world
// before freeing its tree, so a listed tree stays intact meanwhile. Null means that no listed
// world holds the sector, which also happens for a live world that lost its entry when the module
// closed.
GfxWorld* GfxWorldSectorGetWorld(const GfxWorldSector* sector) {
  const GfxWorldLayerLock lock;
  for (GfxLink* link = g_WorldList.m_pNext; link != &g_WorldList; link = link->m_pNext) {
    GfxWorld* world = WorldEntryFromLink(link)->m_pWorld;
    if (WorldTreeHolds(world->m_pRootSector, sector)) return world;
  }
  return nullptr;
}

bool GfxWorldModuleOpen() {
  const GfxWorldLayerLock lock;
  // Opening an open module keeps the existing pool and reports success.
  if (g_pWorldListFreeList != nullptr) return true;
  g_pWorldListFreeList = GfxFreeListCreatePreallocated(static_cast<std::int32_t>(sizeof(WorldListEntry)),
                                                       kWorldListEntriesPerBlock, 0, 1, nullptr, kWorldListFreeListHint);
  return g_pWorldListFreeList != nullptr;
}

void GfxWorldModuleClose() {
  const GfxWorldLayerLock lock;
  if (g_pWorldListFreeList == nullptr) return;
  // Worlds still alive lose their entries with the pool; entries made while
  // the module was closed stay in the list.
  GfxLink* link = g_WorldList.m_pNext;
  while (link != &g_WorldList) {
    GfxLink* next = link->m_pNext;
    // Unlinked before the free, since the link is part of the entry. A null from the pool marks an
    // entry it does not own. Inserting at the back of the list seen from next places the link just
    // before next: with A, B, C and a refused B, B returns between A and C.
    GfxLinkRemove(link);
    // An entry from the memory functions goes back where it was.
    if (GfxFreeListFree(g_pWorldListFreeList, WorldEntryFromLink(link)) == nullptr) GfxLinkInsertBack(next, link);
    link = next;
  }
  GfxFreeListDestroy(g_pWorldListFreeList);
  // A null pool makes the next open create a new one.
  g_pWorldListFreeList = nullptr;
}

// Uses the sector's own pipeline, then that of the engine's current world, then the default. The
// current world need not be the one the sector belongs to. Null is returned solely when the
// pipeline fails; an empty sector or a missing pipeline counts as success.
GfxWorldSector* GfxWorldSectorRenderCallback(GfxWorldSector* sector) {
  if (sector->m_u16NumTriangles == 0) return sector;
  GfxPipeline* pipeline = sector->m_pPipeline;
  if (pipeline == nullptr && g_pGfxEngineGlobals != nullptr && g_pGfxEngineGlobals->m_pCurrentWorld != nullptr) {
    pipeline = g_pGfxEngineGlobals->m_pCurrentWorld->m_pPipeline;
  }
  if (pipeline == nullptr) pipeline = GfxWorldSectorGetDefaultPipeline();
  // Without any pipeline (the world layer's driver side not open) there is
  // nothing to draw with.
  if (pipeline == nullptr) return sector;
  return GfxPipelineExecute(pipeline, sector, 1) != nullptr ? sector : nullptr;
}

// GfxWorldCreate reads the registry's size on each call, while a live world keeps the block it was
// given. Register before creating any world that is to carry the plugin's data.
std::int32_t GfxWorldRegisterPlugin(std::int32_t size, std::int32_t pluginId, GfxPluginConstructor constructor,
                                    GfxPluginDestructor destructor, GfxPluginCopy copy) {
  return GfxRegistryAddPlugin(&g_WorldRegistry, size, pluginId, constructor, destructor, copy);
}

std::int32_t GfxWorldGetPluginOffset(std::int32_t pluginId) {
  return GfxRegistryGetPluginOffset(&g_WorldRegistry, pluginId);
}

std::int32_t GfxWorldRegisterStream(std::int32_t pluginId, GfxPluginStreamRead read, GfxPluginStreamWrite write,
                                    GfxPluginStreamSize size) {
  return GfxRegistryAddStreamCallbacks(&g_WorldRegistry, pluginId, read, write, size);
}

// As with worlds, a sector's block is sized when it is allocated, so this too belongs before the
// first world is created.
std::int32_t GfxWorldSectorRegisterPlugin(std::int32_t size, std::int32_t pluginId, GfxPluginConstructor constructor,
                                          GfxPluginDestructor destructor, GfxPluginCopy copy) {
  return GfxRegistryAddPlugin(&g_WorldSectorRegistry, size, pluginId, constructor, destructor, copy);
}

std::int32_t GfxWorldSectorGetPluginOffset(std::int32_t pluginId) {
  return GfxRegistryGetPluginOffset(&g_WorldSectorRegistry, pluginId);
}

std::int32_t GfxWorldSectorRegisterStream(std::int32_t pluginId, GfxPluginStreamRead read,
                                          GfxPluginStreamWrite write, GfxPluginStreamSize size) {
  return GfxRegistryAddStreamCallbacks(&g_WorldSectorRegistry, pluginId, read, write, size);
}

// ---------------------------------------------------------------------------
// Clumps and atomics in a world (the world-object module's extensions).

namespace {

// A negative offset means not attached: the world getters then return null and GfxWorldAddClump
// refuses.
std::int32_t g_i32AtomicWorldOffset = -1;
std::int32_t g_i32ClumpWorldOffset = -1;

GfxWorld** WorldSlot(void* object, std::int32_t offset) {
  return reinterpret_cast<GfxWorld**>(static_cast<std::byte*>(object) + offset);
}

// The null start tells WorldClumpDestruct that the clump's link is in no list and must not be
// removed.
void* WorldObjectConstruct(void* object, std::int32_t offset, std::int32_t /*size*/) {
  *WorldSlot(object, offset) = nullptr;
  return object;
}

// A clump leaving life leaves its world.
void* WorldClumpDestruct(void* object, std::int32_t offset, std::int32_t /*size*/) {
  // Also called directly, by GfxWorldAddClump and GfxWorldRemoveAllClumps, to take a living clump
  // out of its world. Clearing the slot makes a second call harmless. The atomics' world pointers
  // are not touched; the callers see to those.
  GfxWorld*& world = *WorldSlot(object, offset);
  if (world != nullptr) {
    GfxLinkRemove(&static_cast<GfxClump*>(object)->m_InWorld);
    --world->m_i32NumClumps;
    world = nullptr;
  }
  return object;
}

// A copy of a clump in a world joins that world.
void* WorldClumpCopy(void* destination, const void* source, std::int32_t offset, std::int32_t /*size*/) {
  GfxWorld* world = *WorldSlot(const_cast<void*>(source), offset);
  if (world != nullptr) GfxWorldAddClump(world, static_cast<GfxClump*>(destination));
  return destination;
}

// The atomic's extension: its world, then the sync callback the module's
// own replaced.
struct WorldAtomicExtension {
  // Must stay the first member: WorldSlot reads and writes the atomic's world at the bare
  // extension offset.
  GfxWorld* m_pWorld;
  GfxFrameObjectSyncCallback m_pfnSavedSync;
};

// Relies on the global offset, so it is valid only once the atomic plugin has been registered.
WorldAtomicExtension* WorldAtomicExt(void* atomic) {
  return reinterpret_cast<WorldAtomicExtension*>(static_cast<std::byte*>(atomic) + g_i32AtomicWorldOffset);
}

// An atomic in a world re-links to the sectors its bounding sphere reaches
// after every synchronisation of its frame.
GfxFrameObject* WorldAtomicSync(GfxFrameObject* object) {
  auto* atomic = reinterpret_cast<GfxAtomic*>(object);
  WorldAtomicExtension* extension = WorldAtomicExt(atomic);
  // The replaced callback runs first, and its failure is passed on without relinking the sectors.
  if (extension->m_pfnSavedSync != nullptr && extension->m_pfnSavedSync(object) == nullptr) return nullptr;
  if (extension->m_pWorld != nullptr) GfxAtomicRelinkSectors(atomic, extension->m_pWorld);
  return object;
}

void* WorldAtomicConstruct(void* object, std::int32_t /*offset*/, std::int32_t /*size*/) {
  auto* atomic = static_cast<GfxAtomic*>(object);
  WorldAtomicExtension* extension = WorldAtomicExt(atomic);
  extension->m_pWorld = nullptr;
  // The callback found here is saved before being replaced, so that WorldAtomicSync can chain to
  // it and the destructor can put it back.
  extension->m_pfnSavedSync = atomic->m_Object.m_pfnSync;
  atomic->m_Object.m_pfnSync = WorldAtomicSync;
  // One less than the current frame, so the new atomic does not look as if it had been handled in
  // this one: at frame 10 it starts with 9.
  if (g_pGfxEngineGlobals != nullptr) atomic->m_i32RenderFrame = GfxEngineRenderFrame() - 1;
  return object;
}

void* WorldAtomicDestruct(void* object, std::int32_t /*offset*/, std::int32_t /*size*/) {
  auto* atomic = static_cast<GfxAtomic*>(object);
  GfxAtomicFreeSectorLinks(atomic);
  atomic->m_Object.m_pfnSync = WorldAtomicExt(atomic)->m_pfnSavedSync;
  return object;
}

// Callback for all atomics of a clump; the data is the world to join, or null to leave. Leaving
// drops the sector links at once. Joining makes none here: the frame is marked dirty, and
// WorldAtomicSync links the atomic when that frame is synchronised.
GfxAtomic* WorldAtomicJoin(GfxAtomic* atomic, void* data) {
  *WorldSlot(atomic, g_i32AtomicWorldOffset) = static_cast<GfxWorld*>(data);
  if (data == nullptr) GfxAtomicFreeSectorLinks(atomic);
  if (GfxFrame* frame = GfxAtomicGetFrame(atomic)) GfxFrameMarkDirty(frame);
  return atomic;
}

GfxClump* WorldClumpFromLink(GfxLink* link) {
  return reinterpret_cast<GfxClump*>(reinterpret_cast<char*>(link) - offsetof(GfxClump, m_InWorld));
}

}  // namespace

std::int32_t GfxWorldObjectPluginAttach() {
  constexpr auto kSize = static_cast<std::int32_t>(sizeof(GfxWorld*));
  // A cloned atomic starts outside any world: its extension has no copy.
  g_i32AtomicWorldOffset =
      GfxAtomicRegisterPlugin(static_cast<std::int32_t>(sizeof(WorldAtomicExtension)), kGfxWorldObjectPluginId,
                              WorldAtomicConstruct, WorldAtomicDestruct, nullptr);
  g_i32ClumpWorldOffset =
      GfxClumpRegisterPlugin(kSize, kGfxWorldObjectPluginId, WorldObjectConstruct, WorldClumpDestruct, WorldClumpCopy);
  // The camera part is attached only after both registrations succeeded. The result is 1 when all
  // three worked, else 0.
  return g_i32AtomicWorldOffset >= 0 && g_i32ClumpWorldOffset >= 0 && GfxWorldCameraAttach() == 1 ? 1 : 0;
}

GfxWorld* GfxAtomicGetWorld(const GfxAtomic* atomic) {
  return g_i32AtomicWorldOffset < 0 ? nullptr : *WorldSlot(const_cast<GfxAtomic*>(atomic), g_i32AtomicWorldOffset);
}

GfxWorld* GfxClumpGetWorld(const GfxClump* clump) {
  return g_i32ClumpWorldOffset < 0 ? nullptr : *WorldSlot(const_cast<GfxClump*>(clump), g_i32ClumpWorldOffset);
}

GfxWorld* GfxWorldAddClump(GfxWorld* world, GfxClump* clump) {
  if (g_i32ClumpWorldOffset < 0 || g_i32AtomicWorldOffset < 0) return nullptr;
  GfxWorld*& slot = *WorldSlot(clump, g_i32ClumpWorldOffset);
  // The clump has one link, so it must leave its old world before being linked again. Moving it
  // from a world with 3 clumps to an empty one leaves counts of 2 and 1. The call clears the slot,
  // which is why the new world is stored afterwards.
  if (slot != nullptr) WorldClumpDestruct(clump, g_i32ClumpWorldOffset, 0);
  GfxLinkInsertBack(&world->m_Clumps, &clump->m_InWorld);
  ++world->m_i32NumClumps;
  slot = world;
  GfxClumpForAllAtomics(clump, WorldAtomicJoin, world);
  if (GfxFrame* frame = GfxClumpGetFrame(clump)) {
    GfxMatrixUpdateFlags(&frame->m_Modelling, nullptr);
    GfxFrameMarkDirty(frame);
  }
  return world;
}

void GfxWorldRemoveAllClumps(GfxWorld* world) {
  // Each pass unlinks the first clump, so the loop ends. This depends on every listed clump having
  // its world slot set, which GfxWorldAddClump ensures; it also refuses to list anything before
  // the offsets are valid.
  while (!GfxLinkIsEmpty(&world->m_Clumps)) {
    GfxClump* clump = WorldClumpFromLink(world->m_Clumps.m_pNext);
    WorldClumpDestruct(clump, g_i32ClumpWorldOffset, 0);
    GfxClumpForAllAtomics(clump, WorldAtomicJoin, nullptr);
  }
  world->m_i32NumClumps = 0;
}

GfxWorld* GfxWorldGetCurrent() {
  return g_pGfxEngineGlobals != nullptr ? g_pGfxEngineGlobals->m_pCurrentWorld : nullptr;
}
