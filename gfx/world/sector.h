#pragma once
// Links between world sectors and the local lights that reach them. A link
// record sits in two lists at once: the sector's light-link list (appended)
// and the light's sector list (at the front). Rendering thread only.

#include <cstdint>

#include "gfx/core/link.h"

struct GfxLight;
struct GfxWorldSector;

inline constexpr std::uint32_t kGfxSectorLinkHint = 0x30507;

struct GfxLightSectorLink {
  GfxLink m_InSector;  // in the sector's light-link list
  GfxLight* m_pLight;
  GfxLink m_InLight;   // in the light's sector list
  GfxWorldSector* m_pSector;
};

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
