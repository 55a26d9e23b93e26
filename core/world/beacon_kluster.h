#pragma once
// CKBeaconKluster: a cluster of beacon records (spawn and bonus positions) of
// a level. Each record's data is read by the beacon handler the level file
// names for it; records, slot table and data come from the level's beacon pool.

#include <cstdint>

#include "core/objects/object.h"

class CKStream;

// One record of a cluster: m_u32Count beacons of m_u8ElementSize bytes at
// m_pData. Every beacon starts with three signed 16-bit coordinates x, y, z
// in tenths of a unit.
struct CKBeaconEntry {
  // The first bit of the entry's beacons in its set's bit array (beacon e's
  // bit is element size x e + this offset).
  std::uint32_t m_u32BitOffset = 0;
  std::uint32_t m_u32Reserved = 0;
  std::uint8_t* m_pData = nullptr;  // from the beacon pool
  std::uint32_t m_u32Count = 0;
  std::uint8_t m_u8ElementSize = 0;
  std::uint8_t m_u8Byte = 0;
  std::uint8_t m_u8Kind = 0;
  std::uint8_t m_u8Reserved = 0;
  std::uint16_t m_u16Cursor[3] = {0, 0, 0};  // cursor parameters
  std::uint16_t m_u16Reserved = 0;
};

// What a beacon handler receives with message 0x1001: it reads the entry's
// beacons from the stream into the entry's data block.
struct CKBeaconReadRecord {
  static constexpr std::uint16_t kMessage = 0x1001;
  struct Cursor {
    std::uint8_t* m_pData = nullptr;
    std::uint16_t m_u16Params[3] = {0, 0, 0};
    std::int32_t m_i32Current = -1;
  };
  CKStream* m_pStream = nullptr;
  CKBeaconEntry* m_pEntry = nullptr;
  std::uint32_t m_u32Count = 0;
  std::uint8_t m_u8Kind = 0;
  Cursor m_Cursor;
};

class CKBeaconKluster : public CKObject {
  K_CLASS(CKBeaconKluster, CKObject, kFamilyLogic, 73)
 public:
  static constexpr std::uint8_t kEmptySlot = 255;
  // Slot bytes index the records, and 255 marks an empty slot.
  static constexpr std::uint32_t kMaxRecords = 255;

  ~CKBeaconKluster() override;
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  void ReleaseData() override;

  CKObject* m_pOwner = nullptr;
  std::uint8_t m_aClusterData[20] = {};
  CKBeaconEntry* m_pRecords = nullptr;  // from the beacon pool
  std::uint8_t* m_pSlots = nullptr;     // slot -> record index or kEmptySlot; from the beacon pool
  std::uint16_t m_u16RecordCount = 0;
  std::uint16_t m_u16SlotCount = 0;

 private:
  bool ReadEntry(CKStream* stream, CKBeaconEntry* entry);
  // True when the pool gave the arrays (and takes them back on release).
  bool m_bPooled = false;
};
