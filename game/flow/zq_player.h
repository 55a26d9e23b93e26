#pragma once
// CKZqPlayer: the game's player record. The profile (progress, health, money,
// unlock words, one byte per checkpoint spawn point) and the five-rank record
// tables of the nine sports events. The game manager keeps seven of them
// (current player, five save slots, a working copy).
//
// Game file (mode 1): the CKPlayer part, then u16 n sizing the checkpoint byte
// list (the bytes themselves are not stored).
//
// Profile section (mode 5), little-endian, after the CKPlayer part:
//   i32 resume value, u8 resume byte, u8 max health, u8 progress, u8 progress 2,
//   i32 money, i32 money collected, i32 counter, i32 score (counter first),
//   u8 value, u16 series bits 1, u16 series bits 2, u16 character bits,
//   u16 article bits, u16 bought bits, u32 extra, u16 n and n checkpoint bytes,
//   u32 post cards bought.
// Health is not stored: reading a profile sets it to 12.
//
// Records section (mode 6): u16 character bits, u16 event bits, then ranks 4
// down to 0, each: nine names event 8 first (i32 unit count, -1 for none, then
// the UTF-16 units), nine character bytes event 0 first, the value rows event
// 0 first.

#include <cstdint>

#include "core/game/game_structure_common.h"
#include "core/game/player.h"

class CKZqGameManager;

// The record tables: rank 0 is the best entry of each event.
struct CKZqRecordTables {
  static constexpr std::uint32_t kEvents = 9;
  static constexpr std::uint32_t kRanks = 5;
  static constexpr std::uint32_t kNameUnits = 12;  // 11 units and the terminator
  static constexpr std::uint32_t kRowWidths[kEvents] = {5, 6, 5, 5, 8, 4, 6, 6, 5};
  static constexpr std::uint32_t kRowTotal = 50;

  static constexpr std::uint32_t RowOffset(std::uint32_t event) {
    std::uint32_t offset = 0;
    for (std::uint32_t e = 0; e < event && e < kEvents; ++e) offset += kRowWidths[e];
    return offset;
  }

  char16_t m_aszNames[kRanks][kEvents][kNameUnits] = {};
  std::uint8_t m_au8Characters[kRanks][kEvents] = {};
  float m_afValues[kRanks][kRowTotal] = {};

  float* Row(std::uint32_t rank, std::uint32_t event) { return &m_afValues[rank][RowOffset(event)]; }
  const float* Row(std::uint32_t rank, std::uint32_t event) const { return &m_afValues[rank][RowOffset(event)]; }
};

// The unlocks a game state grants; in memory a pad byte follows the three bytes.
struct CKZqUnlockRecord {
  std::uint8_t m_u8Progress = 0;
  std::uint8_t m_u8Progress2 = 0;
  std::uint8_t m_u8Value = 0;
  std::uint8_t m_u8Pad = 0;
  std::uint16_t m_u16EventBits = 0;
  std::uint16_t m_u16SeriesBits1 = 0;
  std::uint16_t m_u16SeriesBits2 = 0;
  std::uint16_t m_u16CharacterBits = 0;
  std::uint16_t m_u16ArticleBits = 0;
};

class CKZqPlayer : public CKPlayer {
  K_CLASS(CKZqPlayer, CKPlayer, kFamilyLogic, 336)
 public:
  static constexpr std::uint8_t kDefaultHealth = 12;
  static constexpr std::int32_t kDefaultMoney = 1500;
  static constexpr std::uint32_t kElementStep = 20;
  static constexpr std::uint16_t kResetEventBits = 0x0049;       // events 0, 3 and 6 open
  static constexpr std::uint16_t kResetCharacterBits = 0x0011;   // characters 0 and 4
  static constexpr std::uint16_t kNineBits = 0x01FF;
  static constexpr std::uint16_t kTwelveBits = 0x0FFF;

  CKZqPlayer();

  std::int32_t Reset(std::uint32_t mode) override;
  std::int32_t Save(CKStream* stream, std::uint32_t mode) override;
  // Answers 1, or 0 (logged) when a section is cut short or a name count is below -1.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;

  // The CKPlayer copy, the checkpoint bytes (the common length; the rest of
  // this list cleared) and every profile field but the event and character
  // words and the record tables, which stay.
  void CopyFrom(const CKPlayer* other) override;
  // The CKPlayer fields and the profile to their reset values; the global
  // unlock words and the record tables stay. Answers 0.
  std::int32_t ResetForNewGame();
  std::int32_t Clear() override { return ResetForNewGame(); }
  // The game state captures; the structure's resume value and byte are kept.
  void StoreCheckpoint();
  void Refresh() override { StoreCheckpoint(); }

  // Record tables and the two global unlock words to their defaults.
  void ResetRecords();
  // Reads the records section's tables (after the two words). Answers false
  // (logged) when the stream is cut or a name count is below -1.
  bool ReadRecordTables(CKStream* stream);
  void WriteRecordTables(CKStream* stream) const;
  // A new result at rank q of an event: ranks q..3 move one rank down (rank 4
  // falls out), rank q takes the items (the event's row width), the character
  // and the name (cut at 11 units); the game manager's flag 0x40000 is set.
  // An event or rank out of range changes nothing and answers false.
  bool InsertRecord(std::uint32_t event, std::uint32_t rank, const float* items, std::uint8_t character,
                    const char16_t* name);
  // The Latin-1 copy of a record name (units above 0xFF become '?'), always terminated.
  void GetNarrowName(std::uint32_t rank, std::uint32_t event, char (&out)[CKZqRecordTables::kNameUnits]) const;

  void MergeUnlocks(const CKZqUnlockRecord& record);
  void RestoreHealth(std::int32_t ignored) { (void)ignored; m_u8Health = m_u8MaxHealth; }
  // The progress, or the game manager's maximum while its flag 0x80000 is set.
  std::uint8_t GetProgress() const;
  std::uint8_t GetProgress2() const { return m_u8Progress2; }
  // From the game state; both 0 without one.
  void GetCompletionCounts(std::uint32_t* freed, std::uint32_t* total) const;
  // An index at or beyond the list's count is ignored (logged).
  void SetElementByte(std::uint32_t index, std::uint8_t value);
  std::uint8_t GetElementByte(std::uint32_t index) const;
  std::uint32_t GetElementCount() const { return m_ElementBytes.Count(); }
  std::uint32_t GetElementCapacity() const { return m_ElementBytes.Capacity(); }

  const CKZqRecordTables& GetRecords() const { return m_records; }
  CKZqRecordTables& GetRecords() { return m_records; }

  std::int32_t m_i32ResumeValue = -1;
  std::uint8_t m_u8ResumeByte = 0;
  std::uint8_t m_u8Health = kDefaultHealth;
  std::uint8_t m_u8MaxHealth = kDefaultHealth;
  std::int32_t m_i32Money = kDefaultMoney;
  std::int32_t m_i32MoneyCollected = 0;
  std::int32_t m_i32Score = 0;
  std::int32_t m_i32Counter = 0;
  std::uint8_t m_u8Progress = 0;
  std::uint8_t m_u8Progress2 = 0;
  std::uint8_t m_u8Value = 0;
  std::uint16_t m_u16EventBits = kResetEventBits;
  std::uint16_t m_u16SeriesBits1 = 0;
  std::uint16_t m_u16SeriesBits2 = 0;
  std::uint16_t m_u16CharacterBits = kResetCharacterBits;
  std::uint16_t m_u16ArticleBits = 0;
  // Bits 0-8: the nine shop articles bought; the hero's abilities 0-8.
  std::uint16_t m_u16BoughtBits = 0;
  std::uint32_t m_u32Extra = 0;
  // Bit c: post card c bought. Stored at the end of the profile section.
  std::uint32_t m_u32PostCards = 0;

 private:
  void ResetProfile();
  bool SizeElementBytes(std::uint16_t count);
  bool LoadProfile(CKStream* stream);
  void SaveProfile(CKStream* stream) const;
  bool ReadName(CKStream* stream, char16_t* slot);

  CKZqRecordTables m_records;
  CKGsArray<std::uint8_t> m_ElementBytes;
};

// The game manager when it is the game's (null otherwise or without one).
CKZqGameManager* ZqGameManager();
