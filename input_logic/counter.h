#pragma once
// Counters of the level logic. An integer counter counts up and down between a
// minimum and a maximum and counts its wraps as loops; a time counter
// accumulates game time towards a target and counts how often it got there.
// Level data drives both with messages, reads them through bound conditions,
// and they fire event lists at their limits. Main thread only.

#include <cstdint>

#include "core/objects/object.h"
#include "input_logic/event_list.h"

class CKCounter : public CKObject {
  K_KIND(CKCounter, CKObject, 8588)
 public:
  // Messages; 0x210B and 0x210C carry a pointer to the amount (i32 for integer
  // counters, float seconds for time counters).
  static constexpr std::uint16_t kMsgToStart = 0x2100;
  static constexpr std::uint16_t kMsgToMinimum = 0x2101;
  static constexpr std::uint16_t kMsgToMaximum = 0x2102;
  static constexpr std::uint16_t kMsgClearLoops = 0x2103;
  static constexpr std::uint16_t kMsgClearAll = 0x2104;
  static constexpr std::uint16_t kMsgRun = 0x2105;
  static constexpr std::uint16_t kMsgRestartRun = 0x2106;
  static constexpr std::uint16_t kMsgResetRun = 0x2107;
  static constexpr std::uint16_t kMsgStop = 0x2108;
  static constexpr std::uint16_t kMsgStopClear = 0x2109;
  static constexpr std::uint16_t kMsgStopReset = 0x210A;
  static constexpr std::uint16_t kMsgAdd = 0x210B;
  static constexpr std::uint16_t kMsgSubtract = 0x210C;

  // Mode 0: joins the saving manager's save list.
  std::int32_t Reset(std::uint32_t mode) override;
};

class CKIntegerCounter : public CKCounter {
  K_CLASS(CKIntegerCounter, CKCounter, kFamilyLogic, 136)
 public:
  // Record (mode 0): start value, minimum, maximum (i32), loop limit (u32),
  // wrap, underflow and limit events.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  // Mode 0: start value, minimum, maximum, loop limit.
  std::int32_t Save(CKStream* stream, std::uint32_t mode) override;
  void ReleaseData() override;
  std::int32_t HandleMessage(std::uint16_t messageId, void* payload) override;
  // 1 value, 2 loops, 3 value is minimum, 4 value is maximum, 5 value is the
  // start value, 6 loops reached the limit, 7 no loops, 8 loops >= argument.
  std::int32_t BindCondition(CKBindRequest* request, std::uint32_t flag) override;

  // Play starts: value := start value, loops := 0.
  void ResetCount();
  // The sums are taken in 64 bits; a value past the i32 range saturates.
  void Add(std::int32_t amount);
  void Subtract(std::int32_t amount);

  std::int32_t GetValue() const { return m_i32Value; }
  std::int32_t GetMinimum() const { return m_i32Minimum; }
  std::int32_t GetMaximum() const { return m_i32Maximum; }
  std::int32_t GetStartValue() const { return m_i32StartValue; }
  std::uint32_t GetLoops() const { return m_u32Loops; }
  std::uint32_t GetLoopLimit() const { return m_u32LoopLimit; }
  // Direct writes for owners that count on the counter by their own rule (a fight zone's goal);
  // no event fires.
  void SetValue(std::int32_t value) { m_i32Value = value; }
  void SetLoops(std::uint32_t loops) { m_u32Loops = loops; }
  CKEventList& GetWrapEvents() { return m_WrapEvents; }
  CKEventList& GetUnderflowEvents() { return m_UnderflowEvents; }
  CKEventList& GetLimitEvents() { return m_LimitEvents; }

  // Bound getters.
  std::int32_t ValueGetter(std::uint32_t) { return m_i32Value; }
  std::int32_t LoopsGetter(std::uint32_t) { return static_cast<std::int32_t>(m_u32Loops); }
  bool AtMinimum() { return m_i32Value == m_i32Minimum; }
  bool AtMaximum() { return m_i32Value == m_i32Maximum; }
  bool AtStart() { return m_i32Value == m_i32StartValue; }
  bool AtLoopLimit() { return m_u32Loops == m_u32LoopLimit; }
  bool NoLoops() { return m_u32Loops == 0; }
  bool LoopsAtLeast(std::uint32_t argument) { return m_u32Loops >= argument; }

 private:
  std::int32_t m_i32Value = 0;
  std::int32_t m_i32Minimum = 0;
  std::int32_t m_i32Maximum = 0;
  std::int32_t m_i32StartValue = 0;
  std::uint32_t m_u32Loops = 0;
  std::uint32_t m_u32LoopLimit = 0;  // 0: no limit
  CKEventList m_WrapEvents;
  CKEventList m_UnderflowEvents;
  CKEventList m_LimitEvents;
};

class CKTimeCounter : public CKCounter {
  K_CLASS(CKTimeCounter, CKCounter, kFamilyLogic, 135)
 public:
  static constexpr std::uint32_t kRunning = 1u << 0;

  // Record (mode 0): target (float), loop limit (u32), target and limit events.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  void ReleaseData() override;
  std::int32_t HandleMessage(std::uint16_t messageId, void* payload) override;
  // 1 elapsed (float), 2 loops, 3 running, 4 loops reached the limit, 5 no
  // loops, 6 loops >= argument.
  std::int32_t BindCondition(CKBindRequest* request, std::uint32_t flag) override;

  // Play starts: elapsed := 0, loops := 0, stopped.
  void ResetCount();
  // Adds seconds whether running or not. One add may count several loops but
  // fires the target events once; reaching the loop limit stops the counter.
  void Add(float seconds);
  void Subtract(float seconds);

  float GetElapsed() const { return m_fElapsed; }
  float GetTarget() const { return m_fTarget; }
  std::uint32_t GetLoops() const { return m_u32Loops; }
  std::uint32_t GetLoopLimit() const { return m_u32LoopLimit; }
  bool IsRunning() const { return (m_u32Flags & kRunning) != 0; }
  CKEventList& GetTargetEvents() { return m_TargetEvents; }
  CKEventList& GetLimitEvents() { return m_LimitEvents; }

  // Bound getters.
  float ElapsedGetter(std::uint32_t) { return m_fElapsed; }
  std::int32_t LoopsGetter(std::uint32_t) { return static_cast<std::int32_t>(m_u32Loops); }
  bool RunningGetter() { return IsRunning(); }
  bool AtLoopLimit() { return m_u32Loops == m_u32LoopLimit; }
  bool NoLoops() { return m_u32Loops == 0; }
  bool LoopsAtLeast(std::uint32_t argument) { return m_u32Loops >= argument; }
  // The running bit alone (a display that runs its counter while shown).
  void SetRunning(bool running) { m_u32Flags = running ? (m_u32Flags | kRunning) : (m_u32Flags & ~kRunning); }

 private:
  // The limit is reached: elapsed := target, the limit events fire, the counter stops.
  void ReachLimit();

  float m_fElapsed = 0.0f;
  float m_fTarget = 0.0f;
  std::uint32_t m_u32Loops = 0;
  std::uint32_t m_u32LoopLimit = 0;  // 0: no limit
  std::uint32_t m_u32Flags = 0;
  CKEventList m_TargetEvents;
  CKEventList m_LimitEvents;
};
