/*
 * Runs a table of per-state handlers: Step asks the current one for the next state and hands a
 * different answer to SetState, which sends leave and enter through Call around the change.
 */
#include "game/flow/state_machine.h"

#include <new>

#include "platform/os/log.h"

bool CKStateMachine::Install(void* owner, const Handler* table, std::uint8_t count) {
  // The old table goes first, so a refused install leaves a count of 0 and no state.
  Free();
  m_pOwner = owner;
  if (!table || count == 0) return false;
  m_pHandlers = new (std::nothrow) Handler[count];
  if (!m_pHandlers) return false;
  for (std::uint8_t i = 0; i < count; ++i) m_pHandlers[i] = table[i];
  m_u8Count = count;
  m_u8Current = kNone;
  return true;
}

void CKStateMachine::Free() {
  delete[] m_pHandlers;
  m_pHandlers = nullptr;
  m_u8Count = 0;
  m_u8Current = kNone;
}

std::uint8_t CKStateMachine::Call(std::uint8_t state, std::uint32_t event, std::uint8_t argument) {
  // A count of 0 fails here for any state, so the null table is not indexed.
  if (state >= m_u8Count || !m_pHandlers[state]) return state;
  return m_pHandlers[state](m_pOwner, event, argument);
}

bool CKStateMachine::SetState(std::uint8_t state) {
  if (state != kNone && state >= m_u8Count) {
    PC_LOG(Warn, "flow", "state %u refused: the machine has %u states", static_cast<unsigned>(state),
           static_cast<unsigned>(m_u8Count));
    return false;
  }
  const std::uint8_t old = m_u8Current;
  // During leave GetState still answers the old state; during enter, the new one.
  if (old != kNone) Call(old, kLeave, state);
  m_u8Current = state;
  if (state != kNone) Call(state, kEnter, old);
  return true;
}

std::uint8_t CKStateMachine::Step() {
  if (m_u8Current == kNone) return kNone;
  const std::uint8_t next = Call(m_u8Current, kUpdate, m_u8Current);
  if (next != m_u8Current) SetState(next);
  return m_u8Current;
}
