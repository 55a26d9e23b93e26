/*
 * Loads triggers and the domains that group them into a tree, and runs both. A domain evaluates
 * its active children and then its own triggers; a trigger whose condition holds fires its events,
 * sends its action messages and then tells the condition. Activation, start, restart and level-end
 * passes walk the same tree and reach the conditions through their triggers. Actions live in a
 * slice of the trigger service's pool, so that service must have loaded its record before a
 * trigger with actions loads.
 */
#include "input_logic/trigger.h"

#include "core/runtime/memory.h"
#include "core/io/stream.h"
#include "input_logic/bind_request.h"
#include "input_logic/condition.h"
#include "input_logic/detail/logic_log.h"
#include "input_logic/srv_trigger.h"
#include "platform/os/log.h"

namespace {

// Target reference, message id, parameter type; the parameter follows.
constexpr std::size_t kActionRecordMinBytes = 4 + 2 + 4;

}  // namespace

// ---- triggers -----------------------------------------------------------------------------------------------------

std::int32_t CKTrigger::Load(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  // Sets the action count to 0, and the count is not set again until all actions are read. A load
  // that fails midway therefore leaves a trigger that sends no messages.
  ReleaseData();
  if (m_Events.Load(stream, mode) != 1) return 0;
  if (stream->ReadObjectRef(&m_pCondition) < 4) return 0;
  std::uint32_t count = 0;
  if (!stream->ReadCount(&count, kActionRecordMinBytes)) return 0;
  if (count) {
    CKSrvTrigger* service = CKSrvTrigger::Get();
    // The slice stays the service's property: ReleaseData just forgets the pointer, and the memory
    // goes when the service frees its block.
    m_pActions = service ? service->TakeActions(count) : nullptr;
    if (!m_pActions) {
      PC_LOG(Warn, kLogicLog, "trigger with %u actions at offset %d: no slice of the trigger service's pool is left",
             count, stream->Tell());
      return 0;
    }
  }
  for (std::uint32_t i = 0; i < count; ++i) {
    CKTriggerAction& action = m_pActions[i];
    // The pool is zeroed when allocated but not when a sector's slices are given back, so a slot
    // may hold an earlier action. Clearing it also gives actions without a parameter a null
    // object.
    action.m_Parameter.m_pObject = nullptr;
    action.m_pTarget = nullptr;
    std::uint32_t type = 0;
    if (stream->ReadObjectRef(&action.m_pTarget) < 4 || !stream->ReadValue(&action.m_u16MessageId) ||
        !stream->ReadValue(&type)) {
      PC_LOG(Warn, kLogicLog, "trigger action %u cut off at offset %d", i, stream->Tell());
      return 0;
    }
    bool read = true;
    switch (type) {
      case CKTriggerAction::kParamByte: {
        std::uint8_t byte = 0;
        read = stream->ReadValue(&byte);
        // Repeats the byte in all four bytes of the word, so 0x7F becomes 0x7F7F7F7F. A receiver
        // that reads one byte finds the value whatever the byte order.
        action.m_Parameter.m_u32Word = byte * 0x01010101u;
        break;
      }
      case CKTriggerAction::kParamInt:
      // Both kinds are one raw 32-bit word; a float's bits are stored without conversion.
      case CKTriggerAction::kParamFloat: read = stream->ReadValue(&action.m_Parameter.m_u32Word); break;
      case CKTriggerAction::kParamObject: read = stream->ReadObjectRef(&action.m_Parameter.m_pObject) >= 4; break;
      // Other types read nothing more, so the next action is expected right after the type word.
      default: break;
    }
    if (!read) {
      PC_LOG(Warn, kLogicLog, "parameter of trigger action %u cut off at offset %d", i, stream->Tell());
      return 0;
    }
  }
  m_u32ActionCount = count;
  if (!stream->ReadValue(&m_u8EveryFrame)) {
    PC_LOG(Warn, kLogicLog, "every-frame byte of a trigger cut off at offset %d", stream->Tell());
    return 0;
  }
  m_u8Marked = 0;
  return 1;
}

void CKTrigger::ReleaseData() {
  m_Events.Clear();
  m_pCondition = nullptr;
  m_pActions = nullptr;
  m_u32ActionCount = 0;
  m_u8EveryFrame = 0;
  m_u8Marked = 0;
}

bool CKTrigger::EvaluateAndFire() {
  // Cleared before the evaluation, so a mark set while the condition is evaluated or the actions
  // run is kept for the next pass.
  m_u8Marked = 0;
  if (!m_pCondition || m_pCondition->Evaluate() != 1) return false;
  Fire();
  return true;
}

void CKTrigger::Fire() {
  PC_LOG(Debug, kLogicLog, "trigger %p fires: %u actions", static_cast<void*>(this), m_u32ActionCount);
  // Events go out before the messages, so a receiver's handler already finds them fired.
  m_Events.Fire(this);
  for (std::uint32_t i = 0; i < m_u32ActionCount; ++i) {
    CKTriggerAction& action = m_pActions[i];
    if (!action.m_pTarget) continue;
    PC_LOG(Debug, kLogicLog, "  message 0x%04x to an object of type %u", action.m_u16MessageId,
           action.m_pTarget->GetTypeId());
    // The receiver gets the address of the stored parameter, not a copy; a change made through it
    // would still be there at the next firing.
    action.m_pTarget->HandleMessage(action.m_u16MessageId, &action.m_Parameter);
  }
  if (m_pCondition) m_pCondition->OnFired();
}

// ---- domains ------------------------------------------------------------------------------------------------------

void CKTriggerDomain::FreeArrays() {
  // Load refuses a child that already has a parent, so the link is cleared to let the child be
  // listed again. The children are read here and must still exist.
  for (std::uint32_t i = 0; i < m_u32ChildCount; ++i)
    if (m_ppChildren[i] && m_ppChildren[i]->m_pParentDomain == this) m_ppChildren[i]->m_pParentDomain = nullptr;
  FreeMemory(m_ppChildren);
  FreeMemory(m_ppTriggers);
  m_ppChildren = nullptr;
  m_ppTriggers = nullptr;
  m_u32ChildCount = 0;
  m_u32TriggerCount = 0;
}

void CKTriggerDomain::ReleaseData() {
  FreeArrays();
  m_pController = nullptr;
  m_u32Flags = 0;
}

std::int32_t CKTriggerDomain::Load(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  ReleaseData();
  std::uint32_t children = 0, triggers = 0;
  if (!stream->ReadValue(&m_u32Flags) || !stream->ReadValue(&children) || !stream->ReadValue(&triggers)) {
    PC_LOG(Warn, kLogicLog, "trigger domain header cut off at offset %d", stream->Tell());
    return 0;
  }
  const std::int32_t remaining = stream->GetRemaining();
  // Each reference takes 4 bytes, so 40 bytes left allow at most 10 children and triggers
  // together. The sum is made in 64 bits, as two large 32-bit counts could wrap to a small one and
  // pass.
  if (remaining < 0 || static_cast<std::uint64_t>(children) + triggers > static_cast<std::uint64_t>(remaining) / 4) {
    PC_LOG(Warn, kLogicLog, "trigger domain at offset %d lists %u children and %u triggers; the record holds fewer",
           stream->Tell(), children, triggers);
    return 0;
  }
  if (children) m_ppChildren = static_cast<CKTriggerDomain**>(AllocZeroedMemory(children, sizeof(CKTriggerDomain*)));
  if (triggers) m_ppTriggers = static_cast<CKTrigger**>(AllocZeroedMemory(triggers, sizeof(CKTrigger*)));
  if ((children && !m_ppChildren) || (triggers && !m_ppTriggers)) {
    PC_LOG(Warn, kLogicLog, "no memory for a trigger domain of %u children and %u triggers", children, triggers);
    FreeArrays();
    return 0;
  }
  for (std::uint32_t i = 0; i < children; ++i) {
    CKTriggerDomain* child = nullptr;
    const std::int32_t at = stream->Tell();
    stream->ReadObjectRef(&child);
    bool loops = child == nullptr || child->m_pParentDomain != nullptr;
    // Climbs from this domain to the root looking for the child. If A holds B and B lists A, the
    // climb from B meets A and the reference is left out; otherwise the recursive passes would not
    // end.
    for (CKTriggerDomain* up = this; up && !loops; up = up->m_pParentDomain) loops = up == child;
    if (loops) {
      PC_LOG(Warn, kLogicLog,
             "child domain %u at offset %d is null, of another kind, already listed, this domain or an ancestor; "
             "left out",
             i, at);
      continue;
    }
    child->m_pParentDomain = this;
    // The count grows just for children that are kept, so the array has no null gaps and the
    // passes can use its entries without a test. The trigger array below is packed the same way.
    m_ppChildren[m_u32ChildCount++] = child;
  }
  for (std::uint32_t i = 0; i < triggers; ++i) {
    CKTrigger* trigger = nullptr;
    const std::int32_t at = stream->Tell();
    stream->ReadObjectRef(&trigger);
    if (!trigger) {
      PC_LOG(Warn, kLogicLog, "trigger %u of a domain at offset %d is null or of another kind; left out", i, at);
      continue;
    }
    m_ppTriggers[m_u32TriggerCount++] = trigger;
  }
  if (stream->ReadObjectRef(&m_pController) < 4) return 0;
  return 1;
}

std::int32_t CKTriggerDomain::HandleMessage(std::uint16_t messageId, void* payload) {
  (void)payload;
  switch (messageId) {
    case kMsgActivate:
      // A repeated activate message does nothing, so the conditions do not get OnActivate twice in
      // a row; deactivation is guarded likewise.
      if (!IsActive()) {
        SetActiveBit(true);
        ActivateTree();
      }
      return 0;
    case kMsgDeactivate:
      if (IsActive()) {
        SetActiveBit(false);
        DeactivateTree();
      }
      return 0;
    case kMsgToggle:
      SetActiveBit(!IsActive());
      // The bit is already flipped, so RunPass receives the new state.
      RunPass(IsActive());
      return 0;
    default: return 1;
  }
}

std::int32_t CKTriggerDomain::BindCondition(CKBindRequest* request, std::uint32_t flag) {
  // Returns 1 for a request it does not take and 0 once the getter is bound.
  if (flag != 0 || !request || request->m_u32ConditionId != kConditionActive) return 1;
  request->BindBoolGetter(this, static_cast<CKBoolGetter>(&CKTriggerDomain::ActiveGetter));
  return 0;
}

void CKTriggerDomain::Evaluate() {
  // An inactive child is skipped with its whole subtree, even if domains below it have their
  // active bit set.
  for (std::uint32_t i = 0; i < m_u32ChildCount; ++i)
    if (m_ppChildren[i]->IsActive()) m_ppChildren[i]->Evaluate();
  // A trigger that deactivates its own domain lets this pass finish; the
  // active bit is read again at the parent's next pass.
  for (std::uint32_t i = 0; i < m_u32TriggerCount; ++i) {
    CKTrigger* trigger = m_ppTriggers[i];
    if (!trigger->m_u8EveryFrame && !trigger->m_u8Marked) continue;
    // With the flag set, the first trigger to fire ends the pass. If triggers 0, 1 and 2 are
    // marked and 1 fires, 2 is not reached and keeps its mark for the next pass.
    if (trigger->EvaluateAndFire() && (m_u32Flags & kStopAfterFirst)) return;
  }
}

void CKTriggerDomain::ActivateTree() {
  // Goes through all children whatever their active bits, and changes none of those bits. Children
  // come before the domain's own triggers, both from last to first.
  for (std::uint32_t i = m_u32ChildCount; i > 0; --i) m_ppChildren[i - 1]->ActivateTree();
  for (std::uint32_t i = m_u32TriggerCount; i > 0; --i)
    if (CKCondition* condition = m_ppTriggers[i - 1]->m_pCondition) condition->OnActivate();
}

void CKTriggerDomain::DeactivateTree() {
  for (std::uint32_t i = m_u32ChildCount; i > 0; --i) m_ppChildren[i - 1]->DeactivateTree();
  for (std::uint32_t i = m_u32TriggerCount; i > 0; --i)
    if (CKCondition* condition = m_ppTriggers[i - 1]->m_pCondition) condition->OnDeactivate();
}

void CKTriggerDomain::Start() {
  // A domain with a controller keeps its current active bit here; its children and conditions are
  // still started below.
  if (!m_pController) {
    SetActiveBit((m_u32Flags & kInitiallyActive) != 0);
    RunPass(IsActive());
  }
  for (std::uint32_t i = 0; i < m_u32ChildCount; ++i) m_ppChildren[i]->Start();
  for (std::uint32_t i = 0; i < m_u32TriggerCount; ++i)
    if (CKCondition* condition = m_ppTriggers[i]->m_pCondition) condition->OnStart();
}

// Tells the conditions of the whole subtree about the restart, in inactive domains too, and leaves
// the active bits alone.
void CKTriggerDomain::ClearEvents() {
  for (std::uint32_t i = 0; i < m_u32ChildCount; ++i) m_ppChildren[i]->ClearEvents();
  for (std::uint32_t i = 0; i < m_u32TriggerCount; ++i)
    if (CKCondition* condition = m_ppTriggers[i]->m_pCondition) condition->OnRestart();
}

void CKTriggerDomain::ResetTree() {
  for (std::uint32_t i = 0; i < m_u32ChildCount; ++i) m_ppChildren[i]->ResetTree();
  for (std::uint32_t i = 0; i < m_u32TriggerCount; ++i)
    if (CKCondition* condition = m_ppTriggers[i]->m_pCondition) condition->OnLevelEnd();
  // Unlike Start, this restores the initial state of domains with a controller as well. It follows
  // the children's reset and OnLevelEnd, so the pass runs on conditions that have already been
  // reset.
  SetActiveBit((m_u32Flags & kInitiallyActive) != 0);
  RunPass(IsActive());
}
