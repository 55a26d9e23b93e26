// The crowd's colours and phases, given once to each team the renderer's
// clone manager binds.
#include "game/flow/sample_crowd.h"

#include <cstdint>

#include "core/objects/yellow_pages.h"
#include "gfx/world/atomic.h"
#include "gfx/world/geometry.h"
#include "gfx/world/team.h"
#include "platform/os/log.h"
#include "render/anim_node.h"
#include "render/clone_manager.h"
#include "render/graphic.h"
#include "render/renderer.h"

namespace {

constexpr float kCrowdPhase = 0.17f;         // seconds of sway between one player and the next
constexpr std::uint32_t kCrowdBodySlot = 0;  // the body's element slot

// The team and dictionary prepared last; a later level's may be made at the
// same addresses, so the renderable's release forgets them.
const GfxTeam* g_pCrowdTeamSeen = nullptr;
const GfxTeamDictionary* g_pCrowdDictionarySeen = nullptr;

// Player p's colour: hues around the wheel, shifting by two a row of six,
// every other row lighter.
GfxRGBA CrowdColour(std::uint32_t p) {
  static constexpr GfxRGBA kHues[6] = {{220, 60, 50, 255},  {240, 170, 40, 255}, {90, 190, 70, 255},
                                       {50, 160, 200, 255}, {90, 90, 220, 255},  {200, 80, 190, 255}};
  GfxRGBA colour = kHues[(p + 2 * (p / 6)) % 6];
  if ((p / 6) % 2 == 1) {
    colour.m_u8Red = static_cast<std::uint8_t>((colour.m_u8Red + 255) / 2);
    colour.m_u8Green = static_cast<std::uint8_t>((colour.m_u8Green + 255) / 2);
    colour.m_u8Blue = static_cast<std::uint8_t>((colour.m_u8Blue + 255) / 2);
  }
  return colour;
}

void PrepareCrowd(const CCloneManager* manager, GfxTeam* team) {
  const GfxTeamDictionary* dictionary = GfxTeamGetDictionary(team);
  for (std::uint32_t p = 0; p < GfxTeamGetPlayerCount(team); ++p) {
    CNode* clone = manager->GetClone(p);
    if (manager->IsBound(p) && clone->IsKindOf(CAnimatedClone::kTypeId))
      static_cast<CAnimatedClone*>(clone)->SetAnimationTime(kCrowdPhase * static_cast<float>(p));
    GfxTeamPlayer* player = GfxTeamGetPlayer(team, p);
    const std::int32_t element = GfxTeamPlayerGetElement(player, kCrowdBodySlot);
    if (element < 0 || dictionary == nullptr) continue;
    const GfxRGBA colour = CrowdColour(p);
    for (GfxAtomic* atomic : dictionary->m_pElements[element].m_apAtomics) {
      GfxGeometry* geometry = atomic != nullptr ? atomic->m_pGeometry : nullptr;
      if (geometry == nullptr || geometry->m_MatList.m_i32NumMaterials == 0) continue;
      if (GfxTeamMaterialSetPlayerColour(geometry->m_MatList.m_ppMaterials[0], player, &colour) == nullptr)
        PC_LOG(Warn, "graphics", "crowd player %u keeps its material colour", p);
    }
  }
}

}  // namespace

void SampleCrowdReset() {
  g_pCrowdTeamSeen = nullptr;
  g_pCrowdDictionarySeen = nullptr;
}

void SampleCrowdTick() {
  const CKGraphic* graphic = g_pYellowPages != nullptr ? g_pYellowPages->m_pGraphic : nullptr;
  const CRenderer* renderer = graphic != nullptr ? graphic->GetRenderer() : nullptr;
  const CCloneManager* manager = renderer != nullptr ? renderer->GetCloneManager() : nullptr;
  GfxTeam* team = manager != nullptr ? manager->GetTeam() : nullptr;
  const GfxTeamDictionary* dictionary = team != nullptr ? GfxTeamGetDictionary(team) : nullptr;
  if (team == g_pCrowdTeamSeen && dictionary == g_pCrowdDictionarySeen) return;
  g_pCrowdTeamSeen = team;
  g_pCrowdDictionarySeen = dictionary;
  if (team != nullptr) PrepareCrowd(manager, team);
}
