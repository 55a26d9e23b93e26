#pragma once
// The beacon service's beacon-set table, as far as a spawn point finds its
// position through it, and the level's beacon pool.
// Stand-in until the mechanism framework is built: each set holds its cluster
// array with its length.

#include <cstddef>
#include <cstdint>

#include "core/world/beacon_kluster.h"
#include "core/objects/manager.h"
#include "core/objects/object.h"

// Names one beacon: four words, each 0xFFFF when none.
struct CKBeaconRef {
  static constexpr std::uint16_t kNone = 0xFFFF;
  std::uint16_t m_u16Set = kNone;
  std::uint16_t m_u16Group = kNone;
  std::uint16_t m_u16Entry = kNone;
  std::uint16_t m_u16Element = kNone;
};

// The level's beacon pool: 28-byte-record arrays, slot tables and beacon data
// of the clusters. Stand-in until the mechanism framework is built: blocks come
// from engine memory, and giving the records back frees their data blocks too.
// AllocRecords answers false (both null) when memory runs out; a count of 0
// gives null for that array. AllocData answers null for 0 bytes or no memory.
bool BeaconPoolAllocRecords(CKBeaconEntry** outRecords, std::uint16_t recordCount, std::uint8_t** outSlots,
                            std::uint16_t slotCount);
std::uint8_t* BeaconPoolAllocData(std::size_t bytes);
void BeaconPoolGiveBack(CKBeaconEntry* records, std::uint16_t recordCount, std::uint8_t* slots,
                        std::uint16_t slotCount);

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
