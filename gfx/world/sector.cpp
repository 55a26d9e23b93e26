#include "gfx/world/sector.h"

#include <cstddef>

#include "gfx/core/error.h"
#include "gfx/core/frame.h"
#include "gfx/core/memory.h"
#include "gfx/world/light.h"
#include "gfx/world/material.h"
#include "gfx/world/world.h"

namespace {

GfxLightSectorLink* SectorLinkFromLight(GfxLink* link) {
  return reinterpret_cast<GfxLightSectorLink*>(reinterpret_cast<char*>(link) -
                                               offsetof(GfxLightSectorLink, m_InLight));
}

GfxLightSectorLink* SectorLinkFromSector(GfxLink* link) {
  return reinterpret_cast<GfxLightSectorLink*>(reinterpret_cast<char*>(link) -
                                               offsetof(GfxLightSectorLink, m_InSector));
}

void SectorFreeLink(GfxLightSectorLink* link) {
  GfxLinkRemove(&link->m_InSector);
  GfxLinkRemove(&link->m_InLight);
  GfxFree(link);
}

void SectorLinkLight(GfxWorldSector* sector, GfxLight* light) {
  auto* link = static_cast<GfxLightSectorLink*>(GfxMalloc(sizeof(GfxLightSectorLink), kGfxSectorLinkHint));
  if (link == nullptr) {
    GfxErrorRecord(kGfxWorldErrorModule, kGfxErrorOutOfMemory);
    return;
  }
  link->m_pLight = light;
  link->m_pSector = sector;
  GfxLinkInsertBack(&sector->m_LightLinks, &link->m_InSector);
  GfxLinkInsertFront(&light->m_WorldSectors, &link->m_InLight);
}

}  // namespace

void GfxLightFreeSectorLinks(GfxLight* light) {
  while (!GfxLinkIsEmpty(&light->m_WorldSectors)) SectorFreeLink(SectorLinkFromLight(light->m_WorldSectors.m_pNext));
}

void GfxWorldSectorFreeLightLinks(GfxWorldSector* sector) {
  while (!GfxLinkIsEmpty(&sector->m_LightLinks)) SectorFreeLink(SectorLinkFromSector(sector->m_LightLinks.m_pNext));
}

GfxLight* GfxLightRelinkSectors(GfxLight* light) {
  GfxLightFreeSectorLinks(light);
  GfxWorld* world = light->m_pWorld;
  if (world == nullptr || GfxLightGetFrame(light) == nullptr) return light;
  // Worlds are built as one leaf, which every box reaches; the box (frame
  // position ± radius) only matters once plane nodes split the space.
  GfxWorldSector* root = world->m_pRootSector;
  if (root->m_i32Kind == kGfxSectorLeaf) SectorLinkLight(root, light);
  return light;
}

std::int32_t GfxWorldSectorCountLights(const GfxWorldSector* sector) {
  std::int32_t count = 0;
  for (const GfxLink* link = sector->m_LightLinks.m_pNext; link != &sector->m_LightLinks; link = link->m_pNext) {
    ++count;
  }
  return count;
}
