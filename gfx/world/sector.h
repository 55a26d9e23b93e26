#pragma once
// Links between world sectors and the local lights that reach them. A link
// record sits in two lists at once: the sector's light-link list (appended)
// and the light's sector list (at the front). Rendering thread only.

#include <cstddef>
#include <cstdint>

#include "gfx/core/bbox.h"
#include "gfx/core/link.h"

struct GfxAtomic;
struct GfxLight;
struct GfxWorld;
struct GfxWorldSector;

// A plane node of a sector tree. Its kind (0, 4 or 8) names the axis it
// splits on (x, y or z); a leaf's kind is kGfxSectorLeaf. The left child
// holds what lies below the plane value and reaches up to the left extent;
// the right child starts at the right extent. Both children are a node or a
// leaf, told apart by their first word.
struct GfxWorldPlaneSector {
  std::int32_t m_i32Kind;
  float m_fValue;
  GfxWorldSector* m_pLeft;
  GfxWorldSector* m_pRight;
  float m_fLeftExtent;
  float m_fRightExtent;
};

// The coordinate of the point on a plane node's axis.
float GfxWorldPlaneAxisValue(const GfxWorldPlaneSector* plane, const GfxBBoxPoint& point);

// Visits every leaf the box reaches, left before right; a node sends the
// walk left when the box's minimum is below its left extent and right when
// the box's maximum is above its right extent. The walk ends when the
// callback answers false; the answer is then false.
using GfxWorldLeafCallback = bool (*)(GfxWorldSector* leaf, void* data);
bool GfxWorldSectorForLeavesInBox(GfxWorldSector* root, const GfxBBox* box, GfxWorldLeafCallback callback,
                                  void* data);

inline constexpr std::uint32_t kGfxSectorLinkHint = 0x30507;

struct GfxLightSectorLink {
  GfxLink m_InSector;  // in the sector's light-link list
  GfxLight* m_pLight;
  GfxLink m_InLight;   // in the light's sector list
  GfxWorldSector* m_pSector;
};

// The same record joining a sector and an atomic (in the sector's
// atomic-link list and the atomic's sector list).
struct GfxAtomicSectorLink {
  GfxLink m_InSector;
  GfxAtomic* m_pAtomic;
  GfxLink m_InAtomic;
  GfxWorldSector* m_pSector;
};

// The world-object module's link pools (atomic links 256 a block, light
// links 32 a block), made at its open; the close takes every link still made
// out of its lists, then frees the pools. Without them links come from the
// heap.
bool GfxWorldObjectModuleOpen();
void GfxWorldObjectModuleClose();

// The sector of a link in an atomic's sector list.
inline GfxWorldSector* GfxAtomicSectorLinkGetSector(GfxLink* inAtomic) {
  return reinterpret_cast<GfxAtomicSectorLink*>(reinterpret_cast<char*>(inAtomic) -
                                                offsetof(GfxAtomicSectorLink, m_InAtomic))
      ->m_pSector;
}

// Frees every sector link of the atomic.
void GfxAtomicFreeSectorLinks(GfxAtomic* atomic);
// Frees every atomic link of the sector.
void GfxWorldSectorFreeAtomicLinks(GfxWorldSector* sector);
// Drops the atomic's links and links it to every leaf of the world that the
// box round its world bounding sphere reaches. A link that cannot be
// allocated ends the walk with the links made ({2, 0x80000013}). Answers the
// atomic.
GfxAtomic* GfxAtomicRelinkSectors(GfxAtomic* atomic, GfxWorld* world);
// Number of atomics linked to the sector.
std::int32_t GfxWorldSectorCountAtomics(const GfxWorldSector* sector);

// Frees every sector link of the light.
void GfxLightFreeSectorLinks(GfxLight* light);
// Frees every light link of the sector.
void GfxWorldSectorFreeLightLinks(GfxWorldSector* sector);
// Drops the light's links and links it to every leaf its box (position ±
// radius from the frame's world matrix) reaches. A link that cannot be
// allocated is left out, with {2, 0x80000013} recorded. Answers the light.
GfxLight* GfxLightRelinkSectors(GfxLight* light);
// Number of lights linked to the sector.
std::int32_t GfxWorldSectorCountLights(const GfxWorldSector* sector);
