/*
 * Evaluates trigger conditions as a tree. Combiners ask their children and stop as soon as the
 * answer is settled, while comparators read two compared values and apply an operator. Load reads
 * the flags first because they decide how the rest of a compared value is laid out and later read;
 * AfterLoad then binds live values to their source objects. Events run the other way: FireEvent
 * sets a bit that evaluation sees, and the notification hooks pass down through the combiners to
 * the comparators, which clear it.
 */
#include "input_logic/condition.h"

#include <bit>

#include "core/io/stream.h"
#include "input_logic/detail/logic_log.h"
#include "input_logic/srv_trigger.h"
#include "input_logic/trigger.h"
#include "platform/os/log.h"

namespace {

bool ReadField(CKStream* stream, std::uint32_t* value, const char* what, const CKObject* object) {
  if (stream->ReadValue(value)) return true;
  PC_LOG(Warn, kLogicLog, "%s of a logic object of type %u cut off at offset %d", what, object->GetTypeId(),
         stream->Tell());
  return false;
}

}  // namespace

// ---- compared values ----------------------------------------------------------------------------------------------

std::int32_t CKComparedData::Load(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  // Must come before the new fields are read: it takes the old entry off the pending list and
  // zeroes what a short record does not fill.
  ReleaseData();
  if (!ReadField(stream, &m_u32Flags, "compared value flags", this)) return 0;
  switch (GetSource()) {
    case kSourceBound: {
      std::uint32_t ignored = 0;
      // A missing object does not fail the load; AfterLoad then has nothing to ask, and the value
      // stays unbound.
      stream->ReadObjectRef(&m_pObject, CKObject::kTypeId);
      if (!ReadField(stream, &m_u32Argument, "bound value argument", this) ||
          !ReadField(stream, &m_u32ValueId, "bound value id", this) ||
          !ReadField(stream, &ignored, "bound value word", this))
        return 0;
      return 1;
    }
    case kSourceEvent: {
      std::uint8_t eventByte = 0;
      if (!stream->ReadValue(&eventByte)) {
        PC_LOG(Warn, kLogicLog, "event byte cut off at offset %d", stream->Tell());
        return 0;
      }
      // The byte brings the sticky bit with it. A fired bit stored in the record does not last,
      // since AfterLoad clears it.
      m_u32Argument = eventByte;
      // A trigger that is missing or of another kind leaves the event firing nothing.
      if (stream->ReadObjectRef(&m_pObject, CKTrigger::kTypeId) < 4) return 0;
      return 1;
    }
    // Serves both constant sources. The type word read here decides only how the constant is
    // stored; a comparator goes by the value type in the left operand's flags.
    default: {
      std::uint32_t constantType = 0;
      if (!ReadField(stream, &constantType, "constant type", this)) return 0;
      switch (constantType) {
        case kTypeBool: {
          std::uint8_t byte = 0;
          if (!stream->ReadValue(&byte)) {
            PC_LOG(Warn, kLogicLog, "boolean constant cut off at offset %d", stream->Tell());
            return 0;
          }
          // A byte of 1 becomes 0x01010101, so ReadByte gives 1 but GetInt would give 16843009.
          m_u32Value = byte * 0x01010101u;
          return 1;
        }
        case kTypeInt:
        // Both types are kept as raw 32 bits; GetFloat reinterprets them later without converting.
        case kTypeFloat: return ReadField(stream, &m_u32Value, "constant", this) ? 1 : 0;
        case kTypeRef:
          if (stream->ReadObjectRef(&m_pObject) < 4) return 0;
          m_u32Value = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(m_pObject));
          return 1;
        // Any other type takes no further data, and the value stays 0 from ReleaseData.
        default: return 1;
      }
    }
  }
}

std::int32_t CKComparedData::AfterLoad(std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  if (IsEvent()) {
    ClearFired();
  } else if (GetSource() == kSourceBound) {
    // The request carries the id to the source object and brings the getter back. Without an
    // object, or when the object does not answer, the getter copied below is unbound.
    CKBindRequest request(m_u32ValueId);
    if (m_pObject) static_cast<CKObject*>(m_pObject)->BindCondition(&request, 0);
    m_Getter = request.m_Getter;
    if (!m_Getter.IsBound())
      PC_LOG(Warn, kLogicLog, "value id %u of object type %u is not answered; the value reads false", m_u32ValueId,
             m_pObject ? m_pObject->GetTypeId() : 0u);
  }
  return 1;
}

void CKComparedData::ReleaseData() {
  // The service is told while this entry still counts itself as pending; the count is zeroed only
  // afterwards.
  if (m_u32Pending != 0) {
    if (CKSrvTrigger* service = CKSrvTrigger::Get()) service->DropPending(this);
    m_u32Pending = 0;
  }
  m_u32Flags = 0;
  m_u32Value = 0;
  m_pObject = nullptr;
  m_u32Argument = 0;
  m_u32ValueId = 0;
  m_Getter = CKBoundGetter{};
}

CKTrigger* CKComparedData::GetTrigger() const {
  // The cast relies on Load, which asks for a trigger when it resolves an event's reference.
  return IsEvent() ? static_cast<CKTrigger*>(m_pObject) : nullptr;
}

std::uint8_t CKComparedData::ReadByte() const {
  switch (GetSource()) {
    case kSourceBound: return m_Getter.ReadByte(m_u32Argument);
    case kSourceEvent: return IsFired() ? 1 : 0;
    // Only the low byte of a constant survives, so an integer constant 256 reads as 0 here.
    default: return static_cast<std::uint8_t>(m_u32Value);
  }
}

std::int32_t CKComparedData::GetInt() const {
  switch (GetSource()) {
    case kSourceBound: return m_Getter.ReadInt(m_u32Argument);
    case kSourceEvent: return IsFired() ? 1 : 0;
    default: return static_cast<std::int32_t>(m_u32Value);
  }
}

float CKComparedData::GetFloat() const {
  switch (GetSource()) {
    case kSourceBound: return m_Getter.ReadFloat(m_u32Argument);
    case kSourceEvent: return IsFired() ? 1.0f : 0.0f;
    // The bits are reinterpreted, not converted: an integer constant 1 compared with a float on
    // the left reads as about 1.4e-45, not 1.0.
    default: return std::bit_cast<float>(m_u32Value);
  }
}

std::uintptr_t CKComparedData::ReadReference() const {
  if (IsConstant() && m_pObject) return reinterpret_cast<std::uintptr_t>(m_pObject);
  // Going through an unsigned 32-bit value stops sign extension, so -1 becomes 0xFFFFFFFF even
  // where pointers have 64 bits. A constant with a null object also lands here and yields its
  // stored word.
  return static_cast<std::uint32_t>(GetInt());
}

void CKComparedData::FireEvent() {
  CKTrigger* trigger = GetTrigger();
  if (!trigger) return;
  m_u32Argument |= kEventFired;
  trigger->m_u8Marked = 1;
  // A sticky event is not queued, so its bit stays set until a comparator's OnFired, OnStart or
  // OnRestart clears it.
  if (IsSticky()) return;
  if (CKSrvTrigger* service = CKSrvTrigger::Get()) service->QueueEvent(this);
}

// ---- combiners ----------------------------------------------------------------------------------------------------

template <class Fn>
void CKCombiner::ForEachChild(Fn fn) {
  // The sibling link is read after the call returns, so fn must not unlink the child it is given.
  for (CKCondition* child = m_pFirstChild; child; child = child->m_pNextSibling) fn(child);
}

bool CKCombiner::LinkChild(CKCondition* child) {
  // A condition that already has a parent is refused here, which also catches a repeat in the same
  // list. The root of the tree has no parent and would pass, so the walk below is needed to keep
  // it from becoming its own descendant.
  if (!child || child->m_pParent) return false;
  // Each condition has at most one parent, so the walk up ends.
  for (CKCondition* up = this; up; up = up->m_pParent)
    if (up == child) return false;
  child->m_pNextSibling = m_pFirstChild;
  child->m_pParent = this;
  m_pFirstChild = child;
  return true;
}

void CKCombiner::UnlinkChildren() {
  CKCondition* child = m_pFirstChild;
  while (child) {
    // Saved first because the link is cleared next. Clearing the parent as well lets LinkChild
    // accept the child again; the children themselves are not freed.
    CKCondition* next = child->m_pNextSibling;
    child->m_pNextSibling = nullptr;
    child->m_pParent = nullptr;
    child = next;
  }
  m_pFirstChild = nullptr;
}

std::int32_t CKCombiner::Load(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  // Without this, a second load would find its own children still linked and refuse them.
  UnlinkChildren();
  std::uint32_t count = 0;
  if (!ReadField(stream, &m_u32Flags, "combiner flags", this) || !stream->ReadCount(&count, sizeof(KwnObjectRef)))
    return 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    CKCondition* child = nullptr;
    // Taken before the read so that the messages point at the start of the reference.
    const std::int32_t at = stream->Tell();
    if (stream->ReadObjectRef(&child) < 4) return 0;
    if (!child) {
      PC_LOG(Warn, kLogicLog, "combiner child %u at offset %d names no condition; left out", i, at);
    } else if (!LinkChild(child)) {
      PC_LOG(Warn, kLogicLog,
             "combiner child %u at offset %d is already linked, the combiner itself or one of its ancestors; left out",
             i, at);
    }
  }
  return 1;
}

std::int32_t CKCombiner::Save(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  return stream->WriteValue(m_u32Flags) ? 1 : 0;
}

std::int32_t CKCombiner::Reset(std::uint32_t mode) {
  if (mode == kModeLevel) ForEachChild([](CKCondition* c) { c->Reset(kModeLevel); });
  return 1;
}

void CKCombiner::ReleaseData() {
  UnlinkChildren();
  m_u32Flags = 0;
}

// Children after the deciding one are not evaluated. The mode sits in bits 1 to 3, so flags of 4
// select mode 2, kAny. With no children, kAll, kNone and kNotExactlyOne give 1 and the other named
// modes give 0.
std::uint8_t CKCombiner::Evaluate() {
  std::uint32_t trues = 0;
  switch (GetMode()) {
    case kNotAll:
      for (CKCondition* c = m_pFirstChild; c; c = c->m_pNextSibling)
        if (c->Evaluate() != 1) return 1;
      return 0;
    case kAny:
      for (CKCondition* c = m_pFirstChild; c; c = c->m_pNextSibling)
        if (c->Evaluate() == 1) return 1;
      return 0;
    case kNone:
      for (CKCondition* c = m_pFirstChild; c; c = c->m_pNextSibling)
        if (c->Evaluate() == 1) return 0;
      return 1;
    // The count rises only for a true child, and the second one settles the result: true, false,
    // true returns 0 at the third child, whatever follows.
    case kExactlyOne:
      for (CKCondition* c = m_pFirstChild; c; c = c->m_pNextSibling)
        if (c->Evaluate() == 1 && ++trues == 2) return 0;
      return trues == 1 ? 1 : 0;
    case kNotExactlyOne:
      for (CKCondition* c = m_pFirstChild; c; c = c->m_pNextSibling)
        if (c->Evaluate() == 1 && ++trues == 2) return 1;
      return trues == 1 ? 0 : 1;
    default:  // kAll, and modes 6 and 7
      for (CKCondition* c = m_pFirstChild; c; c = c->m_pNextSibling)
        if (c->Evaluate() != 1) return 0;
      return 1;
  }
}

// Unlike Evaluate, these hooks reach every child, so an event is cleared even in a branch that
// evaluation skipped.
void CKCombiner::OnFired() { ForEachChild([](CKCondition* c) { c->OnFired(); }); }
void CKCombiner::OnStart() { ForEachChild([](CKCondition* c) { c->OnStart(); }); }
void CKCombiner::OnRestart() { ForEachChild([](CKCondition* c) { c->OnRestart(); }); }
void CKCombiner::OnLevelEnd() { ForEachChild([](CKCondition* c) { c->OnLevelEnd(); }); }
void CKCombiner::OnActivate() { ForEachChild([](CKCondition* c) { c->OnActivate(); }); }
void CKCombiner::OnDeactivate() { ForEachChild([](CKCondition* c) { c->OnDeactivate(); }); }

// ---- comparators --------------------------------------------------------------------------------------------------

std::int32_t CKComparator::Load(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  if (!ReadField(stream, &m_u32Flags, "comparator flags", this)) return 0;
  if (stream->ReadObjectRef(&m_pLeft) < 4 || stream->ReadObjectRef(&m_pRight) < 4) return 0;
  return 1;
}

std::int32_t CKComparator::Save(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  if (!stream->WriteValue(m_u32Flags)) return 0;
  // Written in the order in which Load reads them: flags, left, right.
  return stream->WriteObjectRef(m_pLeft) >= 4 && stream->WriteObjectRef(m_pRight) >= 4 ? 1 : 0;
}

std::int32_t CKComparator::Reset(std::uint32_t mode) {
  if (mode == kModeLevel) {
    if (m_pLeft) m_pLeft->Reset(kModeLevel);
    if (m_pRight) m_pRight->Reset(kModeLevel);
  }
  return 1;
}

void CKComparator::ReleaseData() {
  // Only the pointers are dropped; the operands are not freed here.
  m_pLeft = m_pRight = nullptr;
  m_u32Flags = 0;
}

namespace {

template <class T>
std::uint8_t CompareOrdered(std::uint32_t op, T left, T right) {
  // Every comparison with a NaN is false except the inequality.
  switch (op) {
    case CKComparator::kLessEqual: return left <= right;
    case CKComparator::kLess: return left < right;
    case CKComparator::kGreaterEqual: return left >= right;
    case CKComparator::kGreater: return left > right;
    case CKComparator::kEqual: return left == right;
    case CKComparator::kNotEqual: return left != right;
    default: return 0;
  }
}

}  // namespace

std::uint8_t CKComparator::Evaluate() {
  // This comes before the operator is looked at, so even kNotEqual gives 0 when an operand is
  // missing.
  if (!m_pLeft || !m_pRight) return 0;
  const std::uint32_t op = GetMode();
  switch (m_pLeft->GetValueType()) {
    case CKComparedData::kTypeBool: {
      // Bytes are compared as they are, so 2 and 1 count as different although both are nonzero.
      // Ordering operators give 0 for booleans, as they do for references below.
      const std::uint8_t left = m_pLeft->ReadByte(), right = m_pRight->ReadByte();
      if (op == kEqual) return left == right;
      if (op == kNotEqual) return left != right;
      return 0;
    }
    // The right operand is read as the left one's type whatever its own is: a fired event on the
    // right counts as 1, so an integer 3 on the left is greater.
    case CKComparedData::kTypeInt: return CompareOrdered(op, m_pLeft->GetInt(), m_pRight->GetInt());
    case CKComparedData::kTypeFloat: return CompareOrdered(op, m_pLeft->GetFloat(), m_pRight->GetFloat());
    default: {
      const std::uintptr_t left = m_pLeft->ReadReference(), right = m_pRight->ReadReference();
      if (op == kEqual) return left == right;
      if (op == kNotEqual) return left != right;
      return 0;
    }
  }
}

// With the argument true, as on activation, sticky events keep their fired bit; with false, both
// operands' events are cleared. Constants and bound values are passed over because their argument
// word is not an event byte.
void CKComparator::ClearEvents(bool nonStickyOnly) {
  for (CKComparedData* operand : {m_pLeft, m_pRight}) {
    if (!operand || !operand->IsEvent()) continue;
    if (nonStickyOnly && operand->IsSticky()) continue;
    operand->ClearFired();
  }
}
