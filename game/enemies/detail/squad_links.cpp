/*
 * Gives squads and fight zones one narrow way to the enemy group, the hero team, the core manager
 * and the camera. Lookups start again from g_pYellowPages (or the camera's own getter) on every
 * call and cache nothing, so a service that appears or goes away is noticed at the next call.
 * Group slots are checked with IsKindOf before they are cast, so a slot of another type reads as
 * missing. Queries report a missing link through false, 0, null or a fixed default, and
 * notifications to the enemy group are then dropped without a word.
 */
#include "game/enemies/detail/squad_links.h"

#include "camera/camera_service.h"
#include "core/game/game_manager.h"
#include "core/objects/core_manager.h"
#include "core/objects/object_life.h"
#include "core/objects/updatable.h"
#include "core/objects/yellow_pages.h"
#include "game/enemies/enemy_group.h"
#include "game/enemies/enemy_hook.h"
#include "game/enemies/fight_zone.h"
#include "game/enemies/fight_zone_cpnt.h"
#include "game/enemies/squad.h"
#include "game/hero/grp_hero.h"
#include "game/hero/hk_hero.h"
#include "render/sg_hierarchy.h"
#include "render/sg_movable.h"

namespace {

// Slot 1 of the manager's group array is read as the hero team. The slot is only a CKBase pointer,
// so the type test has to come before the cast.
CKGrpHero* SquadLinkTeam() {
  CKObject* manager = g_pYellowPages ? g_pYellowPages->m_pGameManager : nullptr;
  if (manager == nullptr || !manager->IsKindOf(CKGameManager::kTypeId)) return nullptr;
  CKBase* group = static_cast<CKGameManager*>(manager)->m_apGroups[1];
  return group != nullptr && group->IsKindOf(CKGrpHero::kTypeId) ? static_cast<CKGrpHero*>(group) : nullptr;
}

// The unsigned index is tested against the leader count, so a negative value passed by mistake
// becomes huge and gives null. The list entry itself may also be null, which is why callers test
// the result.
CKHkHero* SquadLinkLeader(std::uint32_t index) {
  CKGrpHero* team = SquadLinkTeam();
  if (team == nullptr || team->GetLeaders() == nullptr || index >= team->GetLeaderCount()) return nullptr;
  return team->GetLeaders()[index];
}

// A hook is first exchanged for its scene node, so callers may pass either one. A hook without a
// node ends as null through the second test.
CSGMovable* SquadLinkMovable(CKObject* object) {
  if (object != nullptr && object->IsKindOf(CKHook::kTypeId)) object = static_cast<CKHook*>(object)->m_pNode;
  return object != nullptr && object->IsKindOf(CSGMovable::kTypeId) ? static_cast<CSGMovable*>(object) : nullptr;
}

}  // namespace

// The enemy group is slot 0 of the same array that holds the hero team in slot 1.
CKGrpEnemy* SquadLinkEnemyGroup() {
  CKObject* manager = g_pYellowPages ? g_pYellowPages->m_pGameManager : nullptr;
  if (manager == nullptr || !manager->IsKindOf(CKGameManager::kTypeId)) return nullptr;
  CKBase* group = static_cast<CKGameManager*>(manager)->m_apGroups[0];
  return group != nullptr && group->IsKindOf(CKGrpEnemy::kTypeId) ? static_cast<CKGrpEnemy*>(group) : nullptr;
}

CKObject* SquadLinkHeroTeam() { return SquadLinkTeam(); }

bool SquadLinkMoveHook(CKHook* hook, CKGroup* to, CKGroup* from) {
  if (hook == nullptr || from == nullptr) return false;
  CKCoreManager* core = g_pYellowPages ? g_pYellowPages->m_pCoreManager : nullptr;
  // With a core manager its answer is passed on unchanged, and a null target group is left for it
  // to judge.
  if (core != nullptr) return core->MoveToGroup(hook, to, from);
  // The target is asked before anything is removed, so a refused hook stays in its old group
  // instead of ending up in none.
  if (to == nullptr || !to->AcceptsMember(hook)) return false;
  from->RemoveMember(hook);
  // Each group is notified after its own list call has returned, and the old group has finished
  // before the new one receives the hook.
  from->OnMemberRemoved(hook);
  to->AddMember(hook);
  to->OnMemberAdded(hook);
  return true;
}

void SquadLinkSetAwake(CKLifeObject* object, bool awake, CKLifeObject* holder) {
  if (object == nullptr) return;
  const bool asleep = (object->m_u32Flags & kLifeAsleep) != 0;
  // Leaves when the object is already in the wanted state: awake true with asleep false, or awake
  // false with asleep true. Only real changes pass, so Wake and Sleep are not repeated.
  if (awake != asleep) return;
  CKCoreManager* core = g_pYellowPages ? g_pYellowPages->m_pCoreManager : nullptr;
  CKServiceLife* life = g_pYellowPages ? g_pYellowPages->m_pServiceLife : nullptr;
  // Both services must exist for the managed path, although the life service is only tested here
  // and not called.
  if (core != nullptr && life != nullptr) {
    if (holder != nullptr)
      core->SetAwakeWithBundleOf(object, awake, holder);
    else
      core->SetAwake(object, awake);
    return;
  }
  // The flag is changed after Wake or Sleep returns, so this function has not yet altered it while
  // those calls run.
  if (awake) {
    object->Wake();
    object->m_u32Flags &= ~kLifeAsleep;
  } else {
    object->Sleep();
    object->m_u32Flags |= kLifeAsleep;
  }
}

void SquadLinkSetHookFrozen(CKLifeObject* object, bool frozen) {
  if (object == nullptr) return;
  CKCoreManager* core = g_pYellowPages ? g_pYellowPages->m_pCoreManager : nullptr;
  if (core != nullptr) {
    core->SetHookFrozen(object, frozen);
    return;
  }
  // Only the frozen bit changes and the other life flags keep their values. There is no test for
  // the current state, since setting the bit twice has no further effect.
  object->m_u32Flags = frozen ? (object->m_u32Flags | kLifeFrozen) : (object->m_u32Flags & ~kLifeFrozen);
}

void SquadLinkFreezeNode(CKObject* node, bool frozen) {
  // Unlike the matrix queries, this does not exchange a hook for its node: the caller passes the
  // node, and anything that is not a CSGLeaf is ignored.
  if (node != nullptr && node->IsKindOf(CSGLeaf::kTypeId)) static_cast<CSGLeaf*>(node)->SetFrozen(frozen);
}

std::uint32_t SquadLinkLeaderCount() {
  CKGrpHero* team = SquadLinkTeam();
  // A missing leader list counts as 0 even if the team reports a count, so a loop over this number
  // never indexes a null list.
  return team != nullptr && team->GetLeaders() != nullptr ? team->GetLeaderCount() : 0;
}

bool SquadLinkLeaderPosition(std::uint32_t index, CKVector3* out) {
  CKHkHero* hero = SquadLinkLeader(index);
  const CKVector3* p = hero != nullptr ? hero->GetPosition() : nullptr;
  // On false the caller's vector is left untouched.
  if (p == nullptr) return false;
  *out = *p;
  return true;
}

bool SquadLinkLeaderTracked(std::uint32_t index, CKVector3* out) {
  CKHkHero* hero = SquadLinkLeader(index);
  const CKVector3* p = hero != nullptr ? hero->GetTrackedPosition() : nullptr;
  if (p == nullptr) return false;
  *out = *p;
  return true;
}

CKVector3 SquadLinkLeaderNodePosition() {
  CKHkHero* hero = SquadLinkLeader(0);
  CSGMovable* node = hero != nullptr ? SquadLinkMovable(hero->m_pNode) : nullptr;
  const CKVector3* p = node != nullptr ? node->GetWorldPosition() : nullptr;
  // There is no success flag, so a node standing at the origin gives the same answer as a missing
  // one.
  return p != nullptr ? *p : CKVector3{0.0f, 0.0f, 0.0f};
}

std::uint32_t SquadLinkFollowerCount() {
  CKGrpHero* team = SquadLinkTeam();
  return team != nullptr && team->GetFollowers() != nullptr ? team->GetFollowerCount() : 0;
}

bool SquadLinkFollowerTracked(std::uint32_t index, CKVector3* out) {
  CKGrpHero* team = SquadLinkTeam();
  if (team == nullptr || team->GetFollowers() == nullptr || index >= team->GetFollowerCount()) return false;
  CKHkHero* hero = team->GetFollowers()[index];
  const CKVector3* p = hero != nullptr ? hero->GetTrackedPosition() : nullptr;
  if (p == nullptr) return false;
  *out = *p;
  return true;
}

bool SquadLinkNodeMatrix(CKObject* object, CKMatrix* out) {
  CSGMovable* node = SquadLinkMovable(object);
  const CKMatrix* m = node != nullptr ? node->GetWorldMatrix() : nullptr;
  if (m == nullptr) return false;
  // The matrix is copied out, so the caller holds a snapshot that does not follow later movement
  // of the node.
  CopyMatrix(out, m);
  return true;
}

bool SquadLinkLocalMatrix(CKObject* object, CKMatrix* out) {
  CSGMovable* node = SquadLinkMovable(object);
  const CKMatrix* m = node != nullptr ? node->GetModellingMatrix() : nullptr;
  if (m == nullptr) return false;
  CopyMatrix(out, m);
  return true;
}

bool SquadLinkCameraView(CKFightZoneView* out) {
  CKSrvCamera* camera = CKSrvCamera::Get();
  if (camera == nullptr) return false;
  out->m_vPosition = camera->m_vShownEye;
  out->m_vTarget = camera->m_vShownTarget;
  out->m_fFovDegrees = camera->m_fShownFieldOfView;
  return true;
}

void SquadLinkEnemyRemoved(CKHkEnemy* enemy) {
  if (CKGrpEnemy* group = SquadLinkEnemyGroup()) group->OnEnemyRemoved(enemy);
}

bool SquadLinkAnchorMatrix(std::uint32_t index, CKMatrix* out) {
  CKGrpEnemy* group = SquadLinkEnemyGroup();
  if (group == nullptr) return false;
  // True says that there was an enemy group to ask. The group leaves the matrix as it was for an
  // index above 3 or without a hero team, so callers should fill it beforehand.
  group->GetAnchorMatrix(index, out);
  return true;
}

void SquadLinkZoneActivated(CKGrpFightZone* zone) {
  if (CKGrpEnemy* group = SquadLinkEnemyGroup()) group->OnFightZoneActivated(zone);
}

void SquadLinkZoneDeactivated(CKGrpFightZone* zone) {
  if (CKGrpEnemy* group = SquadLinkEnemyGroup()) group->OnFightZoneDeactivated(zone);
}

std::uint32_t SquadLinkArrivalModeBits() {
  CKGrpEnemy* group = SquadLinkEnemyGroup();
  // Without an enemy group the answer is 3, which has the two lowest bits set.
  return group != nullptr ? group->GetArrivalModeBits() : 3;
}

bool SquadLinkCanTransfer(CKHkEnemy* enemy) {
  CKGrpEnemy* group = SquadLinkEnemyGroup();
  // Without an enemy group nothing limits transfers, so any enemy that is not null may go.
  return enemy != nullptr && (group == nullptr || group->CanTransferEnemy());
}

bool SquadLinkAddActive(CKHkEnemy* enemy) {
  CKGrpEnemy* group = SquadLinkEnemyGroup();
  // A missing group counts as success. With a group, false means a null enemy or a full table.
  return group == nullptr || group->AddActiveEnemy(enemy);
}

void SquadLinkRemoveActive(CKHkEnemy* enemy) {
  if (CKGrpEnemy* group = SquadLinkEnemyGroup()) group->RemoveActiveEnemy(enemy);
}

void SquadLinkComponentAddSquad(CKObject* component, CKObject* squad) {
  // Both arguments arrive as plain CKObject pointers, so each is type-checked before its cast, and
  // a mismatch makes the call do nothing.
  if (component == nullptr || !component->IsKindOf(CKZqFightZoneCpnt::kTypeId)) return;
  if (squad == nullptr || !squad->IsKindOf(CKGrpSquad::kTypeId)) return;
  static_cast<CKZqFightZoneCpnt*>(component)->AddSquad(static_cast<CKGrpSquad*>(squad));
}

void SquadLinkComponentRemoveSquad(CKObject* component, CKObject* squad) {
  if (component == nullptr || !component->IsKindOf(CKZqFightZoneCpnt::kTypeId)) return;
  if (squad == nullptr || !squad->IsKindOf(CKGrpSquad::kTypeId)) return;
  static_cast<CKZqFightZoneCpnt*>(component)->RemoveSquad(static_cast<CKGrpSquad*>(squad));
}
