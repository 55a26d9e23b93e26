#pragma once
// CKStateMachine: a byte state with one handler per state, used by the game
// manager for the game flow and the screens. A handler gets (owner, event,
// argument): event 0 update (argument: the current state; the answer is the
// state to be in next), 1 enter (argument: the previous state), 2 leave
// (argument: the state being entered); enter and leave answers are ignored.
// The handler table is a block owned by the machine. Main thread only.

#include <cstdint>

class CKStateMachine {
 public:
  using Handler = std::uint8_t (*)(void* owner, std::uint32_t event, std::uint8_t argument);
  static constexpr std::uint8_t kNone = 255;
  enum : std::uint32_t { kUpdate = 0, kEnter = 1, kLeave = 2 };

  CKStateMachine() = default;
  ~CKStateMachine() { Free(); }
  CKStateMachine(const CKStateMachine&) = delete;
  CKStateMachine& operator=(const CKStateMachine&) = delete;

  // Copies `count` handlers into a block of the machine's own (the caller's
  // table may be a temporary); the state becomes none.
  bool Install(void* owner, const Handler* table, std::uint8_t count);
  void Free();
  // Leave the current state (when any) with the new one, then enter the new
  // one (when not none) with the old. A state at or above the count is
  // refused with a log (false) and nothing runs.
  bool SetState(std::uint8_t state);
  // The current state's update; a different answer is switched to. Answers the
  // state after the step (none: nothing runs).
  std::uint8_t Step();
  // Runs the handler of `state` (nothing for none or a state beyond the table).
  std::uint8_t Call(std::uint8_t state, std::uint32_t event, std::uint8_t argument);

  std::uint8_t GetState() const { return m_u8Current; }
  std::uint8_t GetCount() const { return m_u8Count; }
  void* GetOwner() const { return m_pOwner; }
  // Puts the machine back into "none" without running a handler.
  void Clear() { m_u8Current = kNone; }

 private:
  void* m_pOwner = nullptr;
  Handler* m_pHandlers = nullptr;
  std::uint8_t m_u8Count = 0;
  std::uint8_t m_u8Current = kNone;
};
