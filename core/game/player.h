#pragma once
// CKPlayer: the engine's player record, a small block of per-player progress
// that the game file creates, the save profile stores and the game manager
// copies between its player slots. CKDefaultPlayer is the engine's concrete
// record; the game layer derives a richer one from CKPlayer.
//
// Save profile (mode 5), 9 bytes: u32 saved-levels mask, u8 used, f32 play time.

#include <cstdint>

#include "core/objects/object.h"

class CKPlayer : public CKObject {
  K_KIND(CKPlayer, CKObject, MakeTypeId(kFamilyLogic, 96))
 public:
  // The class of the level object a player record names in the game file.
  static constexpr TypeId kLevelObjectType = MakeTypeId(kFamilyLogic, 203);
  static constexpr std::int32_t kProfileRecordSize = 9;

  // Modes 0, 1 and 4 register the record for the save; mode 5 registers the
  // record and then its level object. Answers 1.
  std::int32_t Reset(std::uint32_t mode) override;
  // Mode 5 writes the profile record; other modes write nothing. Answers 1.
  std::int32_t Save(CKStream* stream, std::uint32_t mode) override;
  // Mode 1 reads the level object reference; mode 5 the profile record. Answers
  // 1, or 0 (logged, record unchanged) when the stream is cut.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;

  // Copies the saved-levels mask and the play time (the used byte stays), and
  // lets the level object copy the other record's (CKGameState::CopyFrom).
  virtual void CopyFrom(const CKPlayer* other);
  // Clears the saved-levels mask, the used byte and the play time. Answers 0.
  virtual std::int32_t Clear();
  // Prepares the profile save: the level object captures the play state.
  virtual void Refresh();
  // One zero-filled record shared by every player record.
  virtual const void* GetSharedRecord() const;

  // Bit n set: level n has per-level data in the game manager's save area.
  std::uint32_t m_u32SavedLevels = 0;
  std::uint8_t m_bUsed = 0;
  CKObject* m_pLevelObject = nullptr;  // a game state of the game file; not owned
  float m_fPlayTime = 0.0f;
};

class CKDefaultPlayer : public CKPlayer {
  K_CLASS(CKDefaultPlayer, CKPlayer, kFamilyLogic, 97)
};
