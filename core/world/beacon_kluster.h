#pragma once
// CKBeaconKluster: a cluster of beacon entries (spawn and bonus positions) of
// a level's sector. Each entry's beacons are read by the beacon owner the level
// file names for it; entries, slot table and beacon data come from the beacon
// service's pools of the sector (CKSrvBeacon::AllocKlusterParts).

#include <cstdint>

#include "core/math/math.h"
#include "core/objects/object.h"

class CKStream;
struct CKBeaconCursor;

// The key of one beacon: its set (the sector), the cluster within the set's
// cluster array, the slot within the cluster's slot table and the beacon
// within the entry. Each word is 0xFFFF when the reference names nothing.
struct CKBeaconRef {
  bool IsNone() const {
    return m_u16Set == kNone && m_u16Cluster == kNone && m_u16Slot == kNone && m_u16Index == kNone;
  }
  bool operator==(const CKBeaconRef&) const = default;
  static constexpr std::uint16_t kNone = 0xFFFF;
  std::uint16_t m_u16Set = kNone;
  std::uint16_t m_u16Cluster = kNone;
  std::uint16_t m_u16Slot = kNone;
  std::uint16_t m_u16Index = kNone;
};

// Reads the four words of a beacon reference; false when the stream ends
// inside them (the reference is then left as it was).
bool ReadBeaconRef(CKStream* stream, CKBeaconRef* ref);
void WriteBeaconRef(CKStream* stream, const CKBeaconRef& ref);

// One entry of a cluster: m_u32Count beacons of m_u8BeaconSize bytes at
// m_pData, all of one beacon type (the entry's slot). Every beacon starts with
// three signed 16-bit coordinates x, y, z in tenths of a unit. Beacon i owns
// m_u8BitsPerBeacon state bits in its set's live bits, from bit
// i x bits per beacon + m_u16BitOffset.
struct CKBeaconEntry {
  // Advances the cursor to the next beacon: its key and its data. False (the
  // outputs untouched) once the cursor has passed the last beacon.
  bool NextBeacon(CKBeaconRef* outRef, CKBeaconCursor* cursor, std::uint8_t** outData) const;
  // NextBeacon, and the beacon's state value from the live bits of the set the
  // cursor names (bit i of the value is the beacon's bit i). Bits that fall
  // outside the set's live bits read 0.
  bool NextBeaconWithBits(CKBeaconRef* outRef, CKBeaconCursor* cursor, std::uint8_t** outData,
                          std::uint32_t* outBits) const;

  CKBeaconEntry* m_pLink = nullptr;           // next entry of a query list
  std::uint32_t m_u32SortKey = 0x7FFFFFFF;    // larger first in a sorted query list
  std::uint8_t* m_pData = nullptr;            // from the set's data pool
  std::uint32_t m_u32Count = 0;
  std::uint8_t m_u8BeaconSize = 0;            // bytes per beacon
  std::uint8_t m_u8BitsPerBeacon = 0;
  std::uint8_t m_u8Kind = 0;
  std::uint8_t m_u8Reserved = 0;
  std::uint16_t m_u16Set = 0;
  std::uint16_t m_u16Cluster = 0;
  std::uint16_t m_u16Slot = 0;
  std::uint16_t m_u16BitOffset = 0;
};

// Walks the beacons of one entry (CKBeaconKluster::GetBeaconCursor).
struct CKBeaconCursor {
  static constexpr std::uint16_t kBeforeFirst = 0xFFFF;
  std::uint8_t* m_pData = nullptr;  // the next beacon
  std::uint16_t m_u16Set = 0;
  std::uint16_t m_u16Cluster = 0;
  std::uint16_t m_u16Slot = 0;
  std::uint16_t m_u16Index = kBeforeFirst;  // the current beacon
};

// What a beacon owner receives with message 0x1001 (read the entry's beacons
// from the stream into the entry's data) and 0x1000 (write them).
struct CKBeaconReadRecord {
  static constexpr std::uint16_t kMessageWrite = 0x1000;
  static constexpr std::uint16_t kMessage = 0x1001;
  CKStream* m_pStream = nullptr;
  CKBeaconEntry* m_pEntry = nullptr;
  std::uint32_t m_u32Count = 0;
  std::uint8_t m_u8Kind = 0;
  CKBeaconCursor m_Cursor;
};

class CKBeaconKluster : public CKObject {
  K_CLASS(CKBeaconKluster, CKObject, kFamilyLogic, 73)
 public:
  static constexpr std::uint8_t kEmptySlot = 255;
  // Slot bytes index the entries, and 255 marks an empty slot.
  static constexpr std::uint32_t kMaxRecords = 255;

  ~CKBeaconKluster() override;
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  void ReleaseData() override;

  // The entry a slot names; null when the slot is out of range or empty.
  CKBeaconEntry* GetEntry(std::uint32_t slot) const;
  // A cursor before the first beacon of the entry.
  static CKBeaconCursor GetBeaconCursor(const CKBeaconEntry* entry);
  // The cluster's bounding sphere: the first 16 of its 20 bytes of cluster
  // data are the centre x, y, z and the radius, as floats.
  CKVector3 GetCentre() const;
  float GetRadius() const;

  CKObject* m_pOwner = nullptr;
  std::uint8_t m_aClusterData[20] = {};
  CKBeaconEntry* m_pRecords = nullptr;  // from the beacon service's sector pools
  std::uint8_t* m_pSlots = nullptr;     // slot -> entry index or kEmptySlot; from the same pools
  std::uint16_t m_u16RecordCount = 0;
  std::uint16_t m_u16SlotCount = 0;

 private:
  bool ReadEntry(CKStream* stream, CKBeaconEntry* entry);
  // The set whose pools gave the arrays, or -1 when the arrays are not pooled.
  std::int32_t m_i32PoolSet = -1;
};
