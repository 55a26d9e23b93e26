/*
 * Owns the beacon data of a level: the beacon types with their owners, and one set per sector
 * holding clusters, memory pools and packed state bits. Load reads types and sets, and the
 * clusters then draw their entries, slot tables and beacon data from the pools of their set.
 * Queries gather cluster entries of one type into linked lists, while a beacon reference leads to
 * a single beacon's data or state bits. The live bits of a sector are copied out when it is
 * deactivated or the game is saved, and copied back when it starts or the level restarts. Saving
 * and restoring walk types and entries in the same order, because the copy holds nothing but bits.
 */
#include "game/mechanisms/srv_beacon.h"

#include <cmath>
#include <cstring>
#include <new>

#include "camera/camera_service.h"
#include "core/game/saving_manager.h"
#include "core/io/stream.h"
#include "core/objects/yellow_pages.h"
#include "core/runtime/clock.h"
#include "core/runtime/memory.h"
#include "core/world/level.h"
#include "core/world/sector.h"
#include "game/mechanisms/beacon_bits.h"
#include "platform/os/log.h"

namespace {

constexpr const char* kSrvBeaconLog = "beacons";
constexpr std::int32_t kSrvBeaconTypeBytes = 6;
// Entry count, table size, data size, loaded bit count and cluster count.
constexpr std::int32_t kSrvBeaconSetHeaderBytes = 20;
// Without a level to ask, a level file may name at most this many sets.
constexpr std::uint32_t kSrvBeaconMaxSets = 256;

CKLevel* BeaconLevel() { return g_pYellowPages ? g_pYellowPages->m_pLevel : nullptr; }

// Turns nearness into a large key: the distance is the sum of the three axis differences, counted
// in thousandths and subtracted from the largest 32-bit value. A distance of 2.5 gives 0xFFFFFFFF
// - 2500, so descending keys mean nearest first.
std::uint32_t BeaconSortKey(const CKVector3& centre, const CKVector3& point) {
  const float distance = std::fabs(centre.x - point.x) + std::fabs(centre.y - point.y) + std::fabs(centre.z - point.z);
  const double scaled = 1000.0 * static_cast<double>(distance);
  // A distance too large for the key (or not a number) sorts last.
  if (!(scaled < 4294967295.0)) return 0;
  return 0xFFFFFFFFu - static_cast<std::uint32_t>(scaled);
}

// Larger keys first; an entry goes before the entries of equal key.
void BeaconListInsertSorted(CKBeaconEntryList* list, CKBeaconEntry* entry) {
  // Walking the address of each link rather than the entries lets an insertion before the first
  // entry use the same two assignments as any other.
  CKBeaconEntry** at = &list->m_pFirst;
  while (*at && (*at)->m_u32SortKey > entry->m_u32SortKey) at = &(*at)->m_pLink;
  entry->m_pLink = *at;
  *at = entry;
}

void BeaconListPushFront(CKBeaconEntryList* list, CKBeaconEntry* entry) {
  entry->m_pLink = list->m_pFirst;
  list->m_pFirst = entry;
}

void CopyBeaconBits(std::uint8_t* to, std::uint64_t toBit, const std::uint8_t* from, std::uint64_t fromBit,
              std::uint64_t count) {
  // One bit at a time, because the two offsets may stand at different places within their bytes. A
  // count of 0 touches nothing.
  for (std::uint64_t i = 0; i < count; ++i)
    WriteBeaconBits(to, ReadBeaconBits(from, fromBit + i, 1), toBit + i, 1);
}

}  // namespace

// The first six bytes are three signed 16-bit coordinates in tenths, so a stored 125 reads as
// 12.5. They are copied out because the byte pointer promises no alignment.
CKVector3 BeaconDataPoint(const std::uint8_t* data) {
  std::int16_t c[3];
  std::memcpy(c, data, sizeof c);
  return CKVector3(c[0] * 0.1f, c[1] * 0.1f, c[2] * 0.1f);
}

// Byte 6 is taken as signed before scaling: 64 gives about 1.571 and -128 about -3.142.
float BeaconDataFacing(const std::uint8_t* data) {
  return static_cast<float>(static_cast<std::int8_t>(data[6])) * 0.024543693f;
}

// ---- life -----------------------------------------------------------------------------------------

CKSrvBeacon::CKSrvBeacon() {
  m_u32UpdateKey = kUpdateKey;
  if (g_pYellowPages) g_pYellowPages->m_pSrvBeacon = this;
}

CKSrvBeacon::~CKSrvBeacon() {
  FreeSets();
  if (g_pYellowPages && g_pYellowPages->m_pSrvBeacon == this) g_pYellowPages->m_pSrvBeacon = nullptr;
}

CKSrvBeacon* CKSrvBeacon::Get() {
  CKService* service = g_pYellowPages ? g_pYellowPages->m_pSrvBeacon : nullptr;
  return service && service->IsKindOf(kTypeId) ? static_cast<CKSrvBeacon*>(service) : nullptr;
}

// Frees the pointer array but not the clusters it names. Entries, slot tables and beacon data live
// in these pools, so any pointer into them is dead afterwards. Assigning a default set drops all
// pointers and counts together.
void CKSrvBeacon::FreeSet(CKBeaconSet* set) {
  FreeMemory(set->m_ppClusters);
  FreeMemory(set->m_pEntryPool);
  FreeMemory(set->m_pDataPool);
  FreeMemory(set->m_pTablePool);
  FreeMemory(set->m_pLiveBits);
  FreeMemory(set->m_pSaveCopy);
  *set = CKBeaconSet{};
}

// The sets must be freed one by one before the array that holds them, since each one owns its own
// blocks. The counts drop to 0 with the arrays, so the loops over sets and types find nothing.
void CKSrvBeacon::FreeSets() {
  for (std::uint32_t i = 0; i < m_u32SetCount; ++i) FreeSet(&m_pSets[i]);
  FreeMemory(m_pSets);
  m_pSets = nullptr;
  m_u32SetCount = 0;
  FreeMemory(m_pTypes);
  m_pTypes = nullptr;
  m_u32TypeCount = 0;
  m_u32TypeCapacity = 1;
}

void CKSrvBeacon::ReleaseData() {
  FreeSets();
  CKService::ReleaseData();
}

std::int32_t CKSrvBeacon::Reset(std::uint32_t mode) {
  if (mode == kModeLevelSave) RegisterObjectForSave(this);
  return 1;
}

// ---- level data -------------------------------------------------------------------------------------

std::int32_t CKSrvBeacon::Load(CKStream* stream, std::uint32_t mode) {
  // The save block is laid over sets that are already loaded, so this mode must not reach the
  // FreeSets call below.
  if (mode == kModeLevelSave) return LoadSaveBlock(stream);
  if (mode != kModeLevel) return 1;
  FreeSets();
  if (!LoadLevel(stream)) {
    PC_LOG(Warn, kSrvBeaconLog, "beacon service: record refused at offset %d", stream->Tell());
    // A refused record may leave types and some sets filled in. Freeing them leaves the service
    // empty instead of half loaded.
    FreeSets();
    return 0;
  }
  return 1;
}

// The record holds the cycle length, the type count and the types, then the set count and the
// sets. Each count is checked against the bytes left before memory is allocated for it, so a
// damaged count cannot ask for a huge block.
bool CKSrvBeacon::LoadLevel(CKStream* stream) {
  std::uint32_t types = 0;
  if (!stream->ReadValue(&m_u8CycleLength) || !stream->ReadValue(&types)) return false;
  // Each type entry is six bytes and at least a 4-byte owner reference.
  if (types > static_cast<std::uint32_t>(stream->GetRemaining()) / (kSrvBeaconTypeBytes + 4)) {
    PC_LOG(Warn, kSrvBeaconLog, "beacon service: %u types do not fit the %d bytes left", types, stream->GetRemaining());
    return false;
  }
  // A level without types still gets room for one, so the array is allocated either way and a null
  // pointer below means that memory ran out.
  m_u32TypeCapacity = types ? types : 1;
  m_pTypes = static_cast<CKBeaconType*>(AllocZeroedMemory(m_u32TypeCapacity, sizeof(CKBeaconType)));
  if (!m_pTypes) return false;
  // The block is raw zeroed memory, and constructing each element gives its members their declared
  // defaults, which need not be zero.
  for (std::uint32_t t = 0; t < m_u32TypeCapacity; ++t) new (&m_pTypes[t]) CKBeaconType();
  for (std::uint32_t t = 0; t < types; ++t) {
    CKBeaconType& type = m_pTypes[t];
    if (stream->Read(type.m_aRaw, kSrvBeaconTypeBytes) != kSrvBeaconTypeBytes) return false;
    if (stream->ReadObjectRef(&type.m_pOwner) < 4) return false;
    m_u32TypeCount = t + 1;
  }
  std::uint32_t sets = 0;
  if (!stream->ReadValue(&sets)) return false;
  const CKLevel* level = BeaconLevel();
  const std::uint32_t most = level && level->GetSectorCount() > 0 ? static_cast<std::uint32_t>(level->GetSectorCount())
                                                                   : kSrvBeaconMaxSets;
  if (sets > most) {
    PC_LOG(Warn, kSrvBeaconLog, "beacon service: %u beacon sets for a level of %u sectors", sets, most);
    return false;
  }
  // A set takes at least its five 4-byte words, so 100 bytes left can hold no more than 5 sets.
  if (sets > static_cast<std::uint32_t>(stream->GetRemaining()) / kSrvBeaconSetHeaderBytes) {
    PC_LOG(Warn, kSrvBeaconLog, "beacon service: %u sets do not fit the %d bytes left", sets, stream->GetRemaining());
    return false;
  }
  if (sets) {
    m_pSets = static_cast<CKBeaconSet*>(AllocZeroedMemory(sets, sizeof(CKBeaconSet)));
    if (!m_pSets) return false;
    for (std::uint32_t s = 0; s < sets; ++s) new (&m_pSets[s]) CKBeaconSet();
    // Counted before any set is read, so that FreeSets also reaches a set whose loading stops
    // halfway.
    m_u32SetCount = sets;
  }
  // The set read first is the last sector's.
  for (std::uint32_t k = 0; k < sets; ++k)
    if (!LoadSet(stream, &m_pSets[sets - 1 - k])) return false;
  return true;
}

// Reads the three pool sizes and the live bit count, then the live bits, the cluster count and the
// cluster references. The pools are only sized here; the first AllocKlusterParts call for the set
// allocates them.
bool CKSrvBeacon::LoadSet(CKStream* stream, CKBeaconSet* set) {
  std::uint32_t bits = 0;
  if (!stream->ReadValue(&set->m_u32EntryCount) || !stream->ReadValue(&set->m_u32TableSize) ||
      !stream->ReadValue(&set->m_u32DataSize) || !stream->ReadValue(&bits))
    return false;
  set->m_u32LoadedBitCount = bits;
  // Rounded up to whole bytes, so 13 bits take 2. The sum is made in 64 bits because adding 7 to a
  // count near the 32-bit limit would wrap to a tiny size.
  const std::uint64_t bytes = (static_cast<std::uint64_t>(bits) + 7) / 8;
  if (bytes > static_cast<std::uint64_t>(stream->GetRemaining())) {
    PC_LOG(Warn, kSrvBeaconLog, "beacon set of %u live bits: only %d bytes are left", bits, stream->GetRemaining());
    return false;
  }
  if (bytes) {
    set->m_pLiveBits = static_cast<std::uint8_t*>(AllocZeroedMemory(static_cast<std::size_t>(bytes), 1));
    if (!set->m_pLiveBits ||
        stream->Read(set->m_pLiveBits, static_cast<std::int32_t>(bytes)) != static_cast<std::int32_t>(bytes))
      return false;
    // Set only once the bytes are in place, since this is the bound every live bit access is
    // checked against.
    set->m_u32LiveBitCount = bits;
  }
  std::uint32_t clusters = 0;
  if (!stream->ReadValue(&clusters)) return false;
  if (clusters > static_cast<std::uint32_t>(stream->GetRemaining()) / 4) {
    PC_LOG(Warn, kSrvBeaconLog, "beacon set of %u clusters: only %d bytes are left", clusters, stream->GetRemaining());
    return false;
  }
  // Each cluster holds at most 255 entries, a slot table of at most 65535
  // bytes, and its data lies in the engine's arena.
  const std::uint64_t mostEntries = static_cast<std::uint64_t>(clusters) * CKBeaconKluster::kMaxRecords;
  const std::uint64_t mostTable = static_cast<std::uint64_t>(clusters) * 0xFFFFu;
  if (set->m_u32EntryCount > mostEntries || set->m_u32TableSize > mostTable || set->m_u32DataSize > kArenaSize) {
    PC_LOG(Warn, kSrvBeaconLog, "beacon set of %u clusters asks pools of %u entries, %u table bytes, %u data bytes",
           clusters, set->m_u32EntryCount, set->m_u32TableSize, set->m_u32DataSize);
    return false;
  }
  // Such a set is valid but keeps a null cluster array, which the queries and Resolve test for.
  if (clusters == 0) return true;
  set->m_ppClusters = static_cast<CKBeaconKluster**>(AllocZeroedMemory(clusters, sizeof(CKBeaconKluster*)));
  if (!set->m_ppClusters) return false;
  set->m_u32ClusterCount = clusters;
  stream->ReadObjectRefs(set->m_ppClusters, static_cast<std::int32_t>(clusters));
  return true;
}

// ---- per-level save block ----------------------------------------------------------------------------

std::int32_t CKSrvBeacon::LoadSaveBlock(CKStream* stream) {
  // Each sector has a presence byte, followed by a bit count and the packed bits when that byte is
  // 1. Only the save copies are filled here; the live bits change later, when RestoreSectorBits
  // runs for the sector.
  const CKLevel* level = BeaconLevel();
  const std::int32_t sectors = level ? level->GetSectorCount() : static_cast<std::int32_t>(m_u32SetCount);
  for (std::int32_t s = 0; s < sectors; ++s) {
    std::uint8_t present = 0;
    if (!stream->ReadValue(&present)) {
      PC_LOG(Warn, kSrvBeaconLog, "beacon save block cut at sector %d", s);
      return 0;
    }
    if (present != 1) continue;
    std::uint32_t bits = 0;
    if (!stream->ReadValue(&bits)) return 0;
    const std::uint64_t bytes = (static_cast<std::uint64_t>(bits) + 7) / 8;
    if (bytes > static_cast<std::uint64_t>(stream->GetRemaining())) {
      PC_LOG(Warn, kSrvBeaconLog, "beacon save block: sector %d's %u bits pass the end of the block", s, bits);
      return 0;
    }
    CKBeaconSet* set = GetSet(static_cast<std::uint32_t>(s));
    // The bits of a sector without a set still have to be passed over, or the next presence byte
    // would be read from the middle of them.
    if (!set) {
      stream->Skip(static_cast<std::int32_t>(bytes));
      continue;
    }
    // The old copy and its count go first, so a stored count of 0 leaves the sector with no copy
    // at all.
    FreeMemory(set->m_pSaveCopy);
    set->m_pSaveCopy = nullptr;
    set->m_u32SaveBitCount = 0;
    if (!bytes) continue;
    set->m_pSaveCopy = static_cast<std::uint8_t*>(AllocZeroedMemory(static_cast<std::size_t>(bytes), 1));
    if (!set->m_pSaveCopy) return 0;
    if (stream->Read(set->m_pSaveCopy, static_cast<std::int32_t>(bytes)) != static_cast<std::int32_t>(bytes)) return 0;
    // The count follows a complete read. After a short one it stays 0, and a restore then finds no
    // bits to copy.
    set->m_u32SaveBitCount = bits;
  }
  return 1;
}

std::int32_t CKSrvBeacon::Save(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevelSave) return 1;
  const CKLevel* level = BeaconLevel();
  // Sector 0 and the current sector may have changed since their last copy, so both are refreshed
  // before anything is written. The other sectors go out with the copy they already hold.
  SaveSectorBits(0);
  const std::int32_t current = level ? level->GetCurrentSector() : CKLevel::kNoSector;
  if (current != CKLevel::kNoSector && current != 0) SaveSectorBits(current);
  const std::int32_t sectors = level ? level->GetSectorCount() : static_cast<std::int32_t>(m_u32SetCount);
  for (std::int32_t s = 0; s < sectors; ++s) {
    const CKBeaconSet* set = GetSet(static_cast<std::uint32_t>(s));
    const bool present = set && set->m_pSaveCopy;
    // Written for every sector, present or not, because the reader counts sectors by these bytes.
    stream->WriteValue(static_cast<std::uint8_t>(present ? 1 : 0));
    if (!present) continue;
    stream->WriteValue(set->m_u32SaveBitCount);
    stream->Write(set->m_pSaveCopy, static_cast<std::int32_t>((set->m_u32SaveBitCount + 7u) / 8u));
  }
  return 1;
}

// ---- beacon data messages ----------------------------------------------------------------------------

std::int32_t CKSrvBeacon::HandleMessage(std::uint16_t messageId, void* payload) {
  // An answer of 1 means the message was not carried out, which covers unknown messages and
  // refused payloads alike; 0 means the beacon data was transferred.
  if ((messageId != kMsgReadBeacons && messageId != kMsgWriteBeacons) || !payload) return 1;
  auto* record = static_cast<CKBeaconReadRecord*>(payload);
  const CKBeaconEntry* entry = record->m_pEntry;
  CKStream* stream = record->m_pStream;
  if (!entry || !stream || entry->m_u8BeaconSize != kBeaconBytes) {
    PC_LOG(Warn, kSrvBeaconLog, "beacon data message 0x%x: the beacons are not %u bytes", messageId, kBeaconBytes);
    return 1;
  }
  std::uint8_t* data = record->m_Cursor.m_pData;
  const std::uint64_t bytes = static_cast<std::uint64_t>(record->m_u32Count) * kBeaconBytes;
  const std::uint64_t held = static_cast<std::uint64_t>(entry->m_u32Count) * kBeaconBytes;
  // The cursor must point into the entry's own data, with all requested beacons ending inside it.
  // An entry of 10 beacons holds 80 bytes, so a cursor at byte 56 may take 3 beacons (56 + 24 =
  // 80) but not 4. The sums are 64-bit so that a large count cannot wrap past the test.
  const bool inside = data && entry->m_pData && data >= entry->m_pData &&
                      static_cast<std::uint64_t>(data - entry->m_pData) + bytes <= held;
  if (!inside) {
    PC_LOG(Warn, kSrvBeaconLog, "beacon data message 0x%x: %u beacons do not fit the entry's %u", messageId,
           record->m_u32Count, entry->m_u32Count);
    return 1;
  }
  // The kind tells how the beacons lie in the stream; both are eight bytes a beacon.
  if (messageId == kMsgWriteBeacons) {
    for (std::uint32_t i = 0; i < record->m_u32Count; ++i, data += kBeaconBytes) {
      stream->Write(data, 6);
      stream->Write(data + 6, 2);
    }
    return 0;
  }
  stream->Read(data, static_cast<std::int32_t>(bytes));
  return 0;
}

// ---- types and the type cursor -------------------------------------------------------------------------

const CKBeaconType* CKSrvBeacon::FindType(std::uint8_t key) const {
  // If two types share a key, the one loaded first is found.
  for (std::uint32_t t = 0; t < m_u32TypeCount; ++t)
    if (m_pTypes[t].GetKey() == key) return &m_pTypes[t];
  return nullptr;
}

void CKSrvBeacon::OnStart() {
  m_u8Cursor = 0;
  // A level without types starts with no current type, and Update then leaves it so.
  m_u8CurrentTypeKey = m_u32TypeCount ? m_pTypes[0].GetKey() : kNoType;
}

void CKSrvBeacon::Update(CKClock* frame) {
  if (!frame || frame->GetMode() != 0 || m_u32TypeCount == 0) return;
  m_u8Cursor = static_cast<std::uint8_t>(m_u8Cursor + 1);
  // The cursor wraps only after passing both the type count and the cycle length. With 3 types and
  // a cycle length of 5 it runs 0, 1, 2, 3, 4, 0, and steps 3 and 4 have no current type. With a
  // cycle length of 0 it runs 0, 1, 2, 0.
  if (m_u8Cursor >= m_u32TypeCount && m_u8Cursor >= m_u8CycleLength) m_u8Cursor = 0;
  m_u8CurrentTypeKey = m_u8Cursor < m_u32TypeCount ? m_pTypes[m_u8Cursor].GetKey() : kNoType;
}

// ---- sectors --------------------------------------------------------------------------------------------

std::uint16_t CKSrvBeacon::SectorFlags(std::int32_t sector) const {
  // Without a level or a sector object the flags read as 0, so the sector counts as neither active
  // nor pending.
  const CKLevel* level = BeaconLevel();
  const CKSector* object = level ? level->GetSector(sector) : nullptr;
  return object ? object->m_u16Flags : 0;
}

void CKSrvBeacon::SendToOwners(std::uint16_t message, std::int32_t sector) {
  for (std::uint32_t t = 0; t < m_u32TypeCount; ++t) {
    CKObject* owner = m_pTypes[t].m_pOwner;
    if (!owner) continue;
    // The type key sits above the low byte of the sector: key 3 and sector 5 give 0x0305. The word
    // is a local variable, so an owner has to read it during the call and must not keep the
    // pointer.
    std::uint32_t word = (static_cast<std::uint32_t>(m_pTypes[t].GetKey()) << 8) | (static_cast<std::uint32_t>(sector) & 0xFF);
    owner->HandleMessage(message, &word);
  }
}

void CKSrvBeacon::OnOwnerActivated(std::uint32_t sector) {
  const auto index = static_cast<std::int32_t>(sector);
  const std::uint16_t flags = SectorFlags(index);
  if (flags & kSectorStartPending) {
    // The bits go back before the owners are told, so that what they read while handling the
    // message is the restored state. A sector with only a restart pending keeps its live bits and
    // gets the other message.
    RestoreSectorBits(index);
    SendToOwners(kMsgSectorRestored, index);
  } else if (flags & kSectorRestartPending) {
    SendToOwners(kMsgSectorFresh, index);
  }
}

void CKSrvBeacon::OnOwnerDeactivated(std::uint32_t sector) {
  const auto index = static_cast<std::int32_t>(sector);
  // Sector 0 is not copied on this path; Save refreshes its copy. For the other sectors the copy
  // is taken before the owners hear of the unloading, so what they do in reply does not reach it.
  if (index != 0) SaveSectorBits(index);
  SendToOwners(kMsgSectorUnloading, index);
}

void CKSrvBeacon::OnRestart() {
  const CKLevel* level = BeaconLevel();
  for (std::uint32_t s = 0; s < m_u32SetCount; ++s) {
    if (!level || !level->IsSectorLoaded(static_cast<std::int32_t>(s))) continue;
    // A loaded sector returns to its last save copy, and one that has no copy keeps its live bits.
    // Either way its owners are notified.
    RestoreSectorBits(static_cast<std::int32_t>(s));
    SendToOwners(kMsgSectorFresh, static_cast<std::int32_t>(s));
  }
}

bool CKSrvBeacon::OnStop() {
  // Only the copies are dropped. The sets, their clusters and their live bits remain loaded.
  for (std::uint32_t s = 0; s < m_u32SetCount; ++s) {
    FreeMemory(m_pSets[s].m_pSaveCopy);
    m_pSets[s].m_pSaveCopy = nullptr;
    m_pSets[s].m_u32SaveBitCount = 0;
  }
  return true;
}

// Packs the live bits of the saved types end to end into the sector's copy, type by type and entry
// by entry. RestoreSectorBits relies on exactly this order, so a change to the walk here has to be
// made there too.
void CKSrvBeacon::SaveSectorBits(std::int32_t sector) {
  CKBeaconSet* set = sector >= 0 ? GetSet(static_cast<std::uint32_t>(sector)) : nullptr;
  // A sector that is not active keeps its earlier copy, because its live bits may not have been
  // restored yet and would overwrite good state.
  if (!set || !(SectorFlags(sector) & kSectorActive)) return;
  // The first copy fixes the size, and later calls write over the same buffer. Two entries of 10
  // beacons with 1 bit and 4 beacons with 2 bits need 18 bits, which is 3 bytes.
  if (!set->m_pSaveCopy) {
    std::uint64_t total = 0;
    for (std::uint32_t t = 0; t < m_u32TypeCount; ++t) {
      if (!m_pTypes[t].IsSaved()) continue;
      CKBeaconEntryList list = FindSectorBeaconEntries(m_pTypes[t].GetKey(), sector);
      while (CKBeaconEntry* entry = PopEntry(&list))
        total += static_cast<std::uint64_t>(entry->m_u8BitsPerBeacon) * entry->m_u32Count;
    }
    // With nothing to save no copy is made, and Save writes such a sector as absent.
    if (total == 0) return;
    if (total > 0xFFFFFFFFull) return;
    set->m_pSaveCopy = static_cast<std::uint8_t*>(AllocZeroedMemory(static_cast<std::size_t>((total + 7) / 8), 1));
    if (!set->m_pSaveCopy) return;
    set->m_u32SaveBitCount = static_cast<std::uint32_t>(total);
  }
  std::uint64_t at = 0;
  for (std::uint32_t t = 0; t < m_u32TypeCount; ++t) {
    if (!m_pTypes[t].IsSaved()) continue;
    // The sizing loop emptied its lists while popping, so the entries have to be looked up again.
    CKBeaconEntryList list = FindSectorBeaconEntries(m_pTypes[t].GetKey(), sector);
    while (CKBeaconEntry* entry = PopEntry(&list)) {
      const std::uint64_t count = static_cast<std::uint64_t>(entry->m_u8BitsPerBeacon) * entry->m_u32Count;
      const bool fits = entry->m_u16BitOffset + count <= set->m_u32LiveBitCount && at + count <= set->m_u32SaveBitCount;
      if (fits && set->m_pLiveBits) {
        CopyBeaconBits(set->m_pSaveCopy, at, set->m_pLiveBits, entry->m_u16BitOffset, count);
      } else if (!m_bWarnedBits) {
        m_bWarnedBits = true;
        PC_LOG(Warn, kSrvBeaconLog, "sector %d: a beacon entry's bits fall outside the set's bits; not saved", sector);
      }
      // Moves on even when an entry was not copied, so the entries after it keep the positions at
      // which a restore will look for them.
      at += count;
    }
  }
}

// Runs the walk of SaveSectorBits in the other direction. Without a copy it changes nothing.
void CKSrvBeacon::RestoreSectorBits(std::int32_t sector) {
  CKBeaconSet* set = sector >= 0 ? GetSet(static_cast<std::uint32_t>(sector)) : nullptr;
  if (!set || !set->m_pSaveCopy) return;
  std::uint64_t at = 0;
  for (std::uint32_t t = 0; t < m_u32TypeCount; ++t) {
    if (!m_pTypes[t].IsSaved()) continue;
    CKBeaconEntryList list = FindSectorBeaconEntries(m_pTypes[t].GetKey(), sector);
    while (CKBeaconEntry* entry = PopEntry(&list)) {
      const std::uint64_t count = static_cast<std::uint64_t>(entry->m_u8BitsPerBeacon) * entry->m_u32Count;
      // A copy shorter than the entries restores what it holds.
      std::uint64_t held = at < set->m_u32SaveBitCount ? set->m_u32SaveBitCount - at : 0;
      // With a copy of 12 bits and an entry of 8 bits starting at 10, only 2 bits are held, and
      // the entry's other 6 live bits stay as they are.
      if (held > count) held = count;
      if (set->m_pLiveBits && entry->m_u16BitOffset + held <= set->m_u32LiveBitCount)
        CopyBeaconBits(set->m_pLiveBits, entry->m_u16BitOffset, set->m_pSaveCopy, at, held);
      at += count;
    }
  }
}

// ---- queries ------------------------------------------------------------------------------------------------

CKBeaconEntryList CKSrvBeacon::FindSectorBeaconEntries(std::uint8_t typeKey, std::int32_t sector) {
  // Entries are chained through a link of their own, so an entry can stand in one list at a time.
  // A new query for the same type relinks them, and a list still held from before must not be used
  // after it.
  CKBeaconEntryList list;
  const CKBeaconType* type = FindType(typeKey);
  CKBeaconSet* set = sector >= 0 ? GetSet(static_cast<std::uint32_t>(sector)) : nullptr;
  if (!type || type->GetSlot() == CKBeaconType::kNoSlot || !set || !set->m_ppClusters) return list;
  const std::uint8_t slot = type->GetSlot();
  // A set may name a cluster twice: each entry joins the list once.
  for (std::uint32_t k = 0; k < set->m_u32ClusterCount; ++k)
    if (set->m_ppClusters[k])
      if (CKBeaconEntry* entry = set->m_ppClusters[k]->GetEntry(slot)) entry->m_pLink = nullptr;
  for (std::uint32_t k = 0; k < set->m_u32ClusterCount; ++k) {
    CKBeaconEntry* entry = set->m_ppClusters[k] ? set->m_ppClusters[k]->GetEntry(slot) : nullptr;
    if (!entry || entry == list.m_pFirst || entry->m_pLink) continue;
    BeaconListPushFront(&list, entry);
  }
  return list;
}

CKBeaconEntryList CKSrvBeacon::FindBeaconEntries(std::uint8_t typeKey, std::uint32_t flags, CKBeaconEntryList* rejected,
                                                 const CKVector3* point) {
  CKBeaconEntryList accepted;
  CKBeaconEntryList dropped;
  const CKBeaconType* type = FindType(typeKey);
  const CKLevel* level = BeaconLevel();
  const CKSrvCamera* camera = CKSrvCamera::Get();
  // Cleared ahead of the early return below, so the caller does not go on with a list from an
  // earlier call.
  if (rejected) rejected->m_pFirst = nullptr;
  if (!type || type->GetSlot() == CKBeaconType::kNoSlot) return accepted;
  const std::uint8_t slot = type->GetSlot();
  // Distances are measured from the caller's point if given, else from the camera's shown eye,
  // else from the origin.
  CKVector3 from = point ? *point : (camera ? camera->m_vShownEye : CKVector3(0.0f, 0.0f, 0.0f));
  // Entries out of view are gathered only when the caller both passes a list and sets the flag.
  // Otherwise they are skipped before any sorting.
  const bool keepRejected = rejected && (flags & kFindKeepRejected);
  // A sector counts once it is active: between the end of its streaming and its activation its
  // live bits are not yet restored from the save copy, and a collected beacon would read uncollected.
  auto loaded = [&](std::uint32_t s) {
    const auto sector = static_cast<std::int32_t>(s);
    if (!m_pSets[s].m_ppClusters) return false;
    // Without a level there are no sector states to ask, and only the first set takes part.
    if (!level) return s == 0;
    return level->IsSectorLoaded(sector) && (SectorFlags(sector) & kSectorActive) != 0;
  };
  for (std::uint32_t s = 0; s < m_u32SetCount; ++s) {
    if (!loaded(s)) continue;
    const CKBeaconSet& set = m_pSets[s];
    for (std::uint32_t k = 0; k < set.m_u32ClusterCount; ++k)
      if (set.m_ppClusters[k])
        if (CKBeaconEntry* entry = set.m_ppClusters[k]->GetEntry(slot)) entry->m_pLink = nullptr;
  }
  for (std::uint32_t s = 0; s < m_u32SetCount; ++s) {
    if (!loaded(s)) continue;
    const CKBeaconSet& set = m_pSets[s];
    for (std::uint32_t k = 0; k < set.m_u32ClusterCount; ++k) {
      const CKBeaconKluster* cluster = set.m_ppClusters[k];
      CKBeaconEntry* entry = cluster ? cluster->GetEntry(slot) : nullptr;
      if (!entry || entry == accepted.m_pFirst || entry == dropped.m_pFirst || entry->m_pLink) continue;
      const CKVector3 centre = cluster->GetCentre();
      // Visibility is tested on the cluster's bounding sphere, so an accepted entry may still
      // contain beacons that are out of view. When visibility is asked for and there is no camera,
      // nothing counts as seen.
      const bool seen = !(flags & kFindVisible) || (camera && camera->IsSphereVisible(centre, cluster->GetRadius()) != 0);
      if (!seen && !keepRejected) continue;
      const bool sort = seen ? (flags & kFindSorted) != 0 : (flags & kFindSortRejected) != 0;
      CKBeaconEntryList* list = seen ? &accepted : &dropped;
      if (sort) {
        // The key belongs to the whole cluster, measured at its centre. The beacons inside an
        // entry are not ordered by distance.
        entry->m_u32SortKey = BeaconSortKey(centre, from);
        BeaconListInsertSorted(list, entry);
      } else {
        BeaconListPushFront(list, entry);
      }
    }
  }
  if (rejected) *rejected = dropped;
  return accepted;
}

// Unlinks the first entry and clears its link, so walking a list this way uses it up. An empty or
// null list gives null, which ends the callers' loops.
CKBeaconEntry* CKSrvBeacon::PopEntry(CKBeaconEntryList* list) {
  if (!list || !list->m_pFirst) return nullptr;
  CKBeaconEntry* entry = list->m_pFirst;
  list->m_pFirst = entry->m_pLink;
  entry->m_pLink = nullptr;
  return entry;
}

bool CKSrvBeacon::Resolve(const CKBeaconRef& ref, CKBeaconSet** outSet, CKBeaconEntry** outEntry) const {
  *outSet = nullptr;
  *outEntry = nullptr;
  // Success means that the set and the cluster exist. The entry may still come out null when the
  // cluster has none for the slot, so callers test it separately.
  CKBeaconSet* set = GetSet(ref.m_u16Set);
  if (!set || !set->m_ppClusters || ref.m_u16Cluster >= set->m_u32ClusterCount) return false;
  const CKBeaconKluster* cluster = set->m_ppClusters[ref.m_u16Cluster];
  if (!cluster) return false;
  *outSet = set;
  *outEntry = cluster->GetEntry(ref.m_u16Slot);
  return true;
}

std::uint8_t* CKSrvBeacon::FindBeaconData(const CKBeaconRef& ref, std::uint32_t minSize) const {
  CKBeaconSet* set = nullptr;
  CKBeaconEntry* entry = nullptr;
  if (ref.IsNone() || !Resolve(ref, &set, &entry) || !entry || !entry->m_pData) return nullptr;
  // The size test lets a caller ask for as many bytes as it will read, so a type with shorter
  // beacons is refused instead of being read past its end.
  if (ref.m_u16Index >= entry->m_u32Count || entry->m_u8BeaconSize < minSize) return nullptr;
  return entry->m_pData + static_cast<std::size_t>(ref.m_u16Index) * entry->m_u8BeaconSize;
}

bool CKSrvBeacon::GetBeaconPoint(const CKBeaconRef& ref, CKVector3* point, float* facing) const {
  // The position needs 6 bytes and the facing one more. On failure neither output is written.
  const std::uint8_t* data = FindBeaconData(ref, facing ? 7 : 6);
  if (!data) return false;
  *point = BeaconDataPoint(data);
  if (facing) *facing = BeaconDataFacing(data);
  return true;
}

// ---- state bits ------------------------------------------------------------------------------------------------

CKBeaconSet* CKSrvBeacon::LiveBitsOf(std::uint32_t set, std::uint32_t bit, std::uint32_t count,
                                     const char* refused) const {
  // The end of the range is computed in 64 bits, so a bit number near the 32-bit limit cannot wrap
  // back into range. The warning flag is shared with SaveSectorBits, so after one report from
  // either place both stay quiet.
  CKBeaconSet* target = GetSet(set);
  if (target && target->m_pLiveBits && static_cast<std::uint64_t>(bit) + count <= target->m_u32LiveBitCount)
    return target;
  if (count && !m_bWarnedBits) {
    m_bWarnedBits = true;
    PC_LOG(Warn, kSrvBeaconLog, "beacon bits %u..%u of set %u lie outside its live bits; %s", bit, bit + count, set,
           refused);
  }
  return nullptr;
}

bool CKSrvBeacon::ReadLiveBits(std::uint32_t set, std::uint32_t bit, std::uint32_t count, std::uint32_t* outValue) const {
  *outValue = 0;
  if (count > 32) count = 32;
  const CKBeaconSet* target = LiveBitsOf(set, bit, count, "read as 0");
  // A request for 0 bits succeeds even when the set or the range does not exist. The value is then
  // 0.
  if (!target) return count == 0;
  *outValue = ReadBeaconBits(target->m_pLiveBits, bit, count);
  return true;
}

bool CKSrvBeacon::WriteLiveBits(std::uint32_t set, std::uint32_t bit, std::uint32_t count, std::uint32_t value) {
  // One value carries at most 32 bits, so a larger count is cut before the range is checked.
  if (count > 32) count = 32;
  CKBeaconSet* target = LiveBitsOf(set, bit, count, "not written");
  if (!target) return count == 0;
  WriteBeaconBits(target->m_pLiveBits, value, bit, count);
  return true;
}

bool CKSrvBeacon::StateBitsOf(const CKBeaconRef& ref, std::uint32_t* bit, std::uint32_t* count) const {
  CKBeaconSet* set = nullptr;
  CKBeaconEntry* entry = nullptr;
  if (ref.IsNone() || !Resolve(ref, &set, &entry) || !entry || ref.m_u16Index >= entry->m_u32Count) return false;
  // The beacons of an entry store their bits back to back from the entry's offset. With 2 bits a
  // beacon and offset 16, beacon 5 starts at bit 5 * 2 + 16 = 26.
  const std::uint64_t first =
      static_cast<std::uint64_t>(ref.m_u16Index) * entry->m_u8BitsPerBeacon + entry->m_u16BitOffset;
  if (first > 0xFFFFFFFFull) return false;
  *bit = static_cast<std::uint32_t>(first);
  *count = entry->m_u8BitsPerBeacon;
  return true;
}

bool CKSrvBeacon::ReadBeaconState(const CKBeaconRef& ref, std::uint32_t* outValue) const {
  *outValue = 0;
  std::uint32_t bit = 0, count = 0;
  // An unresolved reference answers false and leaves the value at 0, so test the answer to tell it
  // from a beacon whose state is 0.
  return StateBitsOf(ref, &bit, &count) && ReadLiveBits(ref.m_u16Set, bit, count, outValue);
}

bool CKSrvBeacon::WriteBeaconState(const CKBeaconRef& ref, std::uint32_t value) {
  std::uint32_t bit = 0, count = 0;
  return StateBitsOf(ref, &bit, &count) && WriteLiveBits(ref.m_u16Set, bit, count, value);
}

// ---- sector pools -------------------------------------------------------------------------------------------

bool CKSrvBeacon::AllocKlusterParts(CKBeaconEntry** outEntries, std::uint32_t entryCount, std::uint8_t** outTable,
                                    std::uint32_t tableSize, std::uint16_t* outSet) {
  *outEntries = nullptr;
  *outTable = nullptr;
  // The cluster belongs to the sector being loaded, and to sector 0 when none is. The index is
  // handed back through outSet, and it is what AllocBeaconData and FreeKlusterParts take.
  const CKLevel* level = BeaconLevel();
  std::int32_t sector = level ? level->GetLoadingSector() : 0;
  if (sector < 0) sector = 0;
  CKBeaconSet* set = GetSet(static_cast<std::uint32_t>(sector));
  if (!set) {
    PC_LOG(Warn, kSrvBeaconLog, "beacon cluster of sector %d: the level has no beacon set for it", sector);
    return false;
  }
  // The first cluster of a set allocates all three pools at their full size. Later clusters only
  // advance the cursors, so entries and tables never move and pointers to them hold until the
  // pools are freed.
  if (!set->m_pEntryPool && !set->m_pDataPool && !set->m_pTablePool) {
    if (set->m_u32EntryCount) {
      set->m_pEntryPool = static_cast<CKBeaconEntry*>(AllocZeroedMemory(set->m_u32EntryCount, sizeof(CKBeaconEntry)));
      if (!set->m_pEntryPool) return false;
      for (std::uint32_t i = 0; i < set->m_u32EntryCount; ++i) new (&set->m_pEntryPool[i]) CKBeaconEntry();
    }
    if (set->m_u32DataSize) set->m_pDataPool = static_cast<std::uint8_t*>(AllocZeroedMemory(set->m_u32DataSize, 1));
    if (set->m_u32TableSize) set->m_pTablePool = static_cast<std::uint8_t*>(AllocZeroedMemory(set->m_u32TableSize, 1));
    // If one pool fails the others are given up too. A single pool left behind would make the next
    // call skip this block and use cursors that were never set.
    if ((set->m_u32DataSize && !set->m_pDataPool) || (set->m_u32TableSize && !set->m_pTablePool)) {
      FreeMemory(set->m_pEntryPool);
      FreeMemory(set->m_pDataPool);
      FreeMemory(set->m_pTablePool);
      set->m_pEntryPool = nullptr;
      set->m_pDataPool = nullptr;
      set->m_pTablePool = nullptr;
      return false;
    }
    set->m_pNextEntry = set->m_pEntryPool;
    set->m_pNextData = set->m_pDataPool;
    set->m_pNextTable = set->m_pTablePool;
  }
  // What is left is the pool size less the distance the cursor has moved: 40 entries with the
  // cursor at 30 leave 10. Both requests are checked before either cursor moves, so a refusal
  // takes nothing.
  const std::uint64_t entriesLeft = set->m_u32EntryCount - static_cast<std::uint64_t>(set->m_pNextEntry - set->m_pEntryPool);
  const std::uint64_t tableLeft = set->m_u32TableSize - static_cast<std::uint64_t>(set->m_pNextTable - set->m_pTablePool);
  if (entryCount > entriesLeft || tableSize > tableLeft) {
    PC_LOG(Warn, kSrvBeaconLog,
           "beacon cluster of sector %d asks %u entries and %u slot bytes; its set has %llu and %llu left", sector,
           entryCount, tableSize, static_cast<unsigned long long>(entriesLeft),
           static_cast<unsigned long long>(tableLeft));
    return false;
  }
  // A part asked for with size 0 stays null instead of pointing at memory that the next cluster
  // will receive.
  if (entryCount) *outEntries = set->m_pNextEntry;
  if (tableSize) *outTable = set->m_pNextTable;
  set->m_pNextEntry += entryCount;
  set->m_pNextTable += tableSize;
  *outSet = static_cast<std::uint16_t>(sector);
  return true;
}

std::uint8_t* CKSrvBeacon::AllocBeaconData(std::uint16_t set, std::uint32_t size) {
  CKBeaconSet* target = GetSet(set);
  if (!target || !size) return nullptr;
  // The data pool appears with the first AllocKlusterParts call of the set, so before that nothing
  // is left and any request is refused.
  const std::uint64_t left = target->m_pDataPool
                                 ? target->m_u32DataSize - static_cast<std::uint64_t>(target->m_pNextData - target->m_pDataPool)
                                 : 0;
  if (size > left) {
    PC_LOG(Warn, kSrvBeaconLog, "beacon entry of set %u asks %u data bytes; its set has %llu left", set, size,
           static_cast<unsigned long long>(left));
    return nullptr;
  }
  std::uint8_t* data = target->m_pNextData;
  // Data is handed out back to back with no padding, so a block may start at an odd address. It is
  // not given back piece by piece but goes when the whole set of pools is freed.
  target->m_pNextData += size;
  return data;
}

// The cursors act as counts here: 5 entries in use less a cluster of 2 leave 3, whichever cluster
// it was. Clusters may therefore go in any order, but no new one may be allocated from the set
// between the first release and the last.
void CKSrvBeacon::FreeKlusterParts(std::uint16_t set, std::uint32_t entryCount, std::uint32_t tableSize) {
  CKBeaconSet* target = GetSet(set);
  if (!target) return;
  const std::uint64_t usedEntries = static_cast<std::uint64_t>(target->m_pNextEntry - target->m_pEntryPool);
  const std::uint64_t usedTable = static_cast<std::uint64_t>(target->m_pNextTable - target->m_pTablePool);
  // Limited to what is in use, so that a cursor cannot move in front of its pool.
  target->m_pNextEntry -= entryCount < usedEntries ? entryCount : usedEntries;
  target->m_pNextTable -= tableSize < usedTable ? tableSize : usedTable;
  // The pools stay until entries and slot tables are both fully given back, because the remaining
  // clusters still point into them.
  if (target->m_pNextEntry != target->m_pEntryPool || target->m_pNextTable != target->m_pTablePool) return;
  FreeMemory(target->m_pEntryPool);
  FreeMemory(target->m_pDataPool);
  FreeMemory(target->m_pTablePool);
  // With all pools null again, the next cluster loaded for this sector allocates them afresh.
  target->m_pEntryPool = target->m_pNextEntry = nullptr;
  target->m_pDataPool = target->m_pNextData = nullptr;
  target->m_pTablePool = target->m_pNextTable = nullptr;
}
