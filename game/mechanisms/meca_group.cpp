/*
 * Runs the level's mechanism group, which owns two arrays: the active hooks and the member
 * components. Load builds the component array and AfterLoad the active list, so hooks can join
 * only after AfterLoad has run and until ReleaseData frees the list. Play start, play stop and the
 * frame update are passed to the components in array order. The arrays hold plain pointers:
 * freeing them leaves the hooks and components themselves alone.
 */
#include "game/mechanisms/meca_group.h"

#include "core/game/game_manager.h"
#include "core/io/stream.h"
#include "core/objects/yellow_pages.h"
#include "core/runtime/memory.h"
#include "game/mechanisms/meca_component.h"
#include "game/mechanisms/meca_hook.h"
#include "platform/os/log.h"

CKGrpMeca::CKGrpMeca() { m_u32UpdateKey = kUpdateKey; }

CKGrpMeca::~CKGrpMeca() {
  FreeMemory(m_ppActive);
  m_ppActive = nullptr;
  FreeComponents();
  // The game manager keeps the level's group: it forgets one that goes.
  CKObject* manager = g_pYellowPages ? g_pYellowPages->m_pGameManager : nullptr;
  if (manager && manager->IsKindOf(CKGameManager::kTypeId)) {
    CKBase*& slot = static_cast<CKGameManager*>(manager)->m_apGroups[kGameManagerSlot];
    // The slot is cleared only while it still names this group, so a group that has taken its
    // place stays registered.
    if (slot == this) slot = nullptr;
  }
}

void CKGrpMeca::FreeComponents() {
  FreeMemory(m_ppComponents);
  m_ppComponents = nullptr;
  // The count must drop with the array, since the loops and GetComponent trust it as their bound.
  m_u32ComponentCount = 0;
}

void CKGrpMeca::ReleaseData() {
  CKHookGroup::ReleaseData();
  FreeMemory(m_ppActive);
  // A null list makes AddActive and RemoveActive answer false instead of touching freed memory.
  m_ppActive = nullptr;
}

std::int32_t CKGrpMeca::Load(CKStream* stream, std::uint32_t mode) {
  if (stream == nullptr) return 0;
  if (CKGroup::Load(stream, mode) != 1) {
    PC_LOG(Warn, kMecaLog, "mechanism group record cut short at offset %d", stream->Tell());
    return 0;
  }
  if (mode != kModeLevel) return 1;
  // A repeated level load replaces the components of the earlier one instead of adding to them.
  FreeComponents();
  std::uint16_t count = 0;
  if (!stream->ReadValue(&count)) {
    PC_LOG(Warn, kMecaLog, "mechanism group: component count cut off at offset %d", stream->Tell());
    return 0;
  }
  // Each reference takes at least 4 bytes.
  if (static_cast<std::int64_t>(count) * 4 > stream->GetRemaining()) {
    PC_LOG(Warn, kMecaLog, "mechanism group: %u components do not fit the %d bytes left", count,
           stream->GetRemaining());
    return 0;
  }
  // An empty record still gets an array of 10 null places, so a null array means not loaded,
  // released or out of memory.
  m_u32ComponentCapacity = count == 0 ? kDefaultComponentCapacity : count;
  m_ppComponents = static_cast<CKMecaBaseCpnt**>(AllocZeroedMemory(m_u32ComponentCapacity, sizeof(CKMecaBaseCpnt*)));
  if (m_ppComponents == nullptr) {
    PC_LOG(Error, kMecaLog, "mechanism group: no memory for %u components", m_u32ComponentCapacity);
    return 0;
  }
  for (std::uint16_t i = 0; i < count; ++i) {
    CKBase* component = nullptr;
    if (stream->ReadObjectRef(&component) < 4) {
      PC_LOG(Warn, kMecaLog, "mechanism group: component %u cut off at offset %d", i, stream->Tell());
      // The components read before the cut stay in the array and are counted.
      return 0;
    }
    if (component == nullptr || !component->IsKindOf(CKMecaBaseCpnt::kTypeId)) {
      PC_LOG(Warn, kMecaLog, "mechanism group: component %u is %s; dropped", i,
             component == nullptr ? "null" : "no mechanism component");
      continue;
    }
    // Dropped references leave no gap: with three references and the second null, places 0 and 1
    // are filled, the count is 2 and the capacity stays 3.
    m_ppComponents[m_u32ComponentCount++] = static_cast<CKMecaBaseCpnt*>(component);
  }
  return 1;
}

std::int32_t CKGrpMeca::AfterLoad(std::uint32_t mode) {
  CKLifeObject::AfterLoad(mode);
  FreeMemory(m_ppActive);
  m_ppActive = static_cast<CKHkMeca**>(AllocZeroedMemory(kActiveSlots, sizeof(CKHkMeca*)));
  if (m_ppActive == nullptr) PC_LOG(Error, kMecaLog, "mechanism group: no memory for the active list");
  return 1;
}

void CKGrpMeca::OnStart() {
  // From here the count can differ from the entries: with three hooks still listed, one more
  // joining gives a count of 1 while CountListed answers 4.
  m_u16ActiveCount = 0;
  for (std::uint32_t i = 0; i < m_u32ComponentCount && m_ppComponents; ++i)
    if (m_ppComponents[i]) m_ppComponents[i]->OnGroupStart();
  PC_LOG(Debug, kMecaLog, "group %u components, %u active", m_u32ComponentCount, CountListed());
}

bool CKGrpMeca::OnStop() {
  for (std::uint32_t i = 0; i < m_u32ComponentCount && m_ppComponents; ++i)
    if (m_ppComponents[i]) m_ppComponents[i]->OnGroupStop();
  return true;
}

void CKGrpMeca::Update(CKClock* frame) {
  // The count is read again after every call: a component may leave the array as it updates.
  for (std::uint32_t i = 0; i < m_u32ComponentCount && m_ppComponents; ++i)
    if (m_ppComponents[i]) m_ppComponents[i]->UpdateFromGroup(frame);
}

bool CKGrpMeca::AddActive(CKHkMeca* hook) {
  if (hook == nullptr || m_ppActive == nullptr) return false;
  for (std::uint32_t i = 0; i < kActiveSlots; ++i) {
    // The list has no gaps, so reaching the first null entry proves that the hook is not listed
    // yet.
    if (m_ppActive[i] == hook) return true;
    if (m_ppActive[i] != nullptr) continue;
    // Index 299 is never filled: it is the null entry that ends a list of 299 hooks.
    if (i >= kActiveCapacity) break;
    // The entry after it is still null: the list stays ended.
    m_ppActive[i] = hook;
    ++m_u16ActiveCount;
    return true;
  }
  PC_LOG(Warn, kMecaLog, "active list full (%u mechanisms): mechanism of type %u refused", kActiveCapacity,
         hook->GetTypeId());
  return false;
}

bool CKGrpMeca::RemoveActive(CKHkMeca* hook) {
  if (hook == nullptr || m_ppActive == nullptr) return false;
  for (std::uint32_t i = 0; i < kActiveSlots && m_ppActive[i] != nullptr; ++i) {
    if (m_ppActive[i] != hook) continue;
    // The count never wraps below 0 (a play start zeroes it and keeps the entries).
    if (m_u16ActiveCount > 0) --m_u16ActiveCount;
    // Taking B out of A, B, C, null moves C to place 1 and null to place 2, and the copied null
    // ends the shift early.
    for (std::uint32_t j = i; j + 1 < kActiveSlots; ++j) {
      m_ppActive[j] = m_ppActive[j + 1];
      if (m_ppActive[j] == nullptr) return true;
    }
    m_ppActive[kActiveSlots - 1] = nullptr;
    return true;
  }
  return false;
}

CKHkMeca* CKGrpMeca::GetActive(std::uint32_t index) const {
  // The hooks fill the entries from the first; every entry after the first null is null.
  return m_ppActive != nullptr && index < kActiveSlots ? m_ppActive[index] : nullptr;
}

std::uint32_t CKGrpMeca::CountListed() const {
  std::uint32_t n = 0;
  while (m_ppActive && n < kActiveSlots && m_ppActive[n] != nullptr) ++n;
  return n;
}
