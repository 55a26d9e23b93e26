/*
 * Keeps the relation between world leaves and the atomics and lights that reach them as link
 * records, each sitting in one list headed in the sector and one headed in the object. Relinking
 * an object first frees its links, then walks the sector tree with a box round the object, and the
 * walk's callback makes one link per leaf reached. Links can be freed from either side, because a
 * record holds both of its list nodes. The two pools are shared by the whole file and are not
 * locked; while they are null, links come from the heap.
 */
#include "gfx/world/sector.h"

#include <cstddef>

#include "gfx/core/error.h"
#include "gfx/core/frame.h"
#include "gfx/core/free_list.h"
#include "gfx/core/memory.h"
#include "gfx/world/atomic.h"
#include "gfx/world/light.h"
#include "gfx/world/material.h"
#include "gfx/world/world.h"

namespace {

// The world-object module's link pools, made at its open. Outside an open
// module (worlds made by an engine without the module) links come from the
// heap; a link is given back to whichever holds it.
GfxFreeList* g_pAtomicLinkList = nullptr;
GfxFreeList* g_pLightLinkList = nullptr;
constexpr std::uint32_t kSectorLinkListHint = 0x40507;

// Steps back from the embedded node to the record that holds it. The node must come from a light's
// sector list and must not be the list head, which lies in the light and not in a record.
GfxLightSectorLink* SectorLinkFromLight(GfxLink* link) {
  return reinterpret_cast<GfxLightSectorLink*>(reinterpret_cast<char*>(link) -
                                               offsetof(GfxLightSectorLink, m_InLight));
}

GfxLightSectorLink* SectorLinkFromSector(GfxLink* link) {
  return reinterpret_cast<GfxLightSectorLink*>(reinterpret_cast<char*>(link) -
                                               offsetof(GfxLightSectorLink, m_InSector));
}

// Both nodes leave their lists before the memory goes back, or the sector or the light would still
// point into a freed record.
void SectorFreeLink(GfxLightSectorLink* link) {
  GfxLinkRemove(&link->m_InSector);
  GfxLinkRemove(&link->m_InLight);
  GfxFreeListFreeOrHeap(g_pLightLinkList, link);
}

// A link that cannot be allocated ends the walk with the links made.
bool SectorLinkLight(GfxWorldSector* sector, void* data) {
  auto* light = static_cast<GfxLight*>(data);
  auto* link = static_cast<GfxLightSectorLink*>(
      GfxFreeListAllocOrHeap(g_pLightLinkList, sizeof(GfxLightSectorLink), kGfxSectorLinkHint));
  if (link == nullptr) {
    GfxErrorRecord(kGfxWorldErrorModule, kGfxErrorOutOfMemory);
    return false;
  }
  link->m_pLight = light;
  link->m_pSector = sector;
  // Appending keeps the sector's lights in the order they were linked; the light's own list ends
  // up in the reverse order of the leaves visited.
  GfxLinkInsertBack(&sector->m_LightLinks, &link->m_InSector);
  GfxLinkInsertFront(&light->m_WorldSectors, &link->m_InLight);
  return true;
}

GfxAtomicSectorLink* AtomicLinkFromAtomic(GfxLink* link) {
  return reinterpret_cast<GfxAtomicSectorLink*>(reinterpret_cast<char*>(link) -
                                                offsetof(GfxAtomicSectorLink, m_InAtomic));
}

GfxAtomicSectorLink* AtomicLinkFromSector(GfxLink* link) {
  return reinterpret_cast<GfxAtomicSectorLink*>(reinterpret_cast<char*>(link) -
                                                offsetof(GfxAtomicSectorLink, m_InSector));
}

void SectorFreeAtomicLink(GfxAtomicSectorLink* link) {
  GfxLinkRemove(&link->m_InSector);
  GfxLinkRemove(&link->m_InAtomic);
  GfxFreeListFreeOrHeap(g_pAtomicLinkList, link);
}

// At the module's close every link still made leaves both its lists.
void SectorUnlinkAtomicLink(void* entry, void*) {
  // Leaves the memory alone: this runs during the pool's own walk, and the pool is destroyed right
  // after it.
  auto* link = static_cast<GfxAtomicSectorLink*>(entry);
  GfxLinkRemove(&link->m_InSector);
  GfxLinkRemove(&link->m_InAtomic);
}

void SectorUnlinkLightLink(void* entry, void*) {
  auto* link = static_cast<GfxLightSectorLink*>(entry);
  GfxLinkRemove(&link->m_InSector);
  GfxLinkRemove(&link->m_InLight);
}

bool SectorLinkAtomic(GfxWorldSector* sector, void* data) {
  auto* atomic = static_cast<GfxAtomic*>(data);
  auto* link = static_cast<GfxAtomicSectorLink*>(
      GfxFreeListAllocOrHeap(g_pAtomicLinkList, sizeof(GfxAtomicSectorLink), kGfxSectorLinkHint));
  if (link == nullptr) {
    GfxErrorRecord(kGfxWorldErrorModule, kGfxErrorOutOfMemory);
    return false;
  }
  link->m_pAtomic = atomic;
  link->m_pSector = sector;
  GfxLinkInsertBack(&sector->m_AtomicLinks, &link->m_InSector);
  GfxLinkInsertFront(&atomic->m_WorldSectors, &link->m_InAtomic);
  return true;
}

std::int32_t SectorCountLinks(const GfxLink* head) {
  std::int32_t count = 0;
  for (const GfxLink* link = head->m_pNext; link != head; link = link->m_pNext) ++count;
  return count;
}

}  // namespace

bool GfxWorldObjectModuleOpen() {
  // A second open is not counted, so a single close ends the module however many opens came
  // before.
  if (g_pAtomicLinkList != nullptr) return true;
  g_pAtomicLinkList = GfxFreeListCreatePreallocated(static_cast<std::int32_t>(sizeof(GfxAtomicSectorLink)), 256, 0,
                                                    1, nullptr, kSectorLinkListHint);
  g_pLightLinkList = GfxFreeListCreatePreallocated(static_cast<std::int32_t>(sizeof(GfxLightSectorLink)), 32, 0, 1,
                                                   nullptr, kSectorLinkListHint);
  // When just one pool was made, the close below destroys it and resets both pointers.
  if (g_pAtomicLinkList != nullptr && g_pLightLinkList != nullptr) return true;
  GfxWorldObjectModuleClose();
  return false;
}

void GfxWorldObjectModuleClose() {
  if (g_pAtomicLinkList != nullptr) {
    GfxFreeListForAllUsed(g_pAtomicLinkList, SectorUnlinkAtomicLink, nullptr);
    GfxFreeListDestroy(g_pAtomicLinkList);
  }
  if (g_pLightLinkList != nullptr) {
    GfxFreeListForAllUsed(g_pLightLinkList, SectorUnlinkLightLink, nullptr);
    GfxFreeListDestroy(g_pLightLinkList);
  }
  // Null pointers send later links to the heap and let the next open make new pools.
  g_pAtomicLinkList = nullptr;
  g_pLightLinkList = nullptr;
}

void GfxAtomicFreeSectorLinks(GfxAtomic* atomic) {
  while (!GfxLinkIsEmpty(&atomic->m_WorldSectors))
    SectorFreeAtomicLink(AtomicLinkFromAtomic(atomic->m_WorldSectors.m_pNext));
}

void GfxWorldSectorFreeAtomicLinks(GfxWorldSector* sector) {
  while (!GfxLinkIsEmpty(&sector->m_AtomicLinks))
    SectorFreeAtomicLink(AtomicLinkFromSector(sector->m_AtomicLinks.m_pNext));
}

GfxAtomic* GfxAtomicRelinkSectors(GfxAtomic* atomic, GfxWorld* world) {
  // The old links go even when the world is null, so a null world simply unlinks the atomic.
  GfxAtomicFreeSectorLinks(atomic);
  if (world == nullptr) return atomic;
  const GfxSphere* sphere = GfxAtomicGetWorldBoundingSphere(atomic);
  const GfxV3d& c = sphere->m_Center;
  const float r = sphere->m_fRadius;
  // The larger corner comes first: centre (1, 2, 3) with radius 2 gives {3, 4, 5} and {-1, 0, 1}.
  const GfxBBox box{{c.x + r, c.y + r, c.z + r}, {c.x - r, c.y - r, c.z - r}};
  GfxWorldSectorForLeavesInBox(world->m_pRootSector, &box, SectorLinkAtomic, atomic);
  return atomic;
}

std::int32_t GfxWorldSectorCountAtomics(const GfxWorldSector* sector) {
  return SectorCountLinks(&sector->m_AtomicLinks);
}

float GfxWorldPlaneAxisValue(const GfxWorldPlaneSector* plane, const GfxBBoxPoint& point) {
  switch (plane->m_i32Kind) {
    case 0:
      return point.x;
    case 4:
      return point.y;
    default:
      return point.z;
  }
}

bool GfxWorldSectorForLeavesInBox(GfxWorldSector* root, const GfxBBox* box, GfxWorldLeafCallback callback,
                                  void* data) {
  // A world with a single sector has a leaf as its root. The kind can be read before the cast
  // because it is the first word of both types.
  if (root->m_i32Kind == kGfxSectorLeaf) return callback(root, data);
  const auto* plane = reinterpret_cast<const GfxWorldPlaneSector*>(root);
  // The two extents may overlap, so a box can go down both sides. With left extent 5 and right
  // extent 4, a box from 3 to 6 visits left (3 < 5) and then right (6 > 4), while one from 5 to 6
  // goes right only, as touching an extent is not enough.
  if (GfxWorldPlaneAxisValue(plane, box->m_Inf) < plane->m_fLeftExtent &&
      !GfxWorldSectorForLeavesInBox(plane->m_pLeft, box, callback, data))
    return false;
  if (GfxWorldPlaneAxisValue(plane, box->m_Sup) > plane->m_fRightExtent &&
      !GfxWorldSectorForLeavesInBox(plane->m_pRight, box, callback, data))
    return false;
  return true;
}

void GfxLightFreeSectorLinks(GfxLight* light) {
  while (!GfxLinkIsEmpty(&light->m_WorldSectors)) SectorFreeLink(SectorLinkFromLight(light->m_WorldSectors.m_pNext));
}

void GfxWorldSectorFreeLightLinks(GfxWorldSector* sector) {
  while (!GfxLinkIsEmpty(&sector->m_LightLinks)) SectorFreeLink(SectorLinkFromSector(sector->m_LightLinks.m_pNext));
}

GfxLight* GfxLightRelinkSectors(GfxLight* light) {
  GfxLightFreeSectorLinks(light);
  GfxWorld* world = light->m_pWorld;
  // Without a world there is no tree to walk, and without a frame no position, so such a light
  // stays unlinked.
  if (world == nullptr || GfxLightGetFrame(light) == nullptr) return light;
  const GfxV3d& position = GfxFrameGetWorldMatrix(GfxLightGetFrame(light))->pos;
  const float radius = light->m_fRadius;
  const GfxBBox box{{position.x + radius, position.y + radius, position.z + radius},
                    {position.x - radius, position.y - radius, position.z - radius}};
  GfxWorldSectorForLeavesInBox(world->m_pRootSector, &box, SectorLinkLight, light);
  return light;
}

std::int32_t GfxWorldSectorCountLights(const GfxWorldSector* sector) {
  return SectorCountLinks(&sector->m_LightLinks);
}
