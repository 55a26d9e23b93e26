/*
 * Reads a team of instanced players from a level stream, ties each player to a clone node and
 * draws the whole team with one call. Loading fills the clone array, reads the team dictionary and
 * then the team, and hangs each player's frame under its clone's frame, so the player follows the
 * node. Clone i, player i, holder i and sphere i belong together by index. During updates a frame
 * stamp on each player decides whether it is active, and one visible player is enough to queue the
 * manager for its pass. Releasing undoes the frame links and the bindings before the team is
 * destroyed. The two colour functions find materials by texture pointer and change them per
 * player.
 */
#include "render/clone_manager.h"

#include <cstring>

#include "core/runtime/memory.h"
#include "core/game/saving_manager.h"
#include "core/io/stream.h"
#include "gfx/core/chunk.h"
#include "gfx/core/d3d9/render_state.h"
#include "gfx/core/frame.h"
#include "gfx/world/anim.h"
#include "gfx/world/atomic.h"
#include "gfx/world/geometry.h"
#include "gfx/world/hanim.h"
#include "gfx/world/material.h"
#include "gfx/world/team.h"
#include "platform/os/log.h"
#include "render/anim_node.h"
#include "render/render_managers.h"
#include "render/render_pass.h"
#include "render/renderer.h"

namespace {

constexpr const char* kCloneLog = "clones";
// Team draw steps 2, 4 and 8: visibility, shadow, draw.
constexpr std::uint32_t kCloneDrawSteps = kGfxTeamRenderVisibility | kGfxTeamRenderShadow | kGfxTeamRenderDraw;
constexpr std::uint32_t kTeamCullNone = 1;

// The lights handed to the team: the light manager's array and ambient light
// (none without a light manager).
GfxLight* const kNoLights[1] = {nullptr};

// Rigid and animated clones keep their binding in unrelated classes, so the kind is tested before
// the cast. A null node or a node of another kind gives null, which callers treat as unbound.
CloneBinding* BindingOf(CNode* node) {
  if (!node) return nullptr;
  if (node->IsKindOf(CClone::kTypeId)) return const_cast<CloneBinding*>(&static_cast<CClone*>(node)->GetBinding());
  if (node->IsKindOf(CAnimatedClone::kTypeId))
    return const_cast<CloneBinding*>(&static_cast<CAnimatedClone*>(node)->GetBinding());
  return nullptr;
}

// The atomic an element of the player's slot draws with; null for an empty slot.
GfxAtomic* SlotAtomic(const GfxTeam* team, const GfxTeamPlayer* player, std::uint32_t slot) {
  const std::int32_t element = GfxTeamPlayerGetElement(player, slot);
  if (element < 0 || !team->m_pDictionary) return nullptr;
  return GfxTeamDictionaryGetAtomic(team->m_pDictionary, static_cast<std::uint32_t>(element));
}

}  // namespace

// Frees only the two arrays, not the nodes or frames they point to. m_u32Capacity is left alone,
// and Load uses it as the minimum size of the next arrays.
void CCloneManager::FreeClones() {
  if (m_ppClones) FreeMemory(m_ppClones);
  if (m_ppHolders) FreeMemory(m_ppHolders);
  m_ppClones = nullptr;
  m_ppHolders = nullptr;
  m_u32Count = 0;
  m_u32CloneCount = 0;
}

// The loop needs both arrays and the team's players, so FreeClones comes last. It also runs when
// there is no team, because Load can succeed with clones alone.
void CCloneManager::ReleaseData() {
  CKRenderable::ReleaseData();
  if (m_pTeam) {
    GfxTeamLock(m_pTeam, kGfxTeamLockAll);
    for (std::uint32_t i = 0; i < m_u32Count; ++i) {
      GfxFrame* holder = m_ppHolders[i];
      // A null holder marks a player that Bind refused; none of its links were made, so there is
      // nothing to undo.
      if (!holder) continue;
      m_ppHolders[i] = nullptr;
      GfxTeamPlayer* player = GfxTeamGetPlayer(m_pTeam, i);
      // The clone is unbound only if it still refers to this very player; a binding to another
      // player is left untouched.
      if (CloneBinding* binding = BindingOf(m_ppClones[i]);
          binding && binding->m_pTeamPlayer == player) {
        // The clone forgets the player and its sphere block before they go.
        if (m_ppClones[i]->IsKindOf(CAnimatedClone::kTypeId))
          static_cast<CAnimatedClone*>(m_ppClones[i])->Bind(nullptr, nullptr, nullptr);
        else
          static_cast<CClone*>(m_ppClones[i])->Bind(nullptr, nullptr);
      }
      // The frame is fetched before the holder is touched, because both branches below still need
      // it. A hierarchy on the frame marks the skinned case, the same test Bind used to choose the
      // holder.
      GfxFrame* frame = player ? GfxTeamPlayerGetFrame(player) : nullptr;
      CKUpdateAndExtractLock lock;
      if (frame && GfxFrameGetAnimHierarchy(frame)) {
        GfxAnimHierarchy* hierarchy = GfxFrameGetAnimHierarchy(frame);
        if (hierarchy->m_pInterpolator) hierarchy->m_pInterpolator->m_pCurrentAnim = nullptr;
        // The team frees its player's whole frame tree: it leaves the scene first.
        if (GfxFrameGetParent(holder)) GfxFrameRemoveChild(holder);
        // Once removed from its parent, the holder becomes the root of its own tree, so its frames
        // no longer refer to the clone's root.
        SGSetFrameRoot(holder, holder);
        GfxTeamPlayerSetFrame(player, nullptr);
      } else {
        // The holder made at binding; the player's frame becomes a root again.
        GfxFrameDestroy(holder);
        if (frame) SGSetFrameRoot(frame, frame);
      }
    }
    // The dictionary came from Load and is destroyed here too. It is taken off the team first, so
    // the team never points at a destroyed dictionary.
    GfxTeamDictionary* dictionary = GfxTeamGetDictionary(m_pTeam);
    GfxTeamSetDictionary(m_pTeam, nullptr);
    if (dictionary) GfxTeamDictionaryDestroy(dictionary);
    GfxTeamDestroy(m_pTeam);
    m_pTeam = nullptr;
  }
  FreeClones();
  m_bQueued = false;
}

// Only the level mode does anything. The manager passes the reset on to its clones, skipping
// entries that are null.
std::int32_t CCloneManager::Reset(std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  RegisterObjectForSave(this);
  for (std::uint32_t i = 0; i < m_u32Count; ++i)
    if (m_ppClones[i]) m_ppClones[i]->Reset(kModeLevel);
  return 1;
}

// Needs a loaded team and an index below both the clone count and the player count. On false the
// holder entry stays null, which is how ReleaseData recognises an unbound player.
bool CCloneManager::Bind(std::uint32_t index) {
  GfxTeamPlayer* player = GfxTeamGetPlayer(m_pTeam, index);
  CNode* clone = m_ppClones[index];
  GfxFrame* frame = GfxTeamPlayerGetFrame(player);
  GfxAnimHierarchy* hierarchy = frame ? GfxFrameGetAnimHierarchy(frame) : nullptr;
  if (!clone || !clone->GetFrame() || !frame) {
    PC_LOG(Warn, kCloneLog, "clone manager: player %u has no clone or no frame, unbound", index);
    return false;
  }
  CKUpdateAndExtractLock lock;
  if (hierarchy) {
    if (!clone->IsKindOf(CAnimatedClone::kTypeId)) {
      PC_LOG(Warn, kCloneLog, "clone manager: skinned player %u needs an animated clone, unbound", index);
      return false;
    }
    static_cast<CAnimatedClone*>(clone)->Bind(GfxTeamPlayerGetBoundingSphere(player), player, hierarchy);
    // A skinned player may have a frame above the one carrying the hierarchy. That parent is
    // attached if it exists, otherwise the frame itself, and the same frame is kept as holder so
    // release can detach it.
    GfxFrame* top = GfxFrameGetParent(frame) ? GfxFrameGetParent(frame) : frame;
    GfxFrameAddChild(clone->GetFrame(), top);
    m_ppHolders[index] = top;
    return true;
  }
  if (!clone->IsKindOf(CClone::kTypeId)) {
    PC_LOG(Warn, kCloneLog, "clone manager: rigid player %u needs a clone, unbound", index);
    return false;
  }
  // A rigid player gets an extra frame, giving the order clone frame, holder, player frame. It is
  // created before the clone is bound, so a failed creation leaves nothing to undo.
  GfxFrame* holder = GfxFrameCreate();
  if (!holder) return false;
  static_cast<CClone*>(clone)->Bind(GfxTeamPlayerGetBoundingSphere(player), player);
  GfxFrameAddChild(holder, frame);
  GfxFrameAddChild(clone->GetFrame(), holder);
  m_ppHolders[index] = holder;
  return true;
}

// Answers 0 when the data is cut off or memory runs out, but 1 when the dictionary or team is
// absent: the clones then stay loaded and Update and Draw return at once. Existing data is
// released first, so an object can be loaded again.
std::int32_t CCloneManager::Load(CKStream* stream, std::uint32_t mode) {
  (void)mode;
  ReleaseData();
  LoadBase(stream, kModeLevel);
  std::uint32_t count = 0;
  if (!stream->ReadCount(&count, sizeof(KwnObjectRef))) {
    PC_LOG(Warn, kCloneLog, "clone manager: bad clone count (offset %d)", stream->Tell());
    return 0;
  }
  // An empty manager ends here, before the extra bytes and the light set are read.
  if (count == 0) return 1;
  if (stream->Read(m_au8Extra, sizeof(m_au8Extra)) != static_cast<std::int32_t>(sizeof(m_au8Extra))) return 0;
  // The light set is named again; this one holds.
  stream->ReadObjectRef(&m_pLightSet);
  // The arrays never shrink below an earlier capacity: after a load of 8 clones, a load of 3 still
  // allocates 8 entries and uses the first 3.
  const std::uint32_t capacity = count > m_u32Capacity ? count : m_u32Capacity;
  m_ppClones = static_cast<CNode**>(AllocMemory(sizeof(CNode*) * capacity));
  m_ppHolders = static_cast<GfxFrame**>(AllocMemory(sizeof(GfxFrame*) * capacity));
  if (!m_ppClones || !m_ppHolders) {
    FreeClones();
    return 0;
  }
  m_u32Capacity = capacity;
  for (std::uint32_t i = 0; i < capacity; ++i) {
    m_ppClones[i] = nullptr;
    m_ppHolders[i] = nullptr;
  }
  for (std::uint32_t i = 0; i < count; ++i) {
    CKBase* node = nullptr;
    if (stream->ReadObjectRef(&node, CNode::kTypeId) < 4) {
      FreeClones();
      return 0;
    }
    // A null reference keeps its place, so later clones still match their players and spheres;
    // Bind refuses that index.
    m_ppClones[i] = static_cast<CNode*>(node);
  }
  m_u32Count = count;
  m_u32CloneCount = count;

  GfxStream* gfx = stream->GetGfxStream();
  std::uint32_t size = 0;
  GfxTeamDictionary* dictionary = nullptr;
  if (gfx && GfxStreamFindChunk(gfx, kGfxChunkTeamDictionary, &size, nullptr))
    dictionary = GfxTeamDictionaryStreamRead(gfx);
  if (!dictionary) {
    PC_LOG(Warn, kCloneLog, "clone manager: no team dictionary, no team (offset %d)", stream->Tell());
    return 1;
  }
  if (gfx && GfxStreamFindChunk(gfx, kGfxChunkTeam, &size, nullptr)) m_pTeam = GfxTeamStreamRead(gfx, dictionary);
  if (!m_pTeam) {
    PC_LOG(Warn, kCloneLog, "clone manager: no team chunk, no team (offset %d)", stream->Tell());
    // No team has taken the dictionary over yet, so it must be destroyed here.
    GfxTeamDictionaryDestroy(dictionary);
    return 1;
  }

  const std::uint32_t players = GfxTeamGetPlayerCount(m_pTeam);
  if (players < count)
    PC_LOG(Warn, kCloneLog, "clone manager: %u clones for %u players, the rest stay unbound", count, players);
  // With 5 clones and 3 players, indices 0 to 2 are bound and the spheres of 3 and 4 are only
  // skipped.
  const std::uint32_t bound = count < players ? count : players;
  for (std::uint32_t i = 0; i < bound; ++i) {
    GfxTeamPlayer* player = GfxTeamGetPlayer(m_pTeam, i);
    // Players start inactive with a cleared stamp; Update switches them on.
    GfxTeamPlayerSetActive(player, 0);
    player->m_u32User = 0;
    float* sphere = GfxTeamPlayerGetBoundingSphere(player);
    // The sphere is read straight into the player's own storage, before Bind hands that same block
    // to the clone. A short read calls ReleaseData rather than FreeClones, because earlier players
    // may already be linked to their clones.
    if (stream->Read(sphere, 4 * sizeof(float)) != static_cast<std::int32_t>(4 * sizeof(float))) {
      PC_LOG(Warn, kCloneLog, "clone manager: sphere of player %u cut off (offset %d)", i, stream->Tell());
      ReleaseData();
      return 0;
    }
    Bind(i);
  }
  // Spheres of clones beyond the team's players are passed over.
  for (std::uint32_t i = bound; i < count; ++i) {
    float unused[4];
    if (stream->Read(unused, sizeof(unused)) != static_cast<std::int32_t>(sizeof(unused))) break;
  }
  const CLightManager* lights = GetRenderer() ? GetRenderer()->GetLightManager() : nullptr;
  GfxTeamSetLights(m_pTeam, lights ? lights->m_apDirectionalLights : kNoLights,
                   lights ? lights->GetAmbientLight() : nullptr);
  // The last two words are overwritten on each load, whatever they held before.
  m_au32TeamSettings[kCloneManagerSettingsWords - 2] = 0;
  m_au32TeamSettings[kCloneManagerSettingsWords - 1] = 5;
  GfxTeamSetSettings(m_pTeam, m_au32TeamSettings);
  // The team is unlocked only after its players, lights and settings are in place.
  GfxTeamUnlock(m_pTeam);
  return 1;
}

void CCloneManager::Update(CRenderPass** passes, CKClock* clock, GfxCamera* camera, std::uint32_t distanceCull,
                           float distanceSq) {
  (void)clock; (void)camera; (void)distanceCull; (void)distanceSq;
  m_bQueued = false;
  if (!m_pTeam) return;
  const std::uint32_t stamp = GetRenderFrameStamp();
  bool visible = false;
  GfxTeamLock(m_pTeam, kGfxTeamLockPlayers);
  const std::uint32_t players = GfxTeamGetPlayerCount(m_pTeam);
  for (std::uint32_t i = 0; i < players; ++i) {
    GfxTeamPlayer* player = GfxTeamGetPlayer(m_pTeam, i);
    const bool on = (player->m_u32Flags & kGfxTeamPlayerActive) != 0;
    // With stamp 120, a player marked 120 is on and counts as visible, while an active one marked
    // 119 is switched off. SetActive is called only when the state really changes.
    if (player->m_u32User == stamp) {
      if (!on) GfxTeamPlayerSetActive(player, 1);
      visible = true;
    } else if (on) {
      GfxTeamPlayerSetActive(player, 0);
      player->m_u32User = 0;  // a stale stamp never switches it on again
    }
  }
  GfxTeamUnlock(m_pTeam);
  // The manager is added once for the whole team, however many players are visible. Without that
  // pass, m_bQueued stays false.
  if (visible && passes && passes[kCloneManagerPass]) {
    passes[kCloneManagerPass]->Add(this);
    m_bQueued = true;
  }
}

void CCloneManager::Draw(CKClock* clock) {
  (void)clock;
  if (!m_pTeam) return;
  CRenderer* renderer = GetRenderer();
  // The cull mode is changed for the team only; the push and pop give later draws their former
  // states back.
  if (renderer) renderer->PushRenderStates();
  RenderPassSetState(kGfxRenderStateCullMode, kTeamCullNone);
  GfxTeamRender(m_pTeam, kCloneDrawSteps);
  if (renderer) renderer->PopRenderStates();
}

void CCloneManager::GetBlendSettings(std::uint8_t* translucent, std::uint8_t* alpha, std::uint8_t* alphaTest,
                                     std::uint32_t* blendMode) {
  *translucent = 0;
  *alpha = 255;
  *alphaTest = 1;
  *blendMode = 1;
}

// Without a renderer the answer is true; only the renderer's skip flag turns the manager off.
bool CCloneManager::IsEnabled() {
  const CRenderer* renderer = GetRenderer();
  return !(renderer && (renderer->m_u32Flags & CRenderer::kSkip3D));
}

// Visits each player, slot and material without stopping at the first match, and answers whether
// any material uses the texture. The white is set per player, so the shared material itself is not
// recoloured.
bool CCloneManager::ResetMaterialColour(GfxTexture* key) {
  if (!key || !m_pTeam) return false;
  static const GfxRGBA kWhite = {0xFF, 0xFF, 0xFF, 0xFF};
  bool matched = false;
  const std::uint32_t slots = GfxTeamGetElementCount(m_pTeam);
  for (std::uint32_t p = GfxTeamGetPlayerCount(m_pTeam); p-- > 0;) {
    GfxTeamPlayer* player = GfxTeamGetPlayer(m_pTeam, p);
    for (std::uint32_t slot = 0; slot < slots; ++slot) {
      GfxAtomic* atomic = SlotAtomic(m_pTeam, player, slot);
      GfxGeometry* geometry = atomic ? atomic->m_pGeometry : nullptr;
      if (!geometry) continue;
      const GfxMaterialList& list = geometry->m_MatList;
      for (std::int32_t m = list.m_i32NumMaterials; m-- > 0;) {
        GfxMaterial* material = list.m_ppMaterials[m];
        if (material && material->m_pTexture == key) {
          GfxTeamMaterialSetPlayerColour(material, player, &kWhite);
          matched = true;
        }
      }
    }
  }
  return matched;
}

// Colours a single match for one clone and stops. Materials are searched from last to first within
// a slot, so if 1 and 4 both use the texture, only 4 changes. An unbound clone is ignored.
void CCloneManager::SetCloneMaterialColour(CNode* clone, GfxTexture* key, const GfxRGBA* colour) {
  const CloneBinding* binding = BindingOf(clone);
  GfxTeamPlayer* player = binding ? binding->m_pTeamPlayer : nullptr;
  if (!player || !m_pTeam) return;
  const std::uint32_t slots = GfxTeamGetElementCount(m_pTeam);
  for (std::uint32_t slot = 0; slot < slots; ++slot) {
    GfxAtomic* atomic = SlotAtomic(m_pTeam, player, slot);
    GfxGeometry* geometry = atomic ? atomic->m_pGeometry : nullptr;
    if (!geometry) continue;
    const GfxMaterialList& list = geometry->m_MatList;
    for (std::int32_t m = list.m_i32NumMaterials; m-- > 0;) {
      GfxMaterial* material = list.m_ppMaterials[m];
      if (material && material->m_pTexture == key) {
        GfxTeamMaterialSetPlayerColour(material, player, colour);
        return;
      }
    }
  }
}
