#pragma once
// CKPlaycore: a switchable piece of a level that remembers whether it is
// active (flags bit 1) and drives commands and trigger domains from that state.
//
// Own block (mode 7): level ref, u8 counted flag. Level data (mode 0): u32 n,
// then n commands {target ref, i32 code, i32 value when inactive, i32 value
// when active}; the first command in the stream is the last index, and Save
// writes from the last index to the first so the order round-trips.

#include <cstdint>

#include "core/game/game_structure_common.h"
#include "core/objects/identified_object.h"

class CKGameLevel;
class CKTriggerSynchro;

// The record a play core hands to its targets' ExecuteCommand.
struct CKPlaycoreCommandRecord {
  std::int32_t m_i32Code;
  std::int32_t m_i32Value;
};

struct CKPlaycoreCommand {
  CKObject* m_pTarget = nullptr;  // null when the reference named nothing; skipped
  std::int32_t m_i32Code = 0;
  std::int32_t m_i32InactiveValue = 0;
  std::int32_t m_i32ActiveValue = 0;
};

class CKPlaycore : public CKIdentifiedObject {
  K_CLASS(CKPlaycore, CKIdentifiedObject, kFamilyLogic, 205)
 public:
  static constexpr std::uint16_t kMsgSetActive = 0x200;  // payload: one byte, 1 active
  static constexpr std::uint32_t kConditionActive = 2;

  CKPlaycore() = default;
  ~CKPlaycore() override = default;

  std::int32_t HandleMessage(std::uint16_t messageId, void* payload) override;
  std::int32_t Reset(std::uint32_t mode) override { (void)mode; return 1; }
  std::int32_t Save(CKStream* stream, std::uint32_t mode) override;
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  std::int32_t AfterLoad(std::uint32_t mode) override;
  std::int32_t BindCondition(CKBindRequest* request, std::uint32_t flag) override;
  bool IsReady() override;
  void ClearLoaded() override;
  void OnLoaded() override;
  void ReleaseOwnData() override;
  void ApplyState() override;

  virtual bool IsActive() { return (m_u32Flags & kGsFlagDone) != 0; }
  virtual void SendInactiveCommands();
  virtual void SendActiveCommands();

  void SetTriggerSynchro(CKTriggerSynchro* synchro) { m_pTriggerSynchro = synchro; }
  CKTriggerSynchro* GetTriggerSynchro() const { return m_pTriggerSynchro; }
  // Item 0's trigger domains run while inactive, item 1's while active. A
  // missing synchroniser or item is skipped.
  void UpdateTriggers();

  void SetActive(bool active) { SetFlagBits(kGsFlagDone, active); }
  CKGameLevel* GetLevel() const { return m_pLevel; }
  void SetLevel(CKGameLevel* level) { m_pLevel = level; }
  bool IsCounted() const { return m_u8Counted != 0; }
  void SetCounted(bool counted) { m_u8Counted = counted ? 1 : 0; }
  std::uint32_t GetCommandCount() const { return m_Commands.Count(); }
  const CKPlaycoreCommand* GetCommand(std::uint32_t index) const { return m_Commands.At(index); }
  // Appends a command at the next index (fresh storage first when there is none).
  bool AddCommand(const CKPlaycoreCommand& command);

 private:
  void SendCommands(bool active);

  CKGameLevel* m_pLevel = nullptr;
  std::uint8_t m_u8Counted = 0;
  CKGsArray<CKPlaycoreCommand> m_Commands;
  CKTriggerSynchro* m_pTriggerSynchro = nullptr;  // level data; not owned
};
