/*
 * Drives the states of an owner object: records are sorted by falling priority, the first whose
 * condition holds becomes current, and its handler hears when it is entered, updated and left. A
 * frame goes through Run, which selects, switches by way of SetFrameState when the selection
 * differs, then updates. Build has to succeed first; until then the machine is empty and selection
 * finds no state. Records and handlers are parallel arrays, so one index names the same state in
 * both.
 */
#include "game/hero/hero_state_machine.h"

#include <algorithm>

#include "core/runtime/memory.h"
#include "platform/os/log.h"

void SetFrameState(CKFrameStateSwitch* machine, void* owner, CKClock* frame, std::uint8_t newIndex) {
  // kNoState (255) passes because it asks for a leave alone. Equal old and new indices are not
  // filtered here and would leave and re-enter the state; Run and UpdateCurrent compare first.
  if (newIndex != kNoState && newIndex >= machine->m_u8Count) {
    PC_LOG(Error, "hero", "state machine: state %u beyond the table (%u states) refused", newIndex,
           machine->m_u8Count);
    return;
  }
  const std::uint8_t old = machine->m_u8Current;
  // No state is current while one is left: a leave that places its owner (and
  // so leaves every state) does not leave it twice.
  machine->m_u8Current = kNoState;
  if (old != kNoState) machine->m_ppHandlers[old](owner, frame, kStateLeave, newIndex);
  machine->m_u8Current = newIndex;
  if (newIndex != kNoState) machine->m_ppHandlers[newIndex](owner, frame, kStateEnter, old);
}

std::uint32_t CKHeroStateMachine::GetPriority(std::uint8_t index) const {
  if (index >= m_Switch.m_u8Count) return 0;
  const std::uint32_t word = m_pRecords[index].m_u32Word;
  // For the word 0x00230011 this answers 35 with AnimationByte and 17 with LowByte.
  return m_Priority == Priority::AnimationByte ? (word >> 16) & 0xFFu : word & 0xFFu;
}

bool CKHeroStateMachine::Build(const CKHeroStateRecord* table, std::uint8_t count, Priority priority,
                               const char* name) {
  Release();
  m_Priority = priority;
  m_pszName = name;
  const auto priorityOf = [priority](const CKHeroStateRecord& r) {
    return priority == Priority::AnimationByte ? (r.m_u32Word >> 16) & 0xFFu : r.m_u32Word & 0xFFu;
  };
  if (table == nullptr || count == 0 ||
      std::none_of(table, table + count, [&](const CKHeroStateRecord& r) { return priorityOf(r) == 0; })) {
    PC_LOG(Error, "hero", "%s states: the table has no priority-0 record", name);
    return false;
  }
  m_pRecords = static_cast<CKHeroStateRecord*>(AllocMemory(sizeof(CKHeroStateRecord) * count));
  m_Switch.m_ppHandlers = static_cast<CKFrameStateHandler*>(AllocMemory(sizeof(CKFrameStateHandler) * count));
  if (m_pRecords == nullptr || m_Switch.m_ppHandlers == nullptr) {
    Release();
    return false;
  }
  std::copy(table, table + count, m_pRecords);
  // The sort is not stable, so records of equal priority end up in no fixed order; distinct
  // priorities keep the selection predictable.
  std::sort(m_pRecords, m_pRecords + count,
            [&](const CKHeroStateRecord& a, const CKHeroStateRecord& b) { return priorityOf(a) > priorityOf(b); });
  for (std::uint8_t i = 0; i < count; ++i) m_Switch.m_ppHandlers[i] = m_pRecords[i].m_pHandler;
  m_Switch.m_u8Count = count;
  m_Switch.m_u8Current = kNoState;
  return true;
}

// No leave event is sent here. An owner that needs its state's clean-up calls LeaveAll before
// this, while the handlers are still listed.
void CKHeroStateMachine::Release() {
  FreeMemory(m_pRecords);
  FreeMemory(m_Switch.m_ppHandlers);
  m_pRecords = nullptr;
  m_Switch = CKFrameStateSwitch{};
}

std::uint8_t CKHeroStateMachine::Select(void* owner, CKClock* frame) const {
  for (std::uint8_t i = 0; i < m_Switch.m_u8Count; ++i) {
    if (m_pRecords[i].m_pCondition(owner, frame, i)) return i;
  }
  return kNoState;
}

void CKHeroStateMachine::UpdateCurrent(void* owner, CKClock* frame) {
  const std::uint8_t current = m_Switch.m_u8Current;
  if (current == kNoState) return;
  const std::uint8_t answer = m_Switch.m_ppHandlers[current](owner, frame, kStateUpdate, current);
  if (answer == current) return;
  if (answer != kNoState && answer >= m_Switch.m_u8Count) {
    PC_LOG(Warn, "hero", "%s states: handler of state %u answered %u; the state is kept", m_pszName, current,
           answer);
    return;
  }
  SwitchTo(owner, frame, answer);
}

bool CKHeroStateMachine::Run(void* owner, CKClock* frame) {
  const std::uint8_t selected = Select(owner, frame);
  const bool switched = selected != m_Switch.m_u8Current;
  if (switched) SwitchTo(owner, frame, selected);
  // A state selected just now gets its first update in the same call. Its answer can switch again
  // without changing what Run returns.
  UpdateCurrent(owner, frame);
  return switched;
}

void CKHeroStateMachine::LeaveAll(void* owner, CKClock* frame) {
  const std::uint8_t current = m_Switch.m_u8Current;
  m_Switch.m_u8Current = kNoState;  // as in SetFrameState
  if (current != kNoState) m_Switch.m_ppHandlers[current](owner, frame, kStateLeave, kNoState);
}
