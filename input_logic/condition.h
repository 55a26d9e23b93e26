#pragma once
// Trigger conditions: a tree whose inner nodes are combiners and whose leaves
// are comparators of two compared values. A compared value is a constant, an
// event (set when an event list fires) or a value read live from another
// object through the getter that object answered a bind request with.
//
// The objects point at each other through resolved level references; the
// loader owns all of them. Evaluation runs on the main thread only.

#include <cstdint>

#include "core/objects/object.h"
#include "input_logic/bind_request.h"

class CKTrigger;

class CKComparedData : public CKObject {
  K_CLASS(CKComparedData, CKObject, kFamilyLogic, 141)
 public:
  // Flags: bits 0-1 value type, bits 2-3 source.
  enum : std::uint32_t { kTypeBool = 0, kTypeInt = 1, kTypeFloat = 2, kTypeRef = 3 };
  enum : std::uint32_t { kSourceBound = 0, kSourceConstant = 1, kSourceEvent = 2, kSourceConstant2 = 3 };
  // Event byte (low byte of the argument word): bit 0 fired, bit 1 sticky.
  static constexpr std::uint32_t kEventFired = 1u << 0;
  static constexpr std::uint32_t kEventSticky = 1u << 1;

  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  // Mode 0: binds a bound value; clears an event's fired bit.
  std::int32_t AfterLoad(std::uint32_t mode) override;
  // Takes its nodes off the trigger service's pending list, so that nothing is
  // cleared through it once its sector's data has gone.
  void ReleaseData() override;

  std::uint32_t GetValueType() const { return m_u32Flags & 3u; }
  std::uint32_t GetSource() const { return (m_u32Flags >> 2) & 3u; }
  bool IsEvent() const { return GetSource() == kSourceEvent; }
  bool IsConstant() const { return GetSource() == kSourceConstant || GetSource() == kSourceConstant2; }
  bool IsFired() const { return (m_u32Argument & kEventFired) != 0; }
  bool IsSticky() const { return (m_u32Argument & kEventSticky) != 0; }
  void ClearFired() { m_u32Argument &= ~kEventFired; }
  CKTrigger* GetTrigger() const;

  // The value read as each type (the comparator reads both operands as the type
  // of its left one). An unbound value reads 0; an event reads its fired bit.
  std::uint8_t ReadByte() const;
  std::int32_t GetInt() const;
  float GetFloat() const;
  // Reference comparisons compare whole pointers.
  std::uintptr_t ReadReference() const;

  // An event entry fired by its list: sets the fired bit, marks the trigger and
  // queues a non-sticky entry with the trigger service. Other entries, and an
  // event without a trigger, fire nothing.
  void FireEvent();

  std::uint32_t m_u32Flags = 0;
  // Constant word: a boolean byte repeated in all four bytes, an i32 or an f32
  // (for an object constant the low half of its pointer, as the file's word was).
  std::uint32_t m_u32Value = 0;
  // Bound value: the source object; object constant: the object; event: its trigger.
  CKBase* m_pObject = nullptr;
  // Bound value: the getter's argument; event: the event byte in the low byte.
  std::uint32_t m_u32Argument = 0;
  std::uint32_t m_u32ValueId = 0;  // bound value: the id asked for at binding
  CKBoundGetter m_Getter;          // bound value: null until bound (and when nobody answered)
  // Nodes of this entry on the trigger service's pending list (main thread).
  std::uint32_t m_u32Pending = 0;
};

class CKCombiner;

// Abstract base of combiners and comparators.
class CKCondition : public CKObject {
  K_KIND(CKCondition, CKObject, 8844)
 public:
  virtual void OnFired() {}
  // 1 true, 0 false.
  virtual std::uint8_t Evaluate() = 0;
  virtual void OnStart() {}
  virtual void OnRestart() {}
  virtual void OnLevelEnd() {}
  virtual void OnActivate() {}
  virtual void OnDeactivate() {}

  std::uint32_t GetMode() const { return (m_u32Flags >> 1) & 7u; }

  CKCondition* m_pNextSibling = nullptr;  // in the child list of the combiner that links it
  // The combiner that links it: a condition is linked into one list only, so a
  // shared or repeated child can never rewrite its sibling link into a loop.
  CKCombiner* m_pParent = nullptr;
  std::uint32_t m_u32Flags = 0;  // bits 1-3: combiner mode or comparator operator
};

class CKCombiner : public CKCondition {
  K_CLASS(CKCombiner, CKCondition, kFamilyLogic, 139)
 public:
  enum : std::uint32_t { kAll = 0, kNotAll = 1, kAny = 2, kNone = 3, kExactlyOne = 4, kNotExactlyOne = 5 };

  // Record: u32 flags, u32 N, N child references. Each child goes to the front,
  // so the children are evaluated from the record's last to its first. A
  // child that is null, not a condition, already linked, this combiner or one
  // of its ancestors is left out (logged).
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  std::int32_t Save(CKStream* stream, std::uint32_t mode) override;
  std::int32_t Reset(std::uint32_t mode) override;
  void ReleaseData() override;

  std::uint8_t Evaluate() override;
  void OnFired() override;
  void OnStart() override;
  void OnRestart() override;
  void OnLevelEnd() override;
  void OnActivate() override;
  void OnDeactivate() override;

  // Links a child on the front; false (nothing changed) when it would share or loop.
  bool LinkChild(CKCondition* child);
  void UnlinkChildren();

  CKCondition* m_pFirstChild = nullptr;

 private:
  template <class Fn>
  void ForEachChild(Fn fn);
};

class CKComparator : public CKCondition {
  K_CLASS(CKComparator, CKCondition, kFamilyLogic, 140)
 public:
  enum : std::uint32_t { kLessEqual = 0, kLess = 1, kGreaterEqual = 2, kGreater = 3, kEqual = 4, kNotEqual = 5 };

  // Record: u32 flags, left and right operand references.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  std::int32_t Save(CKStream* stream, std::uint32_t mode) override;
  std::int32_t Reset(std::uint32_t mode) override;
  void ReleaseData() override;

  // The left operand's type decides; a missing operand never holds.
  std::uint8_t Evaluate() override;
  // Clear the fired bits of the event operands.
  void OnFired() override { ClearEvents(false); }
  void OnStart() override { ClearEvents(false); }
  void OnRestart() override { ClearEvents(false); }
  // Clears non-sticky events only.
  void OnActivate() override { ClearEvents(true); }

  CKComparedData* m_pLeft = nullptr;
  CKComparedData* m_pRight = nullptr;

 private:
  void ClearEvents(bool nonStickyOnly);
};
