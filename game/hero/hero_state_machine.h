#pragma once
// The hero's state machines: a static table of records (handler, entry
// condition, priority word) that each hero copies and orders by falling
// priority, the selection of the first state whose condition holds, and the
// switch rule (SetFrameState) that mechanisms use for machines of their own.
//
// Handler events: 0 update (parameter: the state's own index; the answer is
// the state to be in), 1 enter (parameter: the previous index, 255 none),
// 2 leave (parameter: the next index, 255 none). Enter and leave answers are
// ignored. Main thread only.

#include <cstdint>

class CKClock;

using CKFrameStateHandler = std::uint8_t (*)(void* owner, CKClock* frame, std::uint8_t event,
                                             std::uint8_t parameter);
using CKFrameStateCondition = bool (*)(void* owner, CKClock* frame, std::uint8_t index);

struct CKHeroStateRecord {
  CKFrameStateHandler m_pHandler;
  CKFrameStateCondition m_pCondition;
  // Movement, role and action tables: the priority (0..255). Animation table:
  // bits 0-15 the base animation number, bits 16-23 the priority.
  std::uint32_t m_u32Word;
};

enum : std::uint8_t { kStateUpdate = 0, kStateEnter = 1, kStateLeave = 2, kNoState = 255 };

// The pair SetFrameState works on: handlers in sorted order and the current index.
struct CKFrameStateSwitch {
  CKFrameStateHandler* m_ppHandlers = nullptr;
  std::uint8_t m_u8Current = kNoState;
  std::uint8_t m_u8Count = 0;
};

// Leaves the current state (event 2 with the new index), makes `newIndex`
// current and enters it (event 1 with the old index). An index at or above
// the count is refused with a log and nothing changes.
void SetFrameState(CKFrameStateSwitch* machine, void* owner, CKClock* frame, std::uint8_t newIndex);

class CKHeroStateMachine {
 public:
  enum class Priority { LowByte, AnimationByte };

  CKHeroStateMachine() = default;
  ~CKHeroStateMachine() { Release(); }
  CKHeroStateMachine(const CKHeroStateMachine&) = delete;
  CKHeroStateMachine& operator=(const CKHeroStateMachine&) = delete;

  // Copies the table, sorts the copy by falling priority and lists its
  // handlers; current := none. False (logged, nothing kept) for an empty
  // table or one without its priority-0 record.
  bool Build(const CKHeroStateRecord* table, std::uint8_t count, Priority priority, const char* name);
  void Release();

  // The first index whose condition answers true (later ones are not asked); none when exhausted.
  std::uint8_t Select(void* owner, CKClock* frame) const;
  void SwitchTo(void* owner, CKClock* frame, std::uint8_t index) { SetFrameState(&m_Switch, owner, frame, index); }
  // The current state's update; a different valid answer is switched to. An
  // answer that is neither an index nor none keeps the state (logged).
  void UpdateCurrent(void* owner, CKClock* frame);
  // Selection, a switch when it differs, then the current state's update.
  // Answers true when the selection switched.
  bool Run(void* owner, CKClock* frame);
  // Leaves the current state with parameter 255; current := none.
  void LeaveAll(void* owner, CKClock* frame);

  std::uint8_t GetCurrent() const { return m_Switch.m_u8Current; }
  std::uint8_t GetCount() const { return m_Switch.m_u8Count; }
  const CKHeroStateRecord* GetRecord(std::uint8_t index) const {
    return index < m_Switch.m_u8Count ? &m_pRecords[index] : nullptr;
  }
  std::uint32_t GetPriority(std::uint8_t index) const;
  CKFrameStateSwitch* GetSwitch() { return &m_Switch; }

 private:
  CKHeroStateRecord* m_pRecords = nullptr;
  CKFrameStateSwitch m_Switch;
  Priority m_Priority = Priority::LowByte;
  const char* m_pszName = "";
};
