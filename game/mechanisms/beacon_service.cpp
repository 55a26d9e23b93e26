/*
 * Keeps up to eight numbered beacon sets and turns a four-word beacon reference into an entry, its
 * data or its bit. Load fills m_Sets from a level stream, while SetBeaconSet and SetBitArray
 * install a caller's arrays; m_bOwned tells the two apart when a set is freed. Lookups build on
 * each other: FindCluster serves FindEntry, which serves FindElement and the bit functions, and
 * Resolve decodes what FindElement finds. The pool functions allocate and free cluster records
 * from engine memory and do not touch the sets.
 */
#include "game/mechanisms/beacon_service.h"

#include <cstring>
#include <new>

#include "core/io/stream.h"
#include "core/objects/yellow_pages.h"
#include "core/runtime/memory.h"
#include "platform/os/log.h"

namespace {

constexpr const char* kBeaconServiceLog = "beacons";
constexpr std::int32_t kTypeEntryBytes = 6;
constexpr std::int32_t kSetHeaderBytes = 16;  // entry count, table size, data size, bit count

// Frees the arrays only when Load made them; installed ones stay with whoever installed them. The
// set returns to its defaults either way, so a second call finds nothing owned.
void FreeSet(CKSrvBeacon::BeaconSet* set) {
  if (set->m_bOwned) {
    FreeMemory(set->m_ppClusters);
    FreeMemory(set->m_pBits);
  }
  *set = CKSrvBeacon::BeaconSet{};
}

}  // namespace

CKSrvBeacon::CKSrvBeacon() {
  if (g_pYellowPages) g_pYellowPages->m_pSrvBeacon = this;
}

CKSrvBeacon::~CKSrvBeacon() {
  FreeSets();
  // Clears the slot only while it still names this object, so a service that registered later is
  // not dropped.
  if (g_pYellowPages && g_pYellowPages->m_pSrvBeacon == this) g_pYellowPages->m_pSrvBeacon = nullptr;
}

void CKSrvBeacon::FreeSets() {
  for (BeaconSet& set : m_Sets) FreeSet(&set);
  m_u32SetCount = 0;
}

void CKSrvBeacon::ReleaseData() {
  FreeSets();
  CKService::ReleaseData();
}

// Reads one set into a cleared place. A false return may leave it half filled; Load then frees all
// sets.
bool CKSrvBeacon::LoadSet(CKStream* stream, BeaconSet* set) {
  // The three sizes are read only to bring the stream to the bit count; they are not kept.
  std::uint32_t sizes[3] = {};
  std::uint32_t bits = 0;
  for (std::uint32_t& size : sizes)
    if (!stream->ReadValue(&size)) return false;
  if (!stream->ReadValue(&bits)) return false;
  // Set before the first allocation, so that FreeSet releases whatever was allocated when a later
  // read fails.
  set->m_bOwned = true;
  // Rounds up to whole bytes: 9 bits take (9 + 7) / 8 = 2 bytes, 8 bits take 1.
  const std::uint32_t bytes = (bits + 7) / 8;
  if (bytes > static_cast<std::uint32_t>(stream->GetRemaining())) {
    PC_LOG(Warn, kBeaconServiceLog, "beacon set of %u bits at offset %d: only %d bytes are left", bits, stream->Tell(),
           stream->GetRemaining());
    return false;
  }
  if (bytes) {
    set->m_pBits = static_cast<std::uint8_t*>(AllocZeroedMemory(bytes, 1));
    if (!set->m_pBits || stream->Read(set->m_pBits, static_cast<std::int32_t>(bytes)) != static_cast<std::int32_t>(bytes))
      return false;
    set->m_u32BitCount = bits;
  }
  std::uint32_t clusters = 0;
  if (!stream->ReadValue(&clusters)) return false;
  // A cluster reference takes at least 4 bytes: with 40 bytes left, 10 clusters pass and 11 are
  // refused. Dividing the bytes left, not multiplying the count, keeps the test from overflowing.
  if (clusters > static_cast<std::uint32_t>(stream->GetRemaining()) / 4) {
    PC_LOG(Warn, kBeaconServiceLog, "beacon set of %u clusters at offset %d: only %d bytes are left", clusters,
           stream->Tell(), stream->GetRemaining());
    return false;
  }
  if (clusters == 0) return true;
  set->m_ppClusters = static_cast<CKBeaconKluster**>(AllocZeroedMemory(clusters, sizeof(CKBeaconKluster*)));
  if (!set->m_ppClusters) return false;
  set->m_u32ClusterCount = clusters;
  stream->ReadObjectRefs(set->m_ppClusters, static_cast<std::int32_t>(clusters));
  return true;
}

std::int32_t CKSrvBeacon::Load(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  // The old sets go first, so every failure below leaves the table empty instead of holding the
  // earlier sets.
  FreeSets();
  std::uint32_t types = 0;
  bool ok = stream->ReadValue(&m_u8CycleLength) && stream->ReadValue(&types);
  // Each type entry is six bytes and at least a 4-byte owner reference.
  if (ok && types > static_cast<std::uint32_t>(stream->GetRemaining()) / (kTypeEntryBytes + 4)) {
    PC_LOG(Warn, kBeaconServiceLog, "beacon service: %u types at offset %d do not fit the %d bytes left", types,
           stream->Tell(), stream->GetRemaining());
    return 0;
  }
  // The set count follows the type entries, so the stream has to pass over each one even though
  // its content is dropped.
  for (std::uint32_t t = 0; ok && t < types; ++t) {
    std::uint8_t entry[kTypeEntryBytes];
    CKBase* owner = nullptr;
    ok = stream->Read(entry, kTypeEntryBytes) == kTypeEntryBytes && stream->ReadObjectRef(&owner) >= 4;
  }
  std::uint32_t sets = 0;
  ok = ok && stream->ReadValue(&sets);
  if (ok && sets > kMaxSets) {
    PC_LOG(Warn, kBeaconServiceLog, "beacon service: %u sets at offset %d; at most %u", sets, stream->Tell(), kMaxSets);
    return 0;
  }
  // A set takes at least its four 32-bit header words, so 40 bytes left admit at most 40 / 16 = 2
  // sets.
  if (ok && sets > static_cast<std::uint32_t>(stream->GetRemaining()) / kSetHeaderBytes) {
    PC_LOG(Warn, kBeaconServiceLog, "beacon service: %u sets at offset %d do not fit the %d bytes left", sets,
           stream->Tell(), stream->GetRemaining());
    return 0;
  }
  m_u32SetCount = ok ? sets : 0;
  // With 3 sets the first one read lands at index 2 and the last at 0. The first failure ends the
  // loop.
  for (std::uint32_t k = 0; ok && k < sets; ++k) ok = LoadSet(stream, &m_Sets[sets - 1 - k]);
  if (!ok) {
    PC_LOG(Warn, kBeaconServiceLog, "beacon service: record cut off at offset %d", stream->Tell());
    FreeSets();
    return 0;
  }
  return 1;
}

std::int32_t CKSrvBeacon::HandleMessage(std::uint16_t messageId, void* payload) {
  if (messageId != kMsgReadBeacons || !payload) return 1;
  auto* record = static_cast<CKBeaconReadRecord*>(payload);
  if (record->m_u8Kind != kKindEight && record->m_u8Kind != kKindSixAndTwo) return 1;
  CKBeaconEntry* entry = record->m_pEntry;
  // The element size of 8 is what makes the reads below fit, since both kinds fill m_u32Count * 8
  // bytes. A missing entry, stream or data pointer gets the same refusal and log line.
  if (!entry || !record->m_pStream || !record->m_Cursor.m_pData || entry->m_u8ElementSize != kBeaconBytes) {
    PC_LOG(Warn, kBeaconServiceLog, "beacon record of kind %u: its beacons are not %u bytes; not read",
           record->m_u8Kind, kBeaconBytes);
    return 1;
  }
  CKStream* stream = record->m_pStream;
  std::uint8_t* data = record->m_Cursor.m_pData;
  if (record->m_u8Kind == kKindEight) {
    const std::int32_t bytes = static_cast<std::int32_t>(record->m_u32Count * kBeaconBytes);
    stream->Read(data, bytes);
    return 0;
  }
  // Kind 39 comes in two reads a beacon, laid side by side, so the data has the same 8-byte stride
  // as kind 5.
  for (std::uint32_t i = 0; i < record->m_u32Count; ++i, data += kBeaconBytes) {
    stream->Read(data, 6);
    stream->Read(data + 6, 2);
  }
  return 0;
}

CKBeaconKluster* CKSrvBeacon::FindCluster(std::uint32_t set, std::uint32_t group) const {
  if (set >= m_u32SetCount) return nullptr;
  const BeaconSet& entry = m_Sets[set];
  if (!entry.m_ppClusters || group >= entry.m_u32ClusterCount) return nullptr;
  // The array may hold a null here, so callers test the result even when set and group are in
  // range.
  return entry.m_ppClusters[group];
}

bool CKSrvBeacon::SetBeaconSet(std::uint32_t set, CKBeaconKluster** clusters, std::uint32_t count) {
  if (set >= kMaxSets) return false;
  // A loaded set is cleared whole, bit array included, so its bits must be installed after its
  // clusters. A set that is not owned keeps its bit array.
  if (m_Sets[set].m_bOwned) FreeSet(&m_Sets[set]);
  m_Sets[set].m_ppClusters = clusters;
  m_Sets[set].m_u32ClusterCount = clusters ? count : 0;
  // The count only grows here: installing set 4 in an empty table makes it 5, and sets 0 to 3 then
  // count as present but empty.
  if (set >= m_u32SetCount) m_u32SetCount = set + 1;
  return true;
}

bool ReadBeaconRef(CKStream* stream, CKBeaconRef* ref) {
  // Filled first and copied out only when all four words have arrived.
  CKBeaconRef read;
  if (!stream->ReadValue(&read.m_u16Set) || !stream->ReadValue(&read.m_u16Group) ||
      !stream->ReadValue(&read.m_u16Entry) || !stream->ReadValue(&read.m_u16Element))
    return false;
  *ref = read;
  return true;
}

// Writes the words in the order ReadBeaconRef takes them; the two must change together.
void WriteBeaconRef(CKStream* stream, const CKBeaconRef& ref) {
  stream->WriteValue(ref.m_u16Set);
  stream->WriteValue(ref.m_u16Group);
  stream->WriteValue(ref.m_u16Entry);
  stream->WriteValue(ref.m_u16Element);
}

CKSrvBeacon* CKSrvBeacon::Get() {
  CKService* service = g_pYellowPages ? g_pYellowPages->m_pSrvBeacon : nullptr;
  return service && service->IsKindOf(kTypeId) ? static_cast<CKSrvBeacon*>(service) : nullptr;
}

const CKBeaconEntry* CKSrvBeacon::FindEntry(const CKBeaconRef& ref) const {
  if (ref.IsNone()) return nullptr;
  const CKBeaconKluster* cluster = FindCluster(ref.m_u16Set, ref.m_u16Group);
  if (!cluster || !cluster->m_pSlots || !cluster->m_pRecords || ref.m_u16Entry >= cluster->m_u16SlotCount) return nullptr;
  // The entry word picks a slot, not a record: the slot's byte is the record's index, or
  // kEmptySlot when there is none.
  const std::uint8_t recordIndex = cluster->m_pSlots[ref.m_u16Entry];
  if (recordIndex == CKBeaconKluster::kEmptySlot || recordIndex >= cluster->m_u16RecordCount) return nullptr;
  const CKBeaconEntry* record = &cluster->m_pRecords[recordIndex];
  return ref.m_u16Element < record->m_u32Count ? record : nullptr;
}

const std::uint8_t* CKSrvBeacon::FindElement(const CKBeaconRef& ref, std::uint32_t minSize) const {
  const CKBeaconEntry* record = FindEntry(ref);
  if (!record || !record->m_pData || record->m_u8ElementSize < minSize) return nullptr;
  // Elements lie back to back, so element 3 of 8-byte elements starts at byte 24. FindEntry has
  // already checked the element against the record's count.
  return record->m_pData + static_cast<std::size_t>(ref.m_u16Element) * record->m_u8ElementSize;
}

bool CKSrvBeacon::Resolve(const CKBeaconRef& ref, CKVector3* point, float* facing) const {
  const std::uint8_t* element = FindElement(ref, 7);
  if (!element) return false;
  // Copied out because the data need not be aligned for 16-bit reads. A stored 125 becomes 12.5; a
  // facing byte of 64 becomes about 1.571 radians, and 192 reads as -64, about -1.571.
  std::int16_t c[3];
  std::memcpy(c, element, sizeof(c));
  *point = CKVector3(c[0] * 0.1f, c[1] * 0.1f, c[2] * 0.1f);
  *facing = static_cast<float>(static_cast<std::int8_t>(element[6])) * 0.024543693f;
  return true;
}

namespace {

// The bit a reference names, or false when it names none inside its set's array.
bool BeaconBit(const CKSrvBeacon::BeaconSet* sets, std::uint32_t setCount, const CKBeaconEntry* record,
               const CKBeaconRef& ref, std::uint8_t** byte, std::uint8_t* mask) {
  if (!record || ref.m_u16Set >= setCount) return false;
  const CKSrvBeacon::BeaconSet& set = sets[ref.m_u16Set];
  // Worked out in 64 bits because the offset alone can fill 32. Element size 8, element 3 and
  // offset 40 give bit 64, which is bit 0 of byte 8.
  const std::uint64_t bit =
      static_cast<std::uint64_t>(record->m_u8ElementSize) * ref.m_u16Element + record->m_u32BitOffset;
  if (!set.m_pBits || bit >= set.m_u32BitCount) return false;
  *byte = &set.m_pBits[bit / 8];
  *mask = static_cast<std::uint8_t>(1u << (bit % 8));
  return true;
}

}  // namespace

bool CKSrvBeacon::WriteBit(const CKBeaconRef& ref, bool on) {
  std::uint8_t* byte = nullptr;
  std::uint8_t mask = 0;
  if (!BeaconBit(m_Sets, m_u32SetCount, FindEntry(ref), ref, &byte, &mask)) return false;
  *byte = on ? static_cast<std::uint8_t>(*byte | mask) : static_cast<std::uint8_t>(*byte & ~mask);
  return true;
}

bool CKSrvBeacon::ReadBit(const CKBeaconRef& ref) const {
  std::uint8_t* byte = nullptr;
  std::uint8_t mask = 0;
  // The && keeps *byte from being read when no bit was found. An unresolved reference therefore
  // reads as false, just like a clear bit.
  return BeaconBit(m_Sets, m_u32SetCount, FindEntry(ref), ref, &byte, &mask) && (*byte & mask) != 0;
}

bool CKSrvBeacon::SetBitArray(std::uint32_t set, std::uint8_t* bits, std::uint32_t bitCount) {
  if (set >= kMaxSets) return false;
  // As in SetBeaconSet, a loaded set loses both arrays, so its clusters go together with its bits.
  if (m_Sets[set].m_bOwned) FreeSet(&m_Sets[set]);
  m_Sets[set].m_pBits = bits;
  m_Sets[set].m_u32BitCount = bits ? bitCount : 0;
  if (set >= m_u32SetCount) m_u32SetCount = set + 1;
  return true;
}

bool BeaconPoolAllocRecords(CKBeaconEntry** outRecords, std::uint16_t recordCount, std::uint8_t** outSlots,
                            std::uint16_t slotCount) {
  *outRecords = nullptr;
  *outSlots = nullptr;
  if (recordCount) {
    auto* records = static_cast<CKBeaconEntry*>(AllocZeroedMemory(recordCount, sizeof(CKBeaconEntry)));
    if (!records) return false;
    // Runs the constructor in the raw block, so that the member defaults apply and not just zero
    // bytes.
    for (std::uint16_t i = 0; i < recordCount; ++i) new (&records[i]) CKBeaconEntry();
    *outRecords = records;
  }
  if (slotCount) {
    *outSlots = static_cast<std::uint8_t*>(AllocZeroedMemory(slotCount, 1));
    if (!*outSlots) {
      // Nothing half made is handed out: the records go back when the slot table cannot be had.
      FreeMemory(*outRecords);
      *outRecords = nullptr;
      return false;
    }
  }
  return true;
}

std::uint8_t* BeaconPoolAllocData(std::size_t bytes) {
  return bytes ? static_cast<std::uint8_t*>(AllocZeroedMemory(bytes, 1)) : nullptr;
}

void BeaconPoolGiveBack(CKBeaconEntry* records, std::uint16_t recordCount, std::uint8_t* slots,
                        std::uint16_t slotCount) {
  (void)slotCount;
  // The data blocks go first, while the records that point to them still exist.
  for (std::uint16_t i = 0; records && i < recordCount; ++i) FreeMemory(records[i].m_pData);
  FreeMemory(records);
  FreeMemory(slots);
}
