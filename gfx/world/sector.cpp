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

// A link that cannot be allocated ends the walk with the links made.
bool SectorLinkLight(GfxWorldSector* sector, void* data) {
  auto* light = static_cast<GfxLight*>(data);
  auto* link = static_cast<GfxLightSectorLink*>(GfxMalloc(sizeof(GfxLightSectorLink), kGfxSectorLinkHint));
  if (link == nullptr) {
    GfxErrorRecord(kGfxWorldErrorModule, kGfxErrorOutOfMemory);
    return false;
  }
  link->m_pLight = light;
  link->m_pSector = sector;
  GfxLinkInsertBack(&sector->m_LightLinks, &link->m_InSector);
  GfxLinkInsertFront(&light->m_WorldSectors, &link->m_InLight);
  return true;
}

}  // namespace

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
  if (root->m_i32Kind == kGfxSectorLeaf) return callback(root, data);
  const auto* plane = reinterpret_cast<const GfxWorldPlaneSector*>(root);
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
  if (world == nullptr || GfxLightGetFrame(light) == nullptr) return light;
  const GfxV3d& position = GfxFrameGetWorldMatrix(GfxLightGetFrame(light))->pos;
  const float radius = light->m_fRadius;
  const GfxBBox box{{position.x + radius, position.y + radius, position.z + radius},
                    {position.x - radius, position.y - radius, position.z - radius}};
  GfxWorldSectorForLeavesInBox(world->m_pRootSector, &box, SectorLinkLight, light);
  return light;
}

std::int32_t GfxWorldSectorCountLights(const GfxWorldSector* sector) {
  std::int32_t count = 0;
  for (const GfxLink* link = sector->m_LightLinks.m_pNext; link != &sector->m_LightLinks; link = link->m_pNext) {
    ++count;
  }
  return count;
}
