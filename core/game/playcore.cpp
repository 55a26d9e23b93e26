/*
 * Keeps an active flag and a list of commands, each with one value for the inactive state and one
 * for the active state. A set-active message changes the flag and the trigger items but sends no
 * commands; those go out when ApplyState runs and picks the values by IsActive. The own block
 * gives the level and the counted byte, while the level data gives the commands.
 */
#include "core/game/playcore.h"

#include "core/game/detail/game_structure_read.h"
#include "core/game/game_level.h"
#include "core/io/stream.h"
#include "input_logic/bind_request.h"
#include "input_logic/trigger_synchro.h"
#include "platform/os/log.h"

namespace {

constexpr std::uint32_t kInitialCommands = 8;
// A stored command: target reference and three i32.
constexpr std::size_t kStoredCommandSize = 16;

}  // namespace

std::int32_t CKPlaycore::HandleMessage(std::uint16_t messageId, void* payload) {
  // Another message or a null payload answers 1 and changes nothing; a handled message answers 0.
  if (messageId != kMsgSetActive || !payload) return 1;
  SetActive(*static_cast<const std::uint8_t*>(payload) != 0);
  UpdateTriggers();
  return 0;
}

std::int32_t CKPlaycore::Save(CKStream* stream, std::uint32_t mode) {
  if (mode == kModeOwnBlock) {
    stream->WriteObjectRef(m_pLevel);
    stream->WriteValue(m_u8Counted);
  } else if (mode == kModeLevel) {
    stream->WriteValue(m_Commands.Count());
    for (std::uint32_t i = m_Commands.Count(); i > 0; --i) {
      const CKPlaycoreCommand& command = m_Commands[i - 1];
      stream->WriteObjectRef(command.m_pTarget);
      stream->WriteValue(command.m_i32Code);
      stream->WriteValue(command.m_i32InactiveValue);
      stream->WriteValue(command.m_i32ActiveValue);
    }
  }
  return 1;
}

std::int32_t CKPlaycore::Load(CKStream* stream, std::uint32_t mode) {
  const std::int32_t result = CKIdentifiedObject::Load(stream, mode);
  if (result != 1) return result;
  if (mode == kModeOwnBlock) {
    stream->ReadObjectRef(&m_pLevel);
    if (!stream->ReadValue(&m_u8Counted)) {
      PC_LOG(Warn, kGsLog, "play core: own block cut off at offset %d", stream->Tell());
      return 0;
    }
    return 1;
  }
  if (mode != kModeLevel) return result;

  std::uint32_t n = 0;
  if (!stream->ReadCount(&n, kStoredCommandSize)) return 0;
  if (!m_Commands.GrowToHold(n)) {
    PC_LOG(Warn, kGsLog, "play core: no memory for %u commands", n);
    return 0;
  }
  m_Commands.SetCount(n);
  // The first stored command is the last index.
  for (std::uint32_t i = n; i > 0; --i) {
    CKPlaycoreCommand& command = m_Commands[i - 1];
    stream->ReadObjectRef(&command.m_pTarget);
    if (!stream->ReadValue(&command.m_i32Code) || !stream->ReadValue(&command.m_i32InactiveValue) ||
        !stream->ReadValue(&command.m_i32ActiveValue)) {
      // n - i is the command's zero-based place in the stream: with n = 3, the first pass fills
      // index 2 and would log command 0.
      PC_LOG(Warn, kGsLog, "play core: command %u cut off at offset %d", n - i, stream->Tell());
      // The count was set before the entries were read, so a cut-off empties the list and no
      // partly read command can be sent.
      m_Commands.SetCount(0);
      return 0;
    }
  }
  return 1;
}

std::int32_t CKPlaycore::AfterLoad(std::uint32_t mode) {
  // The state is forced to inactive only while IsLoaded() is false; otherwise level data leaves
  // the current state alone.
  if (mode == kModeLevel && !IsLoaded()) SetActive(false);
  return 1;
}

std::int32_t CKPlaycore::BindCondition(CKBindRequest* request, std::uint32_t flag) {
  if (flag != 0 || !request || request->m_u32ConditionId != kConditionActive) return 1;
  // IsActive is virtual, so a derived class's override answers through this getter too.
  request->BindBoolGetter(this, static_cast<CKBoolGetter>(&CKPlaycore::IsActive));
  return 0;
}

bool CKPlaycore::IsReady() { return m_pLevel && m_pLevel->IsReady(); }

void CKPlaycore::ClearLoaded() {
  CKIdentifiedObject::ClearLoaded();
  m_pLevel = nullptr;
  // The commands stay in place here; ReleaseOwnData frees them.
  SetActive(false);
}

void CKPlaycore::OnLoaded() {
  if (!m_Commands.Renew(kInitialCommands)) PC_LOG(Warn, kGsLog, "play core: no memory for its commands");
  m_pTriggerSynchro = nullptr;
}

void CKPlaycore::ReleaseOwnData() {
  m_pTriggerSynchro = nullptr;
  m_Commands.Free();
}

void CKPlaycore::ApplyState() {
  if (IsActive()) {
    SendActiveCommands();
  } else {
    SendInactiveCommands();
  }
}

void CKPlaycore::SendInactiveCommands() { SendCommands(false); }

void CKPlaycore::SendActiveCommands() { SendCommands(true); }

void CKPlaycore::SendCommands(bool active) {
  // Index 0 goes first, which reverses the stream order: of three loaded commands, the third
  // stored is sent first.
  for (std::uint32_t i = 0; i < m_Commands.Count(); ++i) {
    const CKPlaycoreCommand& command = m_Commands[i];
    if (!command.m_pTarget) continue;
    // The record lives for one pass of the loop, so a target must not keep its address.
    CKPlaycoreCommandRecord record{command.m_i32Code, active ? command.m_i32ActiveValue : command.m_i32InactiveValue};
    command.m_pTarget->ExecuteCommand(&record);
  }
}

void CKPlaycore::UpdateTriggers() {
  if (!m_pTriggerSynchro) return;
  const bool active = IsActive();
  m_pTriggerSynchro->SetItemActive(m_pTriggerSynchro->FindItem(0), active ? 0 : 1);
  m_pTriggerSynchro->SetItemActive(m_pTriggerSynchro->FindItem(1), active ? 1 : 0);
}

bool CKPlaycore::AddCommand(const CKPlaycoreCommand& command) {
  return m_Commands.Append(command) >= 0;
}
