#pragma once
// The beacon service's beacon-set table and the beacon clusters it lists, as
// far as a spawn point finds its position through them.
// Stand-in until the mechanism framework and the level clusters are built:
// each set holds its cluster array with its length; a cluster holds its
// records and slot table with their counts; a record holds its beacon data.

#include <cstdint>

#include "core/manager.h"
#include "core/object.h"

// Names one beacon: four words, each 0xFFFF when none.
struct CKBeaconRef {
  static constexpr std::uint16_t kNone = 0xFFFF;
  std::uint16_t m_u16Set = kNone;
  std::uint16_t m_u16Group = kNone;
  std::uint16_t m_u16Entry = kNone;
  std::uint16_t m_u16Element = kNone;
};

// One record of a cluster: `m_u32Count` beacons of `m_u8ElementSize` bytes at
// `m_pData`. Every beacon starts with three signed 16-bit coordinates x, y, z
// in tenths of a unit.
struct CKBeaconEntry {
  std::uint8_t* m_pData = nullptr;  // not owned
  std::uint32_t m_u32Count = 0;
  std::uint8_t m_u8ElementSize = 0;
};

class CKBeaconKluster : public CKObject {
  K_CLASS(CKBeaconKluster, CKObject, kFamilyLogic, 73)
 public:
  static constexpr std::uint8_t kEmptySlot = 255;

  CKBeaconEntry* m_pRecords = nullptr;  // not owned
  std::uint8_t* m_pSlots = nullptr;     // slot -> record index or kEmptySlot; not owned
  std::uint16_t m_u16RecordCount = 0;
  std::uint16_t m_u16SlotCount = 0;
};

class CKSrvBeacon : public CKService {
  K_CLASS(CKSrvBeacon, CKService, kFamilyService, 11)
 public:
  static constexpr std::uint32_t kMaxSets = 8;

  struct BeaconSet {
    CKBeaconKluster** m_ppClusters = nullptr;  // indexed by group; null when the set has none
    std::uint32_t m_u32ClusterCount = 0;
  };

  // The cluster of a set and group; null when either is out of range or empty.
  CKBeaconKluster* FindCluster(std::uint32_t set, std::uint32_t group) const;
  // Installs the cluster array of a set (not owned); false for a set out of range.
  bool SetBeaconSet(std::uint32_t set, CKBeaconKluster** clusters, std::uint32_t count);

 private:
  BeaconSet m_Sets[kMaxSets];
  std::uint32_t m_u32SetCount = 0;
};
