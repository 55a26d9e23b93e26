// The game layer's hero team: one or two players, the competition team, the
// twister's icons and claims, bonuses and the value query 0x2666.
#include <cmath>

#include "audio/sound_listener.h"
#include "core/objects/app_shell.h"
#include "core/objects/game_loop.h"
#include "fx/fx_service.h"
#include "fx/fx_node.h"
#include "fx/input_icon.h"
#include "game/flow/zq_game_manager.h"
#include "game/hero/grp_hero.h"
#include "game/hero/hero_env.h"
#include "game/hero/hero_internal.h"
#include "game/hero/hero_flags.h"
#include "game/hero/hk_zq_hero.h"
#include "game/hero/twister.h"
#include "game/mechanisms/bar.h"
#include "game/mechanisms/bonus_data.h"
#include "game/mechanisms/srv_bonus.h"
#include "game/mechanisms/meca_group.h"
#include "input_logic/input_block.h"
#include "input_logic/srv_input.h"
#include "platform/os/log.h"
#include "render/sg_hierarchy.h"

namespace {

// Checks the runtime type before the cast, so one null result covers both a missing manager and a
// manager of another kind, and callers test a single pointer.
CKZqGameManager* ZqManager() {
  IKCommonGameManager* manager = HeroGameManager();
  return manager && manager->IsKindOf(CKZqGameManager::kTypeId) ? static_cast<CKZqGameManager*>(manager) : nullptr;
}

using heroimpl::MovableOf;

CKInputBlock* InputBlockOf(CKBase* object) {
  return object && object->IsKindOf(CKInputBlock::kTypeId) ? static_cast<CKInputBlock*>(object) : nullptr;
}

// Only the disabled bit of word 3 changes; the hero's other flags in that word are kept.
void SetHeroDisabled(CKHkHero* hero, bool disabled) {
  hero->W(3) = disabled ? (hero->W(3) | heroflag::kW3Disabled) : (hero->W(3) & ~heroflag::kW3Disabled);
}

}  // namespace

// ---------------------------------------------------------------- what the team reads of its heroes

std::uint8_t CKGrpZqHero::ActionPhaseOf(const CKHkHero* hero) const { return hero ? hero->m_actionCode : 0; }

// The kind test has to come before the cast, since the team may hold heroes that are not
// CKHkZqHero. The const_cast is there because CanTwister is not a const method. A null hero counts
// as not ready.
bool CKGrpZqHero::IsTwisterReady(const CKHkHero* hero) const {
  return hero && hero->IsKindOf(CKHkZqHero::kTypeId) && const_cast<CKHkZqHero*>(static_cast<const CKHkZqHero*>(hero))->CanTwister(true);
}

void CKGrpZqHero::GiveHeroPointerMarker(CKHkHero* hero, std::uint32_t markerValue, const float* position) {
  // A competitor's pointer marker is its aim marker: a marker value shows it, 0 hides it, and
  // either way it stands at the player's stored pointer position.
  if (hero == nullptr || !hero->IsKindOf(CKHkZqHero::kTypeId)) return;
  static_cast<CKHkZqHero*>(hero)->UpdateAimMarker(markerValue != 0, position);
}

// Takes the test as a member function pointer, so the same pairing rule serves the ready check and
// the twister phase check. Both heroes are checked for null before either test runs, so a team
// with one hero always yields false.
bool CKGrpZqHero::BothHeroes(bool (CKGrpZqHero::*test)(const CKHkHero*) const) const {
  const CKHkHero* a = GetHero(0);
  const CKHkHero* b = GetHero(1);
  return a && b && (this->*test)(a) && (this->*test)(b);
}

// ---------------------------------------------------------------- one or two players

void CKGrpZqHero::ArrangeAdventureTeam() {
  // Without the game's manager there is no player count to follow: the team stays as it is.
  CKZqGameManager* manager = ZqManager();
  // A competition team is arranged by SetCompetitors instead and must not be regrouped here.
  if (IsCompetitionTeam() || m_ppHeroes == nullptr || manager == nullptr) return;
  std::uint8_t players = 1;
  if (manager->m_u8TwoPlayers &&
      !((manager->m_u32GameFlags & CKZqGameManager::kGameCompetition) == 0 && IsCompetitionTeam()))
    players = 2;
  // An unchanged count leaves at once, so repeated calls do not disturb roles, the camera or the
  // current hero.
  if (players == m_u8LeaderCount) return;
  for (std::uint8_t i = 0; i < kAdventureHeroes; ++i) {
    CKHkHero* hero = GetHero(i);
    if (hero == nullptr) continue;
    // The role is read before and after the index writes, so ResetTeamRole runs only for a hero
    // whose leader state those writes really changed.
    const bool led = hero->IsLeader();
    hero->m_playerSlot = i;
    // With one player both heroes follow index 0. With two, hero 0 keeps index 0 and hero 1 gets
    // index 1, so each follows itself.
    hero->m_leaderIndex = players == 1 || i == 0 ? 0 : 1;
    if (hero->IsLeader() != led) hero->ResetTeamRole(false, 0);
  }
  // One player always gets hero 0. Two players keep the current hero, with hero 0 as the fallback
  // when there is none.
  CKHkHero* target = players == 1 ? GetHero(0) : GetCurrentHero();
  if (target == nullptr) target = GetHero(0);
  if (target == nullptr) return;
  const CKHkHero* current = GetCurrentHero();
  // The camera starts from the hero that is still current, so this must run before MakeCurrentHero
  // replaces it. With no current hero the start and end points are the same.
  MoveCameraToHero(current ? current->m_position : target->m_position, target->m_position,
                   GetHeroNode(target->m_teamIndex), false, false);
  MakeCurrentHero(target, true);
  SortLeaders();
  PC_LOG(Info, "hero", "hero team: %u player%s", players, players == 1 ? "" : "s");
}

// ---------------------------------------------------------------- the competition team

void CKGrpZqHero::SetCompetitors(std::uint8_t leader, std::uint8_t partner, bool partnerLeads) {
  // Both indices are checked before anything is written, so a bad pair leaves the team exactly as
  // it was.
  if (!IsCompetitionTeam() || GetHero(leader) == nullptr || GetHero(partner) == nullptr) return;
  // Every hero is visited, not just the two chosen, so competitors from an earlier call are
  // disabled and frozen again when they are not picked now. The partner also gets the leader's
  // index here, which the partnerLeads block may then replace.
  for (std::uint8_t i = 0; i < m_u8RecordCount; ++i) {
    CKHkHero* hero = GetHero(i);
    if (hero == nullptr) continue;
    const bool chosen = i == leader || i == partner;
    SetHeroDisabled(hero, !chosen);
    if (hero->m_pNode && hero->m_pNode->IsKindOf(CSGLeaf::kTypeId)) static_cast<CSGLeaf*>(hero->m_pNode)->SetFrozen(!chosen);
    hero->m_leaderIndex = leader;
  }
  CKHkHero* first = GetHero(leader);
  first->m_playerSlot = 0;
  if (CKSoundListener* listener = HeroSoundListener())
    if (CSGMovable* node = MovableOf(GetHeroNode(leader))) listener->SetObject(node);
  // Has to follow the loop above, which wrote the leader's index into the partner too. Here the
  // partner becomes its own leader and takes player slot 1.
  if (partnerLeads) {
    CKHkHero* second = GetHero(partner);
    second->m_leaderIndex = partner;
    second->m_playerSlot = 1;
  }
  // A second pass is needed because IsLeader must be asked after the leader indices are final.
  // Leaders lose the wait flag and the others gain it, disabled heroes included.
  for (std::uint8_t i = 0; i < m_u8RecordCount; ++i)
    if (CKHkHero* hero = GetHero(i))
      hero->W(2) = hero->IsLeader() ? (hero->W(2) & ~heroflag::kW2WaitAtPoint) : (hero->W(2) | heroflag::kW2WaitAtPoint);
  m_u8CompetitionLeader = leader;
  m_u8CompetitionPartner = partner;
  MakeCurrentHero(first, true);
}

// Keeps one stored pointer position for each of two players and hands it to the marker. The state
// bit is 11 + player, so player 0 uses 0x800 and player 1 uses 0x1000.
void CKGrpZqHero::BindPlayerPointer(std::uint32_t markerValue, std::uint32_t player) {
  if (!IsCompetitionTeam() || player > 1) return;
  IKCommonGameManager* manager = HeroGameManager();
  if (manager == nullptr) return;
  // No flash menu takes the input yet, so no captured pointer object is released here.
  const std::uint32_t bit = 1u << (11 + player);
  const CKGameLoop* loop = g_App.pGameLoop;
  const bool modal = loop && loop->m_bInModalFrame;
  // The position is fetched on the first bind, and again on any call during a modal frame.
  // Otherwise the stored one stays in use. When the manager has no position to give, the stored
  // values are kept although the bit is already set.
  if ((manager->m_u32StateWord & bit) == 0 || modal) {
    manager->m_u32StateWord |= bit;
    if (const float* position = manager->GetPointerPosition(player)) {
      manager->m_aPointerPos[player][0] = position[0];
      manager->m_aPointerPos[player][1] = position[1];
    }
  }
  GiveHeroPointerMarker(GetHero(static_cast<std::uint8_t>(player)), markerValue, manager->m_aPointerPos[player]);
}

// ---------------------------------------------------------------- bonuses and bars

void CKGrpZqHero::SpawnBonus(std::uint32_t which, const CKVector3& point, const CKVector3& direction) {
  // The second vector may be a velocity (the game manager's throw): only its x-z angle orients the drop.
  const CKBonusData* data = CKBonusData::From(m_apBonusData[which]);
  // The index is used on m_apBonusData before this test, so the caller must pass one within that
  // array. A competition team drops no bonuses.
  if (IsCompetitionTeam() || data == nullptr) return;
  if (CKSrvTimedQueue* queue = CKSrvTimedQueue::Get()) queue->QueueBonusDataAt(data, point, direction);
}

// Prefers the bar the leader is already attached to, whatever its distance. Otherwise it returns
// the first bar in list order that is close enough, which need not be the nearest one.
CKObject* CKGrpZqHero::FindBarNearLeader() {
  IKCommonGameManager* manager = HeroGameManager();
  if (manager == nullptr || manager->m_apGroups[0] == nullptr) return nullptr;
  CKHkHero* leader = m_ppLeaders ? m_ppLeaders[0] : nullptr;
  if (leader == nullptr) return nullptr;
  if (leader->m_attachedObject && leader->m_attachedObject->IsKindOf(CKHkBar::kTypeId)) return leader->m_attachedObject;
  CKBase* group = manager->m_apGroups[CKGrpMeca::kGameManagerSlot];
  if (group == nullptr || !group->IsKindOf(CKGrpMeca::kTypeId)) return nullptr;
  // The mechanism group's active list, up to its first null entry.
  const auto* mechanisms = static_cast<const CKGrpMeca*>(group);
  // The loop has no count of its own and relies on GetActive returning null to end it.
  for (std::uint32_t i = 0;; ++i) {
    CKHkMeca* hook = mechanisms->GetActive(i);
    if (hook == nullptr) break;
    if (!hook->IsKindOf(CKHkBar::kTypeId)) continue;
    const CSGMovable* node = MovableOf(hook->m_pNode);
    if (node == nullptr) continue;
    const CKVector3* at = node->GetWorldPosition();
    const float dx = at->x - leader->m_position.x, dz = at->z - leader->m_position.z;
    // Compares squared distance in the x-z plane, so height plays no part. Offsets of 3 and 3.9
    // give 24.21 and match; 3 and 4 give exactly 25 and do not.
    if (dx * dx + dz * dz < 25.0f) return hook;
  }
  return nullptr;
}

// ---------------------------------------------------------------- effect nodes, icons and the twister

CKObject* CKGrpZqHero::TakeFxNode(CKObject* data) {
  // The team is passed as the owner, and the same owner must be given when the node is released,
  // as ReleaseNode does.
  CKSrvFx* fx = CKSrvFx::Get();
  if (fx == nullptr || data == nullptr || !data->IsKindOf(CKFxData::kTypeId)) return nullptr;
  return fx->TakeFree(static_cast<CKFxData*>(data), this);
}

namespace {

// The sizes live in the effect data, not in the node, so UpdateTwisterIcons calls this before it
// takes a node for that data.
void PrepareIconData(CKObject* data, float size, float size2) {
  if (data == nullptr || !data->IsKindOf(CKInputIconFxData::kTypeId)) return;
  auto* icon = static_cast<CKInputIconFxData*>(data);
  icon->m_afSize[0] = icon->m_afSize[1] = size;
  icon->m_afAltSize[0] = icon->m_afAltSize[1] = size2;
  icon->m_u8Screen = 1;
}

// Accepts null, so the result of TakeFxNode can be passed straight in when no node was free.
void ShowIcon(CKObject* node, float x, float y, CKInputBlock* sequence, std::int32_t index) {
  if (node == nullptr || !node->IsKindOf(CKInputIconNodeFx::kTypeId)) return;
  auto* icon = static_cast<CKInputIconNodeFx*>(node);
  icon->PlaceAt(x, y, 0.0f);
  icon->m_pBoundBlock = sequence;
  icon->m_i32ControlIndex = index;
}

// The pointer is taken by reference and cleared even when the node is of another kind, so the next
// update sees an empty place and can take a new node.
void ReleaseNode(CKObject*& node, const CKObject* owner) {
  if (node && node->IsKindOf(CKNodeFx::kTypeId)) static_cast<CKNodeFx*>(node)->StopAndRelease(owner);
  node = nullptr;
}

}  // namespace

void CKGrpZqHero::ReleaseIcons() {
  for (CKObject*& node : m_apIconNodes) ReleaseNode(node, this);
}

void CKGrpZqHero::UpdateTwisterIcons() {
  auto* a = static_cast<CKHkZqHero*>(GetHero(0));
  if (a != nullptr && !a->IsKindOf(CKHkZqHero::kTypeId)) a = nullptr;
  const bool ready = BothHeroes(&CKGrpZqHero::IsTwisterReady);
  const bool spinning = BothHeroes(&CKGrpZqHero::InTwisterPhase);
  // The sequence that starts the twister, shown one icon per step while both heroes are ready.
  if (ready) {
    CKInputBlock* sequence = a ? InputBlockOf(a->m_powerInput) : nullptr;
    std::int32_t n = sequence ? sequence->NextFreeIndex(0) : 0;
    if (n > 4) n = 4;  // four icon nodes
    // Centres the row on m_afIconRow[0]. With a centre of 100 and a size of 10, three icons stand
    // at 90, 100 and 110; for four, the half-size shift gives 85, 95, 105 and 115.
    float x = m_afIconRow[0] - static_cast<float>(n / 2) * m_fIconSize;
    if (n % 2 == 0) x += m_fIconSize * 0.5f;
    for (std::int32_t i = 0; i < n; ++i, x += m_fIconSize) {
      // An icon already shown is left alone, yet x still advances in the loop header, so later
      // icons keep their places. A node that could not be taken stays null and is tried again on
      // the next update.
      if (m_apIconNodes[i] != nullptr) continue;
      PrepareIconData(m_apIconData[i], m_fIconSize, m_fIconSize2);
      m_apIconNodes[i] = TakeFxNode(m_apIconData[i]);
      ShowIcon(m_apIconNodes[i], x, m_afIconRow[1], sequence, i);
    }
  } else {
    ReleaseIcons();
  }
  // The twister's own input while it runs.
  if (spinning) {
    if (m_pTwisterIconNode == nullptr) {
      PrepareIconData(m_pTwisterIconData, m_fIconSize, m_fIconSize2);
      m_pTwisterIconNode = TakeFxNode(m_pTwisterIconData);
    }
    // Placed and bound again on each update while the twister runs, unlike the sequence icons. The
    // index is -1 because no step of a sequence is meant.
    ShowIcon(m_pTwisterIconNode, m_afIconRow[0], m_afIconRow[1], a ? InputBlockOf(a->m_twisterInput) : nullptr, -1);
  } else {
    ReleaseNode(m_pTwisterIconNode, this);
  }
  IKCommonGameManager* manager = HeroGameManager();
  if (manager == nullptr) return;
  // Claims are repeated on each update for as long as their condition holds; nothing here
  // remembers that one was made.
  if (ready) manager->ClaimHero(this, 0, 0);
  if (spinning && IsTwisterTimeUp()) manager->ClaimHero(this, 2, 0);
}

// An object with a value array yields its first two entries; one with a single value yields it
// twice. On false, out is left untouched, so callers set it beforehand.
bool CKGrpZqHero::ReadValuePair(CKObject* object, std::uint32_t out[2]) {
  if (object == nullptr || !object->IsKindOf(CKTeamValueObject::kTypeId)) return false;
  const auto* value = static_cast<const CKTeamValueObject*>(object);
  if (value->m_pValues) {
    out[0] = value->m_pValues[0];
    out[1] = value->m_pValues[1];
    return true;
  }
  if (!value->m_u8HasValue) return false;
  out[0] = out[1] = value->m_u32Value;
  return true;
}

// Answers the query with the first value of the pair. Other messages, a null payload or an object
// without a value go to the base class.
std::int32_t CKTeamValueObject::HandleMessage(std::uint16_t messageId, void* payload) {
  std::uint32_t values[2] = {};
  if (messageId != 0x2666 || payload == nullptr || !CKGrpZqHero::ReadValuePair(this, values))
    return CKObject::HandleMessage(messageId, payload);
  *static_cast<std::uint32_t*>(payload) = values[0];
  return 0;
}

// A twister component compares its own clock with its duration. Any other value object counts as a
// pair of elapsed and limit: 30 and 20 means time is up. A single value fills both places, so it
// is up at once. No timer gives false.
bool CKGrpZqHero::IsTwisterTimeUp() const {
  if (m_pTwisterTimer && m_pTwisterTimer->IsKindOf(CKZqHeroTwisterCpnt::kTypeId)) {
    const auto* twister = static_cast<const CKZqHeroTwisterCpnt*>(m_pTwisterTimer);
    return twister->GetElapsed() >= twister->GetDuration();
  }
  std::uint32_t values[2] = {};
  return ReadValuePair(m_pTwisterTimer, values) && values[0] >= values[1];
}

// ---------------------------------------------------------------- messages

std::int32_t CKGrpZqHero::HandleMessage(std::uint16_t messageId, void* payload) {
  // The base class sees each message first, and its result is merged with the team's own answer at
  // the end.
  const std::int32_t base = CKGrpHero::HandleMessage(messageId, payload);
  if (messageId != 0x2666) return base;
  bool handled = false;
  std::uint32_t values[2] = {};
  // The second value is reported while both heroes are in the twister phase and the first while
  // both are ready. In any other state the payload is not written here.
  if (payload != nullptr && ReadValuePair(m_pCompetitionValue, values)) {
    if (BothHeroes(&CKGrpZqHero::InTwisterPhase)) {
      *static_cast<std::uint32_t*>(payload) = values[1];
      handled = true;
    } else if (BothHeroes(&CKGrpZqHero::IsTwisterReady)) {
      *static_cast<std::uint32_t*>(payload) = values[0];
      handled = true;
    }
  }
  // Base results 2 and 3 win even when the payload was filled above. Otherwise 0 means that either
  // side handled the query, and 1 that neither did.
  if (base == 3 || base == 2) return base;
  return base == 0 || handled ? 0 : 1;
}
