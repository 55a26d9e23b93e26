#pragma once
// The beacon service's beacon-set table, as far as spawn points and pickups
// find their beacons through it, and the level's beacon pool.
// Stand-in until the beacon service is built: each set holds its cluster
// array with its length and a bit array (one bit per beacon, the pickups'
// taken bits). A level file gives the sets (Load, mode 0); tests install them
// with SetBeaconSet and SetBitArray.

#include <cstddef>
#include <cstdint>

#include "core/math/math.h"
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
void WriteBeaconRef(CKStream* stream, const CKBeaconRef& ref);

// The level's beacon pool: 28-byte-record arrays, slot tables and beacon data
// of the clusters. Stand-in until the beacon service is built: blocks come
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

  // The beacon data message: what a cluster's record asks of its handler.
  static constexpr std::uint16_t kMsgReadBeacons = 0x1001;
  // Beacon kinds whose data the service reads itself: kind 5 eight bytes a
  // beacon, kind 39 six bytes and two more.
  static constexpr std::uint8_t kKindEight = 5;
  static constexpr std::uint8_t kKindSixAndTwo = 39;
  static constexpr std::uint32_t kBeaconBytes = 8;

  struct BeaconSet {
    CKBeaconKluster** m_ppClusters = nullptr;  // indexed by group; null when the set has none
    std::uint32_t m_u32ClusterCount = 0;
    std::uint8_t* m_pBits = nullptr;
    std::uint32_t m_u32BitCount = 0;
    bool m_bOwned = false;  // both arrays came from Load
  };

  // Takes the directory's beacon slot (the service manager makes the one
  // instance); the destructor gives it back.
  CKSrvBeacon();
  ~CKSrvBeacon() override;
  // The directory's beacon service, or null.
  static CKSrvBeacon* Get();

  // Level data (mode 0): u8 cycle length; u32 T and T type entries (six bytes
  // and the owner reference: read over, the beacon types' owners are not built
  // yet); u32 S and S sets, the set read first stored at index S - 1 and so on
  // down to 0, each: u32 entry count, u32 table size, u32 data size, u32 bit
  // count B and ceil(B / 8) bytes of live bits, u32 K and K cluster references.
  // Answers 1, or 0 (logged, no sets kept) when the stream is cut, a count does
  // not fit the bytes left, or S is above kMaxSets.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  // Frees the sets Load made.
  void ReleaseData() override;
  // kMsgReadBeacons for kinds 5 and 39: reads the beacons into the record's
  // data and answers 0. A record whose beacons are not 8 bytes is refused
  // (logged) and answers 1, as does every other message.
  std::int32_t HandleMessage(std::uint16_t messageId, void* payload) override;

  // Resolves a beacon reference. Every step is bounded: set and group through
  // the table, entry through the slot table, record through the record count,
  // element through the record's beacon count. Null when any step fails.
  const CKBeaconEntry* FindEntry(const CKBeaconRef& ref) const;
  // The element's data when its record's elements hold at least `minSize` bytes; else null.
  const std::uint8_t* FindElement(const CKBeaconRef& ref, std::uint32_t minSize) const;
  // A beacon's point (its three i16 coordinates x 0.1) and facing in radians
  // (the signed byte at its seventh byte x 2 pi / 256). False, outputs
  // untouched, when the reference does not resolve to an element of 7 bytes or more.
  bool Resolve(const CKBeaconRef& ref, CKVector3* point, float* facing) const;
  // Writes the beacon's bit (element size x element + the entry's bit offset)
  // in its set's bit array. False when the reference does not resolve or the
  // bit lies outside the array.
  bool WriteBit(const CKBeaconRef& ref, bool on);
  bool ReadBit(const CKBeaconRef& ref) const;
  // Installs the bit array of a set (not owned); false for a set out of range.
  bool SetBitArray(std::uint32_t set, std::uint8_t* bits, std::uint32_t bitCount);
  std::uint32_t GetSetCount() const { return m_u32SetCount; }
  const BeaconSet* GetSet(std::uint32_t set) const { return set < m_u32SetCount ? &m_Sets[set] : nullptr; }

  // The cluster of a set and group; null when either is out of range or empty.
  CKBeaconKluster* FindCluster(std::uint32_t set, std::uint32_t group) const;
  // Installs the cluster array of a set (not owned); false for a set out of range.
  bool SetBeaconSet(std::uint32_t set, CKBeaconKluster** clusters, std::uint32_t count);

 private:
  bool LoadSet(CKStream* stream, BeaconSet* set);
  void FreeSets();

  BeaconSet m_Sets[kMaxSets];
  std::uint32_t m_u32SetCount = 0;
  std::uint8_t m_u8CycleLength = 0;
};
