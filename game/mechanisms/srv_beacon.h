#pragma once
// CKSrvBeacon: the level's beacon types with the object that owns each type,
// one beacon set per sector (the clusters of the sector, the pools their
// entries, slot tables and beacon data come from, and the sector's state
// bits), the save copy of those bits that outlives the sector, and the queries
// that hand a type's owner the beacon entries near the camera.
//
// Threads: the sector pools (AllocKlusterParts, AllocBeaconData,
// FreeKlusterParts) are called by beacon clusters while the loader reads or
// releases a sector, on the streaming thread; every other call runs on the
// main thread and touches only the sets of loaded sectors.

#include <cstddef>
#include <cstdint>

#include "core/math/math.h"
#include "core/objects/manager.h"
#include "core/world/beacon_kluster.h"

class CKStream;
class CKObject;

// One beacon type of the level: six bytes of which the service reads the
// slot, the key and the save flag, and the owner that reads the type's beacons
// and receives the set messages.
struct CKBeaconType {
  static constexpr std::uint8_t kNoSlot = 255;
  std::uint8_t GetSlot() const { return m_aRaw[2]; }
  std::uint8_t GetKey() const { return m_aRaw[3]; }
  bool IsSaved() const { return m_aRaw[4] == 1; }
  std::uint8_t m_aRaw[6] = {};
  CKObject* m_pOwner = nullptr;
};

// The beacons of one sector.
struct CKBeaconSet {
  CKBeaconKluster** m_ppClusters = nullptr;  // null when the set has no clusters
  std::uint32_t m_u32ClusterCount = 0;
  CKBeaconEntry* m_pEntryPool = nullptr;
  CKBeaconEntry* m_pNextEntry = nullptr;
  std::uint8_t* m_pDataPool = nullptr;
  std::uint8_t* m_pNextData = nullptr;
  std::uint8_t* m_pTablePool = nullptr;
  std::uint8_t* m_pNextTable = nullptr;
  std::uint32_t m_u32EntryCount = 0;
  std::uint32_t m_u32TableSize = 0;
  std::uint32_t m_u32DataSize = 0;
  std::uint8_t* m_pLiveBits = nullptr;  // bit n is bit (n mod 8) of byte n / 8
  std::uint32_t m_u32LiveBitCount = 0;
  std::uint8_t* m_pSaveCopy = nullptr;  // the saved types' bits, type after type
  std::uint32_t m_u32SaveBitCount = 0;
  std::uint32_t m_u32LoadedBitCount = 0;
};

// A list of beacon entries linked through CKBeaconEntry::m_pLink. An entry is
// in at most one list at a time: a new query of a type takes its entries
// out of the lists of the previous one.
struct CKBeaconEntryList {
  bool IsEmpty() const { return m_pFirst == nullptr; }
  CKBeaconEntry* m_pFirst = nullptr;
};

// A beacon's point (its three i16 x 0.1) from its data.
CKVector3 BeaconDataPoint(const std::uint8_t* data);
// A beacon's facing in radians from its data: the signed seventh byte x 2 pi / 256.
float BeaconDataFacing(const std::uint8_t* data);

class CKSrvBeacon : public CKService {
  K_CLASS(CKSrvBeacon, CKService, kFamilyService, 11)
 public:
  static constexpr std::uint32_t kUpdateKey = 190;
  static constexpr std::uint8_t kNoType = 255;

  // The beacon data messages (payload CKBeaconReadRecord) of the types the
  // service owns itself: kind 5 eight bytes a beacon, kind 39 six and two.
  static constexpr std::uint16_t kMsgWriteBeacons = CKBeaconReadRecord::kMessageWrite;
  static constexpr std::uint16_t kMsgReadBeacons = CKBeaconReadRecord::kMessage;
  static constexpr std::uint8_t kKindEight = 5;
  static constexpr std::uint8_t kKindSixAndTwo = 39;
  static constexpr std::uint32_t kBeaconBytes = 8;

  // Messages to every type owner; the payload is the word
  // (type key << 8) | sector index, passed by address (std::uint32_t*).
  static constexpr std::uint16_t kMsgSectorRestored = 0x1002;  // bits restored from the save copy
  static constexpr std::uint16_t kMsgSectorFresh = 0x1003;     // first load, or the level restarted
  static constexpr std::uint16_t kMsgSectorUnloading = 0x1004;

  // FindBeaconEntries flags.
  static constexpr std::uint32_t kFindVisible = 1;       // only clusters whose sphere the camera sees
  static constexpr std::uint32_t kFindSorted = 2;        // accepted entries nearest first
  static constexpr std::uint32_t kFindKeepRejected = 4;  // rejected entries into the second list
  static constexpr std::uint32_t kFindSortRejected = 8;  // and sorted too

  // Takes the directory's beacon slot; the destructor gives it back.
  CKSrvBeacon();
  ~CKSrvBeacon() override;
  // The directory's beacon service, or null.
  static CKSrvBeacon* Get();

  // Mode 0: the level's types and sets; mode 4: the save copies of the
  // per-level save block. Answers 1, or 0 (logged, nothing kept) for a record
  // that does not fit its stream or names a set beyond the level's sectors.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  // Mode 4: the save copies of every sector of the level.
  std::int32_t Save(CKStream* stream, std::uint32_t mode) override;
  // Mode 4 registers the service with the saving manager.
  std::int32_t Reset(std::uint32_t mode) override;
  void ReleaseData() override;
  // kMsgWriteBeacons / kMsgReadBeacons for beacons of 8 bytes: answers 0; 1
  // for anything else (logged when a record's beacons are not 8 bytes or its
  // data block is short).
  std::int32_t HandleMessage(std::uint16_t messageId, void* payload) override;

  void OnStart() override;
  void OnRestart() override;
  bool OnStop() override;
  void Update(CKClock* frame) override;
  // A sector became active / is going: restore or announce its bits, save them.
  void OnOwnerActivated(std::uint32_t sector) override;
  void OnOwnerDeactivated(std::uint32_t sector) override;

  // The type cursor.
  std::uint8_t GetCurrentTypeKey() const { return m_u8CurrentTypeKey; }
  std::uint8_t GetCycleLength() const { return m_u8CycleLength; }

  std::uint32_t GetTypeCount() const { return m_u32TypeCount; }
  const CKBeaconType* GetType(std::uint32_t index) const { return index < m_u32TypeCount ? &m_pTypes[index] : nullptr; }
  const CKBeaconType* FindType(std::uint8_t key) const;
  std::uint32_t GetSetCount() const { return m_u32SetCount; }
  CKBeaconSet* GetSet(std::uint32_t set) const { return set < m_u32SetCount ? &m_pSets[set] : nullptr; }

  // The entries of a type in the clusters of one sector, most recently found first.
  CKBeaconEntryList FindSectorBeaconEntries(std::uint8_t typeKey, std::int32_t sector);
  // The entries of a type in every loaded sector (kFind* flags). `rejected`
  // may be null; `point` null means the camera's position.
  CKBeaconEntryList FindBeaconEntries(std::uint8_t typeKey, std::uint32_t flags, CKBeaconEntryList* rejected,
                                      const CKVector3* point);
  // Removes and answers the first entry; null for an empty list.
  static CKBeaconEntry* PopEntry(CKBeaconEntryList* list);
  // The set and entry a reference names. False (both null) when the set does
  // not exist or has no clusters, or the cluster index is at or past the set's
  // cluster count; true with a null entry when the cluster's slot is empty.
  bool Resolve(const CKBeaconRef& ref, CKBeaconSet** outSet, CKBeaconEntry** outEntry) const;
  // The beacon's data when the reference names a beacon of its entry whose
  // beacons hold at least `minSize` bytes; else null.
  std::uint8_t* FindBeaconData(const CKBeaconRef& ref, std::uint32_t minSize) const;
  // A beacon's point and, when `facing` is not null, its facing: the one
  // helper for spawn points, cinematic blocs and game elements. False,
  // outputs untouched, when the reference does not resolve to a beacon of 6
  // bytes or more (7 or more with a facing).
  bool GetBeaconPoint(const CKBeaconRef& ref, CKVector3* point, float* facing) const;

  // A beacon's state value: its bits per beacon of the live bits, least
  // significant first. False (value 0) when the reference does not resolve or
  // its bits fall outside the live bits.
  bool ReadBeaconState(const CKBeaconRef& ref, std::uint32_t* outValue) const;
  // Writes a beacon's state value; false, nothing written, as above.
  bool WriteBeaconState(const CKBeaconRef& ref, std::uint32_t value);
  // Reads / writes `count` (at most 32) live bits of a set from `bit`; bits
  // outside the live bits read 0 and are not written. False in that case.
  bool ReadLiveBits(std::uint32_t set, std::uint32_t bit, std::uint32_t count, std::uint32_t* outValue) const;
  bool WriteLiveBits(std::uint32_t set, std::uint32_t bit, std::uint32_t count, std::uint32_t value);

  // The save copy of a sector's bits (taken when the sector is active) and
  // its way back into the live bits.
  void SaveSectorBits(std::int32_t sector);
  void RestoreSectorBits(std::int32_t sector);

  // The sector pools, called by beacon clusters on the loader's thread. The
  // set is the sector the level is loading (0 while the level file itself
  // loads); AllocKlusterParts answers it in `outSet` and the cluster passes it
  // back. False (outputs null) when the set's pool is missing or has less
  // left than asked (logged): the cluster's load then fails.
  bool AllocKlusterParts(CKBeaconEntry** outEntries, std::uint32_t entryCount, std::uint8_t** outTable,
                         std::uint32_t tableSize, std::uint16_t* outSet);
  std::uint8_t* AllocBeaconData(std::uint16_t set, std::uint32_t size);
  // Moves the set's "next" pointers back; when every entry is back the three
  // pools are freed.
  void FreeKlusterParts(std::uint16_t set, std::uint32_t entryCount, std::uint32_t tableSize);

 private:
  void FreeSets();
  void FreeSet(CKBeaconSet* set);
  bool LoadLevel(CKStream* stream);
  bool LoadSet(CKStream* stream, CKBeaconSet* set);
  std::int32_t LoadSaveBlock(CKStream* stream);
  void SendToOwners(std::uint16_t message, std::int32_t sector);
  std::uint16_t SectorFlags(std::int32_t sector) const;

  CKBeaconType* m_pTypes = nullptr;
  std::uint32_t m_u32TypeCapacity = 1;
  std::uint32_t m_u32TypeCount = 0;
  CKBeaconSet* m_pSets = nullptr;
  std::uint32_t m_u32SetCount = 0;
  std::uint8_t m_u8Cursor = 0;
  std::uint8_t m_u8CurrentTypeKey = 0;
  std::uint8_t m_u8CycleLength = 0;
  // The live bits of the beacon `ref` names: its first bit and bit count, false for no such beacon.
  bool StateBitsOf(const CKBeaconRef& ref, std::uint32_t* bit, std::uint32_t* count) const;
  // The set whose live bits hold bits [bit, bit + count), or null (logged once with `refused`).
  CKBeaconSet* LiveBitsOf(std::uint32_t set, std::uint32_t bit, std::uint32_t count, const char* refused) const;
  mutable bool m_bWarnedBits = false;  // a bit reference outside the live bits was logged
};
