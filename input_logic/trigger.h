#pragma once
// Triggers and trigger domains: when a trigger's condition holds it fires its
// own event list, sends its action messages and resets its condition's events.
// Domains group triggers in a tree that is switched on and off by messages, by
// the sector synchro and by the trigger service's passes. Main thread only.

#include <cstdint>

#include "core/objects/object.h"
#include "input_logic/event_list.h"

class CKCondition;

// An action's parameter, handed to the receiver as the message payload. The
// first four bytes hold what the record stored (a byte repeated four times, an
// i32 or an f32), so a receiver reading *(int32_t*)payload sees the record's
// word; an object parameter is a whole pointer.
union CKActionParameter {
  std::uint32_t m_u32Word;
  std::int32_t m_i32Value;
  float m_fValue;
  CKBase* m_pObject;
};

// One record of the trigger service's action pool.
struct CKTriggerAction {
  enum : std::uint32_t { kParamByte = 0, kParamInt = 1, kParamFloat = 2, kParamObject = 3 };

  CKActionParameter m_Parameter;
  CKBase* m_pTarget;  // null: the action is skipped
  std::uint16_t m_u16MessageId;
};

class CKTrigger : public CKObject {
  K_CLASS(CKTrigger, CKObject, kFamilyLogic, 142)
 public:
  // Record: event list, condition reference, u32 M, M action records (target
  // reference, u16 message, u32 parameter type, parameter), every-frame byte.
  // The actions take the next M records of the service's action pool.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  void ReleaseData() override;

  // Evaluates the condition (clearing the mark first); on 1 fires. Answers whether it fired.
  bool EvaluateAndFire();
  // Fires the own list, sends the actions in record order, then OnFired on the condition.
  void Fire();

  CKEventList m_Events;
  CKCondition* m_pCondition = nullptr;    // null never holds
  CKTriggerAction* m_pActions = nullptr;  // slice of the service's action pool
  std::uint32_t m_u32ActionCount = 0;
  std::uint8_t m_u8EveryFrame = 0;
  std::uint8_t m_u8Marked = 0;  // set by a fired event, cleared when evaluated
};

class CKTriggerDomain : public CKObject {
  K_CLASS(CKTriggerDomain, CKObject, kFamilyLogic, 163)
 public:
  static constexpr std::uint16_t kMsgActivate = 0x2200;
  static constexpr std::uint16_t kMsgDeactivate = 0x2201;
  static constexpr std::uint16_t kMsgToggle = 0x2202;
  static constexpr std::uint32_t kConditionActive = 1;

  // Flags: bit 0 active, bit 1 initially active, bit 2 stop after the first
  // trigger that fires in a pass.
  static constexpr std::uint32_t kActive = 1u << 0;
  static constexpr std::uint32_t kInitiallyActive = 1u << 1;
  static constexpr std::uint32_t kStopAfterFirst = 1u << 2;

  ~CKTriggerDomain() override { FreeArrays(); }

  // 0x2200 activate, 0x2201 deactivate, 0x2202 toggle; all three answer 0.
  std::int32_t HandleMessage(std::uint16_t messageId, void* payload) override;
  // Record: u32 flags, u32 C, u32 T, C child references, T trigger references,
  // controller reference. A child that is null, of another kind, already under
  // a parent, this domain or one of its ancestors is left out (logged), so
  // every pass over the tree ends; null and wrong-kind triggers are left out.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  // Value id 1: the active bit as a boolean.
  std::int32_t BindCondition(CKBindRequest* request, std::uint32_t flag) override;
  void ReleaseData() override;

  bool IsActive() const { return (m_u32Flags & kActive) != 0; }
  bool ActiveGetter() { return IsActive(); }
  void SetActiveBit(bool on) { m_u32Flags = on ? (m_u32Flags | kActive) : (m_u32Flags & ~kActive); }

  // One trigger pass: active children first, then the own triggers.
  void Evaluate();
  // The activation and deactivation passes (children last to first whatever
  // their own bits, then the triggers' conditions last to first).
  void ActivateTree();
  void DeactivateTree();
  // Start of play: the activity from bit 1 unless there is a controller, then
  // the children, then OnStart on the conditions.
  void Start();
  // Restart at a sector: OnRestart on every condition, children first.
  void ClearEvents();
  // Level end: children, OnLevelEnd on the conditions, then the activity from bit 1.
  void ResetTree();

  std::uint32_t GetTriggerCount() const { return m_u32TriggerCount; }
  CKTrigger* GetTrigger(std::uint32_t i) const { return i < m_u32TriggerCount ? m_ppTriggers[i] : nullptr; }
  std::uint32_t GetChildCount() const { return m_u32ChildCount; }
  CKTriggerDomain* GetChild(std::uint32_t i) const { return i < m_u32ChildCount ? m_ppChildren[i] : nullptr; }

  std::uint32_t m_u32Flags = 0;
  CKObject* m_pController = nullptr;  // only tested for null

 private:
  void FreeArrays();
  void RunPass(bool on) {
    if (on)
      ActivateTree();
    else
      DeactivateTree();
  }

  CKTrigger** m_ppTriggers = nullptr;
  std::uint32_t m_u32TriggerCount = 0;
  CKTriggerDomain** m_ppChildren = nullptr;
  std::uint32_t m_u32ChildCount = 0;
  CKTriggerDomain* m_pParentDomain = nullptr;  // the domain that lists it
};
