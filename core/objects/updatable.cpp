/*
 * Supplies the shared behaviour of level objects: a count of live updatables, the owner-sector
 * life flag, and the reset and membership walks over groups. Objects are chained through pointers
 * inside themselves. CKGroup::Reset recurses through child groups first and then reaches the
 * hooks, which pass the reset on to their scene nodes except in the save modes. The live count
 * bounds the walks through CKWalkBound, so a looped list still ends.
 */
#include "core/objects/updatable.h"

#include <atomic>

#include "core/objects/object_life.h"
#include "core/game/saving_manager.h"
#include "core/objects/yellow_pages.h"
#include "platform/os/log.h"

namespace {
std::atomic<std::uint32_t> g_u32LiveUpdatables{0};
}  // namespace

CKUpdatable::CKUpdatable() { g_u32LiveUpdatables.fetch_add(1, std::memory_order_relaxed); }
CKUpdatable::~CKUpdatable() { g_u32LiveUpdatables.fetch_sub(1, std::memory_order_relaxed); }
std::uint32_t CKUpdatable::GetLiveCount() { return g_u32LiveUpdatables.load(std::memory_order_relaxed); }

void CKWalkBound::ReportCut() {
  if (m_bReported) return;
  m_bReported = true;
  PC_LOG(Warn, "update", "an object list runs longer than the %u updatables alive; the walk stops",
         CKUpdatable::GetLiveCount());
}

void CKLifeObject::OnOwnerActivated(std::uint32_t sector) {
  if (sector != m_u32Owner) return;
  // The bit is cleared before Activate and, in OnOwnerDeactivated, set after Deactivate, so
  // overrides of both run with kLifeOwnerOff clear.
  m_u32Flags &= ~kLifeOwnerOff;
  Activate();
}

void CKLifeObject::OnOwnerDeactivated(std::uint32_t sector) {
  if (sector != m_u32Owner) return;
  Deactivate();
  m_u32Flags |= kLifeOwnerOff;
}

std::int32_t CKLifeObject::AfterLoad(std::uint32_t mode) {
  // An object starts inactive until its sector is announced.
  if (mode == kModeLevel) m_u32Flags |= kLifeOwnerOff;
  return 1;
}

std::int32_t CKHook::Reset(std::uint32_t mode) {
  if (mode == kModeLevelSave || mode == kModeSaveProfile || mode == kModeSaveRecords) return 1;
  if (m_pNode) m_pNode->Reset(mode);
  return 1;
}

void CKHook::GetBlendDrivers(void** outDriver, std::uint32_t* outCount) {
  // Scene nodes report their blend drivers once the scene graph is in; until then a
  // hook has none and writes nothing, which callers read as "plain animation".
  (void)outDriver;
  (void)outCount;
}

std::int32_t CKGroup::Reset(std::uint32_t mode) {
  CKWalkBound children;
  // The null test comes before Step, so a list of 3 groups with 3 updatables alive uses 3 steps
  // and ends without a report.
  for (CKGroup* child = m_pFirstChild; child && children.Step(); child = child->m_pNextSibling) child->Reset(mode);
  CKWalkBound members;
  for (CKHook* hook = GetMemberListHead(); hook && members.Step(); hook = hook->m_pNextHook) hook->Reset(mode);
  return 1;
}

void CKGroup::ReleaseData() {
  m_pFirstChild = nullptr;
  if (CKHook** head = GetMemberListAddress()) *head = nullptr;
}

bool CKHookGroup::AcceptsMember(CKObject* object) {
  return object && object->IsKindOf(CKHook::kTypeId) && AcceptsHook(object);
}

// A hook has a single m_pNextHook, overwritten here, so it must not be in a member list already
// when it is added.
void CKHookGroup::AddMember(CKHook* hook) {
  if (!hook) return;
  hook->m_pNextHook = m_pMembers;
  m_pMembers = hook;
  if (m_pBundle) m_pBundle->Add(hook);
}

void CKHookGroup::RemoveMember(CKHook* hook) {
  if (!hook) return;
  CKWalkBound bound;
  // link addresses the pointer that leads to the current hook, so the head needs no special case:
  // removing B from A, B, C points A at C.
  for (CKHook** link = &m_pMembers; *link && bound.Step(); link = &(*link)->m_pNextHook) {
    if (*link == hook) {
      *link = hook->m_pNextHook;
      hook->m_pNextHook = nullptr;
      break;
    }
  }
  if (m_pBundle) m_pBundle->Remove(hook);
}

std::int32_t CKGroupRoot::Reset(std::uint32_t mode) {
  RegisterObjectForSave(this);
  return CKHookGroup::Reset(mode);
}

std::int32_t CKAccessor::Reset(std::uint32_t mode) {
  if (mode == kModeLevel) RegisterObjectForSave(this);
  return 1;
}
