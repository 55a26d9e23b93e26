#pragma once
// The beacon service's beacon-set table, as far as spawn points and pickups
// find their beacons through it, and the level's beacon pool.
// Stand-in until the mechanism framework is built: each set holds its cluster
// array with its length and a bit array (one bit per beacon, the pickups'
// taken bits).

#include <cstddef>
#include <cstdint>

#include "core/world/beacon_kluster.h"
#include "core/objects/manager.h"
#include "core/objects/object.h"

// Names one beacon: four words, each 0xFFFF when none.
struct CKBeaconRef {
  bool IsNone() const {
    return m_u16Set == kNone && m_u16Group == kNone && m_u16Entry == kNone && m_u16Element == kNone;
  }
  bool operator==(const CKBeaconRef&) const = default;
  static constexpr std::uint16_t kNone = 0xFFFF;
  std::uint16_t m_u16Set = kNone;
  std::uint16_t m_u16Group = kNone;
  std::uint16_t m_u16Entry = kNone;
  std::uint16_t m_u16Element = kNone;
};

class CKStream;

// Reads the four words of a beacon reference; false when the stream ends
// inside them (the reference is then left as it was).
bool ReadBeaconRef(CKStream* stream, CKBeaconRef* ref);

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
    std::uint8_t* m_pBits = nullptr;  // not owned
    std::uint32_t m_u32BitCount = 0;
  };

  // Resolves a beacon reference. Every step is bounded: set and group through
  // the table, entry through the slot table, record through the record count,
  // element through the record's beacon count. Null when any step fails.
  const CKBeaconEntry* FindEntry(const CKBeaconRef& ref) const;
  // The element's data when its record's elements hold at least `minSize` bytes; else null.
  const std::uint8_t* FindElement(const CKBeaconRef& ref, std::uint32_t minSize) const;
  // Writes the beacon's bit (element size x element + the entry's bit offset)
  // in its set's bit array. False when the reference does not resolve or the
  // bit lies outside the array.
  bool WriteBit(const CKBeaconRef& ref, bool on);
  bool ReadBit(const CKBeaconRef& ref) const;
  // Installs the bit array of a set (not owned); false for a set out of range.
  bool SetBitArray(std::uint32_t set, std::uint8_t* bits, std::uint32_t bitCount);

  // The cluster of a set and group; null when either is out of range or empty.
  CKBeaconKluster* FindCluster(std::uint32_t set, std::uint32_t group) const;
  // Installs the cluster array of a set (not owned); false for a set out of range.
  bool SetBeaconSet(std::uint32_t set, CKBeaconKluster** clusters, std::uint32_t count);

 private:
  BeaconSet m_Sets[kMaxSets];
  std::uint32_t m_u32SetCount = 0;
};
