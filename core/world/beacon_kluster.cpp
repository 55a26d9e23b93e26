/*
 * Loads one cluster of beacon entries from a level stream and lets callers walk the beacons in it.
 * Load takes the entry array and slot table from the beacon service's pools, and ReadEntry fills
 * one entry per occupied slot, leaving the beacon bytes to the owner object named in the stream.
 * GetEntry then turns a slot into an entry, GetBeaconCursor starts a walk, and NextBeacon moves it
 * on. The pool set number ties the arrays to the service until ReleaseData hands them back.
 */
#include "core/world/beacon_kluster.h"

#include <cstring>

#include "core/io/stream.h"
#include "core/runtime/memory.h"
#include "game/mechanisms/srv_beacon.h"
#include "platform/os/log.h"

namespace {
constexpr const char* kBeaconLog = "beacons";
}  // namespace

bool ReadBeaconRef(CKStream* stream, CKBeaconRef* ref) {
  // The words land in a local first, so only a complete read reaches the caller's reference.
  CKBeaconRef read;
  if (!stream->ReadValue(&read.m_u16Set) || !stream->ReadValue(&read.m_u16Cluster) ||
      !stream->ReadValue(&read.m_u16Slot) || !stream->ReadValue(&read.m_u16Index))
    return false;
  *ref = read;
  return true;
}

// The word order must stay the one ReadBeaconRef expects.
void WriteBeaconRef(CKStream* stream, const CKBeaconRef& ref) {
  stream->WriteValue(ref.m_u16Set);
  stream->WriteValue(ref.m_u16Cluster);
  stream->WriteValue(ref.m_u16Slot);
  stream->WriteValue(ref.m_u16Index);
}

bool CKBeaconEntry::NextBeacon(CKBeaconRef* outRef, CKBeaconCursor* cursor, std::uint8_t** outData) const {
  // The sum is made in 32 bits, so index 0xFFFE gives 0xFFFF here and does not wrap to 0.
  const std::uint32_t next = cursor->m_u16Index == CKBeaconCursor::kBeforeFirst ? 0u : cursor->m_u16Index + 1u;
  // Index 0xFFFF means "before the first", so the walk ends before reaching it; otherwise the next
  // call would start again at beacon 0. Null data, as in an entry of zero-byte beacons, ends the
  // walk at once.
  if (next >= m_u32Count || next >= CKBeaconCursor::kBeforeFirst || !cursor->m_pData) return false;
  cursor->m_u16Index = static_cast<std::uint16_t>(next);
  *outData = cursor->m_pData;
  outRef->m_u16Set = cursor->m_u16Set;
  outRef->m_u16Cluster = cursor->m_u16Cluster;
  outRef->m_u16Slot = cursor->m_u16Slot;
  outRef->m_u16Index = cursor->m_u16Index;
  // The cursor's data runs one beacon ahead of its index: after the first call the index is 0 and
  // the data points at beacon 1.
  cursor->m_pData += m_u8BeaconSize;
  return true;
}

bool CKBeaconEntry::NextBeaconWithBits(CKBeaconRef* outRef, CKBeaconCursor* cursor, std::uint8_t** outData,
                                       std::uint32_t* outBits) const {
  if (!NextBeacon(outRef, cursor, outData)) return false;
  *outBits = 0;
  // Beacon 3 with 2 bits per beacon and offset 10 starts at bit 3 x 2 + 10 = 16.
  const std::uint64_t bit = static_cast<std::uint64_t>(cursor->m_u16Index) * m_u8BitsPerBeacon + m_u16BitOffset;
  if (const CKSrvBeacon* service = CKSrvBeacon::Get(); service && bit <= 0xFFFFFFFFull)
    service->ReadLiveBits(cursor->m_u16Set, static_cast<std::uint32_t>(bit), m_u8BitsPerBeacon, outBits);
  return true;
}

CKBeaconKluster::~CKBeaconKluster() { ReleaseData(); }

// The counts go back to the service with the set number, so they are zeroed only after the call.
// Setting the set to -1 keeps a second release, such as the destructor's, from freeing the parts
// twice.
void CKBeaconKluster::ReleaseData() {
  if (m_i32PoolSet >= 0)
    if (CKSrvBeacon* service = CKSrvBeacon::Get())
      service->FreeKlusterParts(static_cast<std::uint16_t>(m_i32PoolSet), m_u16RecordCount, m_u16SlotCount);
  m_i32PoolSet = -1;
  m_pRecords = nullptr;
  m_pSlots = nullptr;
  m_u16RecordCount = 0;
  m_u16SlotCount = 0;
}

CKBeaconEntry* CKBeaconKluster::GetEntry(std::uint32_t slot) const {
  if (!m_pSlots || !m_pRecords || slot >= m_u16SlotCount) return nullptr;
  const std::uint8_t index = m_pSlots[slot];
  return index == kEmptySlot || index >= m_u16RecordCount ? nullptr : &m_pRecords[index];
}

CKBeaconCursor CKBeaconKluster::GetBeaconCursor(const CKBeaconEntry* entry) {
  CKBeaconCursor cursor;
  // A null entry yields a cursor with null data, which NextBeacon refuses.
  if (!entry) return cursor;
  cursor.m_pData = entry->m_pData;
  cursor.m_u16Set = entry->m_u16Set;
  cursor.m_u16Cluster = entry->m_u16Cluster;
  cursor.m_u16Slot = entry->m_u16Slot;
  return cursor;
}

CKVector3 CKBeaconKluster::GetCentre() const {
  float c[3];
  std::memcpy(c, m_aClusterData, sizeof c);
  return CKVector3(c[0], c[1], c[2]);
}

float CKBeaconKluster::GetRadius() const {
  float r = 0.0f;
  std::memcpy(&r, m_aClusterData + 12, sizeof r);
  return r;
}

std::int32_t CKBeaconKluster::Load(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  ReleaseData();
  stream->ReadObjectRef(&m_pOwner);
  std::uint16_t slots = 0, records = 0;
  if (stream->Read(m_aClusterData, sizeof m_aClusterData) != static_cast<std::int32_t>(sizeof m_aClusterData) ||
      !stream->ReadValue(&slots) || !stream->ReadValue(&records))
    return 0;
  // A cluster without slots is valid and needs no pools, so it ends before the service is asked
  // for.
  if (slots == 0) return 1;
  if (records > kMaxRecords) {
    PC_LOG(Error, kBeaconLog, "beacon cluster with %u records: slot bytes index at most %u", records, kMaxRecords);
    return 0;
  }
  // Each slot takes at least its presence byte, so a count above the remaining bytes cannot be
  // met.
  if (slots > stream->GetRemaining()) {
    PC_LOG(Error, kBeaconLog, "beacon cluster with %u slots: only %d bytes are left", slots, stream->GetRemaining());
    return 0;
  }
  CKSrvBeacon* service = CKSrvBeacon::Get();
  if (!service) {
    PC_LOG(Error, kBeaconLog, "beacon cluster with %u slots: no beacon service holds its pools", slots);
    return 0;
  }
  std::uint16_t set = 0;
  if (!service->AllocKlusterParts(&m_pRecords, records, &m_pSlots, slots, &set)) return 0;
  // Stored before the entries are read: ReadEntry allocates from this set, and if a later step
  // fails, ReleaseData still knows where the arrays belong.
  m_i32PoolSet = set;
  m_u16RecordCount = records;
  m_u16SlotCount = slots;
  // Slots not reached by a load that fails halfway must read as empty.
  std::memset(m_pSlots, kEmptySlot, slots);
  std::uint32_t next = 0;
  for (std::uint32_t slot = 0; slot < slots; ++slot) {
    std::uint8_t present = 0;
    if (!stream->ReadValue(&present)) return 0;
    // Entries are packed in slot order: presence bytes 1, 0, 1 give slot bytes 0, 255, 1. Any
    // value other than 1 counts as empty.
    if (present != 1) continue;
    if (next >= records) {
      PC_LOG(Error, kBeaconLog, "beacon cluster: slot %u holds an entry beyond the %u announced", slot, records);
      return 0;
    }
    m_pSlots[slot] = static_cast<std::uint8_t>(next);
    if (!ReadEntry(stream, &m_pRecords[next])) return 0;
    ++next;
  }
  return 1;
}

bool CKBeaconKluster::ReadEntry(CKStream* stream, CKBeaconEntry* entry) {
  std::uint32_t count = 0;
  *entry = CKBeaconEntry{};
  if (!stream->ReadValue(&count) || !stream->ReadValue(&entry->m_u8BeaconSize) ||
      !stream->ReadValue(&entry->m_u8BitsPerBeacon) || !stream->ReadValue(&entry->m_u8Kind) || !stream->ReadValue(&entry->m_u16Set) ||
      !stream->ReadValue(&entry->m_u16Cluster) || !stream->ReadValue(&entry->m_u16Slot) ||
      !stream->ReadValue(&entry->m_u16BitOffset))
    return false;
  // An empty entry ends here in the stream, with no owner reference or extra word after it.
  if (count == 0) return true;

  CKObject* handler = nullptr;
  std::uint32_t skipped = 0;
  stream->ReadObjectRef(&handler);
  if (!stream->ReadValue(&skipped)) return false;
  if (!handler) {
    PC_LOG(Error, kBeaconLog, "beacon entry of %u beacons names no owner to read them", count);
    return false;
  }
  // In 32 bits, 16843010 beacons of 255 bytes would wrap to 254 and pass the arena check.
  const std::uint64_t bytes = static_cast<std::uint64_t>(count) * entry->m_u8BeaconSize;
  if (bytes > kArenaSize) {
    PC_LOG(Error, kBeaconLog, "beacon entry of %u beacons of %u bytes is larger than the arena", count,
           entry->m_u8BeaconSize);
    return false;
  }
  CKSrvBeacon* service = CKSrvBeacon::Get();
  if (bytes) {
    entry->m_pData = service ? service->AllocBeaconData(static_cast<std::uint16_t>(m_i32PoolSet),
                                                        static_cast<std::uint32_t>(bytes))
                             : nullptr;
    if (!entry->m_pData) return false;
  }
  // Set only once the data is there, so an entry whose allocation failed keeps a count of 0.
  entry->m_u32Count = count;

  CKBeaconReadRecord record;
  record.m_pStream = stream;
  record.m_pEntry = entry;
  record.m_u32Count = count;
  record.m_u8Kind = entry->m_u8Kind;
  // Taken after the data pointer is set, because the cursor copies it.
  record.m_Cursor = GetBeaconCursor(entry);
  handler->HandleMessage(CKBeaconReadRecord::kMessage, &record);
  return true;
}
